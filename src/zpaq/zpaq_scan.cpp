// ZPAQ journal reader: walks every block of the archive with libzpaq,
// decompresses only the journal's c, h and i segments, passes over the data
// segments, and turns the tables into a ScanResult.
#include "zpaq/zpaq_scan.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iterator>
#include <limits>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/byte_order.h"
#include "base/decimal_text.h"
#include "log/debug_log.h"
#include "platform/platform.h"
#include "text/text_convert.h"
#include "zpaq/zpaq_tables.h"

#if __has_include(<libzpaq.h>)
#include <libzpaq.h>
#define CRATEVIEW_HAVE_LIBZPAQ 1
#endif

#if CRATEVIEW_HAVE_LIBZPAQ

namespace crateview {
namespace {

// The watch of the walk running on this thread, reached from libzpaq.
thread_local ZpaqlWatchScope* currentZpaqlWatch = nullptr;

// ZPAQL instructions between two periodic checks inside one decompression
// step: some tens of microseconds of interpretation, a few milliseconds for
// a program whose every step misses the caches (hashd over a large H), and
// more while those steps make fresh pages of H (on some virtual machines a
// fresh page costs 30 microseconds).
constexpr std::uint64_t kZpaqlStepsPerCheck = 1u << 14;

// Sets the thread's choice of libzpaq's compiled ZPAQL (false: interpreted)
// for the life of the object, and restores the one before on every path.
class JitScope {
 public:
  explicit JitScope(bool use) : before_(libzpaq::ZpaqlJitUsed()) { libzpaq::ZpaqlUseJit(use); }
  ~JitScope() { libzpaq::ZpaqlUseJit(before_); }
  JitScope(const JitScope&) = delete;
  JitScope& operator=(const JitScope&) = delete;

 private:
  const bool before_;
};

// The periodic check of a walk: ScanAbort on a stop request (cancelled) or
// when `budget`'s time is out; `budget` must outlive it.
ZpaqPeriodicCheck BudgetCheck(const ScanBudget& budget) {
  return [&budget] {
    if (budget.StopRequested()) throw ScanAbort{true};
    if (budget.TimedOut()) throw ScanAbort{false};
  };
}

}  // namespace
}  // namespace crateview

// libzpaq reports every error through this function, which must not return.
// The reader catches the exception around its walk; it never leaves the scan.
// A failed allocation of its models or buffers is reported as the standard
// library's own.
void libzpaq::error(const char* msg) {
  if (std::strcmp(msg, "Out of memory") == 0) throw std::bad_alloc();
  throw crateview::ZpaqError(msg);
}

// Called by the build's copy of libzpaq from its ZPAQL interpreter loop,
// after every 16,384 instructions and when a program halts, and from the
// compiled code's run once it may have run 2^14 bytes of ZPAQL code (each
// backward jump counts the code from its target to itself, each return the
// program's length). Block headers and
// decoded data carry ZPAQL programs; a damaged or hostile one can loop for
// ever, and only from here can the time-out or a stop request end it
// (ScanAbort travels back through libzpaq like its own errors do; compiled
// code has returned to libzpaq's C++ before this runs).
void libzpaq::ZpaqlProgress(unsigned steps) {
  if (crateview::currentZpaqlWatch != nullptr) crateview::currentZpaqlWatch->Count(steps);
}

// Called by the build's copy of libzpaq when it cannot get executable memory
// (a hardened process): it interprets the programs then.
void libzpaq::ZpaqlJitUnavailable() {
  static std::atomic<bool> logged{false};
  if (!logged.exchange(true)) {
    crateview::LogMessage(1, u"zpaq: no executable memory for compiled ZPAQL; interpreting");
  }
}

namespace crateview {

ZpaqlWatchScope::ZpaqlWatchScope(const std::function<void()>& check) : check_(check) {
  currentZpaqlWatch = this;
}

ZpaqlWatchScope::~ZpaqlWatchScope() { currentZpaqlWatch = nullptr; }

void ZpaqlWatchScope::Count(unsigned steps) {
  steps_ += steps;
  if (steps_ >= kZpaqlStepsPerCheck) {
    steps_ = 0;
    check_();
  }
}

namespace {

constexpr std::size_t kReadBufferSize = 65536;
// Model memory (libzpaq's estimate of its arrays) above which any block ends
// the walk. Data blocks are passed over without a model, so only a damaged
// header declares this much.
constexpr double kMaxBlockMemory = 1073741824.0;
// Model memory above which a journal block (c, h or i) is not decompressed and
// the walk ends. The archiver compresses them with its method 1 (about 1 MiB).
constexpr double kMaxIndexModelMemory = 67108864.0;
const char16_t kOutOfMemory[] = u"not enough memory to read the ZPAQ journal";
// Largest content size a journal segment may declare in its comment.
constexpr std::uint64_t kMaxDeclaredSize = 268435456;
// Largest content size of a segment that is decompressed (c, h, i). The
// archiver writes i segments of about 16 KB and h segments of 24 bytes per
// fragment of one data block.
constexpr std::uint64_t kMaxIndexSegmentSize = 67108864;
// Decoded bytes per decompress() call; the stop and time-out test runs after each.
constexpr int kDecompressStep = 65536;
// An update's data blocks smaller than this are read through (libzpaq checks
// every block and segment header on the way); larger ones are jumped over.
constexpr std::uint64_t kMinDataToJumpOver = 1048576;
// c segment content: the size of the update's data blocks that follow the c
// block, little-endian signed; negative for an update that never finished.
constexpr std::size_t kUpdateHeaderSize = 8;

// Journal segment name: "jDC", 14-digit date, kind letter, 10-digit number.
constexpr std::size_t kJournalNameSize = 28;
constexpr std::size_t kNameDateOffset = 3;
constexpr std::size_t kNameDateDigits = 14;
constexpr std::size_t kNameKindOffset = 17;
constexpr std::size_t kNameNumberOffset = 18;
constexpr std::size_t kNameNumberDigits = 10;
// Journal segment comment ends with these bytes.
constexpr char kCommentTrailer[4] = {'j', 'D', 'C', '\x01'};

const char16_t kNoIndexError[] = u"No ZPAQ journal index found (encrypted or streaming archive?)";

// The archive's bytes as libzpaq's input: one 65,536-byte buffer over the
// caller's source, which must outlive the reader.
class SourceReader : public libzpaq::Reader {
 public:
  explicit SourceReader(ByteSource& source) : source_(source), buffer_(kReadBufferSize) {}
  SourceReader(const SourceReader&) = delete;
  SourceReader& operator=(const SourceReader&) = delete;

