// The libarchive walk of the full scan.
#include "libarchive/archive_walk.h"

#include <cstdint>
#include <limits>
#include <string>

#include "base/format_family.h"
#include "libarchive/archive_input.h"
#include "libarchive/archive_library.h"
#include "libarchive/entry_name.h"
#include "libarchive/probe.h"
#include "log/debug_log.h"
#include "model/entry_stats.h"
#include "platform/platform.h"
#include "platform/thread_locale.h"
#include "text/text_convert.h"

namespace crateview {

namespace {

// Seconds from 1601-01-01 to 1970-01-01, and file-time ticks per second.
constexpr std::int64_t kUnixEpochInFileTimeSeconds = 11644473600LL;
constexpr std::uint64_t kTicksPerSecond = 10000000ULL;
// The latest Unix time whose file time still fits 64 bits.
constexpr std::int64_t kLatestUnixTime =
    static_cast<std::int64_t>(std::numeric_limits<std::uint64_t>::max() / kTicksPerSecond) -
    kUnixEpochInFileTimeSeconds;

constexpr unsigned kFileTypeMask = 0xFFFF;
constexpr unsigned kFileTypeDirectory = 0x4000;

// 0 for times before 1601 and for times a file time cannot hold.
std::uint64_t UnixTimeToFileTime(std::int64_t seconds) {
  if (seconds < -kUnixEpochInFileTimeSeconds || seconds > kLatestUnixTime) return 0;
  return static_cast<std::uint64_t>(seconds + kUnixEpochInFileTimeSeconds) * kTicksPerSecond;
}

// The current entry's data; valid while the entry is the handle's current one.
class ArchiveEntryData : public EntryDataSource {
 public:
  explicit ArchiveEntryData(struct archive* a) : a_(a) {}
  std::int64_t Read(void* buffer, std::size_t size) override {
    return ArchiveLibrary().archive_read_data(a_, buffer, size);
  }
  std::u16string ErrorText(std::int64_t result) override {
    return ArchiveErrorText(a_, static_cast<int>(result));
  }

 private:
  struct archive* a_;
};

// Fills `info` anew, reusing the storage of its name. `reading`, `format`
// and `headerWarned`: see ReadEntryName.
void ReadEntry(const ArchiveApi& api, const NameReading& reading, int format, bool headerWarned,
               struct archive_entry* entry, EntryInfo& info, bool* encrypted) {
  ReadEntryName(api, reading, format, headerWarned, entry, &info.name);

  const unsigned fileType =
      static_cast<unsigned>(api.archive_entry_filetype(entry)) & kFileTypeMask;
  info.isDir = fileType == kFileTypeDirectory || (!info.name.empty() && info.name.back() == u'/');

  info.sizeKnown = false;
  info.size = 0;
  if (api.archive_entry_size_is_set(entry) != 0) {
    const std::int64_t size = api.archive_entry_size(entry);
    if (size >= 0) {
      info.sizeKnown = true;
      info.size = size;
    }
  }

  info.mtimeKnown = false;
  info.mtime = 0;
  if (api.archive_entry_mtime_is_set(entry) != 0) {
    info.mtime = UnixTimeToFileTime(ArchiveEntryMtime(api, entry));
    info.mtimeKnown = info.mtime != 0;
  }

