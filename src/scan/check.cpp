// Picks the reader for the archive test.
#include "scan/check.h"

#include <cstdint>
#include <utility>

#include "libarchive/archive_check.h"
#include "libarchive/entry_name.h"
#include "log/debug_log.h"
#include "model/byte_source.h"
#include "rar4/rar4_fallback.h"
#include "rar4/rar4_walker.h"
#include "zpaq/zpaq_scan.h"

namespace crateview {

namespace {

// When libarchive gave up on a RAR header, the RAR 4 header walker may still
// list the archive (as the scan's fallback does); its data cannot be read
// then, so only the headers count as checked.
void TryRar4HeaderWalk(const std::u16string& path, const PluginConfig& config,
                       const ScanBudget& budget, TestResult& result) {
  FileByteSource source;
  if (!source.Open(path)) return;
  ScanResult listing;
  listing.error = result.message;
  listing.complete = false;
  if (!Rar4Fallback(source, path, config, budget.Renewed(), listing)) return;
  if (!listing.complete) return;
  result.verdict = TestVerdict::kHeadersOnly;
  result.entries = listing.entries;
}

// libarchive 3.6 compares no CRC of RAR 4 entries stored uncompressed:
// their number, from the file headers (entries of no data left out).
void CountStoredRar4Entries(const std::u16string& path, const ScanBudget& budget,
                            LibarchiveTest& test) {
  std::uint64_t stored = 0;
  const auto onEntry = [&stored](const Rar4EntryInfo& entry) {
    if (entry.stored && !entry.isDir && !entry.encrypted && entry.size > 0) ++stored;
    return true;
  };
  const auto beforeBlock = [&budget] { return !budget.StopRequested() && !budget.TimedOut(); };
  FileByteSource source;
  bool complete = false;
  std::u16string error;
  if (!source.Open(path) || !WalkRar4Source(source, onEntry, &complete, &error, beforeBlock)) {
    return;  // a self-extractor: its headers are not walked
  }
  if (!complete && error.empty()) {
    test.result.verdict = TestVerdict::kUnfinished;
    test.result.stop = budget.StopRequested() ? TestStop::kStopped : TestStop::kTimedOut;
    return;
  }
  CountEntriesWithoutChecksum(test, stored);
}

}  // namespace

ScanBudget MakeTestBudget(const PluginConfig& config, ScanBudget::StopTest stopTest) {
  return ScanBudget(config.TestTimeoutMs, static_cast<std::uint64_t>(config.MaxEntries),
                    std::move(stopTest));
}

TestResult TestArchive(const std::u16string& path, const PluginConfig& config,
                       const ScanBudget& budget) {
  const std::u16string shortPath = ShortenForLog(path);
  LogMessage(5, u"test \"%ls\" timeout=%dms maxBytes=%llu", shortPath.c_str(), budget.TimeoutMs(),
             static_cast<unsigned long long>(config.TestMaxBytes));
  TestResult result;
  if (HasZpaqTag(path)) {
    result = TestZpaqJournal(path, budget, config.TestMaxBytes, config.ZpaqJit != 0);
  } else {
    LibarchiveTest test = TestWithLibarchive(path, budget, config.TestMaxBytes,
                                             ResolveLegacyCodePage(config.LegacyCodePage));
    if (test.rar4StoredUnchecked) CountStoredRar4Entries(path, budget, test);
    result = std::move(test.result);
    if (test.rarHeaderFailure) TryRar4HeaderWalk(path, config, budget, result);
  }
  LogMessage(result.verdict == TestVerdict::kDamaged ? 2 : 5,
             u"test \"%ls\" done: %ls (entries=%llu bytes=%llu elapsed=%lldms)", shortPath.c_str(),
             TestVerdictText(result).c_str(), static_cast<unsigned long long>(result.entries),
             static_cast<unsigned long long>(result.bytes), budget.ElapsedMs());
  return result;
}

}  // namespace crateview
