// The life of a scan result as the host drives it through the exports: the
// cache filled by a scan and emptied by the unloading notice, a stop request
// that cancels a running scan, and ZPAQ journals read without archive.dll.
// Scans are observed through the plug-in's own debug output.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "config/config.h"
#include "debug_output_capture.h"
#include "platform/platform.h"
#include "plugin_harness.h"
#include "test_support/archive_files.h"
#include "test_support/archive_writers.h"
#include "test_support/platform_temp_dir.h"

namespace crateview::test {
namespace {

constexpr int kEntriesField = 4;
constexpr int kEntryListField = 33;

// A host request's answer: the result and the buffer it filled.
struct Reply {
  int result = 0;
  std::vector<unsigned char> buffer;

  std::u16string Wide() const { return ReadWide(buffer); }
  template <typename T>
  T As() const {
    return ReadAs<T>(buffer);
  }
};

Reply Ask(const PluginExports& plugin, const std::u16string& path, int field, int flags,
          int unit = 0) {
  Reply reply;
  reply.buffer.assign(1024, 0xAB);
  reply.result = plugin.getValueW(path.c_str(), field, unit, reply.buffer.data(),
                                  static_cast<int>(reply.buffer.size()), flags);
  return reply;
}

std::vector<FixtureEntry> ManyFiles(int count) {
  std::vector<FixtureEntry> entries;
  for (int i = 0; i < count; ++i) {
    entries.push_back({"dir/file-" + std::to_string(i) + ".txt", std::to_string(i)});
  }
  return entries;
}

bool HasArchiveLibrary() {
  return std::filesystem::exists(BuiltPluginPath().parent_path() / "archive.dll");
}

// The settings file next to a plug-in copy, with the log level the test reads.
void WriteSettings(const TempDir& dir, int debugLevel) {
  dir.WriteFile(u"crateview.ini", "[Limits]\r\nDebugLevel=" + std::to_string(debugLevel) + "\r\n");
}

// The level-5 line a scan writes once it has taken its stop snapshot.
std::string ScanStartLine(const std::string& fileName) { return fileName + "\" size="; }

// A folder of ZPAQ journals is read by libzpaq alone; the archive library is
// loaded by the first request for any other file.
TEST(ScanLifecycle, ArchiveLibraryIsLoadedOnlyForAFileThatNeedsIt) {
  CRATEVIEW_REQUIRE_BUILT_ARCHIVE_LIBRARY(HasArchiveLibrary());
  TempDir dir;
  WriteSettings(dir, 4);
  DebugOutputCapture capture;
  const PluginExports plugin = LoadPluginExports(CopyPluginInto(dir.path(), true));
  const std::u16string journal = dir.WriteFile(u"backup.zpaq", std::string("7kSt") + "no journal");
  const std::u16string tar = dir.WriteFile(u"files.tar", MakeUstar(ManyFiles(2)));

  for (int field : {0, kEntriesField}) Ask(plugin, journal, field, 0);
  EXPECT_EQ(capture.Count(" loaded from "), 0) << capture.Text();

  const Reply reply = Ask(plugin, tar, kEntriesField, 0);
  ASSERT_EQ(reply.result, kFtNumeric64) << capture.Text();
  EXPECT_EQ(reply.As<std::int64_t>(), 2);
  Ask(plugin, tar, 0, 0);
  EXPECT_EQ(capture.Count(" loaded from "), 1) << "loaded once\n" << capture.Text();
}

TEST(ScanLifecycle, UnloadingEmptiesAFilledCacheSoTheNextRequestScansAgain) {
  CRATEVIEW_REQUIRE_BUILT_ARCHIVE_LIBRARY(HasArchiveLibrary());
  TempDir dir;
  WriteSettings(dir, 6);
  DebugOutputCapture capture;
  const PluginExports plugin = LoadPluginExports(CopyPluginInto(dir.path(), true));
  const std::u16string archive = dir.WriteFile(u"filled.tar", MakeUstar(ManyFiles(3)));

  Reply reply = Ask(plugin, archive, kEntriesField, 0);
  ASSERT_EQ(reply.result, kFtNumeric64) << capture.Text();
  EXPECT_EQ(reply.As<std::int64_t>(), 3);
  EXPECT_EQ(capture.Count(ScanStartLine("filled.tar")), 1) << capture.Text();
  EXPECT_EQ(capture.Count("cache store scan"), 1) << capture.Text();
  // Filled: the quick request is answered from the cache.
  EXPECT_EQ(Ask(plugin, archive, kEntriesField, kContentDelayIfSlow).result, kFtNumeric64);

  plugin.pluginUnloading();
  EXPECT_EQ(capture.Count("ContentPluginUnloading: clearing cache"), 1);
  // Emptied: the quick request has nothing to answer from.
  reply = Ask(plugin, archive, kEntriesField, kContentDelayIfSlow);
  EXPECT_EQ(reply.result, kFtDelayed);
  EXPECT_EQ(reply.Wide(), u"Scanning...");
  EXPECT_EQ(capture.Count(ScanStartLine("filled.tar")), 1);

  reply = Ask(plugin, archive, kEntriesField, 0);
  ASSERT_EQ(reply.result, kFtNumeric64);
  EXPECT_EQ(reply.As<std::int64_t>(), 3);
  EXPECT_EQ(capture.Count("cache miss scan"), 2) << capture.Text();
  EXPECT_EQ(capture.Count(ScanStartLine("filled.tar")), 2) << capture.Text();
  EXPECT_EQ(capture.Count("cache store scan"), 2);

  // Nothing but the cache went: the columns stay, and unloading twice is fine.
  plugin.pluginUnloading();
  plugin.pluginUnloading();
  EXPECT_EQ(ListColumns(plugin).size(), 34u);
  const std::u16string folder = dir.MakeDirectory(u"x");
  EXPECT_EQ(Ask(plugin, folder, 0, 0).result, kFtFieldEmpty);
}

TEST(ScanLifecycle, StopDuringAScanAnswersThePlaceholderCachesNothingAndTheNextRequestScans) {
  CRATEVIEW_REQUIRE_BUILT_ARCHIVE_LIBRARY(HasArchiveLibrary());
  TempDir dir;
  WriteSettings(dir, 7);
  DebugOutputCapture capture;
  const PluginExports plugin = LoadPluginExports(CopyPluginInto(dir.path(), true));
  constexpr int kCount = 2000;
  const std::string tar = MakeUstar(ManyFiles(kCount));

  struct Case {
    int field;
    const char* fileName;
  };
  // The regular and the full-text branch of the request.
  for (const Case& c : {Case{kEntriesField, "count.tar"}, Case{kEntryListField, "list.tar"}}) {
    SCOPED_TRACE(c.fileName);
    const std::u16string archive =
        dir.WriteFile(std::filesystem::u8path(c.fileName).u16string(), tar);
    const int cancelledBefore = capture.Count("cache skip scan (cancelled)");

    // The scan is held at its start line, after it took its stop snapshot
    // and before it reads the first header; the stop comes from this thread.
    capture.HoldAt(ScanStartLine(c.fileName));
    std::future<Reply> running =
        std::async(std::launch::async, [&] { return Ask(plugin, archive, c.field, 0); });
    const bool held = capture.WaitUntilHeld();
    if (held) plugin.stopGetValueW(archive.c_str());
    capture.Release();
    const Reply stopped = running.get();
    ASSERT_TRUE(held) << "the scan never started\n" << capture.Text();

    EXPECT_EQ(stopped.result, kFtDelayed) << capture.Text();
    EXPECT_EQ(stopped.Wide(), u"Scanning...");
    EXPECT_EQ(capture.Count("cache skip scan (cancelled)"), cancelledBefore + 1) << capture.Text();
    EXPECT_EQ(capture.Count(c.field == kEntryListField ? "scan cancelled, delayed fulltext"
                                                       : "scan cancelled, delayed field=4"),
              1);

    // Nothing was cached: the quick request still has to wait.
    const Reply quick = Ask(plugin, archive, c.field, kContentDelayIfSlow);
    EXPECT_EQ(quick.result, kFtDelayed);
    EXPECT_EQ(quick.Wide(), u"Scanning...");

    // The next full request scans the whole archive.
    const Reply full = Ask(plugin, archive, c.field, 0);
    EXPECT_EQ(capture.Count(ScanStartLine(c.fileName)), 2) << capture.Text();
    if (c.field == kEntriesField) {
      ASSERT_EQ(full.result, kFtNumeric64);
      EXPECT_EQ(full.As<std::int64_t>(), kCount);
    } else {
      ASSERT_EQ(full.result, kFtFullTextW);
      EXPECT_EQ(full.Wide().substr(0, 34), u"dir/file-0.txt\ndir/file-1.txt\ndir/");
    }
    EXPECT_EQ(Ask(plugin, archive, kEntriesField, kContentDelayIfSlow).result, kFtNumeric64);
  }
}

std::uint64_t UtcFileTime(unsigned year, unsigned month, unsigned day, unsigned hour,
                          unsigned minute, unsigned second) {
  platform::CalendarTime time;
  time.year = year;
  time.month = month;
  time.day = day;
  time.hour = hour;
  time.minute = minute;
  time.second = second;
  std::uint64_t fileTime = 0;
  EXPECT_TRUE(platform::CalendarToFileTime(time, &fileTime));
  return fileTime;
}

TEST(ScanLifecycle, ZpaqJournalIsReadWithoutArchiveLibraryAndOtherFilesAreFileErrors) {
  const char* fixtures = std::getenv("CRATEVIEW_ZPAQ_FIXTURES");
  ASSERT_NE(fixtures, nullptr) << "CRATEVIEW_ZPAQ_FIXTURES is not set: run the tests through "
                                  "CTest, which makes the archives with the zpaq tool";
  const std::u16string journal =
      (std::filesystem::u8path(fixtures) / "four.zpaq").make_preferred().u16string();
  ASSERT_TRUE(std::filesystem::exists(journal));

  // The copy has no usable archive library. On Windows nothing lies beside
  // it; elsewhere the system's libarchive would stand in for a missing
  // archive.dll, but not for one that cannot load.
  TempDir dir;
#if !defined(_WIN32)
  dir.WriteFile(u"archive.dll", "not a library");
#endif
  const PluginExports plugin = LoadPluginExports(CopyPluginInto(dir.path(), false));

  // The host's way: a quick request first, the full one after "delayed".
  auto ask = [&](const std::u16string& path, int field) {
    Reply reply = Ask(plugin, path, field, kContentDelayIfSlow);
    if (reply.result == kFtDelayed) reply = Ask(plugin, path, field, 0);
    return reply;
  };
  struct Text {
    int field;
    std::u16string value;
  };
  for (const Text& t : std::vector<Text>{{0, u"ZPAQ (journaling)"},
                                         {1, u"zpaq"},
                                         {2, u"libzpaq 7.15"},
                                         {3, u"ARCHIVE zpaq"},
                                         {12, u"four/b.txt"},
                                         {kEntryListField,
                                          u"four/\nfour/a.txt\nfour/b.txt\nfour/d.txt\nfour/"
                                          u"e.txt\nfour/keep.txt\nfour/sub/\n"}}) {
    const Reply reply = ask(journal, t.field);
    EXPECT_EQ(reply.result, t.field == kEntryListField ? kFtFullTextW : kFtStringW) << t.field;
    EXPECT_EQ(reply.Wide(), t.value) << t.field;
  }
  struct Number {
    int field;
    int type;
    std::uint64_t value;
  };
  // b.txt was deleted by the second update and added again by the third;
  // sub/c.txt was deleted by the third.
  for (const Number& n :
       std::vector<Number>{{kEntriesField, kFtNumeric64, 7},
                           {5, kFtNumeric64, 5},
                           {6, kFtNumeric64, 2},
                           {7, kFtNumeric64, 3 + 16 + 2 + 6 + 5},
                           {13, kFtNumeric64, 16},
                           {15, kFtBoolean, 1},
                           {19, kFtNumeric64, 4},
                           {10, kFtDateTime, UtcFileTime(2021, 4, 1, 12, 0, 0)},
                           {11, kFtDateTime, UtcFileTime(2021, 1, 1, 0, 0, 0)},
                           {16, kFtDateTime, UtcFileTime(2022, 2, 4, 11, 15, 0)},
                           {17, kFtDateTime, UtcFileTime(2022, 2, 3, 10, 0, 1)},
                           {18, kFtDateTime, UtcFileTime(2022, 2, 2, 9, 30, 0)}}) {
    const Reply reply = ask(journal, n.field);
    ASSERT_EQ(reply.result, n.type) << n.field;
    const std::uint64_t value = n.type == kFtBoolean
                                    ? static_cast<std::uint64_t>(reply.As<std::int32_t>())
                                    : reply.As<std::uint64_t>();
    EXPECT_EQ(value, n.value) << n.field;
  }

  // A real archive of another format needs the library: every column fails
  // but "Volume" (20), which needs only the file's name.
  const std::u16string tar = dir.WriteFile(u"other.tar", MakeUstar(ManyFiles(2)));
  for (int field = 0; field < 34; ++field) {
    if (field == 20) continue;
    for (int flags : {kContentDelayIfSlow, 0}) {
      EXPECT_EQ(Ask(plugin, tar, field, flags).result, kFtFileError) << field << " flags " << flags;
    }
  }
}

}  // namespace
}  // namespace crateview::test
