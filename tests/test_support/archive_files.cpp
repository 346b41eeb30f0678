// The built plug-in's folder and the real archive library for the archive tests.
#include "test_support/archive_files.h"

#include <cstdlib>
#include <filesystem>

#include "libarchive/archive_library.h"

namespace crateview::test {

namespace fs = std::filesystem;

std::u16string PluginFolder() {
  std::string plugin = CRATEVIEW_PLUGIN_PATH;
  const std::size_t slash = plugin.find_last_of("/\\");
  std::string folder = slash == std::string::npos ? std::string(".") : plugin.substr(0, slash);
#if defined(_WIN32)
  // The build system passes a Linux path; wine maps / to drive Z:.
  if (!folder.empty() && folder[0] == '/') {
    for (char& c : folder) {
      if (c == '/') c = '\\';
    }
    folder = "Z:" + folder;
  }
#endif
  return fs::u8path(folder).u16string();
}

bool LoadRealArchiveLibrary() {
  if (!archiveLibraryAvailable) LoadArchiveLibrary(PluginFolder());
  return archiveLibraryAvailable;
}

bool MissingArchiveLibraryIsAllowed() {
  const char* value = std::getenv("CRATEVIEW_ALLOW_NO_ARCHIVE_DLL");
  return value != nullptr && std::string(value) == "1";
}

bool MissingFixturesAreAllowed() {
  const char* value = std::getenv("CRATEVIEW_ALLOW_MISSING_FIXTURES");
  return value != nullptr && std::string(value) == "1";
}

bool RunCommand(const std::string& commandLine) { return std::system(commandLine.c_str()) == 0; }

std::string Utf8Path(const std::u16string& path) { return fs::path(path).u8string(); }

}  // namespace crateview::test
