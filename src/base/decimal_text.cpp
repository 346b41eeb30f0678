// Decimal digits of unsigned and signed numbers.
#include "base/decimal_text.h"

namespace crateview {

std::u16string DecimalText(std::uint64_t value) {
  char16_t digits[20];  // 2^64 - 1 has 20 digits
  std::size_t start = sizeof digits / sizeof digits[0];
  do {
    digits[--start] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  return std::u16string(digits + start, digits + sizeof digits / sizeof digits[0]);
}

std::u16string SignedDecimalText(std::int64_t value) {
  if (value >= 0) return DecimalText(static_cast<std::uint64_t>(value));
  // The magnitude in unsigned arithmetic, which also holds -2^63's.
  return u'-' + DecimalText(0 - static_cast<std::uint64_t>(value));
}

}  // namespace crateview
