// The libarchive read-through behind the test columns.
#include "libarchive/archive_test.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "config/text_norm.h"
#include "libarchive/archive_input.h"
#include "libarchive/archive_library.h"
#include "libarchive/entry_name.h"
#include "libarchive/probe.h"
#include "libarchive/zip_headers.h"
#include "platform/thread_locale.h"

namespace crateview {

namespace {

// Decompressed bytes taken from the library per read: the whole memory the
// test adds to libarchive's own.
constexpr std::size_t kTestBufferSize = 65536;

// Filter codes of compressions whose streams end with a checksum of the
// decompressed data: gzip, bzip2, xz, lzip, lz4 and zstd (as their tools
// write them by default), lzop.
constexpr int kFilterGzip = 1;
constexpr int kFilterBzip2 = 2;
constexpr int kFilterXz = 6;
constexpr int kFilterLzip = 9;
constexpr int kFilterLzop = 11;
constexpr int kFilterLz4 = 13;
constexpr int kFilterZstd = 14;

// Format families whose entries carry checksums of their data that
// libarchive verifies while the data is read.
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

bool FiltersKeepChecksums(const ArchiveApi& api, struct archive* a) {
  const int count = api.archive_filter_count(a);
  for (int i = 0; i < count; ++i) {
    switch (api.archive_filter_code(a, i)) {
      case kFilterGzip:
      case kFilterBzip2:
      case kFilterXz:
      case kFilterLzip:
      case kFilterLzop:
      case kFilterLz4:
      case kFilterZstd:
        return true;
      default:
        break;
    }
  }
  return false;
}

bool HasCompressionFilter(const ArchiveApi& api, struct archive* a) {
  const int count = api.archive_filter_count(a);
  for (int i = 0; i < count; ++i) {
    if (api.archive_filter_code(a, i) != 0) return true;
  }
  return false;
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

// CRC-32 as gzip computes it (reflected, polynomial 0xEDB88320), eight bytes
// a step through eight tables ("slicing by 8"): the test computes it over
// every decompressed byte of a gzip file, so a byte-wise loop would cost a
// good part of the decompression time.
class Crc32 {
 public:
  void Update(const unsigned char* data, std::size_t size) {
    const Tables& t = TablesOnce();
    std::uint32_t c = state_;
    while (size >= 8) {
      const std::uint32_t low =
          c ^
          (static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
           static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24);
      c = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
      data += 8;
      size -= 8;
    }
    for (std::size_t i = 0; i < size; ++i) c = t[0][(c ^ data[i]) & 0xFF] ^ (c >> 8);
    state_ = c;
  }
  std::uint32_t Value() const { return state_ ^ 0xFFFFFFFFu; }

 private:
  using Tables = std::array<std::array<std::uint32_t, 256>, 8>;
  static const Tables& TablesOnce() {
    static const Tables tables = [] {
      Tables t{};
      for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][i] = c;
      }
      for (std::size_t n = 1; n < 8; ++n) {
        for (std::size_t i = 0; i < 256; ++i)
          t[n][i] = (t[n - 1][i] >> 8) ^ t[0][t[n - 1][i] & 0xFF];
      }
      return t;
    }();
    return tables;
  }

  std::uint32_t state_ = 0xFFFFFFFFu;
};

std::uint32_t Le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// gzip's trailer: CRC-32 and size (modulo 2^32) of the decompressed stream.
constexpr std::size_t kGzipTrailerSize = 8;
constexpr std::uint64_t kGzipMinimumSize = 18;

// libarchive decompresses gzip without comparing the CRC-32 in its trailer,
// so bytes flipped in stored or still decodable deflate data pass unseen.
// For a gzip file the test therefore reads through two handles: the outer
// one (raw format) decompresses the file, and its output is the input of the
// inner one, which reads the archive inside; this pipe computes the CRC-32
// on the way. One decompression, as with a single handle.
class GzipPipe {
 public:
  explicit GzipPipe(struct archive* outer) : outer_(outer) {}
  GzipPipe(const GzipPipe&) = delete;
  GzipPipe& operator=(const GzipPipe&) = delete;

  // Opens `inner` over the decompressed stream (every filter and format),
  // reading entry names as `reading` says.
  int Open(struct archive* inner, NameReading& reading) {
    const ArchiveApi& api = ArchiveLibrary();
    api.archive_read_support_filter_all(inner);
    api.archive_read_support_format_all(inner);
    api.archive_read_support_format_raw(inner);
    reading.ApplyTo(api, inner);
    return api.archive_read_open2(inner, this, nullptr, &GzipPipe::Read, nullptr, nullptr);
  }
  // Reads what the inner reader left of the stream (tar's padding after its
  // end blocks). False when the outer handle failed.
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
  // The stream read so far matches `trailer`: kMatched or kMismatch; kUnknown
  // when the length differs (several gzip members end with the last one's
  // trailer; a damage that changes the length fails the inflater itself).
  enum class Verdict { kMatched, kMismatch, kUnknown };
  Verdict Compare(const unsigned char* trailer) const {
    if (static_cast<std::uint32_t>(total_) != Le32(trailer + 4)) return Verdict::kUnknown;
    return crc_.Value() == Le32(trailer) ? Verdict::kMatched : Verdict::kMismatch;
  }

