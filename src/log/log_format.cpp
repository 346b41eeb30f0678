// Wide printf subset for the debug log.
#include "log/log_format.h"

#include <cstdint>
#include <cstdio>
#include <type_traits>

namespace crateview {

namespace {

// Turns a printf-style format and its arguments into UTF-16 text in the caller's buffer.
// FormatWideV walks the format once, copies plain characters, parses a % item into a Spec, and
// fetches the argument whose type the length modifier and conversion select. The Put functions
// convert and pad that value. Their output goes through one Sink, which drops what does not fit
// and adds the terminator in Finish. Arguments are taken strictly in format order, so a fetch of
// the wrong type would also spoil the ones after it.
class Sink {
 public:
  Sink(char16_t* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}

  // One slot is held back for the terminator: with capacity 4 the sink is full at length 3.
  // Capacity 0 counts as full from the start, so Put does not touch the buffer then.
  bool Full() const { return capacity_ == 0 || length_ + 1 >= capacity_; }
  void Put(char16_t c) {
    if (!Full()) buffer_[length_++] = c;
  }
  void Repeat(char16_t c, std::size_t count) {
    for (std::size_t i = 0; i < count && !Full(); ++i) Put(c);
  }
  // Put stops with length_ at capacity_ - 1 at the latest, so the terminator has room unless the
  // capacity is 0.
  std::size_t Finish() {
    if (capacity_ != 0) buffer_[length_] = u'\0';
    return length_;
  }