  // File offset of the next byte get() or read() delivers.
  std::uint64_t Position() const { return bufferOffset_ + position_; }
  bool Size(std::uint64_t* out) { return source_.GetSize(out); }
  // Continues reading at `offset`; false (input unchanged) when the seek fails.
  bool SeekTo(std::uint64_t offset) {
    if (!source_.Seek(offset)) return false;
    bufferOffset_ = offset;
    valid_ = position_ = 0;
    return true;
  }

  int get() override {
    if (position_ == valid_ && !Refill()) return -1;
    return buffer_[position_++];
  }

  int read(char* destination, int n) override {
    int delivered = 0;
    while (delivered < n) {
      if (position_ == valid_ && !Refill()) break;
      std::size_t chunk = valid_ - position_;
      const auto wanted = static_cast<std::size_t>(n - delivered);
      if (chunk > wanted) chunk = wanted;
      std::memcpy(destination + delivered, buffer_.data() + position_, chunk);
      position_ += chunk;
      delivered += static_cast<int>(chunk);
    }
    return delivered;
  }

 private:
  // A failed read and a read of 0 bytes both end the input.
  bool Refill() {
    bufferOffset_ += valid_;
    const std::int64_t got = source_.Read(buffer_.data(), buffer_.size());
    position_ = 0;
    valid_ = got > 0 ? static_cast<std::size_t>(got) : 0;
    return valid_ > 0;
  }

  ByteSource& source_;
  std::vector<unsigned char> buffer_;
  std::uint64_t bufferOffset_ = 0;  // file offset of buffer_[0]
  std::size_t valid_ = 0;           // bytes of buffer_ filled by the last read
  std::size_t position_ = 0;        // next byte of buffer_ to deliver
};

// Keeps what the journal segment test needs of a segment's file name: its
// first 28 bytes and its length. A damaged archive can make the "name" run to
// the end of the file, so the name itself is never held whole.
class NameCapture : public libzpaq::Writer {
 public:
  void put(int c) override {
    if (length_ < kJournalNameSize) bytes_[length_] = static_cast<char>(c);
    ++length_;
  }
  std::uint64_t length() const { return length_; }
  std::string_view bytes() const {
    return std::string_view(bytes_, length_ < kJournalNameSize ? length_ : kJournalNameSize);
  }

 private:
  char bytes_[kJournalNameSize] = {};
  std::uint64_t length_ = 0;
};

// Keeps what is read of a segment's comment: the number formed by its leading
// ASCII digits (noting when it passes the declared-size limit), its last four
// bytes and its length. Like names, comments are never held whole.
class CommentCapture : public libzpaq::Writer {
 public:
  void put(int c) override {
    const auto byte = static_cast<char>(c);
    if (inLeadingDigits_ && byte >= '0' && byte <= '9') {
      ++digits_;
      if (!tooLarge_) {
        number_ = number_ * 10 + static_cast<std::uint64_t>(byte - '0');
        tooLarge_ = number_ > kMaxDeclaredSize;
      }
    } else {
      if (inLeadingDigits_) afterDigits_ = byte;
      inLeadingDigits_ = false;
    }
    std::memmove(last_, last_ + 1, sizeof last_ - 1);
    last_[sizeof last_ - 1] = byte;
    ++length_;
  }
  bool EndsWithJournalTrailer() const {
    return length_ >= sizeof kCommentTrailer &&
           std::memcmp(last_, kCommentTrailer, sizeof kCommentTrailer) == 0;
  }
  // The whole comment is what the archiver writes: the number, one blank
  // and the journal trailer.
  bool HasJournalForm() const {
    return digits_ > 0 && afterDigits_ == ' ' && length_ == digits_ + 1 + sizeof kCommentTrailer &&
           EndsWithJournalTrailer();
  }
  bool HasLeadingNumber() const { return digits_ > 0; }
  bool NumberTooLarge() const { return tooLarge_; }
  std::uint64_t number() const { return number_; }

