// The journal walk of ScanZpaqJournal over ZPAQ streams built byte by byte:
// outcomes, limits and damaged input. Runs the same on every platform.
#include "zpaq/zpaq_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zpaq/zpaq_test_support.h"

namespace crateview {
namespace {

using zpaqtest::DeletionRecord;
using zpaqtest::IndexRecord;
using zpaqtest::JournalComment;
using zpaqtest::JournalName;
using zpaqtest::JournalSegment;
using zpaqtest::LittleEndian;
using zpaqtest::Segment;
using zpaqtest::StoredBlock;
using zpaqtest::TempDir;
using zpaqtest::Update;
using zpaqtest::UpdateBytes;

const char16_t kNoIndex[] = u"No ZPAQ journal index found (encrypted or streaming archive?)";
constexpr std::int64_t kUpdate1 = 20220101000000LL;
constexpr std::int64_t kUpdate2 = 20220102000000LL;
constexpr std::uint64_t kUpdate1Time = 132854688000000000ULL;
constexpr std::uint64_t kUpdate2Time = 132855552000000000ULL;
const std::string kFileAttributes = std::string("u\xA4\x81", 3);  // mode 0100644

// First update: a.txt (10 bytes), d/ and d/b.txt (20 bytes).
std::string FirstUpdate() {
  Update update;
  update.date = kUpdate1;
  update.firstFragment = 1;
  update.fragmentSizes = {10, 20};
  update.index = IndexRecord(20211201000000ULL, "a.txt", kFileAttributes, {1}) +
                 IndexRecord(20211201000000ULL, "d/", "", {}) +
                 IndexRecord(20211202000000ULL, "d/b.txt", kFileAttributes, {2});
  return UpdateBytes(update);
}

// Second update: deletes a.txt, changes d/b.txt (7 bytes), adds c.txt (5 bytes).
std::string SecondUpdate() {
  Update update;
  update.date = kUpdate2;
  update.firstFragment = 3;
  update.fragmentSizes = {5, 7};
  update.index = DeletionRecord("a.txt") +
                 IndexRecord(20211203000000ULL, "c.txt", kFileAttributes, {3}) +
                 IndexRecord(20211204000000ULL, "d/b.txt", kFileAttributes, {4});
  return UpdateBytes(update);
}

PluginConfig ConfigWithOneRule() {
  PluginConfig config;
  RuleDef rule;
  rule.name = u"Text";
  rule.patterns = {u"*.txt"};
  rule.kind = RuleKind::kCount;
  config.rules.push_back(rule);
  return config;
}

ScanResult Scan(const std::string& bytes, const PluginConfig& config = ConfigWithOneRule()) {
  TempDir dir;
  return ScanZpaqJournal(dir.WriteFile(u"test.zpaq", bytes), config);
}

void ExpectSecondUpdateListing(const ScanResult& result) {
  EXPECT_EQ(result.entryList, u"c.txt\nd/\nd/b.txt\n");
  EXPECT_EQ(result.entries, 3u);
  EXPECT_EQ(result.files, 2u);
  EXPECT_EQ(result.dirs, 1u);
  EXPECT_EQ(result.bytes, 12u);
  EXPECT_EQ(result.largestName, u"d/b.txt");
  EXPECT_EQ(result.largestSize, 7u);
}

TEST(ZpaqScan, JournalOfTwoUpdatesListsTheNewestState) {
  const std::string bytes = FirstUpdate() + SecondUpdate();
  TempDir dir;
  const ScanResult result = ScanZpaqJournal(dir.WriteFile(u"two.zpaq", bytes), ConfigWithOneRule());
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(result.complete);
  EXPECT_FALSE(result.cancelled);
  EXPECT_EQ(result.error, u"");
  EXPECT_EQ(result.format, u"ZPAQ (journaling)");
  EXPECT_EQ(result.filter, u"zpaq");
  EXPECT_EQ(result.lib, u"libzpaq 7.15");
  EXPECT_EQ(result.archiveSize, bytes.size());
  ExpectSecondUpdateListing(result);
  EXPECT_EQ(result.versions, 2u);
  EXPECT_EQ(result.versionNewest, kUpdate2Time);
  EXPECT_EQ(result.versionPrev, kUpdate1Time);
  EXPECT_FALSE(result.hasVersion2);
  ASSERT_EQ(result.ruleValues.size(), 1u);
  EXPECT_EQ(result.ruleValues[0].intValue, 2);
  EXPECT_EQ(result.extractValues.size(), 0u);
}

TEST(ZpaqScan, FileThatCannotBeOpenedLeavesCompleteUntouched) {
  TempDir dir;
  const ScanResult result = ScanZpaqJournal(dir.FilePath(u"missing.zpaq"), PluginConfig{});
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.complete);
  EXPECT_TRUE(result.archive);
  EXPECT_EQ(result.error, u"Cannot open file");
  EXPECT_TRUE(result.ruleValues.empty());
}

// Outcomes of streams that hold no journal index, or fail before one.
TEST(ZpaqScan, StreamsWithoutIndexGiveTheNoIndexOutcome) {
  Segment plain;
  plain.name = "notes.txt";
  plain.comment = "11";
  plain.content = "plain data!";
  Segment almost = JournalSegment(kUpdate1, 'i', 1, "");
  almost.comment = "0 jDC\x02";  // wrong trailer byte
  Segment shortName = JournalSegment(kUpdate1, 'i', 1, "");
  shortName.name.pop_back();
  Segment badKind = JournalSegment(kUpdate1, 'x', 1, "");
  Segment letterInDate = JournalSegment(kUpdate1, 'i', 1, "");
  letterInDate.name[10] = 'A';

  const struct {
    const char* what;
    std::string bytes;
    std::u16string error;
  } cases[] = {
      {"empty file", "", kNoIndex},
      // libzpaq takes "zPQ" at the very start of a file as a block without
      // its locator tag; its complaint about what follows is kept.
      {"zPQ followed by garbage", "zPQ\x02\x01garbage that is no block at all",
       u"Invalid component type"},
      {"zPQ of an unknown level", "zPQ\x09\x01", u"unsupported ZPAQ level"},
      {"plain ZPAQ stream", StoredBlock({plain}), kNoIndex},
      {"comment without the journal trailer", StoredBlock({almost}), kNoIndex},
      {"name of 27 bytes", StoredBlock({shortName}), kNoIndex},
      {"unknown kind letter", StoredBlock({badKind}), kNoIndex},
      {"letter in the date", StoredBlock({letterInDate}), kNoIndex},
      {"data segment only", StoredBlock({JournalSegment(kUpdate1, 'd', 1, "data")}), kNoIndex},
      {"first block needs more than 1 GiB",
       StoredBlock({JournalSegment(kUpdate1, 'c', 1, LittleEndian(0, 8))}, 28) + FirstUpdate(),
       u"ZPAQ block requires more than 1 GiB of memory"},
  };
  for (const auto& c : cases) {
    const ScanResult result = Scan(c.bytes);
    EXPECT_FALSE(result.ok) << c.what;
    EXPECT_FALSE(result.complete) << c.what;
    EXPECT_FALSE(result.cancelled) << c.what;
    EXPECT_EQ(result.error, c.error) << c.what;
    EXPECT_EQ(result.entries, 0u) << c.what;
    EXPECT_EQ(result.versions, 0u) << c.what;
    EXPECT_TRUE(result.ruleValues.empty()) << c.what;
  }
}

Segment DataSegmentDeclaring(const std::string& comment) {
  Segment segment = JournalSegment(20220103000000LL, 'd', 5, "data");
  segment.comment = comment;
  return segment;
}

Segment IndexDeclaring(std::uint64_t declaredSize) {
  Segment index = JournalSegment(kUpdate2, 'i', 1, IndexRecord(kUpdate2, "e.txt", "", {}));
  index.comment = JournalComment(declaredSize);  // a limit, not the exact size
  return index;
}

// A damaged block after a good update: the good part is listed, the scan is
// incomplete and says why.
TEST(ZpaqScan, DamageAfterTheFirstUpdateKeepsItsListing) {
  Segment overflowing = JournalSegment(kUpdate2, 'i', 1, IndexRecord(1, "x", "", {}));
  overflowing.comment = JournalComment(5);
  Update badTable;
  badTable.date = kUpdate2;
  badTable.index = IndexRecord(kUpdate2, "z", "", {});
  std::string badTableBytes = UpdateBytes(badTable);
  // The h content of an update without fragments is 4 bytes; make it 5.
  const std::string goodH = StoredBlock({JournalSegment(kUpdate2, 'h', 1, LittleEndian(0, 4)),
                                         JournalSegment(kUpdate2, 'i', 1, badTable.index)});
  const std::string badH = StoredBlock({JournalSegment(kUpdate2, 'h', 1, LittleEndian(0, 5)),
                                        JournalSegment(kUpdate2, 'i', 1, badTable.index)});
  badTableBytes.replace(badTableBytes.find(goodH), goodH.size(), badH);
  const std::string truncated = SecondUpdate().substr(0, SecondUpdate().size() - 30);

  const struct {
    const char* what;
    std::string tail;
    std::u16string error;
  } cases[] = {
      {"declared size above 256 MiB on a data segment",
       StoredBlock({DataSegmentDeclaring("268435457 jDC\x01")}), u"ZPAQ index block is too large"},
      {"declared size with many leading digits",
       StoredBlock(
           {DataSegmentDeclaring("00000000000000000000000000000000000099999999999 jDC\x01")}),
       u"ZPAQ index block is too large"},
      {"comment without a size", StoredBlock({DataSegmentDeclaring(" jDC\x01")}),
       u"ZPAQ block size missing"},
      {"content larger than declared", StoredBlock({overflowing}), u"StringBuffer overflow"},
      {"block needing more than 1 GiB",
       StoredBlock({JournalSegment(kUpdate2, 'c', 1, LittleEndian(0, 8))}, 28),
       u"ZPAQ block requires more than 1 GiB of memory"},
      // 4 * 2^25 bytes of H: the model is never allocated.
      {"index block needing 128 MiB",
       StoredBlock({JournalSegment(kUpdate2, 'c', 1, LittleEndian(0, 8))}, 25),
       u"ZPAQ index block requires more than 64 MiB of memory"},
      {"index segment declaring more than 64 MiB", StoredBlock({IndexDeclaring(67108865)}),
       u"ZPAQ index block is too large"},
      {"fragment table of 5 bytes", badTableBytes, u"bad ZPAQ fragment table"},
      {"index record past the end",
       StoredBlock({JournalSegment(kUpdate2, 'i', 1, LittleEndian(kUpdate2, 8) + "unterminated")}),
       u"bad ZPAQ index entry"},
  };
  for (const auto& c : cases) {
    const ScanResult result = Scan(FirstUpdate() + c.tail);
    EXPECT_TRUE(result.ok) << c.what;
    EXPECT_FALSE(result.complete) << c.what;
    EXPECT_FALSE(result.cancelled) << c.what;
    EXPECT_EQ(result.error, c.error) << c.what;
    EXPECT_EQ(result.entryList, u"a.txt\nd/\nd/b.txt\n") << c.what;
    EXPECT_EQ(result.bytes, 30u) << c.what;
    EXPECT_EQ(result.ruleValues.size(), 1u) << c.what;
  }

  // Whatever libzpaq says about a stream that ends inside a block is kept.
  const ScanResult cut = Scan(FirstUpdate() + truncated);
  EXPECT_TRUE(cut.ok);
  EXPECT_FALSE(cut.complete);
  EXPECT_NE(cut.error, u"");
  EXPECT_EQ(cut.files, 2u);
}

// Data blocks are passed over without their model, so they may declare more
// than a journal block that is decompressed.
TEST(ZpaqScan, DeclaredSizesAndModelsUpToTheLimitsAreAccepted) {
  const std::string tail = StoredBlock({DataSegmentDeclaring("268435456 jDC\x01")}, 25) +
                           StoredBlock({IndexDeclaring(67108864)});
  const ScanResult result = Scan(FirstUpdate() + tail);
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(result.complete);
  EXPECT_EQ(result.error, u"");
  EXPECT_EQ(result.entryList, u"a.txt\nd/\nd/b.txt\ne.txt\n");
  EXPECT_EQ(result.versions, 3u);  // the data segment's date counts too
}

TEST(ZpaqScan, OtherSegmentsAndChecksumsArePassedOver) {
  Segment plain;
  plain.name = "readme";
  plain.comment = "5";
  plain.content = "hello";
  Segment journalLookalike = JournalSegment(20300101000000LL, 'i', 1, "garbage that is no index");
  journalLookalike.name[0] = 'J';
  std::string second = SecondUpdate();
  const std::string withChecksums = [] {
    Update update;
    update.date = kUpdate2;
    update.firstFragment = 3;
    update.fragmentSizes = {5, 7};
    Segment h = JournalSegment(kUpdate2, 'h', 3, zpaqtest::FragmentTable({5, 7}));
    h.checksum = true;
    Segment i = JournalSegment(kUpdate2, 'i', 1,
                               DeletionRecord("a.txt") +
                                   IndexRecord(20211203000000ULL, "c.txt", kFileAttributes, {3}) +
                                   IndexRecord(20211204000000ULL, "d/b.txt", kFileAttributes, {4}));
    i.checksum = true;
    Segment c = JournalSegment(kUpdate2, 'c', 3, LittleEndian(0, 8));
    c.checksum = true;
    return StoredBlock({c}) + StoredBlock({JournalSegment(kUpdate2, 'd', 3, "xxxxxxxxxxxx")}) +
           StoredBlock({h, i});
  }();
  for (const std::string& bytes :
       {FirstUpdate() + StoredBlock({plain}) + StoredBlock({journalLookalike}) + second,
        FirstUpdate() + "some bytes between blocks" + withChecksums}) {
    const ScanResult result = Scan(bytes);
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(result.error, u"");
    ExpectSecondUpdateListing(result);
    EXPECT_EQ(result.versions, 2u);
  }
}

constexpr std::int64_t kExactDataSize = INT64_MIN;

// A second update with 1.5 MiB of data whose c segment announces `announced`
// bytes of data blocks (kExactDataSize: the data block's size); `dataComment`,
// when given, replaces the comment of its data segment.
std::string LargeSecondUpdate(std::int64_t announced, const std::string& dataComment = "") {
  constexpr std::uint32_t kLarge = 1536 * 1024;
  Segment data = JournalSegment(kUpdate2, 'd', 3, std::string(kLarge, 'x'));
  if (!dataComment.empty()) data.comment = dataComment;
  const std::string dataBlock = StoredBlock({data});
  if (announced == kExactDataSize) announced = static_cast<std::int64_t>(dataBlock.size());
  return StoredBlock({JournalSegment(kUpdate2, 'c', 3,
                                     LittleEndian(static_cast<std::uint64_t>(announced), 8))}) +
         dataBlock +
         StoredBlock({JournalSegment(kUpdate2, 'h', 3, zpaqtest::FragmentTable({kLarge})),
                      JournalSegment(kUpdate2, 'i', 1,
                                     IndexRecord(20211203000000ULL, "large.bin", "", {3}))});
}

// Large data blocks are jumped over from the end of the c block, as the
// archiver's own listing does; small ones, and sizes that do not fit the
// file, are read through. A data segment whose comment would stop the walk
// shows which way was taken.
TEST(ZpaqScan, LargeUpdateDataIsJumpedOverWhenItsSizeFitsTheFile) {
  const struct {
    const char* what;
    std::int64_t announced;
    bool jumped;
  } cases[] = {
      {"exact size", kExactDataSize, true},
      {"size into the middle of the data", 1400000, true},
      {"no size", 0, false},
      {"size below the jump threshold", 1000, false},
      {"size past the end of the file", 1LL << 40, false},
      {"unfinished update", -1, false},
  };
  for (const auto& c : cases) {
    const ScanResult result = Scan(FirstUpdate() + LargeSecondUpdate(c.announced));
    EXPECT_TRUE(result.complete) << c.what;
    EXPECT_EQ(result.entryList, u"a.txt\nd/\nd/b.txt\nlarge.bin\n") << c.what;
    EXPECT_EQ(result.bytes, 30u + 1536u * 1024u) << c.what;

    const ScanResult damaged =
        Scan(FirstUpdate() + LargeSecondUpdate(c.announced, "300000000 jDC\x01"));
    EXPECT_EQ(damaged.complete, c.jumped) << c.what;
    EXPECT_EQ(damaged.error, c.jumped ? u"" : u"ZPAQ index block is too large") << c.what;
  }
}

TEST(ZpaqScan, MaxEntriesMakesTheListingIncomplete) {
  PluginConfig config = ConfigWithOneRule();
  config.MaxEntries = 2;
  const ScanResult result = Scan(FirstUpdate() + SecondUpdate(), config);
  EXPECT_TRUE(result.ok);
  EXPECT_FALSE(result.complete);
  EXPECT_EQ(result.error, u"");
  // a.txt and d/ fill the table; d/b.txt is dropped; a.txt is deleted, then
  // c.txt finds room again.
  EXPECT_EQ(result.entryList, u"c.txt\nd/\n");
}

TEST(ZpaqScan, JournalOfExactlyMaxEntriesFilesIsComplete) {
  PluginConfig config = ConfigWithOneRule();
  config.MaxEntries = 3;  // a.txt, d/ and d/b.txt
  const ScanResult result = Scan(FirstUpdate(), config);
  EXPECT_TRUE(result.complete);
  EXPECT_EQ(result.entries, 3u);
}

// ZPAQL "JMP -2": jumps back onto itself for ever.
const char kEndlessProgram[] = "\x3F\xFE";

TEST(ZpaqScan, ZpaqlProgramThatNeverHaltsIsStoppedByTheTimeOut) {
  PluginConfig config = ConfigWithOneRule();
  config.ScanTimeoutMs = 1000;  // time enough for the first update on a busy machine
  const std::string endless =
      StoredBlock({JournalSegment(kUpdate2, 'i', 1, IndexRecord(kUpdate2, "e.txt", "", {}))}, 0,
                  kEndlessProgram);
  const ScanResult result = Scan(FirstUpdate() + endless, config);
  EXPECT_TRUE(result.ok);
  EXPECT_FALSE(result.complete);
  EXPECT_FALSE(result.cancelled);
  EXPECT_EQ(result.error, u"");
  EXPECT_EQ(result.entryList, u"a.txt\nd/\nd/b.txt\n");
}

// The listing after an interrupted walk has a deadline of its own but still
// obeys a stop request: here one that arrives as the walk's deadline passes.
// Whether the walk then ends by its time-out or by the request (two clock
// reads apart, so either may come first), the listing must list nothing.
TEST(ZpaqScan, StopRequestEndsTheListingAfterATimeOut) {
  PluginConfig config = ConfigWithOneRule();
  const std::string endless =
      StoredBlock({JournalSegment(kUpdate2, 'i', 1, IndexRecord(kUpdate2, "e.txt", "", {}))}, 0,
                  kEndlessProgram);
  TempDir dir;
  const std::u16string path = dir.WriteFile(u"test.zpaq", FirstUpdate() + endless);
  const ScanBudget* walkBudget = nullptr;
  const ScanBudget budget(1000, 1000, [&walkBudget] {
    return walkBudget != nullptr && walkBudget->TimedOut();
  });
  walkBudget = &budget;
  const ScanResult result = ScanZpaqJournal(path, config, budget);
  EXPECT_TRUE(result.ok);  // the first update's index was read
  EXPECT_TRUE(result.cancelled);
  EXPECT_FALSE(result.complete);
  EXPECT_EQ(result.entries, 0u);
  EXPECT_EQ(result.entryList, u"");
}

TEST(ZpaqScan, TimeOutBeforeAnyIndexGivesTheNoIndexOutcome) {
  PluginConfig config = ConfigWithOneRule();
  config.ScanTimeoutMs = 0;  // the first check, after the first block header, fires
  const ScanResult result = Scan(FirstUpdate() + SecondUpdate(), config);
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.complete);
  EXPECT_FALSE(result.cancelled);
  EXPECT_EQ(result.error, kNoIndex);
}

