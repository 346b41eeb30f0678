// The full scan over archives built in the test, read by the real archive
// library: counts, dates, entry list, limits, damage, rules, stop requests.
#include "scan/scan.h"

#include <memory>
#include <cstdlib>
#include <cstdio>
#include <atomic>
#include <future>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "host/stop_registry.h"
#include "libarchive/archive_library.h"
#include "log/debug_log.h"
#include "model/byte_source.h"
#include "platform/platform.h"
#include "scan/readers.h"
#include "test_support/archive_files.h"
#include "test_support/archive_writers.h"
#include "test_support/config_defs.h"

namespace crateview {
namespace {

using test::FixtureEntry;
using test::MakeExtract;
using test::MakeRule;
using test::TempDir;

// Small archives are written byte by byte into a temporary folder, scanned through ScanArchive,
// and the fields of the result compared with values worked out from the input. The fixture
// supplies a default configuration that single tests extend with limits, rules or extracts before
// they scan. Tests of stop requests and time-outs use AtScanStart, which hooks the debug log to
// act in the middle of a running scan. The last tests damage archives at random, check which
// reader a file's first bytes select, and compare a probe made during a scan with a separate one.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// Shifts the epoch from 1970 to 1601 and counts in 100-nanosecond ticks: 1500000000 becomes
// 13144473600 * 10000000 = 131444736000000000.
constexpr std::uint64_t FileTime(std::int64_t unixSeconds) {
  return static_cast<std::uint64_t>(unixSeconds + 11644473600LL) * 10000000ULL;
}

class ScanWithLibrary : public testing::Test {
 protected:
  // Google Test builds a new fixture object for each test, so changes to config_ and files in
  // folder_ do not reach the next one.
  void SetUp() override { CRATEVIEW_REQUIRE_ARCHIVE_LIBRARY(); }
  TempDir folder_;
  PluginConfig config_;  // built-in limits, no rules, no extracts
};

TEST_F(ScanWithLibrary, CountsSizesDatesAndLargestEntry) {
  const std::string zip = test::MakeStoredZip({
      {"a.txt", "hello", false, 1600000000},
      {"dir/", "", true, 1500000000},
      {"dir/b.bin", std::string(1000, 'b'), false, 1650000000},
      {"c.bin", std::string(1000, 'c'), false, 1550000000},  // same size: b stays largest
  });
  const std::u16string path = folder_.WriteFile(u"sample.zip", zip);
  const ScanResult r = ScanArchive(path, config_);
  EXPECT_TRUE(r.ok) << Narrow(r.error);
  EXPECT_TRUE(r.complete);
  EXPECT_FALSE(r.cancelled);
  EXPECT_TRUE(r.archive);
  EXPECT_EQ(r.error, u"");
  EXPECT_EQ(r.entries, 4u);
  EXPECT_EQ(r.files, 3u);
  EXPECT_EQ(r.dirs, 1u);
  // 5 + 0 + 1000 + 1000 bytes of content; archiveSize below is the size of the zip file itself,
  // headers included.
  EXPECT_EQ(r.bytes, 2005u);
  EXPECT_EQ(r.archiveSize, zip.size());
  EXPECT_TRUE(r.hasNewest);
  EXPECT_TRUE(r.hasOldest);
  EXPECT_EQ(r.newest, FileTime(1650000000));
  // The oldest date belongs to the directory, so directories take part in the dates as files do.
  EXPECT_EQ(r.oldest, FileTime(1500000000));
  EXPECT_EQ(r.largestName, u"dir/b.bin");
  EXPECT_EQ(r.largestSize, 1000u);
  EXPECT_FALSE(r.encrypted);
  // An ordinary archive counts as a single version dated like its newest entry, and so has no
  // previous version.
  EXPECT_EQ(r.versions, 1u);
  EXPECT_TRUE(r.hasVersionNewest);
  EXPECT_EQ(r.versionNewest, r.newest);
  EXPECT_FALSE(r.hasVersionPrev);
  EXPECT_EQ(r.entryList, u"a.txt\ndir/\ndir/b.bin\nc.bin\n");
  EXPECT_FALSE(r.entryListTruncated);
  EXPECT_EQ(r.filter, u"none");
  EXPECT_FALSE(r.format.empty());
  // rfind with position 0 can match only at the start, which makes this a prefix test that leaves
  // the version text open.
  EXPECT_EQ(r.lib.rfind(u"libarchive", 0), 0u);
  EXPECT_TRUE(r.ruleValues.empty());
  EXPECT_TRUE(r.extractValues.empty());
}

// The trailing slash decides, not the stored file type: "d/" counts as a directory and only "d/f"
// as a file.
TEST_F(ScanWithLibrary, NameEndingInSlashCountsAsDirectory) {
  // cpio keeps the mode it is given: "d/" is a regular file to the library.
  const std::string cpio = test::MakeCpioNewc({{"d/", ""}, {"d/f", "x"}});
  const ScanResult r = ScanArchive(folder_.WriteFile(u"a.cpio", cpio), config_);
  EXPECT_TRUE(r.ok) << Narrow(r.error);
  EXPECT_EQ(r.entries, 2u);
  EXPECT_EQ(r.dirs, 1u);
  EXPECT_EQ(r.files, 1u);
  EXPECT_EQ(r.bytes, 1u);
}

// Plain ASCII names take a shorter way than the rest: both must turn
// backslashes into slashes, and a name whose only non-ASCII bytes end it is
// no ASCII name.
TEST_F(ScanWithLibrary, NamesGetForwardSlashesAndTheirUtf8IsReadToTheLastByte) {
  // The four names pair ASCII and non-ASCII text with and without a backslash. In the third, the
  // two bytes of the accented letter are the last ones, so a check that stops early would take it
  // for ASCII.
  const std::string tar = test::MakeUstar({
      {"plain.txt", "a"},
      {"dir\\sub\\a.txt", "b"},
      {"caf\xC3\xA9", "c"},
      {"r\xC3\xA9p\\x.txt", "d"},
  });
  const ScanResult r = ScanArchive(folder_.WriteFile(u"names.tar", tar), config_);
  EXPECT_TRUE(r.ok) << Narrow(r.error);
  EXPECT_EQ(r.entryList, u"plain.txt\ndir/sub/a.txt\ncaf\u00E9\nr\u00E9p/x.txt\n");
}

// Only an entry beyond the limit makes the scan incomplete, as in the ZPAQ and
// RAR 4 readers.
TEST_F(ScanWithLibrary, EntryLimitCutsShortOnlyWhenMoreEntriesFollow) {
  const std::vector<FixtureEntry> entries = {{"1", "a"}, {"2", "b"}, {"3", "c"}};
  const std::u16string path = folder_.WriteFile(u"three.tar", test::MakeUstar(entries));
  // A limit of 3 on three entries is still complete, so reaching the limit is not enough; a fourth
  // entry would have to follow. With a limit of 2 the third entry is what cuts the scan short.
  const struct {
    std::int32_t maxEntries;
    std::uint64_t entries;
    bool complete;
  } cases[] = {{2, 2, false}, {3, 3, true}, {4, 3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxEntries);
    config_.MaxEntries = c.maxEntries;
    const ScanResult r = ScanArchive(path, config_);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.entries, c.entries);
    EXPECT_EQ(r.complete, c.complete);
    // Running into the limit is not an error: only complete reports it.
    EXPECT_EQ(r.error, u"");
  }
}

TEST_F(ScanWithLibrary, EntryListStopsAtTheFirstNameThatDoesNotFit) {
  // 34 names of 60,000 characters fit into 4 MiB of UTF-16, the 35th does
  // not, and the short name after it is not added either.
  std::vector<FixtureEntry> entries;
  // The number in front keeps the names distinct, and the padding brings each to exactly 60000
  // characters: "100/" is followed by 59996 times 'n'. That still fits the 16-bit name length of a
  // zip header.
  for (int i = 0; i < 40; ++i) {
    std::string name = std::to_string(100 + i) + "/";
    name += std::string(60000 - name.size(), 'n');
    entries.push_back({name, ""});
  }
  entries.push_back({"short", ""});
  const ScanResult r =
      ScanArchive(folder_.WriteFile(u"long.zip", test::MakeStoredZip(entries)), config_);
  EXPECT_TRUE(r.ok) << Narrow(r.error);
  // The full list does not stop the counting: all 40 long names and the short one are entries.
  EXPECT_EQ(r.entries, 41u);
  EXPECT_TRUE(r.entryListTruncated);
  // A name and its line break take 60001 characters or 120002 bytes. 34 of them make 4080068
  // bytes, and a 35th would make 4200070, over the 4194304 allowed. The 12 bytes of "short" and
  // its line break would still have fitted, so its absence shows that the list closes at the first
  // refusal.
  EXPECT_EQ(r.entryList.size(), 34u * 60001u);
  EXPECT_EQ(r.entryList.find(u"short"), std::u16string::npos);
  EXPECT_LE(r.entryList.size() * 2 + 2, 4194304u);
}

// A plain file is read as one raw entry, and an empty one yields no entry at all; both scans
// succeed and are complete, so callers need the archive flag to recognise them.
TEST_F(ScanWithLibrary, ArchiveFlagTellsArchivesFromPlainFiles) {
  struct Case {
    std::u16string name;
    std::string bytes;
    bool archive;
    std::uint64_t entries;
  };
  const Case cases[] = {
      {u"text.gz", test::MakeGzip("some text\n"), true, 1},
      {u"text.txt", "some text\n", false, 1},
      {u"empty.dat", "", false, 0},
      {u"one.tar", test::MakeUstar({{"a", "b"}}), true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.name));
    const ScanResult r = ScanArchive(folder_.WriteFile(c.name, c.bytes), config_);
    EXPECT_TRUE(r.ok) << Narrow(r.error);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.archive, c.archive);
    EXPECT_EQ(r.entries, c.entries);
    // Without entries there is no version either, which is the case of the empty file.
    EXPECT_EQ(r.versions, c.entries > 0 ? 1u : 0u);
  }
}

