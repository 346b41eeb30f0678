// Built-in column values and their layouts in the host's buffers.
#include "host/value_render.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "config/config.h"
#include "host/content_plugin.h"

namespace crateview {
namespace {

// 2021-03-04 05:06:07 UTC as a file time.
constexpr std::uint64_t kSomeTime = 132593079670000000ull;

// Sets only what the layout tests depend on, the type and, if asked, the size units. The other
// members keep their defaults.
FieldDef Column(int type, bool sizeUnits = false) {
  FieldDef field;
  field.type = type;
  if (sizeUnits) field.units = kSizeUnits;
  return field;
}

// Copies the bytes out with memcpy because the offset need not be aligned for T. Nothing checks
// the range, so the caller must keep offset plus sizeof(T) within the buffer.
template <typename T>
T Read(const std::vector<unsigned char>& buffer, std::size_t offset = 0) {
  T value;
  std::memcpy(&value, buffer.data() + offset, sizeof(value));
  return value;
}

std::u16string ReadWide(const std::vector<unsigned char>& buffer) {
  std::u16string text;
  // The condition i + 1 keeps an odd last byte from being read as half a character. Reading ends
  // at the first zero or at the end of the buffer.
  for (std::size_t i = 0; i + 1 < buffer.size(); i += 2) {
    const char16_t c = Read<char16_t>(buffer, i);
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

TEST(ScaleByUnit, DividesByPowersOf1024TowardZero) {
  struct Case {
    std::int64_t count;
    int unit;
    std::int64_t expected;
  };
  // Unit 1 divides once by 1024: 1500000 / 1024 is 1464.8 and gives 1464. Unit 2 gives 1 and unit
  // 3 gives 0. The negative count gives -1464, not -1465, so a plain right shift would not do.
  // Units outside the list, here 7 and -1, return the count unchanged.
  const std::vector<Case> cases = {
      {1500000, 0, 1500000}, {1500000, 1, 1464},    {1500000, 2, 1},
      {1500000, 3, 0},       {1500000, 7, 1500000}, {1500000, -1, 1500000},
      {-1500000, 1, -1464},  {3LL << 30, 3, 3},     {1023, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScaleByUnit(c.count, c.unit), c.expected) << c.count << " unit " << c.unit;
  }
}

TEST(RenderValue, SizeColumnIsScaledByUnit) {
  FieldValue value;
  value.SetInteger(1500000);
  std::vector<unsigned char> buffer(8);
  const FieldDef size = Column(kFtNumeric64, true);
  // The same results as from ScaleByUnit, now through the host's buffer. Eight bytes are exactly
  // enough for the 64-bit number.
  for (auto [unit, expected] : std::vector<std::pair<int, std::int64_t>>{
           {0, 1500000}, {1, 1464}, {2, 1}, {3, 0}, {7, 1500000}}) {
    EXPECT_EQ(RenderValue(size, value, unit, buffer.data(), 8, true), kFtNumeric64);
    EXPECT_EQ(Read<std::int64_t>(buffer), expected) << unit;
  }
  // Without units the unit index is ignored.
  EXPECT_EQ(RenderValue(Column(kFtNumeric64), value, 2, buffer.data(), 8, true), kFtNumeric64);
  EXPECT_EQ(Read<std::int64_t>(buffer), 1500000);
}

TEST(RenderValue, Numeric32IsClampedToItsRange) {
  struct Case {
    std::int64_t value;
    std::int32_t expected;
  };
  // Three thousand million does not fit into 32 bits and would wrap to -1294967296 if it were
  // merely cut. The column shows the nearest limit instead, and values inside the range, the upper
  // limit included, pass unchanged.
  for (const Case& c : std::vector<Case>{{3000000000LL, std::numeric_limits<std::int32_t>::max()},
                                         {-3000000000LL, std::numeric_limits<std::int32_t>::min()},
                                         {-5, -5},
                                         {2147483647LL, 2147483647}}) {
    FieldValue value;
    value.SetInteger(c.value);
    std::vector<unsigned char> buffer(4);
    EXPECT_EQ(RenderValue(Column(kFtNumeric32), value, 0, buffer.data(), 4, true), kFtNumeric32);
    EXPECT_EQ(Read<std::int32_t>(buffer), c.expected);
  }
}

TEST(RenderValue, TooSmallBuffersGiveFieldEmptyAndStayUntouched) {
  FieldValue number;
  number.SetInteger(5);
  FieldValue date;
  date.SetDate(kSomeTime);
  struct Case {
    int type;
    const FieldValue* value;
    int size;
  };
  // Every size is one byte short of its layout: four bytes for the 32-bit number and the Boolean,
  // eight for the others.
  for (const Case& c : std::vector<Case>{{kFtNumeric32, &number, 3},
                                         {kFtBoolean, &number, 3},
                                         {kFtNumeric64, &number, 7},
                                         {kFtNumericFloating, &number, 7},
                                         {kFtDateTime, &date, 7}}) {
    // The real buffer is larger than the size passed on, so a write past that size changes the
    // pattern and fails the test instead of damaging memory.
    std::vector<unsigned char> buffer(16, 0xAB);
    EXPECT_EQ(RenderValue(Column(c.type), *c.value, 0, buffer.data(), c.size, true), kFtFieldEmpty)
        << c.type;
    EXPECT_EQ(buffer, std::vector<unsigned char>(16, 0xAB)) << c.type;
  }
}

TEST(RenderValue, CompressionRatioCarriesItsTextWhenThereIsRoom) {
  ScanResult scan;
  scan.bytes = 1000;
  scan.archiveSize = 300;
  // Id 9 is the ratio of unpacked bytes to archive size, here 1000 / 300. The value carries both
  // the floating number and its text, while the integer and the flag keep their defaults.
  const FieldValue value = BuildBuiltinValue(9, ProbeInfo(), scan);
  ASSERT_TRUE(value.hasValue);
  EXPECT_EQ(value.text, u"3.33:1");
  EXPECT_EQ(value.intValue, 0);
  EXPECT_FALSE(value.boolValue);

  const FieldDef ratio = Column(kFtNumericFloating);
  // A floating column puts the double in bytes 0 to 7 and its text, with a closing zero, from byte
  // 8 on. The text is made of single bytes even though the call is a wide one.
  std::vector<unsigned char> buffer(64, 0xAB);
  EXPECT_EQ(RenderValue(ratio, value, 0, buffer.data(), 64, true), kFtNumericFloating);
  EXPECT_DOUBLE_EQ(Read<double>(buffer), 1000.0 / 300.0);
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer.data() + 8), "3.33:1");

  // Ten bytes leave room for one character and the zero.
  std::fill(buffer.begin(), buffer.end(), 0xAB);
  EXPECT_EQ(RenderValue(ratio, value, 0, buffer.data(), 10, true), kFtNumericFloating);
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer.data() + 8), "3");

