// Table readers, date conversion, version dates and listing of the ZPAQ
// journal, driven with contents built byte by byte.
#include "zpaq/zpaq_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "zpaq/zpaq_test_support.h"

namespace crateview {
namespace {

using zpaqtest::DeletionRecord;
using zpaqtest::FragmentTable;
using zpaqtest::IndexRecord;
using zpaqtest::LittleEndian;

// Both constants are one instant in two forms: the journal's decimal YYYYMMDDhhmmss digits, and a
// count of 100 ns units since 1601. Tests write kDate1 + 1, + 2 or + 5 for later dates, which
// works because the seconds stay below 60 (05 becomes 06, 07 or 10).
constexpr std::uint64_t kDate1 = 20210102030405ULL;  // 2021-01-02 03:04:05 UTC
constexpr std::uint64_t kFileTime1 = 132540302450000000ULL;
// The letter is followed by the mode, low byte first: ED 81 reads as 0x81ED, octal 0100755.
const std::string kUnixFile = std::string("u\xED\x81", 3);  // mode 0100755
const std::string kUnixDir = std::string("u\xED\x41", 3);   // mode 040755

// Every fragment size the tables hold, by number; checks on the way that the
// runs are sorted, disjoint and agree with ZpaqFragmentSize.
std::map<std::uint32_t, std::uint64_t> Sizes(const ZpaqJournalTables& tables) {
  // Flattens the runs into number and size pairs, so tests compare tables by content, however the
  // reader split them into runs.
  std::map<std::uint32_t, std::uint64_t> sizes;
  // Held in 64 bits because a run that includes number 2^32 - 1 ends at 2^32; in 32 bits that
  // would become 0 and let a following run pass the order check.
  std::uint64_t end = 0;  // one past the last number of the previous run
  for (const ZpaqFragmentRun& run : tables.fragmentRuns) {
    EXPECT_FALSE(run.sizes.empty());
    EXPECT_GE(run.first, end) << "runs overlap or are out of order";
    end = std::uint64_t{run.first} + run.sizes.size();
    EXPECT_LE(end, 0x100000000u) << "a run passes 2^32 - 1";
    for (std::size_t i = 0; i < run.sizes.size(); ++i) {
      const auto number = static_cast<std::uint32_t>(run.first + i);
      sizes[number] = run.sizes[i];
      std::uint64_t found = 0;
      EXPECT_TRUE(ZpaqFragmentSize(tables, number, &found));
      EXPECT_EQ(found, run.sizes[i]);
    }
  }
  // fragmentCount has to count distinct numbers: a size that replaced an earlier one is counted
  // once.
  EXPECT_EQ(sizes.size(), tables.fragmentCount);
  return sizes;
}

// The message of the ZpaqError `work` throws, or "(no error)".
std::string ZpaqErrorOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const ZpaqError& e) {
    return e.what();
  }
  return "(no error)";
}

// A table is 4 leading bytes and then 24 bytes for each fragment, so 28 holds one and 52 holds
// two, while 27 and 51 are a byte short. The content is filled with zeros, and a fragment of size
// zero is still an entry.
TEST(ZpaqFragmentTable, SizeMustBeFourPlusWholeRecords) {
  const struct {
    std::size_t size;
    bool valid;
  } cases[] = {{0, false},  {3, false}, {4, true},   {5, false},
               {27, false}, {28, true}, {51, false}, {52, true}};
  for (const auto& c : cases) {
    ZpaqJournalTables tables;
    const std::string content(c.size, '\0');
    const std::string error = ZpaqErrorOf([&] { ReadFragmentTable(tables, 1, content); });
    EXPECT_EQ(error, c.valid ? "(no error)" : "bad ZPAQ fragment table") << "size " << c.size;
    // The condition keeps c.size - 4 from wrapping for sizes 0 and 3, and requires that a refused
    // table leaves no fragments behind.
    EXPECT_EQ(Sizes(tables).size(), c.valid ? (c.size - 4) / 24 : 0) << "size " << c.size;
  }
}

// The first table gives 7 the size 100 and 8 the size 0xFFFFFFFF; the second starts at 8 and
// overwrites that one with 5.
TEST(ZpaqFragmentTable, NumbersFragmentsFromFirstAndReplacesEarlierSizes) {
  ZpaqJournalTables tables;
  ReadFragmentTable(tables, 7, FragmentTable({100, 0xFFFFFFFFu}));
  ReadFragmentTable(tables, 8, FragmentTable({5}));
  const std::map<std::uint32_t, std::uint64_t> expected{{7, 100}, {8, 5}};
  EXPECT_EQ(Sizes(tables), expected);
}

