// ScanZpaqJournal on archives made by Debian's zpaq 7.15 tool
// (make_fixtures.sh), compared with the tool's own `zpaq list` output.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "host/stop_registry.h"
#include "platform/platform.h"
#include "test_support/archive_files.h"
#include "text/text_convert.h"
#include "zpaq/zpaq_scan.h"
#include "zpaq/zpaq_test_support.h"

namespace crateview {
namespace {

using zpaqtest::ReadToolListing;
using zpaqtest::ToolLine;

// Runs the scanner over real archives and compares entry lists, totals, dates and stop states with
// expected values, which come from the parsed listings or, for "four", from literals. The fixture
// finds the archive folder before each test, and its helpers turn a short name into the path of an
// archive or of a listing beside it. Archive "big" serves the interruption tests, where a second
// thread or a 1 ms limit has to reach a scan still at work. The last test needs only the bytes of
// "one", which it damages in a scratch folder.
const char16_t kNoIndex[] = u"No ZPAQ journal index found (encrypted or streaming archive?)";

// "YYYY-MM-DD HH:MM:SS" (UTC) as `zpaq list` prints dates; empty for no time.
std::string FormatFileTime(std::uint64_t fileTime) {
  platform::CalendarTime t;
  // Zero becomes an empty string, the same value `version` below gives for a version that does not
  // exist, so absent dates compare equal.
  if (fileTime == 0 || !platform::FileTimeToCalendar(fileTime, &t)) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

// `zpaq list -all` shows each version as "NNNN/ +added -deleted -> size".
bool IsVersionLine(const ToolLine& line) {
  const std::string& n = line.name;
  // The length is tested first, so n[4] and n[5] are read only where they exist. "0002/ +3 -1 ->
  // 40" is accepted, as is a bare "0002/", while "2021/a.txt" fails because a letter follows the
  // slash.
  return n.size() >= 5 && n[4] == '/' && (n.size() == 5 || n[5] == ' ') &&
         std::all_of(n.begin(), n.begin() + 4, [](char c) { return c >= '0' && c <= '9'; });
}

class ZpaqToolArchives : public testing::Test {
 protected:
  void SetUp() override {
    // Skipping and failing both return from SetUp, and GoogleTest then leaves out the test body,
    // so no test runs with an empty dir_.
    const auto dir = zpaqtest::ToolFixtureDir();
    if (!dir) {
      if (test::MissingFixturesAreAllowed()) {
        GTEST_SKIP() << "no archives of the zpaq tool (allowed by "
                        "CRATEVIEW_ALLOW_MISSING_FIXTURES=1)";
      }
      FAIL() << "no archives of the zpaq tool: run through ctest with zpaq installed "
                "(scripts/setup), or set CRATEVIEW_ALLOW_MISSING_FIXTURES=1 to skip";
    }
    dir_ = *dir;
  }

  std::u16string Archive(const std::string& name) const {
    return (dir_ / (name + ".zpaq")).u16string();
  }
  // The suffix picks the listing: ".list" holds `zpaq list` output and ".all" that of `zpaq list
  // -all`.
  std::vector<ToolLine> Listing(const std::string& name, const char* suffix) const {
    return ReadToolListing(dir_ / (name + suffix));
  }

  // Entries, files, directories, total size, entry list, entry dates and
  // version dates agree with `zpaq list` and `zpaq list -all`, with ZPAQL
  // compiled (jit 1) or interpreted (jit 0).
  void ExpectAgreesWithTool(const std::string& name, int jit) {
    SCOPED_TRACE(name + (jit ? " compiled" : " interpreted"));
    PluginConfig config;
    config.ZpaqJit = jit;
    const ScanResult result = ScanZpaqJournal(Archive(name), config);
    const std::vector<ToolLine> lines = Listing(name, ".list");
    // A failed assertion leaves only this helper, so the caller's loop still compares the other
    // archives and modes.
    ASSERT_FALSE(lines.empty());
    std::uint64_t dirs = 0, bytes = 0;
    std::u16string entryList;
    std::string newest, oldest;
    for (const ToolLine& line : lines) {
      if (line.name.back() == '/') {
        ++dirs;  // the tool shows a directory's size as the sum of its contents
      } else {
        bytes += line.size;
      }
      // One name per line in the tool's order, so the comparison below also fails when the same
      // entries come in another order.
      entryList += Utf8ToWide(line.name.c_str()) + u"\n";
      newest = std::max(newest, line.date);
      // Dates of this fixed-width form sort as text in time order. An empty string sorts before
      // any date, so `oldest` has to start from the first line, whereas `newest` can start empty.
      oldest = oldest.empty() ? line.date : std::min(oldest, line.date);
    }
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(result.error, u"");
    EXPECT_EQ(result.entries, lines.size());
    EXPECT_EQ(result.dirs, dirs);
    EXPECT_EQ(result.files, lines.size() - dirs);
    EXPECT_EQ(result.bytes, bytes);
    EXPECT_TRUE(result.entryList == entryList);
    EXPECT_EQ(FormatFileTime(result.newest), newest);
    EXPECT_EQ(FormatFileTime(result.oldest), oldest);

    std::vector<std::string> versions;
    for (const ToolLine& line : Listing(name, ".all")) {
      // The -all listing mixes version lines with file lines, and only the former count as
      // versions.
      if (IsVersionLine(line)) versions.push_back(line.date);
    }
    ASSERT_FALSE(versions.empty());
    EXPECT_EQ(result.versions, versions.size());
    // Counts back from the last version listed: with four versions, version(0) is index 3 and
    // version(2) is index 1. The bound is checked first, since the unsigned subtraction would wrap
    // when `back` is too large.
    const auto version = [&](std::size_t back) {
      return back < versions.size() ? versions[versions.size() - 1 - back] : std::string();
    };
    EXPECT_EQ(FormatFileTime(result.versionNewest), version(0));
    EXPECT_EQ(FormatFileTime(result.versionPrev), version(1));
    EXPECT_EQ(FormatFileTime(result.version2), version(2));
  }

  std::filesystem::path dir_;
};

TEST_F(ZpaqToolArchives, ListingAgreesWithTheTool) {
  for (int jit : {1, 0}) {
    for (const char* name : {"one", "four", "m5", "data", "big"}) ExpectAgreesWithTool(name, jit);
  }
}

TEST_F(ZpaqToolArchives, FourUpdatesListTheNewestStateAndTheirDates) {
  const ScanResult result = ScanZpaqJournal(Archive("four"), PluginConfig{});
  // b.txt was deleted by the second update and added again by the third;
  // sub/c.txt was deleted by the third.
  EXPECT_EQ(result.entryList,
            u"four/\nfour/a.txt\nfour/b.txt\nfour/d.txt\nfour/e.txt\nfour/keep.txt\nfour/sub/\n");
  // 32 bytes in the five files; the two directories add nothing, and the 16 bytes belong to b.txt,
  // the largest.
  EXPECT_EQ(result.bytes, 3u + 16u + 2u + 6u + 5u);
  EXPECT_EQ(result.largestName, u"four/b.txt");
  EXPECT_EQ(result.versions, 4u);
  EXPECT_EQ(FormatFileTime(result.versionNewest), "2022-02-04 11:15:00");
  EXPECT_EQ(FormatFileTime(result.versionPrev), "2022-02-03 10:00:01");
  EXPECT_EQ(FormatFileTime(result.version2), "2022-02-02 09:30:00");
  // These two are dates of the listed entries, not of the updates, so they may lie well before
  // every version date.
  EXPECT_EQ(FormatFileTime(result.newest), "2021-04-01 12:00:00");
  EXPECT_EQ(FormatFileTime(result.oldest), "2021-01-01 00:00:00");
}

TEST_F(ZpaqToolArchives, NonAsciiNamesAreListedAsUnicode) {
  const ScanResult result = ScanZpaqJournal(Archive("one"), PluginConfig{});
  // The newline in the searched text makes the name match up to its very end.
  EXPECT_NE(result.entryList.find(u"one/Gr\u00fc\u00dfe/na\u00efve caf\u00e9.txt\n"),
            std::u16string::npos);
  EXPECT_NE(result.entryList.find(u"one/\u65e5\u672c\u8a9e.txt\n"), std::u16string::npos);
}

TEST_F(ZpaqToolArchives, RulesSeeEveryListedEntry) {
  PluginConfig config;
  RuleDef rule;
  rule.name = u"Text";
  // The pattern is upper case while the names counted below end in lower-case ".txt", so the
  // counts agree only if rules ignore case.
  rule.patterns = {u"*.TXT"};
  rule.kind = RuleKind::kCount;
  config.rules.push_back(rule);
  const ScanResult result = ScanZpaqJournal(Archive("one"), config);
  std::int64_t expected = 0;
  for (const ToolLine& line : Listing("one", ".list")) {
    const std::string& n = line.name;
    // The length test keeps n.size() - 4 from wrapping on names shorter than the extension.
    if (n.size() >= 4 && n.compare(n.size() - 4, 4, ".txt") == 0) ++expected;
  }
  ASSERT_EQ(result.ruleValues.size(), 1u);
  EXPECT_EQ(result.ruleValues[0].intValue, expected);
}

TEST_F(ZpaqToolArchives, EncryptedArchiveHasNoReadableIndex) {
  const ScanResult result = ScanZpaqJournal(Archive("key"), PluginConfig{});
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.complete);
  // Unreadable is kept apart from stopped: the scan fails with an error, yet is not marked as
  // cancelled.
  EXPECT_FALSE(result.cancelled);
  EXPECT_EQ(result.error, kNoIndex);
  EXPECT_EQ(result.format, u"ZPAQ (journaling)");
}

// A second thread keeps asking to stop `stopPath` while the scan runs.
ScanResult ScanWhileStopping(const std::u16string& path, const std::u16string& stopPath) {
  // Requests repeat about every 200 microseconds, so none has to be timed to the scan. `done` is
  // set once the scan returns, and the join ends the thread before the locals it refers to go
  // away.
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    while (!done.load()) {
      ProcessStopRegistry().RequestStop(LowerCasePath(stopPath));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const PluginConfig config;
  // The stop test watches `path` while the thread names `stopPath`, both lower-cased so that equal
  // paths give equal keys. Passing different paths shows that a request affects only its own file.
  ScanResult result =
      ScanZpaqJournal(path, config, MakeScanBudget(config, StopTestFor(LowerCasePath(path))));
  done.store(true);
  stopper.join();
  return result;
}

TEST_F(ZpaqToolArchives, StopRequestDuringTheScanCancelsIt) {
  const std::u16string path = Archive("big");
  const ScanResult result = ScanWhileStopping(path, path);
  EXPECT_TRUE(result.cancelled);
  EXPECT_FALSE(result.complete);
  // The stop can land before or after the index yields anything, so both outcomes are accepted; a
  // partial list must be shorter than the full one.
  if (result.ok) {
    EXPECT_EQ(result.error, u"");
    EXPECT_LT(result.entries, Listing("big", ".list").size());
  } else {
    EXPECT_EQ(result.error, kNoIndex);
  }
}

TEST_F(ZpaqToolArchives, StopRequestForAnotherFileDoesNotCancel) {
  const ScanResult result = ScanWhileStopping(Archive("big"), Archive("four"));
  EXPECT_FALSE(result.cancelled);
  EXPECT_TRUE(result.complete);
  // The full count shows that the steady requests for "four" cost this scan no entries.
  EXPECT_EQ(result.entries, Listing("big", ".list").size());
}

TEST_F(ZpaqToolArchives, TimeOutEndsTheScanIncomplete) {
  PluginConfig config;
  // Relies on "big" taking longer than 1 ms to scan. Running out of time leaves the result
  // incomplete but, unlike a stop request, not cancelled.
  config.ScanTimeoutMs = 1;
  const ScanResult result = ScanZpaqJournal(Archive("big"), config);
  EXPECT_FALSE(result.complete);
  EXPECT_FALSE(result.cancelled);
  if (!result.ok) {
    EXPECT_EQ(result.error, kNoIndex);
  }
}

// Every byte of a small archive flipped in turn, and the archive cut at many
// lengths: the scan always returns a coherent result, and the same one with
// ZPAQL compiled as interpreted (where neither ran into the time-out).
TEST_F(ZpaqToolArchives, DamagedCopiesNeverBreakTheScan) {
  std::ifstream in(dir_ / "one.zpaq", std::ios::binary);
  // The extra parentheses around the first iterator matter: without them the line would declare a
  // function instead of a string.
  const std::string original((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  ASSERT_FALSE(original.empty());
  zpaqtest::TempDir scratch;
  PluginConfig config;
  // Some flips turn a ZPAQL program into an endless loop, which the time-out ends.
  config.ScanTimeoutMs = 100;
  auto check = [&](const std::string& bytes, const std::string& what) {
    const std::u16string path = scratch.WriteFile(u"damaged.zpaq", bytes);
    ScanResult results[2];
    bool quick = true;
    for (int jit : {1, 0}) {
      config.ZpaqJit = jit;
      const auto start = std::chrono::steady_clock::now();
      results[jit] = ScanZpaqJournal(path, config);
      // Stays true only if both scans took under 50 ms, half the time-out. With 10 ms and 60 ms
      // the comparison is skipped, since a scan near the limit may have been cut short at a
      // different point.
      quick = quick && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(50);
      const ScanResult& result = results[jit];
      EXPECT_EQ(result.entries, result.files + result.dirs) << what;
      if (!result.ok) {
        EXPECT_NE(result.error, u"") << what;
        EXPECT_EQ(result.entries, 0u) << what;
      }
    }
    if (quick) {
      EXPECT_EQ(results[1].ok, results[0].ok) << what;
      EXPECT_EQ(results[1].complete, results[0].complete) << what;
      EXPECT_TRUE(results[1].error == results[0].error) << what;
      EXPECT_TRUE(results[1].entryList == results[0].entryList) << what;
    }
  };
  for (std::size_t i = 0; i < original.size(); ++i) {
    std::string damaged = original;
    // Inverts all eight bits, 0x37 becoming 0xC8, so the copy differs from the original at every
    // position tried.
    damaged[i] = static_cast<char>(~damaged[i]);
    check(damaged, "flipped byte " + std::to_string(i));
  }
  // Starts with an empty file and moves in steps of 7, always staying below the full length, so
  // each copy lacks at least one byte.
  for (std::size_t size = 0; size < original.size(); size += 7) {
    check(original.substr(0, size), "cut at " + std::to_string(size));
  }
}

}  // namespace
}  // namespace crateview