// Damaged copies of a small journal: every byte flipped, every length cut.
// Only the absence of crashes, hangs and broken invariants is asserted.
TEST(ZpaqScan, DamagedJournalsNeverBreakTheResult) {
  const std::string journal = FirstUpdate() + SecondUpdate();
  TempDir dir;
  const PluginConfig config = ConfigWithOneRule();
  auto check = [&](const std::string& bytes, const std::string& what) {
    const ScanResult result = ScanZpaqJournal(dir.WriteFile(u"damaged.zpaq", bytes), config);
    EXPECT_EQ(result.entries, result.files + result.dirs) << what;
    if (!result.ok) {
      EXPECT_FALSE(result.complete) << what;
      EXPECT_NE(result.error, u"") << what;
      EXPECT_EQ(result.entries, 0u) << what;
    } else {
      EXPECT_EQ(result.ruleValues.size(), 1u) << what;
      EXPECT_LE(result.entries, 5u) << what;
    }
  };
  for (std::size_t i = 0; i < journal.size(); ++i) {
    std::string damaged = journal;
    damaged[i] = static_cast<char>(damaged[i] ^ 0x55);
    check(damaged, "flipped byte " + std::to_string(i));
  }
  for (std::size_t size = 0; size < journal.size(); ++size) {
    check(journal.substr(0, size), "cut at " + std::to_string(size));
  }
}

}  // namespace
}  // namespace crateview
