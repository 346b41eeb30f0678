// The quick probe through libarchive behind the format, compression, library
// and guess columns, and the texts and classifications derived from
// libarchive's answers (shared with the libarchive walk). Any thread; each call
// uses its own archive handle.
#pragma once

#include <string>
#include <vector>

#include "model/byte_source.h"
#include "model/scan_result.h"

struct archive;

namespace crateview {

// The guess for a file that is no archive (and for one that cannot be read).
constexpr char16_t kRegularFileGuess[] = u"Regular file";

// Reads the first header of the archive in `source`, from its start. Without
// the library it answers why.
ProbeInfo ProbeWithLibarchive(ByteSource& source);

// Short names; empty for an unknown family or filter code.
std::u16string ShortFormatName(int format);
std::u16string ShortFilterName(int filterCode);

// One-line guess from the format code and the filter list (see
// ArchiveFilterList): "Empty File", "Regular file" or "ARCHIVE ...".
std::u16string GuessFromFormat(int format, const std::vector<std::u16string>& filters);

struct ScanClassification {
  std::u16string formatName;   // short format name, e.g. "tar"
  std::u16string formatChain;  // with its filters, e.g. "tar+gzip"
};
// Lower-cases `filters` itself.
ScanClassification ClassifyFormat(int format, std::vector<std::u16string> filters);

// The following take an open read handle and need the library to be available.

// libarchive's message, or "libarchive error <code>".
std::u16string ArchiveErrorText(struct archive* a, int code);
// archive_format_name, or "unknown".
std::u16string ArchiveFormatName(struct archive* a);
// The non-zero filters' names joined by " + ", or "none".
std::u16string ArchiveFilterNames(struct archive* a);
// archive_version_details (read once at load), or "libarchive".
std::u16string ArchiveLibraryVersion();
// Short names (libarchive's name when there is none) of the non-zero filters.
std::vector<std::u16string> ArchiveFilterList(struct archive* a);
std::u16string ArchiveGuess(struct archive* a);
ScanClassification ClassifyArchive(struct archive* a);

}  // namespace crateview
