// The RAR 4 fallback: a walk of its own, with a time budget of its own, whose
// result replaces the failed libarchive scan when it saw at least as much.
#include "rar4/rar4_fallback.h"

#include "model/entry_stats.h"
#include "model/rule_accounting.h"
#include "rar4/rar4_walker.h"

namespace crateview {

bool Rar4Fallback(ByteSource& source, const std::u16string& path, const PluginConfig& config,
                  const ScanBudget& budget, ScanResult& failed) {
  ScanResult walked;
  walked.format = failed.format;
  walked.filter = failed.filter;
  walked.lib = failed.lib;
  walked.archiveSize = failed.archiveSize;
  walked.archive = true;

  RuleAccounting accounting = CreateRuleAccounting(config);
  accounting.archiveExt = ArchiveExtension(path);
  accounting.formatName = u"rar";
  accounting.formatChain = u"rar";

  // Before every block, not only before file entries: a long run of other
  // blocks must not outlast a stop request or the time-out.
  auto beforeBlock = [&] {
    if (budget.StopRequested()) {
      walked.cancelled = true;
      return false;
    }
    return !budget.TimedOut();
  };
  auto onEntry = [&](const Rar4EntryInfo& entry) {
    // A set read as one: a file split over volumes is one entry.
    if (entry.continued) return true;
    if (walked.entries >= budget.MaxEntries()) return false;
    if (entry.encrypted) walked.encrypted = true;
    RecordEntry(accounting, entry, walked);
    return true;
  };

  bool complete = false;
  std::u16string walkError;
  const bool walkedOk = WalkRar4Source(source, onEntry, &complete, &walkError, beforeBlock);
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
  failed = std::move(walked);
  return true;
}

}  // namespace crateview