TEST(ZpaqFragmentTable, NumbersWrapAtTwoToThe32) {
  ZpaqJournalTables tables;
  // The first record gets number 0xFFFFFFFF and the second wraps to 0. Sizes refuses a run that
  // passes 2^32 - 1, so the reader has to hold this one table as two runs.
  ReadFragmentTable(tables, 0xFFFFFFFFu, FragmentTable({1, 2}));
  const std::map<std::uint32_t, std::uint64_t> expected{{0, 2}, {0xFFFFFFFFu, 1}};
  EXPECT_EQ(Sizes(tables), expected);
}

// Whatever order and overlap the tables come in, the sizes are those of a
// plain map written table by table, record by record.
TEST(ZpaqFragmentTable, TablesInAnyOrderGiveTheSizesOfTheLastTableNamingEachNumber) {
  using Table = std::pair<std::uint32_t, std::vector<std::uint32_t>>;
  // Results of the less plain rows: the third ends as 1:1, 2:2, 3:30, 4:40, 5:50, 6:60; the fifth
  // as 3:7, 4:8, 5:0, 6:10; the last as 0xFFFFFFFE:1, 0xFFFFFFFF:5, 0:9, 1:4.
  const std::vector<std::vector<Table>> sequences = {
      {{1, {10, 11, 12}}, {4, {13, 14}}, {6, {15}}},                // the archiver's order
      {{10, {1, 2}}, {1, {3, 4}}, {5, {5}}, {20, {6}}},              // out of order, with gaps
      {{1, {1, 2, 3, 4}}, {3, {30, 40, 50, 60}}},                   // overlap that runs on
      {{5, {1, 2}}, {3, {7, 8, 9, 10, 11}}},                        // covers a run and more
      {{4, {1}}, {6, {2}}, {3, {7, 8, 9, 10}}, {5, {0}}},           // bridges two runs
      {{0xFFFFFFFEu, {1, 2, 3, 4}}, {0, {9}}, {0xFFFFFFFFu, {5}}},  // wraps at 2^32
  };
  for (std::size_t k = 0; k < sequences.size(); ++k) {
    ZpaqJournalTables tables;
    std::map<std::uint32_t, std::uint64_t> expected;
    for (const auto& [first, sizes] : sequences[k]) {
      ReadFragmentTable(tables, first, FragmentTable(sizes));
      for (std::size_t m = 0; m < sizes.size(); ++m) {
        // The cast wraps the expected number as the reader must: first 0xFFFFFFFE with m = 2 gives
        // number 0.
        expected[static_cast<std::uint32_t>(first + m)] = sizes[m];
      }
    }
    EXPECT_EQ(Sizes(tables), expected) << "sequence " << k;
    std::uint64_t size = 0;
    // No sequence names fragment 1000, so the lookup has to report a miss instead of a size.
    EXPECT_FALSE(ZpaqFragmentSize(tables, 1000, &size)) << "sequence " << k;
  }
}

