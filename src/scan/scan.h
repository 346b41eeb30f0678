// The three operations on a file, each over one open of it: the quick probe,
// the scan (listing) and, in check.h, the archive test. The reader that does
// the work is the one ChooseReader (readers.h) picks. Runs on the calling
// thread; operations on different files may run at the same time.
#pragma once

#include <string>

#include "config/config.h"
#include "model/scan_budget.h"
#include "model/scan_result.h"

namespace crateview {

// `path` is the file name as the host gave it. Archive problems end up in the
// result's flags and error text; nothing is thrown for them. When `probe` is
// given, the probe is answered from the same open too.
ScanResult ScanArchive(const std::u16string& path, const PluginConfig& config,
                       const ScanBudget& budget, ProbeInfo* probe = nullptr);
// The same with the configured limits and no stop request.
inline ScanResult ScanArchive(const std::u16string& path, const PluginConfig& config) {
  return ScanArchive(path, config, MakeScanBudget(config));
}

// The four quick columns: from the ZPAQ signature alone, or from libarchive's
// first header.
ProbeInfo ProbeArchive(const std::u16string& path, const PluginConfig& config = PluginConfig());

}  // namespace crateview
