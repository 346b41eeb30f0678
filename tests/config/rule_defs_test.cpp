// Rule kinds, field types and the [Rules] section.
#include "config/rule_defs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "test_support/platform_temp_dir.h"

namespace crateview {
namespace {

using test::TempDir;
using Pieces = std::vector<std::u16string>;

// A name must match completely: "coun" and "counts" both fall back to kExists, as does empty text.
// Outer blanks and tabs are removed, but "total size" with a blank inside is not recognised. Some
// kinds have a short second name, such as "size" for kTotalSize.
TEST(ParseRuleKindTest, NamesAreTrimmedAndFoldedAndMatchedExactly) {
  const struct {
    std::u16string text;
    RuleKind expected;
  } cases[] = {
      {u"", RuleKind::kExists},
      {u"exists", RuleKind::kExists},
      {u"count", RuleKind::kCount},
      {u" COUNT\t", RuleKind::kCount},
      {u"counts", RuleKind::kExists},
      {u"coun", RuleKind::kExists},
      {u"totalsize", RuleKind::kTotalSize},
      {u"Size", RuleKind::kTotalSize},
      {u"total size", RuleKind::kExists},
      {u"newest", RuleKind::kNewest},
      {u"entrylist", RuleKind::kEntryList},
      {u"LIST", RuleKind::kEntryList},
      {u"firstname", RuleKind::kFirstName},
      {u"first", RuleKind::kFirstName},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseRuleKind(c.text), c.expected) << ::testing::PrintToString(c.text);
  }
}

// Anything unknown becomes kFtStringW, including near misses such as "int", "time" and "numeric
// 64". Plain "numeric" means the 64-bit type; the 32-bit type has to be asked for by name.
TEST(ParseFieldTypeTest, NamesMapToWideHostTypes) {
  const struct {
    std::u16string text;
    int expected;
  } cases[] = {
      {u"boolean", kFtBoolean},
      {u"bool", kFtBoolean},
      {u"numeric", kFtNumeric64},
      {u"numeric64", kFtNumeric64},
      {u"Numeric_64", kFtNumeric64},
      {u"number", kFtNumeric64},
      {u"numeric32", kFtNumeric32},
      {u"numeric_32", kFtNumeric32},
      {u"float", kFtNumericFloating},
      {u"numericfloating", kFtNumericFloating},
      {u"numeric_floating", kFtNumericFloating},
      {u"datetime", kFtDateTime},
      {u" Date ", kFtDateTime},
      {u"string", kFtStringW},
      {u"stringw", kFtStringW},
      {u"text", kFtStringW},
      {u"fulltext", kFtFullTextW},
      {u"FULLTEXTW", kFtFullTextW},
      {u"", kFtStringW},
      {u"int", kFtStringW},
      {u"time", kFtStringW},
      {u"numeric 64", kFtStringW},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseFieldType(c.text), c.expected) << ::testing::PrintToString(c.text);
  }
}

// Puts the [Rules] header in front, so callers pass only the lines below it. A failed load is
// reported without stopping, because a function that returns a value cannot use the fatal ASSERT
// form.
std::vector<RuleDef> LoadRules(const std::string& rulesSection) {
  TempDir dir;
  const std::u16string path = dir.WriteFile(u"crateview.ini", "[Rules]\r\n" + rulesSection);
  PluginConfig config;
  EXPECT_TRUE(LoadConfig(path, config));
  return config.rules;
}

// A rule needs a name and at least one of the two pattern keys. Number 1 has no pattern, 3 does
// not exist and 4 has no name, so 2 and 5 remain as indexes 0 and 1. The gap at 3 does not end the
// reading.
TEST(RuleSectionTest, IncompleteRulesAreSkippedAndTheRestKeepTheirOrder) {
  const auto rules = LoadRules(
      "Count=5\r\n"
      "1_Name=No patterns\r\n"
      "1_Kind=count\r\n"
      "2_Name=Classes\r\n"
      "2_Pattern=*.class | *.jar\r\n"
      "2_Kind= Count \r\n"
      "2_Type=Numeric_64\r\n"
      "4_Pattern=*.txt\r\n"
      "5_Name=Regex only\r\n"
      "5_RegexPattern=.*\\.JAR\r\n");
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].name, u"Classes");
  EXPECT_EQ(rules[0].patterns, (Pieces{u"*.class", u"*.jar"}));
  EXPECT_EQ(rules[0].regexText, u"");
  // Without an expression in the file the pointer stays null, so code that uses a rule has to test
  // it before matching.
  EXPECT_EQ(rules[0].regex, nullptr);
  EXPECT_TRUE(rules[0].ignoreCase);
  EXPECT_EQ(rules[0].kind, RuleKind::kCount);
  EXPECT_EQ(rules[0].type, kFtNumeric64);

  EXPECT_EQ(rules[1].name, u"Regex only");
  EXPECT_TRUE(rules[1].patterns.empty());
  EXPECT_EQ(rules[1].kind, RuleKind::kExists);
  EXPECT_EQ(rules[1].type, kFtStringW);
  ASSERT_NE(rules[1].regex, nullptr);
  // The file has ".JAR" in capitals and the text is in small letters; the match works because
  // ignoreCase is on by default.
  EXPECT_TRUE(RegexFullMatch(*rules[1].regex, u"lib/a.jar"));
}