// The tables' memory is bounded: each new fragment size, file record and
// update date is charged, replacements and deletions give back what they free.
TEST(ZpaqTablesMemory, PassingTheBudgetEndsTheReadWithItsError) {
  ZpaqJournalTables tables;
  // Exactly enough for one run of three sizes. The second table names the same numbers 1 to 3, so
  // charging it again would already fail; number 4 in the third table is new and must fail.
  tables.memoryBudget = ZpaqFragmentRunMemory(3);
  EXPECT_EQ(ZpaqErrorOf([&] {
              ReadFragmentTable(tables, 1, FragmentTable({1, 2, 3}));
            }),
            "(no error)");
  EXPECT_EQ(ZpaqErrorOf([&] {
              ReadFragmentTable(tables, 1, FragmentTable({4, 5, 6}));
            }),
            "(no error)")
      << "sizes of known fragments replace, they add nothing";
  EXPECT_EQ(ZpaqErrorOf([&] { ReadFragmentTable(tables, 4, FragmentTable({7})); }),
            kZpaqTablesTooLarge);

  ZpaqJournalTables files;
  files.memoryBudget = ZpaqFileRecordMemory(1, 2);  // one file "a" with two fragments
  ReadIndexSegment(files, IndexRecord(kDate1, "a", "", {1, 2}), 10, nullptr);
  // Equality, not a bound: what the reader charges has to match ZpaqFileRecordMemory to the byte.
  EXPECT_EQ(files.memoryUsed, files.memoryBudget);
  // Five fragments need more than the list of two gives back. The refused update must leave the
  // account balanced, since the deletion that follows has to bring it down to 2.
  EXPECT_EQ(ZpaqErrorOf([&] {
              ReadIndexSegment(files, IndexRecord(kDate1, "a", "", {1, 2, 3, 4, 5}), 10, nullptr);
            }),
            kZpaqTablesTooLarge);
  ReadIndexSegment(files, DeletionRecord("a"), 10, nullptr);
  EXPECT_EQ(files.memoryUsed, 2u) << "the deleted name and its zero byte stay held";
  // This record fits beside the 2 bytes still held, because its single fragment lives inside the
  // record while the budget was made for a list of two.
  EXPECT_EQ(ZpaqErrorOf([&] {
              ReadIndexSegment(files, IndexRecord(kDate1, "b", "", {1}), 10, nullptr);
            }),
            "(no error)");
}

// Names of deleted files stay in the name arena until they outweigh the live
// names (and pass 1 MiB); then the arena is compacted and they are given back.
TEST(ZpaqTablesMemory, NamesOfDeletedFilesAreGivenBackWhenTheyOutweighTheLiveOnes) {
  ZpaqJournalTables tables;
  const std::string kept(100, 'k');
  ReadIndexSegment(tables, IndexRecord(kDate1, kept, "", {1}), 1000, nullptr);
  // Baseline with one live file; the bounds at the end add to it what dead names may hold.
  const std::uint64_t oneFile = tables.memoryUsed;
  const std::string longName(1000, 'x');
  std::uint64_t mostUsed = 0;
  for (int round = 0; round < 3000; ++round) {  // 3 MB of names come and go
    const std::string name = longName + std::to_string(round);
    // Addition and deletion share one segment, so after each round `kept` is the single live file
    // and another name of 1,001 to 1,004 characters is dead. Without compaction, 3000 rounds would
    // hold about 3 MB.
    ReadIndexSegment(tables, IndexRecord(kDate1, name, "", {2, 3}) + DeletionRecord(name), 1000,
                     nullptr);
    mostUsed = std::max(mostUsed, tables.memoryUsed);
  }
  // Usage is sampled between segments, when the latest name is already deleted. The two extra
  // records are slack for the name that takes the arena past its 1 MiB threshold; 1100 rounds the
  // longest name, 1,004 characters, up.
  EXPECT_LT(mostUsed, oneFile + (1u << 20) + 2 * ZpaqFileRecordMemory(1100, 2));
  EXPECT_LT(tables.memoryUsed, oneFile + (1u << 20));
  ASSERT_EQ(tables.files.size(), 1u);
  EXPECT_EQ(tables.files.begin()->first.text, kept) << "the live name moved intact";
  // Lookup by name has to work after the move as well, not just the text of the first key.
  EXPECT_EQ(tables.files.count(kept), 1u);
  // nameBytes covers the text of live names without their zero bytes, so it is 100 here.
  EXPECT_EQ(tables.nameBytes, kept.size());
}

TEST(ZpaqTablesMemory, UpdateDatesAndLongNamesAreCharged) {
  ZpaqJournalTables dates;
  // Room for two distinct dates: the repeated one must be recognised without a charge, and the
  // refused third must not stay in the set.
  dates.memoryBudget = 2 * ZpaqDateMemory();
  AddTransactionDate(dates, 20200101000000);
  AddTransactionDate(dates, 20200101000000);
  AddTransactionDate(dates, 20210101000000);
  EXPECT_EQ(dates.memoryUsed, dates.memoryBudget) << "a date seen again costs nothing";
  EXPECT_EQ(ZpaqErrorOf([&] { AddTransactionDate(dates, 20220101000000); }),
            kZpaqTablesTooLarge);
  EXPECT_EQ(dates.transactionDates.size(), 2u);

  // Nodes take at least their links and value; names take their bytes.
  EXPECT_GE(ZpaqFragmentRunMemory(100), ZpaqFragmentRunMemory(1) + 396);
  // These are lower bounds: 199 more name bytes cost at least 199, and 100 fragment numbers cost
  // at least 4 bytes each.
  EXPECT_GE(ZpaqFileRecordMemory(200, 0), ZpaqFileRecordMemory(1, 0) + 199);
  EXPECT_GE(ZpaqFileRecordMemory(1, 100), ZpaqFileRecordMemory(1, 0) + 400);
  EXPECT_EQ(ZpaqFileRecordMemory(1, 1), ZpaqFileRecordMemory(1, 0))
      << "a single fragment is held in the record";
}

