// The archive tests' view of the build: the folder that holds the built
// plug-in (and the archive.dll next to it), binding the real archive library,
// and shell commands. Test threads only.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "test_support/platform_temp_dir.h"

namespace crateview::test {

// The folder of the built plug-in, in the form the platform's file functions
// take (a drive path under wine).
std::u16string PluginFolder();

// Binds archive.dll from PluginFolder(); true when it is available.
bool LoadRealArchiveLibrary();

// True when CRATEVIEW_ALLOW_NO_ARCHIVE_DLL is 1: a quick local Windows run
// without a cross-built archive.dll then skips the tests that need it.
bool MissingArchiveLibraryIsAllowed();

// The library must be there: natively the build links it next to the plug-in,
// and the Windows build places the cross-built archive.dll there. Only the
// explicit opt-out above turns a missing Windows library into a skip.
// `available` says whether the test could get hold of it.
#if defined(_WIN32)
#define CRATEVIEW_REQUIRE_BUILT_ARCHIVE_LIBRARY(available)                                 \
  do {                                                                                     \
    if (!(available)) {                                                                    \
      if (::crateview::test::MissingArchiveLibraryIsAllowed()) {                           \
        GTEST_SKIP() << "archive.dll is not next to the plug-in (allowed by "              \
                        "CRATEVIEW_ALLOW_NO_ARCHIVE_DLL=1)";                               \
      }                                                                                    \
      FAIL() << "archive.dll is not next to the plug-in; build it with scripts/setup, or " \
                "set CRATEVIEW_ALLOW_NO_ARCHIVE_DLL=1 to skip these tests";                \
    }                                                                                      \
  } while (0)
#else
#define CRATEVIEW_REQUIRE_BUILT_ARCHIVE_LIBRARY(available) \
  ASSERT_TRUE(available) << "archive.dll link missing next to the plug-in"
#endif
#define CRATEVIEW_REQUIRE_ARCHIVE_LIBRARY() \
  CRATEVIEW_REQUIRE_BUILT_ARCHIVE_LIBRARY(::crateview::test::LoadRealArchiveLibrary())

// True when CRATEVIEW_ALLOW_MISSING_FIXTURES is 1: a run without the archives
// that CTest fixtures make with the real tools (a program started outside
// ctest, or a machine without one of the tools) then skips the tests that
// need them.
bool MissingFixturesAreAllowed();

// Sets `out` to the folder named by the environment variable `variable`,
// which a CTest fixture filled. Without it the test fails, or is skipped
// under the opt-out above.
#define CRATEVIEW_REQUIRE_FIXTURES(out, variable)                                              \
  do {                                                                                         \
    (out) = std::getenv(variable);                                                             \
    if ((out) == nullptr) {                                                                    \
      if (::crateview::test::MissingFixturesAreAllowed()) {                                    \
        GTEST_SKIP() << variable " not set (allowed by CRATEVIEW_ALLOW_MISSING_FIXTURES=1)";   \
      }                                                                                        \
      FAIL() << variable " not set: run through ctest, with the fixture's tool installed "     \
                "(scripts/setup), or set CRATEVIEW_ALLOW_MISSING_FIXTURES=1 to skip";          \
    }                                                                                          \
  } while (0)

// Native builds only: runs a shell command line; true when it exits with 0.
bool RunCommand(const std::string& commandLine);
// UTF-8 form of a path, for command lines.
std::string Utf8Path(const std::u16string& path);

}  // namespace crateview::test