TEST_F(ScanWithLibrary, HeaderErrorAfterSomeEntriesKeepsWhatWasSeen) {
  const std::string tar = test::MakeUstar({{"1", "one"}, {"2", "two"}, {"3", "three"}});
  // Cut inside the third header (each entry is one header and one data block).
  const std::u16string path = folder_.WriteFile(u"cut.tar", tar.substr(0, 4 * 512 + 100));
  // A rule that counts every name, added to show that rules are still evaluated for the entries
  // seen before the error.
  config_.rules.push_back(
      RuleDef{u"count", {u"*"}, u"", true, nullptr, RuleKind::kCount, kFtNumeric64});
  const ScanResult r = ScanArchive(path, config_);
  // ok remains true once an entry has been read; the damage is told by complete and the error
  // text. The cut at 2148 lies 100 bytes into the third header, which starts at 2048.
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.complete);
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(r.entries, 2u);
  EXPECT_EQ(r.entryList, u"1\n2\n");
  ASSERT_EQ(r.ruleValues.size(), 1u);
  EXPECT_EQ(r.ruleValues[0].intValue, 2);
}

TEST_F(ScanWithLibrary, HeaderErrorOnTheFirstHeaderIsNotOk) {
  const std::string zip = test::MakeStoredZip({{"a.txt", "hello"}});
  config_.rules.push_back(
      RuleDef{u"count", {u"*"}, u"", true, nullptr, RuleKind::kCount, kFtNumeric64});
  // A zip's local file header has 30 fixed bytes, so 20 bytes do not even hold the first one. With
  // no entry to show, the same kind of error now makes ok false.
  const ScanResult r = ScanArchive(folder_.WriteFile(u"cut.zip", zip.substr(0, 20)), config_);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.complete);
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(r.entries, 0u);
  EXPECT_EQ(r.ruleValues.size(), 1u);  // the walk had begun
}

