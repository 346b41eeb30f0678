// The libarchive read-through behind the test columns.
#include "libarchive/archive_check.h"

#include <cerrno>
#include <cstdint>
#include <new>
#include <optional>
#include <vector>

#include "base/blake2sp.h"
#include "base/byte_order.h"
#include "base/crc32.h"
#include "base/decimal_text.h"
#include "base/format_family.h"
#include "config/text_norm.h"
#include "libarchive/archive_input.h"
#include "libarchive/archive_library.h"
#include "libarchive/entry_name.h"
#include "libarchive/gzip_members.h"
#include "libarchive/probe.h"
#include "libarchive/rar5_end.h"
#include "libarchive/stored_checksums.h"
#include "libarchive/stored_crc_probe.h"
#include "libarchive/zip_headers.h"
#include "platform/thread_locale.h"

namespace crateview {

namespace {

// Decompressed bytes taken from the library per read: the whole memory the
// test adds to libarchive's own.
constexpr std::size_t kTestBufferSize = 65536;
// Declared RAR sizes from here on stand for an unknown size.
constexpr std::int64_t kUnknownRarSize = std::int64_t{1} << 62;

// Filter codes of the compressions that can keep checksums of their data:
// bzip2 and lzip always do; xz, zstd, lz4 and lzop only when their headers
// say so; libarchive compares none of gzip's (the pipe below does).
constexpr int kFilterGzip = 1;
constexpr int kFilterBzip2 = 2;
constexpr int kFilterXz = 6;
constexpr int kFilterLzip = 9;
constexpr int kFilterLzop = 11;
constexpr int kFilterLz4 = 13;
constexpr int kFilterZstd = 14;

// Format families whose entries carry checksums of their data that
// libarchive verifies while the data is read (with the exceptions that
// CountUncheckedEntries and the RAR 4 count of the caller find).
bool FormatKeepsChecksums(int family) {
  switch (family) {
    case kFormatFamilyZip:
    case kFormatFamilyXar:
    case kFormatFamilyLha:
    case kFormatFamilyCab:
    case kFormatFamily7Zip:
    case kFormatFamilyRar:
    case kFormatFamilyRar5:
      return true;
    default:
      return false;
  }
}

bool HasCompressionFilter(const ArchiveApi& api, struct archive* a) {
  const int count = api.archive_filter_count(a);
  for (int i = 0; i < count; ++i) {
    if (api.archive_filter_code(a, i) != 0) return true;
  }
  return false;
}

bool Contains(const std::u16string& text, const char16_t* part) {
  return text.find(part) != std::u16string::npos;
}

// The library failed for want of memory: its errno says so, or its words do
// (the zstd library refuses a frame whose window passes its memory limit).
bool OutOfMemory(struct archive* a, const std::u16string& text) {
  if (ArchiveLibrary().archive_errno(a) == ENOMEM) return true;
  std::u16string lower = text;
  for (char16_t& c : lower) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return Contains(lower, u"out of memory") || Contains(lower, u"allocate memory") ||
         Contains(lower, u"too much memory") || Contains(lower, u"no memory");
}

// The number after `prefix` in `text`, in `base`; false when none follows.
bool NumberAfter(const std::u16string& text, const char16_t* prefix, int base,
                 unsigned long* value) {
  std::size_t at = text.find(prefix);
  if (at == std::u16string::npos) return false;
  at += std::char_traits<char16_t>::length(prefix);
  unsigned long n = 0;
  std::size_t digits = 0;
  for (; at < text.size() && digits < 8; ++at, ++digits) {
    const char16_t c = text[at];
    unsigned d = 0;
    if (c >= u'0' && c <= u'9') {
      d = static_cast<unsigned>(c - u'0');
    } else if (base == 16 && c >= u'a' && c <= u'f') {
      d = static_cast<unsigned>(c - u'a' + 10);
    } else if (base == 16 && c >= u'A' && c <= u'F') {
      d = static_cast<unsigned>(c - u'A' + 10);
    } else {
      break;
    }
    n = n * static_cast<unsigned long>(base) + d;
  }
  if (digits == 0) return false;
  *value = n;
  return true;
}

// Names of the zip compression methods (APPNOTE 4.4.5) libarchive 3.6 may
// lack a decoder for.
std::u16string ZipMethodName(unsigned long method) {
  switch (method) {
    case 1:
      return u"Shrink";
    case 2:
    case 3:
    case 4:
    case 5:
      return u"Reduce";
    case 6:
      return u"Implode";
    case 9:
      return u"Deflate64";
    case 10:
      return u"PKWARE DCL Implode";
    case 12:
      return u"BZip2";
    case 14:
      return u"LZMA";
    case 18:
      return u"IBM TERSE";
    case 19:
      return u"IBM LZ77";
    case 93:
      return u"Zstandard";
    case 95:
      return u"XZ";
    case 96:
      return u"JPEG";
    case 97:
      return u"WavPack";
    case 98:
      return u"PPMd";
    default:
      return u"ZIP method " + DecimalText(method);
  }
}

// Names of 7-Zip's coder IDs.
std::u16string SevenZipCoderName(unsigned long id) {
  switch (id) {
    case 0x03:
      return u"Delta";
    case 0x0A:
      return u"ARM64";
    case 0x21:
      return u"LZMA2";
    case 0x030101:
      return u"LZMA";
    case 0x030401:
      return u"PPMd";
    case 0x03030103:
      return u"BCJ";
    case 0x0303011B:
      return u"BCJ2";
    case 0x03030205:
      return u"PPC";
    case 0x03030401:
      return u"IA64";
    case 0x03030501:
      return u"ARM";
    case 0x03030701:
      return u"ARMT";
    case 0x03030805:
      return u"SPARC";
    case 0x040108:
      return u"Deflate";
    case 0x040109:
      return u"Deflate64";
    case 0x040202:
      return u"BZip2";
    case 0x04F71101:
      return u"Zstandard";
    case 0x04F71102:
      return u"Brotli";
    case 0x04F71104:
      return u"LZ4";
    default: {
      std::u16string hex;
      do {
        hex.insert(hex.begin(), u"0123456789ABCDEF"[id % 16]);
        id /= 16;
      } while (id != 0);
      return u"7-Zip coder 0x" + hex;
    }
  }
}

// Whether `message`, the library's words for an entry whose data failed,
// says that it has no decoder for the entry's method; `*method` names it.
bool UnsupportedMethod(const std::u16string& message, std::u16string* method) {
  unsigned long id = 0;
  unsigned long filter = 0;
  if (Contains(message, u"Unsupported ZIP compression method")) {
    *method = NumberAfter(message, u"method (", 10, &id) ? ZipMethodName(id)
                                                         : std::u16string(u"a ZIP method");
    return true;
  }
  if (NumberAfter(message, u"Unknown codec ID: ", 16, &id) ||
      NumberAfter(message, u"Unexpected codec ID: ", 16, &id)) {
    *method = SevenZipCoderName(id);
    return true;
  }
  if (NumberAfter(message, u"Unsupported filter ", 16, &filter) &&
      NumberAfter(message, u" for ", 16, &id)) {
    *method = SevenZipCoderName(id) + u" with " + SevenZipCoderName(filter);
    return true;
  }
  return false;
}

// Whether `message`, the library's words for a failure, names one of its own
// limits rather than damage: the nesting of compressions it follows, a RAR 5
// dictionary larger than 64 MiB (RAR 7 writes up to 64 GiB), a method, hash
// or extra record newer than its reader. The RAR readers say so only after
// the header's own CRC matched.
bool LibraryLimit(const std::u16string& message) {
  static const char16_t* const kLimits[] = {
      u"Input requires too many filters",
      u"Declared dictionary size is not supported",
      u"Unsupported hash type",
      u"Unsupported extra type",
      u"Compression method not supported",
      u"Files with unknown unpacked size are not supported",
      u"Unsupported compression method for RAR file",
      u"Parsing filters is unsupported",
      u"Unsupported form of BCJ2 streams",
      u"codec is unsupported",
  };
  for (const char16_t* limit : kLimits) {
    if (Contains(message, limit)) return true;
  }
  return false;
}

void SetLibraryLimit(TestResult& result, std::u16string entry, std::u16string message) {
  result.verdict = TestVerdict::kNotChecked;
  result.notChecked = NotCheckedReason::kLibraryLimit;
  result.entry = std::move(entry);
  result.inHeaderAfter = false;
  result.message = std::move(message);
}

// Whether the entry has no data to read: directories, links, devices and
// the like, and entries whose header gives the size 0. No archiver's test
// reads them, and libarchive's RAR 5 reader refuses to read a directory.
bool HasNoData(const ArchiveApi& api, struct archive_entry* entry, const std::u16string& name) {
  constexpr unsigned kTypeMask = 0xF000;
  constexpr unsigned kRegularFile = 0x8000;
  const unsigned type = static_cast<unsigned>(api.archive_entry_filetype(entry)) & kTypeMask;
  if (type != 0 && type != kRegularFile) return true;
  if (!name.empty() && name.back() == u'/') return true;
  return api.archive_entry_size_is_set(entry) != 0 && api.archive_entry_size(entry) == 0;
}

// Sets the verdict for a budget spent (and answers true), or leaves the
// result alone.
bool EndedByBudget(ArchiveInput& input, TestResult& result) {
  if (!input.BudgetSpent()) return false;
  result.verdict = TestVerdict::kUnfinished;
  result.stop = input.interruption() == ArchiveInput::Interruption::kStopped ? TestStop::kStopped
                                                                             : TestStop::kTimedOut;
  return true;
}

// A compressed file is read through two handles: the outer one (raw format)
// decompresses it, and its output is the input of the inner one, which reads
// the archive inside; one decompression, as with a single handle. Once the
// archive's end is read, the test reads the rest of the stream: a single
// handle stops at the archive's end, and the checksum that ends an lz4 frame
// (or any stream) is then never compared. A gzip file is inflated by
// GzipMembers instead of the outer handle: libarchive compares no gzip
// member's CRC-32 or length, and zlib compares every member's.
class StreamPipe {
 public:
  explicit StreamPipe(struct archive* outer) : outer_(outer) {}
  explicit StreamPipe(GzipMembers* gzip) : gzip_(gzip) {}
  StreamPipe(const StreamPipe&) = delete;
  StreamPipe& operator=(const StreamPipe&) = delete;

