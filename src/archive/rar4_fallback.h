// Fallback for RAR archives on which libarchive gave up: lists a RAR 4
// archive from its block headers and decides whether that listing replaces
// the failed scan's result. Runs on the scan's thread.
#pragma once

#include <string>

#include "archive/scan_result.h"
#include "config/config.h"

namespace crateview {

// `key` is the lower-cased path for stop requests, `snapshot` the scan's.
// Returns true ("adopted") when `failed` was replaced by the walker's result.
bool Rar4Fallback(const std::u16string& path, const std::u16string& key,
                  const CancelSnapshot& snapshot, const PluginConfig& config, ScanResult& failed);

}  // namespace crateview
