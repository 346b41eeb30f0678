// The full scan behind every column except the four probe columns: walks all
// entry headers of one archive through libarchive (ZPAQ files go to the
// journal reader, failed RAR walks to the RAR 4 fallback) and fills a
// ScanResult. Runs on the calling thread with its own archive handle; scans of
// different files may run at the same time.
#pragma once

#include <string>

#include "archive/rule_accounting.h"
#include "archive/scan_result.h"
#include "config/config.h"

namespace crateview {

// `path` is the file name as the host gave it. Archive problems end up in the
// result's flags and error text; nothing is thrown for them.
ScanResult ScanArchive(const std::u16string& path, const PluginConfig& config);

}  // namespace crateview
