// Loads Debian's libarchive for the fuzz targets that read through it: the
// build links it as archive.dll in the program's folder. Aborts without it.
#pragma once

#include <cstdlib>
#include <string>

#include "libarchive/archive_library.h"
#include "platform/platform.h"

namespace crateview::fuzz {

inline void LoadArchiveLibraryBesideProgram() {
  std::u16string folder = platform::GetModuleFileName(4096);
  const std::size_t cut = folder.find_last_of(u"/\\");
  if (cut != std::u16string::npos) folder.resize(cut);
  LoadArchiveLibrary(folder);
  if (!archiveLibraryAvailable) std::abort();
}

}  // namespace crateview::fuzz
