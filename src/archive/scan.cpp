// Full scan of one archive through libarchive.
#include "archive/scan.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "archive/archive_library.h"
#include "archive/entry_stats.h"
#include "archive/probe.h"
#include "archive/rar4_fallback.h"
#include "archive/rule_accounting.h"
#include "config/text_norm.h"
#include "extract/data_step.h"
#include "host/stop_registry.h"
#include "log/debug_log.h"
#include "platform/platform.h"
#include "text/text_convert.h"
#include "zpaq/zpaq_scan.h"

namespace crateview {

namespace {

using Clock = std::chrono::steady_clock;

// Seconds from 1601-01-01 to 1970-01-01, and file-time ticks per second.
constexpr std::int64_t kUnixEpochInFileTimeSeconds = 11644473600LL;
constexpr std::uint64_t kTicksPerSecond = 10000000ULL;
// The latest Unix time whose file time still fits 64 bits.
constexpr std::int64_t kLatestUnixTime =
    static_cast<std::int64_t>(std::numeric_limits<std::uint64_t>::max() / kTicksPerSecond) -
    kUnixEpochInFileTimeSeconds;

// Drops whatever lies above the low 16 bits, so the type can be compared directly with the
// directory value.
constexpr unsigned kFileTypeMask = 0xFFFF;
constexpr unsigned kFileTypeDirectory = 0x4000;

// 0 for times before 1601 and for times a file time cannot hold.
std::uint64_t UnixTimeToFileTime(std::int64_t seconds) {
  // Tested before the arithmetic, so the sum below is never negative and the product never wraps.
  // The upper limit works out at 1833029933770 seconds.
  if (seconds < -kUnixEpochInFileTimeSeconds || seconds > kLatestUnixTime) return 0;
  // Second 0 gives 116444736000000000. The earliest accepted second, -11644473600, gives 0, the
  // same value as a time out of range.
  return static_cast<std::uint64_t>(seconds + kUnixEpochInFileTimeSeconds) * kTicksPerSecond;
}

// Uses the steady clock, so setting the system time during a scan neither triggers nor delays the
// time-out.
std::int64_t NanosecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

// The data step reads the current entry through this; valid while the entry
// is the handle's current one.
class ArchiveEntryData : public EntryDataSource {
 public:
  // Borrows the handle and does not free it; the ArchiveHandle in ScanArchive owns it.
  explicit ArchiveEntryData(struct archive* a) : a_(a) {}
  std::int64_t Read(void* buffer, std::size_t size) override {
    // The library's result is passed on unchanged: a byte count, 0 at the end of the entry's data,
    // or a negative status that ErrorText can turn into a message.
    return ArchiveLibrary().archive_read_data(a_, buffer, size);
  }
  std::u16string ErrorText(std::int64_t result) override {
    return ArchiveErrorText(a_, static_cast<int>(result));
  }

