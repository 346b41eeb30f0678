// Per-entry statistics shared by the scanners.
#include "model/entry_stats.h"

#include "model/saturating.h"

namespace crateview {

// Folds one entry into the scan's running totals, rule accounting and name list; call it once per
// entry, and SetSingleVersion after the last one, since that reads the finished count and newest
// date.
void RecordEntry(RuleAccounting& accounting, const EntryInfo& entry, ScanResult& result) {
  ++result.entries;
  AccountEntry(accounting, entry);
  AppendListName(result.entryList, result.entryListTruncated, entry.name);
  if (entry.isDir) {
    ++result.dirs;
  } else {
    ++result.files;
    if (entry.sizeKnown) {
      result.bytes = SaturatingAdd(result.bytes, static_cast<std::uint64_t>(entry.size));
    }
  }
  if (entry.mtimeKnown) {
    // The flag lets the first dated entry in, whatever its date.
    if (!result.hasNewest || entry.mtime > result.newest) {
      result.newest = entry.mtime;
      result.hasNewest = true;
    }
    if (!result.hasOldest || entry.mtime < result.oldest) {
      result.oldest = entry.mtime;
      result.hasOldest = true;
    }
  }
  if (entry.sizeKnown) {
    const auto size = static_cast<std::uint64_t>(entry.size);
    // An empty name means no largest entry yet; on equal sizes the earlier entry stays.
    if (result.largestName.empty() || size > result.largestSize) {
      result.largestName = entry.name;
      result.largestSize = size;
    }
  }
}

void SetSingleVersion(ScanResult& result) {
  if (result.entries == 0) return;
  result.versions = 1;
  if (result.hasNewest) {
    result.hasVersionNewest = true;
    result.versionNewest = result.newest;
  }
}

}  // namespace crateview
