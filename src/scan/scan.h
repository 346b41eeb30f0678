// The one place that decides how a file is read: ZPAQ journals go to the
// journal reader, everything else to the libarchive walk with the data step
// of the extracts, and a RAR walk that libarchive gives up on to the RAR 4
// fallback. Also the quick probe, with the same choice. Runs on the calling
// thread; scans of different files may run at the same time.
#pragma once

#include <string>

#include "config/config.h"
#include "model/scan_budget.h"
#include "model/scan_result.h"

namespace crateview {

// `path` is the file name as the host gave it. Archive problems end up in the
// result's flags and error text; nothing is thrown for them.
ScanResult ScanArchive(const std::u16string& path, const PluginConfig& config,
                       const ScanBudget& budget);
// The same with the configured limits and no stop request.
inline ScanResult ScanArchive(const std::u16string& path, const PluginConfig& config) {
  return ScanArchive(path, config, MakeScanBudget(config));
}

// The four quick columns: from the ZPAQ signature alone, or from libarchive's
// first header.
ProbeInfo ProbeArchive(const std::u16string& path);

}  // namespace crateview
