// Stops and time-outs inside one long entry: libarchive passes over the data
// of a compressed tar by decompressing it, and the scan must still end when
// its budget is spent.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "model/scan_budget.h"
#include "scan/scan.h"
#include "test_support/archive_files.h"
#include "text/text_convert.h"

namespace crateview {
namespace {

class LongEntry : public testing::Test {
 protected:
  void SetUp() override {
    CRATEVIEW_REQUIRE_ARCHIVE_LIBRARY();
    const char* dir = nullptr;
    CRATEVIEW_REQUIRE_FIXTURES(dir, "CRATEVIEW_SCAN_FIXTURES");
    path_ = Utf8ToWide(dir) + u"/long-entry.tar.bz2";
  }
  std::u16string path_;
  PluginConfig config_;
};

// Read whole, the entry takes seconds (about 4 natively, more under wine or
// the sanitizers); the scan ends long before. The bound is twenty times the
// time-out: a time-out honoured only at the end of the entry passes it.
TEST_F(LongEntry, TimeOutInsideTheEntryEndsTheScan) {
  config_.ScanTimeoutMs = 100;
  const auto start = std::chrono::steady_clock::now();
  const ScanResult r = ScanArchive(path_, config_);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(elapsed, std::chrono::milliseconds(2000));
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.complete);
  EXPECT_FALSE(r.cancelled);
  EXPECT_EQ(r.entries, 1u);
  EXPECT_EQ(r.bytes, 1073741824u);
  EXPECT_EQ(r.error, u"");
}

// Between headers the stop test runs twice for this archive; only the reads
// inside the entry ask it more often.
TEST_F(LongEntry, StopRequestInsideTheEntryCancelsTheScan) {
  int polls = 0;
  const ScanResult r =
      ScanArchive(path_, config_, MakeScanBudget(config_, [&polls] { return ++polls > 20; }));
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.cancelled);
  EXPECT_FALSE(r.complete);
  EXPECT_EQ(r.entries, 1u);
  EXPECT_EQ(r.error, u"");
}

TEST_F(LongEntry, WithoutStopOrTimeOutTheWholeEntryIsPassed) {
  const ScanResult r = ScanArchive(path_, config_);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.entries, 1u);
}

}  // namespace
}  // namespace crateview
