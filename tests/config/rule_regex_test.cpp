// Regular expressions of rules and extracts: compilation, whole-text match,
// first-match search, and engine give-ups that must not take the host down.
#include "config/rule_regex.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support/config_small_stack.h"

namespace crateview {
namespace {

// Compiles and matches in one step. False can mean either that the expression did not compile or
// that it did not match, which is why the empty expression on empty text is expected to give
// false.
bool FullMatch(const std::u16string& expression, const std::u16string& text,
               bool ignoreCase = true) {
  const auto regex = CompileRuleRegex(expression, ignoreCase);
  return regex != nullptr && RegexFullMatch(*regex, text);
}

// A null result is the only sign of failure; nothing is thrown to the caller. "*.jar" is a usable
// file pattern but not an expression, since the star has nothing to repeat, and "a{2,1}" has its
// bounds reversed.
TEST(CompileRuleRegexTest, EmptyOrBrokenExpressionsGiveNone) {
  EXPECT_EQ(CompileRuleRegex(u"", true), nullptr);
  EXPECT_EQ(CompileRuleRegex(u"(lib/.*", true), nullptr);
  EXPECT_EQ(CompileRuleRegex(u"[a-", false), nullptr);
  EXPECT_EQ(CompileRuleRegex(u"*.jar", true), nullptr);
  EXPECT_EQ(CompileRuleRegex(u"a{2,1}", true), nullptr);
  EXPECT_NE(CompileRuleRegex(u".*\\.jar", true), nullptr);
}

// "\.jar" occurs in "lib/a.jar" but does not cover it, so the result is false. The character
// U+1F600 takes two UTF-16 code units, so "a..c" matches where "a.c" does not. A dot matches
// neither LF nor CR.
TEST(RegexFullMatchTest, TheExpressionMustCoverTheWholeText) {
  const struct {
    std::u16string expression;
    std::u16string text;
    bool ignoreCase;
    bool expected;
  } cases[] = {
      {u".*\\.JAR", u"lib/a.jar", true, true},
      {u".*\\.JAR", u"lib/a.jar", false, false},
      {u"\\.jar", u"lib/a.jar", true, false},
      {u"lib/[^/]+\\.jar", u"lib/a.jar", true, true},
      {u"lib/[^/]+\\.jar", u"lib/x/a.jar", true, false},
      {u"(WEB|BOOT)-INF/lib/.*", u"web-inf/lib/x.jar", true, true},
      {u"\\d+\\.\\d+", u"12.5", false, true},
      {u"caf\u00E9", u"caf\u00E9", false, true},
      {u"a.c", u"a\U0001F600c", false, false},  // one '.' per UTF-16 code unit
      {u"a..c", u"a\U0001F600c", false, true},
      {u"a.b", u"a\nb", false, false},
      {u"a.b", u"a\rb", false, false},
      {u"", u"", true, false},  // an empty expression is no expression
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FullMatch(c.expression, c.text, c.ignoreCase), c.expected)
        << ::testing::PrintToString(c.expression) << " on " << ::testing::PrintToString(c.text);
  }
}

// An expression with groups yields group 1, and one without yields the whole match. If group 1
// took no part or the value is empty, the search reports not found and does not fall back to the
// whole match: "(a)|(b)" on "b" gives nothing. Only the first match counts, so "11.0.2 and 17.1"
// gives "11.0".
TEST(RegexSearchFirstTest, ReturnsGroupOneOrTheWholeFirstMatch) {
  const struct {
    std::u16string expression;
    bool ignoreCase;
    std::u16string text;
    bool found;
    std::u16string expected;
  } cases[] = {
      {u"Version: (.*)", false, u"Name: x\nVersion: 1.2.3\nVendor: y", true, u"1.2.3"},
      {u"version: (.*)", true, u"VERSION: 4\n", true, u"4"},
      {u"version: (.*)", false, u"VERSION: 4\n", false, u""},
      {u"\\d+\\.\\d+", false, u"release 11.0.2 and 17.1", true, u"11.0"},
      {u"(a)|(b)", false, u"b", false, u""},  // group 1 took no part
      {u"(?:x)(y)(z)", false, u"xyz", true, u"y"},
      {u"(?:ab)+", false, u"zababz", true, u"abab"},
      {u"key=(\\w*)", false, u"key=", false, u""},  // empty capture
      {u"x*", false, u"abc", false, u""},           // empty whole match
      {u"(unclosed", false, u"(unclosed", false, u""},
      {u"", false, u"text", false, u""},
      {u"Version: (.*)", false, u"Version: 1.0\r\nVendor: x\r\n", true, u"1.0"},
      {u"^b$", false, u"a\nb\nc", false, u""},  // '^' and '$' mean the ends of the text
      {u"^a", false, u"a\nb", true, u"a"},
  };
  for (const auto& c : cases) {
    // A marker value shows whether the output was written. When nothing is found the caller's
    // string must keep its old content.
    std::u16string result = u"untouched";
    const bool found = RegexSearchFirst(c.expression, c.ignoreCase, c.text, &result);
    EXPECT_EQ(found, c.found) << ::testing::PrintToString(c.expression);
    if (c.found) {
      EXPECT_EQ(result, c.expected) << ::testing::PrintToString(c.expression);
    } else {
      EXPECT_EQ(result, u"untouched") << ::testing::PrintToString(c.expression);
    }
  }
}

// Both handles are used after the copy, one for a match and one for a mismatch, so copying must
// leave the source usable. Folding is off, hence "meta-inf" does not match.
TEST(RuleRegexTest, CompiledExpressionIsSharedAcrossCopies) {
  const auto regex = CompileRuleRegex(u"META-INF/.*", false);
  ASSERT_NE(regex, nullptr);
  const auto copy = regex;
  EXPECT_TRUE(RegexFullMatch(*copy, u"META-INF/MANIFEST.MF"));
  EXPECT_FALSE(RegexFullMatch(*regex, u"meta-inf/MANIFEST.MF"));
}

// A host may call the plug-in on a thread with a 1 MiB stack; runaway
// expressions over long entry texts must end as "no value" there.
TEST(RuleRegexTest, RunawayMatchesOnASmallStackGiveNoValueInsteadOfCrashing) {
  constexpr std::size_t kStackBytes = 1 << 20;
  const std::u16string letters(65536, u'a');
  std::u16string manifest = u"Version: ";
  // "Version: " has 9 characters, so 65527 letters are added to reach 65536 in total.
  manifest += std::u16string(65536 - manifest.size(), u'x');
  // 5000 nested groups around one letter put the load on the compiler rather than on the matcher.
  const std::u16string deepNesting = std::u16string(5000, u'(') + u"a" + std::u16string(5000, u')');

  // Each flag that is checked later starts with the opposite of its expected value, so a body that
  // never ran could not pass.
  bool versionFound = false;
  std::u16string version;
  bool alternationSearched = false;
  bool nestedStarFound = true;
  bool nestedStarFullMatch = true;
  bool nestingCompiled = true;
  // The lambda only stores results through references, and the checks follow once the call has
  // returned.
  const bool ran = test::RunWithStackSize(kStackBytes, [&] {
    versionFound = RegexSearchFirst(u"Version: (.*)", false, manifest, &version);
    std::u16string ignored;
    alternationSearched = RegexSearchFirst(u"(a|b)*$", false, letters, &ignored);
    // The text has no 'b', so the nested stars can split the letters in a huge number of ways
    // before the search fails. Giving up and finding no match both end as false.
    nestedStarFound = RegexSearchFirst(u"(a*)*b", false, letters, &ignored);
    const auto nestedStar = CompileRuleRegex(u"(a*)*b", true);
    nestedStarFullMatch = nestedStar != nullptr && RegexFullMatch(*nestedStar, letters);
    nestingCompiled = CompileRuleRegex(deepNesting, false) != nullptr;
  });
  ASSERT_TRUE(ran);
  EXPECT_TRUE(versionFound);
  EXPECT_EQ(version.size(), 65536u - 9u);
  (void)alternationSearched;  // either a match or a give-up; only survival counts
  EXPECT_FALSE(nestedStarFound);
  EXPECT_FALSE(nestedStarFullMatch);
  EXPECT_FALSE(nestingCompiled);
}

}  // namespace
}  // namespace crateview
