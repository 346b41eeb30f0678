// INTERIM, to be deleted when the archive unit (src/archive/archive_library.h,
// probe.h, scan.h) is on main: includes it when present, otherwise stands in
// for it with "no archive support", so the host unit builds on its own.
#pragma once

#if __has_include("archive/archive_library.h") && __has_include("archive/probe.h") && \
    __has_include("archive/scan.h")
#include "archive/archive_library.h"
#include "archive/probe.h"
#include "archive/scan.h"
#define CRATEVIEW_ARCHIVE_UNIT 1
#else
#include <string>

#include "archive/scan_result.h"
#include "config/config.h"

namespace crateview {
inline bool archiveLibraryAvailable = false;
inline std::u16string archiveLibraryMessage = u"archive support is not built in";
inline void LoadArchiveLibrary(const std::u16string& /*pluginDirectory*/) {}
inline bool HasZpaqTag(const std::u16string& /*path*/) { return false; }
inline ProbeInfo ProbeArchive(const std::u16string& /*path*/) { return ProbeInfo(); }
inline ScanResult ScanArchive(const std::u16string& /*path*/, const PluginConfig& /*config*/) {
  return ScanResult();
}
}  // namespace crateview
#endif