 private:
  char16_t* buffer_;
  std::size_t capacity_;
  std::size_t length_ = 0;
};

enum class Length { kDefault, kChar, kShort, kLong, kLongLong, kSize, kMax, kPtrDiff, kLongDouble };

// One parsed % item. hasPrecision tells an absent precision from an explicit 0: "%.0s" prints no
// text, "%s" prints up to the terminator.
struct Spec {
  bool left = false;
  bool zero = false;
  bool alternate = false;
  bool plus = false;
  bool space = false;
  std::size_t width = 0;
  bool hasPrecision = false;
  std::size_t precision = 0;
  Length length = Length::kDefault;
};

// The limit is tested before the character is read, so text given with a precision needs no
// terminator: "%.3s" looks at three characters at most.
std::size_t Measure(const char16_t* text, bool limited, std::size_t limit) {
  std::size_t n = 0;
  while ((!limited || n < limit) && text[n] != u'\0') ++n;
  return n;
}

std::size_t Measure(const char* text, bool limited, std::size_t limit) {
  std::size_t n = 0;
  while ((!limited || n < limit) && text[n] != '\0') ++n;
  return n;
}

// Pads `body` (already converted) to the field width.
template <typename Char>
void PutPadded(Sink& sink, const Spec& spec, const Char* body, std::size_t length) {
  const std::size_t pad = spec.width > length ? spec.width - length : 0;
  if (!spec.left) sink.Repeat(u' ', pad);
  for (std::size_t i = 0; i < length && !sink.Full(); ++i) {
    // Going through the unsigned type keeps a narrow byte from 0x80 up from being sign-extended:
    // 0xE9 becomes 0x00E9, not 0xFFE9.
    sink.Put(static_cast<char16_t>(static_cast<std::make_unsigned_t<Char>>(body[i])));
  }
  if (spec.left) sink.Repeat(u' ', pad);
}

// Takes sign and magnitude apart, so one routine serves signed and unsigned values. Example:
// "%+06d" of 42 gives two digits and the prefix "+", total 3, pad 3, and prints "+00042".
void PutInteger(Sink& sink, const Spec& spec, std::uint64_t magnitude, bool negative, unsigned base,
                bool upper) {
  const char* digitsOf = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char16_t digits[32];
  std::size_t count = 0;
  while (magnitude != 0) {
    // Digits are stored lowest first and printed backwards at the end. The longest case, 64 bits
    // in octal, takes 22 of the 32 slots.
    digits[count++] = static_cast<char16_t>(digitsOf[magnitude % base]);
    magnitude /= base;
  }
  const bool valueIsZero = count == 0;
  // "%.0d" of 0 prints no digits, as in C.
  std::size_t minimumDigits = spec.hasPrecision ? spec.precision : 1;
  if (minimumDigits > 32) minimumDigits = 32;

  char16_t prefix[2];
  std::size_t prefixLength = 0;
  // A minus wins over the plus flag, and plus over space. Two slots are enough: a sign comes with
  // base 10 and "0x" with base 16, so they do not meet.
  if (negative) {
    prefix[prefixLength++] = u'-';
  } else if (base == 10 && spec.plus) {
    prefix[prefixLength++] = u'+';
  } else if (base == 10 && spec.space) {
    prefix[prefixLength++] = u' ';
  }
  if (spec.alternate && !valueIsZero && base == 16) {
    prefix[prefixLength++] = u'0';
    prefix[prefixLength++] = upper ? u'X' : u'x';
  }
  // The octal '#' form needs a leading zero, which is had by asking for one more digit: 8 is "10",
  // count 2, so three digits are printed, "010". A precision that already yields a zero adds none.
  if (spec.alternate && base == 8 && minimumDigits <= count) minimumDigits = count + 1;

  const std::size_t digitCount = count > minimumDigits ? count : minimumDigits;
  const std::size_t total = prefixLength + digitCount;
  const std::size_t pad = spec.width > total ? spec.width - total : 0;
  // As in C, the 0 flag gives way to left alignment and to an explicit precision: "%08.3d" of 5 is
  // padded with spaces and ends in "005".
  const bool zeroPad = spec.zero && !spec.left && !spec.hasPrecision;

  if (!spec.left && !zeroPad) sink.Repeat(u' ', pad);
  for (std::size_t i = 0; i < prefixLength; ++i) sink.Put(prefix[i]);
  // Zero padding goes after the prefix, space padding before it; otherwise "%05d" of -5 would read
  // "000-5" instead of "-0005".
  if (zeroPad) sink.Repeat(u'0', pad);
  sink.Repeat(u'0', digitCount - count);
  while (count > 0) sink.Put(digits[--count]);
  if (spec.left) sink.Repeat(u' ', pad);
}

// Leaves the conversion to snprintf: rebuilds the flags as a narrow format, passes width and
// precision through '*', and widens the result byte by byte.
void PutFloating(Sink& sink, const Spec& spec, double value, char conversion) {
  char format[16];
  std::size_t f = 0;
  format[f++] = '%';
  if (spec.left) format[f++] = '-';
  if (spec.plus) format[f++] = '+';
  if (spec.space) format[f++] = ' ';
  if (spec.alternate) format[f++] = '#';
  if (spec.zero) format[f++] = '0';
  format[f++] = '*';
  format[f++] = '.';
  format[f++] = '*';
  format[f++] = conversion;
  format[f] = '\0';
  // The two caps keep the result inside text: the longest double in %f form has 309 integer
  // digits, which with sign, point and 60 decimals makes 371 characters, and the width adds
  // padding up to 400.
  const int width = spec.width > 400 ? 400 : static_cast<int>(spec.width);
  const int precision =
      spec.hasPrecision ? (spec.precision > 60 ? 60 : static_cast<int>(spec.precision)) : 6;
  char text[512];
  int written = std::snprintf(text, sizeof text, format, width, precision, value);
  if (written < 0) return;
  std::size_t length = static_cast<std::size_t>(written);
  // snprintf returns the length it wanted to write, which can exceed what the array holds.
  if (length >= sizeof text) length = sizeof text - 1;
  for (std::size_t i = 0; i < length; ++i) {
    // The host process may have switched the C library to a locale with a
    // decimal comma; log lines keep the point.
    sink.Put(text[i] == ',' ? u'.' : static_cast<char16_t>(static_cast<unsigned char>(text[i])));
  }
}

// Advances p past the whole run of digits but stops adding them once the value reaches 100000, so
// a long run cannot overflow: "1234567" yields 123456. No digits yield 0.
std::size_t ReadNumber(const char16_t*& p) {
  std::size_t value = 0;
  while (*p >= u'0' && *p <= u'9') {
    if (value < 100000) value = value * 10 + static_cast<std::size_t>(*p - u'0');
    ++p;
  }
  return value;
}

}  // namespace

std::size_t FormatWideV(char16_t* buffer, std::size_t capacity, const char16_t* format,
                        std::va_list args) {
  Sink sink(buffer, capacity);
  if (format == nullptr) return sink.Finish();
  // Works on a copy, so the caller's va_list is not advanced and the caller still ends it itself.
  std::va_list ap;
  va_copy(ap, args);
  const char16_t* p = format;
  while (*p != u'\0' && !sink.Full()) {
    if (*p != u'%') {
      sink.Put(*p++);
      continue;
    }
    // Kept so that an unknown or unfinished item can be copied out from its '%'.
    const char16_t* start = p++;
    Spec spec;
    // Flags may come in any order and repeat. A 0 here is a flag, not part of the width: "%08x"
    // sets zero and then reads width 8.
    for (;; ++p) {
      if (*p == u'-') {
        spec.left = true;
      } else if (*p == u'0') {
        spec.zero = true;
      } else if (*p == u'#') {
        spec.alternate = true;
      } else if (*p == u'+') {
        spec.plus = true;
      } else if (*p == u' ') {
        spec.space = true;
      } else {
        break;
      }
    }
    if (*p == u'*') {
      const int width = va_arg(ap, int);
      // A negative '*' width means left alignment: -8 acts like "-8". Widening before the negation
      // keeps the smallest int from overflowing.
      if (width < 0) {
        spec.left = true;
        spec.width = static_cast<std::size_t>(-static_cast<long long>(width));
      } else {
        spec.width = static_cast<std::size_t>(width);
      }
      ++p;
    } else {
      spec.width = ReadNumber(p);
    }
    // Bounds the padding whether the width came from digits or from an argument.
    if (spec.width > 4096) spec.width = 4096;
    if (*p == u'.') {
      ++p;
      spec.hasPrecision = true;
      if (*p == u'*') {
        const int precision = va_arg(ap, int);
        // A negative '*' precision counts as none given, so the conversion's default applies.
        spec.hasPrecision = precision >= 0;
        spec.precision = precision >= 0 ? static_cast<std::size_t>(precision) : 0;
        ++p;
      } else {
        spec.precision = ReadNumber(p);
      }
    }
    switch (*p) {
      case u'h':
        ++p;
        spec.length = Length::kShort;
        if (*p == u'h') {
          ++p;
          spec.length = Length::kChar;
        }
        break;
      case u'l':
        ++p;
        spec.length = Length::kLong;
        if (*p == u'l') {
          ++p;
          spec.length = Length::kLongLong;
        }
        break;
      case u'z':
        ++p;
        spec.length = Length::kSize;
        break;
      case u'j':
        ++p;
        spec.length = Length::kMax;
        break;
      case u't':
        ++p;
        spec.length = Length::kPtrDiff;
        break;
      case u'L':
        ++p;
        spec.length = Length::kLongDouble;
        break;
      case u'I':
        // Without the 64 the 'I' is not consumed and becomes an unknown conversion: "%I32d" prints
        // as written. The tests run left to right, so nothing past the terminator is read.
        if (p[1] == u'6' && p[2] == u'4') {
          p += 3;
          spec.length = Length::kLongLong;
        }
        break;
      default:
        break;
    }

    const char16_t conversion = *p;
    if (conversion == u'\0') {
      // A lone '%' at the end stays as written.
      while (start != p) sink.Put(*start++);
      break;
    }
    ++p;
    switch (conversion) {
      case u'%':
        sink.Put(u'%');
        break;
      case u'd':
      case u'i': {
        std::int64_t value;
        // Types narrower than int arrive promoted to int, so they are fetched as int and then cut
        // back: "%hhd" of 200 prints -56.
        switch (spec.length) {
          case Length::kLongLong:
          case Length::kMax:
            value = va_arg(ap, long long);
            break;
          case Length::kSize:
          case Length::kPtrDiff:
            value = va_arg(ap, std::ptrdiff_t);
            break;
          case Length::kChar:
            value = static_cast<signed char>(va_arg(ap, int));
            break;
          case Length::kShort:
            value = static_cast<short>(va_arg(ap, int));
            break;
          default:
            value = va_arg(ap, int);
            break;
        }
        // The magnitude is formed in unsigned arithmetic because the smallest 64-bit value has no
        // positive signed counterpart.
        const bool negative = value < 0;
        const std::uint64_t magnitude =
            negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
        PutInteger(sink, spec, magnitude, negative, 10, false);
        break;
      }
      case u'u':
      case u'x':
      case u'X':
      case u'o': {
        std::uint64_t value;
        switch (spec.length) {
          case Length::kLongLong:
          case Length::kMax:
            value = va_arg(ap, unsigned long long);
            break;
          case Length::kSize:
          case Length::kPtrDiff:
            value = va_arg(ap, std::size_t);
            break;
          case Length::kChar:
            value = static_cast<unsigned char>(va_arg(ap, unsigned int));
            break;
          case Length::kShort:
            value = static_cast<unsigned short>(va_arg(ap, unsigned int));
            break;
          default:
            value = va_arg(ap, unsigned int);
            break;
        }
        const unsigned base = conversion == u'u' ? 10 : conversion == u'o' ? 8 : 16;
        PutInteger(sink, spec, value, false, base, conversion == u'X');
        break;
      }
      case u'p': {
        const void* pointer = va_arg(ap, const void*);
        // The copy turns on the "0x" prefix while keeping width and alignment. A null pointer
        // prints as plain "0", since PutInteger gives zero no prefix.
        Spec hex = spec;
        hex.alternate = true;
        PutInteger(sink, hex, reinterpret_cast<std::uintptr_t>(pointer), false, 16, false);
        break;
      }
      case u'c': {
        const char16_t c = spec.length == Length::kShort
                               ? static_cast<char16_t>(static_cast<unsigned char>(va_arg(ap, int)))
                               : static_cast<char16_t>(va_arg(ap, int));
        PutPadded(sink, spec, &c, 1);
        break;
      }
      case u's':
      case u'S': {
        // The h modifier selects narrow text; the pointer type must agree with it, as Measure
        // steps through the text in units of that type.
        if (spec.length == Length::kShort) {
          const char* text = va_arg(ap, const char*);
          if (text == nullptr) text = "(null)";
          PutPadded(sink, spec, text, Measure(text, spec.hasPrecision, spec.precision));
        } else {
          const char16_t* text = va_arg(ap, const char16_t*);
          if (text == nullptr) text = u"(null)";
          PutPadded(sink, spec, text, Measure(text, spec.hasPrecision, spec.precision));
        }
        break;
      }
      case u'f':
      case u'F':
      case u'e':
      case u'E':
      case u'g':
      case u'G': {
        // A long double must be fetched as such, because it may take a different place among the
        // arguments than a double; the value is then narrowed for PutFloating.
        const double value = spec.length == Length::kLongDouble
                                 ? static_cast<double>(va_arg(ap, long double))
                                 : va_arg(ap, double);
        PutFloating(sink, spec, value, static_cast<char>(conversion));
        break;
      }
      case u'n':
        // Never writes through the pointer; the argument is only consumed.
        (void)va_arg(ap, void*);
        break;
      default:
        // Unknown conversion: shown as written, no argument consumed.
        while (start != p) sink.Put(*start++);
        break;
    }
  }
  va_end(ap);
  return sink.Finish();
}

std::size_t FormatWide(char16_t* buffer, std::size_t capacity, const char16_t* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::size_t length = FormatWideV(buffer, capacity, format, args);
  va_end(args);
  return length;
}

}  // namespace crateview