 private:
  bool inLeadingDigits_ = true;
  char afterDigits_ = 0;  // the first byte that is not a leading digit
  std::uint64_t digits_ = 0;
  std::uint64_t number_ = 0;  // valid while !tooLarge_
  bool tooLarge_ = false;
  char last_[sizeof kCommentTrailer] = {};
  std::uint64_t length_ = 0;
};

bool AllDigits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::uint64_t DecimalValue(std::string_view digits) {
  std::uint64_t value = 0;
  for (char c : digits) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  return value;
}

struct JournalSegment {
  std::int64_t date = 0;     // YYYYMMDDHHMMSS of the update
  char kind = 0;             // 'c', 'd', 'h' or 'i'
  std::uint32_t number = 0;  // h: first fragment of the table (modulo 2^32)
};

// The archiver names journal segments "jDC" + date + kind + number and ends
// their comments with "jDC\x01"; anything else is some other ZPAQ content.
bool ParseJournalSegment(const NameCapture& name, const CommentCapture& comment,
                         JournalSegment* out) {
  if (!comment.EndsWithJournalTrailer() || name.length() != kJournalNameSize) return false;
  const std::string_view bytes = name.bytes();
  if (bytes.substr(0, kNameDateOffset) != "jDC") return false;
  const std::string_view date = bytes.substr(kNameDateOffset, kNameDateDigits);
  const char kind = bytes[kNameKindOffset];
  const std::string_view number = bytes.substr(kNameNumberOffset, kNameNumberDigits);
  if (!AllDigits(date) || !AllDigits(number)) return false;
  if (kind != 'c' && kind != 'd' && kind != 'h' && kind != 'i') return false;
  out->date = static_cast<std::int64_t>(DecimalValue(date));
  out->kind = kind;
  out->number = static_cast<std::uint32_t>(DecimalValue(number));
  return true;
}

// Decompresses the content of the current segment into `content`, at most
// `declared` bytes (more raises libzpaq's "StringBuffer overflow").
void DecompressSegment(libzpaq::Decompresser& decompresser, std::uint64_t declared,
                       const ZpaqPeriodicCheck& check, libzpaq::StringBuffer& content) {
  content.setLimit(static_cast<std::size_t>(declared));
  // The decompresser keeps the output pointer; it must not outlive `content`.
  struct OutputGuard {
    libzpaq::Decompresser& decompresser;
    ~OutputGuard() { decompresser.setOutput(nullptr); }
  } guard{decompresser};
  decompresser.setOutput(&content);
  while (decompresser.decompress(kDecompressStep)) check();
  decompresser.readSegmentEnd(nullptr);  // stored checksums are not verified
}

// Reads blocks until the end of the input or until an update's data blocks
// are worth jumping over; returns the file offset to go on from then (0 at
// the end). Throws ZpaqError, ScanAbort or whatever the allocation of
// libzpaq's models throws; what was read before stays in `tables`.
std::uint64_t WalkBlocks(libzpaq::Decompresser& decompresser, SourceReader& reader,
                         std::uint64_t fileSize, ZpaqJournalTables& tables, std::int32_t maxEntries,
                         const ZpaqPeriodicCheck& check, libzpaq::StringBuffer& buffer) {
  double memory = 0;
  while (decompresser.findBlock(&memory)) {
    check();
    if (memory > kMaxBlockMemory) {
      throw ZpaqError("ZPAQ block requires more than 1 GiB of memory");
    }
    std::int64_t dataToFollow = 0;  // announced by a c segment of this block
    for (;;) {
      NameCapture name;
      if (!decompresser.findFilename(&name)) break;  // end of block
      CommentCapture comment;
      decompresser.readComment(&comment);

      JournalSegment segment;
      if (!ParseJournalSegment(name, comment, &segment)) {
        decompresser.readSegmentEnd(nullptr);  // libzpaq skips the data
        continue;
      }
      // The declared size bounds every kind, data segments included, although
      // those are never decompressed: an absurd size means a damaged journal.
      if (comment.NumberTooLarge()) throw ZpaqError("ZPAQ index block is too large");
      if (!comment.HasLeadingNumber()) throw ZpaqError("ZPAQ block size missing");
      AddTransactionDate(tables, segment.date);

      if (segment.kind == 'd') {
        decompresser.readSegmentEnd(nullptr);
        continue;
      }
      if (segment.kind == 'c') tables.sawIndex = true;
      // Refused before libzpaq allocates the model or the content grows.
      if (memory > kMaxIndexModelMemory) {
        throw ZpaqError("ZPAQ index block requires more than 64 MiB of memory");
      }
      if (comment.number() > kMaxIndexSegmentSize) throw ZpaqError("ZPAQ index block is too large");
      buffer.resize(0);
      DecompressSegment(decompresser, comment.number(), check, buffer);
      const std::string_view content(buffer.c_str(), buffer.size());
      if (segment.kind == 'h') {
        ReadFragmentTable(tables, segment.number, content, check);
      } else if (segment.kind == 'i') {
        tables.sawIndex = true;
        ReadIndexSegment(tables, content, maxEntries, check);
      } else if (segment.kind == 'c' && content.size() >= kUpdateHeaderSize) {
        dataToFollow = static_cast<std::int64_t>(LeN(content.data(), kUpdateHeaderSize));
      }
    }
    // The archiver's own listing jumps from the end of the c block over the
    // update's data to its h and i blocks; a size pointing past the end of the
    // file (damage) is not trusted, and the data is read through instead.
    if (dataToFollow >= static_cast<std::int64_t>(kMinDataToJumpOver)) {
      const std::uint64_t dataStart =
          reader.Position() - static_cast<std::uint64_t>(decompresser.buffered());
      const auto size = static_cast<std::uint64_t>(dataToFollow);
      if (size <= fileSize && dataStart <= fileSize - size) return dataStart + size;
    }
  }
  return 0;
}

// Walks the whole journal from the start of the file.
void WalkJournal(SourceReader& reader, ZpaqJournalTables& tables, std::int32_t maxEntries,
                 bool useJit, const ZpaqPeriodicCheck& check) {
  ZpaqlWatchScope watch(check);
  const JitScope jit(useJit);

  std::uint64_t fileSize = 0;
  if (!reader.Size(&fileSize)) fileSize = 0;  // no jumps then
  // One content buffer for every segment: it keeps the memory it grew to, so
  // later segments neither grow it again nor touch fresh pages.
  libzpaq::StringBuffer buffer;
  for (;;) {
    // A fresh decompresser after each jump: the old one holds read-ahead.
    libzpaq::Decompresser decompresser;
    decompresser.setInput(&reader);
    const std::uint64_t next =
        WalkBlocks(decompresser, reader, fileSize, tables, maxEntries, check, buffer);
    if (next == 0) return;
    if (!reader.SeekTo(next)) throw ZpaqError("cannot seek in the ZPAQ archive");
  }
}

}  // namespace

ScanResult ScanZpaqJournal(ByteSource& source, const std::u16string& path,
                           const PluginConfig& config, const ScanBudget& budget) {
  ScanResult result;
  result.format = u"ZPAQ (journaling)";
  result.filter = u"zpaq";
  result.lib = u"libzpaq 7.15";
  if (!source.GetSize(&result.archiveSize)) result.archiveSize = 0;

  const std::u16string logPath = ShortenForLog(path);
  LogMessage(5, u"zpaq scan \"%ls\" size=%llu maxEntries=%d", logPath.c_str(),
             static_cast<unsigned long long>(result.archiveSize), config.MaxEntries);

  SourceReader reader(source);
  const ZpaqPeriodicCheck check = BudgetCheck(budget);

  ZpaqJournalTables tables;
  bool aborted = false;
  bool walkInterrupted = false;  // by ScanAbort: a time-out or stop request
  bool cancelled = false;
  try {
    const std::int32_t maxEntries = static_cast<std::int32_t>(
        std::min<std::uint64_t>(budget.MaxEntries(), std::numeric_limits<std::int32_t>::max()));
    tables.memoryBudget = ZpaqTablesMemoryBudget(maxEntries);
    WalkJournal(reader, tables, maxEntries, config.ZpaqJit != 0, check);
  } catch (const ScanAbort& abort) {
    aborted = true;
    walkInterrupted = true;
    cancelled = abort.cancelled;
  } catch (const std::bad_alloc&) {
    aborted = true;
    result.error = kOutOfMemory;
  } catch (const std::exception& e) {
    aborted = true;
    result.error = Utf8ToWide(e.what());
  } catch (...) {
    aborted = true;
    result.error = u"ZPAQ read error";
  }

  if (!tables.sawIndex && tables.files.empty()) {
    if (result.error.empty()) result.error = kNoIndexError;
    result.ok = false;
    result.complete = false;
    result.cancelled = cancelled;
    LogMessage(1, u"zpaq scan \"%ls\": %ls", logPath.c_str(), result.error.c_str());
    return result;
  }

  LogMessage(5,
             u"zpaq \"%ls\": transactions=%zu entries=%zu fragments=%zu sawIndex=%d aborted=%d "
             u"limitHit=%d error=\"%ls\"",
             logPath.c_str(), tables.transactionDates.size(), tables.files.size(),
             tables.fragmentCount, tables.sawIndex ? 1 : 0, aborted ? 1 : 0,
             tables.limitHit ? 1 : 0, result.error.c_str());

  SetZpaqVersions(tables, result);
  // After a time-out in the walk the same deadline would end the listing at
  // its first file and hide everything gathered: the listing then gets a
  // time-out of its own (rules and extracts over many files take time too).
  // A stop request ends it either way.
  const ScanBudget listingBudget = walkInterrupted ? budget.Renewed() : budget;
  const ZpaqPeriodicCheck listingCheck = BudgetCheck(listingBudget);
  const ZpaqListingOutcome listing = ListZpaqEntries(tables, path, result, config, listingCheck);

  result.ok = true;
  result.complete = !aborted && !tables.limitHit && !listing.cutShort;
  result.cancelled = cancelled || listing.cancelled;
  LogMessage(5,
             u"zpaq scan \"%ls\" done: complete=%d cancelled=%d entries=%llu files=%llu dirs=%llu "
             u"bytes=%llu versions=%llu elapsed=%lldms",
             logPath.c_str(), result.complete ? 1 : 0, result.cancelled ? 1 : 0,
             static_cast<unsigned long long>(result.entries),
             static_cast<unsigned long long>(result.files),
             static_cast<unsigned long long>(result.dirs),
             static_cast<unsigned long long>(result.bytes),
             static_cast<unsigned long long>(result.versions), budget.ElapsedMs());
  return result;
}

ScanResult ScanZpaqJournal(const std::u16string& path, const PluginConfig& config,
                           const ScanBudget& budget) {
  FileByteSource source;
  if (!source.Open(path, /*sequential=*/true)) {
    ScanResult result;
    result.format = u"ZPAQ (journaling)";
    result.filter = u"zpaq";
    result.lib = u"libzpaq 7.15";
    platform::FileAttributes attributes;
    if (platform::GetFileAttributes(path, &attributes)) result.archiveSize = attributes.size;
    result.error = u"Cannot open file";
    LogMessage(1, u"zpaq scan \"%ls\": cannot open file", ShortenForLog(path).c_str());
    return result;
  }
  return ScanZpaqJournal(source, path, config, budget);
}

namespace {

// Ends the test when the byte limit is passed; caught in TestZpaqJournal.
struct ByteLimitReached {};

// Size of one fragment record of an h segment: 20 bytes of SHA-1 of the
// fragment, 4 of its size; after a 4-byte field at the start.
constexpr std::size_t kFragmentRecordSize = 24;
constexpr std::size_t kFragmentTableHeader = 4;
constexpr std::size_t kSha1Size = 20;
// Most files named for one damaged block.
constexpr std::size_t kMaxNamedFiles = 3;
// The bytes libzpaq's findBlock matches at the start of a block: the 13-byte
// locator tag and "zPQ". A block may also start with "zPQ" alone.
constexpr std::uint64_t kLocatorTagSize = 13;
constexpr std::uint64_t kSignatureSize = 3;
// What one data block record of the test takes from the heap (a map node),
// charged to the tables' memory budget.
constexpr std::uint64_t kDataBlockRecordMemory = 64;

// The first damage the walk met.
struct ZpaqDamage {
  bool found = false;
  std::u16string segment;  // the segment's name (or "block N"), or the file's
  std::u16string message;
  JournalSegment journal;        // kind 0 unless a d segment's data failed
  std::uint64_t blockStart = 0;  // file offset the block's search started at
  std::string fragmentTable;     // the h segment of a damaged data block, once read
};

// A data block of the journal as far as the test has read it: the d segment
// named with the number of its first fragment, and the h segment that lists
// its fragments under the same number.
struct DataBlockRecord {
  bool dataRead = false;        // the d segment was decompressed, its SHA-1 matched
  bool tableRead = false;       // the h segment was decompressed, its SHA-1 matched
  std::uint32_t fragments = 0;  // how many the h segment lists
};

struct ZpaqTestProgress {
  std::uint64_t segments = 0;
  std::uint64_t checkedSegments = 0;    // with a stored SHA-1
  std::uint64_t uncheckedSegments = 0;  // that stored none
  std::uint64_t bytes = 0;
  ZpaqDamage damage;
  ZpaqJournalTables tables;  // files and their fragments, for naming the damaged ones
  // By the number of the block's first fragment.
  std::map<std::uint32_t, DataBlockRecord> dataBlocks;
  // The update the walk is in: from a c block to the next one or the end.
  struct {
    bool open = false;
    std::u16string name;  // of its c segment
    // The c segment's size of the data blocks that follow it; negative for
    // an update the archiver never finished, and then not checked.
    std::int64_t dataSize = -1;
    std::uint64_t dataEnd = 0;  // file offset where they end
    bool dataChecked = false;   // a block other than a data block followed them
    bool indexSeen = false;     // an i segment, intact
  } update;
};

// Records the damage unless an earlier one was found.
void NoteDamage(ZpaqDamage& damage, std::u16string where, std::u16string message,
                const JournalSegment& journal = JournalSegment(), std::uint64_t blockStart = 0) {
  if (damage.found) return;
  damage.found = true;
  damage.segment = std::move(where);
  damage.message = std::move(message);
  damage.journal = journal;
  damage.blockStart = blockStart;
}

std::u16string SegmentLabel(const NameCapture& name, std::uint64_t block) {
  if (name.length() > 0) return Utf8ToWide(std::string(name.bytes()).c_str());
  return u"block " + DecimalText(block);
}

// File offset of the next byte the decompresser takes from its input.
std::uint64_t Consumed(const SourceReader& reader, libzpaq::Decompresser& decompresser) {
  return reader.Position() - static_cast<std::uint64_t>(decompresser.buffered());
}

// Keeps the first two bytes of a block header as libzpaq writes it back: the
// size of the rest of the header, little-endian.
class HeaderSizeCapture : public libzpaq::Writer {
 public:
  void put(int c) override {
    if (seen_ < 2) size_ |= static_cast<std::uint64_t>(c & 0xFF) << (8 * seen_++);
  }
  std::uint64_t size() const { return size_; }