// The budget is 16 MiB plus 256 bytes for each allowed entry, up to 256 MiB, a cap reached at
// 983,040 entries. The last case also needs 64-bit arithmetic, as 256 * 2,000,000,000 does not fit
// in 32 bits.
TEST(ZpaqTablesMemory, BudgetFollowsTheEntryLimitUpToItsCap) {
  EXPECT_EQ(ZpaqTablesMemoryBudget(1), (16u << 20) + 256);
  EXPECT_EQ(ZpaqTablesMemoryBudget(500000), (16u << 20) + 256u * 500000);
  EXPECT_EQ(ZpaqTablesMemoryBudget(2000000000), 256u << 20);
}

// 10000 records pass the marks 4096 and 8192, hence two calls; a check ahead of the first record
// would make it three.
TEST(ZpaqFragmentTable, ReadIsCheckedEvery4096Records) {
  ZpaqJournalTables tables;
  int checks = 0;
  ReadFragmentTable(tables, 1, FragmentTable(std::vector<std::uint32_t>(10000, 1)),
                    [&] { ++checks; });
  EXPECT_EQ(checks, 2);
}

// After the first segment b and gone remain, as a is added and then deleted. The second segment
// works on the same tables: it brings a back with a fresh record, replaces b by one without
// fragments and removes gone. Deleting a name that is not held changes nothing and is no error.
TEST(ZpaqIndexSegment, ReplaysAdditionsChangesAndDeletionsInOrder) {
  ZpaqJournalTables tables;
  ReadIndexSegment(tables,
                   IndexRecord(kDate1, "a", kUnixFile, {1}) +
                       IndexRecord(kDate1, "b", kUnixFile, {2}) +
                       IndexRecord(kDate1, "gone", "", {3}) + DeletionRecord("a"),
                   100, nullptr);
  ReadIndexSegment(tables,
                   IndexRecord(kDate1 + 1, "a", kUnixFile, {4, 5}) +
                       IndexRecord(kDate1 + 2, "b", kUnixFile, {}) + DeletionRecord("gone") +
                       DeletionRecord("never-there"),
                   100, nullptr);
  ASSERT_EQ(tables.files.size(), 2u);
  const ZpaqFileRecord& a = tables.files.at("a");
  EXPECT_EQ(a.date, kDate1 + 1);
  EXPECT_EQ(a.fragments, (std::vector<std::uint32_t>{4, 5}));
  const ZpaqFileRecord& b = tables.files.at("b");
  EXPECT_EQ(b.date, kDate1 + 2);
  EXPECT_TRUE(b.fragments.empty());
  EXPECT_FALSE(tables.limitHit);
}

// After 'w' come up to 4 little-endian bytes of Windows attributes, where 0x10 marks a directory;
// after 'u' up to 3 bytes of Unix mode, where 0x4000 does. Absent bytes count as zero, so 'w' and
// 0x10 are enough, and a different letter such as 'x' decides nothing.
TEST(ZpaqIndexSegment, DirectoryFromAttributesOrTrailingSlash) {
  const struct {
    const char* name;
    // Values with zero bytes are built with an explicit length, since a plain literal would end at
    // the first zero.
    std::string attributes;
    bool isDir;
  } cases[] = {
      {"dir/", "", true},
      {"file", "", false},
      {"file", std::string("w\x10\x00\x00\x00", 5), true},
      {"file", std::string("w\x20\x00\x00\x00", 5), false},
      {"dir/", std::string("w\x20\x00\x00\x00", 5), true},  // the name still decides
      {"file", std::string("w\x10", 2), true},
      {"file", std::string("w\x00\x00\x00\x00\x10", 6), false},  // only 4 bytes count
      {"file", kUnixDir, true},
      {"file", kUnixFile, false},
      {"file", std::string("u\x00\x40\x00", 4), true},
      {"file", std::string("u\x00\x00\x00\x40", 5), false},  // only 3 bytes count
      {"file", "w", false},
      {"file", std::string("x\x10\x00", 3), false},
  };
  for (const auto& c : cases) {
    ZpaqJournalTables tables;
    ReadIndexSegment(tables, IndexRecord(kDate1, c.name, c.attributes, {}), 10, nullptr);
    ASSERT_EQ(tables.files.size(), 1u);
    EXPECT_EQ(tables.files.begin()->second.isDir, c.isDir)
        << c.name << " attributes of " << c.attributes.size() << " bytes";
  }
}