  // Size 8 leaves nothing after the double, and size 9 leaves one byte, which could hold only the
  // zero. In both cases the number is still delivered and byte 8 stays as it was.
  for (int size : {8, 9}) {
    std::fill(buffer.begin(), buffer.end(), 0xAB);
    EXPECT_EQ(RenderValue(ratio, value, 0, buffer.data(), size, true), kFtNumericFloating);
    EXPECT_EQ(buffer[8], 0xAB) << size;
  }
}

TEST(RenderValue, FloatingColumnWithoutFloatShowsTheIntegerUnscaled) {
  FieldValue value;
  value.SetInteger(4096);
  std::vector<unsigned char> buffer(32);
  // Unit 1 would turn 4096 into 4 in a 64-bit size column. A floating column ignores the unit,
  // both in the double and in the text after it.
  EXPECT_EQ(RenderValue(Column(kFtNumericFloating, true), value, 1, buffer.data(), 32, false),
            kFtNumericFloating);
  EXPECT_DOUBLE_EQ(Read<double>(buffer), 4096.0);
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer.data() + 8), "4096");
}

TEST(RenderValue, BooleanAndDate) {
  std::vector<unsigned char> buffer(8);
  FieldValue no;
  no.SetFlag(false);
  // A Boolean is written as a 32-bit 0 or 1. False is a real value and must not be reported as an
  // empty field.
  EXPECT_EQ(RenderValue(Column(kFtBoolean), no, 0, buffer.data(), 4, true), kFtBoolean);
  EXPECT_EQ(Read<std::int32_t>(buffer), 0);
  FieldValue yes;
  yes.SetFlag(true);
  EXPECT_EQ(RenderValue(Column(kFtBoolean), yes, 0, buffer.data(), 4, true), kFtBoolean);
  EXPECT_EQ(Read<std::int32_t>(buffer), 1);

  FieldValue date;
  date.SetDate(kSomeTime);
  // The file time goes into the eight bytes unchanged, with no conversion to local time.
  EXPECT_EQ(RenderValue(Column(kFtDateTime), date, 0, buffer.data(), 8, true), kFtDateTime);
  EXPECT_EQ(Read<std::uint64_t>(buffer), kSomeTime);
  // A numeric value in a date column has no date.
  FieldValue number;
  number.SetInteger(7);
  EXPECT_EQ(RenderValue(Column(kFtDateTime), number, 0, buffer.data(), 8, true), kFtFieldEmpty);
}

