// Conversions between UTF-16, UTF-8 and the ANSI code page (Windows-1252 on
// the test machines: the POSIX layer stands in for it, wine uses it).
#include "text/text_convert.h"

#include <gtest/gtest.h>

#include <string>

namespace crateview {
namespace {

struct Utf8Case {
  const char* label;
  const char* bytes;
  std::u16string expected;
};

// The fallback covers the whole text, not just the bad byte: in the "caf" case the valid pair C3
// A9 also turns into two characters. The overlong C0 AF must not be decoded, or it would yield a
// '/'.
TEST(Utf8ToWideTest, ValidUtf8IsDecodedAndInvalidBytesAreReadAsAnsi) {
  // A hex escape takes in every hex digit after it, so the character following one here must not
  // be 0-9 or a-f.
  const Utf8Case cases[] = {
      {"ascii", "META-INF/MANIFEST.MF", u"META-INF/MANIFEST.MF"},
      {"two-byte sequence", "\xC3\xA9", u"\u00E9"},
      {"four-byte sequence becomes a surrogate pair", "a\xF0\x9F\x98\x80z", u"a\U0001F600z"},
      {"lone E9 is not UTF-8", "\xE9", u"\u00E9"},
      {"one bad byte sends the whole text to ANSI", "caf\xC3\xA9 \xE9t\xE9",
       u"caf\u00C3\u00A9 \u00E9t\u00E9"},
      {"Windows-1252 euro sign", "\x80", u"\u20AC"},
      {"truncated sequence at the end", "ab\xC3", u"ab\u00C3"},
      {"overlong encoding of '/'", "\xC0\xAF", u"\u00C0\u00AF"},
  };
  for (const Utf8Case& c : cases) {
    EXPECT_EQ(Utf8ToWide(c.bytes), c.expected) << c.label;
  }
}

TEST(Utf8ToWideTest, NullAndEmptyGiveEmptyText) {
  EXPECT_EQ(Utf8ToWide(nullptr), u"");
  EXPECT_EQ(Utf8ToWide(""), u"");
}

// The length counts bytes, and -1 means up to the terminating zero. A null pointer gives empty
// text even with a positive length.
TEST(AnsiToWideTest, LengthSelectsTheBytesConverted) {
  const char* text = "caf\xE9-latte";
  EXPECT_EQ(AnsiToWide(text, 3), u"caf");
  EXPECT_EQ(AnsiToWide(text, 4), u"caf\u00E9");
  EXPECT_EQ(AnsiToWide(text, -1), u"caf\u00E9-latte");
  EXPECT_EQ(AnsiToWide(text, 0), u"");
  EXPECT_EQ(AnsiToWide(nullptr, -1), u"");
  EXPECT_EQ(AnsiToWide(nullptr, 5), u"");
  EXPECT_EQ(AnsiToWide("", -1), u"");
}

TEST(AnsiToWideTest, BytesPastAnEmbeddedZeroAreConvertedWhenCounted) {
  const char bytes[] = {'a', '\0', 'b'};
  // The expected string needs its length too, or it would end at the zero and hold only "a".
  EXPECT_EQ(AnsiToWide(bytes, 3), std::u16string(u"a\0b", 3));
}

TEST(WideToAnsiTest, CodePageCharactersConvertAndOthersBecomeTheDefaultCharacter) {
  EXPECT_EQ(WideToAnsi(u""), "");
  EXPECT_EQ(WideToAnsi(u"plain"), "plain");
  EXPECT_EQ(WideToAnsi(u"caf\u00E9 \u20AC"), "caf\xE9 \x80");
  // A character the code page lacks takes one byte, so the length in
  // characters is kept.
  const std::string converted = WideToAnsi(u"a\u4E2Db\u0416c");
  // Stops the test on a wrong length, since the checks below index up to position 4.
  ASSERT_EQ(converted.size(), 5u);
  EXPECT_EQ(converted[0], 'a');
  EXPECT_EQ(converted[2], 'b');
  EXPECT_EQ(converted[4], 'c');
  EXPECT_EQ(converted[1], '?');
  EXPECT_EQ(converted[3], '?');
}

TEST(WideToAnsiTest, RoundTripThroughAnsiKeepsCodePageText) {
  // Each character exists in Windows-1252, which the round trip needs: others would come back as
  // '?'. U+2122 is stored as byte 0x99, in the range where that code page differs from Latin-1.
  const std::u16string text = u"Gr\u00FC\u00DFe \u00E0 \u00BD \u2122";
  EXPECT_EQ(AnsiToWide(WideToAnsi(text).c_str(), -1), text);
}

}  // namespace
}  // namespace crateview