// complete and archive are still true here because nothing has been read that could change them,
// so they mean little unless ok is checked first. The rule gets no value, unlike after a failed
// first header, since no walk began.
TEST_F(ScanWithLibrary, FileThatCannotBeOpenedLeavesTheInitialFlags) {
  config_.rules.push_back(
      RuleDef{u"count", {u"*"}, u"", true, nullptr, RuleKind::kCount, kFtNumeric64});
  const ScanResult r = ScanArchive(folder_.FilePath(u"missing.zip"), config_);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.complete);
  EXPECT_TRUE(r.archive);
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(r.archiveSize, 0u);
  EXPECT_TRUE(r.ruleValues.empty());
  EXPECT_TRUE(r.extractValues.empty());
}

TEST_F(ScanWithLibrary, ZpaqFilesGoToTheJournalReader) {
  // Read as raw, this file would be a fine one-entry scan.
  const ScanResult r =
      ScanArchive(folder_.WriteFile(u"x.zpaq", "zPQ\x01 no journal here"), config_);
  // The first four bytes alone commit the file to the journal reader; its failure is final and the
  // raw reader is not tried afterwards.
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(r.entries, 0u);
}

TEST_F(ScanWithLibrary, RulesAndNameOnlyExtractsSeeEveryEntry) {
  const std::string tar = test::MakeUstar({
      {"lib/", "", true, 1500000000},
      {"lib/a.jar", std::string(10, 'a'), false, 1600000000},
      {"lib/x/b.jar", std::string(20, 'b'), false, 1700000000},
      {"README", "read me", false, 1400000000},
  });
  config_.rules = {
      MakeRule(RuleKind::kExists, u"README"),         MakeRule(RuleKind::kCount, u"lib/*.jar"),
      MakeRule(RuleKind::kTotalSize, u"", u"lib/.*"), MakeRule(RuleKind::kNewest, u"*.jar"),
      MakeRule(RuleKind::kEntryList, u"lib/*"),       MakeRule(RuleKind::kFirstName, u"lib/*"),
      MakeRule(RuleKind::kExists, u"*.class"),
  };
  // The third argument limits an extract by file extension, the fourth by format. For app.TGZ,
  // "tgz" and "TAR+GZIP" apply, so case is ignored; "tar" applies too, but "gzip" does not,
  // because here it only wraps a tar.
  config_.extracts = {
      MakeExtract(ExtractMethod::kEntryCount, u"*.jar", {}, {}),
      MakeExtract(ExtractMethod::kEntryCount, u"*.jar", {u"tgz"}, {}),
      MakeExtract(ExtractMethod::kEntryCount, u"*.jar", {u"jar"}, {}),
      MakeExtract(ExtractMethod::kEntryCount, u"*.jar", {}, {u"tar"}),
      MakeExtract(ExtractMethod::kEntryCount, u"*.jar", {}, {u"TAR+GZIP"}),
      MakeExtract(ExtractMethod::kEntryCount, u"*.jar", {}, {u"gzip"}),
      MakeExtract(ExtractMethod::kEntrySize, u"*.jar", {}, {}),
      MakeExtract(ExtractMethod::kEntryNewest, u"*.jar", {}, {}),
      MakeExtract(ExtractMethod::kEntryList, u"*.jar", {}, {}),
      MakeExtract(ExtractMethod::kFirstName, u"*.jar", {}, {}),
  };
  const ScanResult r = ScanArchive(folder_.WriteFile(u"app.TGZ", test::MakeGzip(tar)), config_);
  ASSERT_TRUE(r.ok) << Narrow(r.error);
  ASSERT_EQ(r.ruleValues.size(), 7u);
  EXPECT_EQ(r.ruleValues[0].text, u"Yes");
  EXPECT_EQ(r.ruleValues[1].intValue, 2);
  EXPECT_EQ(r.ruleValues[2].intValue, 30);
  EXPECT_EQ(r.ruleValues[3].dateValue, FileTime(1700000000));
  EXPECT_EQ(r.ruleValues[4].fullText, u"lib/\nlib/a.jar\nlib/x/b.jar\n");
  EXPECT_EQ(r.ruleValues[5].text, u"lib/");
  EXPECT_EQ(r.ruleValues[6].text, u"No");

  ASSERT_EQ(r.extractValues.size(), 10u);
  const std::int64_t counts[] = {2, 2, 0, 2, 2, 0};
  for (int i = 0; i < 6; ++i) {
    // An extract that does not apply to this file still has a value, namely 0, and is not left
    // empty.
    EXPECT_TRUE(r.extractValues[i].hasValue) << i;
    EXPECT_EQ(r.extractValues[i].intValue, counts[i]) << i;
  }
  EXPECT_EQ(r.extractValues[6].intValue, 30);
  EXPECT_EQ(r.extractValues[7].dateValue, FileTime(1700000000));
  EXPECT_EQ(r.extractValues[8].fullText, u"lib/a.jar\nlib/x/b.jar\n");
  EXPECT_EQ(r.extractValues[9].text, u"lib/a.jar");
}

