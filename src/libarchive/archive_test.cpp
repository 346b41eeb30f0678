// The libarchive read-through behind the test columns.
#include "libarchive/archive_test.h"

#include <array>
#include <cstdint>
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

// Format families whose entries carry checksums of their data that
// libarchive verifies while the data is read.
constexpr int kFormatFamilyZip = 0x50000;
constexpr int kFormatFamilyXar = 0xA0000;
constexpr int kFormatFamilyLha = 0xB0000;
constexpr int kFormatFamilyCab = 0xC0000;
constexpr int kFormatFamily7Zip = 0xE0000;
constexpr int kFormatFamilyRar5 = 0x100000;
constexpr int kFormatFamilyTar = 0x30000;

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

// CRC-32 as gzip computes it (reflected, polynomial 0xEDB88320).
class Crc32 {
 public:
  void Update(const unsigned char* data, std::size_t size) {
    static const std::array<std::uint32_t, 256> table = [] {
      std::array<std::uint32_t, 256> t{};
      for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
      }
      return t;
    }();
    std::uint32_t c = state_;
    for (std::size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    state_ = c;
  }
  std::uint32_t Value() const { return state_ ^ 0xFFFFFFFFu; }

 private:
  std::uint32_t state_ = 0xFFFFFFFFu;
};

std::uint32_t Le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

enum class StreamCheck { kMatched, kMismatch, kUnknown, kEnded };

// libarchive decompresses gzip without comparing the CRC-32 in its trailer,
// so bytes flipped in stored or still decodable deflate data pass unseen.
// Decompresses the stream once more (raw, through `buffer`) and compares its
// CRC-32 with the trailer's. Only a stream whose length matches the trailer's
// is judged: a file of several gzip members ends with the last member's
// trailer, and a damage that changes the length fails the inflater itself.
StreamCheck CheckGzipTrailer(ByteSource& source, const ScanBudget& budget,
                             std::vector<unsigned char>& buffer, TestResult& result) {
  std::uint64_t size = 0;
  unsigned char trailer[8];
  if (!source.GetSize(&size) || size < 18 || !source.Seek(size - sizeof trailer) ||
      source.Read(trailer, sizeof trailer) != static_cast<std::int64_t>(sizeof trailer) ||
      !source.Seek(0)) {
    return StreamCheck::kUnknown;
  }
  const ArchiveApi& api = ArchiveLibrary();
  ArchiveInput input(source, &budget);
  ArchiveHandle handle(api.archive_read_new());
  struct archive* a = handle.get();
  struct archive_entry* entry = nullptr;
  if (a == nullptr || input.OpenRaw(a) != kArchiveOk ||
      api.archive_read_next_header(a, &entry) != kArchiveOk) {
    return EndedByBudget(input, result) ? StreamCheck::kEnded : StreamCheck::kUnknown;
  }
  Crc32 crc;
  std::uint64_t total = 0;
  for (;;) {
    const ArchiveSSize got = api.archive_read_data(a, buffer.data(), buffer.size());
    if (EndedByBudget(input, result)) return StreamCheck::kEnded;
    if (got == 0) break;
    if (got < 0) return StreamCheck::kUnknown;
    crc.Update(buffer.data(), static_cast<std::size_t>(got));
    total += static_cast<std::uint64_t>(got);
  }
  if (static_cast<std::uint32_t>(total) != Le32(trailer + 4)) return StreamCheck::kUnknown;
  return crc.Value() == Le32(trailer) ? StreamCheck::kMatched : StreamCheck::kMismatch;
}

bool OnlyGzip(const ArchiveApi& api, struct archive* a) {
  return api.archive_filter_count(a) == 2 && api.archive_filter_code(a, 0) == kFilterGzip;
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

  ArchiveInput input(source, &budget);
  // Declared before the handle, so the handle is freed in the same locale.
  const platform::ScopedUtf8ThreadLocale utf8Locale;
  const ArchiveApi& api = ArchiveLibrary();
  ArchiveHandle handle(api.archive_read_new());
  struct archive* a = handle.get();
  if (a == nullptr) return test;
  std::vector<unsigned char> buffer(kTestBufferSize);

  const auto family = [&api, a] { return api.archive_format(a) & kFormatFamilyMask; };
  // A library that named no format found no archive; raw data counts only
  // under a compression filter (a single compressed file).
  const auto recognised = [&] {
    const int code = family();
    if (code == 0 || code == kFormatFamilyEmpty) return false;
    return code != kFormatFamilyRaw || HasCompressionFilter(api, a);
  };

  if (input.Open(a) != kArchiveOk) {
    if (EndedByBudget(input, result)) return test;
    // With the raw format enabled any readable file opens; a failure means a
    // format claimed the file and then found it unreadable.
    result.verdict = TestVerdict::kDamaged;
    result.inHeaderAfter = true;
    result.message = ArchiveErrorText(a, kArchiveFatal);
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
      result.message = ArchiveErrorText(a, code);
      test.rarHeaderFailure = family() == kFormatFamilyRar;
      return test;
    }
    headerSeen = true;
    std::u16string name = ReadEntryName(api, entry);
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
        result.message = ArchiveErrorText(a, static_cast<int>(failure));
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
  if (OnlyGzip(api, a)) {
    switch (CheckGzipTrailer(source, budget, buffer, result)) {
      case StreamCheck::kEnded:
        return test;
      case StreamCheck::kMismatch:
        result.verdict = TestVerdict::kDamaged;
        result.message = u"gzip data CRC-32 does not match the stored one";
        return test;
      case StreamCheck::kMatched:
      case StreamCheck::kUnknown:
        break;
    }
  }
  if (result.encryptedEntries > 0) {
    result.verdict = TestVerdict::kEncryptedSkipped;
  } else if (FormatKeepsChecksums(family()) || FiltersKeepChecksums(api, a)) {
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