// The same expression is used three times, so only 1_IgnoreCase can cause the difference. Zero
// turns folding off, a missing key leaves it on, and 7 counts as on like any other nonzero number.
TEST(RuleSectionTest, IgnoreCaseAppliesToTheExpressionOnly) {
  const auto rules = LoadRules(
      "Count=3\r\n"
      "1_Name=Exact case\r\n1_RegexPattern=.*\\.JAR\r\n1_IgnoreCase=0\r\n"
      "2_Name=Default\r\n2_RegexPattern=.*\\.JAR\r\n"
      "3_Name=Any nonzero\r\n3_RegexPattern=.*\\.JAR\r\n3_IgnoreCase=7\r\n");
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_FALSE(rules[0].ignoreCase);
  ASSERT_NE(rules[0].regex, nullptr);
  EXPECT_FALSE(RegexFullMatch(*rules[0].regex, u"lib/a.jar"));
  EXPECT_TRUE(RegexFullMatch(*rules[0].regex, u"lib/a.JAR"));
  EXPECT_TRUE(rules[1].ignoreCase);
  EXPECT_TRUE(RegexFullMatch(*rules[1].regex, u"lib/a.jar"));
  EXPECT_TRUE(rules[2].ignoreCase);
}

// An expression that does not compile does not remove its rule. The text is kept and the pointer
// is null, so the first rule still has its pattern list to work with, while the second is left
// with neither.
TEST(RuleSectionTest, BrokenExpressionKeepsTheRuleWithoutAnExpression) {
  const auto rules = LoadRules(
      "Count=2\r\n"
      "1_Name=Broken\r\n1_RegexPattern=(lib/.*\r\n1_Pattern=lib/*\r\n"
      "2_Name=Broken alone\r\n2_RegexPattern=[a-\r\n");
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].regexText, u"(lib/.*");
  EXPECT_EQ(rules[0].regex, nullptr);
  EXPECT_EQ(rules[0].patterns, (Pieces{u"lib/*"}));
  EXPECT_EQ(rules[1].regex, nullptr);
  EXPECT_TRUE(rules[1].patterns.empty());
}

// The name loses its remark at the semicolon after the blank, whereas the same sequence in a
// pattern is kept: "*;v1 | a ;b" splits only at the bar. Pieces that are blank after trimming are
// dropped, so "| |" leaves an empty list.
TEST(RuleSectionTest, PatternTextIsNeverCutAtASemicolon) {
  const auto rules = LoadRules(
      "Count=2\r\n"
      "1_Name=Odd names ; remark\r\n1_Pattern=*;v1 | a ;b\r\n"
      "2_Name=Bars only\r\n2_Pattern= | | \r\n");
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].name, u"Odd names");
  EXPECT_EQ(rules[0].patterns, (Pieces{u"*;v1", u"a ;b"}));
  // Passes the completeness check (the text is not empty) yet selects nothing.
  EXPECT_EQ(rules[1].name, u"Bars only");
  EXPECT_TRUE(rules[1].patterns.empty());
  EXPECT_EQ(rules[1].regex, nullptr);
}

// A complete rule follows the count in each case, so an empty result can only come from the count.
// Text that is not a number behaves like zero.
TEST(RuleSectionTest, MissingOrNonPositiveCountGivesNoRules) {
  const char* const counts[] = {"", "Count=0\r\n", "Count=-2\r\n", "Count=abc\r\n"};
  for (const char* count : counts) {
    SCOPED_TRACE(count);
    EXPECT_TRUE(LoadRules(std::string(count) + "1_Name=R\r\n1_Pattern=*\r\n").empty());
  }
}

// The count of two billion is cut to 1000, which also bounds the number of keys looked up.
// Definition 1000 is still read and 1001 is not. Numbers 2 to 999 are absent and skipped, so the
// last one read lands at index 1.
TEST(RuleSectionTest, CountIsCappedAtAThousandDefinitions) {
  const auto rules = LoadRules(
      "Count=2000000000\r\n"
      "1_Name=First\r\n1_Pattern=*\r\n"
      "1000_Name=Last read\r\n1000_Pattern=*\r\n"
      "1001_Name=Beyond\r\n1001_Pattern=*\r\n");
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].name, u"First");
  EXPECT_EQ(rules[1].name, u"Last read");
}

}  // namespace
}  // namespace crateview