  // Opens `inner` over the decompressed stream (every filter and format),
  // reading entry names as `reading` says.
  int Open(struct archive* inner, NameReading& reading) {
    const ArchiveApi& api = ArchiveLibrary();
    api.archive_read_support_filter_all(inner);
    api.archive_read_support_format_all(inner);
    api.archive_read_support_format_raw(inner);
    reading.ApplyTo(api, inner);
    return api.archive_read_open2(inner, this, nullptr, &StreamPipe::Read, nullptr, nullptr);
  }
  // Reads what the inner reader left of the stream (tar's padding after its
  // end blocks, a frame's checksum, the gzip members after the archive).
  // False when the stream failed.
  bool Drain(ArchiveInput& input) {
    for (;;) {
      if (input.BudgetSpent()) return false;
      const void* block = nullptr;
      const ArchiveSSize got = Next(&block);
      if (got == 0) return true;
      if (got < 0) return false;
    }
  }
  bool failed() const { return failed_; }
  const std::u16string& error() const { return error_; }
  // The stream's last failure was for want of memory.
  bool outOfMemory() const { return outOfMemory_; }
  // Inflated by GzipMembers.
  bool gzip() const { return gzip_ != nullptr; }

 private:
  // Hands the stream's block on as it is (valid until the next call, as
  // libarchive requires of a read callback): no copy.
  static ArchiveSSize CRATEVIEW_ARCHIVE_CALL Read(struct archive*, void* self,
                                                  const void** buffer) {
    auto* pipe = static_cast<StreamPipe*>(self);
    const void* block = nullptr;
    const ArchiveSSize got = pipe->Next(&block);
    if (got < 0) return kArchiveFatal;
    *buffer = block;
    return got;
  }
  // The next block of the decompressed stream: its size, 0 at the end, or -1
  // when the stream failed.
  ArchiveSSize Next(const void** block) {
    if (failed_) return -1;
    if (gzip_ != nullptr) {
      const std::int64_t got = gzip_->Next(block);
      if (got < 0) {
        failed_ = true;
        error_ = gzip_->error();
        outOfMemory_ = gzip_->failure() == GzipMembers::Failure::kOutOfMemory;
        return -1;
      }
      return static_cast<ArchiveSSize>(got);
    }
    std::size_t size = 0;
    std::int64_t offset = 0;
    const int code = ArchiveLibrary().archive_read_data_block(outer_, block, &size, &offset);
    if (code == kArchiveEof) return 0;
    if (code != kArchiveOk && code != kArchiveWarn) {
      failed_ = true;
      error_ = ArchiveErrorText(outer_, code);
      outOfMemory_ = OutOfMemory(outer_, error_);
      return -1;
    }
    return static_cast<ArchiveSSize>(size);
  }

