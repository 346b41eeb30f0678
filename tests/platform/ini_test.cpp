// The private-profile INI reader. The same expectations run against the
// Win32 functions (under wine) and against the POSIX reader, so every row
// states what the Win32 reader does with that form.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "test_support/platform_temp_dir.h"

namespace crateview::platform {
namespace {

// No row holds this number in its file, so getting it back can only mean that the reader fell back
// to the default.
constexpr int kDefault = 777;

struct IniCase {
  const char* label;
  // A std::string, since some files contain zero bytes.
  std::string bytes;  // whole file
  std::u16string section;
  std::u16string key;
  std::u16string text;  // ReadIniString with a large buffer
  // kDefault is expected when the key is not found or its value is empty. Text that merely does
  // not start with a number gives 0 instead.
  int number;           // ReadIniInt with kDefault
};

// Each case gets a file name of its own: Windows keeps the last profile it
// read and might not notice a file rewritten within one time-stamp tick.
std::u16string WriteCase(const test::TempDir& dir, const IniCase& c, int index) {
  // The name is plain ASCII, so copying it character by character into UTF-16 is correct.
  std::string name = "case" + std::to_string(index) + ".ini";
  return dir.WriteFile(std::u16string(name.begin(), name.end()), c.bytes);
}

// The size has to be given because a literal converted straight to std::string ends at its first
// zero byte. It must count every byte before the literal's own terminator: 14 for
// "[R]\r\nK=ab\0cd\r\n". Update it whenever such a row changes.
std::string Bytes(const char* data, std::size_t size) { return std::string(data, size); }

class IniFormTest : public ::testing::TestWithParam<IniCase> {};

TEST_P(IniFormTest, ReadsLikeTheWin32Reader) {
  // The test body is one function for all the suites below, so the counter runs on across them and
  // no file name comes up twice in a process.
  static int counter = 0;
  test::TempDir dir;
  const IniCase& c = GetParam();
  std::u16string file = WriteCase(dir, c, counter++);
  EXPECT_EQ(ReadIniString(file, c.section, c.key, 8192), c.text) << c.label;
  // Rows with large numbers keep the low 32 bits and read them as signed: 4294967297 is 2^32 + 1
  // and gives 1, 2147483648 gives INT_MIN and 0xFFFFFFFF gives -1. Reading stops at the first
  // character that is no digit in the base, so 12abc gives 12 and 0b2 gives 0.
  EXPECT_EQ(ReadIniInt(file, c.section, c.key, kDefault), c.number) << c.label;
}

// The first match decides, even if it is of no use: a bare K line hides the K=5 after it, and a
// second [R] is not searched when the first lacks the key. A section name ends at the last bracket
// of its line, so [R]x] names R]x, and [K]=1 opens a section K instead of setting a key. Blanks
// are trimmed from the names asked for as well as from those in the file.
INSTANTIATE_TEST_SUITE_P(
    Syntax, IniFormTest,
    ::testing::Values(
        IniCase{"plain", "[Rules]\r\nCount=3\r\n", u"Rules", u"Count", u"3", 3},
        IniCase{"names ignore ASCII case", "[rUlEs]\r\ncOUNT=3\r\n", u"RULES", u"count", u"3", 3},
        IniCase{"non-ASCII case is not folded", "\xEF\xBB\xBF[R]\r\n\xC3\xA9=1\r\n", u"R",
                u"\u00C9", u"", kDefault},
        IniCase{"blanks around key and value", "[R]\r\n  K  =   3   \r\n", u"R", u"K", u"3", 3},
        IniCase{"tabs around key and value", "[R]\r\n\tK\t=\t3\t\r\n", u"R", u"K", u"3", 3},
        IniCase{"blanks inside brackets", "[ R\t]\r\nK=3\r\n", u"R", u"K", u"3", 3},
        IniCase{"blanks around the section line", "  [R]  \r\nK=3\r\n", u"R", u"K", u"3", 3},
        IniCase{"blanks in the wanted names", "[R]\r\nK=1\r\n", u" R ", u" K ", u"1", 1},
        IniCase{"text after the bracket", "[R] ; note\r\nK=3\r\n", u"R", u"K", u"3", 3},
        IniCase{"name runs to the last bracket", "[R]x]\r\nK=1\r\n", u"R]x", u"K", u"1", 1},
        IniCase{"blank inside a section name", "[R S]\r\nK=1\r\n", u"R S", u"K", u"1", 1},
        IniCase{"blank inside a key name", "[R]\r\nA B=1\r\n", u"R", u"A B", u"1", 1},
        IniCase{"first duplicate key wins", "[R]\r\nK=3\r\nK=4\r\n", u"R", u"K", u"3", 3},
        IniCase{"first duplicate section wins", "[R]\r\nK=1\r\n[R]\r\nK=4\r\n", u"R", u"K", u"1",
                1},
        IniCase{"second section of a name is not searched", "[R]\r\nA=1\r\n[R]\r\nK=4\r\n", u"R",
                u"K", u"", kDefault},
        IniCase{"... not even after another section", "[R]\r\nA=1\r\n[X]\r\n[R]\r\nK=4\r\n", u"R",
                u"K", u"", kDefault},
        IniCase{"other sections are skipped", "[X]\r\nK=1\r\n[R]\r\nK=2\r\n", u"R", u"K", u"2", 2},
        IniCase{"line without '=' is an empty key", "[R]\r\nK\r\nK=5\r\n", u"R", u"K", u"",
                kDefault},
        IniCase{"comment line", "[R]\r\n;K=5\r\nK=6\r\n", u"R", u"K", u"6", 6},
        IniCase{"comment line only", "[R]\r\n;K=5\r\n", u"R", u"K", u"", kDefault},
        IniCase{"inline comment stays", "[R]\r\nK=5 ; x\r\n", u"R", u"K", u"5 ; x", 5},
        IniCase{"'=' inside the value", "[R]\r\nK=a=b\r\n", u"R", u"K", u"a=b", 0},
        IniCase{"value that looks like a section", "[R]\r\nK=[S]\r\n", u"R", u"K", u"[S]", 0},
        IniCase{"a bracketed key starts a section", "[R]\r\n[K]=1\r\n", u"R", u"K", u"", kDefault},
        IniCase{"unclosed bracket is a key", "[R]\r\n[K=1\r\n", u"R", u"[K", u"1", 1},
        IniCase{"missing key", "[R]\r\nK=5\r\n", u"R", u"Q", u"", kDefault},
        IniCase{"missing section", "[R]\r\nK=5\r\n", u"S", u"K", u"", kDefault},
        IniCase{"keys before the first section", "K=1\r\n[R]\r\nK=2\r\n", u"", u"K", u"1", 1},
        IniCase{"empty value", "[R]\r\nK=\r\n", u"R", u"K", u"", kDefault},
        IniCase{"line feeds only", "[R]\nK=1\nL=2\n", u"R", u"L", u"2", 2},
        IniCase{"carriage returns only", "[R]\rK=1\rL=2\r", u"R", u"L", u"2", 2},
        IniCase{"no final line end", "[R]\r\nK=1", u"R", u"K", u"1", 1},
        IniCase{"no-break space is not a blank", "[R]\r\nK=\xA0x\xA0\r\n", u"R", u"K",
                u"\u00A0x\u00A0", 0},
        IniCase{"Ctrl-Z is a blank", "[R]\r\nK\x1A=x\x1A\r\n", u"R", u"K", u"x", 0},
        IniCase{"zero byte ends the value", Bytes("[R]\r\nK=ab\0cd\r\n", 14), u"R", u"K", u"ab", 0},
        IniCase{"zero byte ends a name", Bytes("[R\0x]\r\nK\0y=1\r\n", 14), u"R", u"K", u"1", 1}));

// Outer blanks go first, then one matching pair of single or double quotes, and what was inside
// keeps its blanks: = " x "  gives x with a blank on each side. A single quote character is both
// first and last in its value but is no pair, so it stays. Numbers are read after the quotes are
// gone, so "12" gives 12.
INSTANTIATE_TEST_SUITE_P(
    Quotes, IniFormTest,
    ::testing::Values(
        IniCase{"double quotes", "[R]\r\nK=\"a b \"\r\n", u"R", u"K", u"a b ", 0},
        IniCase{"single quotes", "[R]\r\nK='a b '\r\n", u"R", u"K", u"a b ", 0},
        IniCase{"blanks outside quotes", "[R]\r\nK= \" x \" \r\n", u"R", u"K", u" x ", 0},
        IniCase{"quoted number", "[R]\r\nK=\"12\"\r\n", u"R", u"K", u"12", 12},
        IniCase{"mismatched quotes stay", "[R]\r\nK=\"a b'\r\n", u"R", u"K", u"\"a b'", 0},
        IniCase{"lone quote stays", "[R]\r\nK=\"\r\n", u"R", u"K", u"\"", 0},
        IniCase{"empty quotes", "[R]\r\nK=\"\"\r\n", u"R", u"K", u"", kDefault},
        IniCase{"quotes inside stay", "[R]\r\nK=a \"b\"\r\n", u"R", u"K", u"a \"b\"", 0}));

// The rows without a mark expect Windows-1252, where byte 80 is U+20AC and the unassigned 81
// passes through as U+0081; with another ANSI code page they would fail. Only a mark at the very
// start selects Unicode. Further on, its three bytes become part of the key name, so K is not
// found. After a UTF-8 mark, a broken sequence becomes one U+FFFD and the x behind it survives.
INSTANTIATE_TEST_SUITE_P(
    Encodings, IniFormTest,
    ::testing::Values(
        IniCase{"ANSI without a byte-order mark", "[R]\r\nK=\xE9\x80\x81\r\n", u"R", u"K",
                u"\u00E9\u20AC\u0081", 0},
        IniCase{"UTF-8 without a mark reads as ANSI", "[R]\r\nK=\xC3\xA9\r\n", u"R", u"K",
                u"\u00C3\u00A9", 0},
        IniCase{"UTF-8 with a mark", "\xEF\xBB\xBF[R]\r\nK=\xC3\xA9\r\n", u"R", u"K", u"\u00E9", 0},
        IniCase{"UTF-8 mark, invalid bytes", "\xEF\xBB\xBF[R]\r\nK=\xE9x\xC3\r\n", u"R", u"K",
                u"\uFFFDx\uFFFD", 0},
        IniCase{"UTF-8 mark not at the start", "[R]\r\n\xEF\xBB\xBFK=1\r\n", u"R", u"K", u"",
                kDefault},
        IniCase{"UTF-16 LE", Bytes("\xFF\xFE[\0R\0]\0\r\0\n\0K\0=\0\xE9\0\x34\x12", 20), u"R", u"K",
                u"\u00E9\u1234", 0},
        IniCase{"UTF-16 BE", Bytes("\xFE\xFF\0[\0R\0]\0\r\0\n\0K\0=\0\xE9\x12\x34", 20), u"R", u"K",
                u"\u00E9\u1234", 0},
        IniCase{"UTF-16 without a mark is not recognised", Bytes("[\0R\0]\0\r\0\n\0K\0=\0x\0", 16),
                u"R", u"K", u"", kDefault}));

// GetPrivateProfileIntW reads the text as RtlUnicodeStringToInteger with base
// 0 does.
INSTANTIATE_TEST_SUITE_P(
    Integers, IniFormTest,
    ::testing::Values(
        IniCase{"digits then text", "[R]\r\nK=12abc\r\n", u"R", u"K", u"12abc", 12},
        IniCase{"leading blank", "[R]\r\nK= 7\r\n", u"R", u"K", u"7", 7},
        IniCase{"minus", "[R]\r\nK=-3\r\n", u"R", u"K", u"-3", -3},
        IniCase{"plus", "[R]\r\nK=+5\r\n", u"R", u"K", u"+5", 5},
        IniCase{"blank after the sign", "[R]\r\nK=- 3\r\n", u"R", u"K", u"- 3", 0},
        IniCase{"leading zero is decimal", "[R]\r\nK=010\r\n", u"R", u"K", u"010", 10},
        IniCase{"hexadecimal", "[R]\r\nK=0x1f\r\n", u"R", u"K", u"0x1f", 31},
        IniCase{"negative hexadecimal", "[R]\r\nK=-0x10\r\n", u"R", u"K", u"-0x10", -16},
        IniCase{"capital X is no prefix", "[R]\r\nK=0X10\r\n", u"R", u"K", u"0X10", 0},
        IniCase{"prefix without digits", "[R]\r\nK=0x\r\n", u"R", u"K", u"0x", 0},
        IniCase{"binary", "[R]\r\nK=0b101\r\n", u"R", u"K", u"0b101", 5},
        IniCase{"octal", "[R]\r\nK=0o17\r\n", u"R", u"K", u"0o17", 15},
        IniCase{"digit outside the base", "[R]\r\nK=0b2\r\n", u"R", u"K", u"0b2", 0},
        IniCase{"exponent is text", "[R]\r\nK=1e3\r\n", u"R", u"K", u"1e3", 1},
        IniCase{"blank inside", "[R]\r\nK=1 2\r\n", u"R", u"K", u"1 2", 1},
        IniCase{"no digits", "[R]\r\nK=abc\r\n", u"R", u"K", u"abc", 0},
        IniCase{"no-break space first", "[R]\r\nK=\xA0+5\r\n", u"R", u"K", u"\u00A0+5", 0},
        IniCase{"wraps at 32 bits", "[R]\r\nK=4294967297\r\n", u"R", u"K", u"4294967297", 1},
        IniCase{"just above INT_MAX", "[R]\r\nK=2147483648\r\n", u"R", u"K", u"2147483648",
                INT_MIN},
        IniCase{"all bits", "[R]\r\nK=0xFFFFFFFF\r\n", u"R", u"K", u"0xFFFFFFFF", -1}));

TEST(IniReaderTest, ValueIsCutToTheBuffer) {
  test::TempDir dir;
  std::u16string file = dir.WriteFile(u"cut.ini", "[R]\r\nK=abcdef\r\nQ=\"abcdef\"\r\n");
  // The size includes the terminating zero: 4 leaves room for three characters, and 7 is just
  // enough for all six. Sizes 1 and 0 leave room for none.
  EXPECT_EQ(ReadIniString(file, u"R", u"K", 4), u"abc");
  EXPECT_EQ(ReadIniString(file, u"R", u"K", 7), u"abcdef");
  EXPECT_EQ(ReadIniString(file, u"R", u"K", 1), u"");
  EXPECT_EQ(ReadIniString(file, u"R", u"K", 0), u"");
  // A quoted value loses its opening quote first, then is cut; when the
  // buffer holds the rest exactly, the last character goes in place of the
  // already missing closing quote.
  EXPECT_EQ(ReadIniString(file, u"R", u"Q", 4), u"abc");
  // Without its opening quote the value is abcdef" with seven characters. Size 6 has room for five
  // of them and gives abcde. Size 7 has room for abcdef but loses the f. Only size 8, two more
  // than the bare text, gives the whole value.
  EXPECT_EQ(ReadIniString(file, u"R", u"Q", 6), u"abcde");
  EXPECT_EQ(ReadIniString(file, u"R", u"Q", 7), u"abcde");
  EXPECT_EQ(ReadIniString(file, u"R", u"Q", 8), u"abcdef");
}

TEST(IniReaderTest, LongValueKeepsBufferMinusOneCharacters) {
  test::TempDir dir;
  std::string value(9000, 'v');
  // Index 8190 is the 8191st character, the last one that fits in 8192 with the terminating zero.
  // The marker shows that the cut falls right after it and not one character earlier or later.
  value[8190] = 'L';  // last character that fits
  std::u16string file = dir.WriteFile(u"long.ini", "[R]\r\nK=" + value + "\r\nN=12\r\n");
  std::u16string text = ReadIniString(file, u"R", u"K", 8192);
  // Fatal on purpose, because calling back() on an empty string is undefined.
  ASSERT_EQ(text.size(), 8191u);
  EXPECT_EQ(text.back(), u'L');
  // The key after the long line must still be found, so the cut applies to the returned text and
  // not to how the file is split into lines.
  EXPECT_EQ(ReadIniInt(file, u"R", u"N", kDefault), 12);
}

TEST(IniReaderTest, MissingFileGivesEmptyTextAndTheDefault) {
  test::TempDir dir;
  // The path is only named here and nothing is written to it.
  std::u16string file = dir.FilePath(u"absent.ini");
  EXPECT_EQ(ReadIniString(file, u"R", u"K", 8192), u"");
  // The negative default checks that the sign survives, as the Win32 function returns an unsigned
  // number.
  EXPECT_EQ(ReadIniInt(file, u"R", u"K", -5), -5);
}

TEST(IniReaderTest, RewrittenFileIsReadAgain) {
  test::TempDir dir;
  std::u16string file = dir.WriteFile(u"rewritten.ini", "[R]\r\nK=1\r\n");
  EXPECT_EQ(ReadIniInt(file, u"R", u"K", kDefault), 1);
  // Taken before the rewrite, so that ten seconds on top of it differ from the old stamp even when
  // both writes fall within one tick.
  const auto written = std::filesystem::last_write_time(std::filesystem::path(file));
  dir.WriteFile(u"rewritten.ini", "[R]\r\nK=22\r\n");
  // Both readers keep the last file; a new time stamp tells them it changed.
  std::filesystem::last_write_time(std::filesystem::path(file), written + std::chrono::seconds(10));
  EXPECT_EQ(ReadIniInt(file, u"R", u"K", kDefault), 22);
}

// The reads go from one file to the other and back. The two files have the same length and may
// have nearly the same time stamp, so a reader that keeps its last file must also compare the
// path; otherwise the second read would give 1 again.
TEST(IniReaderTest, ReadsTheFileAsItIsNow) {
  test::TempDir dir;
  std::u16string first = dir.WriteFile(u"a.ini", "[R]\r\nK=1\r\n");
  std::u16string second = dir.WriteFile(u"b.ini", "[R]\r\nK=2\r\n");
  EXPECT_EQ(ReadIniInt(first, u"R", u"K", kDefault), 1);
  EXPECT_EQ(ReadIniInt(second, u"R", u"K", kDefault), 2);
  EXPECT_EQ(ReadIniInt(first, u"R", u"K", kDefault), 1);
}

}  // namespace
}  // namespace crateview::platform
