// The archive test's limits inside one long entry (1 GiB of zeros in a
// bzip2-compressed tar): the time limit, the byte limit and a stop request
// each end the test inside the entry's data, and nothing ends it without them.
#include "scan/archive_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "model/scan_budget.h"
#include "test_support/archive_files.h"
#include "text/text_convert.h"

namespace crateview {
namespace {

class ArchiveCheckLimits : public testing::Test {
 protected:
  void SetUp() override {
    CRATEVIEW_REQUIRE_ARCHIVE_LIBRARY();
    const char* dir = nullptr;
    CRATEVIEW_REQUIRE_FIXTURES(dir, "CRATEVIEW_SCAN_FIXTURES");
    path_ = Utf8ToWide(dir) + u"/long-entry.tar.bz2";
  }
  std::u16string path_;
};

// Read whole, the entry takes seconds; each limit ends the test inside it,
// which the bytes read show (a limit honoured only at the end of the entry
// would have read the whole gigabyte).
TEST_F(ArchiveCheckLimits, EachLimitEndsTheTestInsideTheEntry) {
  struct Case {
    const char* what;
    std::int32_t timeoutMs;
    std::uint64_t maxBytes;
    int stopAfterPolls;  // 0: no stop request
    TestStop stop;
    const char16_t* text;
  };
  const Case cases[] = {
      {"time limit", 100, 0, 0, TestStop::kTimedOut,
       u"Not finished: time limit reached after 0 entries"},
      {"byte limit", 600000, 4u << 20, 0, TestStop::kByteLimit,
       u"Not finished: byte limit reached after 0 entries"},
      {"stop request", 600000, 0, 20, TestStop::kStopped, u"Not finished: stopped after 0 entries"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PluginConfig config;
    config.TestTimeoutMs = c.timeoutMs;
    config.TestMaxBytes = c.maxBytes;
    int polls = 0;
    ScanBudget::StopTest stopTest;
    if (c.stopAfterPolls > 0) stopTest = [&polls, &c] { return ++polls > c.stopAfterPolls; };
    const TestResult r = TestArchive(path_, config, MakeTestBudget(config, stopTest));
    EXPECT_EQ(r.verdict, TestVerdict::kUnfinished);
    EXPECT_EQ(r.stop, c.stop);
    EXPECT_EQ(r.entries, 0u);
    EXPECT_LT(r.bytes, std::uint64_t{1} << 30);
    EXPECT_EQ(TestVerdictText(r), c.text);
    EXPECT_FALSE(TestPassed(r));
  }
}

TEST_F(ArchiveCheckLimits, WithoutLimitsTheWholeEntryIsRead) {
  PluginConfig config;
  const TestResult r = TestArchive(path_, config, MakeTestBudget(config));
  EXPECT_EQ(r.verdict, TestVerdict::kPassed);  // bzip2 keeps a CRC of every block
  EXPECT_EQ(r.entries, 1u);
  EXPECT_EQ(r.bytes, std::uint64_t{1} << 30);
  EXPECT_TRUE(TestPassed(r));
}

}  // namespace
}  // namespace crateview
