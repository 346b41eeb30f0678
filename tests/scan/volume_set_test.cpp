// Sets of volumes through the scan and the test: the worst cases for the
// limits (a stop at every call, landing inside a volume and between two), a
// set of a thousand tiny volumes, and a volume that shrinks during the read.
#include "scan/volume_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "libarchive/archive_library.h"
#include "model/volume_source.h"
#include "scan/check.h"
#include "scan/scan.h"
#include "test_support/archive_files.h"
#include "test_support/archive_writers.h"
#include "test_support/config_defs.h"
#include "test_support/platform_temp_dir.h"

namespace crateview {
namespace {

using test::FixtureEntry;
using test::TempDir;

class VolumeSetScan : public testing::Test {
 protected:
  void SetUp() override { CRATEVIEW_REQUIRE_ARCHIVE_LIBRARY(); }

  // `bytes` cut into `NAME.001`, `NAME.002`, ... of `piece` bytes each;
  // the path of the first.
  std::u16string Split(const std::u16string& name, const std::string& bytes, std::size_t piece) {
    std::u16string first;
    for (std::size_t at = 0, k = 1; at < bytes.size(); at += piece, ++k) {
      const std::string digits = std::to_string(k);
      std::u16string suffix(digits.begin(), digits.end());
      while (suffix.size() < 3) suffix.insert(0, 1, u'0');
      const std::u16string path = folder_.WriteFile(name + u"." + suffix, bytes.substr(at, piece));
      if (k == 1) first = path;
    }
    return first;
  }

