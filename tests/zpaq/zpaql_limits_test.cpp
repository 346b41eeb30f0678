// Time-outs and stop requests against ZPAQL programs of every shape that
// strains the way compiled code counts its work: a loop whose body fills the
// program, a program without any loop run once per byte of a long input,
// nested loops and two-byte loops. Each runs as the model (HCOMP) and as the
// post-processor (PCOMP), compiled and interpreted, through the scan and
// through the archive test.
#include <gtest/gtest.h>
#include <libzpaq.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/scan_budget.h"
#include "model/verdict.h"
#include "zpaq/zpaq_scan.h"
#include "zpaq/zpaq_test_support.h"

namespace crateview {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using zpaqtest::JournalSegment;
using zpaqtest::LittleEndian;
using zpaqtest::ModeledBlock;
using zpaqtest::StoredBlock;
using zpaqtest::TempDir;

constexpr std::int32_t kTimeoutMs = 1000;
const milliseconds kTimeoutBound(1500);
// From the stop request to the end of the call.
const milliseconds kStopBound(500);
const milliseconds kStopAfter(150);

// Bytes of code of the long programs; a block header holds at most 65,535
// bytes of COMP and HCOMP.
constexpr std::size_t kLongCode = 60000;
// 2^23 elements of H (32 MiB): far larger than the caches, inside the 64 MiB
// that a journal block's model may take.
constexpr int kHashBits = 23;
// Bytes of the segment each program runs over: a program without a loop
// runs once per byte, for minutes in all.
constexpr std::size_t kInputSize = 256 * 1024;

// Three bytes that take d on a pseudo-random walk through H, writing as they
// go: *d = (*d + a + 512) * 773 (hashd); a = *d; d <> a. Nearly every step
// misses the caches, about the slowest work a few bytes of code can ask for.
std::string RandomSteps(std::size_t bytes) {
  std::string steps;
  while (steps.size() + 3 <= bytes) steps += "\x3C\x46\x18";
  return steps;
}

// lj: a jump to an absolute address.
std::string LongJump(std::size_t target) { return "\xFF" + LittleEndian(target, 2); }

struct Shape {
  const char* what;
  std::string program;
};

std::vector<Shape> Shapes() {
  // Nested loops: an endless outer loop over 20 KB of steps, a middle loop
  // of 100 turns and an inner one of 100 turns over 3,000 bytes of steps,
  // both leaving through jt over an lj back.
  std::string nested = RandomSteps(20000);
  nested += "\x4F\x64";  // b = 100
  const std::size_t innerStart = nested.size();
  nested += "\x57\x64";  // c = 100
  const std::size_t inner = nested.size();
  nested += RandomSteps(3000);
  nested += std::string("\x12\x42\xDF\x00\x27\x03", 6);  // c--; a = c; a == 0; jt +3
  nested += LongJump(inner);
  nested += std::string("\x0A\x41\xDF\x00\x27\x03", 6);  // b--; a = b; a == 0; jt +3
  nested += LongJump(innerStart);
  nested += LongJump(0);
  return {
      {"a loop whose body is 60 KB", RandomSteps(kLongCode) + LongJump(0)},
      {"60 KB without a loop, once per byte", RandomSteps(kLongCode) + "\x38"},  // halt
      {"nested loops", nested},
      // jmp -2, the loop that takes the most turns for its code.
      {"a two-byte loop after 60 KB", RandomSteps(kLongCode) + "\x3F\xFE"},
  };
}

enum class Role { kModel, kPostProcessor };

// A journal of one index segment of kInputSize bytes that `program` runs
// over in `role`.
std::string JournalRunning(const std::string& program, Role role) {
  const auto segment = JournalSegment(20220102000000LL, 'i', 1, std::string(kInputSize, 'x'));
  if (role == Role::kModel) return ModeledBlock({segment}, program, kHashBits);
  return StoredBlock({segment}, 0, program, kHashBits);
}

struct Journal {
  std::string what;
  std::u16string path;
};

class ZpaqlLimits : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    journals_ = new std::vector<Journal>();
    int n = 0;
    for (const Shape& shape : Shapes()) {
      for (Role role : {Role::kModel, Role::kPostProcessor}) {
        const std::string bytes = JournalRunning(shape.program, role);
        ASSERT_FALSE(bytes.empty()) << shape.what;
        journals_->push_back(
            {std::string(shape.what) + (role == Role::kModel ? " (HCOMP)" : " (PCOMP)"),
             dir_->WriteFile(u"shape" + std::u16string(1, u'a' + n++) + u".zpaq", bytes)});
      }
    }
  }
  static void TearDownTestSuite() {
    delete journals_;
    delete dir_;
  }

  static const std::vector<Journal>& Journals() { return *journals_; }

 private:
  static TempDir* dir_;
  static std::vector<Journal>* journals_;
};