// Each tail starts with a nonzero date, because a zero date would make it a deletion, which ends
// after the name. A record has to be read in full before it changes the tables: "kept" stays, and
// "n" must not appear half-read.
TEST(ZpaqIndexSegment, RecordRunningPastTheEndIsRejectedAfterEarlierRecordsApply) {
  const std::string good = IndexRecord(kDate1, "kept", kUnixFile, {1});
  const std::string date = LittleEndian(kDate1, 8);
  const struct {
    const char* what;
    std::string tail;
  } cases[] = {
      {"name without its zero byte", date + "unterminated"},
      {"attribute length cut", date + std::string("n\0\x03\x00", 4)},
      {"attributes past the end", date + std::string("n\0", 2) + LittleEndian(50, 4) + "w"},
      {"fragment count missing", date + std::string("n\0", 2) + LittleEndian(0, 4) + "\x01"},
      {"fragment count above what remains", date + std::string("n\0", 2) + LittleEndian(0, 4) +
                                                LittleEndian(3, 4) + LittleEndian(1, 4) +
                                                LittleEndian(2, 4) + "\x03\x00\x00"},
      {"huge fragment count", date + std::string("n\0", 2) + LittleEndian(0, 4) +
                                  LittleEndian(0xFFFFFFFFu, 4) + LittleEndian(1, 4)},
  };
  for (const auto& c : cases) {
    ZpaqJournalTables tables;
    // In the fifth case three fragments need 12 bytes and 11 remain. In the last the count claims
    // almost 16 GiB of numbers while 4 bytes remain, so it has to be measured against the
    // remainder.
    const std::string content = good + c.tail;
    EXPECT_EQ(ZpaqErrorOf([&] { ReadIndexSegment(tables, content, 10, nullptr); }),
              "bad ZPAQ index entry")
        << c.what;
    EXPECT_EQ(tables.files.count("kept"), 1u) << c.what;
    EXPECT_EQ(tables.files.count("n"), 0u) << c.what;
  }
}

// The other side of the limit tested above: three fragments need 12 bytes and exactly 12 remain.
TEST(ZpaqIndexSegment, FragmentCountFillingTheRestExactlyIsAccepted) {
  ZpaqJournalTables tables;
  ReadIndexSegment(tables, IndexRecord(kDate1, "f", "", {9, 8, 7}), 10, nullptr);
  EXPECT_EQ(tables.files.at("f").fragments, (std::vector<std::uint32_t>{9, 8, 7}));
}

// The shortest record has 9 bytes, 8 for the date and the zero byte of an empty name. With 1 to 8
// bytes left the replay ends quietly and keeps what it has read.
TEST(ZpaqIndexSegment, RemainderShorterThanARecordIsIgnored) {
  for (std::size_t junk = 1; junk <= 8; ++junk) {
    ZpaqJournalTables tables;
    const std::string content = IndexRecord(kDate1, "f", "", {1}) + std::string(junk, '\x7F');
    EXPECT_EQ(ZpaqErrorOf([&] { ReadIndexSegment(tables, content, 10, nullptr); }), "(no error)")
        << junk << " bytes left";
    EXPECT_EQ(tables.files.size(), 1u);
  }
}

