// Files and folders for the archive tests: temporary folders, writing bytes,
// the folder that holds the built plug-in (and the archive.dll next to it),
// and binding the real archive library. Test threads only.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace crateview::test {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes. Not copyable.
class ArchiveTempFolder {
 public:
  ArchiveTempFolder();
  ~ArchiveTempFolder();
  ArchiveTempFolder(const ArchiveTempFolder&) = delete;
  ArchiveTempFolder& operator=(const ArchiveTempFolder&) = delete;

  const std::u16string& path() const { return path_; }
  // path() + separator + name.
  std::u16string Child(const std::u16string& name) const;
  // Writes `bytes` to Child(name) and returns that path.
  std::u16string Write(const std::u16string& name, const std::string& bytes) const;

 private:
  std::u16string path_;
};

// The folder of the built plug-in, in the form the platform's file functions
// take (a drive path under wine).
std::u16string PluginFolder();

// Binds archive.dll from PluginFolder(); true when it is available.
bool LoadRealArchiveLibrary();

// Natively the library must be there; under wine it is there only once the
// build has placed a cross-built archive.dll next to the plug-in.
#if defined(_WIN32)
#define CRATEVIEW_REQUIRE_ARCHIVE_LIBRARY()                                   \
  do {                                                                        \
    if (!::crateview::test::LoadRealArchiveLibrary())                         \
      GTEST_SKIP() << "archive.dll is not next to the plug-in in this build"; \
  } while (0)
#else
#define CRATEVIEW_REQUIRE_ARCHIVE_LIBRARY() \
  ASSERT_TRUE(::crateview::test::LoadRealArchiveLibrary()) << "archive.dll link missing"
#endif

// Native builds only: runs a shell command line; true when it exits with 0.
bool RunCommand(const std::string& commandLine);
// UTF-8 form of a path, for command lines.
std::string Utf8Path(const std::u16string& path);

}  // namespace crateview::test
