// The archive test over one open of the file.
#include "scan/check.h"

#include <cstdint>
#include <utility>

#include "libarchive/archive_library.h"
#include "log/debug_log.h"
#include "model/byte_source.h"
#include "scan/readers.h"
#include "scan/scan.h"

namespace crateview {

// Turns a path, or a set of volumes, into one verdict. A set with a gap is answered before
// anything is opened; otherwise the joined volumes or the single file are opened once and the
// chosen reader checks them under the caller's budget. The set is then compared with the files on
// disk, and only an unchanged one has its damage offset traced to a volume.
ScanBudget MakeTestBudget(const PluginConfig& config, ScanBudget::StopTest stopTest) {
  return ScanBudget(config.TestTimeoutMs, static_cast<std::uint64_t>(config.MaxEntries),
                    std::move(stopTest));
}

TestResult TestArchive(const std::u16string& path, const PluginConfig& config,
                       const ScanBudget& budget, const VolumeSet* set) {
  const std::u16string shortPath = ShortenForLog(path);
  LogMessage(5, u"test \"%ls\" timeout=%dms maxBytes=%llu", shortPath.c_str(), budget.TimeoutMs(),
             static_cast<unsigned long long>(config.TestMaxBytes));
  TestResult result;
  OpenedFile file;
  const std::u16string missing = set != nullptr ? MissingVolumeText(*set) : std::u16string();
  if (!missing.empty()) {
    result.message = missing;
    // `set` cannot be null here, since the text is non-empty only when a set was given.
    if (set->FirstVolumeMissing()) {
      result.verdict = TestVerdict::kNotChecked;
      result.notChecked = NotCheckedReason::kFirstVolumeMissing;
    } else {
      result.verdict = TestVerdict::kIncomplete;
    }
  } else if (OpenArchiveFile(path, set, /*sequential=*/true, &file)) {
    result = ChooseReader(file).Check(
        file, set != nullptr && set->IsSet() ? SetArchivePath(*set) : path, config, budget);
    // A verdict on bytes that changed under the read holds for no version
    // of the set.
    const std::u16string changed = set != nullptr && set->IsSet() && !result.cancelled()
                                       ? ChangedVolumeText(*set)
                                       : std::u16string();
    if (!changed.empty()) {
      // Starting afresh also drops the counts and any damage offset taken from the changed bytes.
      result = TestResult();
      result.verdict = TestVerdict::kIncomplete;
      result.message = changed;
    } else if (set != nullptr && result.verdict == TestVerdict::kDamaged &&
               result.damageOffsetKnown) {
      // The offset counts through the joined volumes: with sizes 100 and 50, offset 120 lies 20
      // bytes into volume 2. A path that is no set gets an empty text.
      result.volume = VolumeAtText(*set, result.damageOffset);
    }
  } else {
    result.fileError = true;
    result.message = kCannotOpenFileText;
  }
  LogMessage(result.verdict == TestVerdict::kDamaged ? 2 : 5,
             u"test \"%ls\" done: %ls (entries=%llu bytes=%llu elapsed=%lldms)", shortPath.c_str(),
             TestVerdictText(result).c_str(), static_cast<unsigned long long>(result.entries),
             static_cast<unsigned long long>(result.bytes), budget.ElapsedMs());
  return result;
}

}  // namespace crateview