TEST(RenderValue, TextInWideAndAnsiCalls) {
  FieldValue value;
  // Seventeen characters, the last of them outside ASCII, so that both cutting and conversion to
  // single bytes can be seen.
  value.text = u"0123456789abcdef\u00e9";
  value.hasValue = true;
  const FieldDef wideText = Column(kFtStringW);

  std::vector<unsigned char> buffer(64, 0xAB);
  // Twenty bytes hold ten wide characters, which is nine of text and the zero. Byte 20 is the
  // first one past the given size and must keep its pattern.
  EXPECT_EQ(RenderValue(wideText, value, 0, buffer.data(), 20, true), kFtStringW);
  EXPECT_EQ(ReadWide(buffer), u"012345678");
  EXPECT_EQ(buffer[20], 0xAB);

  std::fill(buffer.begin(), buffer.end(), 0xAB);
  // The same column in an ANSI call reports kFtString, because the returned type tells the host
  // how to read the buffer. In single bytes the text needs 18 with its zero, so the same 20 bytes
  // now hold all of it.
  EXPECT_EQ(RenderValue(wideText, value, 0, buffer.data(), 20, false), kFtString);
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer.data()), "0123456789abcdef\xe9");

  std::fill(buffer.begin(), buffer.end(), 0xAB);
  // Three bytes hold one whole wide character, which goes to the zero, so the result is an empty
  // string. One byte cannot hold even that and gives an empty field.
  EXPECT_EQ(RenderValue(wideText, value, 0, buffer.data(), 3, true), kFtStringW);
  EXPECT_EQ(Read<char16_t>(buffer), 0);
  EXPECT_EQ(RenderValue(wideText, value, 0, buffer.data(), 1, true), kFtFieldEmpty);

  // A kFtString column is written in single bytes even in a wide call: five bytes take four
  // characters and the zero.
  EXPECT_EQ(RenderValue(Column(kFtString), value, 0, buffer.data(), 5, true), kFtString);
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer.data()), "0123");

  // A value that was never set gives an empty field, however much room there is.
  FieldValue empty;
  EXPECT_EQ(RenderValue(wideText, empty, 0, buffer.data(), 64, true), kFtFieldEmpty);
  EXPECT_EQ(RenderValue(Column(kFtString), empty, 0, buffer.data(), 64, true), kFtFieldEmpty);
}

TEST(BuildBuiltinValue, ProbeColumns) {
  ProbeInfo probe;
  probe.ok = true;
  probe.format = u"ZIP 2.0 (deflation)";
  probe.lib = u"libarchive 3.6.2";
  // Ids 0 to 3 are answered from the probe alone, so the scan result can stay empty.
  const ScanResult none;
  EXPECT_EQ(BuildBuiltinValue(0, probe, none).text, u"ZIP 2.0 (deflation)");
  EXPECT_TRUE(BuildBuiltinValue(0, probe, none).hasValue);
  // The probe has no text for this column, and an empty text counts as no value.
  EXPECT_FALSE(BuildBuiltinValue(1, probe, none).hasValue);
  EXPECT_EQ(BuildBuiltinValue(2, probe, none).text, u"libarchive 3.6.2");
  // "Guess" always has a value.
  const FieldValue guess = BuildBuiltinValue(3, probe, none);
  EXPECT_TRUE(guess.hasValue);
  EXPECT_EQ(guess.text, u"Regular file");
  probe.guess = u"ARCHIVE zip";
  EXPECT_EQ(BuildBuiltinValue(3, probe, none).text, u"ARCHIVE zip");
}