// A gzip stream without an archive inside is classified as "gzip" and no longer as "raw"; the
// uncompressed text is the reverse. The two extracts therefore swap their counts between the
// scans.
TEST_F(ScanWithLibrary, RawGzipStreamIsClassifiedByItsFilter) {
  config_.extracts = {
      MakeExtract(ExtractMethod::kEntryCount, u"*", {}, {u"gzip"}),
      MakeExtract(ExtractMethod::kEntryCount, u"*", {}, {u"raw"}),
  };
  ScanResult r = ScanArchive(folder_.WriteFile(u"note.gz", test::MakeGzip("text")), config_);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.extractValues[0].intValue, 1);
  EXPECT_EQ(r.extractValues[1].intValue, 0);
  r = ScanArchive(folder_.WriteFile(u"note.txt", "text"), config_);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.extractValues[0].intValue, 0);
  EXPECT_EQ(r.extractValues[1].intValue, 1);
}

// Runs `action` the moment a scan has taken its stop snapshot and start time
// (its first log line), so that whatever it does happens while the scan runs.
class AtScanStart {
 public:
  // The log level goes up to 5 so that the awaited line is written at all. The action is copied
  // into the sink, which calls it for each line holding both fragments, so it should bear being
  // run more than once.
  explicit AtScanStart(std::function<void()> action) : savedLevel_(effectiveLogLevel) {
    effectiveLogLevel = 5;
    platform::SetDebugOutputSinkForTesting([action](const std::u16string& line) {
      if (line.find(u"scan \"") != std::u16string::npos &&
          line.find(u"\" size=") != std::u16string::npos) {
        action();
      }
    });
  }
  // The sink is removed, not put back to an earlier one, so two of these objects must not overlap.
  // Level and sink are process-wide and would otherwise affect later tests.
  ~AtScanStart() {
    platform::SetDebugOutputSinkForTesting(nullptr);
    effectiveLogLevel = savedLevel_;
  }
  // A copy's destructor would remove the sink and reset the level while the first object still
  // needs them.
  AtScanStart(const AtScanStart&) = delete;
  AtScanStart& operator=(const AtScanStart&) = delete;