  *encrypted = api.archive_entry_is_encrypted(entry) > 0;
}

bool FormatIsArchive(const ArchiveApi& api, struct archive* a, int family) {
  if (family == 0 || family == kFormatFamilyEmpty) return false;
  if (family != kFormatFamilyRaw) return true;
  const int count = api.archive_filter_count(a);
  for (int i = 0; i < count; ++i) {
    if (api.archive_filter_code(a, i) != 0) return true;
  }
  return false;
}

// Entries above this size are read through block by block where libarchive
// would pass over them by decompressing in one call (bytes).
constexpr std::int64_t kDrainThreshold = 1 << 20;

// True when passing over an entry's data means decompressing it: a
// compression filter over the whole archive, or a format that compresses
// entries together (7z, cab). libarchive then does it inside one call, out
// of reach of the budget; highly compressed data (gigabytes of zeros) needs
// few reads of the file to do so.
bool SkipsByDecompressing(const ArchiveApi& api, struct archive* a) {
  const int count = api.archive_filter_count(a);
  for (int i = 0; i < count; ++i) {
    if (api.archive_filter_code(a, i) != 0) return true;
  }
  const int family = api.archive_format(a) & kFormatFamilyMask;
  return family == kFormatFamily7Zip || family == kFormatFamilyCab;
}

// Reads the rest of the current entry's data, polling the budget between
// blocks. False when the budget was spent; a data error only ends the
// reading (the next header read reports it).
bool DrainEntry(const ArchiveApi& api, struct archive* a, ArchiveInput& input) {
  for (;;) {
    if (input.BudgetSpent()) return false;
    const void* block = nullptr;
    std::size_t size = 0;
    std::int64_t offset = 0;
    const int code = api.archive_read_data_block(a, &block, &size, &offset);
    if (code == kArchiveEof) return true;
    if (code != kArchiveOk && code != kArchiveWarn) return !input.BudgetSpent();
  }
}

// When the input's budget is spent, marks the result as a walk that ended
// early (cancelled for a stop request) and answers true.
bool EndedByBudget(ArchiveInput& input, ScanResult& result) {
  if (!input.BudgetSpent()) return false;
  result.complete = false;
  if (input.interruption() == ArchiveInput::Interruption::kStopped) result.cancelled = true;
  return true;
}

}  // namespace

LibarchiveWalk WalkWithLibarchive(ByteSource& source, const std::u16string& path,
                                  const PluginConfig& config, const ScanBudget& budget,
                                  const EntryDataHook& dataHook, const Rar4NamesReader& rar4Names) {
  LibarchiveWalk walk;
  ScanResult& result = walk.result;
  if (!source.GetSize(&result.archiveSize)) result.archiveSize = 0;
  const std::u16string shortPath = ShortenForLog(path);
  LogMessage(5, u"scan \"%ls\" size=%llu maxEntries=%llu timeout=%dms", shortPath.c_str(),
             static_cast<unsigned long long>(result.archiveSize),
             static_cast<unsigned long long>(budget.MaxEntries()), budget.TimeoutMs());
  if (!archiveLibraryAvailable) {
    result.error = ArchiveLibraryUnavailableText();
    LogMessage(1, u"scan \"%ls\": %ls", shortPath.c_str(), result.error.c_str());
    return walk;
  }
  ArchiveInput input(source, &budget);
  // Declared before the handle, so the handle is freed in the same locale.
  const platform::ScopedUtf8ThreadLocale utf8Locale;
  const ArchiveApi& api = ArchiveLibrary();
  ArchiveHandle handle(api.archive_read_new());
  struct archive* a = handle.get();
  if (a == nullptr) {
    result.error = u"archive_read_new failed";
    LogMessage(1, u"scan \"%ls\": %ls", shortPath.c_str(), result.error.c_str());
    return walk;
  }
  NameReading reading = SystemNameReading(ResolveLegacyCodePage(config.LegacyCodePage));
  reading.exactMultibyte = utf8Locale.Active();
  reading.loadStoredNames = StoredNamesLoader(input, budget, rar4Names);
  const bool openFailed =
      input.Open(a, [&](struct archive* opened) { reading.ApplyTo(api, opened); }) != kArchiveOk;
  // A budget spent while libarchive looked at the first bytes ends the walk
  // before its first header, like a time-out or stop request between headers.
  // Nothing more is asked of an archive that did not open: its format
  // pointer may be left one past the last format, and its filters freed.
  if (openFailed) {
    if (EndedByBudget(input, result)) {
      walk.end = ReadEnd::kInterrupted;
      walk.accounting = CreateRuleAccounting(config);
      result.lib = ArchiveLibraryVersion();
    } else {
      result.error = ArchiveErrorText(a, kArchiveFatal);
      LogMessage(1, u"scan \"%ls\": open failed: %ls", shortPath.c_str(), result.error.c_str());
    }
    return walk;
  }
  bool headerSeen = false;
  walk.end = ReadEnd::kInterrupted;

  RuleAccounting& accounting = walk.accounting;
  accounting = CreateRuleAccounting(config);
  bool classified = false;
  bool drainLargeEntries = false;
  ArchiveEntryData entryData(a);
  EntryInfo info;  // the current entry; one name buffer for the whole walk

  for (;;) {
    if (EndedByBudget(input, result)) break;

    struct archive_entry* entry = nullptr;
    const int code = api.archive_read_next_header(a, &entry);
    if (code == kArchiveEof) {
      walk.end = ReadEnd::kComplete;
      break;
    }
    // The limit counts as hit only when one more header follows: an archive
    // of exactly MaxEntries entries is complete, as in the other readers.
    if (result.entries >= budget.MaxEntries()) {
      result.complete = false;
      break;
    }
    if (code != kArchiveOk && code != kArchiveWarn) {
      if (EndedByBudget(input, result)) break;
      result.error = ArchiveErrorText(a, code);
      result.complete = false;
      walk.end = headerSeen ? ReadEnd::kFailedAfterHeader : ReadEnd::kFailedAtStart;
      break;
    }

    headerSeen = true;
    if (!classified) {
      ScanClassification classification = ClassifyArchive(a);
      accounting.formatName = std::move(classification.formatName);
      accounting.formatChain = std::move(classification.formatChain);
      accounting.archiveExt = ArchiveExtension(path);
      classified = true;
      drainLargeEntries = SkipsByDecompressing(api, a);
    }
    bool encrypted = false;
    ReadEntry(api, reading, api.archive_format(a), code == kArchiveWarn, entry, info, &encrypted);
    if (encrypted) result.encrypted = true;
    RecordEntry(accounting, info, result);
    // Encrypted data cannot be read without a passphrase; asking for it only
    // fails and would end the walk, hiding the entries after it.
    if (encrypted) continue;
    const std::u16string errorBefore = result.error;
    if (dataHook && dataHook(accounting, info, entryData, result)) {
      // A read that failed because the budget was spent is no data error.
      if (EndedByBudget(input, result)) {
        result.error = errorBefore;
        break;
      }
      walk.end = ReadEnd::kFailedAfterHeader;
      break;
    }
    if (drainLargeEntries && (!info.sizeKnown || info.size > kDrainThreshold) &&
        !DrainEntry(api, a, input)) {
      EndedByBudget(input, result);
      break;
    }
  }

  if (api.archive_read_has_encrypted_entries(a) > 0) result.encrypted = true;
  const int family = api.archive_format(a) & kFormatFamilyMask;
  if (headerSeen || walk.end == ReadEnd::kComplete) {
    result.archive = FormatIsArchive(api, a, family);
  }
  walk.isRar = family == kFormatFamilyRar;
  result.format = ArchiveFormatName(a);
  result.filter = ArchiveFilterNames(a);
  result.lib = ArchiveLibraryVersion();
  LogMessage(5, u"scan \"%ls\": format=\"%ls\" filter=\"%ls\" lib=\"%ls\"", shortPath.c_str(),
             result.format.c_str(), result.filter.c_str(), result.lib.c_str());
  return walk;
}

}  // namespace crateview