 private:
  int seen_ = 0;
  std::uint64_t size_ = 0;
};

// Bytes findBlock passed over before the block it just found, given the
// bytes it took from the input since its search began: those are the block's
// own start ("zPQ", or the locator tag and "zPQ"), its level and type bytes
// and the header, and anything before them.
std::uint64_t BytesBeforeBlock(libzpaq::Decompresser& decompresser, std::uint64_t taken) {
  HeaderSizeCapture header;
  decompresser.hcomp(&header);
  const std::uint64_t own = 2 + 2 + header.size();  // level, type, header size, header
  // "zPQ" alone is found only where the search began (libzpaq's rolling
  // hash starts as that of a locator tag); anywhere else the whole tag
  // came before it.
  if (taken < own + kLocatorTagSize + kSignatureSize) return 0;
  return taken - (own + kLocatorTagSize + kSignatureSize);
}

// A segment that carries one of the two marks of a journal segment (the name
// starts with "jDC", the comment ends with "jDC\x01") without passing the
// journal segment test is a journal segment with damaged header bytes.
bool LooksLikeJournalSegment(const NameCapture& name, const CommentCapture& comment) {
  return name.bytes().substr(0, 3) == "jDC" || comment.EndsWithJournalTrailer();
}

// The record of data block `first`, made when new. Throws std::bad_alloc
// when it would pass the tables' memory budget.
DataBlockRecord& DataBlock(ZpaqTestProgress& progress, std::uint32_t first) {
  const auto found = progress.dataBlocks.find(first);
  if (found != progress.dataBlocks.end()) return found->second;
  ZpaqJournalTables& tables = progress.tables;
  if (tables.memoryBudget != 0 &&
      tables.memoryUsed + kDataBlockRecordMemory > tables.memoryBudget) {
    throw std::bad_alloc();
  }
  tables.memoryUsed += kDataBlockRecordMemory;
  return progress.dataBlocks[first];
}

// True when fragment `fragment` lies in a data block whose d and h segments
// were both read intact.
bool FragmentWasRead(const ZpaqTestProgress& progress, std::uint32_t fragment) {
  const auto next = progress.dataBlocks.upper_bound(fragment);
  if (next == progress.dataBlocks.begin()) return false;
  const auto& [first, block] = *std::prev(next);
  return block.dataRead && block.tableRead && fragment - first < block.fragments;
}

// The archiver writes each journal segment's decompressed size as the number
// that starts its comment.
bool DeclaredSizeMatches(const CommentCapture& comment, std::uint64_t decoded) {
  if (!comment.HasLeadingNumber()) return false;
  if (comment.NumberTooLarge()) return decoded > kMaxDeclaredSize;
  return comment.number() == decoded;
}

// The c segment's content: the size of the update's data blocks, 8 bytes
// little-endian signed; -1 when it is shorter.
std::int64_t UpdateDataSize(std::string_view content) {
  if (content.size() < kUpdateHeaderSize) return -1;
  return static_cast<std::int64_t>(LeN(content.data(), kUpdateHeaderSize));
}

// Ends the update the walk was in: it must have an index (the archiver
// writes an i segment into every update it finishes).
void EndUpdate(ZpaqTestProgress& progress) {
  auto& update = progress.update;
  if (update.open && !update.indexSeen) {
    NoteDamage(progress.damage, update.name, u"the update's index (its i block) is missing");
  }
  update.open = false;
}

// Walks blocks from the reader's position, decompressing every segment and
// comparing the SHA-1 each stores; accounts for every byte on the way (bytes
// before a block or after the last one that belong to no block are damage).
// Records the first damage in `progress` and goes on; the index segments (h,
// i) feed `progress.tables`, and each file an i segment lists must have all
// its fragments in data blocks read before. Returns at the end of the input,
// or throws ZpaqError (the decompresser is then lost), ScanAbort,
// ByteLimitReached or std::bad_alloc (also for a model above the limit).
void CheckBlocks(SourceReader& reader, const ZpaqPeriodicCheck& check, std::uint64_t maxBytes,
                 std::int32_t maxEntries, ZpaqTestProgress& progress, std::uint64_t& block,
                 std::u16string& segment, JournalSegment& current, std::uint64_t& blockStart) {
  libzpaq::Decompresser decompresser;
  decompresser.setInput(&reader);
  libzpaq::SHA1 sha1;
  decompresser.setSHA1(&sha1);
  ZpaqDamage& damage = progress.damage;
  // Files whose data is not all in intact blocks read before their record.
  const ZpaqRecordVisitor visitRecord =
      [&progress](std::string_view name, const std::uint32_t* fragments, std::size_t count) {
        if (progress.damage.found) return;
        for (std::size_t i = 0; i < count; ++i) {
          if (FragmentWasRead(progress, fragments[i])) continue;
          NoteDamage(progress.damage, Utf8ToWide(std::string(name).c_str()),
                     u"data missing: fragment " + DecimalText(fragments[i]) +
                         u" is in no data block of the journal");
          return;
        }
      };
  double memory = 0;
  for (;;) {
    const std::uint64_t searchStart = Consumed(reader, decompresser);
    blockStart = searchStart;
    current = JournalSegment();
    segment = u"block " + DecimalText(block + 1);
    if (!decompresser.findBlock(&memory)) {
      const std::uint64_t trailing = Consumed(reader, decompresser) - searchStart;
      if (trailing > 0) {
        NoteDamage(damage, std::u16string(),
                   DecimalText(trailing) + u" bytes after the last block belong to no block");
      }
      EndUpdate(progress);
      return;
    }
    check();
    ++block;
    const std::uint64_t passedOver =
        BytesBeforeBlock(decompresser, Consumed(reader, decompresser) - searchStart);
    std::int64_t updateDataSize = -2;  // set by a c segment of this block
    for (bool first = true;; first = false) {
      NameCapture name;
      const bool found = decompresser.findFilename(&name);
      if (first && passedOver > 0) {
        // Named after what follows them: the block they came before.
        NoteDamage(damage, found ? SegmentLabel(name, block) : segment,
                   DecimalText(passedOver) + u" bytes before this block belong to no block");
      }
      if (!found) {
        if (updateDataSize >= -1) {
          progress.update.dataSize = updateDataSize;
          progress.update.dataEnd =
              Consumed(reader, decompresser) + static_cast<std::uint64_t>(updateDataSize);
        }
        break;
      }
      CommentCapture comment;
      decompresser.readComment(&comment);
      segment = SegmentLabel(name, block);
      JournalSegment journal;
      const bool isJournal = ParseJournalSegment(name, comment, &journal);
      if (!isJournal) journal = JournalSegment();
      if (isJournal ? !comment.HasJournalForm() : LooksLikeJournalSegment(name, comment)) {
        NoteDamage(damage, segment, u"damaged journal segment header (name or comment)");
      }
      current = journal;
      auto& update = progress.update;
      if (first && journal.kind == 'c') {
        EndUpdate(progress);
        update.open = true;
        update.name = segment;
        update.dataSize = -1;
        update.dataChecked = false;
        update.indexSeen = false;
      } else if (first && journal.kind != 0 && journal.kind != 'd' && update.open &&
                 !update.dataChecked) {
        // The archiver's own reader finds the index of an update this way.
        update.dataChecked = true;
        if (update.dataSize >= 0 && blockStart != update.dataEnd) {
          NoteDamage(damage, update.name,
                     u"the update's data blocks end at byte " + DecimalText(blockStart) +
                         u", not at byte " + DecimalText(update.dataEnd) + u" as its c block says");
        }
      }
      // The model is allocated by the first decompress() of the block.
      if (memory > kMaxBlockMemory) throw std::bad_alloc();
      // The journal's own segments are kept: c for the size of the update's
      // data, h and i for the fragments and for naming damaged files. They
      // are small (the archiver writes a few KB per block of data).
      const bool keep = (journal.kind == 'c' || journal.kind == 'h' || journal.kind == 'i') &&
                        memory <= kMaxIndexModelMemory && comment.HasLeadingNumber() &&
                        !comment.NumberTooLarge() && comment.number() <= kMaxIndexSegmentSize;
      libzpaq::StringBuffer content;
      if (keep) content.setLimit(static_cast<std::size_t>(comment.number()));
      struct OutputGuard {
        libzpaq::Decompresser& decompresser;
        ~OutputGuard() { decompresser.setOutput(nullptr); }
      } guard{decompresser};
      decompresser.setOutput(keep ? &content : nullptr);
      while (decompresser.decompress(kDecompressStep)) {
        check();
        if (maxBytes != 0 && progress.bytes + sha1.usize() > maxBytes) throw ByteLimitReached{};
      }
      const std::uint64_t decoded = sha1.usize();
      progress.bytes += decoded;
      char stored[1 + kSha1Size] = {};
      decompresser.readSegmentEnd(stored);
      const char* computed = sha1.result();  // also resets the hash
      ++progress.segments;
      bool intact = true;
      if (stored[0] == 1) {
        ++progress.checkedSegments;
        intact = std::memcmp(stored + 1, computed, kSha1Size) == 0;
      } else {
        ++progress.uncheckedSegments;
      }
      if (!intact) {
        NoteDamage(damage, segment, u"SHA-1 of the decompressed data does not match the stored one",
                   journal, blockStart);
        continue;
      }
      if (!isJournal) continue;
      if (!DeclaredSizeMatches(comment, decoded)) {
        NoteDamage(damage, segment,
                   u"the size in the segment header differs from the " + DecimalText(decoded) +
                       u" bytes decompressed");
      }
      if (journal.kind == 'd') DataBlock(progress, journal.number).dataRead = true;
      if (journal.kind == 'i') update.indexSeen = true;
      if (!keep) continue;
      const std::string_view text(content.c_str(), content.size());
      if (journal.kind == 'c') {
        updateDataSize = UpdateDataSize(text);
        continue;
      }
      if (journal.kind == 'h') {
        DataBlockRecord& data = DataBlock(progress, journal.number);
        data.tableRead = true;
        if (text.size() >= kFragmentTableHeader &&
            (text.size() - kFragmentTableHeader) % kFragmentRecordSize == 0) {
          data.fragments = static_cast<std::uint32_t>((text.size() - kFragmentTableHeader) /
                                                      kFragmentRecordSize);
        }
        if (damage.found && damage.journal.kind == 'd' && journal.number == damage.journal.number) {
          damage.fragmentTable.assign(text);
        }
        continue;
      }
      try {
        ReadIndexSegment(progress.tables, text, maxEntries, check, visitRecord);
      } catch (const ZpaqError& e) {
        // Past the memory budget the files that follow could not be checked
        // for missing data; a table that cannot be read for any other reason
        // (its SHA-1 matched) only leaves files unnamed.
        if (std::strcmp(e.what(), kZpaqTablesTooLarge) == 0) throw std::bad_alloc();
      }
    }
  }
}

// Splits a data block's output into its fragments and finds the first whose
// SHA-1 differs from the one its h segment stores.
class FragmentChecker : public libzpaq::Writer {
 public:
  explicit FragmentChecker(std::string_view table) : table_(table) { NextFragment(); }
  void put(int c) override {
    const char byte = static_cast<char>(c);
    write(&byte, 1);
  }
  void write(const char* buffer, int n) override {
    while (n > 0 && !done()) {
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(left_, static_cast<std::uint64_t>(n)));
      sha1_.write(buffer, static_cast<std::int64_t>(take));
      buffer += take;
      n -= static_cast<int>(take);
      left_ -= take;
      if (left_ == 0) Finish();
    }
  }
  bool done() const { return mismatch_ >= 0 || index_ >= count(); }
  // Index of the first fragment found damaged, or of the fragment being read.
  std::int64_t suspect() const { return mismatch_ >= 0 ? mismatch_ : index_; }

