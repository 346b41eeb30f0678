// Scan of ZPAQ journaling archives: lists the files of the newest version and
// the archive's version history from the journal index, without libarchive.
// Runs on the calling thread; never throws.
#pragma once

#include <string>

#include "archive/scan_result.h"
#include "config/config.h"

namespace crateview {

ScanResult ScanZpaqJournal(const std::u16string& path, const PluginConfig& config);

}  // namespace crateview
