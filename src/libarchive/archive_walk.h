// The full scan's walk through libarchive: opens the archive, reads every
// entry header, records each entry in the scan result and the rule
// accounting, and offers each readable entry's data to the caller. Runs on
// the calling thread with its own archive handle; walks of different files
// may run at the same time.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "config/config.h"
#include "libarchive/name_declarations.h"
#include "model/byte_source.h"
#include "model/entry_data.h"
#include "model/read_end.h"
#include "model/rule_accounting.h"
#include "model/scan_budget.h"
#include "model/scan_result.h"
#include "model/stored_name.h"

namespace crateview {

// Called after an entry whose data can be read (not encrypted) was recorded,
// while it is the current entry. Returns true to end the walk; it then has
// set the result's error text.
using EntryDataHook = std::function<bool(RuleAccounting& accounting, const EntryInfo& entry,
                                         EntryDataSource& data, ScanResult& result)>;

struct LibarchiveWalk {
  ScanResult result;
  RuleAccounting accounting;  // not yet finalised
  // kNotOpened: `result` holds the error and is final. A failure is one of
  // the library or of the data hook.
  ReadEnd end = ReadEnd::kNotOpened;
  bool isRar = false;  // the format family is RAR (4)
};

// Reads the archive from `source`, from its start; `path` names the archive
// in the log and gives its extension to the rules. Stops (result.cancelled),
// time-outs and the entry limit come from `budget`; each ends the walk with
// `complete` cleared. `rar4Names` tells which RAR 4 names are declared, where
// a name needs it (Windows). Needs the library to be available.
LibarchiveWalk WalkWithLibarchive(ByteSource& source, const std::u16string& path,
                                  const PluginConfig& config, const ScanBudget& budget,
                                  const EntryDataHook& dataHook,
                                  const Rar4NamesReader& rar4Names = {});

}  // namespace crateview