 private:
  struct archive* a_;
};

EntryInfo ReadEntry(const ArchiveApi& api, struct archive_entry* entry, bool* encrypted) {
  EntryInfo info;
  const char* name = api.archive_entry_pathname_utf8(entry);
  // libarchive returns null when it cannot give the name as UTF-8. The plain path name is then
  // taken instead and goes through the same conversion; if that is missing as well, no name is
  // set.
  if (name == nullptr || *name == '\0') name = api.archive_entry_pathname(entry);
  if (name != nullptr && *name != '\0') info.name = Utf8ToWide(name);
  // Must come before the directory test below, which looks for a trailing '/' only.
  UseForwardSlashes(info.name);

  const unsigned fileType =
      static_cast<unsigned>(api.archive_entry_filetype(entry)) & kFileTypeMask;
  // Either sign is enough: an entry named "docs/" counts as a directory even when its stored type
  // is not one.
  info.isDir = fileType == kFileTypeDirectory || (!info.name.empty() && info.name.back() == u'/');

  if (api.archive_entry_size_is_set(entry) != 0) {
    const std::int64_t size = api.archive_entry_size(entry);
    // A negative size is treated as if none had been stored.
    if (size >= 0) {
      info.sizeKnown = true;
      info.size = size;
    }
  }

  if (api.archive_entry_mtime_is_set(entry) != 0) {
    info.mtime = UnixTimeToFileTime(static_cast<std::int64_t>(api.archive_entry_mtime(entry)));
    // UnixTimeToFileTime answers 0 for a time it cannot express, so such an entry counts as having
    // no known time.
    info.mtimeKnown = info.mtime != 0;
  }

  *encrypted = api.archive_entry_is_encrypted(entry) > 0;
  return info;
}

// Decides whether what libarchive recognised counts as an archive. Family 0 means that no format
// was settled on.
bool FormatIsArchive(const ArchiveApi& api, struct archive* a, int family) {
  if (family == 0 || family == kFormatFamilyEmpty) return false;
  // The raw format accepts any bytes as one entry, so on its own it proves nothing. It counts only
  // if a real compression filter was found: a gzip-compressed text has a non-zero filter code and
  // passes, while a plain text has only code 0 and does not.
  if (family != kFormatFamilyRaw) return true;
  const int count = api.archive_filter_count(a);
  for (int i = 0; i < count; ++i) {
    if (api.archive_filter_code(a, i) != 0) return true;
  }
  return false;
}

}  // namespace

ScanResult ScanArchive(const std::u16string& path, const PluginConfig& config) {
  // Comes before the check for the libarchive library below, so ZPAQ journals are scanned even
  // where that library is unavailable.
  if (HasZpaqTag(path)) return ScanZpaqJournal(path, config);

  const Clock::time_point start = Clock::now();
  StopRegistry& stops = ProcessStopRegistry();
  const std::u16string key = LowerCasePath(path);
  // Taken once, before the walk; the RAR fallback gets the same snapshot, so both walks judge stop
  // requests against the same starting point.
  const CancelSnapshot snapshot = stops.TakeCancelSnapshot(key);

  ScanResult result;
  platform::FileAttributes attributes;
  // A failed query does not end the scan; the size is just not filled in.
  if (platform::GetFileAttributes(path, &attributes)) result.archiveSize = attributes.size;

  const std::u16string shortPath = ShortenForLog(path);
  const int maxEntries = config.MaxEntries;
  const int timeoutMs = config.ScanTimeoutMs;
  LogMessage(5, u"scan \"%ls\" size=%llu maxEntries=%d timeout=%dms", shortPath.c_str(),
             static_cast<unsigned long long>(result.archiveSize), maxEntries, timeoutMs);

  if (!archiveLibraryAvailable) {
    // The dispatch never asks without the library; answer rather than call
    // through an empty table.
    result.error = ArchiveLibraryUnavailableText();
    LogMessage(1, u"scan \"%ls\": %ls", shortPath.c_str(), result.error.c_str());
    return result;
  }
  const ArchiveApi& api = ArchiveLibrary();
  ArchiveHandle handle(api.archive_read_new());
  struct archive* a = handle.get();
  if (a == nullptr) {
    result.error = u"archive_read_new failed";
    LogMessage(1, u"scan \"%ls\": %ls", shortPath.c_str(), result.error.c_str());
    return result;
  }
  if (OpenArchiveForReading(a, path) != kArchiveOk) {
    // The open step's own code is not kept, so the text is asked for as a fatal error.
    result.error = ArchiveErrorText(a, kArchiveFatal);
    LogMessage(1, u"scan \"%ls\": open failed: %ls", shortPath.c_str(), result.error.c_str());
    return result;
  }

  RuleAccounting accounting = CreateRuleAccounting(config);
  // One allowance for the whole archive, handed to the data step of each entry in turn, which is
  // why it lives outside the loop.
  std::int64_t budgetLeft = config.MaxTotalExtractBytes;
  bool headerSeen = false;
  bool classified = false;
  bool walkAborted = false;
  bool endReached = false;
  const std::int64_t timeoutNs = static_cast<std::int64_t>(timeoutMs) * 1000000;
  ArchiveEntryData entryData(a);

  // The stop request, time-out and entry limit are tested before each header is read. These three
  // exits leave `walkAborted` false, so they never lead to the RAR fallback; only a failed header
  // read or the data step does.
  for (;;) {
    if (stops.IsStopRequested(key, snapshot)) {
      result.cancelled = true;
      result.complete = false;
      break;
    }
    if (NanosecondsSince(start) > timeoutNs) {
      result.complete = false;
      break;
    }
    // With a limit of 3, the third entry is still recorded and the fourth header is not read.
    if (result.entries >= static_cast<std::uint64_t>(maxEntries)) {
      result.complete = false;
      break;
    }

    struct archive_entry* entry = nullptr;
    const int code = api.archive_read_next_header(a, &entry);
    if (code == kArchiveEof) {
      endReached = true;
      break;
    }
    // A warning still delivers a usable entry, so only the other codes end the walk.
    if (code != kArchiveOk && code != kArchiveWarn) {
      result.error = ArchiveErrorText(a, code);
      result.complete = false;
      walkAborted = true;
      break;
    }

    headerSeen = true;
    // libarchive knows the format only after reading a header, so the names are fetched here,
    // once, and before the first entry is recorded.
    if (!classified) {
      ScanClassification classification = ClassifyArchive(a);
      accounting.formatName = std::move(classification.formatName);
      accounting.formatChain = std::move(classification.formatChain);
      accounting.archiveExt = ArchiveExtension(path);
      classified = true;
    }
    bool encrypted = false;
    const EntryInfo info = ReadEntry(api, entry, &encrypted);
    if (encrypted) result.encrypted = true;
    // Recorded before its data is touched, so an entry whose data cannot be read is still counted.
    RecordEntry(accounting, info, result);
    // Encrypted data cannot be read without a passphrase; asking for it only
    // fails and would end the walk, hiding the entries after it.
    if (!encrypted && RunDataStep(accounting, info, entryData, budgetLeft, result)) {
      walkAborted = true;
      break;
    }
  }

  // Asked in addition to the per-entry flags. The library answers with a negative number when it
  // cannot tell, hence the test for above 0.
  if (api.archive_read_has_encrypted_entries(a) > 0) result.encrypted = true;
  const int family = api.archive_format(a) & kFormatFamilyMask;
  // The end alone is enough, so an archive without entries can still be recognised. If the very
  // first header failed, the flag is not set here.
  if (headerSeen || endReached) result.archive = FormatIsArchive(api, a, family);
  // These texts must be read before the handle is freed, and before the fallback, which copies
  // them from `result`.
  result.format = ArchiveFormatName(a);
  result.filter = ArchiveFilterNames(a);
  result.lib = ArchiveLibraryVersion();
  LogMessage(5, u"scan \"%ls\": format=\"%ls\" filter=\"%ls\" lib=\"%ls\"", shortPath.c_str(),
             result.format.c_str(), result.filter.c_str(), result.lib.c_str());
  // Ends libarchive's use of the archive before the fallback reads the same path by itself.
  handle.Free();

  bool adopted = false;
  if (walkAborted && family == kFormatFamilyRar && !result.cancelled) {
    LogMessage(2, u"scan \"%ls\": RAR4 abort (%ls), trying header fallback", shortPath.c_str(),
               result.error.c_str());
    // Replaces the whole of `result` when it returns true, not just the entry counts.
    adopted = Rar4Fallback(path, key, snapshot, config, result);
    LogMessage(adopted ? 2 : 5, u"scan \"%ls\": RAR4 fallback %ls (entries=%llu)",
               shortPath.c_str(), adopted ? u"adopted" : u"rejected",
               static_cast<unsigned long long>(result.entries));
  }
  // An adopted result already carries the walker's finalised accounting; this one belongs to the
  // aborted walk and is used only without adoption.
  if (!adopted) FinaliseAccounting(accounting, result);

  SetSingleVersion(result);

  // A failure on the first header makes the scan fail. A failure on the eleventh leaves ten
  // entries and gives ok with the error text kept, and a stop or time-out before any entry also
  // gives ok, marked incomplete.
  if (walkAborted && !headerSeen && !adopted) {
    result.ok = false;
  } else {
    result.ok = endReached || headerSeen || result.error.empty() || adopted;
  }

  // Measured from the start of the scan, so it includes the time spent in the fallback.
  const long long elapsedMs = static_cast<long long>(NanosecondsSince(start) / 1000000);
  LogMessage(result.ok ? 5 : 1,
             u"scan \"%ls\" done: ok=%d archive=%d complete=%d cancelled=%d entries=%llu "
             u"files=%llu dirs=%llu bytes=%llu encrypted=%d versions=%llu elapsed=%lldms "
             u"error=\"%ls\"",
             shortPath.c_str(), result.ok ? 1 : 0, result.archive ? 1 : 0, result.complete ? 1 : 0,
             result.cancelled ? 1 : 0, static_cast<unsigned long long>(result.entries),
             static_cast<unsigned long long>(result.files),
             static_cast<unsigned long long>(result.dirs),
             static_cast<unsigned long long>(result.bytes), result.encrypted ? 1 : 0,
             static_cast<unsigned long long>(result.versions), elapsedMs, result.error.c_str());
  return result;
}

}  // namespace crateview
