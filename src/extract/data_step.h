// The data step of a scan: for the entry whose header was just read, reads a
// bounded prefix of its data for the data extracts that want it, decodes it
// and evaluates them. Runs on the scan's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "model/entry_data.h"
#include "model/rule_accounting.h"
#include "model/scan_result.h"

namespace crateview {

// Returns true ("stop") when a read failed: `result.error` is then set and
// `result.complete` cleared, and the scan must end its walk.
bool RunDataStep(RuleAccounting& accounting, const EntryInfo& entry, EntryDataSource& source,
                 std::int64_t& budgetLeft, ScanResult& result);

}  // namespace crateview
