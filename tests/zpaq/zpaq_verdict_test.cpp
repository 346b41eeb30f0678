// The archive test of ZPAQ journals (TestZpaqJournal): journals of the zpaq
// tool, intact and damaged at exact places (make_damaged_journals.py), each
// against the verdict it must get and against what `zpaq x` made of it; byte
// by byte journals for what lies between blocks and for data the index needs
// that no block holds; memory that cannot be had; the interpreter choice.
#include <gtest/gtest.h>
#include <libzpaq.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "model/byte_source.h"
#include "model/scan_budget.h"
#include "test_support/archive_files.h"
#include "text/text_convert.h"
#include "zpaq/zpaq_scan.h"
#include "zpaq/zpaq_test_support.h"

namespace crateview {
namespace {

using zpaqtest::IndexRecord;
using zpaqtest::JournalSegment;
using zpaqtest::LittleEndian;
using zpaqtest::Segment;
using zpaqtest::StoredBlock;
using zpaqtest::Update;
using zpaqtest::UpdateBytes;

constexpr std::int64_t kDate = 20220101000000LL;
constexpr std::int32_t kNoTimeLimit = 600000;

ScanBudget Budget() { return ScanBudget(kNoTimeLimit, 500000); }

// For messages of failed expectations: other characters than ASCII as '?'.
std::string Shown(const std::u16string& text) {
  std::string shown;
  for (char16_t c : text) shown += c < 0x80 ? static_cast<char>(c) : '?';
  return shown;
}

TestResult TestBytes(const std::string& bytes, bool jit = true) {
  MemoryByteSource source(bytes.data(), bytes.size());
  return TestZpaqJournal(source, Budget(), 0, jit);
}

// ---- journals of the zpaq tool ---------------------------------------------

struct VerdictCase {
  std::string file;
  std::string verdict;  // passed, damaged or notchecked
  std::string entry;    // "-": not asserted
  std::string message;  // a part of it; "-": not asserted
  int zpaqExit = 0;     // of `zpaq x`
  std::string zpaqSummary;
};

std::vector<VerdictCase> ReadCases(const std::filesystem::path& file) {
  std::vector<VerdictCase> cases;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::vector<std::string> fields;
    std::istringstream parts(line);
    std::string field;
    while (std::getline(parts, field, '\t')) fields.push_back(field);
    while (fields.size() < 6) fields.emplace_back();
    VerdictCase c;
    c.file = fields[0];
    c.verdict = fields[1];
    c.entry = fields[2];
    c.message = fields[3];
    c.zpaqExit = std::atoi(fields[4].c_str());
    c.zpaqSummary = fields[5];
    cases.push_back(c);
  }
  return cases;
}

class ZpaqToolVerdicts : public testing::Test {
 protected:
  void SetUp() override {
    const char* dir = nullptr;
    CRATEVIEW_REQUIRE_FIXTURES(dir, "CRATEVIEW_ZPAQ_VERDICTS");
    dir_ = dir;
    cases_ = ReadCases(dir_ / "cases.txt");
    ASSERT_FALSE(cases_.empty());
  }
  std::filesystem::path dir_;
  std::vector<VerdictCase> cases_;
};

// Intact journals of every method pass; every damaged copy gets its verdict
// (and names its entry where that is certain), compiled and interpreted
// alike; no copy passes, least of all one zpaq fails to extract.
TEST_F(ZpaqToolVerdicts, EachJournalGetsItsVerdict) {
  for (const VerdictCase& c : cases_) {
    for (bool jit : {true, false}) {
      SCOPED_TRACE(c.file + (jit ? " compiled" : " interpreted"));
      const TestResult r = TestZpaqJournal((dir_ / c.file).u16string(), Budget(), 0, jit);
      const std::string text = Shown(TestVerdictText(r));
      if (c.verdict == "passed") {
        EXPECT_EQ(r.verdict, TestVerdict::kPassed) << text;
        EXPECT_EQ(TestVerdictText(r), u"OK: all data read, every stored checksum matched");
      } else if (c.verdict == "damaged") {
        EXPECT_EQ(r.verdict, TestVerdict::kDamaged) << text;
      } else {
        ASSERT_EQ(c.verdict, "notchecked");
        EXPECT_EQ(r.verdict, TestVerdict::kNotChecked) << text;
        EXPECT_EQ(r.notChecked, NotCheckedReason::kOutOfMemory);
        EXPECT_EQ(TestVerdictText(r), u"Not checked: not enough memory");
      }
      if (c.entry != "-") {
        EXPECT_TRUE(r.entry == Utf8ToWide(c.entry.c_str())) << text;
      }
      if (c.message != "-") {
        EXPECT_NE(r.message.find(Utf8ToWide(c.message.c_str())), std::u16string::npos) << text;
      }
      if (c.verdict != "passed" || c.zpaqExit != 0) {
        EXPECT_FALSE(TestPassed(r)) << text << "; zpaq x: " << c.zpaqExit << " " << c.zpaqSummary;
      }
    }
  }
}

// A journal of one update cut at every length: only the whole file passes
// (a cut can fall in a tag, a header, data, a trailer, or between blocks).
TEST(ZpaqToolJournalCut, NoCutCopyPasses) {
  const auto dir = zpaqtest::ToolFixtureDir();
  if (!dir) {
    if (test::MissingFixturesAreAllowed()) GTEST_SKIP() << "no archives of the zpaq tool";
    FAIL() << "no archives of the zpaq tool (run through ctest)";
  }
  std::ifstream in(*dir / "one.zpaq", std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(whole.empty());
  for (std::size_t size = 0; size < whole.size(); ++size) {
    const TestResult r = TestBytes(whole.substr(0, size));
    EXPECT_FALSE(TestPassed(r)) << "cut at " << size;
  }
  EXPECT_EQ(TestBytes(whole).verdict, TestVerdict::kPassed);
}

// ---- journals built byte by byte -------------------------------------------

// One update: file "f" of fragments 1 and 2 in one data block.
Update OneUpdate() {
  Update update;
  update.date = kDate;
  update.firstFragment = 1;
  update.fragmentSizes = {3, 4};
  update.index = IndexRecord(20210101000000ULL, "f", "", {1, 2});
  return update;
}

// An update that adds an empty file: no data block.
Update EmptyFileUpdate() {
  Update update;
  update.date = kDate;
  update.index = IndexRecord(20210101000000ULL, "empty", "", {});
  return update;
}

// The same blocks without their 13-byte locator tags: each starts with "zPQ"
// (the size of data blocks a c block gives counts their tags).
std::string WithoutTags(const std::string& bytes) {
  const std::string tag = StoredBlock({}).substr(0, 16);
  std::string out;
  std::size_t at = 0;
  for (std::size_t found; (found = bytes.find(tag, at)) != std::string::npos; at = found + 16) {
    out += bytes.substr(at, found - at) + "zPQ";
  }
  return out + bytes.substr(at);
}

std::string WithoutBlock(const std::string& bytes, char kind) {
  const std::string tag = StoredBlock({}).substr(0, 16);
  const std::size_t name = bytes.find(std::string("000000") + kind + "0000000001");
  const std::size_t start = bytes.rfind(tag, name);
  const std::size_t end = bytes.find(tag, name);
  return bytes.substr(0, start) + bytes.substr(end);
}

TEST(ZpaqVerdictBytes, EveryByteAndEveryFragmentIsAccountedFor) {
  const std::string intact = UpdateBytes(OneUpdate());
  Update moreFragments = OneUpdate();
  moreFragments.index = IndexRecord(20210101000000ULL, "f", "", {1, 2, 3});
  std::string wrongSize = intact;
  const std::string comment = "7 jDC\x01";  // the data block's 3 + 4 bytes
  wrongSize.replace(wrongSize.find(comment), 1, "8");
  const std::string tag = intact.substr(0, 16);
  const std::string noData = StoredBlock({JournalSegment(kDate, 'c', 1, LittleEndian(0, 8))}) +
                             intact.substr(intact.rfind(tag));
  const std::string plain =
      StoredBlock({Segment{"notes.txt", "", "text", false}, Segment{"more.txt", "", "", false}});
  struct Case {
    const char* what;
    std::string bytes;
    TestVerdict verdict;
    const char16_t* entry;    // nullptr: not asserted
    const char16_t* message;  // a part of it; nullptr: not asserted
  };
  const Case cases[] = {
      {"intact", intact, TestVerdict::kPassedNoChecksums, nullptr, nullptr},
      {"blocks without locator tags", WithoutTags(UpdateBytes(EmptyFileUpdate())),
       TestVerdict::kPassedNoChecksums, nullptr, nullptr},
      {"segments that are no journal", plain, TestVerdict::kPassedNoChecksums, nullptr, nullptr},
      {"bytes before the first block", "SFX" + intact, TestVerdict::kDamaged,
       u"jDC20220101000000c0000000001", u"3 bytes before this block belong to no block"},
      // libzpaq finds no block there: the c block is passed over with it.
      {"half a locator tag", intact + tag.substr(5) + intact.substr(16), TestVerdict::kDamaged,
       u"jDC20220101000000d0000000001", u" bytes before this block belong to no block"},
      {"a zero byte after the last block", intact + std::string(1, '\0'), TestVerdict::kDamaged,
       u"", u"1 bytes after the last block belong to no block"},
      {"a fragment no block holds", UpdateBytes(moreFragments), TestVerdict::kDamaged, u"f",
       u"data missing: fragment 3 is in no data block"},
      {"the data block taken out, and its size from the c block", noData, TestVerdict::kDamaged,
       u"f", u"data missing: fragment 1"},
      {"the c block's size of the data", WithoutBlock(UpdateBytes(OneUpdate()) + intact, 'd'),
       TestVerdict::kDamaged, u"jDC20220101000000c0000000001", u"data blocks end at byte"},
      {"an update without its index", intact.substr(0, intact.rfind(tag)), TestVerdict::kDamaged,
       u"jDC20220101000000c0000000001", u"index (its i block) is missing"},
      {"the size in a comment", wrongSize, TestVerdict::kDamaged, u"jDC20220101000000d0000000001",
       u"size in the segment header differs from the 7 bytes decompressed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TestResult r = TestBytes(c.bytes);
    const std::string text = Shown(TestVerdictText(r));
    EXPECT_EQ(r.verdict, c.verdict) << text;
    if (c.entry != nullptr) {
      EXPECT_TRUE(r.entry == c.entry) << text;
    }
    if (c.message != nullptr) {
      EXPECT_NE(r.message.find(c.message), std::u16string::npos) << text;
    }
  }
}

// A data block without the h segment that lists its fragments: the file
// that needs them is named, as zpaq cannot extract it either.
TEST(ZpaqVerdictBytes, DataBlockWithoutItsFragmentTable) {
  const std::string data = StoredBlock({JournalSegment(kDate, 'd', 1, "xxxxxxx")});
  const std::string bytes =
      StoredBlock({JournalSegment(kDate, 'c', 1, LittleEndian(data.size(), 8))}) + data +
      StoredBlock({JournalSegment(kDate, 'i', 1, OneUpdate().index)});
  const TestResult r = TestBytes(bytes);
  EXPECT_EQ(r.verdict, TestVerdict::kDamaged);
  EXPECT_EQ(r.entry, u"f");
}

// ---- memory ------------------------------------------------------------------

// A block whose model needs more than the reader allows (2^28 32-bit H
// elements: 1 GiB and the header) is not decompressed: nothing says the
// data is damaged, and nothing was checked either.
TEST(ZpaqVerdictMemory, RefusedModelIsNotCheckedRatherThanDamaged) {
  const std::string refused = StoredBlock({JournalSegment(kDate, 'c', 1, LittleEndian(0, 8))}, 28);
  for (bool jit : {true, false}) {
    const TestResult r = TestBytes(refused + UpdateBytes(OneUpdate()), jit);
    EXPECT_EQ(r.verdict, TestVerdict::kNotChecked);
    EXPECT_EQ(r.notChecked, NotCheckedReason::kOutOfMemory);
    EXPECT_EQ(TestVerdictText(r), u"Not checked: not enough memory");
    EXPECT_FALSE(TestPassed(r));
  }
}

// Damage found before is kept when memory runs out later.
TEST(ZpaqVerdictMemory, DamageFoundBeforeIsKept) {
  const std::string refused = StoredBlock({JournalSegment(kDate, 'c', 1, LittleEndian(0, 8))}, 28);
  const TestResult r = TestBytes("SFX" + UpdateBytes(OneUpdate()) + refused);
  EXPECT_EQ(r.verdict, TestVerdict::kDamaged);
  EXPECT_EQ(r.entry, u"jDC20220101000000c0000000001");
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
// The largest model the reader accepts (2^27 32-bit H elements, 512 MiB) in
// a process that cannot get that much more memory: libzpaq's own allocation
// fails, and the verdict says so. Runs in a child process with a limit on its
// address space.
TEST(ZpaqVerdictMemory, FailedAllocationOfTheLargestModelIsNotChecked) {
  // An update that adds an empty file: its c block, with the model, and its
  // index.
  const std::string largest =
      StoredBlock({JournalSegment(kDate, 'c', 1, LittleEndian(0, 8))}, 27) +
      StoredBlock({JournalSegment(kDate, 'i', 1, IndexRecord(20210101000000ULL, "empty", "", {}))});
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // What the process maps now, plus 256 MiB.
        std::ifstream statm("/proc/self/statm");
        std::uint64_t pages = 0;
        statm >> pages;
        const std::uint64_t now = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = now + (std::uint64_t{256} << 20);
        if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
        const TestResult r = TestBytes(largest);
        const bool ok =
            r.verdict == TestVerdict::kNotChecked && r.notChecked == NotCheckedReason::kOutOfMemory;
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  // With the memory there, the same journal passes.
  EXPECT_EQ(TestBytes(largest).verdict, TestVerdict::kPassedNoChecksums);
}
#endif

// ---- the interpreter ---------------------------------------------------------

// Notes whether ZPAQL would be compiled on this thread each time the test
// reads from the file.
class JitNotingSource : public ByteSource {
 public:
  explicit JitNotingSource(const std::string& bytes) : inner_(bytes.data(), bytes.size()) {}
  bool GetSize(std::uint64_t* size) override { return inner_.GetSize(size); }
  std::int64_t Read(void* buffer, std::size_t size) override {
    seen.insert(libzpaq::ZpaqlJitUsed());
    return inner_.Read(buffer, size);
  }
  bool Seek(std::uint64_t offset) override { return inner_.Seek(offset); }
  std::set<bool> seen;

 private:
  MemoryByteSource inner_;
};

TEST(ZpaqVerdictJit, TheChoiceHoldsForTheWholeTestAndIsRestored) {
  const std::string bytes = UpdateBytes(OneUpdate());
  const bool before = libzpaq::ZpaqlJitUsed();
  {
    JitNotingSource source(bytes);
    EXPECT_EQ(TestZpaqJournal(source, Budget(), 0, false).verdict, TestVerdict::kPassedNoChecksums);
    EXPECT_EQ(source.seen, std::set<bool>{false});
  }
  EXPECT_EQ(libzpaq::ZpaqlJitUsed(), before);
#ifndef NOJIT
  libzpaq::ZpaqlUseJit(false);
  {
    JitNotingSource source(bytes);
    TestZpaqJournal(source, Budget(), 0, true);
    EXPECT_EQ(source.seen, std::set<bool>{true});
  }
  EXPECT_FALSE(libzpaq::ZpaqlJitUsed());
  libzpaq::ZpaqlUseJit(before);
#endif
}

}  // namespace
}  // namespace crateview
