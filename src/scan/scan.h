// The three operations on a file, each over one open of it: the quick probe,
// the scan (listing) and, in check.h, the archive test. The reader that does
// the work is the one ChooseReader (readers.h) picks. Runs on the calling
// thread; operations on different files may run at the same time.
#pragma once

#include <string>

#include "config/config.h"
#include "model/scan_budget.h"
#include "model/scan_result.h"
#include "scan/volume_set.h"

namespace crateview {

// `path` is the file name as the host gave it. Archive problems end up in the
// result's flags and error text; nothing is thrown for them. When `probe` is
// given, the probe is answered from the same open too. With `set` (from
// FindVolumeSet(path)), the set's volumes before the first missing one are
// read as one archive; a missing volume leaves the result incomplete, with
// the error naming it.
ScanResult ScanArchive(const std::u16string& path, const PluginConfig& config,
                       const ScanBudget& budget, ProbeInfo* probe = nullptr,
                       const VolumeSet* set = nullptr);
// The same with the configured limits and no stop request.
inline ScanResult ScanArchive(const std::u16string& path, const PluginConfig& config) {
  return ScanArchive(path, config, MakeScanBudget(config));
}

// The four quick columns: from the ZPAQ signature alone, or from libarchive's
// first header.
ProbeInfo ProbeArchive(const std::u16string& path, const PluginConfig& config = PluginConfig(),
                       const VolumeSet* set = nullptr);

// Opens `path`, or the joined volumes of `set` when it is one.
bool OpenArchiveFile(const std::u16string& path, const VolumeSet* set, bool sequential,
                     OpenedFile* file);

}  // namespace crateview
