// Loading archive.dll from plug-in folders laid out in the test, with a copy
// of the real library.
#include "libarchive/archive_library.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <vector>

#include "libarchive/probe.h"
#include "log/debug_log.h"
#include "platform/platform.h"
#include "scan/scan.h"
#include "test_support/archive_files.h"

namespace crateview {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Copies unit by unit, so only ASCII text comes through intact. That is enough for failure output
// and for the regex test, since std::regex matches char text.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// The tests build both the folder they create and the message they expect from this one value, so
// the two cannot drift apart.
const std::u16string kWordFolder = CRATEVIEW_WORD_FOLDER;

// The loader reports through globals, archiveLibraryAvailable and archiveLibraryMessage, plus log
// lines. Each test calls LoadArchiveLibrary on its own temporary folder, then reads those globals
// and searches the captured lines. Every load replaces the state of the one before, so a test must
// load before it checks.
class LoaderTest : public testing::Test {
 protected:
  void SetUp() override {
    savedLevel_ = effectiveLogLevel;
    // Raised so that the loader's log lines reach the sink; the Logged() checks depend on them.
    effectiveLogLevel = 9;
    platform::SetDebugOutputSinkForTesting(
        [this](const std::u16string& line) { lines_.push_back(line); });
  }
  void TearDown() override {
    // The sink's lambda holds this fixture, so it has to be gone before the fixture is destroyed.
    // Removing it first also keeps the reload below out of lines_.
    platform::SetDebugOutputSinkForTesting(nullptr);
    effectiveLogLevel = savedLevel_;
    // Leave the real library bound for the other tests of this program.
    LoadArchiveLibrary(test::PluginFolder());
  }

  // Substring search over everything captured since SetUp or the last lines_.clear(). A test that
  // loads twice must clear in between, or it may match a line of the first load.
  bool Logged(const std::u16string& text) const {
    for (const std::u16string& line : lines_) {
      if (line.find(text) != std::u16string::npos) return true;
    }
    return false;
  }

  // Copies the real library to `target`; false when the build has none.
  bool CopyRealLibrary(const std::u16string& target) {
    const fs::path real = fs::path(test::PluginFolder()) / "archive.dll";
    // The error_code overloads do not throw, so a missing library or a failed copy ends as a plain
    // false.
    std::error_code error;
    if (!fs::is_regular_file(real, error)) return false;
    // A failure here needs no check of its own: without the folder, the copy below fails and
    // returns false.
    fs::create_directories(fs::path(target).parent_path(), error);
    return fs::copy_file(real, fs::path(target), fs::copy_options::overwrite_existing, error);
  }

