// Properties logical lines, key lookup and unescaping.
#include "extract/properties.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace crateview {
namespace {

TEST(PropertyLogicalLines, JoinsContinuationsAndDropsComments) {
  using Lines = std::vector<std::u16string>;
  struct Case {
    const char* what;
    std::u16string text;
    Lines lines;
  };
  // A line continues when it ends in an odd number of backslashes, and the last of them is
  // dropped. In the final case three, three and one backslashes leave two, two and none, so "a" is
  // followed by four. Comments are recognised only where a logical line starts, hence "#x" after a
  // continuation is data.
  const Case cases[] = {
      {"blank and comment lines dropped", u"\n  \n# c\n ! c\na=1\n", {u"a=1"}},
      {"continuation loses leading blanks", u"a=1,\\\n    2\n", {u"a=1,2"}},
      {"even backslashes do not continue", u"a=x\\\\\nb=y\n", {u"a=x\\\\", u"b=y"}},
      {"comment ending in a backslash does not continue", u"# c\\\nb=y\n", {u"b=y"}},
      {"continued comment-looking line is kept", u"a=\\\n#x\n", {u"a=#x"}},
      {"continued empty line ends the value", u"a=1\\\n\nb=2", {u"a=1", u"b=2"}},
      {"text ending while continuing", u"a=1\\", {u"a=1"}},
      {"leading blanks of a first line are kept", u"  a=1\n", {u"  a=1"}},
      {"run of backslashes over several lines", u"a\\\\\\\n\\\\\\\n\\\n", {u"a\\\\\\\\"}},
  };
  for (const Case& c : cases) EXPECT_EQ(PropertyLogicalLines(c.text), c.lines) << c.what;
}

TEST(FindPropertyValue, Lookups) {
  struct Case {
    const char* what;
    std::u16string text;
    std::u16string key;
    std::u16string value;
  };
  // The key ends at the first unescaped blank, equals sign or colon; blanks and at most one such
  // sign are then skipped, so "k==v" yields "=v". An escape in a key just drops its backslash,
  // while a value is fully unescaped: \t is a plain t in the key but a tab in the value. An absent
  // key and an empty value both give empty text.
  const Case cases[] = {
      {"equals", u"version=1.2\n", u"version", u"1.2"},
      {"colon with blanks", u"version : 1.2\n", u"version", u"1.2"},
      {"blanks only", u"version   1.2\n", u"version", u"1.2"},
      {"separator then nothing", u"version=\n", u"version", u""},
      {"no separator", u"version\n", u"version", u""},
      {"trailing blanks kept", u"k=v  \n", u"k", u"v  "},
      {"second separator belongs to value", u"k==v\n", u"k", u"=v"},
      {"first definition wins", u"k=1\nk=2\n", u"k", u"1"},
      {"case-sensitive key", u"Version=1\n", u"version", u""},
      {"escaped colon belongs to key", u"a\\:b=1\n", u"a:b", u"1"},
      {"escaped t in key is a plain t", u"a\\tb=1\n", u"atb", u"1"},
      {"escaped blank in key", u"a\\ b=1\n", u"a b", u"1"},
      {"escaped backslash in key", u"a\\\\b=1\n", u"a\\b", u"1"},
      {"continued value", u"k=one,\\\n   two\n", u"k", u"one,two"},
      {"value unescaped", u"k=a\\tb\\u0041\\u00\n", u"k", u"a\tbAu00"},
      {"comment line not read", u"#k=1\nk=2\n", u"k", u"2"},
      {"comment ending in backslash does not swallow", u"#x\\\nk=2\n", u"k", u"2"},
      {"CRLF line ends", u"k=v\r\nj=w\r\n", u"k", u"v"},
      {"leading blanks before key", u"   k = v\n", u"k", u"v"},
      {"absent key", u"a=1\n", u"b", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(FindPropertyValue(c.text, c.key), c.value) << c.what;
}

TEST(UnescapePropertyValue, Sequences) {
  struct Case {
    std::u16string text;
    std::u16string value;
  };
  const Case cases[] = {
      {u"plain", u"plain"},
      {u"\\f\\n\\r\\t", u"\f\n\r\t"},
      {u"\\\\", u"\\"},
      {u"\\:\\=\\ ", u":= "},
      {u"\\u00e9\\u00C9", u"\u00e9\u00c9"},
      {u"\\uD83D\\uDE00", u"\xD83D\xDE00"},  // no pairing: two code units
      {u"\\u0041\\u12", u"Au12"},            // complete then incomplete
      {u"\\uzzzz", u"uzzzz"},
      {u"\\u12\\n", u"u12\n"},  // characters after a failed \u are read normally
      {u"end\\", u"end\\"},
      {u"\\q", u"q"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UnescapePropertyValue(c.text), c.value) << std::string(c.text.begin(), c.text.end());
  }
}

}  // namespace
}  // namespace crateview
