// Decimal text of numbers at the ends of their ranges.
#include "base/decimal_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace crateview {
namespace {

// 4294967296 is 2^32, which would come out as 0 if the value passed through 32 bits. The maximum
// needs 20 digits.
TEST(DecimalText, UnsignedValues) {
  const struct {
    std::uint64_t value;
    std::u16string text;
  } cases[] = {
      {0, u"0"},
      {7, u"7"},
      {10, u"10"},
      {4294967296ull, u"4294967296"},
      {std::numeric_limits<std::uint64_t>::max(), u"18446744073709551615"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecimalText(c.value), c.text) << c.value;
}

// The minimum has no positive counterpart in 64 signed bits, so its digits can't come from simply
// negating it. -30 checks that a trailing zero stays behind a sign.
TEST(DecimalText, SignedValues) {
  const struct {
    std::int64_t value;
    std::u16string text;
  } cases[] = {
      {0, u"0"},
      {-1, u"-1"},
      {-30, u"-30"},
      {std::numeric_limits<std::int64_t>::max(), u"9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), u"-9223372036854775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(SignedDecimalText(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace crateview