// With room for two names, a and b fill the table and c is dropped, which sets limitHit. The
// second record of a updates it in place, deleting b frees a slot that d takes, and e is dropped
// again.
TEST(ZpaqIndexSegment, MaxEntriesDropsNewNamesButKeepsUpdatesAndDeletions) {
  ZpaqJournalTables tables;
  ReadIndexSegment(tables,
                   IndexRecord(kDate1, "a", "", {1}) + IndexRecord(kDate1, "b", "", {2}) +
                       IndexRecord(kDate1, "c", "", {3}) + IndexRecord(kDate1 + 5, "a", "", {4}) +
                       DeletionRecord("b") + IndexRecord(kDate1, "d", "", {5}) +
                       IndexRecord(kDate1, "e", "", {6}),
                   2, nullptr);
  EXPECT_TRUE(tables.limitHit);
  ASSERT_EQ(tables.files.size(), 2u);
  EXPECT_EQ(tables.files.at("a").date, kDate1 + 5);
  EXPECT_EQ(tables.files.count("d"), 1u);  // room again after b was deleted
}

TEST(ZpaqIndexSegment, MaxEntriesZeroKeepsNothing) {
  ZpaqJournalTables tables;
  ReadIndexSegment(tables, IndexRecord(kDate1, "a", "", {}), 0, nullptr);
  EXPECT_TRUE(tables.files.empty());
  EXPECT_TRUE(tables.limitHit);
}

TEST(ZpaqIndexSegment, PeriodicCheckRunsBeforeEachRecordAndMayStopTheReplay) {
  ZpaqJournalTables tables;
  int calls = 0;
  const ZpaqPeriodicCheck check = [&] {
    // The third call comes ahead of the third record, so two files are stored when the exception
    // leaves ReadIndexSegment. Records already replayed are not undone.
    if (++calls == 3) throw ScanAbort{true};
  };
  const std::string content = IndexRecord(kDate1, "1", "", {}) + IndexRecord(kDate1, "2", "", {}) +
                              IndexRecord(kDate1, "3", "", {});
  // Starts as false, so the check below also proves that ScanAbort arrived here with its flag
  // intact.
  bool cancelled = false;
  try {
    ReadIndexSegment(tables, content, 10, check);
  } catch (const ScanAbort& abort) {
    cancelled = abort.cancelled;
  }
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(tables.files.size(), 2u);
}

