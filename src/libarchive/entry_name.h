// Which of libarchive's three name forms gives an entry's name, and how the
// name's bytes are decoded when libarchive could not convert them. Pure
// functions of the forms libarchive returned; any thread.
#pragma once

#include <string>

struct archive_entry;

namespace crateview {

struct ArchiveApi;

// The name from the three forms of one entry, each of which may be null:
// `bytes` (archive_entry_pathname), `wide` (archive_entry_pathname_w, UTF-16
// on Windows and UTF-32 elsewhere) and `utf8` (archive_entry_pathname_utf8).
//  - The wide form wins when it is a real conversion: libarchive knew the
//    archive's character set and converted the name (on Windows, names of a
//    declared character set reach only this form while the C runtime is in
//    the "C" locale).
//  - When it is missing, or only the bytes widened one by one (what libarchive
//    makes of a name of an undeclared character set in the "C" locale), the
//    bytes are decoded: as UTF-8 when they are valid UTF-8; otherwise on
//    Windows in the ANSI code page, elsewhere as UTF-8 with each undecodable
//    byte replaced by U+FFFD.
//  - Without bytes, the wide form, then the UTF-8 form.
// Backslashes are left as they are.
std::u16string ChooseEntryName(const char* bytes, const wchar_t* wide, const char* utf8);

// ChooseEntryName of the forms libarchive gives for `entry`.
std::u16string ReadEntryName(const ArchiveApi& api, struct archive_entry* entry);

}  // namespace crateview