 private:
  // Hands the outer handle's block on as it is (valid until the next call,
  // as libarchive requires of a read callback): no copy.
  static ArchiveSSize CRATEVIEW_ARCHIVE_CALL Read(struct archive*, void* self,
                                                  const void** buffer) {
    auto* pipe = static_cast<GzipPipe*>(self);
    const void* block = nullptr;
    const ArchiveSSize got = pipe->Next(&block);
    if (got < 0) return kArchiveFatal;
    *buffer = block;
    return got;
  }
  // The next block of the decompressed stream: its size, 0 at the end, or -1
  // when the outer handle failed.
  ArchiveSSize Next(const void** block) {
    std::size_t size = 0;
    std::int64_t offset = 0;
    const int code = ArchiveLibrary().archive_read_data_block(outer_, block, &size, &offset);
    if (code == kArchiveEof) return 0;
    if (code != kArchiveOk && code != kArchiveWarn) {
      failed_ = true;
      error_ = ArchiveErrorText(outer_, code);
      return -1;
    }
    crc_.Update(static_cast<const unsigned char*>(*block), size);
    total_ += size;
    return static_cast<ArchiveSSize>(size);
  }

  struct archive* outer_;
  Crc32 crc_;
  std::uint64_t total_ = 0;
  bool failed_ = false;
  std::u16string error_;
};

// Reads the trailer of a gzip file into `trailer` and leaves the source at
// its start; false for anything else (the source is then at its start too,
// when it can be).
bool ReadGzipTrailer(ByteSource& source, unsigned char* trailer) {
  std::uint64_t size = 0;
  unsigned char magic[2] = {};
  const bool gzip =
      source.GetSize(&size) && size >= kGzipMinimumSize && source.Seek(0) &&
      source.Read(magic, sizeof magic) == static_cast<std::int64_t>(sizeof magic) &&
      magic[0] == 0x1F && magic[1] == 0x8B && source.Seek(size - kGzipTrailerSize) &&
      source.Read(trailer, kGzipTrailerSize) == static_cast<std::int64_t>(kGzipTrailerSize);
  return source.Seek(0) && gzip;
}

enum class DataOutcome { kRead, kDamaged, kEnded };

// Reads the current entry's data to its end through `buffer`, polling the
// budget after every block. kEnded: the budget or the byte limit came first
// (the verdict is set); kDamaged: the library reported `*code`.
DataOutcome ReadEntryData(const ArchiveApi& api, struct archive* a, ArchiveInput& input,
                          std::vector<unsigned char>& buffer, std::uint64_t maxBytes,
                          TestResult& result, ArchiveSSize* code) {
  for (;;) {
    const ArchiveSSize got = api.archive_read_data(a, buffer.data(), buffer.size());
    if (got == 0) return DataOutcome::kRead;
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

}  // namespace

LibarchiveTest TestWithLibarchive(ByteSource& source, const ScanBudget& budget,
                                  std::uint64_t maxBytes) {
  LibarchiveTest test;
  TestResult& result = test.result;
  if (!archiveLibraryAvailable) return test;

  unsigned char trailer[kGzipTrailerSize] = {};
  const bool gzip = ReadGzipTrailer(source, trailer);
  ArchiveInput input(source, &budget);
  // Declared before the handles, so they are freed in the same locale.
  const platform::ScopedUtf8ThreadLocale utf8Locale;
  const ArchiveApi& api = ArchiveLibrary();
  // For gzip the outer handle decompresses and the pipe feeds the inner one;
  // declared in this order, the inner handle goes first.
  ArchiveHandle outer(gzip ? api.archive_read_new() : nullptr);
  std::optional<GzipPipe> pipe;
  if (outer.get() != nullptr) pipe.emplace(outer.get());
  ArchiveHandle handle(api.archive_read_new());
  struct archive* a = handle.get();
  if (a == nullptr || (gzip && outer.get() == nullptr)) return test;
  std::vector<unsigned char> buffer(kTestBufferSize);
  // The library's words for a failure of the inner handle, or of the outer
  // one below it.
  const auto errorText = [&](int code) {
    return pipe && pipe->failed() ? pipe->error() : ArchiveErrorText(a, code);
  };

  const auto family = [&api, a] { return api.archive_format(a) & kFormatFamilyMask; };
  // A library that named no format found no archive; raw data counts only
  // under a compression filter (a single compressed file).
  const auto recognised = [&] {
    const int code = family();
    if (code == 0 || code == kFormatFamilyEmpty) return false;
    return code != kFormatFamilyRaw || pipe || HasCompressionFilter(api, a);
  };

  // Entry names are read as the scan reads them, so a verdict names the
  // entry as the entry list shows it.
  NameReading reading = SystemNameReading();
  int opened = kArchiveFatal;
  if (pipe) {
    struct archive_entry* stream = nullptr;
    if (input.OpenRaw(outer.get()) == kArchiveOk &&
        api.archive_read_next_header(outer.get(), &stream) == kArchiveOk) {
      opened = pipe->Open(a, reading);
    }
  } else {
    opened = input.Open(a, [&](struct archive* handle) { reading.ApplyTo(api, handle); });
  }
  if (opened != kArchiveOk) {
    if (EndedByBudget(input, result)) return test;
    // With the raw format enabled any readable file opens; a failure means a
    // format claimed the file and then found it unreadable.
    result.verdict = TestVerdict::kDamaged;
    result.inHeaderAfter = true;
    result.message = pipe && !pipe->failed() && outer.get() != nullptr
                         ? ArchiveErrorText(outer.get(), kArchiveFatal)
                         : errorText(kArchiveFatal);
    return test;
  }

  std::u16string lastEntry;
  bool headerSeen = false;
  for (;;) {
    if (EndedByBudget(input, result)) return test;
    struct archive_entry* entry = nullptr;
    const int code = api.archive_read_next_header(a, &entry);
    if (code == kArchiveEof) break;
    if (code != kArchiveOk && code != kArchiveWarn) {
      if (EndedByBudget(input, result)) return test;
      if (api.archive_read_has_encrypted_entries(a) > 0 && !headerSeen) {
        // Encrypted headers (7-Zip's -mhe): nothing can be read without the
        // password, not even how many entries there are.
        result.verdict = TestVerdict::kEncryptedSkipped;
        return test;
      }
      result.verdict = TestVerdict::kDamaged;
      result.entry = lastEntry;
      result.inHeaderAfter = true;
      result.message = errorText(code);
      test.rarHeaderFailure = family() == kFormatFamilyRar;
      return test;
    }
    headerSeen = true;
    std::u16string name =
        ReadEntryName(api, reading, api.archive_format(a), code == kArchiveWarn, entry);
    UseForwardSlashes(name);
    if (api.archive_entry_is_encrypted(entry) > 0) {
      ++result.encryptedEntries;
      lastEntry = std::move(name);
      continue;
    }
    ArchiveSSize failure = 0;
    switch (ReadEntryData(api, a, input, buffer, maxBytes, result, &failure)) {
      case DataOutcome::kRead:
        ++result.entries;
        break;
      case DataOutcome::kEnded:
        return test;
      case DataOutcome::kDamaged:
        result.verdict = TestVerdict::kDamaged;
        result.entry = std::move(name);
        result.message = errorText(static_cast<int>(failure));
        return test;
    }
    lastEntry = std::move(name);
  }

  if (!recognised()) {
    result.verdict = TestVerdict::kNotArchive;
    return test;
  }
  if (family() == kFormatFamilyZip) {
    const ZipHeaderCheck headers = CheckZipHeaders(source, budget);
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
  bool streamChecked = false;
  if (pipe) {
    if (!pipe->Drain(input)) {
      if (EndedByBudget(input, result)) return test;
      result.verdict = TestVerdict::kDamaged;
      result.entry = lastEntry;
      result.inHeaderAfter = true;
      result.message = pipe->error();
      return test;
    }
    switch (pipe->Compare(trailer)) {
      case GzipPipe::Verdict::kMismatch:
        result.verdict = TestVerdict::kDamaged;
        result.message = u"gzip data CRC-32 does not match the stored one";
        return test;
      case GzipPipe::Verdict::kMatched:
        streamChecked = true;
        break;
      case GzipPipe::Verdict::kUnknown:
        break;
    }
  }
  if (result.encryptedEntries > 0) {
    result.verdict = TestVerdict::kEncryptedSkipped;
  } else if (FormatKeepsChecksums(family()) || FiltersKeepChecksums(api, a) || streamChecked) {
    result.verdict = TestVerdict::kPassed;
  } else {
    result.verdict = TestVerdict::kPassedNoChecksums;
    result.headerChecksumsOnly = family() == kFormatFamilyTar;
  }
  return test;
}

LibarchiveTest TestWithLibarchive(const std::u16string& path, const ScanBudget& budget,
                                  std::uint64_t maxBytes) {
  FileByteSource source;
  if (!source.Open(path, /*sequential=*/true)) {
    LibarchiveTest test;
    test.result.fileError = true;
    test.result.message = kCannotOpenFileText;
    return test;
  }
  return TestWithLibarchive(source, budget, maxBytes);
}

}  // namespace crateview
