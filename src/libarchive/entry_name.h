// Which of libarchive's name forms gives an entry's name, and how the stored
// bytes of a name are decoded when the archive does not declare their
// character set. ChooseEntryName, ChooseCarriedName and DecodeStoredName are
// pure functions of the forms; ReadEntryName asks libarchive.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "libarchive/name_declarations.h"

struct archive;
struct archive_entry;

namespace crateview {

struct ArchiveApi;

// The name of stored bytes whose character set the archive does not declare:
// as UTF-8 when they are valid UTF-8; otherwise in the code page
// `legacyCodePage` (the settings' LegacyCodePage or the system's default,
// see platform::DefaultLegacyCodePage); without one (0) or when that fails,
// as UTF-8 with each undecodable byte replaced by U+FFFD.
std::u16string DecodeStoredName(const char* bytes, unsigned legacyCodePage);

// The legacy code page a walk uses: `setting` (LegacyCodePage) when the
// system can decode it, else platform::DefaultLegacyCodePage().
unsigned ResolveLegacyCodePage(int setting);

// The name from the three forms of one entry, each of which may be null:
// `bytes` (archive_entry_pathname), `wide` (archive_entry_pathname_w, UTF-16
// on Windows and UTF-32 elsewhere) and `utf8` (archive_entry_pathname_utf8),
// where nothing tells whether the archive declared the name's character set.
//  - The wide form wins when it is a real conversion: libarchive knew the
//    archive's character set and converted the name.
//  - When it is missing, or only the bytes widened one by one (what libarchive
//    makes of stored bytes in the "C" locale), the bytes are decoded with
//    DecodeStoredName. A declared name whose characters all lie below U+0100
//    looks the same as its bytes widened, and is read as stored bytes too.
//  - Without bytes, the wide form, then the UTF-8 form.
// Backslashes are left as they are.
std::u16string ChooseEntryName(const char* bytes, const wchar_t* wide, const char* utf8,
                               unsigned legacyCodePage);

// What the walk asks libarchive for names of an undeclared character set,
// and what it knows of the archive's declarations.
// libarchive's formats that may declare the character set or not (zip, tar,
// cab, lha, rar) decode undeclared names, when given the read option
// hdrcharset, from that code page into UTF-16, and names of a declared
// character set as declared. (cpio also takes the option, but then fails on
// hard-linked entries whose name the host's locale cannot hold; it never
// declares, and keeps its names as stored bytes without it.) On Windows
// the walk gives them a single-byte "carrier" code page, from which the
// stored bytes come back exactly: the legacy code page where it is
// single-byte, else code page 737 (Greek). cab and lha store names again
// after replacing backslashes in their decoding, which would hit the second
// byte of double-byte characters, so they get the legacy code page itself.
// Whether a name was declared is then taken from the format, per entry (see
// ReadEntryName), never from its characters. Elsewhere nothing is asked: the
// UTF-8 thread locale reads declared names, and stored bytes stay bytes.
struct NameReading {
  struct Carrier {
    const char* module;  // libarchive's name of the format reader
    int formatFamily;    // archive_format & 0xFF0000
    unsigned codePage;
  };
  std::vector<Carrier> carriers;
  unsigned legacyCodePage = 0;  // see DecodeStoredName
  // True when the multibyte form (archive_entry_pathname) and the wide form
  // convert into each other exactly, as in the UTF-8 thread locale on POSIX
  // systems: a multibyte form of plain ASCII then is the name in every form,
  // and ReadEntryName takes it without asking for the others (libarchive's
  // conversions cost more than the rest of a name's reading). Never on
  // Windows, where libarchive makes the multibyte form with best-fit mapping.
  bool exactMultibyte = false;
  // Reads the name headers of a tar (family 0x30000), zip (0x50000), cab
  // (0xC0000) or RAR 4 (0xD0000) archive from its bytes, leaving the walk's reading where
  // it was. May be
  // empty; asked at most once per walk, for the first name that needs it.
  std::function<std::vector<StoredName>(int formatFamily)> loadStoredNames;

  // Gives each carrier to `a` as the option "<module>:hdrcharset=CP<n>" and
  // drops those the library refuses; remembers `a` for its messages.
  void ApplyTo(const ArchiveApi& api, struct archive* a);
  // The carrier of `formatFamily`; 0 for none.
  unsigned CarrierOf(int formatFamily) const;
  // The archive's declarations for `formatFamily`; null when they cannot be
  // read.
  const NameDeclarations* DeclarationsOf(int formatFamily) const;

  struct archive* handle = nullptr;

 private:
  mutable bool loaded_ = false;
  mutable std::unique_ptr<NameDeclarations> declarations_;
};

// The reading the walk asks for on this system, with the legacy code page
// `legacyCodePage` (ResolveLegacyCodePage).
NameReading SystemNameReading(unsigned legacyCodePage);
// The same with the system's default legacy code page.
NameReading SystemNameReading();

// The name of an entry whose format decoded undeclared names from the
// single-byte code page `carrier` (not empty `wide`): when every character
// of `wide` lies in the carrier, it is taken for stored bytes decoded there,
// and those bytes are read with DecodeStoredName; otherwise the archive
// declared it. A carrier that is not single-byte (the legacy code page
// itself) leaves `wide`. Used only where the format's own flag is unknown.
std::u16string ChooseCarriedName(const wchar_t* wide, unsigned carrier, unsigned legacyCodePage);

// True when `message` (archive_error_string after a header warning) is
// libarchive's report that it could not convert an entry's name; it then
// keeps the name's stored bytes.
bool IsNameConversionWarning(const char* message);

// The entry's name from libarchive, in the walk's `reading` (applied to the
// handle) and the entry's `format` (archive_format); `headerWarned` when
// archive_read_next_header answered with a warning. Whether the name is
// declared comes from the format:
//  - a name libarchive could not convert (IsNameConversionWarning) is its
//    stored bytes, read as ChooseEntryName reads them;
//  - 7-Zip, xar and RAR 5, which always declare, and ISO 9660 without Rock
//    Ridge, whose names are Joliet's or ASCII: the wide form;
//  - carrier formats (Windows): a name with a character a single-byte
//    carrier lacks was declared (undeclared ones come decoded from it);
//    ustar, GNU and v7 tar entries are not declared; pax entries, zip, cab
//    and RAR 4 entries by the archive's own headers (NameDeclarations: a pax
//    path is declared unless its header says hdrcharset=BINARY); lha names
//    were decoded by the header's own code page or the legacy one; where the
//    headers cannot be read, pax paths count as declared and the others go
//    to ChooseCarriedName;
//  - otherwise ChooseEntryName.
std::u16string ReadEntryName(const ArchiveApi& api, const NameReading& reading, int format,
                             bool headerWarned, struct archive_entry* entry);
// The same with '/' for every '\\' (UseForwardSlashes), into `name`, whose
// storage is reused (a walk keeps one for all its entries).
void ReadEntryName(const ArchiveApi& api, const NameReading& reading, int format, bool headerWarned,
                   struct archive_entry* entry, std::u16string* name);

}  // namespace crateview
