// The archive test's limits inside one long entry (1 GiB of zeros in a
// bzip2-compressed tar): the time limit, the byte limit and a stop request
// each end the test inside the entry's data, and nothing ends it without them.
// For ZPAQ journals: damage found before a limit stays the verdict, and the
// ZpaqJit setting reaches the test.
// And memory: a stream that asks for more than the process may have is not
// checked, and not damaged.
#include "scan/check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include "base/crc32.h"
#include "log/debug_log.h"
#include "model/scan_budget.h"
#include "platform/platform.h"
#include "test_support/archive_files.h"
#include "test_support/archive_writers.h"
#include "test_support/platform_temp_dir.h"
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

class ArchiveCheckZpaq : public testing::Test {
 protected:
  void SetUp() override {
    const char* dir = nullptr;
    CRATEVIEW_REQUIRE_FIXTURES(dir, "CRATEVIEW_ZPAQ_VERDICTS");
    dir_ = Utf8ToWide(dir) + u"/";
  }
  std::u16string dir_;
};

// long-damaged.zpaq has a byte changed in its first data block, before a
// second update of 4 MiB; each limit comes inside that update. The intact
// journal ends unfinished under the same limits, so each did come during the
// walk, after the damage was found.
TEST_F(ArchiveCheckZpaq, DamageFoundBeforeALimitStaysTheVerdict) {
  constexpr int kPollsBeforeLimit = 30;  // the first update takes fewer
  struct Case {
    const char* what;
    std::int32_t timeoutMs;
    std::uint64_t maxBytes;
    bool stop;   // a stop request from poll kPollsBeforeLimit on
    bool pause;  // the clock passes the time limit at that poll
    TestStop intactStop;
  };
  const Case cases[] = {
      {"byte limit", 600000, 1u << 20, false, false, TestStop::kByteLimit},
      {"stop request", 600000, 0, true, false, TestStop::kStopped},
      {"time limit", 300, 0, false, true, TestStop::kTimedOut},
  };
  for (const Case& c : cases) {
    for (const char16_t* file : {u"long-damaged.zpaq", u"long.zpaq"}) {
      SCOPED_TRACE(std::string(c.what) + (file[4] == u'-' ? " damaged" : " intact"));
      PluginConfig config;
      config.TestTimeoutMs = c.timeoutMs;
      config.TestMaxBytes = c.maxBytes;
      int polls = 0;
      const ScanBudget::StopTest stopTest = [&polls, &c] {
        if (++polls == kPollsBeforeLimit && c.pause) {
          std::this_thread::sleep_for(std::chrono::milliseconds(c.timeoutMs + 100));
        }
        return c.stop && polls >= kPollsBeforeLimit;
      };
      const TestResult r = TestArchive(dir_ + file, config, MakeTestBudget(config, stopTest));
      if (c.stop || c.pause) {
        EXPECT_GE(polls, kPollsBeforeLimit);
      }
      if (file[4] == u'-') {
        EXPECT_EQ(r.verdict, TestVerdict::kDamaged);
        EXPECT_EQ(r.stop, TestStop::kNone);
        EXPECT_EQ(TestVerdictText(r).rfind(u"Damaged: ", 0), 0u);
        EXPECT_NE(r.message.find(u"SHA-1"), std::u16string::npos);
      } else {
        EXPECT_EQ(r.verdict, TestVerdict::kUnfinished);
        EXPECT_EQ(r.stop, c.intactStop);
      }
      EXPECT_FALSE(TestPassed(r));
    }
  }
}

// ZpaqJit=0 makes the test interpret ZPAQL as it does the scan: libzpaq's
// own per-thread choice during the walk, which the test logs at level 5.
TEST_F(ArchiveCheckZpaq, ZpaqJitSettingReachesTheTest) {
  const int savedLevel = effectiveLogLevel;
  effectiveLogLevel = 5;
  std::vector<std::u16string> lines;
  platform::SetDebugOutputSinkForTesting([&lines](const std::u16string& line) {
    if (line.find(u"zpaq test: ZPAQL ") != std::u16string::npos) lines.push_back(line);
  });
  std::vector<TestResult> results;
  for (int jit : {0, 1}) {
    PluginConfig config;
    config.ZpaqJit = jit;
    results.push_back(TestArchive(dir_ + u"m5.zpaq", config, MakeTestBudget(config)));
  }
  platform::SetDebugOutputSinkForTesting(nullptr);
  effectiveLogLevel = savedLevel;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(u"ZPAQL interpreted"), std::u16string::npos);
#ifndef NOJIT
  EXPECT_NE(lines[1].find(u"ZPAQL compiled"), std::u16string::npos);
#endif
  for (const TestResult& r : results) EXPECT_EQ(r.verdict, TestVerdict::kPassed);
}
#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// In a child process: limits the address space to 1 GiB, tests `path`, and
// answers 0 for "Not checked: not enough memory" (10 + the verdict else).
int TestUnderOneGibibyte(const std::u16string& path) {
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = rlim_t{1} << 30;
  if (setrlimit(RLIMIT_AS, &limit) != 0) return 1;
  PluginConfig config;
  const TestResult r = TestArchive(path, config, MakeTestBudget(config));
  const bool notChecked = r.verdict == TestVerdict::kNotChecked &&
                          r.notChecked == NotCheckedReason::kOutOfMemory &&
                          TestVerdictText(r) == u"Not checked: not enough memory" && !TestPassed(r);
  return notChecked ? 0 : 10 + static_cast<int>(r.verdict);
}

// The largest dictionary an xz stream can declare (byte 40: 4 GiB - 1) in a
// stream made by the real tool: the decoder allocates it whole before the
// first byte, which fails in a child process limited to 1 GiB of address
// space. The sanitizer builds reserve far more address space than that for
// themselves, so they leave this out.
TEST(ArchiveCheckMemory, ADictionaryLargerThanTheMemoryIsNotCheckedNotDamaged) {
  CRATEVIEW_REQUIRE_ARCHIVE_LIBRARY();
  test::TempDir dir;
  const std::string folder = test::Utf8Path(dir.path().u16string());
  ASSERT_TRUE(test::RunCommand("cd '" + folder +
                               "' && printf 'some data to compress\\n' > a.txt && "
                               "tar -cf - a.txt | xz -T1 --check=crc32 -c > big.tar.xz"));
  std::string xz;
  {
    std::ifstream in(folder + "/big.tar.xz", std::ios::binary);
    xz.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The block header after the 12-byte stream header: its size, flags (one
  // filter, no sizes), the LZMA2 filter (ID 0x21, one property byte: the
  // dictionary size), padding and its CRC-32.
  constexpr std::size_t kBlock = 12;
  ASSERT_GT(xz.size(), kBlock + 12);
  ASSERT_EQ(static_cast<unsigned char>(xz[kBlock]), 2u);  // (2 + 1) * 4 bytes
  ASSERT_EQ(xz.substr(kBlock + 1, 3), std::string("\x00\x21\x01", 3));
  xz[kBlock + 4] = 40;
  const std::uint32_t crc = Crc32(xz.data() + kBlock, 8);
  for (int i = 0; i < 4; ++i) xz[kBlock + 8 + i] = static_cast<char>(crc >> (8 * i) & 0xFF);
  const std::u16string path = dir.WriteFile(u"big.tar.xz", xz);

  EXPECT_EXIT(std::exit(TestUnderOneGibibyte(path)), testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace crateview
