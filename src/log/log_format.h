// printf-style formatting of UTF-16 text into a caller-owned buffer, the same
// on every platform (the C library's wide printf cannot serve: wchar_t is 32
// bits on Linux). Allocates nothing; any thread.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace crateview {

// Conversions: %d %i %u %x %X %o %c %s %p %f %e %g %%, with flags "-0#+ ",
// a width and a precision (digits or '*'), and the length modifiers hh h l ll
// z j t I64. %s and %ls take const char16_t*, %hs const char*. As on Windows,
// "l" means 32 bits: %ld and %lu take a 32-bit int. %n writes nothing.
//
// Writes at most `capacity` - 1 characters and a terminating zero (nothing
// when `capacity` is 0); output that does not fit is cut. Returns the number
// of characters written, the zero not counted.
std::size_t FormatWideV(char16_t* buffer, std::size_t capacity, const char16_t* format,
                        std::va_list args);
std::size_t FormatWide(char16_t* buffer, std::size_t capacity, const char16_t* format, ...);

}  // namespace crateview
