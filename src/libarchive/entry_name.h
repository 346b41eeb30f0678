// Which of libarchive's name forms gives an entry's name, and how the stored
// bytes of a name are decoded when the archive does not declare their
// character set. ChooseEntryName, ChooseCarriedName and DecodeStoredName are
// pure functions of the forms; ReadEntryName asks libarchive.
#pragma once

#include <string>
#include <vector>

struct archive;
struct archive_entry;

namespace crateview {

struct ArchiveApi;

// The name of stored bytes whose character set the archive does not declare:
// as UTF-8 when they are valid UTF-8; otherwise on Windows in the system's
// OEM code page (the code page of names in zips and tars written by Windows
// tools), elsewhere as UTF-8 with each undecodable byte replaced by U+FFFD.
std::u16string DecodeStoredName(const char* bytes);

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
std::u16string ChooseEntryName(const char* bytes, const wchar_t* wide, const char* utf8);

// What the walk asks libarchive for names of an undeclared character set.
// libarchive's formats that may declare the character set or not (zip, tar,
// cab, lha, rar) decode undeclared names, when given the read option
// hdrcharset, from that code page into UTF-16, and names of a declared
// character set as declared. (cpio also takes the option, but then fails on
// hard-linked entries whose name the host's locale cannot hold; it never
// declares, and keeps its names as stored bytes without it.) On Windows
// the walk gives them a single-byte "carrier" code page, from which the
// stored bytes come back exactly: the OEM code page where it is single-byte
// (then a name the carrier cannot hold was declared, and stored bytes that
// are not UTF-8 are already the name), else code page 737 (Greek), which holds
// no Latin-1, Cyrillic or East Asian letter. cab and lha store names again
// after replacing backslashes in their decoding, which would hit the second
// byte of double-byte characters, so they get the OEM code page itself.
// Elsewhere nothing is asked: the UTF-8 thread locale reads them.
struct NameReading {
  struct Carrier {
    const char* module;  // libarchive's name of the format reader
    int formatFamily;    // archive_format & 0xFF0000
    unsigned codePage;
  };
  std::vector<Carrier> carriers;

  // Gives each carrier to `a` as the option "<module>:hdrcharset=CP<n>" and
  // drops those the library refuses.
  void ApplyTo(const ArchiveApi& api, struct archive* a);
  // The carrier of `formatFamily`; 0 for none.
  unsigned CarrierOf(int formatFamily) const;
};

// The reading the walk asks for on this system.
NameReading SystemNameReading();

// The name of an entry whose format decoded undeclared names from the
// single-byte code page `carrier` (not empty `wide`): when every character
// of `wide` lies in the carrier, it is stored bytes decoded there, and those
// bytes are read with DecodeStoredName; otherwise the archive declared it.
// A carrier that is not single-byte (the OEM code page itself) leaves `wide`.
std::u16string ChooseCarriedName(const wchar_t* wide, unsigned carrier);

// The entry's name from libarchive, in the walk's `reading` (applied to the
// handle) and the entry's `format` (archive_format); `headerWarned` when
// archive_read_next_header answered with a warning:
//  - a carrier format (Windows): ChooseCarriedName, unless the header warned,
//    which is how libarchive reports a name it could not convert from the
//    character set the archive declared (a pax path of no UTF-8): it then
//    keeps the stored bytes, read as ChooseEntryName reads them;
//  - 7-Zip, xar and RAR 5, which always declare, and ISO 9660 without Rock
//    Ridge, whose names are Joliet's or ASCII: the wide form;
//  - otherwise ChooseEntryName.
std::u16string ReadEntryName(const ArchiveApi& api, const NameReading& reading, int format,
                             bool headerWarned, struct archive_entry* entry);

}  // namespace crateview
