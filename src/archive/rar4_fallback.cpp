// The RAR 4 fallback: a walk of its own, with a time budget of its own, whose
// result replaces the failed libarchive scan when it saw at least as much.
#include "archive/rar4_fallback.h"

#include <chrono>

#include "archive/entry_stats.h"
#include "archive/rar4_walker.h"
#include "archive/rule_accounting.h"
#include "host/stop_registry.h"

namespace crateview {

// Walks the block headers of `path` into a fresh result and overwrites `failed` only once that
// result has passed the adoption test. On a false return `failed` is untouched, so the caller can
// go on with what libarchive gave it.
bool Rar4Fallback(const std::u16string& path, const std::u16string& key,
                  const CancelSnapshot& snapshot, const PluginConfig& config, ScanResult& failed) {
  ScanResult walked;
  walked.format = failed.format;
  walked.filter = failed.filter;
  walked.lib = failed.lib;
  walked.archiveSize = failed.archiveSize;
  walked.archive = true;

  // The walk counts from zero; carrying on with the aborted scan's accounting would count the
  // entries both walks saw twice.
  RuleAccounting accounting = CreateRuleAccounting(config);
  accounting.archiveExt = ArchiveExtension(path);
  accounting.formatName = u"rar";
  accounting.formatChain = u"rar";

  const auto start = std::chrono::steady_clock::now();
  // Widened before multiplying: any time-out above 2147 ms, in nanoseconds, is too large for 32
  // bits.
  const std::int64_t timeoutNanos = static_cast<std::int64_t>(config.ScanTimeoutMs) * 1000000;
  const std::uint64_t maxEntries = static_cast<std::uint64_t>(config.MaxEntries);
  StopRegistry& stops = ProcessStopRegistry();

  auto onEntry = [&](const Rar4EntryInfo& entry) {
    if (stops.IsStopRequested(key, snapshot)) {
      walked.cancelled = true;
      return false;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - start);
    if (elapsed.count() > timeoutNanos) return false;
    if (walked.entries >= maxEntries) return false;
    if (entry.encrypted) walked.encrypted = true;
    RecordEntry(accounting, entry, walked);
    return true;
  };

  bool complete = false;
  std::u16string walkError;
  const bool walkedOk = WalkRar4Headers(path, onEntry, &complete, &walkError);
  // With 5 entries in the failed scan, a walk that lists 4 is rejected and one that lists 5 is
  // adopted; 0 against 0 is rejected too.
  if (!walkedOk || walked.entries == 0 || walked.entries < failed.entries) return false;

  FinaliseAccounting(accounting, walked);
  walked.ok = true;
  if (complete && !walked.cancelled) {
    walked.complete = true;
    walked.error.clear();
  } else {
    walked.complete = false;
    if (walked.error.empty()) walked.error = walkError;
  }
  SetSingleVersion(walked);
  // Comes last because the test above still reads `failed`; its format, filter, library text and
  // archive size survive only as the copies made at the start.
  failed = std::move(walked);
  return true;
}

}  // namespace crateview