// Zero doubles as the answer for an invalid date. The input is a plain decimal number, so each
// field needs its own range check, and the day depends on month and leap year. One second after
// the 1601 epoch gives 10,000,000 units of 100 ns; the fifteen-digit case is the year 10000.
TEST(ZpaqDate, ConvertsValidTimesAndRefusesInvalidOnes) {
  const struct {
    std::uint64_t date;
    std::uint64_t fileTime;
  } cases[] = {
      {kDate1, kFileTime1},
      {20200229120000ULL, 132274512000000000ULL},  // leap day
      {99991231235959ULL, 2650467743990000000ULL},
      {16010101000001ULL, 10000000ULL},
      {16010101000000ULL, 0},  // the epoch itself is file time 0, "no time"
      {16001231235959ULL, 0},  // before 1601
      {100000000000000ULL, 0},
      {20210229120000ULL, 0},  // 29 February of a common year
      {20210230120000ULL, 0},  // 30 February
      {20210431120000ULL, 0},  // 31 April
      {20211301000000ULL, 0},  // month 13
      {20210001000000ULL, 0},  // month 0
      {20210100000000ULL, 0},  // day 0
      {20210132000000ULL, 0},  // day 32
      {20210101240000ULL, 0},  // hour 24
      {20210101006000ULL, 0},  // minute 60
      {20210101000060ULL, 0},  // second 60
      {0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ZpaqDateToFileTime(c.date), c.fileTime) << c.date;
}

// Dates arrive unordered and 3 January comes twice, so five calls make four versions. version2
// takes the third newest; 1 January is counted but gets no field. Neighbouring values differ by
// 864,000,000,000, one day in 100 ns units.
TEST(ZpaqVersions, NewestThreeDatesOfTheJournal) {
  ZpaqJournalTables tables;
  for (std::int64_t date :
       {20220104000000LL, 20220101000000LL, 20220103000000LL, 20220102000000LL, 20220103000000LL}) {
    AddTransactionDate(tables, date);
  }
  ScanResult result;
  SetZpaqVersions(tables, result);
  EXPECT_EQ(result.versions, 4u);
  EXPECT_TRUE(result.hasVersionNewest);
  EXPECT_EQ(result.versionNewest, 132857280000000000ULL);  // 2022-01-04
  EXPECT_TRUE(result.hasVersionPrev);
  EXPECT_EQ(result.versionPrev, 132856416000000000ULL);  // 2022-01-03
  EXPECT_TRUE(result.hasVersion2);
  EXPECT_EQ(result.version2, 132855552000000000ULL);  // 2022-01-02
}

// The has flags tell that older versions are absent.
TEST(ZpaqVersions, OneUpdateGivesOnlyTheNewest) {
  ZpaqJournalTables tables;
  AddTransactionDate(tables, 20220101000000LL);
  ScanResult result;
  SetZpaqVersions(tables, result);
  EXPECT_EQ(result.versions, 1u);
  EXPECT_TRUE(result.hasVersionNewest);
  EXPECT_EQ(result.versionNewest, 132854688000000000ULL);
  EXPECT_FALSE(result.hasVersionPrev);
  EXPECT_FALSE(result.hasVersion2);
}

TEST(ZpaqVersions, InvalidDateLeavesItsVersionWithoutValue) {
  ZpaqJournalTables tables;
  AddTransactionDate(tables, 20220101000000LL);
  // Compared as a number this date is the largest, so it takes the newest slot and counts as a
  // version, yet it converts to no time. The January date is not moved up to fill the gap; it
  // stays the previous version.
  AddTransactionDate(tables, 20220230000000LL);  // 30 February, sorts last
  ScanResult result;
  SetZpaqVersions(tables, result);
  EXPECT_EQ(result.versions, 2u);
  EXPECT_FALSE(result.hasVersionNewest);
  EXPECT_TRUE(result.hasVersionPrev);
  EXPECT_EQ(result.versionPrev, 132854688000000000ULL);
}

// Tables as ReadIndexSegment and ReadFragmentTable would leave them.
ZpaqJournalTables ListingTables() {
  // Fragments 1 to 4 have sizes 10 to 40, so B.txt, made of 2 and 3, has 20 + 30 = 50 bytes.
  // lost.txt names fragment 99, which the table does not hold, and 30 February gives an entry
  // without a usable time.
  ZpaqJournalTables tables;
  ReadFragmentTable(tables, 1, FragmentTable({10, 20, 30, 40}));
  ReadIndexSegment(tables,
                   IndexRecord(20220101000000ULL, "b.txt", kUnixFile, {1}) +
                       IndexRecord(20220102000000ULL, "B.txt", kUnixFile, {2, 3}) +
                       IndexRecord(20210101000000ULL, "a/", kUnixDir, {}) +
                       IndexRecord(20220230000000ULL, "a/bad-date.bin", kUnixFile, {4}) +
                       IndexRecord(20220103000000ULL, "win\\path.txt", "", {1}) +
                       IndexRecord(20220101000000ULL, "\xC3\xA9t\xC3\xA9.txt", kUnixFile, {}) +
                       IndexRecord(20220101000000ULL, "lost.txt", kUnixFile, {1, 99}),
                   100, nullptr);
  return tables;
}

TEST(ZpaqListing, ListsFilesInByteOrderAsTheArchiveScanDoes) {
  const ZpaqJournalTables tables = ListingTables();
  ScanResult result;
  // Byte order puts 'B' (0x42) before 'a' (0x61), and the name starting with 0xC3 last. The UTF-8
  // names come out as UTF-16, with the backslash of win\path.txt turned into a slash.
  const ZpaqListingOutcome outcome =
      ListZpaqEntries(tables, u"C:/x/Backup.ZPAQ", result, PluginConfig{}, nullptr);
  EXPECT_FALSE(outcome.cutShort);
  EXPECT_EQ(result.entryList,
            u"B.txt\na/\na/bad-date.bin\nb.txt\nlost.txt\nwin/path.txt\n\u00e9t\u00e9.txt\n");
  EXPECT_EQ(result.entries, 7u);
  EXPECT_EQ(result.dirs, 1u);
  EXPECT_EQ(result.files, 6u);
  // B.txt 50, a/bad-date.bin 40, b.txt 10, win/path.txt 10, été.txt 0; lost.txt unknown.
  EXPECT_EQ(result.bytes, 110u);
  EXPECT_EQ(result.largestName, u"B.txt");
  EXPECT_EQ(result.largestSize, 50u);
  // Going by its digits, a/bad-date.bin would be the newest; having no valid time, it must stay
  // out of both ends. Directories do take part, as a/ is the oldest.
  ASSERT_TRUE(result.hasNewest && result.hasOldest);
  EXPECT_EQ(result.newest, 132856416000000000ULL);  // win/path.txt, 2022-01-03
  EXPECT_EQ(result.oldest, 132539328000000000ULL);  // a/, 2021-01-01
}

// No fragment table is read, so the size of b is unknown. The directory needs no fragments and has
// the known size 0, enough to become the largest while none is recorded; b still counts as a file
// but adds no bytes.
TEST(ZpaqListing, DirectoryWithoutFragmentsCanBeTheLargestWhenFirst) {
  ZpaqJournalTables tables;
  ReadIndexSegment(tables,
                   IndexRecord(20220101000000ULL, "a/", "", {}) +
                       IndexRecord(20220101000000ULL, "b", "", {7}),  // size unknown
                   10, nullptr);
  ScanResult result;
  ListZpaqEntries(tables, u"x.zpaq", result, PluginConfig{}, nullptr);
  EXPECT_EQ(result.largestName, u"a/");
  EXPECT_EQ(result.largestSize, 0u);
  EXPECT_EQ(result.files, 1u);
  EXPECT_EQ(result.bytes, 0u);
}

PluginConfig CountingConfig() {
  PluginConfig config;
  RuleDef rule;
  rule.name = u"Text files";
  rule.patterns = {u"*.txt"};
  rule.kind = RuleKind::kCount;
  config.rules.push_back(rule);
  ExtractDef zpaqOnly;
  zpaqOnly.name = u"Entries of zpaq archives";
  zpaqOnly.entries = {u"*"};
  zpaqOnly.entriesArePatterns = true;
  zpaqOnly.method = ExtractMethod::kEntryCount;
  zpaqOnly.formats = {u"zpaq"};
  zpaqOnly.extensions = {u"zpaq"};
  config.extracts.push_back(zpaqOnly);
  // The copy keeps the format zpaq, so of the conditions just the extension differs, and it alone
  // keeps this extract from applying to a .zpaq archive.
  ExtractDef zipOnly = zpaqOnly;
  zipOnly.name = u"Entries of zip archives";
  zipOnly.extensions = {u"zip"};
  config.extracts.push_back(zipOnly);
  return config;
}

TEST(ZpaqListing, FeedsRulesAndExtractsAsArchiveOfFormatZpaq) {
  const ZpaqJournalTables tables = ListingTables();
  const PluginConfig config = CountingConfig();
  ScanResult result;
  // The upper-case extension of the path must match the lower-case one in the extract.
  ListZpaqEntries(tables, u"C:/x/Backup.ZPAQ", result, config, nullptr);
  ASSERT_EQ(result.ruleValues.size(), 1u);
  EXPECT_EQ(result.ruleValues[0].intValue, 5);  // B.txt b.txt lost.txt win/path.txt été.txt
  ASSERT_EQ(result.extractValues.size(), 2u);
  // Directories are counted too: six files and a/. The zip extract, which does not apply, still
  // reports a value, namely 0.
  EXPECT_EQ(result.extractValues[0].intValue, 7);
  EXPECT_TRUE(result.extractValues[1].hasValue);
  EXPECT_EQ(result.extractValues[1].intValue, 0);
}

TEST(ZpaqListing, StopKeepsWhatWasListedAndStillFinalisesTheRules) {
  const ZpaqJournalTables tables = ListingTables();
  const PluginConfig config = CountingConfig();
  for (bool stop : {true, false}) {
    int calls = 0;
    const ZpaqPeriodicCheck check = [&] {
      // Called ahead of each entry, so the third call stops before a/bad-date.bin. Unlike the
      // index replay, the listing catches ScanAbort itself and reports it in the outcome: cutShort
      // is set for both flags, and cancelled repeats the flag thrown.
      if (++calls == 3) throw ScanAbort{stop};
    };
    ScanResult result;
    const ZpaqListingOutcome outcome =
        ListZpaqEntries(tables, u"backup.zpaq", result, config, check);
    EXPECT_TRUE(outcome.cutShort);
    EXPECT_EQ(outcome.cancelled, stop);
    EXPECT_EQ(result.entries, 2u);
    EXPECT_EQ(result.entryList, u"B.txt\na/\n");
    ASSERT_EQ(result.ruleValues.size(), 1u);
    // Of the two entries listed, B.txt matches the rule and a/ does not.
    EXPECT_EQ(result.ruleValues[0].intValue, 1);
  }
}

}  // namespace
}  // namespace crateview
