// Conversions between UTF-16 and the byte encodings the plug-in meets at its
// edges: UTF-8 from the archive library, the ANSI code page of the host's
// ANSI entry points. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>

namespace crateview {

// Strict UTF-8; bytes that are not valid UTF-8 are read in the ANSI code page.
// Null or empty input gives empty text.
std::u16string Utf8ToWide(const char* text);
// `size` < 0: up to the terminating zero. Null or nothing convertible: empty.
std::u16string AnsiToWide(const char* text, std::ptrdiff_t size);
// Characters the code page lacks become its default character.
std::string WideToAnsi(const std::u16string& text);

}  // namespace crateview
