// Tables of a ZPAQ journal (update dates, files, fragment sizes) read from the
// decompressed h and i segments, and what is derived from them: the version
// dates and the listing of the newest state into a ScanResult.
// One set of tables per scan, used by the scan's thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "model/scan_result.h"

namespace crateview {

// Every libzpaq error and every format error of the journal reader. The
// message is 8-bit text (libzpaq's English messages, or the reader's own).
class ZpaqError : public std::runtime_error {
 public:
  // A null message becomes "libzpaq error".
  explicit ZpaqError(const char* message);
};

// A file's fragment numbers in file order: one is held in place (most files
// have one), more in a block of their own.
class ZpaqFragmentList {
 public:
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const std::uint32_t* begin() const { return count_ > 1 ? many_.get() : &one_; }
  const std::uint32_t* end() const { return begin() + count_; }
  // Replaces the list with `count` numbers from `numbers`.
  void Assign(const std::uint32_t* numbers, std::uint32_t count);
  bool operator==(const std::vector<std::uint32_t>& other) const;

 private:
  std::unique_ptr<std::uint32_t[]> many_;  // count_ > 1
  std::uint32_t count_ = 0;
  std::uint32_t one_ = 0;  // count_ == 1
};

struct ZpaqFileRecord {
  // Date number (YYYYMMDDHHMMSS, UTC) the archiver stored for this version of
  // the file: its last-write time. 0 never occurs here (0 marks a deletion).
  std::uint64_t date = 0;
  bool isDir = false;
  ZpaqFragmentList fragments;
};

// A stored name (normally UTF-8 with '/' separators) as the key of the file
// map: a view into the tables' name arena, followed there by a zero byte.
// The view is mutable only so that the arena can move the names it holds;
// their order never changes.
struct ZpaqName {
  ZpaqName(std::string_view name) : text(name) {}  // NOLINT: lookups by view
  ZpaqName(const char* name) : text(name) {}       // NOLINT: lookups by text
  ZpaqName(const std::string& name) : text(name) {}  // NOLINT
  mutable std::string_view text;
};

// Byte order of the names (char_traits<char> compares as unsigned char).
struct ZpaqNameLess {
  using is_transparent = void;
  bool operator()(const ZpaqName& a, const ZpaqName& b) const { return a.text < b.text; }
};

// Holds the stored names back to back in blocks of 64 KiB (a long name gets
// a block of its own), each followed by a zero byte.
class ZpaqNameArena {
 public:
  // A copy of `name` in the arena, valid as long as the arena.
  std::string_view Store(std::string_view name);

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;  // next byte of the newest block
  std::size_t left_ = 0;  // bytes left there
};

struct ZpaqFragmentRun {
  std::uint32_t first = 0;             // number of sizes[0]
  std::vector<std::uint32_t> sizes;    // of fragments first, first + 1, ...
};

struct ZpaqJournalTables {
  // Date numbers of every journal segment seen, each once.
  std::set<std::int64_t> transactionDates;
  // Files present after the updates read so far, by stored name; iteration
  // follows the byte order of the names.
  std::map<ZpaqName, ZpaqFileRecord, ZpaqNameLess> files;
  // The names of `files`, and of deleted files until the arena is compacted.
  ZpaqNameArena names;
  std::uint64_t deletedNameBytes = 0;  // names of deleted files still held
  // Uncompressed size in bytes of each data fragment, by fragment number:
  // runs of consecutive numbers, sorted, disjoint, none past 2^32 - 1 (an h
  // segment normally gives one run). Read through ZpaqFragmentSize.
  std::vector<ZpaqFragmentRun> fragmentRuns;
  std::size_t fragmentCount = 0;  // sizes held in fragmentRuns
  // Bytes of the names in `files` (their UTF-8 length bounds the UTF-16 one).
  std::uint64_t nameBytes = 0;
  bool sawIndex = false;  // a c or i segment was seen
  bool limitHit = false;  // a new file was dropped because `files` was full
  // Heap bytes `transactionDates`, `files` and `fragmentRuns` may hold, as
  // counted by the functions below (what the nodes, names and fragment lists
  // take from the heap); 0 = no bound.
  std::uint64_t memoryBudget = 0;
  std::uint64_t memoryUsed = 0;
};

// The memory budget of one journal's tables: 16 MiB and 256 bytes per
// permitted entry (MaxEntries), at most 256 MiB.
std::uint64_t ZpaqTablesMemoryBudget(std::int32_t maxEntries);

// The error of a journal whose tables would pass their memory budget.
extern const char kZpaqTablesTooLarge[];

// Called once per index record and once per listed file; throws ScanAbort
// to stop the work. May be empty.
using ZpaqPeriodicCheck = std::function<void()>;

// Records an update date once; throws kZpaqTablesTooLarge when a new one
// would pass the memory budget.
void AddTransactionDate(ZpaqJournalTables& tables, std::int64_t date);

// Heap bytes the tables count for one file record (with its name and its
// fragment list), one run of `sizes` fragment sizes read from one h segment,
// and one update date.
std::uint64_t ZpaqFileRecordMemory(std::size_t nameSize, std::size_t fragmentCount);
std::uint64_t ZpaqFragmentRunMemory(std::size_t sizes);
std::uint64_t ZpaqDateMemory();

// The size of fragment `number`; false when no h segment gave it.
bool ZpaqFragmentSize(const ZpaqJournalTables& tables, std::uint32_t number, std::uint64_t* size);

// Reads the content of an h segment: a 4-byte field, then 24 bytes per
// fragment (20 not used, 4 little-endian size). Fragment m gets the number
// first + m (modulo 2^32). Throws ZpaqError "bad ZPAQ fragment table" when
// the size is not 4 + 24 k, and kZpaqTablesTooLarge when the tables would
// pass their memory budget. A table of new numbers in one run (what the
// archiver writes) is charged and applied whole; any other is applied record
// by record, later sizes replacing earlier ones, and the records before a
// refused one stay applied. `check` runs every 4,096 records and may be
// empty.
void ReadFragmentTable(ZpaqJournalTables& tables, std::uint32_t first, std::string_view content,
                       const ZpaqPeriodicCheck& check = ZpaqPeriodicCheck());

// Sees every file record of an i segment (not the deletions) before it is
// applied, also one dropped by the entry limit: its stored name and its
// `count` fragment numbers in file order. Both are valid during the call only.
using ZpaqRecordVisitor =
    std::function<void(std::string_view name, const std::uint32_t* fragments, std::size_t count)>;

// Replays the records of an i segment (additions, changes and deletions) into
// `tables.files`. New names beyond `maxEntries` files are dropped and set
// `limitHit`. Throws ZpaqError "bad ZPAQ index entry" on a record that runs
// past the end, and kZpaqTablesTooLarge when the tables would pass their
// memory budget; records before it stay applied. A trailing remainder shorter
// than 9 bytes is ignored. `visit` (may be empty) sees each file record.
void ReadIndexSegment(ZpaqJournalTables& tables, std::string_view content, std::int32_t maxEntries,
                      const ZpaqPeriodicCheck& check,
                      const ZpaqRecordVisitor& visit = ZpaqRecordVisitor());

// File time of a date number YYYYMMDDHHMMSS (UTC); 0 when it is not a valid
// time between 1601 and 9999.
std::uint64_t ZpaqDateToFileTime(std::uint64_t date);

// versions, versionNewest, versionPrev and version2 from the update dates.
void SetZpaqVersions(const ZpaqJournalTables& tables, ScanResult& result);

struct ZpaqListingOutcome {
  bool cutShort = false;   // the periodic check stopped the listing
  bool cancelled = false;  // ... because of a stop request (not the time-out)
};

// Adds every file of `tables` in name order to `result` as the libarchive
// walk adds entries (counts, sizes, dates, largest entry, entry list) and
// through the rule accounting; fills ruleValues and extractValues in every
// case, also when the listing is cut short.
ZpaqListingOutcome ListZpaqEntries(const ZpaqJournalTables& tables,
                                   const std::u16string& archivePath, ScanResult& result,
                                   const PluginConfig& config, const ZpaqPeriodicCheck& check);

}  // namespace crateview