TempDir* ZpaqlLimits::dir_ = nullptr;
std::vector<Journal>* ZpaqlLimits::journals_ = nullptr;

// The archive test with ZPAQL compiled (jit) or interpreted.
TestResult TestJournal(const std::u16string& path, const ScanBudget& budget, bool jit) {
  return TestZpaqJournal(path, budget, 0, jit);
}

ScanResult ScanJournal(const std::u16string& path, const ScanBudget& budget, bool jit) {
  PluginConfig config;
  config.ZpaqJit = jit ? 1 : 0;
  return ScanZpaqJournal(path, config, budget);
}

TEST_F(ZpaqlLimits, TimeOutEndsTheScanWhateverTheProgram) {
  for (const Journal& journal : Journals()) {
    for (bool jit : {true, false}) {
      SCOPED_TRACE(journal.what + (jit ? ", compiled" : ", interpreted"));
      const auto start = Clock::now();
      const ScanResult result = ScanJournal(journal.path, ScanBudget(kTimeoutMs, 1000), jit);
      const auto elapsed = Clock::now() - start;
      EXPECT_GE(elapsed, milliseconds(kTimeoutMs));
      EXPECT_LT(elapsed, kTimeoutBound);
      EXPECT_FALSE(result.complete);
      EXPECT_FALSE(result.cancelled);
    }
  }
}

TEST_F(ZpaqlLimits, TimeOutEndsTheArchiveTestWhateverTheProgram) {
  for (const Journal& journal : Journals()) {
    for (bool jit : {true, false}) {
      SCOPED_TRACE(journal.what + (jit ? ", compiled" : ", interpreted"));
      const auto start = Clock::now();
      const TestResult result = TestJournal(journal.path, ScanBudget(kTimeoutMs, 1000), jit);
      const auto elapsed = Clock::now() - start;
      EXPECT_GE(elapsed, milliseconds(kTimeoutMs));
      EXPECT_LT(elapsed, kTimeoutBound);
      EXPECT_EQ(result.verdict, TestVerdict::kUnfinished);
      EXPECT_EQ(result.stop, TestStop::kTimedOut);
    }
  }
}

// A stop request made kStopAfter into the call; returns how long the call
// went on after it.
template <typename Call>
Clock::duration TimeAfterStopRequest(Call call) {
  const auto request = Clock::now() + kStopAfter;
  call(ScanBudget(60000, 1000, [request] { return Clock::now() >= request; }));
  return Clock::now() - request;
}

TEST_F(ZpaqlLimits, StopRequestEndsTheScanWhateverTheProgram) {
  for (const Journal& journal : Journals()) {
    for (bool jit : {true, false}) {
      SCOPED_TRACE(journal.what + (jit ? ", compiled" : ", interpreted"));
      ScanResult result;
      const auto after = TimeAfterStopRequest(
          [&](const ScanBudget& budget) { result = ScanJournal(journal.path, budget, jit); });
      EXPECT_LT(after, kStopBound);
      EXPECT_TRUE(result.cancelled);
      EXPECT_FALSE(result.complete);
    }
  }
}

TEST_F(ZpaqlLimits, StopRequestEndsTheArchiveTestWhateverTheProgram) {
  for (const Journal& journal : Journals()) {
    for (bool jit : {true, false}) {
      SCOPED_TRACE(journal.what + (jit ? ", compiled" : ", interpreted"));
      TestResult result;
      const auto after = TimeAfterStopRequest(
          [&](const ScanBudget& budget) { result = TestJournal(journal.path, budget, jit); });
      EXPECT_LT(after, kStopBound);
      EXPECT_EQ(result.verdict, TestVerdict::kUnfinished);
      EXPECT_EQ(result.stop, TestStop::kStopped);
    }
  }
}

}  // namespace
}  // namespace crateview