  struct archive* outer_ = nullptr;
  GzipMembers* gzip_ = nullptr;
  bool failed_ = false;
  bool outOfMemory_ = false;
  std::u16string error_;
};

// Where in the archive the damage of an entry with damaged data lies, as far
// as what its headers record can tell: an entry that decompresses alone
// (not solid) and lies in one piece, there; a file split over volumes, in the
// first part whose packed bytes fail the checksum its header holds of them,
// or, when every part before the last passes, in the last. A solid entry can
// be damaged by the files before it, so only a failing part places it. False
// when nothing can be told, or the budget ran out while reading the parts.
bool LocateDamagedData(ByteSource& source, const HeaderDataChecksum& entry,
                       const ScanBudget& budget, std::uint64_t* offset) {
  if (entry.pieces.empty()) {
    if (entry.solid) return false;
    *offset = entry.dataOffset;
    return true;
  }
  std::vector<unsigned char> buffer(kTestBufferSize);
  for (std::size_t i = 0; i + 1 < entry.pieces.size(); ++i) {
    const DataPiece& part = entry.pieces[i];
    if (!part.crc32Known && !part.blake2spKnown) return false;
    std::uint32_t crc = 0;
    Blake2sp hash;
    for (std::uint64_t done = 0; done < part.size;) {
      if (budget.StopRequested() || budget.TimedOut()) return false;
      const std::size_t want = static_cast<std::size_t>(
          part.size - done < buffer.size() ? part.size - done : buffer.size());
      if (!ReadExactlyAt(source, part.offset + done, buffer.data(), want)) return false;
      if (part.crc32Known) crc = ExtendCrc32(crc, buffer.data(), want);
      if (part.blake2spKnown) hash.Update(buffer.data(), want);
      done += want;
    }
    if ((part.crc32Known && crc != part.crc32) ||
        (part.blake2spKnown && hash.Final() != part.blake2sp)) {
      *offset = part.offset;
      return true;
    }
  }
  if (entry.solid) return false;
  *offset = entry.pieces.back().offset;
  return true;
}

enum class DataOutcome { kRead, kDamaged, kEnded };

// Reads the current entry's data to its end through `buffer`, polling the
// budget after every block. kEnded: the budget or the byte limit came first
// (the verdict is set); kDamaged: the library reported `*code`. `stored`:
// the entry is stored uncompressed, and its data is taken in the library's
// own blocks, without a copy (such entries have no holes to fill); only such
// data is checksummed into `crc` and `hash`.
DataOutcome ReadEntryData(const ArchiveApi& api, struct archive* a, ArchiveInput& input,
                          std::vector<unsigned char>& buffer, std::uint64_t maxBytes,
                          TestResult& result, ArchiveSSize* code, bool stored, std::uint32_t* crc,
                          Blake2sp* hash) {
  const bool blocks = stored;
  for (;;) {
    const void* data = buffer.data();
    ArchiveSSize got = 0;
    if (blocks) {
      std::size_t size = 0;
      std::int64_t offset = 0;
      const int status = api.archive_read_data_block(a, &data, &size, &offset);
      if (status == kArchiveEof) return DataOutcome::kRead;
      got = status == kArchiveOk || status == kArchiveWarn ? static_cast<ArchiveSSize>(size)
                                                           : status;
      if (got == 0) {
        // An empty block: the next one follows.
        if (EndedByBudget(input, result)) return DataOutcome::kEnded;
        continue;
      }
    } else {
      got = api.archive_read_data(a, buffer.data(), buffer.size());
    }
    if (got == 0) return DataOutcome::kRead;
    if (got > 0 && crc != nullptr) *crc = ExtendCrc32(*crc, data, static_cast<std::size_t>(got));
    if (got > 0 && hash != nullptr) hash->Update(data, static_cast<std::size_t>(got));
    if (got < 0) {
      // A read that failed because the budget was spent is no damage.
      if (EndedByBudget(input, result)) return DataOutcome::kEnded;
      *code = got;
      return DataOutcome::kDamaged;
    }
    result.bytes += static_cast<std::uint64_t>(got);
    if (maxBytes != 0 && result.bytes > maxBytes) {
      result.verdict = TestVerdict::kUnfinished;
      result.stop = TestStop::kByteLimit;
      return DataOutcome::kEnded;
    }
    if (EndedByBudget(input, result)) return DataOutcome::kEnded;
  }
}

// What the checksums of the compression filters of `a`, a handle that reads
// the file itself, cover. The outermost filter's headers are read from the
// file; the streams inside it cannot be read from its bytes.
struct FilterCoverage {
  bool complete = false;      // every byte of the archive is covered
  std::uint64_t without = 0;  // else: streams or frames of the outermost filter without one
  bool ended = false;         // the budget ran out while reading the headers
};

FilterCoverage CoverageOfFilters(const ArchiveApi& api, struct archive* a, ByteSource& source,
                                 const ScanBudget& budget) {
  FilterCoverage coverage;
  const int count = api.archive_filter_count(a);
  // The filter that reads the file: the last one before the client's.
  int outermost = -1;
  for (int i = 0; i < count; ++i) {
    if (api.archive_filter_code(a, i) != 0) outermost = i;
  }
  for (int i = 0; i < count; ++i) {
    StreamCompression compression = StreamCompression::kXz;
    switch (api.archive_filter_code(a, i)) {
      case kFilterBzip2:
      case kFilterLzip:
        coverage.complete = true;
        continue;
      case kFilterXz:
        compression = StreamCompression::kXz;
        break;
      case kFilterZstd:
        compression = StreamCompression::kZstd;
        break;
      case kFilterLz4:
        compression = StreamCompression::kLz4;
        break;
      case kFilterLzop:
        compression = StreamCompression::kLzop;
        break;
      default:
        // gzip (whose CRC-32 libarchive does not compare), lzma, compress,
        // uuencode and the rest: no checksum of the data.
        continue;
    }
    // A stream inside another one cannot be read from the file's bytes:
    // nothing is claimed for it.
    if (i != outermost) continue;
    const ChecksumCoverage stream = ReadStreamChecksums(source, compression, budget);
    if (stream.outcome == ChecksumCoverage::Outcome::kEnded) coverage.ended = true;
    if (stream.complete()) {
      coverage.complete = true;
    } else if (stream.known() && stream.without < stream.units) {
      coverage.without = stream.without;
    }
  }
  return coverage;
}

// `without` of the `dataEntries` entries whose data was read stored no
// checksum: a passed result says how many, or that none did.
void CountWithoutChecksum(TestResult& result, std::uint64_t without, std::uint64_t dataEntries) {
  if (without == 0 || result.verdict != TestVerdict::kPassed) return;
  if (without >= dataEntries) {
    result.verdict = TestVerdict::kPassedNoChecksums;
    result.entriesWithoutChecksum = 0;
    return;
  }
  result.entriesWithoutChecksum = without;
}

void SetOutOfMemory(TestResult& result) {
  result.verdict = TestVerdict::kNotChecked;
  result.notChecked = NotCheckedReason::kOutOfMemory;
  result.entry.clear();
  result.inHeaderAfter = false;
  result.message.clear();
}

LibarchiveTest RunTest(ByteSource& source, const ScanBudget& budget, std::uint64_t maxBytes,
                       unsigned legacyCodePage,
                       const std::vector<HeaderDataChecksum>* rar4Checksums) {
  LibarchiveTest test;
  TestResult& result = test.result;
  if (!archiveLibraryAvailable) {
    result.fileError = true;
    result.message = ArchiveLibraryUnavailableText();
    return test;
  }

  // A RAR 5 archive's headers, walked before the library reads it: whether
  // it reaches its end header, and its data checksums.
  std::vector<HeaderDataChecksum> rar5Checksums;
  const Rar5End rar5End = FindRar5End(source, budget, &rar5Checksums);
  if (rar5End == Rar5End::kEnded) {
    result.verdict = TestVerdict::kUnfinished;
    result.stop = budget.StopRequested() ? TestStop::kStopped : TestStop::kTimedOut;
    return test;
  }
  if (rar5End == Rar5End::kUnknown) rar5Checksums.clear();
  if (!source.Seek(0)) return test;
  // The data checksums from the headers, one per entry the library gives
  // (RAR 4: walked by the caller).
  const std::vector<HeaderDataChecksum>* headerSums =
      rar4Checksums != nullptr ? rar4Checksums
                               : (rar5End == Rar5End::kUnknown ? nullptr : &rar5Checksums);
  // Headers and entries pair up while each entry's size is its header's.
  bool paired = headerSums != nullptr;
  // The library compares the CRC-32 of RAR 4 entries stored uncompressed
  // itself (the one this project builds does; libarchive 3.6.2 does not, and
  // then the test computes it).
  const bool libraryComparesStored = rar4Checksums != nullptr && LibraryComparesRar4StoredCrc();
  std::uint64_t headersSeen = 0;
  // Entries with data whose checksum neither the library nor the test
  // compared (for the paired headers).
  std::uint64_t uncompared = 0;
  // A gzip file is inflated by GzipMembers; it is declared before the pipe
  // that reads it.
  std::optional<GzipMembers> gzip;
  if (StartsWithGzipMember(source)) gzip.emplace(source, &budget);
  ArchiveInput input(source, &budget);
  // Declared before the handles, so they are freed in the same locale.
  const platform::ScopedUtf8ThreadLocale utf8Locale;
  const ArchiveApi& api = ArchiveLibrary();
  // The outer handle decompresses and the pipe feeds the inner one; declared
  // in this order, the inner handle goes first. A file under no compression
  // filter is read by the inner handle alone, through an input of its own.
  ArchiveHandle outer(gzip ? nullptr : api.archive_read_new());
  std::optional<StreamPipe> pipe;
  std::optional<ArchiveInput> directInput;
  ArchiveInput* in = &input;
  ArchiveHandle handle(api.archive_read_new());
  struct archive* a = handle.get();
  if (a == nullptr || (!gzip && outer.get() == nullptr)) return test;
  if (gzip) {
    pipe.emplace(&*gzip);
  } else {
    struct archive_entry* stream = nullptr;
    const bool outerOpened = input.OpenRaw(outer.get()) == kArchiveOk &&
                             api.archive_read_next_header(outer.get(), &stream) == kArchiveOk;
    if (outerOpened && HasCompressionFilter(api, outer.get())) {
      pipe.emplace(outer.get());
    } else {
      if (EndedByBudget(input, result)) return test;
      // No compression (or none the library could open: the inner handle
      // says why).
      outer.Free();
      if (!source.Seek(0)) return test;
      in = &directInput.emplace(source, &budget);
    }
  }
  std::vector<unsigned char> buffer(kTestBufferSize);
  // The library's words for a failure of the inner handle, or of the outer
  // one below it.
  const auto errorText = [&](int code) {
    return pipe && pipe->failed() ? pipe->error() : ArchiveErrorText(a, code);
  };
  // A failure for want of memory checked nothing and found no damage.
  const auto outOfMemory = [&](const std::u16string& text) {
    return pipe && pipe->failed() ? pipe->outOfMemory() : OutOfMemory(a, text);
  };
  // Sets a damage verdict, or the memory one when that is what failed.
  const auto damaged = [&](std::u16string entry, bool inHeaderAfter, std::u16string message,
                           bool memory) {
    if (memory) {
      SetOutOfMemory(result);
      return;
    }
    if (LibraryLimit(message)) {
      SetLibraryLimit(result, inHeaderAfter ? std::u16string() : std::move(entry),
                      std::move(message));
      return;
    }
    result.verdict = TestVerdict::kDamaged;
    result.entry = std::move(entry);
    result.inHeaderAfter = inHeaderAfter;
    result.message = std::move(message);
  };
  // Sets a damage verdict on the data of an entry whose headers are known,
  // with where the damage lies when they tell.
  const auto damagedData = [&](const HeaderDataChecksum* headers, std::u16string entry,
                               std::u16string message, bool memory) {
    damaged(std::move(entry), false, std::move(message), memory);
    if (result.verdict != TestVerdict::kDamaged) return;
    std::uint64_t offset = 0;
    if (headers != nullptr && LocateDamagedData(source, *headers, budget, &offset)) {
      result.damageOffsetKnown = true;
      result.damageOffset = offset;
      return;
    }
    // A zip of several volumes holds one checksum per entry: an entry that
    // lies in one volume is damaged there.
    std::uint64_t next = 0;
    if (headers == nullptr && (api.archive_format(a) & kFormatFamilyMask) == kFormatFamilyZip &&
        !pipe && !HasCompressionFilter(api, a) && source.NextVolumeStart(0, &next)) {
      const ZipHeaderCheck place =
          CheckZipHeaders(source, budget, legacyCodePage, &result.entry);
      if (place.located == 1 && place.locatedEnd > place.locatedStart &&
          (!source.NextVolumeStart(place.locatedStart, &next) || next >= place.locatedEnd)) {
        result.damageOffsetKnown = true;
        result.damageOffset = place.locatedStart;
      }
    }
  };

  const auto family = [&api, &a] { return api.archive_format(a) & kFormatFamilyMask; };
  // A library that named no format found no archive; raw data counts only
  // under a compression filter (a single compressed file).
  const auto recognised = [&] {
    const int code = family();
    if (code == 0 || code == kFormatFamilyEmpty) return false;
    return code != kFormatFamilyRaw || pipe || HasCompressionFilter(api, a);
  };

  // Entry names are read as the scan reads them, so a verdict names the
  // entry as the entry list shows it.
  NameReading reading = SystemNameReading(legacyCodePage);
  // RAR 4 names the test leaves to ChooseCarriedName (the RAR 4 walker is
  // the scan's).
  static const Rar4NamesReader kNoRar4Names;
  reading.loadStoredNames = StoredNamesLoader(*in, budget, kNoRar4Names);
  const int opened =
      pipe ? pipe->Open(a, reading)
           : in->Open(a, [&](struct archive* handle) { reading.ApplyTo(api, handle); });
  if (opened != kArchiveOk) {
    if (EndedByBudget(*in, result)) return test;
    // With the raw format enabled any readable file opens; a failure means a
    // format claimed the file and then found it unreadable.
    const std::u16string text = errorText(kArchiveFatal);
    damaged(u"", true, text, outOfMemory(text));
    return test;
  }

  std::u16string lastEntry;
  bool headerSeen = false;
  // Entries whose method the library cannot decode: their number and the
  // methods' names.
  std::uint64_t unsupported = 0;
  std::u16string methods;
  // The 7-Zip reader gives up on the whole handle when it has no decoder for
  // a folder. The test then reads the archive again with a new handle,
  // passing over the entries before `resumeAt` without reading them (the
  // reader moves past unread folders without decoding them, as long as no
  // data was read yet), and goes on after the entry it could not decode.
  std::optional<ArchiveInput> againInput;
  std::optional<ArchiveHandle> againHandle;
  std::uint64_t resumeAt = 0;
  for (bool again = true; again;) {
    again = false;
    std::uint64_t index = 0;
    for (;; ++index) {
      if (EndedByBudget(*in, result)) return test;
      struct archive_entry* entry = nullptr;
      const int code = api.archive_read_next_header(a, &entry);
      if (code == kArchiveEof) break;
      if (code != kArchiveOk && code != kArchiveWarn) {
        if (EndedByBudget(*in, result)) return test;
        if (api.archive_read_has_encrypted_entries(a) > 0 && !headerSeen) {
          // Encrypted headers (7-Zip's -mhe): nothing can be read without the
          // password, not even how many entries there are.
          result.verdict = TestVerdict::kEncryptedSkipped;
          return test;
        }
        const std::u16string text = errorText(code);
        damaged(lastEntry, true, text, outOfMemory(text));
        if (result.verdict == TestVerdict::kDamaged && family() == kFormatFamilyRar) {
          test.rar4 = Rar4FollowUp::kListHeaders;
        }
        return test;
      }
      headerSeen = true;
      if (index < resumeAt) continue;
      ++headersSeen;
      const HeaderDataChecksum* expected = nullptr;
      if (paired) {
        const std::int64_t size =
            api.archive_entry_size_is_set(entry) != 0 ? api.archive_entry_size(entry) : -1;
        if (index >= headerSums->size() || (*headerSums)[index].size != size) {
          paired = false;
        } else {
          expected = &(*headerSums)[index];
        }
      }
      std::u16string name =
          ReadEntryName(api, reading, api.archive_format(a), code == kArchiveWarn, entry);
      UseForwardSlashes(name);
      if (HasNoData(api, entry, name)) {
        if (expected != nullptr && expected->linkDamaged) {
          damaged(std::move(name), false,
                  u"CRC-32 of the link target does not match the one in its header", false);
          return test;
        }
        ++result.entries;
        lastEntry = std::move(name);
        continue;
      }
      if (api.archive_entry_is_encrypted(entry) > 0) {
        ++result.encryptedEntries;
        lastEntry = std::move(name);
        continue;
      }
      // One volume of a set read alone: part of the data is in another file
      // (libarchive 3.6's RAR 5 reader hands out what it has, or nothing,
      // and reports no error).
      if (expected != nullptr && expected->split) {
        damaged(std::move(name), false,
                u"the data goes on in another volume of the set, which is not read", false);
        return test;
      }
      ArchiveSSize failure = 0;
      const std::uint64_t bytesBefore = result.bytes;
      const bool rar = family() == kFormatFamilyRar5 || family() == kFormatFamilyRar;
      // Stored data the library passes through unchecked: its CRC-32 and
      // BLAKE2sp hash (RAR 5), where the header holds them, are compared
      // here. A library that compares the CRC-32 of stored RAR 4 data
      // reports a mismatch as a failed read, as for compressed data.
      const bool stored = expected != nullptr && expected->stored;
      const bool crcByLibrary = stored && expected->crc32Known && libraryComparesStored;
      const bool compareCrc = stored && expected->crc32Known && !crcByLibrary;
      const bool compareHash = stored && expected->blake2spKnown;
      const bool compared = compareCrc || compareHash || crcByLibrary;
      std::uint32_t crc = 0;
      std::optional<Blake2sp> hash;
      if (compareHash) hash.emplace();
      switch (ReadEntryData(api, a, *in, buffer, maxBytes, result, &failure, stored,
                            compareCrc ? &crc : nullptr, hash ? &*hash : nullptr)) {
        case DataOutcome::kRead:
          // libarchive's RAR 5 reader ends a file's data early, without a
          // word or a checksum compared, when damaged data ends the
          // decompression before the size its header declares. (A RAR 4
          // size of all ones bits, written for data of unknown size, is none.)
          if (rar && api.archive_entry_size_is_set(entry) != 0 &&
              api.archive_entry_size(entry) > 0 &&
              api.archive_entry_size(entry) < kUnknownRarSize &&
              result.bytes - bytesBefore <
                  static_cast<std::uint64_t>(api.archive_entry_size(entry))) {
            damagedData(expected, std::move(name),
                        u"the data ends after " + DecimalText(result.bytes - bytesBefore) +
                            u" of the " +
                            DecimalText(static_cast<std::uint64_t>(api.archive_entry_size(entry))) +
                            u" bytes its header declares",
                        false);
            return test;
          }
          ++result.entries;
          if (result.bytes > bytesBefore) {
            ++test.dataEntries;
            if (expected != nullptr && (!expected->checksum || (expected->stored && !compared))) {
              ++uncompared;
            }
          }
          if (compareCrc && crc != expected->crc32) {
            damagedData(expected, std::move(name),
                        u"CRC-32 of the stored data does not match the one in its header", false);
            return test;
          }
          if (compareHash && hash->Final() != expected->blake2sp) {
            damagedData(expected, std::move(name),
                        u"BLAKE2sp hash of the stored data does not match the one in its header",
                        false);
            return test;
          }
          break;
        case DataOutcome::kEnded:
          return test;
        case DataOutcome::kDamaged: {
          const std::u16string text = errorText(static_cast<int>(failure));
          std::u16string method;
          // The library gives up on such an entry before it hands out any of
          // its data.
          if (result.bytes != bytesBefore || !UnsupportedMethod(text, &method) ||
              (failure != kArchiveFailed && (failure != kArchiveFatal || pipe))) {
            damagedData(expected, std::move(name), text, outOfMemory(text));
            return test;
          }
          ++unsupported;
          if (!Contains(methods, method.c_str())) {
            methods += (methods.empty() ? u"" : u" or ") + method;
          }
          if (failure == kArchiveFatal) {
            resumeAt = index + 1;
            again = true;
          }
          break;
        }
      }
      lastEntry = std::move(name);
      if (again) break;
    }
    if (!again) break;
    // A new handle over a new input, the old handle freed first.
    againHandle.reset();
    handle.Free();
    // An input reads on from where the source stands.
    if (!source.Seek(0)) return test;
    againInput.emplace(source, &budget);
    in = &*againInput;
    againHandle.emplace(api.archive_read_new());
    a = againHandle->get();
    if (a == nullptr) return test;
    if (in->Open(a, [&](struct archive* h) { reading.ApplyTo(api, h); }) != kArchiveOk) {
      if (EndedByBudget(*in, result)) return test;
      const std::u16string text = ArchiveErrorText(a, kArchiveFatal);
      damaged(u"", true, text, OutOfMemory(a, text));
      return test;
    }
  }

  if (!recognised()) {
    result.verdict = TestVerdict::kNotArchive;
    return test;
  }
  // The zip read straight from the file: its two copies of every header.
  const bool readFromFile = !pipe && !HasCompressionFilter(api, a);
  if (family() == kFormatFamilyZip && readFromFile) {
    const ZipHeaderCheck headers = CheckZipHeaders(source, budget, legacyCodePage);
    switch (headers.outcome) {
      case ZipHeaderCheck::Outcome::kEnded:
        result.verdict = TestVerdict::kUnfinished;
        result.stop = budget.StopRequested() ? TestStop::kStopped : TestStop::kTimedOut;
        return test;
      case ZipHeaderCheck::Outcome::kMismatch:
        result.verdict = TestVerdict::kDamaged;
        result.entry = headers.entry;
        result.message = headers.message;
        return test;
      case ZipHeaderCheck::Outcome::kConsistent:
      case ZipHeaderCheck::Outcome::kUnknown:
        break;
    }
  }
  if (family() == kFormatFamilyRar5 && readFromFile) {
    switch (rar5End) {
      case Rar5End::kMissing:
        result.verdict = TestVerdict::kDamaged;
        result.entry = lastEntry;
        result.inHeaderAfter = true;
        result.message = u"the archive ends before its end-of-archive header";
        return test;
      case Rar5End::kEnded:
        result.verdict = TestVerdict::kUnfinished;
        result.stop = budget.StopRequested() ? TestStop::kStopped : TestStop::kTimedOut;
        return test;
      case Rar5End::kPresent:
      case Rar5End::kUnknown:
        break;
    }
    // A volume whose entries all go on from or in other volumes, read
    // alone: libarchive passes over such an entry without a word.
    for (const HeaderDataChecksum& file : rar5Checksums) {
      if (!file.split) continue;
      damaged(u"", false,
              u"one volume of a multi-volume set: an entry's data goes on in another "
              u"volume, which is not read",
              false);
      return test;
    }
  }
  bool streamChecked = false;
  if (pipe) {
    if (!pipe->Drain(input)) {
      if (EndedByBudget(input, result)) return test;
      // A gzip member's checksum covers the member, not the entry before.
      if (pipe->gzip()) {
        damaged(u"", false, pipe->error(), pipe->outOfMemory());
      } else {
        damaged(lastEntry, true, pipe->error(), pipe->outOfMemory());
      }
      return test;
    }
    // Every gzip member's CRC-32 and length matched; a compression inside
    // the gzip stream is read by the inner handle, and nothing is claimed
    // for its checksums.
    streamChecked = pipe->gzip() && !HasCompressionFilter(api, a);
  }
  if (unsupported > 0) {
    result.verdict = TestVerdict::kNotChecked;
    result.notChecked = NotCheckedReason::kUnsupportedMethod;
    result.method = methods;
    result.uncheckedEntries = unsupported;
    return test;
  }
  if (result.encryptedEntries > 0) {
    result.verdict = TestVerdict::kEncryptedSkipped;
    return test;
  }

  const FilterCoverage filters = pipe && outer.get() != nullptr
                                    ? CoverageOfFilters(api, outer.get(), source, budget)
                                    : FilterCoverage();
  if (filters.ended) {
    result.verdict = TestVerdict::kUnfinished;
    result.stop = budget.StopRequested() ? TestStop::kStopped : TestStop::kTimedOut;
    return test;
  }
  if (streamChecked || filters.complete) {
    result.verdict = TestVerdict::kPassed;
  } else if (FormatKeepsChecksums(family())) {
    result.verdict = TestVerdict::kPassed;
    if (family() == kFormatFamilyCab) {
      // Read from the file only: a cabinet inside a compression stream is
      // not looked into, and nothing is claimed for its blocks.
      const ChecksumCoverage cab =
          readFromFile ? ReadCabChecksums(source, budget) : ChecksumCoverage();
      if (cab.outcome == ChecksumCoverage::Outcome::kEnded) {
        result.verdict = TestVerdict::kUnfinished;
        result.stop = budget.StopRequested() ? TestStop::kStopped : TestStop::kTimedOut;
        return test;
      }
      CountWithoutChecksum(result, cab.known() ? cab.without : test.dataEntries, test.dataEntries);
    }
    // Every header paired with an entry: what was left uncompared is known.
    const bool allPaired = paired && headersSeen == headerSums->size();
    if ((family() == kFormatFamilyRar || family() == kFormatFamilyRar5) && readFromFile &&
        allPaired) {
      CountWithoutChecksum(result, uncompared, test.dataEntries);
    } else if (family() == kFormatFamilyRar && readFromFile && !LibraryComparesRar4StoredCrc()) {
      test.rar4 = Rar4FollowUp::kCountStoredEntries;
    } else if (family() == kFormatFamilyRar5 && readFromFile) {
      // Unpaired: no stored entry counts as compared.
      std::uint64_t stored = 0;
      for (const HeaderDataChecksum& file : rar5Checksums) {
        if (file.stored && file.size > 0) ++stored;
      }
      CountWithoutChecksum(result, stored, test.dataEntries);
    }
  } else if (filters.without > 0) {
    // Some streams of the compression kept a checksum, others did not.
    result.verdict = TestVerdict::kPassed;
    result.entriesWithoutChecksum = filters.without;
  } else {
    result.verdict = TestVerdict::kPassedNoChecksums;
    result.headerChecksumsOnly = family() == kFormatFamilyTar;
  }
  return test;
}

}  // namespace

void CountEntriesWithoutChecksum(LibarchiveTest& test, std::uint64_t without) {
  CountWithoutChecksum(test.result, without, test.dataEntries);
}

LibarchiveTest TestWithLibarchive(ByteSource& source, const ScanBudget& budget,
                                  std::uint64_t maxBytes, unsigned legacyCodePage,
                                  const std::vector<HeaderDataChecksum>* rar4Checksums) {
  try {
    return RunTest(source, budget, maxBytes, legacyCodePage, rar4Checksums);
  } catch (const std::bad_alloc&) {
    // Everything the test held is freed by now (the handles too).
    LibarchiveTest test;
    SetOutOfMemory(test.result);
    return test;
  }
}

}  // namespace crateview
