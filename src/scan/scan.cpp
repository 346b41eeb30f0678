// Picks the reader for one file and puts the scan together.
#include "scan/scan.h"

#include <cstdint>
#include <new>

#include "extract/data_step.h"
#include "libarchive/archive_walk.h"
#include "libarchive/probe.h"
#include "log/debug_log.h"
#include "model/byte_source.h"
#include "model/entry_stats.h"
#include "rar4/rar4_fallback.h"
#include "rar4/rar4_walker.h"
#include "zpaq/zpaq_scan.h"

namespace crateview {

namespace {

ScanResult ScanWithTheReaders(const std::u16string& path, const PluginConfig& config,
                              const ScanBudget& budget) {
  if (HasZpaqTag(path)) return ScanZpaqJournal(path, config, budget);

  std::int64_t extractBytesLeft = config.MaxTotalExtractBytes;
  const EntryDataHook dataStep = [&extractBytesLeft](RuleAccounting& accounting,
                                                     const EntryInfo& entry, EntryDataSource& data,
                                                     ScanResult& result) {
    return RunDataStep(accounting, entry, data, extractBytesLeft, result);
  };
  LibarchiveWalk walk =
      WalkWithLibarchive(path, config, budget, dataStep,
                         [](ByteSource& source, const std::function<bool()>& beforeBlock) {
                           return ReadRar4StoredNames(source, beforeBlock);
                         });
  ScanResult& result = walk.result;
  if (!walk.opened) return std::move(result);

  const std::u16string shortPath = ShortenForLog(path);
  bool adopted = false;
  if (walk.walkAborted && walk.isRar && !result.cancelled) {
    LogMessage(2, u"scan \"%ls\": RAR4 abort (%ls), trying header fallback", shortPath.c_str(),
               result.error.c_str());
    FileByteSource source;
    adopted = source.Open(path) && Rar4Fallback(source, path, config, budget.Renewed(), result);
    LogMessage(adopted ? 2 : 5, u"scan \"%ls\": RAR4 fallback %ls (entries=%llu)",
               shortPath.c_str(), adopted ? u"adopted" : u"rejected",
               static_cast<unsigned long long>(result.entries));
  }
  if (!adopted) FinaliseAccounting(walk.accounting, result);

  SetSingleVersion(result);

  if (walk.walkAborted && !walk.headerSeen && !adopted) {
    result.ok = false;
  } else {
    result.ok = walk.endReached || walk.headerSeen || result.error.empty() || adopted;
  }

  LogMessage(
      result.ok ? 5 : 1,
      u"scan \"%ls\" done: ok=%d archive=%d complete=%d cancelled=%d entries=%llu "
      u"files=%llu dirs=%llu bytes=%llu encrypted=%d versions=%llu elapsed=%lldms "
      u"error=\"%ls\"",
      shortPath.c_str(), result.ok ? 1 : 0, result.archive ? 1 : 0, result.complete ? 1 : 0,
      result.cancelled ? 1 : 0, static_cast<unsigned long long>(result.entries),
      static_cast<unsigned long long>(result.files), static_cast<unsigned long long>(result.dirs),
      static_cast<unsigned long long>(result.bytes), result.encrypted ? 1 : 0,
      static_cast<unsigned long long>(result.versions), budget.ElapsedMs(), result.error.c_str());
  return std::move(result);
}

}  // namespace

// An allocation that fails anywhere in a scan (the readers' tables, the
// entry list, an extract's data; in a 32-bit host the address space runs
// out long before the limits do) ends that scan with an error. What was
// read is dropped with the reader's state; the host's thread goes on.
ScanResult ScanArchive(const std::u16string& path, const PluginConfig& config,
                       const ScanBudget& budget) {
  try {
    // The entry list, built by appending, may hold up to twice its length;
    // the result stays in the cache as long as the file is shown.
    ScanResult result = ScanWithTheReaders(path, config, budget);
    result.entryList.shrink_to_fit();
    return result;
  } catch (const std::bad_alloc&) {
    ScanResult result;
    result.ok = false;
    result.complete = false;
    result.error = u"not enough memory to read the archive";
    LogMessage(1, u"scan \"%ls\": %ls", ShortenForLog(path).c_str(), result.error.c_str());
    return result;
  }
}

ProbeInfo ProbeArchive(const std::u16string& path) {
  const bool zpaq = HasZpaqTag(path);
  const char16_t* marker = zpaq ? u" (zpaq)" : u"";
  const std::u16string shortPath = ShortenForLog(path);
  LogMessage(5, u"probe%ls \"%ls\"", marker, shortPath.c_str());

  const ProbeInfo info = zpaq ? ProbeZpaq(path) : ProbeWithLibarchive(path);

  LogMessage(info.ok ? 5 : 1,
             u"probe%ls \"%ls\" -> ok=%d format=\"%ls\" filter=\"%ls\" lib=\"%ls\" guess=\"%ls\" "
             u"error=\"%ls\"",
             marker, shortPath.c_str(), info.ok ? 1 : 0, info.format.c_str(), info.filter.c_str(),
             info.lib.c_str(), info.guess.c_str(), info.error.c_str());
  return info;
}

}  // namespace crateview