TEST(BuildBuiltinValue, ScanColumns) {
  ScanResult scan;
  scan.entries = 3;
  scan.files = 2;
  scan.dirs = 1;
  // Zero bytes is a valid total for column 7 but yields no ratio in column 9.
  scan.bytes = 0;
  scan.archiveSize = 300;
  scan.complete = false;
  const ProbeInfo none;

  struct Case {
    int id;
    bool hasValue;
    std::int64_t intValue;
    std::u16string text;
  };
  // An archive without times, sizes, largest entry or versions.
  const std::vector<Case> cases = {
      {4, true, 3, u"3"},     {5, true, 2, u"2"},  {6, true, 1, u"1"},   {7, true, 0, u"0"},
      {8, true, 300, u"300"}, {9, false, 0, u""},  {10, false, 0, u""},  {11, false, 0, u""},
      {12, false, 0, u""},    {13, false, 0, u""}, {14, true, 0, u"No"}, {15, true, 0, u"No"},
      {16, false, 0, u""},    {17, false, 0, u""}, {18, false, 0, u""},  {19, false, 0, u""},
      {20, false, 0, u""},    {-1, false, 0, u""},
  };
  // The number and text are compared for rows without a value too, so an empty result must not
  // carry leftovers. The id -1 names no column and also gives an empty value.
  for (const Case& c : cases) {
    const FieldValue value = BuildBuiltinValue(c.id, none, scan);
    EXPECT_EQ(value.hasValue, c.hasValue) << c.id;
    EXPECT_EQ(value.intValue, c.intValue) << c.id;
    EXPECT_EQ(value.text, c.text) << c.id;
  }
}

TEST(BuildBuiltinValue, DatesNeedTheirFlagAndANonZeroTime) {
  ScanResult scan;
  // Newest has both flag and time and is shown. Oldest has the flag but a zero time, and
  // versionNewest has a time but no flag, so both stay empty.
  scan.hasNewest = true;
  scan.newest = kSomeTime;
  scan.hasOldest = true;
  scan.oldest = 0;
  scan.versionNewest = kSomeTime;  // flag not set
  scan.hasVersionPrev = true;
  // One file time tick, 100 nanoseconds, earlier than kSomeTime. The exact comparison below shows
  // that the time is not rounded to seconds.
  scan.versionPrev = kSomeTime - 1;
  const FieldValue newest = BuildBuiltinValue(10, ProbeInfo(), scan);
  EXPECT_TRUE(newest.hasValue);
  EXPECT_EQ(newest.dateValue, kSomeTime);
  EXPECT_EQ(newest.text, u"2021-03-04 05:06:07");
  EXPECT_FALSE(BuildBuiltinValue(11, ProbeInfo(), scan).hasValue);
  EXPECT_FALSE(BuildBuiltinValue(16, ProbeInfo(), scan).hasValue);
  EXPECT_EQ(BuildBuiltinValue(17, ProbeInfo(), scan).dateValue, kSomeTime - 1);
}

TEST(BuildBuiltinValue, LargestEntryAndVersions) {
  ScanResult scan;
  // The name decides whether there is a largest entry. A size without a name leaves column 13
  // empty, and setting the name makes both columns appear.
  scan.largestSize = 42;
  EXPECT_FALSE(BuildBuiltinValue(13, ProbeInfo(), scan).hasValue);
  scan.largestName = u"big.bin";
  EXPECT_EQ(BuildBuiltinValue(12, ProbeInfo(), scan).text, u"big.bin");
  EXPECT_EQ(BuildBuiltinValue(13, ProbeInfo(), scan).intValue, 42);
  // One version is enough to give column 19 a value, whereas a scan with none leaves it empty.
  scan.versions = 1;
  scan.encrypted = true;
  EXPECT_EQ(BuildBuiltinValue(19, ProbeInfo(), scan).intValue, 1);
  EXPECT_EQ(BuildBuiltinValue(14, ProbeInfo(), scan).text, u"Yes");
}

TEST(BuildBuiltinValue, RatioTextUsesTwoDecimalsAndAPoint) {
  struct Case {
    std::uint64_t bytes, archiveSize;
    std::u16string text;
  };
  // The text is rounded, not cut: 2 / 3 gives 0.67 and 1 / 3 gives 0.33. The last row shows that a
  // very large ratio is written out in full, without an exponent.
  for (const Case& c : std::vector<Case>{{1000, 300, u"3.33:1"},
                                         {1, 3, u"0.33:1"},
                                         {5, 1, u"5.00:1"},
                                         {2, 3, u"0.67:1"},
                                         {10000000000000ull, 1, u"10000000000000.00:1"}}) {
    ScanResult scan;
    scan.bytes = c.bytes;
    scan.archiveSize = c.archiveSize;
    EXPECT_EQ(BuildBuiltinValue(9, ProbeInfo(), scan).text, c.text) << c.bytes;
  }
  // Without an archive size there is nothing to divide by, so the column stays empty.
  ScanResult noSize;
  noSize.bytes = 10;
  EXPECT_FALSE(BuildBuiltinValue(9, ProbeInfo(), noSize).hasValue);
}

}  // namespace
}  // namespace crateview
