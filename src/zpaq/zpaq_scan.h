// Reader of ZPAQ journaling archives: lists the files of the newest version
// and the archive's version history from the journal index, without
// libarchive; also the signature test and the quick answer for such files.
// Runs on the calling thread; never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "config/config.h"
#include "model/byte_source.h"
#include "model/scan_budget.h"
#include "model/scan_result.h"
#include "model/verdict.h"

namespace crateview {

// True when `head`, the first bytes of a file, starts with "7kSt" or with
// the bytes 'z' 'P' 'Q'.
bool HasZpaqTag(const std::uint8_t* head, std::size_t size);

// The probe columns of a ZPAQ file, which need nothing more than its tag.
ProbeInfo ProbeZpaq();

// Reads the journal from `source`; `path` names the archive in the log and
// gives its extension to the rules. Stops, time-outs and the entry limit come
// from `budget`.
ScanResult ScanZpaqJournal(ByteSource& source, const std::u16string& path,
                           const PluginConfig& config, const ScanBudget& budget);
// The same over the file at `path`.
ScanResult ScanZpaqJournal(const std::u16string& path, const PluginConfig& config,
                           const ScanBudget& budget);
// The same with the configured limits and no stop request.
inline ScanResult ScanZpaqJournal(const std::u16string& path, const PluginConfig& config) {
  return ScanZpaqJournal(path, config, MakeScanBudget(config));
}

// The archive test of a ZPAQ file: decompresses every segment of every block
// from `source` (the data blocks too) and compares the SHA-1 each segment
// stores with that of its decompressed bytes. Every byte from the first block
// to the end of the file must lie in a block; a journal segment's header must
// pass the journal segment test and declare its decompressed size; every
// fragment a file of the index lists must lie in a data block read intact
// before (with the h segment that lists it). The first damage found names the
// segment, the file or the block after the bytes that belong to no block,
// and is kept whatever limit ends the walk later. Stops and the time limit
// come from `budget`; `maxBytes` bounds the decompressed bytes (0: no bound).
// A failed allocation, or a block whose model needs more than the reader
// allows, gives kNotChecked (kOutOfMemory) unless damage was found before.
// `useJit` false interprets the ZPAQL programs. Never throws.
TestResult TestZpaqJournal(ByteSource& source, const ScanBudget& budget, std::uint64_t maxBytes,
                           bool useJit);
// The same over the file at `path`.
TestResult TestZpaqJournal(const std::u16string& path, const ScanBudget& budget,
                           std::uint64_t maxBytes, bool useJit);

// Makes `check` the periodic check of the ZPAQL programs that libzpaq runs on
// this thread, compiled or interpreted, for the life of the object: it runs
// each time they may have run some 2^14 instructions more, and may throw to
// end them (the exception leaves libzpaq's call). `check` must outlive the
// object. The reader and the archive test make one for each walk; scopes do
// not nest.
class ZpaqlWatchScope {
 public:
  explicit ZpaqlWatchScope(const std::function<void()>& check);
  ~ZpaqlWatchScope();
  ZpaqlWatchScope(const ZpaqlWatchScope&) = delete;
  ZpaqlWatchScope& operator=(const ZpaqlWatchScope&) = delete;

  // Counts `steps` instructions run; runs the check when they add up.
  void Count(unsigned steps);

 private:
  const std::function<void()>& check_;
  std::uint64_t steps_ = 0;  // since the check last ran
};

}  // namespace crateview
