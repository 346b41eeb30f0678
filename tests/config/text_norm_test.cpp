// Trimming, folding, pattern lists and wildcard matching.
#include "config/text_norm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace crateview {
namespace {

using Pieces = std::vector<std::u16string>;

// Inner white space survives, as "a\tb" shows, and text that is all white space becomes empty. The
// escaped cases cover spaces beyond ASCII (no-break, ideographic and em space), while the accented
// letter beside a space must stay.
TEST(TrimWhitespaceTest, RemovesEveryKindOfOuterWhiteSpaceOnly) {
  const struct {
    std::u16string text;
    std::u16string expected;
  } cases[] = {
      {u"", u""},           {u" \t\r\n\v\f", u""},
      {u"  a b  ", u"a b"}, {u"\t\r\nname\r\n", u"name"},
      {u"a\tb", u"a\tb"},   {u"\u00A0\u3000x\u2003", u"x"},
      {u"x", u"x"},         {u"\u00E9 ", u"\u00E9"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimWhitespace(c.text), c.expected);
}

// The characters @ [ ` { sit directly outside the ranges A-Z and a-z, so a bound that is off by
// one changes them. The non-ASCII capitals, among them a full-width A, must come back untouched.
TEST(ToLowerAsciiTest, FoldsOnlyAToZ) {
  std::u16string text = u"AZaz@[`{09 \u00C9\u0130\u0416\uFF21";
  ToLowerAscii(text);
  EXPECT_EQ(text, u"azaz@[`{09 \u00C9\u0130\u0416\uFF21");
  EXPECT_EQ(LowerAscii(u"META-INF/Manifest.MF"), u"meta-inf/manifest.mf");
}

TEST(EqualsIgnoreCaseAsciiTest, IgnoresOnlyTheCaseOfAToZ) {
  EXPECT_TRUE(EqualsIgnoreCaseAscii(u"ZIP", u"zip"));
  EXPECT_TRUE(EqualsIgnoreCaseAscii(u"", u""));
  EXPECT_FALSE(EqualsIgnoreCaseAscii(u"zip", u"zip "));
  EXPECT_FALSE(EqualsIgnoreCaseAscii(u"\u00C9t\u00E9", u"\u00E9t\u00E9"));
  // These two differ by 0x20, the same distance as between "A" and "a", so a comparison that
  // merely masks that bit would wrongly call them equal.
  EXPECT_FALSE(EqualsIgnoreCaseAscii(u"[", u"{"));
}

// Order and duplicates are kept ("x|x" gives two pieces), and a space inside a piece stays.
// Trimming comes before the empty check, so " | |\t| " yields nothing.
TEST(SplitPatternListTest, SplitsAtBarsTrimsAndDropsEmptyPieces) {
  const struct {
    std::u16string text;
    Pieces expected;
  } cases[] = {
      {u"*.jar|*.war", {u"*.jar", u"*.war"}},
      {u" a || b |", {u"a", u"b"}},
      {u"*.class | *.jar", {u"*.class", u"*.jar"}},
      {u"", {}},
      {u" | |\t| ", {}},
      {u"|", {}},
      {u"x|x", {u"x", u"x"}},
      {u"a b|c", {u"a b", u"c"}},
      {u"single", {u"single"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitPatternList(c.text), c.expected);
}

struct MatchCase {
  std::u16string pattern;
  std::u16string text;
  bool expected;
};

// Both wildcards also match "/": "*" takes any run, even an empty one, and "?" takes exactly one
// character. Brackets are literal, and case is ignored for ASCII letters only.
TEST(WildcardMatchTest, PatternsDescribeTheWholePath) {
  const MatchCase cases[] = {
      {u"*", u"", true},
      {u"*", u"a/b/c.txt", true},
      {u"", u"", true},
      {u"", u"a", false},
      {u"*.JAR", u"lib/x.jar", true},
      {u"lib/*.jar", u"LIB/A.JAR", true},
      {u"lib/*.jar", u"lib/x/y.jar", true},
      {u"lib/*.jar", u"app/lib/a.jar", false},
      {u"?", u"", false},
      {u"?", u"x", true},
      {u"a?c", u"abc", true},
      {u"a?c", u"a/c", true},
      {u"a?c", u"ac", false},
      {u"*a*b", u"xaxb", true},
      {u"*a*b", u"ab", true},
      {u"*a*b", u"ba", false},
      {u"META-INF/*", u"meta-inf/manifest.mf", true},
      {u"\u00C9T\u00C9", u"\u00E9t\u00E9", false},
      {u"\u00C9T\u00C9", u"\u00C9t\u00C9", true},
      {u"lib/**", u"lib/", true},
      {u"lib/**", u"lib", false},
      {u"*.class", u"a.class.bak", false},
      {u"*.class", u"a.b.class", true},
      {u"a*", u"a", true},
      {u"*x", u"x", true},
      {u"a*b*c", u"abxbxc", true},
      {u"a*b*c", u"abxbx", false},
      {u"**?", u"", false},
      {u"[ab]", u"[ab]", true},
      {u"[ab]", u"a", false},
      {u"abc", u"ab", false},
      {u"ab", u"abc", false},
  };
  for (const MatchCase& c : cases) {
    // Standard streams have no output operator for UTF-16 strings, hence PrintToString.
    EXPECT_EQ(WildcardMatch(c.pattern, c.text), c.expected)
        << ::testing::PrintToString(c.pattern) << " against " << ::testing::PrintToString(c.text);
  }
}

TEST(WildcardMatchTest, LongPathsWithManyStarsFinish) {
  const std::u16string text(20000, u'a');
  std::u16string pattern;
  // Fifty stars over 20000 equal letters leave a huge number of ways to split the text. The
  // failing match below is the hard one, since a matcher that retries every split would
  // practically never return.
  for (int i = 0; i < 50; ++i) pattern += u"*a";
  EXPECT_TRUE(WildcardMatch(pattern, text));
  EXPECT_FALSE(WildcardMatch(pattern + u"b", text));
}

}  // namespace
}  // namespace crateview
