// The wide printf subset of the debug log.
#include "log/log_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace crateview {
namespace {

// Checks the formatter's conversions one by one and then its behaviour on buffers that are too
// small. This helper passes its variable arguments to FormatWideV with a 256-unit buffer, checks
// that the returned length is where the terminator stands, and returns the text. The last test
// calls FormatWide on its own buffer, to see exactly which units are written.
std::u16string Format(const char16_t* format, ...) {
  char16_t buffer[256];
  std::va_list args;
  va_start(args, format);
  const std::size_t length = FormatWideV(buffer, 256, format, args);
  va_end(args);
  EXPECT_EQ(buffer[length], u'\0');
  return std::u16string(buffer, length);
}

TEST(FormatWideTest, IntegersWithWidthPaddingAndLengthModifiers) {
  EXPECT_EQ(Format(u"%02u:%02u:%02u.%03u", 9u, 5u, 3u, 7u), u"09:05:03.007");
  EXPECT_EQ(Format(u"%02u", 123u), u"123");
  // The smallest int has no positive counterpart in int, so its digits cannot come from simply
  // negating it.
  EXPECT_EQ(Format(u"%d %d %d", 0, -42, std::numeric_limits<int>::min()), u"0 -42 -2147483648");
  // The sign counts towards the width and goes before the zeros: -42 in width 5 is "-0042".
  EXPECT_EQ(Format(u"%i|%5d|%-5d|%05d", 1, 42, 42, -42), u"1|   42|42   |-0042");
  EXPECT_EQ(Format(u"%u", 4000000000u), u"4000000000");
  // The argument has 32 bits, so %lu must not read 64 even on platforms where long is that wide.
  EXPECT_EQ(Format(u"tid=%lu", std::uint32_t{4660}), u"tid=4660");
  EXPECT_EQ(Format(u"%zu", std::size_t{123456789}), u"123456789");
  EXPECT_EQ(Format(u"%llu", std::numeric_limits<unsigned long long>::max()),
            u"18446744073709551615");
  EXPECT_EQ(Format(u"%lld", std::numeric_limits<long long>::min()), u"-9223372036854775808");
  EXPECT_EQ(Format(u"%I64u", 5ull), u"5");
  EXPECT_EQ(Format(u"%+d % d", 3, 3), u"+3  3");
}

TEST(FormatWideTest, Hexadecimal) {
  EXPECT_EQ(Format(u"flags=%#x", 1), u"flags=0x1");
  EXPECT_EQ(Format(u"%#x", 0), u"0");
  EXPECT_EQ(Format(u"%x %X", 0xBEEFu, 0xBEEFu), u"beef BEEF");
  // The prefix is part of the width: %#06x leaves four digits after "0x".
  EXPECT_EQ(Format(u"%08x|%#06x", 0x1Fu, 0x1Fu), u"0000001f|0x001f");
  EXPECT_EQ(Format(u"%#x", -1), u"0xffffffff");
  EXPECT_EQ(Format(u"%llx", 0x123456789ABCull), u"123456789abc");
}

TEST(FormatWideTest, TextCharactersAndPercent) {
  // Both %ls and %s take wide text here, and the surrogate pair comes through unchanged.
  EXPECT_EQ(Format(u"\"%ls\" \"%s\"", u"caf\u00E9", u"\U0001F600"),
            u"\"caf\u00E9\" \"\U0001F600\"");
  EXPECT_EQ(Format(u"%ls", static_cast<const char16_t*>(nullptr)), u"(null)");
  // A width pads short text, on the left unless '-' is given, while a precision cuts long text.
  EXPECT_EQ(Format(u"[%6ls][%-4s][%.2ls]", u"ab", u"cd", u"efgh"), u"[    ab][cd  ][ef]");
  EXPECT_EQ(Format(u"%hs", "narrow"), u"narrow");
  EXPECT_EQ(Format(u"%c%c", u'x', u'\u00E9'), u"x\u00E9");
  EXPECT_EQ(Format(u"100%% %d%%", 5), u"100% 5%");
  EXPECT_EQ(Format(u"%.2f:1", 1000.0 / 300.0), u"3.33:1");
  // A lone percent sign at the end of the format is dropped.
  EXPECT_EQ(Format(u"%d%", 1), u"1%");
}

TEST(FormatWideTest, UnknownConversionsAreShownAndTakeNoArgument) {
  // %q consumes nothing, so 5 is still there for %d.
  EXPECT_EQ(Format(u"%q %d", 5), u"%q 5");
  // %n prints nothing and stores nothing through its null pointer, but it does use up that
  // argument, so %d gets 7.
  EXPECT_EQ(Format(u"%n%d", static_cast<int*>(nullptr), 7), u"7");
}

TEST(FormatWideTest, ArgumentsFromTheLogCatalogue) {
  EXPECT_EQ(Format(u"GetValue%s field=%d (%ls) unit=%d maxlen=%d flags=%#x \"%ls\"", u"W", 7,
                   u"Total size", 0, 1024, 1, u"C:\\a.zip"),
            u"GetValueW field=7 (Total size) unit=0 maxlen=1024 flags=0x1 \"C:\\a.zip\"");
  EXPECT_EQ(Format(u"cache evict: %zu entries, %llu bytes freed, now %zu entries / %llu bytes",
                   std::size_t{3}, 4096ull, std::size_t{10}, 1ull << 40),
            u"cache evict: 3 entries, 4096 bytes freed, now 10 entries / 1099511627776 bytes");
}

TEST(FormatWideTest, OutputIsCutToTheBuffer) {
  char16_t buffer[8];
  // The filler makes a write beyond the given size visible.
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  EXPECT_EQ(FormatWide(buffer, 5, u"abcdefgh"), 4u);
  EXPECT_EQ(std::u16string(buffer), u"abcd");
  EXPECT_EQ(buffer[5], u'#');

  EXPECT_EQ(FormatWide(buffer, 5, u"%ls", u"0123456789"), 4u);
  EXPECT_EQ(std::u16string(buffer), u"0123");
  // The full result would be "00042"; three units and the terminator fit.
  EXPECT_EQ(FormatWide(buffer, 4, u"%05d", 42), 3u);
  EXPECT_EQ(std::u16string(buffer), u"000");
  EXPECT_EQ(FormatWide(buffer, 1, u"abc"), 0u);
  EXPECT_EQ(buffer[0], u'\0');
  buffer[0] = u'#';
  // With size 0 there is no room even for a terminator, so the buffer stays untouched.
  EXPECT_EQ(FormatWide(buffer, 0, u"abc"), 0u);
  EXPECT_EQ(buffer[0], u'#');
}

}  // namespace
}  // namespace crateview