  std::vector<std::u16string> lines_;
  TempDir folder_;
  int savedLevel_ = 0;
};

TEST_F(LoaderTest, UnknownPluginFolder) {
  // The system library name stays at its default, yet the load must fail: an unknown folder ends
  // the attempt with its own message instead of a search elsewhere.
  LoadArchiveLibrary(u"");
  EXPECT_FALSE(archiveLibraryAvailable);
  EXPECT_EQ(archiveLibraryMessage, u"plugin directory is unknown");
  EXPECT_TRUE(Logged(u"archive.dll: plugin directory is unknown"));
}

TEST_F(LoaderTest, ProbeAndScanAnswerWithoutTheLibrary) {
  const std::u16string path = folder_.WriteFile(u"a.txt", "text");
  // The empty second argument leaves no system library to fall back on. Without it, a machine with
  // libarchive installed would load that one and the test would lose its premise.
  LoadArchiveLibrary(folder_.path().u16string(), u"");
  ASSERT_FALSE(archiveLibraryAvailable);
  const ProbeInfo probe = ProbeArchive(path);
  EXPECT_FALSE(probe.ok);
  // Probe and scan hand on the loader's own message, so the user sees why the library is missing
  // and not just that the call failed.
  EXPECT_EQ(probe.error, archiveLibraryMessage);
  const ScanResult scan = ScanArchive(path, PluginConfig());
  EXPECT_FALSE(scan.ok);
  EXPECT_EQ(scan.error, archiveLibraryMessage);
  // The size is filled in although the scan fails: "text" is 4 bytes, and learning that takes no
  // library.
  EXPECT_EQ(scan.archiveSize, 4u);
}

TEST_F(LoaderTest, NothingThereNamesTheWordSizeFolder) {
  // Ends in the platform's separator, which marks the last word as a folder; the Windows check at
  // the end of the test looks at that character.
  const std::u16string expected =
      u"archive.dll not found next to the plugin or in " + kWordFolder + platform::kPathSeparator;
  LoadArchiveLibrary(folder_.path().u16string(), u"");
  EXPECT_FALSE(archiveLibraryAvailable);
  EXPECT_EQ(archiveLibraryMessage, expected);

  // Folders named archive.dll count as absent.
  fs::create_directories(fs::path(folder_.FilePath(u"archive.dll")));
  // Creates the word-size folder as well, so both candidate places now hold a directory under the
  // library's name.
  fs::create_directories(fs::path(folder_.FilePath(kWordFolder)) / "archive.dll");
  // Drops the lines of the first load, so the checks below speak for the second load alone.
  lines_.clear();
  LoadArchiveLibrary(folder_.path().u16string(), u"");
  EXPECT_FALSE(archiveLibraryAvailable);
  EXPECT_EQ(archiveLibraryMessage, expected);
  EXPECT_TRUE(Logged(u"archive.dll unavailable: " + expected));
  // A directory must be passed over as missing, not tried and reported as a library that would not
  // load.
  EXPECT_FALSE(Logged(u"load failed"));
#if defined(_WIN32)
  EXPECT_EQ(archiveLibraryMessage.back(), u'\\');
#endif
}

TEST_F(LoaderTest, FileThatIsNoLibraryGivesTheSystemErrorCode) {
  folder_.WriteFile(u"archive.dll", "this is not a library\n");
  LoadArchiveLibrary(folder_.path().u16string());
  EXPECT_FALSE(archiveLibraryAvailable);
  // The pattern accepts any nonzero code, so a zero or absent error number fails here, before the
  // exact code is compared below.
  EXPECT_TRUE(std::regex_match(Narrow(archiveLibraryMessage),
                               std::regex("cannot load archive\\.dll \\(error [1-9][0-9]*\\)")))
      << Narrow(archiveLibraryMessage);
  // ERROR_BAD_EXE_FORMAT on Windows; the POSIX layer reports the same code.
  EXPECT_EQ(archiveLibraryMessage, u"cannot load archive.dll (error 193)");
  // The log names the file's path after the quote, while the message for the user leaves it out.
  EXPECT_TRUE(Logged(u"archive.dll load failed from \""));
  EXPECT_TRUE(Logged(u"(error 193)"));
}

TEST_F(LoaderTest, WordSizeFolderAloneLoadsSilently) {
  // Only the word-size folder gets a copy; the place next to the plug-in stays empty.
  CRATEVIEW_REQUIRE_BUILT_ARCHIVE_LIBRARY(
      CopyRealLibrary(folder_.FilePath(kWordFolder) + platform::kPathSeparator + u"archive.dll"));
  LoadArchiveLibrary(folder_.path().u16string());
  EXPECT_TRUE(archiveLibraryAvailable) << Narrow(archiveLibraryMessage);
  EXPECT_EQ(archiveLibraryMessage, u"");
  EXPECT_TRUE(Logged(u"archive.dll loaded from \""));
  // A first candidate that does not exist is no failure, so nothing may be logged about it.
  EXPECT_FALSE(Logged(u"load failed"));
  EXPECT_NE(ArchiveLibrary().archive_version_details, nullptr);
  // The text the loader took from the library. Asking the library again would
  // drop its earlier copy (libarchive 3.6 rebuilds it on every call).
  EXPECT_FALSE(ArchiveVersionDetails().empty());
}

TEST_F(LoaderTest, BrokenFirstCandidateFallsBackToTheWordSizeFolder) {
  CRATEVIEW_REQUIRE_BUILT_ARCHIVE_LIBRARY(
      CopyRealLibrary(folder_.FilePath(kWordFolder) + platform::kPathSeparator + u"archive.dll"));
  // This file sits where the loader looks first, so the good copy in the word-size folder is
  // reached only after a failed load.
  folder_.WriteFile(u"archive.dll", "not a library");
  LoadArchiveLibrary(folder_.path().u16string());
  EXPECT_TRUE(archiveLibraryAvailable);
  // The first failure stays in the log only. Once a later candidate loads, the message must be
  // empty again.
  EXPECT_EQ(archiveLibraryMessage, u"");
  EXPECT_TRUE(Logged(u"load failed"));
}

TEST_F(LoaderTest, LibraryWithoutTheFunctionsIsRefused) {
  // Any loadable library that is not libarchive: the plug-in folder holds the
  // test's own dependencies natively (none under wine), so use a system one.
#if defined(_WIN32)
  const std::u16string other = u"C:\\windows\\system32\\version.dll";
#else
  const std::u16string other = u"/lib/x86_64-linux-gnu/libz.so.1";
#endif
  std::error_code error;
  // An assertion, because without the copy the loader would find no file and take another path
  // than the one tested here.
  ASSERT_TRUE(fs::copy_file(fs::path(other), fs::path(folder_.FilePath(u"archive.dll")), error))
      << "no system library to copy: " << error.message();
  LoadArchiveLibrary(folder_.path().u16string());
  EXPECT_FALSE(archiveLibraryAvailable);
  EXPECT_EQ(archiveLibraryMessage, u"archive.dll lacks archive_read_new");
  // The function table is shared by the whole program, so a refused library must not leave a
  // pointer behind in it.
  EXPECT_EQ(ArchiveLibrary().archive_read_new, nullptr);
}

TEST_F(LoaderTest, SystemLibraryStandsInOnlyWhereNoFileIs) {
  // A library the system finds that is not libarchive, and a name it does not find.
#if defined(_WIN32)
  const std::u16string notLibarchive = u"version.dll";
#else
  const std::u16string notLibarchive = u"libz.so.1";
#endif
  const std::u16string notFound =
      u"archive.dll not found next to the plugin or in " + kWordFolder + platform::kPathSeparator;
  struct Case {
    std::u16string systemLibrary;
    bool brokenFileThere;
    std::u16string message;  // empty: the library is available
  };
  // The first two cases have no archive.dll, so the system name is tried and its failure becomes
  // the message. The last two have a broken one, which settles the result: even the real system
  // libarchive is not used in its place.
  const std::vector<Case> cases = {
      {u"crateview-no-such-library.so.0", false,
       notFound + u"; crateview-no-such-library.so.0 not loaded (error 126)"},
      {notLibarchive, false, notLibarchive + u" lacks archive_read_new"},
      {notLibarchive, true, u"cannot load archive.dll (error 193)"},
      {kSystemArchiveLibrary, true, u"cannot load archive.dll (error 193)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.systemLibrary) + (c.brokenFileThere ? " beside a broken file" : ""));
    // A fresh folder for each case, so the broken file of one does not reach the next.
    TempDir folder;
    if (c.brokenFileThere) folder.WriteFile(u"archive.dll", "not a library");
    lines_.clear();
    LoadArchiveLibrary(folder.path().u16string(), c.systemLibrary);
    EXPECT_FALSE(archiveLibraryAvailable);
    EXPECT_EQ(archiveLibraryMessage, c.message);
    // Logged exactly when no file was there, which proves that the broken-file cases never began
    // the system search.
    EXPECT_EQ(Logged(u"system library search"), !c.brokenFileThere);
  }
}

#if !defined(_WIN32)
TEST_F(LoaderTest, WithoutArchiveDllTheSystemLibarchiveIsLoadedByName) {
  EXPECT_EQ(std::u16string(kSystemArchiveLibrary), u"libarchive.so.13");
  // With no second argument, the loader uses the default system name, which the log check below
  // shows to be libarchive.so.13.
  LoadArchiveLibrary(folder_.path().u16string());
  ASSERT_TRUE(archiveLibraryAvailable) << Narrow(archiveLibraryMessage);
  EXPECT_EQ(archiveLibraryMessage, u"");
  EXPECT_TRUE(Logged(u"libarchive.so.13 loaded from the system library search"));
  EXPECT_NE(ArchiveVersionDetails().find(u"libarchive 3"), std::u16string::npos);
  const std::u16string path = folder_.WriteFile(u"a.txt", "text");
  // Opening a real file shows that the bound functions work, not just that they were found.
  EXPECT_TRUE(ProbeArchive(path).ok);
}
#endif

// Every build reads through the libarchive pinned in
// scripts/libarchive-source (CRATEVIEW_PINNED_LIBARCHIVE, its upstream
// version): the cross-built archive.dll of both Windows builds, and natively
// the library the setup builds, linked next to the plug-in. The "Library
// version" column shows that text.
TEST_F(LoaderTest, BuiltLibraryIsThePinnedLibarchive) {
  LoadArchiveLibrary(test::PluginFolder());
  CRATEVIEW_REQUIRE_BUILT_ARCHIVE_LIBRARY(archiveLibraryAvailable);
  const std::string details = Narrow(ArchiveVersionDetails());
  EXPECT_EQ(details.rfind(std::string("libarchive ") + CRATEVIEW_PINNED_LIBARCHIVE + " ", 0), 0u)
      << details;
  EXPECT_NE(details.find(" zlib/"), std::string::npos) << details;
  EXPECT_NE(details.find(" liblzma/"), std::string::npos) << details;
  EXPECT_NE(details.find(" bz2lib/"), std::string::npos) << details;
  EXPECT_NE(details.find(" liblz4/"), std::string::npos) << details;
  EXPECT_NE(details.find(" libzstd/"), std::string::npos) << details;
  EXPECT_EQ(Narrow(ArchiveLibraryVersion()), details);
}

// The library's entry times are 64 bits wide in every archive.dll this
// project builds, the i386 one included (measured when it is bound).
TEST_F(LoaderTest, BuiltLibraryKeepsTimesIn64Bits) {
  LoadArchiveLibrary(test::PluginFolder());
  CRATEVIEW_REQUIRE_BUILT_ARCHIVE_LIBRARY(archiveLibraryAvailable);
  EXPECT_FALSE(ArchiveLibrary().timeIs32Bit);
}

// What archive_entry_mtime returns through the 64-bit binding: a library
// with a 32-bit time_t leaves the upper half to chance (edx on i386).
std::int64_t fakeMtimeReturn = 0;
// Ignores its argument, so the test can pass a null entry. The calling convention macro has to
// match the pointer type in ArchiveApi, or the assignment below would not fit where the
// conventions differ.
std::int64_t CRATEVIEW_ARCHIVE_CALL FakeMtime(struct archive_entry*) { return fakeMtimeReturn; }

// With a 64-bit time the value passes unchanged. With a 32-bit one only the low half counts,
// extended by its sign: 0x12345678FFFFFFFF loses 0x12345678, and FFFFFFFF reads as -1.
TEST(ArchiveEntryMtime, KeepsTheWidthOfTheLibrarysTime) {
  struct Case {
    bool timeIs32Bit;
    // Unsigned, so that bit patterns with the top bit set can be written as they are; the cast to
    // int64_t below keeps the bits.
    std::uint64_t returned;
    std::int64_t seconds;
  };
  for (const Case& c : std::vector<Case>{
           {false, 3453496496u, 3453496496},                                 // 2079-06-09 00:34:56
           {false, static_cast<std::uint64_t>(-2500000000LL), -2500000000},  // 1890
           {false, 0x8000000000000000u, INT64_MIN},
           {true, 0xDEADBEEF7FFFFFFFu, 2147483647},     // 2038-01-19 03:14:07
           {true, 0x0000000080000000u, -2147483648LL},  // 1901-12-13 20:45:52
           {true, 0xFFFFFFFF00000001u, 1},
           {true, 0x12345678FFFFFFFFu, -1},
       }) {
    ArchiveApi api;
    api.archive_entry_mtime = FakeMtime;
    api.timeIs32Bit = c.timeIs32Bit;
    fakeMtimeReturn = static_cast<std::int64_t>(c.returned);
    EXPECT_EQ(ArchiveEntryMtime(api, nullptr), c.seconds)
        << std::hex << c.returned << (c.timeIs32Bit ? " from 32 bits" : " from 64 bits");
  }
}

}  // namespace
}  // namespace crateview