 private:
  std::int64_t count() const {
    return static_cast<std::int64_t>((table_.size() - kFragmentTableHeader) / kFragmentRecordSize);
  }
  const char* record() const {
    return table_.data() + kFragmentTableHeader +
           static_cast<std::size_t>(index_) * kFragmentRecordSize;
  }
  void NextFragment() {
    while (index_ < count()) {
      left_ = Le32(record() + kSha1Size);
      if (left_ > 0) return;
      Finish();
    }
  }
  void Finish() {
    if (std::memcmp(sha1_.result(), record(), kSha1Size) != 0) {
      mismatch_ = index_;
      return;
    }
    ++index_;
    NextFragment();
  }

  std::string_view table_;
  libzpaq::SHA1 sha1_;
  std::int64_t index_ = 0;
  std::int64_t mismatch_ = -1;
  std::uint64_t left_ = 0;
};

// The damaged fragment of a data block whose h segment was read: the block
// is decompressed once more, fragment by fragment. -1 when it cannot be told.
std::int64_t FindDamagedFragment(SourceReader& reader, const ZpaqDamage& damage,
                                 const ZpaqPeriodicCheck& check) {
  const std::string& table = damage.fragmentTable;
  if (table.size() < kFragmentTableHeader ||
      (table.size() - kFragmentTableHeader) % kFragmentRecordSize != 0 ||
      !reader.SeekTo(damage.blockStart)) {
    return -1;
  }
  FragmentChecker checker(table);
  try {
    libzpaq::Decompresser decompresser;
    decompresser.setInput(&reader);
    double memory = 0;
    if (!decompresser.findBlock(&memory) || memory > kMaxBlockMemory) return -1;
    NameCapture name;
    if (!decompresser.findFilename(&name)) return -1;
    decompresser.readComment(nullptr);
    struct OutputGuard {
      libzpaq::Decompresser& decompresser;
      ~OutputGuard() { decompresser.setOutput(nullptr); }
    } guard{decompresser};
    decompresser.setOutput(&checker);
    while (!checker.done() && decompresser.decompress(kDecompressStep)) check();
  } catch (const ZpaqError&) {
    // Decoding failed inside the fragment being read.
  }
  return checker.suspect() < static_cast<std::int64_t>((table.size() - kFragmentTableHeader) /
                                                       kFragmentRecordSize)
             ? checker.suspect()
             : -1;
}

// Names of the files (newest version) holding fragment `fragment`, or with a
// fragment in [first, last) when `fragment` is unknown; at most
// kMaxNamedFiles of them, and how many there are.
std::vector<std::string> FilesWithFragments(const ZpaqJournalTables& tables, std::uint32_t first,
                                            std::uint32_t last, std::size_t* total) {
  std::vector<std::string> names;
  *total = 0;
  for (const auto& [name, record] : tables.files) {
    for (std::uint32_t fragment : record.fragments) {
      if (fragment - first < last - first) {
        if (names.size() < kMaxNamedFiles) names.emplace_back(name.text);
        ++*total;
        break;
      }
    }
  }
  return names;
}

// Turns the damage into the verdict's entry and message: the damaged file
// when the fragment is known, the block's files otherwise, and the segment.
// Never throws a limit: the damage stays whatever ends the naming.
void DescribeDamage(SourceReader& reader, ZpaqTestProgress& progress,
                    const ZpaqPeriodicCheck& check, TestResult& result) {
  const ZpaqDamage& damage = progress.damage;
  result.verdict = TestVerdict::kDamaged;
  result.entry = damage.segment;
  result.message = damage.message;
  if (damage.journal.kind != 'd') return;
  std::uint32_t first = damage.journal.number;
  std::uint32_t last = first;
  if (damage.fragmentTable.size() >= kFragmentTableHeader) {
    last = first + static_cast<std::uint32_t>((damage.fragmentTable.size() - kFragmentTableHeader) /
                                              kFragmentRecordSize);
  }
  // A limit or a failed allocation here leaves the damage named by its block.
  std::int64_t fragment = -1;
  try {
    fragment = FindDamagedFragment(reader, damage, check);
  } catch (const ScanAbort&) {
  } catch (const std::bad_alloc&) {
  }
  if (fragment >= 0) {
    first += static_cast<std::uint32_t>(fragment);
    last = first + 1;
  }
  if (last == first) return;
  std::size_t total = 0;
  const std::vector<std::string> names = FilesWithFragments(progress.tables, first, last, &total);
  if (names.empty()) return;
  result.entry = Utf8ToWide(names.front().c_str());
  std::u16string where = u" (in " + damage.segment;
  if (total > 1) {
    where += u"; with ";
    for (std::size_t i = 1; i < names.size(); ++i) {
      where += (i > 1 ? u", \"" : u"\"") + Utf8ToWide(names[i].c_str()) + u"\"";
    }
    if (total > names.size()) {
      where += u" and " + DecimalText(total - names.size()) + u" more";
    }
  }
  result.message += where + u")";
}

}  // namespace