 private:
  int savedLevel_;
};

// The closure owns its lower-case key, because callers may pass a temporary path that is gone when
// the scan starts. The key has to be formed as for StopTestFor, or the request would miss the
// scan.
std::function<void()> RequestStopFor(const std::u16string& path) {
  const std::u16string key = LowerCasePath(path);
  return [key] { ProcessStopRegistry().RequestStop(key); };
}

TEST_F(ScanWithLibrary, StopRequestForThisFileCancelsTheScan) {
  const std::u16string path =
      folder_.WriteFile(u"Stopped.TAR", test::MakeUstar({{"1", "a"}, {"2", "b"}}));
  // An earlier request for the same file does not count: the snapshot has it.
  ProcessStopRegistry().RequestStop(LowerCasePath(path));
  // The result is declared outside the block so that the log hook is gone before the expectations
  // run.
  ScanResult r;
  {
    AtScanStart stop(RequestStopFor(path));
    r = ScanArchive(path, config_, MakeScanBudget(config_, StopTestFor(LowerCasePath(path))));
  }
  EXPECT_TRUE(r.cancelled);
  EXPECT_FALSE(r.complete);
  EXPECT_TRUE(r.ok);
  // The request arrives before the first header is read, and the scan notices it there: no entry
  // is counted, and cancelling leaves ok true with no error text.
  EXPECT_EQ(r.entries, 0u);
  EXPECT_TRUE(r.archive);  // never decided
  EXPECT_EQ(r.error, u"");
}

