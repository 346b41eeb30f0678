// The archive readers as one table. Each reader offers four operations on
// one opened file: a bid on its head (cheap, no reading), the probe behind
// the quick columns, the listing (the scan) and the check (the archive test).
// ChooseReader is the one place that decides which reader reads a file: the
// first in the table whose bid takes the head. The ZPAQ journal reader bids
// on its tag; the libarchive reader, last, takes every other file, loads the
// library when it first needs it and hands a RAR archive the library gives
// up on to the RAR 4 header walker. Readers hold no state; any thread.
#pragma once

#include <string>

#include "config/config.h"
#include "model/byte_source.h"
#include "model/scan_budget.h"
#include "model/scan_result.h"
#include "model/verdict.h"

namespace crateview {

class ArchiveReader {
 public:
  virtual ~ArchiveReader() = default;

  // Short name for the log.
  virtual const char16_t* Name() const = 0;
  // True when this reader takes a file whose first bytes are `file.head()`.
  virtual bool Bids(const OpenedFile& file) const = 0;

  // False when the reader cannot work at all (the libarchive reader without
  // its library); loads what it needs.
  virtual bool Ready(const PluginConfig& config) const = 0;

  // Each operation reads `file` from its start; `path` names the archive in
  // the log and gives its extension to the rules. Archive problems end up in
  // the result; nothing is thrown for them.
  virtual ProbeInfo Probe(OpenedFile& file, const PluginConfig& config) const = 0;
  virtual ScanResult List(OpenedFile& file, const std::u16string& path, const PluginConfig& config,
                          const ScanBudget& budget) const = 0;
  virtual TestResult Check(OpenedFile& file, const std::u16string& path, const PluginConfig& config,
                           const ScanBudget& budget) const = 0;
};

const ArchiveReader& ChooseReader(const OpenedFile& file);

// Whether a reader can read the file at `path` at all: false only when the
// file needs the libarchive reader and the library cannot be loaded. Loads
// the library; opens the file (to bid) only when it is unavailable.
bool ReaderReady(const std::u16string& path, const PluginConfig& config);

}  // namespace crateview