TestResult TestZpaqJournal(ByteSource& source, const ScanBudget& budget, std::uint64_t maxBytes,
                           bool useJit) {
  TestResult result;
  SourceReader reader(source);
  const ZpaqPeriodicCheck check = BudgetCheck(budget);
  ZpaqlWatchScope watch(check);
  const JitScope jit(useJit);
  LogMessage(5, u"zpaq test: ZPAQL %ls", libzpaq::ZpaqlJitUsed() ? u"compiled" : u"interpreted");

  const std::int32_t maxEntries = static_cast<std::int32_t>(
      std::min<std::uint64_t>(budget.MaxEntries(), std::numeric_limits<std::int32_t>::max()));
  ZpaqTestProgress progress;
  progress.tables.memoryBudget = ZpaqTablesMemoryBudget(maxEntries);
  ZpaqDamage& damage = progress.damage;
  // What ended the walk before the end of the journal.
  TestStop stop = TestStop::kNone;
  bool outOfMemory = false;
  std::u16string failure;   // an error no block could be blamed for
  std::uint64_t block = 0;  // blocks found
  try {
    std::uint64_t lastFailure = std::numeric_limits<std::uint64_t>::max();
    for (;;) {
      std::u16string segment;
      JournalSegment current;
      std::uint64_t blockStart = 0;
      try {
        CheckBlocks(reader, check, maxBytes, maxEntries, progress, block, segment, current,
                    blockStart);
        if (block == 0) NoteDamage(damage, std::u16string(), u"no ZPAQ block found");
        break;
      } catch (const ZpaqError& e) {
        NoteDamage(damage, segment, Utf8ToWide(e.what()), current, blockStart);
        // The walk goes on from the next block (for the index that names the
        // damaged files), unless it made no headway.
        if (reader.Position() == lastFailure) break;
        lastFailure = reader.Position();
      }
    }
  } catch (const ScanAbort& abort) {
    stop = abort.cancelled ? TestStop::kStopped : TestStop::kTimedOut;
  } catch (const ByteLimitReached&) {
    stop = TestStop::kByteLimit;
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  } catch (const std::exception& e) {
    failure = Utf8ToWide(e.what());
  } catch (...) {
    failure = u"ZPAQ read error";
  }
  if (damage.found) {
    // Found before whatever ended the walk, and kept.
    DescribeDamage(reader, progress, check, result);
  } else if (stop != TestStop::kNone) {
    result.verdict = TestVerdict::kUnfinished;
    result.stop = stop;
  } else if (outOfMemory) {
    result.verdict = TestVerdict::kNotChecked;
    result.notChecked = NotCheckedReason::kOutOfMemory;
  } else if (!failure.empty()) {
    result.verdict = TestVerdict::kDamaged;
    result.message = failure;
  } else if (progress.checkedSegments > 0) {
    result.verdict = TestVerdict::kPassed;
    result.entriesWithoutChecksum = progress.uncheckedSegments;
  } else {
    result.verdict = TestVerdict::kPassedNoChecksums;
  }
  // Every segment read through counts as one entry checked.
  result.entries = progress.segments;
  result.bytes = progress.bytes;
  return result;
}

