// Reading values from the settings file (crateview.ini): text and integer
// keys, numbered definition keys and inline comments. Used while the plug-in
// initialises; the functions keep no state and may run on any thread.
#pragma once

#include <cstddef>
#include <string>

namespace crateview {

// Text values are read into a buffer of this many UTF-16 code units, so at
// most one fewer characters of a value are seen.
constexpr std::size_t kIniValueBufferChars = 8192;

// Value of `key` in `section`; empty when the key is missing.
std::u16string ReadIniString(const std::u16string& file, const std::u16string& section,
                             const std::u16string& key);
// Integer value of `key`; `defaultValue` when the key is missing.
int ReadIniInt(const std::u16string& file, const std::u16string& section, const std::u16string& key,
               int defaultValue);

// Most definitions read from the [Rules] or the [Extract] section: a larger
// Count reads as this. Every number up to Count costs several reads of the
// file, so a mistyped Count of millions would otherwise stall the host for
// minutes while the plug-in initialises.
constexpr int kMaxDefinitionsPerSection = 1000;

// Key "<number>_<property>", e.g. "12_Method".
std::u16string NumberedKey(int number, const std::u16string& property);

// Reads property `property` of definition `number`. Pattern, RegexPattern,
// EntryPattern and Filter values are only trimmed; every other value also
// loses its inline comment.
std::u16string ReadNumberedValue(const std::u16string& file, const std::u16string& section,
                                 int number, const std::u16string& property);

// Trims, then cuts at the first ';' that follows white space (never at the
// first character) and trims again.
std::u16string StripInlineComment(const std::u16string& text);

}  // namespace crateview