// A stop request may arrive at any read, skip or seek of the library. Every
// place it can land must end the scan: the stop test turns true at its n-th
// call, for every n a whole scan reaches, over entries whose data the
// library skips. (libarchive retries a skip that answers an error for ever.)
TEST_F(ScanWithLibrary, StopRequestAtAnyCallOfTheLibraryEndsTheScan) {
  const std::string big(300000, 'x');
  const std::u16string path = folder_.WriteFile(
      u"skipped.tar", test::MakeUstar({{"a", big}, {"b", big}, {"c", big}, {"d", "end"}}));
  auto calls = std::make_shared<std::atomic<int>>(0);
  const ScanResult whole = ScanArchive(
      path, config_, ScanBudget(config_.ScanTimeoutMs, 1000, [calls] { return ++*calls < 0; }));
  ASSERT_TRUE(whole.complete);
  ASSERT_EQ(whole.entries, 4u);
  const int total = calls->load();
  ASSERT_GT(total, 4);
  for (int stopAt = 1; stopAt <= total; ++stopAt) {
    SCOPED_TRACE(stopAt);
    auto seen = std::make_shared<std::atomic<int>>(0);
    auto done = std::make_shared<std::promise<ScanResult>>();
    std::future<ScanResult> result = done->get_future();
    // On a thread of its own, so that a scan that never ends fails the test
    // instead of holding the run. The wait is long: a loaded machine may
    // starve the thread for seconds, and only a scan that never ends matters.
    std::thread([this, path, seen, stopAt, done] {
      done->set_value(ScanArchive(path, config_, ScanBudget(config_.ScanTimeoutMs, 1000, [seen, stopAt] {
                                    return ++*seen >= stopAt;
                                  })));
    }).detach();
    if (result.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      // A count that still grows is a loop that polls the stop and goes on;
      // one that stands still is a wait that never polls it.
      const int before = seen->load();
      std::this_thread::sleep_for(std::chrono::seconds(1));
      ADD_FAILURE() << "the scan stopped at call " << stopAt << " of " << total
                    << " never ended; the stop was asked " << before << " times, then "
                    << seen->load() << " a second later";
      std::fflush(stdout);
      std::_Exit(1);
    }
    const ScanResult r = result.get();
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.complete);
  }
}

TEST_F(ScanWithLibrary, StopRequestForAnotherFileDoesNotCancel) {
  const std::u16string path =
      folder_.WriteFile(u"kept.tar", test::MakeUstar({{"1", "a"}, {"2", "b"}}));
  ScanResult r;
  {
    // Identical to the cancelling test except for the path requested, which shows that requests
    // are matched by file and do not stop whatever scan is running.
    AtScanStart stop(RequestStopFor(folder_.FilePath(u"other.tar")));
    r = ScanArchive(path, config_, MakeScanBudget(config_, StopTestFor(LowerCasePath(path))));
  }
  EXPECT_FALSE(r.cancelled);
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.entries, 2u);
}

