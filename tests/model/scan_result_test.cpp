// FieldValue setters and the capped entry-list append.
#include "model/scan_result.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace crateview {
namespace {

// The smallest 64-bit value has no positive counterpart, so text made by negating first and then
// writing digits would overflow on the last row.
TEST(FieldValueTest, IntegerSetsValueTruthAndDecimalText) {
  const struct {
    std::int64_t value;
    bool truth;
    std::u16string text;
  } cases[] = {
      {0, false, u"0"},
      {7, true, u"7"},
      {-5, true, u"-5"},
      {std::numeric_limits<std::int64_t>::max(), true, u"9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), true, u"-9223372036854775808"},
  };
  for (const auto& c : cases) {
    FieldValue value;
    value.SetInteger(c.value);
    EXPECT_TRUE(value.hasValue);
    EXPECT_EQ(value.intValue, c.value);
    EXPECT_EQ(value.boolValue, c.truth);
    EXPECT_EQ(value.text, c.text);
    // An integer must not look like a date or a floating-point number to code that reads those
    // members.
    EXPECT_EQ(value.dateValue, 0u);
    EXPECT_FALSE(value.hasFloat);
  }
}

TEST(FieldValueTest, DateTextIsUtcToTheSecond) {
  const struct {
    std::uint64_t fileTime;
    std::u16string text;
  } cases[] = {
      {132593079678900000ull, u"2021-03-04 05:06:07"},
      {133537247999990000ull, u"2024-02-29 23:59:59"},
      {10000000ull, u"1601-01-01 00:00:01"},
      {1ull, u"1601-01-01 00:00:00"},
      {2650467743990000000ull, u"9999-12-31 23:59:59"},
  };
  for (const auto& c : cases) {
    FieldValue value;
    value.SetDate(c.fileTime);
    EXPECT_TRUE(value.hasValue);
    EXPECT_EQ(value.dateValue, c.fileTime);
    // The same tick count is also kept as a signed number, so integer readers see the date too.
    EXPECT_EQ(value.intValue, static_cast<std::int64_t>(c.fileTime));
    EXPECT_EQ(value.text, c.text);
  }
}

TEST(FieldValueTest, ZeroDateClearsTheWholeValue) {
  FieldValue value;
  // Fill the number, its text and the full text first, so that the checks below fail if SetDate(0)
  // leaves anything behind.
  value.SetInteger(42);
  value.fullText = u"list\n";
  value.SetDate(0);
  EXPECT_FALSE(value.hasValue);
  EXPECT_FALSE(value.boolValue);
  EXPECT_EQ(value.intValue, 0);
  EXPECT_EQ(value.dateValue, 0u);
  EXPECT_TRUE(value.text.empty());
  EXPECT_TRUE(value.fullText.empty());
}

TEST(FieldValueTest, DateBeyondTheCalendarKeepsTheTimeWithoutText) {
  FieldValue value;
  // 2^63 is the first time with the top bit set, which FileTimeToCalendar rejects. The value still
  // counts as present, so a caller must not take empty text to mean that there is no date.
  value.SetDate(0x8000000000000000ull);
  EXPECT_TRUE(value.hasValue);
  EXPECT_EQ(value.dateValue, 0x8000000000000000ull);
  EXPECT_TRUE(value.text.empty());
}

TEST(FieldValueTest, FlagIsOneOrZeroAndYesOrNo) {
  FieldValue yes;
  yes.SetFlag(true);
  EXPECT_TRUE(yes.hasValue);
  EXPECT_TRUE(yes.boolValue);
  EXPECT_EQ(yes.intValue, 1);
  EXPECT_EQ(yes.text, u"Yes");

  FieldValue no;
  no.SetFlag(false);
  EXPECT_TRUE(no.hasValue);
  EXPECT_FALSE(no.boolValue);
  EXPECT_EQ(no.intValue, 0);
  EXPECT_EQ(no.text, u"No");
}

TEST(AppendListNameTest, NamesAreFollowedByALineFeed) {
  std::u16string list;
  bool truncated = false;
  AppendListName(list, truncated, u"a/b.txt");
  // An empty name still gets its line feed and shows as a blank line.
  AppendListName(list, truncated, u"");
  AppendListName(list, truncated, u"c");
  EXPECT_EQ(list, u"a/b.txt\n\nc\n");
  EXPECT_FALSE(truncated);
}

// (list + name) * 2 + 2 bytes may reach 4,194,304 but not pass it; the line
// feed is not counted.
TEST(AppendListNameTest, CapIsTestedInBytesWithTheTerminatingZero) {
  constexpr std::size_t kCapUnits = 0x400000 / 2;  // 2,097,152
  // This leaves room for ten more characters: (2,097,141 + 10) * 2 + 2 is exactly 4,194,304. The
  // line feed then brings the list to kCapUnits.
  std::u16string list(kCapUnits - 11, u'x');
  bool truncated = false;
  AppendListName(list, truncated, std::u16string(10, u'n'));  // exactly at the cap
  EXPECT_FALSE(truncated);
  EXPECT_EQ(list.size(), kCapUnits);
  EXPECT_EQ(list.back(), u'\n');

  // The full list alone now gives 2,097,152 * 2 + 2 = 4,194,306 bytes, so even a name without
  // characters is refused and no line feed is added.
  AppendListName(list, truncated, u"");  // one unit over
  EXPECT_TRUE(truncated);
  EXPECT_EQ(list.size(), kCapUnits);
}

TEST(AppendListNameTest, NothingIsAppendedOnceTruncated) {
  std::u16string list = u"first\n";
  bool truncated = false;
  AppendListName(list, truncated, std::u16string(0x400000 / 2, u'n'));
  EXPECT_TRUE(truncated);
  // This name would fit easily, at (6 + 5) * 2 + 2 = 24 bytes. The flag alone stops it, so the
  // list never skips a long name and then goes on with later ones.
  AppendListName(list, truncated, u"short");
  EXPECT_EQ(list, u"first\n");
  EXPECT_TRUE(truncated);

  std::u16string other;
  bool alreadyTruncated = true;
  AppendListName(other, alreadyTruncated, u"x");
  EXPECT_TRUE(other.empty());
}

}  // namespace
}  // namespace crateview
