// Manifest line splitting and main-section lookup.
#include "extract/manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace crateview {
namespace {

using Lines = std::vector<std::u16string>;

// A text with n line feeds gives n + 1 lines, so the empty text is one empty line and a final line
// feed leaves an empty line behind it.
TEST(SplitLines, CutsAtLineFeedsAndDropsOneCarriageReturn) {
  struct Case {
    std::u16string text;
    Lines lines;
  };
  // Just one carriage return is dropped from the end of each line: "a\r\r\nb" keeps the other. The
  // last line loses its own even with no line feed after it, as "x\r" shows.
  const Case cases[] = {
      {u"", {u""}},
      {u"a", {u"a"}},
      {u"a\n", {u"a", u""}},
      {u"a\r\nb", {u"a", u"b"}},
      {u"a\r\r\nb", {u"a\r", u"b"}},
      {u"a\rb", {u"a\rb"}},  // a lone carriage return ends nothing
      {u"\n\n", {u"", u"", u""}},
      {u"x\r", {u"x"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitLines(c.text), c.lines) << std::string(c.text.begin(), c.text.end());
  }
}

TEST(ParseManifestMainSection, ReadsNamesValuesAndContinuations) {
  std::vector<ManifestAttribute> attributes = ParseManifestMainSection(
      u"Manifest-Version: 1.0\r\n"
      u"Class-Path: a.jar b.jar \r\n"  // trailing blank of a folded line is lost
      u"  c.jar \r\n"                  // continuation copied exactly
      u"no colon here\r\n"
      u"URL: http://x:80/y\r\n"
      u": empty name\r\n"
      u"\r\n"
      u"Name: per/entry/\r\n");
  // Four of the lines make attributes. The line without a colon is skipped, the one with an empty
  // name is kept, and the empty line ends the section before Name.
  ASSERT_EQ(attributes.size(), 4u);
  EXPECT_EQ(attributes[0].name, u"Manifest-Version");
  EXPECT_EQ(attributes[0].value, u"1.0");
  // The first line loses its trailing blank, giving "a.jar b.jar". The continuation loses only its
  // one leading blank and adds " c.jar ", so the blank between the names comes from there and the
  // final one stays.
  EXPECT_EQ(attributes[1].value, u"a.jar b.jar c.jar ");
  EXPECT_EQ(attributes[2].name, u"URL");
  // Only the first colon separates name and value; later ones belong to the value.
  EXPECT_EQ(attributes[2].value, u"http://x:80/y");
  EXPECT_EQ(attributes[3].name, u"");
  EXPECT_EQ(attributes[3].value, u"empty name");
}

// With nothing to continue, " A: 1" is read as an attribute and its name trimmed. The next line
// does continue it: "1" plus " x" gives "1 x".
TEST(ParseManifestMainSection, LeadingBlankBeforeAnyAttributeIsNotAContinuation) {
  std::vector<ManifestAttribute> attributes = ParseManifestMainSection(u" A: 1\n  x\n\tB: 2\n");
  ASSERT_EQ(attributes.size(), 2u);
  EXPECT_EQ(attributes[0].name, u"A");
  EXPECT_EQ(attributes[0].value, u"1 x");
  EXPECT_EQ(attributes[1].name, u"B");  // a tab does not continue
}

TEST(FindManifestAttribute, Lookups) {
  struct Case {
    const char* what;
    std::u16string text;
    std::u16string name;
    std::u16string value;
  };
  // An absent attribute gives empty text, so a caller can't tell it from one with an empty value.
  // Letter case is ignored for ASCII only, which is why U+00C4 and U+00E4 stay different names.
  const Case cases[] = {
      {"case of the asked name ignored", u"Main-Class: a.B\r\n", u"MAIN-CLASS", u"a.B"},
      {"name must have the same length", u"Main-Class: a.B\n", u"Main-Clas", u""},
      {"first of two wins", u"K: one\nK: two\n", u"k", u"one"},
      {"per-entry section never read", u"A: 1\n\nK: v\n", u"K", u""},
      {"empty first line: no attributes", u"\nK: v\n", u"K", u""},
      {"space-led continuation text joins directly", u"K: ab\n cd\n", u"K", u"abcd"},
      {"line of one space continues with nothing", u"K: ab\n \n", u"K", u"ab"},
      {"fold after a space keeps it only on the continuation", u"K: ab \n  cd\n", u"K", u"ab cd"},
      {"no final line feed", u"K: v", u"K", u"v"},
      {"non-ASCII letters compared unchanged", u"\u00C4: v\n", u"\u00E4", u""},
      {"empty text", u"", u"K", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindManifestAttribute(c.text, c.name), c.value) << c.what;
  }
}

}  // namespace
}  // namespace crateview