TEST_F(ScanWithLibrary, TimeOutBeforeTheFirstHeaderIsAnIncompleteSuccess) {
  const std::u16string path = folder_.WriteFile(u"slow.tar", test::MakeUstar({{"1", "a"}}));
  config_.ScanTimeoutMs = 1;
  ScanResult r;
  {
    // The hook sleeps 20 ms inside the scan's own logging, after the start time was taken. The
    // limit of 1 ms is thus spent before the first header, whatever the speed of the machine.
    AtScanStart wait([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
    r = ScanArchive(path, config_);
  }
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.complete);
  // A time-out and a stop request both leave the scan incomplete; cancelled is what distinguishes
  // them.
  EXPECT_FALSE(r.cancelled);
  EXPECT_TRUE(r.archive);
  EXPECT_EQ(r.entries, 0u);
  EXPECT_EQ(r.error, u"");
}

TEST_F(ScanWithLibrary, RandomlyDamagedArchivesKeepTheResultInvariants) {
  const std::vector<FixtureEntry> entries = {
      {"dir/", "", true}, {"dir/a.txt", "alpha"}, {"b.bin", std::string(700, 'b')}};
  const std::string samples[] = {
      test::MakeStoredZip(entries),
      test::MakeUstar(entries),
      test::MakeCpioNewc(entries),
      test::MakeGzip(test::MakeUstar(entries)),
  };
  // The fixed seed gives the same damage on every run, so a failure can be repeated.
  std::mt19937 random(20240601);
  int n = 0;
  for (const std::string& sample : samples) {
    for (int round = 0; round < 40; ++round) {
      std::string damaged = sample;
      const int hits = 1 + static_cast<int>(random() % 8);
      for (int i = 0; i < hits; ++i) {
        // Hits may fall on the same byte or write the value already there, so a round can leave
        // the archive intact. The checks below therefore hold for good and bad input alike.
        damaged[random() % damaged.size()] = static_cast<char>(random());
      }
      // Rounds 0, 5, 10 and so on also lose their tail. The new length is below the old one and
      // may be 0, which brings in the empty file.
      if (round % 5 == 0) damaged.resize(random() % damaged.size());
      const ScanResult r = ScanArchive(
          folder_.WriteFile(u"d" + std::u16string(1, u'a' + n++ % 26), damaged), config_);
      // Whatever was damaged, an entry is counted either as file or as directory, the two dates
      // come together, the list keeps to 4 MiB, and a failed scan explains itself.
      EXPECT_EQ(r.entries, r.files + r.dirs);
      EXPECT_EQ(r.hasNewest, r.hasOldest);
      EXPECT_LE(r.entryList.size() * 2 + 2, 4194304u);
      if (!r.ok) {
        EXPECT_FALSE(r.error.empty());
      }
    }
  }
}

TEST(ReaderBids, TheZpaqTagChoosesTheJournalReaderAndNothingShorterDoes) {
  TempDir folder;
  // The fourth byte after "zPQ" may vary, as 1 and 7 show, but it must be there. Case matters, as
  // "zPq" shows, and text after the tag does not.
  const std::pair<std::string, bool> cases[] = {
      {"7kSt", true},  {"7kStanything", true}, {"zPQ\x01", true}, {"zPQ\x07rest", true},
      {"zPQ", false},  {"7kS", false},         {"", false},       {"zPq\x01", false},
      {"7kSs", false}, {"PK\x03\x04", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::u16string path = folder.WriteFile(u"f" + std::u16string(1, u'a' + n++), c.first);
    OpenedFile file;
    // A fatal check, because the reader is chosen from the opened file.
    ASSERT_TRUE(file.Open(path));
    EXPECT_EQ(std::u16string(ChooseReader(file).Name()) == u"zpaq", c.second)
        << "bytes \"" << c.first << "\"";
  }
}

// A scan asked for the probe as well answers it from its own open exactly as
// the probe alone does, for each reader and for what no reader can read.
TEST_F(ScanWithLibrary, TheProbeReadOnTheScansOpenEqualsTheProbeAlone) {
  const std::vector<FixtureEntry> entries = {{"a.txt", "alpha", false, 1700000000}};
  const std::string tar = test::MakeUstar(entries);
  // Besides two good archives, these are a tar cut 188 bytes into its data, a journal tag without
  // a journal, an empty file and a path that was never created, so failing probes are compared as
  // well.
  const std::u16string paths[] = {
      folder_.WriteFile(u"a.zip", test::MakeStoredZip(entries)),
      folder_.WriteFile(u"a.tgz", test::MakeGzip(tar)),
      folder_.WriteFile(u"cut.tar", tar.substr(0, 700)),
      folder_.WriteFile(u"x.zpaq", "zPQ\x01 no journal here"),
      folder_.WriteFile(u"empty.bin", ""),
      folder_.FilePath(u"missing.zip"),
  };
  for (const std::u16string& path : paths) {
    // Declared inside the loop, so that nothing from the previous path can pass for an answer.
    ProbeInfo fromScan;
    // The scan's own result is dropped; only the probe it fills in matters here.
    ScanArchive(path, config_, MakeScanBudget(config_), &fromScan);
    const ProbeInfo alone = ProbeArchive(path, config_);
    EXPECT_EQ(fromScan.ok, alone.ok) << Narrow(path);
    EXPECT_EQ(Narrow(fromScan.format), Narrow(alone.format)) << Narrow(path);
    EXPECT_EQ(Narrow(fromScan.filter), Narrow(alone.filter)) << Narrow(path);
    EXPECT_EQ(Narrow(fromScan.lib), Narrow(alone.lib)) << Narrow(path);
    EXPECT_EQ(Narrow(fromScan.guess), Narrow(alone.guess)) << Narrow(path);
    EXPECT_EQ(Narrow(fromScan.error), Narrow(alone.error)) << Narrow(path);
  }
}

}  // namespace
}  // namespace crateview
