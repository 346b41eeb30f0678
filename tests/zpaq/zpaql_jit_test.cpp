// libzpaq's two ways of running a ZPAQL program, compiled to x86 code and
// interpreted, over hostile post-processor programs: both give the same
// bytes, both stay inside the program's arrays, and a loop that outlasts the
// compiled code's budget resumes where it was.
#include <gtest/gtest.h>

#include <libzpaq.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "model/scan_budget.h"
#include "zpaq/zpaq_scan.h"
#include "zpaq/zpaq_tables.h"
#include "zpaq/zpaq_test_support.h"

namespace crateview {
namespace {

using zpaqtest::IndexRecord;
using zpaqtest::JournalSegment;
using zpaqtest::Segment;
using zpaqtest::StoredBlock;
using zpaqtest::TempDir;

class StringInput : public libzpaq::Reader {
 public:
  explicit StringInput(const std::string& bytes) : bytes_(bytes) {}
  int get() override {
    return position_ < bytes_.size() ? static_cast<unsigned char>(bytes_[position_++]) : -1;
  }

 private:
  const std::string& bytes_;
  std::size_t position_ = 0;
};

// What libzpaq's decompresser writes for `block` on this thread, compiled or
// interpreted; "error: ..." when it fails.
std::string Decompress(const std::string& block, bool jit) {
  const bool before = libzpaq::ZpaqlJitUsed();
  libzpaq::ZpaqlUseJit(jit);
  std::string result;
  try {
    StringInput input(block);
    libzpaq::StringBuffer output;
    libzpaq::Decompresser decompresser;
    decompresser.setInput(&input);
    decompresser.setOutput(&output);
    while (decompresser.findBlock()) {
      while (decompresser.findFilename()) {
        decompresser.readComment();
        decompresser.decompress();
        decompresser.readSegmentEnd();
      }
    }
    result.assign(output.c_str(), output.size());
  } catch (const std::exception& e) {
    result = std::string("error: ") + e.what();
  }
  libzpaq::ZpaqlUseJit(before);
  return result;
}

std::string Bytes(std::initializer_list<int> codes) {
  std::string bytes;
  for (int code : codes) bytes += static_cast<char>(code);
  return bytes;
}

// Post-processor programs (ZPAQL byte code; a holds the input byte, and
// 2^32 - 1 at the end of the segment).
// Indexes M and H far past their size: every index is masked.
const std::string kIndexPastTheArrays = Bytes({
    151, 200,  // a *= 200
    72, 80, 88,  // b = a; c = a; d = a
    96,        // *b = a
    41,        // ++*c
    112,       // *d = a
    68,        // a = *b
    134,       // a += *d
    57,        // out
    69,        // a = *c
    57,        // out
    56});      // halt
// Division and remainder by zero give 0; r[255] keeps a value between runs.
const std::string kZeroDivisorAndRegisters = Bytes({
    72, 12,    // b = a; b = 0
    153, 57,   // a /= b; out
    71, 9,     // a = 9
    161, 57,   // a %= b; out
    7, 255,    // a = r[255]
    57,        // out
    65, 135, 1, 55, 255,  // a = b; a += 1; r[255] = a
    56});
// Two swaps in a row undo each other, for every register and array: the
// byte written is the input byte.
const std::string kSwapsInPairs =
    Bytes({79, 7,  87, 44, 95, 9,   // b = 7; c = 44; d = 9
           8,  8,  16, 16, 24, 24,  // b<>a twice; c<>a twice; d<>a twice
           32, 32, 40, 40, 48, 48,  // *b<>a twice; *c<>a twice; *d<>a twice
           57, 56});                // out; halt
// 200 x 100 x 75 turns of nested loops (jf, jf, then lj back), counting in
// *b: more code in one run than the compiled code's budget.
const std::string kLongLoops = Bytes({
    79, 200,   // 0: b = 200
    87, 100,   // 2: c = 100
    95, 75,    // 4: d = 75
    26, 33,    // 6: --d; ++*b
    67, 223, 0, 47, 249,  // 8: a = d; a == 0; jf 6
    18, 66, 223, 0, 47, 241,  // 13: --c; a = c; a == 0; jf 4
    10, 65, 223, 0, 39, 3,  // 19: --b; a = b; a == 0; jt 28
    255, 2, 0,  // 25: lj 2
    68, 57,    // 28: a = *b; out
    71, 42, 57,  // a = 42; out
    56});

std::string BlockRunning(const std::string& program, const std::string& content, int bits) {
  Segment segment;
  segment.name = "x";
  segment.content = content;
  return StoredBlock({segment}, 0, program, bits);
}

TEST(ZpaqlJit, CompiledAndInterpretedProgramsWriteTheSameBytes) {
  const struct {
    const char* what;
    std::string program;
    std::string content;
    int bits;
  } cases[] = {
      {"indexes past arrays of one element", kIndexPastTheArrays, "hello, world", 0},
      {"indexes past arrays of 16 elements", kIndexPastTheArrays, "hello, world", 4},
      {"indexes past arrays of 2^20 elements", kIndexPastTheArrays, "\xFF\x80\x01", 20},
      {"zero divisors and registers", kZeroDivisorAndRegisters, "abc", 3},
      {"loops beyond the code budget", kLongLoops, "a", 4},
      {"swaps in pairs", kSwapsInPairs, "swapped twice", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string block = BlockRunning(c.program, c.content, c.bits);
    const std::string interpreted = Decompress(block, false);
    EXPECT_EQ(interpreted.rfind("error", 0), std::string::npos) << interpreted;
    EXPECT_FALSE(interpreted.empty());
    EXPECT_EQ(Decompress(block, true), interpreted);
  }
}

// One decompresser keeps a ZPAQL machine's H and M from block to block
// (large ones mapped from fresh pages, of which only those written are
// cleared): a block reads zeros wherever an earlier block wrote, whether the
// arrays keep their size or shrink inside the memory they have.
TEST(ZpaqlJit, ArraysKeptForTheNextBlockStartAllZero) {
  // Each byte k of the content names M and H element k * 4335 (spread over
  // 1 MiB, so over many pages).
  const std::string scribble = Bytes({
      151, 255, 151, 17,  // a *= 255; a *= 17
      72, 88,             // b = a; d = a
      71, 255,            // a = 255
      96, 112,            // *b = a; *d = a
      56});               // halt
  const std::string look = Bytes({
      151, 255, 151, 17,  // a *= 255; a *= 17
      72, 88,             // b = a; d = a
      68, 57,             // a = *b; out
      70, 57,             // a = *d; out
      56});               // halt
  std::string content;
  for (int k = 1; k < 256; ++k) content += static_cast<char>(k);
  for (int lookBits : {20, 18}) {
    SCOPED_TRACE(lookBits);
    const std::string blocks =
        BlockRunning(scribble, content, 20) + BlockRunning(look, content, lookBits);
    for (bool jit : {false, true}) {
      // The program also runs once at the end of the segment, so 256 bytes.
      EXPECT_EQ(Decompress(blocks, jit), std::string(2 * (content.size() + 1), '\0')) << "jit " << jit;
    }
  }
}

// A journal whose index block runs a post-processor that never halts.
std::u16string WriteEndlessJournal(const TempDir& dir) {
  const std::string endless = "\x3F\xFE";  // jmp -2
  return dir.WriteFile(
      u"endless.zpaq",
      StoredBlock({JournalSegment(20220102000000LL, 'i', 1,
                                  IndexRecord(20220102000000LL, "e.txt", "", {}))},
                  0, endless));
}

// A program that never halts ends at the time-out, compiled or interpreted.
TEST(ZpaqlJit, EndlessProgramEndsAtTheTimeOutEitherWay) {
  TempDir dir;
  const std::u16string path = WriteEndlessJournal(dir);
  for (int jit : {1, 0}) {
    SCOPED_TRACE(jit);
    PluginConfig config;
    config.ZpaqJit = jit;
    config.ScanTimeoutMs = 1000;
    const auto start = std::chrono::steady_clock::now();
    const ScanResult result = ScanZpaqJournal(path, config, MakeScanBudget(config));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::milliseconds(1500));
    EXPECT_GE(elapsed, std::chrono::milliseconds(1000));
    EXPECT_FALSE(result.complete);
    EXPECT_FALSE(result.cancelled);
  }
}

// A stop request reaches compiled code as it reaches the interpreter.
TEST(ZpaqlJit, StopRequestEndsAnEndlessProgramEitherWay) {
  TempDir dir;
  const std::u16string path = WriteEndlessJournal(dir);
  for (int jit : {1, 0}) {
    SCOPED_TRACE(jit);
    PluginConfig config;
    config.ZpaqJit = jit;
    int polls = 0;
    const ScanResult result =
        ScanZpaqJournal(path, config, MakeScanBudget(config, [&polls] { return ++polls > 3; }));
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.complete);
  }
}

}  // namespace
}  // namespace crateview
