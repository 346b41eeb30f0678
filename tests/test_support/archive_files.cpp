// Temporary folders and the real archive library for the archive tests.
#include "test_support/archive_files.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "archive/archive_library.h"
#include "platform/platform.h"

namespace crateview::test {

namespace fs = std::filesystem;

ArchiveTempFolder::ArchiveTempFolder() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  const fs::path base = fs::temp_directory_path();
  for (;;) {
    const std::string name =
        "crateview-archive-" + std::to_string(random()) + "-" + std::to_string(counter++);
    std::error_code error;
    if (fs::create_directory(base / name, error)) {
      path_ = (base / name).u16string();
      return;
    }
  }
}

ArchiveTempFolder::~ArchiveTempFolder() {
  std::error_code error;
  fs::remove_all(fs::path(path_), error);
}

std::u16string ArchiveTempFolder::Child(const std::u16string& name) const {
  return path_ + platform::kPathSeparator + name;
}

std::u16string ArchiveTempFolder::Write(const std::u16string& name,
                                        const std::string& bytes) const {
  const std::u16string file = Child(name);
  std::ofstream out(fs::path(file), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  EXPECT_TRUE(out.good()) << "cannot write test file";
  return file;
}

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

bool RunCommand(const std::string& commandLine) { return std::system(commandLine.c_str()) == 0; }

std::string Utf8Path(const std::u16string& path) { return fs::path(path).u8string(); }

}  // namespace crateview::test
