// Which of libarchive's name forms gives an entry's name, and how the stored
// bytes of a name are decoded when the archive does not declare their
// character set. ChooseEntryName and DecodeStoredName are pure functions of
// the forms; ReadEntryName asks libarchive on the calling thread.
#pragma once

#include <functional>
#include <string>

struct archive_entry;

namespace crateview {

struct ArchiveApi;
namespace platform {
struct CRuntimeLocale;
}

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

// The name of an entry read while libarchive's C runtime was in the OEM code
// page on the calling thread (Windows, platform::ScopedArchiveThreadLocale
// active). There libarchive converts a declared name into `wide`, and keeps an
// undeclared one as its stored bytes, which `wide` then holds decoded in the
// OEM code page (some readers, such as lha's, store that decoding instead):
//  - a name of ASCII only is the same text either way;
//  - otherwise `bytesInCLocale` is asked for archive_entry_pathname while the
//    runtime is in the "C" locale. Stored bytes come back as they are; a name
//    held only in UTF-16 comes back as libarchive narrows it there, each
//    character below U+0100 as its number and "?" for any other (or not at
//    all). Bytes that are no such narrowing of `wide` are stored bytes and
//    read with DecodeStoredName, so UTF-8 wins over the OEM code page; in
//    every other case `wide` is the name.
// `bytesInCLocale` answers false when it cannot ask in the "C" locale; then
// `wide` is the name. `wide` is not empty.
std::u16string ChooseDeclaredOrStoredName(
    const wchar_t* wide, const std::function<bool(const char** bytes)>& bytesInCLocale);

// The entry's name from libarchive. `runtime` is libarchive's C runtime when
// the calling thread holds an active platform::ScopedArchiveThreadLocale for
// it, else null. On Windows with a runtime: ChooseDeclaredOrStoredName;
// otherwise ChooseEntryName.
std::u16string ReadEntryName(const ArchiveApi& api, const platform::CRuntimeLocale* runtime,
                             struct archive_entry* entry);

}  // namespace crateview
