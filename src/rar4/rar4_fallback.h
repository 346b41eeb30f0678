// Fallback for RAR archives on which libarchive gave up: lists a RAR 4
// archive from its block headers and decides whether that listing replaces
// the failed scan's result. Runs on the scan's thread.
#pragma once

#include <string>

#include "config/config.h"
#include "model/byte_source.h"
#include "model/scan_budget.h"
#include "model/scan_result.h"

namespace crateview {

// Walks `source`, the archive's bytes; `path` gives the archive's extension
// for the rules. The walk has a budget of its own (`budget`: its deadline is
// counted from the fallback's start). Returns true ("adopted") when `failed`
// was replaced by the walker's result.
bool Rar4Fallback(ByteSource& source, const std::u16string& path, const PluginConfig& config,
                  const ScanBudget& budget, ScanResult& failed);

}  // namespace crateview
