// Code-page conversions and the wide space test. The ANSI code page is
// Windows-1252 and the OEM code page 437 on both builds (the wine prefix the
// tests run in uses those); every expectation is what the Win32 functions do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace crateview::platform {
namespace {

std::u16string ToWide(CodePage page, const std::string& bytes, bool strict = false) {
  std::u16string out = u"untouched";
  EXPECT_TRUE(MultiByteToWide(page, bytes.data(), bytes.size(), strict, &out));
  return out;
}

std::string FromWide(CodePage page, const std::u16string& text) {
  std::string out = "untouched";
  EXPECT_TRUE(WideToMultiByte(page, text, &out));
  return out;
}

TEST(Utf8Test, ValidSequencesDecodeInBothModes) {
  const std::pair<std::string, std::u16string> cases[] = {
      {"plain", u"plain"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xED\x9F\xBF", u"\uD7FF"},          // last unit below the surrogates
      {"\xEE\x80\x80", u"\uE000"},          // first one above them
      {"\xF0\x9F\x98\x80", u"\U0001F600"},  // a surrogate pair
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(ToWide(CodePage::kUtf8, bytes, true), text);
    EXPECT_EQ(ToWide(CodePage::kUtf8, bytes, false), text);
  }
}

TEST(Utf8Test, EmptyInputIsAnEmptyResult) {
  std::u16string out = u"x";
  EXPECT_TRUE(MultiByteToWide(CodePage::kUtf8, "", 0, true, &out));
  EXPECT_EQ(out, u"");
  std::string bytes = "x";
  EXPECT_TRUE(WideToMultiByte(CodePage::kAnsi, u"", &bytes));
  EXPECT_EQ(bytes, "");
}

// Without strict mode each invalid piece becomes U+FFFD; how the bytes are
// grouped into pieces is the Win32 decoder's.
TEST(Utf8Test, InvalidSequencesFailStrictAndAreReplacedOtherwise) {
  // clang-format off
  const std::pair<std::string, std::u16string> cases[] = {
      {"a\x80" "b",                u"a\uFFFDb"},           // lone continuation byte
      {"a\xFF" "b",                u"a\uFFFDb"},           // byte never used
      {"\xC3\xC3\xA9",             u"\uFFFD\u00E9"},      // lead without continuation
      {"a\xE2\x82" "b",            u"a\uFFFDb"},           // cut short inside the text
      {"a\xE2\x82",                u"a\uFFFD"},            // cut short at the end
      {"\xE2\x82\x82\xAC",         u"\u2082\uFFFD"},      // one continuation too many
      {"\xC0\x80",                 u"\uFFFD\uFFFD"},      // overlong NUL
      {"\xC1\xBF",                 u"\uFFFD\uFFFD"},      // overlong 7F
      {"\xE0\x80\x80",             u"\uFFFD\uFFFD"},      // overlong, three bytes
      {"\xE0\x9F\xBF",             u"\uFFFD\uFFFD"},
      {"\xED\xA0\x80",             u"\uFFFD\uFFFD"},      // surrogate D800
      {"\xED\xBF\xBF",             u"\uFFFD\uFFFD"},      // surrogate DFFF
      {"\xF0\x8F\xBF\xBF",         u"\uFFFD\uFFFD\uFFFD"},  // overlong, four bytes
      {"\xF4\x90\x80\x80",         u"\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xF5\x80\x80\x80",         u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xF8\x88\x80\x80\x80",     u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xF0\x9F\x41xy",           u"\uFFFDAxy"},
      // A sequence cut short by the end of the input takes the rest with it.
      {"\xF0\x41",                 u"\uFFFD"},
      {"x\xED\xA0",                u"x\uFFFD"},
  };
  // clang-format on
  for (const auto& [bytes, text] : cases) {
    std::u16string out = u"untouched";
    EXPECT_FALSE(MultiByteToWide(CodePage::kUtf8, bytes.data(), bytes.size(), true, &out))
        << testing::PrintToString(bytes);
    EXPECT_EQ(ToWide(CodePage::kUtf8, bytes, false), text) << testing::PrintToString(bytes);
  }
}

TEST(Utf8Test, EncodingReplacesUnpairedSurrogates) {
  EXPECT_EQ(FromWide(CodePage::kUtf8, u"\u00E9\U0001F600"), "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(FromWide(CodePage::kUtf8, std::u16string{0xD83D, u'x'}), "\xEF\xBF\xBDx");
  EXPECT_EQ(FromWide(CodePage::kUtf8, std::u16string{u'x', 0xDC00}), "x\xEF\xBF\xBD");
}

TEST(AnsiCodePageTest, DecodesWindows1252) {
  EXPECT_EQ(ToWide(CodePage::kAnsi, "\xE9"), u"\u00E9");
  EXPECT_EQ(ToWide(CodePage::kAnsi, "\x80\x9F\xFF-"), u"\u20AC\u0178\u00FF-");
  // The five bytes the code page leaves undefined map to the C1 controls of
  // the same value, strict or not.
  EXPECT_EQ(ToWide(CodePage::kAnsi, "\x81\x8D\x8F\x90\x9D", true),
            u"\u0081\u008D\u008F\u0090\u009D");
  EXPECT_EQ(ToWide(CodePage::kAnsi, std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST(AnsiCodePageTest, EncodesWindows1252WithQuestionMarkForTheRest) {
  EXPECT_EQ(FromWide(CodePage::kAnsi, u"\u00E9\u20AC\u0178"), "\xE9\x80\x9F");
  EXPECT_EQ(FromWide(CodePage::kAnsi, u"\u0081\u008D\u008F\u0090\u009D"), "\x81\x8D\x8F\x90\x9D");
  // Characters the code page lacks and that have no look-alike in it.
  EXPECT_EQ(FromWide(CodePage::kAnsi, u"a\u4E2D\u263A\u0391\u0410b"), "a????b");
  // No look-alikes: "\u0101" and "\u0141" are no "a" and "L".
  EXPECT_EQ(FromWide(CodePage::kAnsi, u"\u0101\u0141"), "??");
  EXPECT_EQ(FromWide(CodePage::kAnsi, u"\u0080"), "?");
  // One byte per UTF-16 unit: a pair gives two, a lone surrogate one.
  EXPECT_EQ(FromWide(CodePage::kAnsi, u"\U0001F600"), "??");
  EXPECT_EQ(FromWide(CodePage::kAnsi, std::u16string{0xD83D, u'x'}), "?x");
}

TEST(OemCodePageTest, DecodesCodePage437) {
  EXPECT_EQ(ToWide(CodePage::kOem, "\x82\xB3\xE1\xFF"), u"\u00E9\u2502\u00DF\u00A0");
  // Control bytes stay controls (no glyph mapping).
  EXPECT_EQ(ToWide(CodePage::kOem, "\x01\x1F\x7F"), u"\u0001\u001F\u007F");
}

TEST(OemCodePageTest, EncodesCodePage437) {
  EXPECT_EQ(FromWide(CodePage::kOem, u"\u00E9\u2502\u00A0"), "\x82\xB3\xFF");
  EXPECT_EQ(FromWide(CodePage::kOem, u"\u4E2D\u20AC"), "??");
}

// Exact single-byte forms: what the code page holds as itself, nothing for
// any other character; double-byte code pages have none.
TEST(SingleByteCodePageTest, EncodesExactlyOrNotAtAll) {
  EXPECT_EQ(CodePageNumber(CodePage::kOem), 437u);
  EXPECT_EQ(CodePageNumber(CodePage::kAnsi), 1252u);
  EXPECT_TRUE(IsSingleByteCodePage(866));
  EXPECT_FALSE(IsSingleByteCodePage(932));
  EXPECT_FALSE(IsSingleByteCodePage(65001));
  std::string bytes;
  EXPECT_TRUE(WideToSingleByteExactly(866, u"a\u041f\u0440", &bytes));
  EXPECT_EQ(bytes, "a\x8f\xe0");
  EXPECT_TRUE(WideToSingleByteExactly(737, u"\u03a0\u03a1", &bytes));
  EXPECT_EQ(bytes, "\x8f\x90");
  EXPECT_FALSE(WideToSingleByteExactly(866, u"\u00f6", &bytes));  // no look-alike "o"
  EXPECT_FALSE(WideToSingleByteExactly(737, u"\u0101", &bytes));
  EXPECT_FALSE(WideToSingleByteExactly(932, u"a", &bytes));
}

TEST(IsWideSpaceTest, AcceptsExactlyTheRuntimeSet) {
  std::vector<unsigned> accepted;
  for (unsigned c = 0; c <= 0xFFFF; ++c) {
    if (IsWideSpace(static_cast<char16_t>(c))) accepted.push_back(c);
  }
  const std::vector<unsigned> expected = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,
                                          0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
                                          0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009,
                                          0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  EXPECT_EQ(accepted, expected);
}

}  // namespace
}  // namespace crateview::platform