  TempDir folder_;
  PluginConfig config_;  // built-in limits, no rules, no extracts
};

std::string ManyEntries(int count, std::size_t size) {
  std::vector<FixtureEntry> files;
  for (int i = 0; i < count; ++i) {
    FixtureEntry entry;
    entry.name = "f" + std::to_string(i);
    entry.data = std::string(size, static_cast<char>('a' + i % 26));
    files.push_back(entry);
  }
  return test::MakeUstar(files);
}

TEST_F(VolumeSetScan, AThousandTinyVolumesReadAsOneArchive) {
  const std::string tar = ManyEntries(40, 12000);
  const std::size_t piece = (tar.size() + 999) / 1000;
  const std::u16string first = Split(u"tiny.tar", tar, piece);
  const VolumeSet set = FindVolumeSet(first);
  ASSERT_TRUE(set.IsSet());
  ASSERT_EQ(set.volumes.size(), (tar.size() + piece - 1) / piece);
  ASSERT_GE(set.volumes.size(), 990u);
  const std::string count = std::to_string(set.volumes.size());
  const std::string place = count + " of " + count;
  EXPECT_EQ(VolumePlaceText(set, set.volumes.size() - 1),
            std::u16string(place.begin(), place.end()));
  const ScanResult scan = ScanArchive(first, config_, MakeScanBudget(config_), nullptr, &set);
  EXPECT_TRUE(scan.ok);
  EXPECT_TRUE(scan.complete);
  EXPECT_EQ(scan.entries, 40u);
  EXPECT_EQ(scan.archiveSize, tar.size());
  const TestResult test = TestArchive(first, config_, MakeTestBudget(config_), &set);
  EXPECT_TRUE(TestPassed(test)) << std::string(TestVerdictText(test).begin(),
                                               TestVerdictText(test).end());
}

// The stop test turns true at its n-th call, for every n a whole scan and a
// whole test of the set reach: at reads inside a volume and at the first
// read of the next one.
TEST_F(VolumeSetScan, StopAtAnyCallEndsTheScanAndTheTestOfASet) {
  const std::string tar = ManyEntries(6, 30000);
  const std::u16string first = Split(u"stopped.tar", tar, 7000);
  const VolumeSet set = FindVolumeSet(first);
  ASSERT_TRUE(set.IsSet());
  for (bool testing : {false, true}) {
    SCOPED_TRACE(testing ? "test" : "scan");
    auto calls = std::make_shared<std::atomic<int>>(0);
    const auto count = [calls] { return ++*calls < 0; };
    if (testing) {
      ASSERT_TRUE(TestPassed(TestArchive(first, config_, MakeTestBudget(config_, count), &set)));
    } else {
      ASSERT_TRUE(ScanArchive(first, config_, ScanBudget(config_.ScanTimeoutMs, 1000, count),
                              nullptr, &set)
                      .complete);
    }
    const int total = calls->load();
    ASSERT_GT(total, 4);
    // Every stop point on one thread of its own, so that a read that never
    // ends fails the test instead of holding the run (and no thread is
    // started per point).
    auto reached = std::make_shared<std::atomic<int>>(0);
    auto cancelled = std::make_shared<std::vector<bool>>(static_cast<std::size_t>(total) + 1);
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    std::thread([this, first, set, total, testing, reached, cancelled, done] {
      for (int stopAt = 1; stopAt <= total; ++stopAt) {
        reached->store(stopAt);
        auto seen = std::make_shared<std::atomic<int>>(0);
        const auto stop = [seen, stopAt] { return ++*seen >= stopAt; };
        (*cancelled)[static_cast<std::size_t>(stopAt)] =
            testing ? TestArchive(first, config_, MakeTestBudget(config_, stop), &set).cancelled()
                    : ScanArchive(first, config_, ScanBudget(config_.ScanTimeoutMs, 1000, stop),
                                  nullptr, &set)
                          .cancelled;
      }
      done->set_value();
    }).detach();
    if (ended.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      ADD_FAILURE() << "stopped at call " << reached->load() << " of " << total
                    << ", never ended";
      std::fflush(stdout);
      std::_Exit(1);
    }
    for (int stopAt = 1; stopAt <= total; ++stopAt) {
      EXPECT_TRUE((*cancelled)[static_cast<std::size_t>(stopAt)]) << "stopped at call " << stopAt;
    }
  }
}

// A zip holds one checksum per entry: a damaged entry that lies in one volume
// of a byte split is damaged there; one that spans two could be damaged in
// either, and no volume is named.
TEST_F(VolumeSetScan, ADamagedZipEntryNamesItsVolumeOnlyWhenItLiesInOne) {
  const std::string data(2000, 'b');
  std::string zip = test::MakeStoredZip({{"a", std::string(2000, 'a')}, {"b", data},
                                         {"c", std::string(2000, 'c')}});
  const std::size_t bData = zip.find(data);
  const std::size_t bLocal = zip.rfind("PK\x03\x04", bData);
  const std::size_t cLocal = zip.find("PK\x03\x04", bData);
  ASSERT_NE(bData, std::string::npos);
  ASSERT_NE(cLocal, std::string::npos);
  zip[bData + 1000] = 'x';
  struct Case {
    const char16_t* name;
    std::size_t firstCut;  // the second volume starts here, the third at c's header
    const char16_t* expected;
  } const cases[] = {
      {u"whole.zip", bLocal, u"Damaged: \"b\" in volume 2 of 3 (whole.zip.002): "},
      {u"spans.zip", bData + 500, u"Damaged: \"b\": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    TempDir folder;
    const std::u16string name = c.name;
    const std::u16string first = folder.WriteFile(name + u".001", zip.substr(0, c.firstCut));
    folder.WriteFile(name + u".002", zip.substr(c.firstCut, cLocal - c.firstCut));
    folder.WriteFile(name + u".003", zip.substr(cLocal));
    const VolumeSet set = FindVolumeSet(first);
    ASSERT_EQ(set.volumes.size(), 3u);
    auto calls = std::make_shared<std::atomic<int>>(0);
    const auto count = [calls] { return ++*calls < 0; };
    const TestResult test = TestArchive(first, config_, MakeTestBudget(config_, count), &set);
    const std::u16string text = TestVerdictText(test);
    EXPECT_EQ(text.compare(0, std::char_traits<char16_t>::length(c.expected), c.expected), 0)
        << std::string(text.begin(), text.end());
    // A stop at any call, the search for the damaged volume included, ends
    // the test stopped or with the damage found first; never passed.
    for (int stopAt = 1; stopAt <= calls->load(); ++stopAt) {
      auto seen = std::make_shared<std::atomic<int>>(0);
      const auto stop = [seen, stopAt] { return ++*seen >= stopAt; };
      const TestResult stopped = TestArchive(first, config_, MakeTestBudget(config_, stop), &set);
      EXPECT_TRUE(stopped.cancelled() || stopped.verdict == TestVerdict::kDamaged)
          << "stopped at call " << stopAt;
    }
  }
}

// The extracts that look at the archive's extension see the archive the set
// holds ("app.jar"), not the volume's number.
TEST_F(VolumeSetScan, ExtractsSeeTheExtensionOfTheArchiveTheSetHolds) {
  std::vector<FixtureEntry> entries(3);
  entries[0].name = "META-INF/MANIFEST.MF";
  entries[0].data = "Manifest-Version: 1.0\r\nMain-Class: org.example.Main\r\n";
  entries[1].name = "A.class";
  entries[1].data = std::string("\xCA\xFE\xBA\xBE\x00\x00\x00\x37", 8);  // Java 11
  entries[2].name = "pad.txt";
  entries[2].data = std::string(40000, 'p');
  const std::u16string first = Split(u"app.jar", test::MakeStoredZip(entries), 15000);
  const VolumeSet set = FindVolumeSet(first);
  ASSERT_TRUE(set.IsSet());
  const PluginConfig config = BuiltInConfig();
  const ScanResult scan = ScanArchive(first, config, MakeScanBudget(config), nullptr, &set);
  ASSERT_TRUE(scan.ok);
  std::u16string javaVersion;
  for (std::size_t i = 0; i < config.extracts.size(); ++i) {
    if (config.extracts[i].name == u"Java Version") javaVersion = scan.extractValues[i].text;
  }
  EXPECT_EQ(javaVersion, u"11");
}

// A volume cut short after the set was found: the joined bytes end there,
// and neither the scan nor the test stands for the set.
TEST_F(VolumeSetScan, AVolumeThatShrinksDuringTheReadEndsTheJoinedBytes) {
  const std::string tar = ManyEntries(6, 30000);
  const std::u16string first = Split(u"shrunk.tar", tar, 50000);
  const VolumeSet set = FindVolumeSet(first);
  ASSERT_TRUE(set.IsSet());
  ASSERT_GE(set.volumes.size(), 3u);
  const std::u16string& second = set.volumes[1].path;
  folder_.WriteFile(second.substr(second.find_last_of(u"/\\") + 1), tar.substr(50000, 100));
  const TestResult test = TestArchive(first, config_, MakeTestBudget(config_), &set);
  EXPECT_EQ(test.verdict, TestVerdict::kIncomplete);
  EXPECT_EQ(TestVerdictText(test),
            u"Incomplete: volume 2 of " + std::u16string(1, u'0' + set.volumes.size()) +
                u" (shrunk.tar.002) changed while the set was read");
  const ScanResult scan = ScanArchive(first, config_, MakeScanBudget(config_), nullptr, &set);
  EXPECT_FALSE(scan.complete);
  EXPECT_EQ(scan.error, u"volume 2 of " + std::u16string(1, u'0' + set.volumes.size()) +
                            u" (shrunk.tar.002) changed while the set was read");
}

}  // namespace
}  // namespace crateview
