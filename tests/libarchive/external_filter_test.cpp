// Compressions that libarchive leaves to a program (lzop, grzip, lrzip: no
// library for them is linked in), when the program is not installed: the
// file is reported as unreadable, and the process that hosts the plug-in
// lives on. libarchive 3.8 starts the program with vfork and exec on Linux
// unless built otherwise (scripts/build-libarchive-native): a program that
// is not there is then noticed only after the child ended, and the next
// write into its pipe raises SIGPIPE, which ends the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "libarchive/probe.h"
#include "scan/scan.h"
#include "test_support/archive_files.h"
#include "test_support/platform_temp_dir.h"

namespace crateview {
namespace {

#if !defined(_WIN32)
// Sets PATH for the life of the object.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    if (const char* old = std::getenv("PATH")) {
      saved_ = old;
      hadOne_ = true;
    }
    setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() {
    if (hadOne_) {
      setenv("PATH", saved_.c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  std::string saved_;
  bool hadOne_ = false;
};

TEST(ExternalFilterProgram, MissingProgramIsAnErrorNotTheEndOfTheProcess) {
  CRATEVIEW_REQUIRE_ARCHIVE_LIBRARY();
  test::TempDir dir;
  // lzop's signature, then more bytes than a pipe holds, so that libarchive
  // writes to the program more than once.
  std::string lzop("\x89LZO\x00\r\n\x1a\n", 9);
  lzop.resize(4u << 20, 'x');
  const std::u16string path = dir.WriteFile(u"a.tar.lzo", lzop);
  // A search path with no program in it.
  const ScopedPath noPrograms(std::string(dir.path().u8string()));
  // The child's end races the first write: several tries.
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const ProbeInfo probe = ProbeArchive(path);
    EXPECT_FALSE(probe.ok) << std::string(probe.error.begin(), probe.error.end());
    const ScanResult scan = ScanArchive(path, PluginConfig());
    EXPECT_EQ(scan.entries, 0u);
    EXPECT_FALSE(scan.error.empty());
  }
}
#endif

}  // namespace
}  // namespace crateview