TestResult TestZpaqJournal(const std::u16string& path, const ScanBudget& budget,
                           std::uint64_t maxBytes, bool useJit) {
  FileByteSource source;
  if (!source.Open(path, /*sequential=*/true)) {
    TestResult result;
    result.fileError = true;
    result.message = u"Cannot open file";
    return result;
  }
  return TestZpaqJournal(source, budget, maxBytes, useJit);
}

}  // namespace crateview

#else  // !CRATEVIEW_HAVE_LIBZPAQ

namespace crateview {

// Built without the libzpaq sources (CRATEVIEW_ZPAQ_SOURCE not set).
ScanResult ScanZpaqJournal(ByteSource&, const std::u16string& path, const PluginConfig&,
                           const ScanBudget&) {
  ScanResult result;
  result.format = u"ZPAQ (journaling)";
  result.filter = u"zpaq";
  result.error = u"ZPAQ support is not built in";
  LogMessage(1, u"zpaq scan \"%ls\": libzpaq not built in", ShortenForLog(path).c_str());
  return result;
}

ScanResult ScanZpaqJournal(const std::u16string& path, const PluginConfig& config,
                           const ScanBudget& budget) {
  MemoryByteSource nothing(nullptr, 0);
  return ScanZpaqJournal(nothing, path, config, budget);
}

TestResult TestZpaqJournal(ByteSource&, const ScanBudget&, std::uint64_t, bool) {
  TestResult result;
  result.verdict = TestVerdict::kDamaged;
  result.message = u"ZPAQ support is not built in";
  return result;
}

TestResult TestZpaqJournal(const std::u16string&, const ScanBudget& budget, std::uint64_t maxBytes,
                           bool useJit) {
  MemoryByteSource nothing(nullptr, 0);
  return TestZpaqJournal(nothing, budget, maxBytes, useJit);
}

}  // namespace crateview

#endif  // CRATEVIEW_HAVE_LIBZPAQ

namespace crateview {

bool HasZpaqTag(const std::uint8_t* head, std::size_t size) {
  if (size < 4) return false;
  if (head[0] == '7' && head[1] == 'k' && head[2] == 'S' && head[3] == 't') return true;
  return head[0] == 0x7A && head[1] == 0x50 && head[2] == 0x51;
}

ProbeInfo ProbeZpaq() {
  ProbeInfo info;
  info.ok = true;
  info.format = u"ZPAQ (journaling)";
  info.filter = u"zpaq";
  info.lib = u"libzpaq 7.15";
  info.guess = u"ARCHIVE zpaq";
  return info;
}

}  // namespace crateview
