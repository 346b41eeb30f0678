// Readers of the ZPAQ journal's h and i segment contents, version dates and
// the listing of the newest state.
#include "zpaq/zpaq_tables.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "base/byte_order.h"
#include "config/text_norm.h"
#include "model/entry_stats.h"
#include "model/rule_accounting.h"
#include "model/saturating.h"
#include "platform/platform.h"
#include "text/text_convert.h"

namespace crateview {
namespace {

// h segment: a 4-byte field, then per fragment a 20-byte hash and a 4-byte size.
constexpr std::size_t kFragmentTableHead = 4;
constexpr std::size_t kFragmentRecordSize = 24;
constexpr std::size_t kFragmentSizeOffset = 20;  // inside a fragment record

// i segment: date (8), name, zero byte; the smallest record is a deletion
// with an empty name.
constexpr std::size_t kIndexDateSize = 8;
constexpr std::size_t kMinIndexRecord = kIndexDateSize + 1;

// Windows attribute FILE_ATTRIBUTE_DIRECTORY; Unix mode S_IFMT / S_IFDIR.
constexpr std::uint64_t kWindowsDirectoryBit = 0x10;
constexpr std::uint64_t kUnixTypeMask = 0xF000;
constexpr std::uint64_t kUnixDirectory = 0x4000;

constexpr std::uint64_t kMinDateNumber = 16010101000000ULL;
constexpr std::uint64_t kMaxDateNumber = 99991231235959ULL;

const char kBadFragmentTable[] = "bad ZPAQ fragment table";
const char kBadIndexEntry[] = "bad ZPAQ index entry";

bool AttributesSayDirectory(std::string_view attributes) {
  if (attributes.size() < 2) return false;
  const std::size_t rest = attributes.size() - 1;
  if (attributes[0] == 'w') {
    const std::size_t n = rest < 4 ? rest : 4;
    return (LeN(attributes.data() + 1, n) & kWindowsDirectoryBit) != 0;
  }
  if (attributes[0] == 'u') {
    const std::size_t n = rest < 3 ? rest : 3;
    return (LeN(attributes.data() + 1, n) & kUnixTypeMask) == kUnixDirectory;
  }
  return false;
}

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Fills `entry` (reused from file to file, so its name keeps its memory).
void MakeEntry(std::string_view storedName, const ZpaqFileRecord& record,
               const ZpaqJournalTables& tables, EntryInfo& entry) {
  if (IsAscii(storedName)) {
    entry.name.assign(storedName.begin(), storedName.end());
  } else {
    entry.name = Utf8ToWide(storedName.data());  // zero-terminated in the arena
  }
  UseForwardSlashes(entry.name);
  entry.isDir = record.isDir;
  entry.sizeKnown = true;
  std::uint64_t size = 0;
  for (std::uint32_t fragment : record.fragments) {
    std::uint64_t fragmentSize = 0;
    if (!ZpaqFragmentSize(tables, fragment, &fragmentSize)) {
      entry.sizeKnown = false;
      size = 0;
      break;
    }
    size = SaturatingAdd(size, fragmentSize);
  }
  entry.size = ClampToInt64(size);
  entry.mtime = ZpaqDateToFileTime(record.date);
  entry.mtimeKnown = entry.mtime != 0;
}

// Memory the tables may take: a base, a share per permitted entry, a cap.
constexpr std::uint64_t kTablesBaseBudget = 16u << 20;
constexpr std::uint64_t kTablesBudgetPerEntry = 256;
constexpr std::uint64_t kTablesMaxBudget = 256u << 20;

// What one allocation of `bytes` takes from the heap: a header word, rounded
// up to two words (glibc's malloc and the Windows heap both work so).
constexpr std::uint64_t HeapBlock(std::uint64_t bytes) {
  constexpr std::uint64_t kWord = sizeof(void*);
  return (bytes + kWord + 2 * kWord - 1) / (2 * kWord) * (2 * kWord);
}
// A node of std::map and std::set: colour and three links, then the value.
constexpr std::uint64_t TreeNode(std::uint64_t valueBytes) {
  return HeapBlock(4 * sizeof(void*) + valueBytes);
}
// A run: its place in the vector of runs (which may hold up to twice what it
// uses) and its own block of sizes. A size appended to a run, which grows by
// doubling, counts twice.
constexpr std::uint64_t kFragmentRunCost = 2 * sizeof(ZpaqFragmentRun);
constexpr std::uint64_t kAppendedSizeCost = 2 * sizeof(std::uint32_t);
constexpr std::uint64_t kFileRecordCost =
    TreeNode(sizeof(std::pair<const ZpaqName, ZpaqFileRecord>));
constexpr std::uint64_t kDateCost = TreeNode(sizeof(std::int64_t));

// A fragment list beyond one number has a block of its own.
std::uint64_t FragmentListCost(std::size_t fragmentCount) {
  return fragmentCount > 1 ? HeapBlock(4 * std::uint64_t{fragmentCount}) : 0;
}
// A name in the arena: its bytes and the zero after them.
std::uint64_t NameCost(std::size_t nameSize) { return std::uint64_t{nameSize} + 1; }
// Heap bytes of a file record with its name and fragment list.
std::uint64_t FileRecordCost(std::size_t nameSize, std::size_t fragmentCount) {
  return kFileRecordCost + NameCost(nameSize) + FragmentListCost(fragmentCount);
}

// Names of deleted files are compacted away once they hold more than the
// live names and at least this much.
constexpr std::uint64_t kMinDeletedNameBytes = 1u << 20;
constexpr std::size_t kNameBlockSize = 65536;

// Fragment-table records between two periodic checks.
constexpr std::size_t kRecordsPerCheck = 4096;

// Throws before anything is charged, so the count keeps matching the tables.
void Charge(ZpaqJournalTables& tables, std::uint64_t bytes) {
  if (tables.memoryBudget != 0 &&
      bytes > tables.memoryBudget - std::min(tables.memoryUsed, tables.memoryBudget)) {
    throw ZpaqError(kZpaqTablesTooLarge);
  }
  tables.memoryUsed += bytes;
}

void Release(ZpaqJournalTables& tables, std::uint64_t bytes) {
  tables.memoryUsed -= std::min(bytes, tables.memoryUsed);
}

// The first run that starts after fragment `number` (runs are sorted).
template <typename Runs>
auto RunAfter(Runs& runs, std::uint32_t number) {
  return std::upper_bound(
      runs.begin(), runs.end(), number,
      [](std::uint32_t n, const ZpaqFragmentRun& run) { return n < run.first; });
}

// Once the names of deleted files outweigh the live ones, copies the live
// names into a fresh arena and lets the old one go.
void CompactNames(ZpaqJournalTables& tables) {
  const std::uint64_t live = tables.nameBytes + tables.files.size();
  if (tables.deletedNameBytes < kMinDeletedNameBytes || tables.deletedNameBytes <= live) return;
  ZpaqNameArena fresh;
  for (const auto& file : tables.files) file.first.text = fresh.Store(file.first.text);
  tables.names = std::move(fresh);
  Release(tables, tables.deletedNameBytes);
  tables.deletedNameBytes = 0;
}

}  // namespace

const char kZpaqTablesTooLarge[] = "ZPAQ journal too large for the memory budget";

void ZpaqFragmentList::Assign(const std::uint32_t* numbers, std::uint32_t count) {
  if (count > 1) {
    std::unique_ptr<std::uint32_t[]> many(new std::uint32_t[count]);
    std::copy(numbers, numbers + count, many.get());
    many_ = std::move(many);
  } else {
    many_.reset();
    one_ = count == 1 ? numbers[0] : 0;
  }
  count_ = count;
}

bool ZpaqFragmentList::operator==(const std::vector<std::uint32_t>& other) const {
  return std::equal(begin(), end(), other.begin(), other.end());
}

std::string_view ZpaqNameArena::Store(std::string_view name) {
  const std::size_t size = name.size() + 1;
  char* at = nullptr;
  if (size > kNameBlockSize / 4) {  // a block of its own, before the newest
    std::unique_ptr<char[]> block(new char[size]);
    at = block.get();
    blocks_.insert(blocks_.end() - (blocks_.empty() ? 0 : 1), std::move(block));
  } else {
    if (left_ < size) {
      blocks_.emplace_back(new char[kNameBlockSize]);
      free_ = blocks_.back().get();
      left_ = kNameBlockSize;
    }
    at = free_;
    free_ += size;
    left_ -= size;
  }
  std::copy(name.begin(), name.end(), at);
  at[name.size()] = '\0';
  return std::string_view(at, name.size());
}

std::uint64_t ZpaqTablesMemoryBudget(std::int32_t maxEntries) {
  const std::uint64_t entries = maxEntries > 0 ? static_cast<std::uint64_t>(maxEntries) : 0;
  return std::min(kTablesBaseBudget + entries * kTablesBudgetPerEntry, kTablesMaxBudget);
}

ZpaqError::ZpaqError(const char* message)
    : std::runtime_error(message != nullptr ? message : "libzpaq error") {}

void AddTransactionDate(ZpaqJournalTables& tables, std::int64_t date) {
  if (tables.transactionDates.count(date) != 0) return;
  Charge(tables, kDateCost);
  tables.transactionDates.insert(date);
}

std::uint64_t ZpaqFileRecordMemory(std::size_t nameSize, std::size_t fragmentCount) {
  return FileRecordCost(nameSize, fragmentCount);
}

std::uint64_t ZpaqFragmentRunMemory(std::size_t sizes) {
  return kFragmentRunCost + (sizes > 0 ? HeapBlock(4 * std::uint64_t{sizes}) : 0);
}

bool ZpaqFragmentSize(const ZpaqJournalTables& tables, std::uint32_t number, std::uint64_t* size) {
  const std::vector<ZpaqFragmentRun>& runs = tables.fragmentRuns;
  const auto after = RunAfter(runs, number);
  if (after == runs.begin()) return false;
  const ZpaqFragmentRun& run = *(after - 1);
  const std::uint32_t offset = number - run.first;
  if (offset >= run.sizes.size()) return false;
  *size = run.sizes[offset];
  return true;
}

std::uint64_t ZpaqDateMemory() { return kDateCost; }

void ReadFragmentTable(ZpaqJournalTables& tables, std::uint32_t first, std::string_view content,
                       const ZpaqPeriodicCheck& check) {
  if (content.size() < kFragmentTableHead ||
      (content.size() - kFragmentTableHead) % kFragmentRecordSize != 0) {
    throw ZpaqError(kBadFragmentTable);
  }
  const std::size_t count = (content.size() - kFragmentTableHead) / kFragmentRecordSize;
  if (count == 0) return;
  const auto sizeAt = [&content](std::size_t m) {
    return static_cast<std::uint32_t>(LeN(
        content.data() + kFragmentTableHead + m * kFragmentRecordSize + kFragmentSizeOffset, 4));
  };
  std::vector<ZpaqFragmentRun>& runs = tables.fragmentRuns;

  // New numbers in one run that does not wrap: one run of their own.
  const std::uint64_t last = std::uint64_t{first} + count - 1;
  if (last <= 0xFFFFFFFFu) {
    const auto after = RunAfter(runs, first);
    const bool clearBefore =
        after == runs.begin() ||
        std::uint64_t{(after - 1)->first} + (after - 1)->sizes.size() <= first;
    const bool clearAfter = after == runs.end() || after->first > last;
    if (clearBefore && clearAfter) {
      Charge(tables, ZpaqFragmentRunMemory(count));
      ZpaqFragmentRun run;
      run.first = first;
      run.sizes.resize(count);
      for (std::size_t m = 0; m < count; ++m) {
        if (check && m % kRecordsPerCheck == kRecordsPerCheck - 1) check();
        run.sizes[m] = sizeAt(m);
      }
      runs.insert(after, std::move(run));
      tables.fragmentCount += count;
      return;
    }
  }

  // Anything else (numbers seen before, or wrapping at 2^32 like the
  // archiver's own counter): record by record.
  for (std::size_t m = 0; m < count; ++m) {
    if (check && m % kRecordsPerCheck == kRecordsPerCheck - 1) check();
    const auto number = static_cast<std::uint32_t>(first + static_cast<std::uint32_t>(m));
    const std::uint32_t size = sizeAt(m);
    const auto after = RunAfter(runs, number);
    if (after != runs.begin()) {
      ZpaqFragmentRun& before = *(after - 1);  // before.first <= number
      const std::uint64_t offset = number - before.first;
      if (offset < before.sizes.size()) {
        before.sizes[offset] = size;
        continue;
      }
      if (offset == before.sizes.size()) {  // just past its end: longer
        Charge(tables, kAppendedSizeCost);
        before.sizes.push_back(size);
        ++tables.fragmentCount;
        continue;
      }
    }
    Charge(tables, ZpaqFragmentRunMemory(1));
    ZpaqFragmentRun run;
    run.first = number;
    run.sizes.push_back(size);
    runs.insert(after, std::move(run));
    ++tables.fragmentCount;
  }
}

void ReadIndexSegment(ZpaqJournalTables& tables, std::string_view content, std::int32_t maxEntries,
                      const ZpaqPeriodicCheck& check, const ZpaqRecordVisitor& visit) {
  const std::size_t n = content.size();
  const char* data = content.data();
  const std::size_t maxFiles = maxEntries > 0 ? static_cast<std::size_t>(maxEntries) : 0;
  std::size_t p = 0;
  std::vector<std::uint32_t> fragments;  // of the record being read
  while (n - p >= kMinIndexRecord) {
    if (check) check();
    const std::uint64_t date = LeN(data + p, kIndexDateSize);
    const std::size_t nameStart = p + kIndexDateSize;
    const std::size_t nameEnd = content.find('\0', nameStart);
    if (nameEnd == std::string_view::npos) throw ZpaqError(kBadIndexEntry);
    const std::string_view name(data + nameStart, nameEnd - nameStart);
    p = nameEnd + 1;

    if (date == 0) {
      const auto gone = tables.files.find(name);
      if (gone != tables.files.end()) {
        // The name stays in the arena, and charged, until it is compacted.
        Release(tables, kFileRecordCost + FragmentListCost(gone->second.fragments.size()));
        tables.nameBytes -= gone->first.text.size();
        tables.deletedNameBytes += NameCost(gone->first.text.size());
        tables.files.erase(gone);
        CompactNames(tables);
      }
      continue;
    }

    if (n - p < 4) throw ZpaqError(kBadIndexEntry);
    const std::uint64_t attributeSize = LeN(data + p, 4);
    p += 4;
    if (attributeSize > n - p) throw ZpaqError(kBadIndexEntry);
    const std::string_view attributes(data + p, static_cast<std::size_t>(attributeSize));
    p += static_cast<std::size_t>(attributeSize);

    bool isDir = AttributesSayDirectory(attributes);
    if (!isDir) isDir = !name.empty() && name.back() == '/';

    if (n - p < 4) throw ZpaqError(kBadIndexEntry);
    const std::uint64_t fragmentCount = LeN(data + p, 4);
    p += 4;
    if (fragmentCount > (n - p) / 4) throw ZpaqError(kBadIndexEntry);
    fragments.resize(static_cast<std::size_t>(fragmentCount));
    for (std::uint32_t& fragment : fragments) {
      fragment = static_cast<std::uint32_t>(LeN(data + p, 4));
      p += 4;
    }
    const auto count = static_cast<std::uint32_t>(fragments.size());
    if (visit) visit(name, fragments.data(), fragments.size());

    const auto found = tables.files.lower_bound(name);
    if (found != tables.files.end() && found->first.text == name) {
      const std::uint64_t oldCost = FragmentListCost(found->second.fragments.size());
      const std::uint64_t newCost = FragmentListCost(count);
      if (newCost > oldCost) {
        Charge(tables, newCost - oldCost);
      } else {
        Release(tables, oldCost - newCost);
      }
      found->second.date = date;
      found->second.isDir = isDir;
      found->second.fragments.Assign(fragments.data(), count);
    } else if (tables.files.size() >= maxFiles) {
      tables.limitHit = true;
    } else {
      Charge(tables, FileRecordCost(name.size(), count));
      tables.nameBytes += name.size();
      ZpaqFileRecord& record =
          tables.files.emplace_hint(found, tables.names.Store(name), ZpaqFileRecord())->second;
      record.date = date;
      record.isDir = isDir;
      record.fragments.Assign(fragments.data(), count);
    }
  }
}

std::uint64_t ZpaqDateToFileTime(std::uint64_t date) {
  if (date < kMinDateNumber || date > kMaxDateNumber) return 0;
  platform::CalendarTime utc;
  utc.second = static_cast<unsigned>(date % 100);
  utc.minute = static_cast<unsigned>(date / 100 % 100);
  utc.hour = static_cast<unsigned>(date / 10000 % 100);
  utc.day = static_cast<unsigned>(date / 1000000 % 100);
  utc.month = static_cast<unsigned>(date / 100000000 % 100);
  utc.year = static_cast<unsigned>(date / 10000000000ULL % 10000);
  if (utc.month < 1 || utc.month > 12 || utc.day < 1 || utc.day > 31 || utc.hour > 23 ||
      utc.minute > 59 || utc.second > 59) {
    return 0;
  }
  std::uint64_t fileTime = 0;
  // The platform refuses days past the end of their month (30 February).
  if (!platform::CalendarToFileTime(utc, &fileTime)) return 0;
  return fileTime;
}

void SetZpaqVersions(const ZpaqJournalTables& tables, ScanResult& result) {
  result.versions = tables.transactionDates.size();
  auto date = tables.transactionDates.rbegin();
  const auto end = tables.transactionDates.rend();
  if (date == end) return;
  result.versionNewest = ZpaqDateToFileTime(static_cast<std::uint64_t>(*date));
  result.hasVersionNewest = result.versionNewest != 0;
  if (++date == end) return;
  result.versionPrev = ZpaqDateToFileTime(static_cast<std::uint64_t>(*date));
  result.hasVersionPrev = result.versionPrev != 0;
  if (++date == end) return;
  result.version2 = ZpaqDateToFileTime(static_cast<std::uint64_t>(*date));
  result.hasVersion2 = result.version2 != 0;
}

ZpaqListingOutcome ListZpaqEntries(const ZpaqJournalTables& tables,
                                   const std::u16string& archivePath, ScanResult& result,
                                   const PluginConfig& config, const ZpaqPeriodicCheck& check) {
  ZpaqListingOutcome outcome;
  RuleAccounting accounting = CreateRuleAccounting(config);
  accounting.archiveExt = ArchiveExtension(archivePath);
  accounting.formatName = u"zpaq";
  accounting.formatChain = u"zpaq";
  ReserveEntryList(result.entryList, tables.nameBytes + tables.files.size());
  EntryInfo entry;
  for (const auto& [storedName, record] : tables.files) {
    try {
      if (check) check();
    } catch (const ScanAbort& abort) {
      outcome.cutShort = true;
      outcome.cancelled = abort.cancelled;
      break;
    }
    MakeEntry(storedName.text, record, tables, entry);
    RecordEntry(accounting, entry, result);
  }
  FinaliseAccounting(accounting, result);
  return outcome;
}

}  // namespace crateview
