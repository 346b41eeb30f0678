// Quick probe and libarchive-derived texts.
#include "libarchive/probe.h"

#include <cstdint>
#include <string>

#include "base/decimal_text.h"
#include "base/format_family.h"
#include "config/text_norm.h"
#include "libarchive/archive_input.h"
#include "libarchive/archive_library.h"
#include "log/debug_log.h"
#include "platform/platform.h"
#include "platform/thread_locale.h"
#include "text/text_convert.h"

namespace crateview {

namespace {

// A UTF-8 text from the library; empty for null or "".
std::u16string LibraryText(const char* text) {
  // The pointer is tested before it is read, so a null message and an empty one both come out as
  // an empty text, which the callers below replace with their own fallback.
  if (text == nullptr || *text == '\0') return std::u16string();
  return Utf8ToWide(text);
}

constexpr char16_t kEmptyFileGuess[] = u"Empty File";
constexpr char16_t kArchiveGuessPrefix[] = u"ARCHIVE ";

}  // namespace

std::u16string ShortFormatName(int format) {
  struct Name {
    int family;
    const char16_t* name;
  };
  static constexpr Name kNames[] = {
      {kFormatFamilyCpio, u"cpio"}, {kFormatFamilyShar, u"shar"},
      {kFormatFamilyTar, u"tar"},   {kFormatFamilyIso9660, u"iso"},
      {kFormatFamilyZip, u"zip"},   {kFormatFamilyEmpty, u"empty"},
      {kFormatFamilyAr, u"ar"},     {kFormatFamilyMtree, u"mtree"},
      {kFormatFamilyRaw, u"raw"},   {kFormatFamilyXar, u"xar"},
      {kFormatFamilyLha, u"lha"},   {kFormatFamilyCab, u"cab"},
      {kFormatFamilyRar, u"rar"},   {kFormatFamily7Zip, u"7z"},
      {kFormatFamilyWarc, u"warc"}, {kFormatFamilyRar5, u"rar5"},
  };
  // The low bits of a libarchive format code tell variants of one family apart, so ustar and pax
  // tar both become "tar" once they are masked off.
  const int family = format & kFormatFamilyMask;
  for (const Name& n : kNames) {
    if (n.family == family) return n.name;
  }
  return std::u16string();
}

std::u16string ShortFilterName(int filterCode) {
  // Indexed by libarchive's filter code; codes 0 (none) and 4 (program) have
  // no short name.
  static constexpr const char16_t* kNames[] = {
      u"",    u"gzip", u"bzip2", u"compress", u"",      u"lzma", u"xz",   u"uu",
      u"rpm", u"lzip", u"lrzip", u"lzop",     u"grzip", u"lz4",  u"zstd",
  };
  // The table holds 15 names, so codes 0 to 14 pass. The size is cast to int to keep the
  // comparison signed. A new name must go at the index equal to its filter code.
  if (filterCode < 0 || filterCode >= static_cast<int>(sizeof(kNames) / sizeof(kNames[0]))) {
    return std::u16string();
  }
  return kNames[filterCode];
}

std::u16string GuessFromFormat(int format, const std::vector<std::u16string>& filters) {
  const int family = format & kFormatFamilyMask;
  // Filters are ignored here: an empty stream inside gzip is still "Empty File".
  if (family == kFormatFamilyEmpty) return kEmptyFileGuess;
  // The raw family accepts any bytes, so without a filter nothing was recognised. With filters
  // only the first is named: gzip then uu gives "ARCHIVE gzip".
  if (family == kFormatFamilyRaw) {
    if (filters.empty()) return kRegularFileGuess;
    return kArchiveGuessPrefix + filters.front();
  }
  // Zero means that no format has been determined.
  if (family == 0) return kRegularFileGuess;
  std::u16string shortName = ShortFormatName(format);
  // An unknown family still counts as an archive: with a gzip filter it gives "ARCHIVE
  // archive+gzip", where tar gives "ARCHIVE tar+gzip".
  std::u16string guess = kArchiveGuessPrefix + (shortName.empty() ? u"archive" : shortName);
  for (const std::u16string& filter : filters) guess += u"+" + filter;
  return guess;
}

// Unlike GuessFromFormat, this has no case for family 0, which comes out as "archive".
ScanClassification ClassifyFormat(int format, std::vector<std::u16string> filters) {
  // ArchiveFilterList can fall back on libarchive's own filter names, whose case is not fixed by
  // the table above.
  for (std::u16string& filter : filters) ToLowerAscii(filter);
  const int family = format & kFormatFamilyMask;
  ScanClassification c;
  if (family == kFormatFamilyEmpty) {
    c.formatName = c.formatChain = u"empty";
  } else if (family == kFormatFamilyRaw) {
    c.formatName = c.formatChain = filters.empty() ? std::u16string(u"raw") : filters.front();
  } else {
    c.formatName = ShortFormatName(format);
    if (c.formatName.empty()) c.formatName = u"archive";
    c.formatChain = c.formatName;
    for (const std::u16string& filter : filters) c.formatChain += u"+" + filter;
  }
  return c;
}

std::u16string ArchiveErrorText(struct archive* a, int code) {
  std::u16string text = LibraryText(ArchiveLibrary().archive_error_string(a));
  if (text.empty()) text = u"libarchive error " + SignedDecimalText(code);
  return text;
}

std::u16string ArchiveFormatName(struct archive* a) {
  std::u16string name = LibraryText(ArchiveLibrary().archive_format_name(a));
  return name.empty() ? std::u16string(u"unknown") : name;
}

std::u16string ArchiveFilterNames(struct archive* a) {
  const ArchiveApi& api = ArchiveLibrary();
  std::u16string names;
  const int count = api.archive_filter_count(a);
  for (int i = 0; i < count; ++i) {
    // libarchive counts the unfiltered source as a filter with code 0; without this test it would
    // be listed beside the real ones.
    if (api.archive_filter_code(a, i) == 0) continue;
    std::u16string name = LibraryText(api.archive_filter_name(a, i));
    if (name.empty()) continue;
    if (!names.empty()) names += u" + ";
    names += name;
  }
  return names.empty() ? std::u16string(u"none") : names;
}

std::u16string ArchiveLibraryVersion() {
  const std::u16string& version = ArchiveVersionDetails();
  return version.empty() ? std::u16string(u"libarchive") : version;
}

std::vector<std::u16string> ArchiveFilterList(struct archive* a) {
  const ArchiveApi& api = ArchiveLibrary();
  std::vector<std::u16string> filters;
  const int count = api.archive_filter_count(a);
  for (int i = 0; i < count; ++i) {
    const int code = api.archive_filter_code(a, i);
    if (code == 0) continue;
    std::u16string name = ShortFilterName(code);
    // Reached for code 4 and for codes past the table. A filter that libarchive cannot name either
    // is left out of the list.
    if (name.empty()) name = LibraryText(api.archive_filter_name(a, i));
    if (!name.empty()) filters.push_back(std::move(name));
  }
  return filters;
}

std::u16string ArchiveGuess(struct archive* a) {
  return GuessFromFormat(ArchiveLibrary().archive_format(a), ArchiveFilterList(a));
}

ScanClassification ClassifyArchive(struct archive* a) {
  return ClassifyFormat(ArchiveLibrary().archive_format(a), ArchiveFilterList(a));
}

ProbeInfo ProbeWithLibarchive(ByteSource& source) {
  ProbeInfo info;
  // Set before the first early return, so that every failure below still carries a guess.
  info.guess = kRegularFileGuess;
  if (!archiveLibraryAvailable) {
    info.error = ArchiveLibraryUnavailableText();
    return info;
  }
  // Declared before the handle, and so destroyed after it: the input outlives the archive that
  // reads through it.
  ArchiveInput input(source, nullptr);
  // Names in the first header must convert, or some readers fail the header.
  const platform::ScopedUtf8ThreadLocale utf8Locale;
  const ArchiveApi& api = ArchiveLibrary();
  ArchiveHandle handle(api.archive_read_new());
  struct archive* a = handle.get();
  if (a == nullptr) {
    info.error = u"archive_read_new failed";
    return info;
  }
  // The code Open returned is not kept; kArchiveFatal shows up in the text only when libarchive
  // has no message of its own.
  if (input.Open(a) != kArchiveOk) {
    info.error = ArchiveErrorText(a, kArchiveFatal);
    return info;
  }
  struct archive_entry* entry = nullptr;
  // libarchive settles the format while reading the first header, so the format and guess below
  // must be asked for after this call.
  const int code = api.archive_read_next_header(a, &entry);
  // These are filled in before the code is judged, so a failed header still reports what was
  // recognised.
  info.format = ArchiveFormatName(a);
  info.filter = ArchiveFilterNames(a);
  info.lib = ArchiveLibraryVersion();
  info.guess = ArchiveGuess(a);
  // End of file here is an archive without entries, and a warning still delivers a header, so both
  // count as success.
  if (code == kArchiveOk || code == kArchiveEof || code == kArchiveWarn) {
    info.ok = true;
  } else {
    info.error = ArchiveErrorText(a, code);
  }
  return info;
}

}  // namespace crateview
