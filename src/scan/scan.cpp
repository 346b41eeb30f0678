// The probe and the scan: opens the file once and lets the chosen reader
// read it.
#include "scan/scan.h"

#include <new>
#include <string_view>

#include "libarchive/archive_library.h"
#include "libarchive/probe.h"
#include "log/debug_log.h"
#include "model/byte_source.h"
#include "platform/platform.h"
#include "scan/readers.h"

namespace crateview {

namespace {

void LogProbe(const ProbeInfo& info, const char16_t* marker, const std::u16string& shortPath) {
  LogMessage(info.ok ? 5 : 1,
             u"probe%ls \"%ls\" -> ok=%d format=\"%ls\" filter=\"%ls\" lib=\"%ls\" guess=\"%ls\" "
             u"error=\"%ls\"",
             marker, shortPath.c_str(), info.ok ? 1 : 0, info.format.c_str(), info.filter.c_str(),
             info.lib.c_str(), info.guess.c_str(), info.error.c_str());
}

// The probe's answer for a file that cannot be opened.
ProbeInfo UnopenedFileProbe() {
  ProbeInfo info;
  info.guess = kRegularFileGuess;
  info.error = kCannotOpenFileText;
  return info;
}

const char16_t* ReaderMarker(const ArchiveReader& reader) {
  return std::u16string_view(reader.Name()) == u"zpaq" ? u" (zpaq)" : u"";
}

ProbeInfo ProbeOpenedFile(OpenedFile& file, const ArchiveReader& reader, const PluginConfig& config,
                          const std::u16string& shortPath) {
  const char16_t* marker = ReaderMarker(reader);
  LogMessage(5, u"probe%ls \"%ls\"", marker, shortPath.c_str());
  const ProbeInfo info = reader.Probe(file, config);
  LogProbe(info, marker, shortPath);
  return info;
}

ScanResult ScanWithTheReader(const std::u16string& path, const PluginConfig& config,
                             const ScanBudget& budget, ProbeInfo* probe, const VolumeSet* set) {
  const std::u16string shortPath = ShortenForLog(path);
  OpenedFile file;
  if (!OpenArchiveFile(path, set, /*sequential=*/true, &file)) {
    ScanResult result;
    platform::FileAttributes attributes;
    if (platform::GetFileAttributes(path, &attributes)) result.archiveSize = attributes.size;
    result.error = kCannotOpenFileText;
    LogMessage(1, u"scan \"%ls\": %ls", shortPath.c_str(), result.error.c_str());
    if (probe != nullptr) *probe = UnopenedFileProbe();
    return result;
  }
  const ArchiveReader& reader = ChooseReader(file);
  if (probe != nullptr) *probe = ProbeOpenedFile(file, reader, config, shortPath);
  const bool isSet = set != nullptr && set->IsSet();
  ScanResult result = reader.List(file, isSet ? SetArchivePath(*set) : path, config, budget);
  if (isSet) {
    // The packed size is that of every volume present; a volume missing
    // leaves the listing incomplete, whatever the reader made of the bytes
    // before it.
    std::uint64_t packed = 0;
    for (const VolumeFile& volume : set->volumes) packed += volume.present ? volume.size : 0;
    result.archiveSize = packed;
    std::u16string missing = MissingVolumeText(*set);
    if (missing.empty()) missing = ChangedVolumeText(*set);
    if (!missing.empty() && !result.cancelled) {
      result.complete = false;
      result.error = missing;
      // What the volumes before the gap hold stands, however little.
      result.ok = true;
    }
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
  return result;
}

}  // namespace

// An allocation that fails anywhere in a scan (the readers' tables, the
// entry list, an extract's data; in a 32-bit host the address space runs
// out long before the limits do) ends that scan with an error. What was
// read is dropped with the reader's state; the host's thread goes on.
ScanResult ScanArchive(const std::u16string& path, const PluginConfig& config,
                       const ScanBudget& budget, ProbeInfo* probe, const VolumeSet* set) {
  try {
    // The entry list, built by appending, may hold up to twice its length;
    // the result stays in the cache as long as the file is shown.
    ScanResult result = ScanWithTheReader(path, config, budget, probe, set);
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

bool OpenArchiveFile(const std::u16string& path, const VolumeSet* set, bool sequential,
                     OpenedFile* file) {
  if (set != nullptr && set->IsSet()) return OpenJoinedVolumes(*set, file);
  return file->Open(path, sequential);
}

ProbeInfo ProbeArchive(const std::u16string& path, const PluginConfig& config,
                       const VolumeSet* set) {
  const std::u16string shortPath = ShortenForLog(path);
  OpenedFile file;
  if (!OpenArchiveFile(path, set, /*sequential=*/false, &file)) {
    LogMessage(5, u"probe \"%ls\"", shortPath.c_str());
    const ProbeInfo info = UnopenedFileProbe();
    LogProbe(info, u"", shortPath);
    return info;
  }
  return ProbeOpenedFile(file, ChooseReader(file), config, shortPath);
}

}  // namespace crateview
