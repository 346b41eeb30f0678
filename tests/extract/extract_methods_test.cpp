// Extract methods: text methods, list splitting and Java versions.
#include "extract/extract_methods.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "test_support/config_small_stack.h"

namespace crateview {
namespace {

using Items = std::vector<std::u16string>;

// Sets only what the text methods look at. Name and entries stay unset because EvaluateExtract is
// handed the text directly, so entry selection plays no part here. The default separator, a space,
// splits lists at any run of white space.
ExtractDef Def(ExtractMethod method, std::u16string key, char16_t separator = u' ',
               bool stripParameters = false, bool ignoreCase = false) {
  ExtractDef def;
  def.method = method;
  def.key = std::move(key);
  def.separator = separator;
  def.stripParameters = stripParameters;
  def.ignoreCase = ignoreCase;
  return def;
}

// Shared sample in which most lines serve an edge case: mixed blanks and a tab in Class-Path, a
// parameter in Import-Package, a comma inside quotes in Require-Bundle and an attribute without a
// value.
const std::u16string kManifest =
    u"Manifest-Version: 1.0\r\n"
    u"Main-Class: org.example.Main\r\n"
    u"Class-Path: a.jar   b.jar\t c.jar\r\n"
    u"Import-Package: org.a;version=1.2,org.b\r\n"
    u"Require-Bundle: bundle.one;bundle-version=\"[1.0,2.0)\",bundle.two\r\n"
    u"Empty:\r\n"
    u"\r\n";

TEST(SplitList, Cases) {
  struct Case {
    const char* what;
    std::u16string value;
    char16_t separator;
    bool strip;
    Items items;
  };
  // Space and tab both mean any white space, while a line feed splits at line feeds only. Quotes
  // do not protect a comma: org.a;version="[1,2)",org.b is cut into three pieces, and dropping
  // everything from the semicolon on leaves org.a, 2)" and org.b. With the semicolon as separator,
  // stripping has nothing left to remove.
  const Case cases[] = {
      {"runs of white space",
       u"  a.jar   b.jar\t\r\n c.jar ",
       u' ',
       false,
       {u"a.jar", u"b.jar", u"c.jar"}},
      {"tab separator splits at any white space", u"a b\tc", u'\t', false, {u"a", u"b", u"c"}},
      {"comma with parameters stripped",
       u"org.a;version=1.2, org.b",
       u',',
       true,
       {u"org.a", u"org.b"}},
      {"comma inside a quoted range still cuts",
       u"org.a;version=\"[1,2)\",org.b",
       u',',
       true,
       {u"org.a", u"2)\"", u"org.b"}},
      {"parameters kept without strip",
       u"org.a;version=1 , org.b",
       u',',
       false,
       {u"org.a;version=1", u"org.b"}},
      {"empty pieces dropped", u",a,, ,b,", u',', false, {u"a", u"b"}},
      {"piece that is only parameters dropped", u";x=1,b", u',', true, {u"b"}},
      {"empty value", u"", u',', false, {}},
      {"white space only", u" \t ", u' ', false, {}},
      {"semicolon separator", u"a; b ;c", u';', true, {u"a", u"b", u"c"}},
      {"line feed separator keeps inner blanks", u"a b\nc", u'\n', false, {u"a b", u"c"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitList(c.value, c.separator, c.strip), c.items) << c.what;
  }
}

TEST(EvaluateExtract, ManifestValueIsTextInBothMembers) {
  std::optional<FieldValue> value =
      EvaluateExtract(Def(ExtractMethod::kManifestValue, u"main-class"), kManifest);
  ASSERT_TRUE(value);
  EXPECT_TRUE(value->hasValue);
  EXPECT_EQ(value->text, u"org.example.Main");
  EXPECT_EQ(value->fullText, u"org.example.Main");
  // A text result leaves the number and the flag at their defaults.
  EXPECT_EQ(value->intValue, 0);
  EXPECT_FALSE(value->boolValue);
}

TEST(EvaluateExtract, ManifestListJoinsItems) {
  std::optional<FieldValue> value =
      EvaluateExtract(Def(ExtractMethod::kManifestList, u"Class-Path"), kManifest);
  ASSERT_TRUE(value);
  // The same items in two forms: text joins them with a comma and a blank on one line, fullText
  // puts one item on each line.
  EXPECT_EQ(value->text, u"a.jar, b.jar, c.jar");
  EXPECT_EQ(value->fullText, u"a.jar\nb.jar\nc.jar");

  value =
      EvaluateExtract(Def(ExtractMethod::kManifestList, u"Import-Package", u',', true), kManifest);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->fullText, u"org.a\norg.b");
}

TEST(EvaluateExtract, ManifestListCountCountsOrGivesNothing) {
  std::optional<FieldValue> value =
      EvaluateExtract(Def(ExtractMethod::kManifestListCount, u"Class-Path"), kManifest);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->intValue, 3);
  EXPECT_EQ(value->text, u"3");
  EXPECT_TRUE(value->boolValue);

  // The quoted range holds a comma, so it counts as an extra item.
  value = EvaluateExtract(Def(ExtractMethod::kManifestListCount, u"Require-Bundle", u',', true),
                          kManifest);
  ASSERT_TRUE(value);
  // The three pieces are bundle.one, 2.0)" and bundle.two.
  EXPECT_EQ(value->intValue, 3);

  // A missing or empty attribute gives no value at all rather than a count of 0.
  EXPECT_FALSE(EvaluateExtract(Def(ExtractMethod::kManifestListCount, u"Missing"), kManifest));
  EXPECT_FALSE(EvaluateExtract(Def(ExtractMethod::kManifestListCount, u"Empty"), kManifest));
}

TEST(EvaluateExtract, NoValueCases) {
  struct Case {
    const char* what;
    ExtractDef def;
    std::u16string text;
  };
  // An empty result counts as no value, even when the regex matched: a(x?)b matches "ab" but
  // captures nothing. If a group exists and took no part, as in a|(b) on "a", the whole match is
  // not used in its place. A pattern that does not compile ends the same way and must not throw.
  const Case cases[] = {
      {"missing attribute", Def(ExtractMethod::kManifestValue, u"Start-Class"), kManifest},
      {"empty attribute", Def(ExtractMethod::kManifestValue, u"Empty"), kManifest},
      {"empty text", Def(ExtractMethod::kRegex, u".*"), u""},
      {"name-only method", Def(ExtractMethod::kEntryCount, u""), kManifest},
      {"class version is not a text method", Def(ExtractMethod::kClassVersion, u""), kManifest},
      {"missing property", Def(ExtractMethod::kPropertiesKey, u"b"), u"a=1\n"},
      {"empty property", Def(ExtractMethod::kPropertiesKey, u"a"), u"a=\n"},
      {"regex without a match", Def(ExtractMethod::kRegex, u"Version: (\\d+)"), u"none"},
      {"regex that does not compile", Def(ExtractMethod::kRegex, u"Version: (\\d+"), u"Version: 1"},
      {"regex with an empty capture", Def(ExtractMethod::kRegex, u"a(x?)b"), u"ab"},
      {"regex group that took no part", Def(ExtractMethod::kRegex, u"a|(b)"), u"a"},
  };
  for (const Case& c : cases) EXPECT_FALSE(EvaluateExtract(c.def, c.text)) << c.what;
}

TEST(EvaluateExtract, TextResults) {
  struct Case {
    const char* what;
    ExtractDef def;
    std::u16string text;
    std::u16string result;
  };
  // With a group in the pattern the result is what it captured, otherwise the whole match. The
  // first match in the text wins, so "x id=one id=two" gives "one".
  const Case cases[] = {
      {"property", Def(ExtractMethod::kPropertiesKey, u"version"), u"# c\nversion = 2.1\n", u"2.1"},
      {"regex capture only", Def(ExtractMethod::kRegex, u"Version: ([0-9.]+)"),
       u"a\r\nVersion: 4.5.6\r\n", u"4.5.6"},
      {"regex whole match without groups", Def(ExtractMethod::kRegex, u"[0-9]+\\.[0-9]+"),
       u"v 10.25 x", u"10.25"},
      {"regex first match anywhere", Def(ExtractMethod::kRegex, u"id=(\\w+)"), u"x id=one id=two",
       u"one"},
      {"regex ignoring case", Def(ExtractMethod::kRegex, u"version: (\\S+)", u' ', false, true),
       u"VERSION: 7", u"7"},
  };
  for (const Case& c : cases) {
    std::optional<FieldValue> value = EvaluateExtract(c.def, c.text);
    ASSERT_TRUE(value) << c.what;
    EXPECT_EQ(value->text, c.result) << c.what;
    EXPECT_EQ(value->fullText, c.result) << c.what;
  }
  EXPECT_FALSE(EvaluateExtract(Def(ExtractMethod::kRegex, u"version: (\\S+)"), u"VERSION: 7"))
      << "case matters without ignoreCase";
}

TEST(EvaluateExtract, RegexOverLongTextOnASmallStackGivesAnAnswer) {
  // A host may call from a thread with a 1 MiB stack; a recursive engine
  // overflows it on these inputs.
  const std::u16string version = u"Version: " + std::u16string(65536 - 9, u'x');
  std::u16string alternating;
  for (int i = 0; i < 32768; ++i) alternating += u"ab";
  std::optional<FieldValue> captured;
  // Set as the last step inside the call, so it shows that all three evaluations returned.
  bool finished = false;
  ASSERT_TRUE(test::RunWithStackSize(1 << 20, [&] {
    captured = EvaluateExtract(Def(ExtractMethod::kRegex, u"Version: (.*)"), version);
    // Either answer is fine here (the engine may give up); it must return.
    EvaluateExtract(Def(ExtractMethod::kRegex, u"(a|b)*$"), alternating);
    // Each "ab" can be matched as one item or as two, and the text has no c, so a backtracking
    // engine without a limit would face a number of combinations that doubles with every pair.
    EvaluateExtract(Def(ExtractMethod::kRegex, u"^(a|b|ab)*c"), alternating);
    finished = true;
  }));
  EXPECT_TRUE(finished);
  ASSERT_TRUE(captured);
  // This answer may not be given up: the capture has to hold all 65,527 x's.
  EXPECT_EQ(captured->text.size(), 65536u - 9u);
}

TEST(JavaVersionFromClassHeader, Headers) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::optional<std::int64_t> version;
  };
  // Bytes 6 and 7 hold the major version in big-endian order, and the Java version is that number
  // minus 44: 0x34 is 52 and gives 8, 0x2D is 45 and gives 1, the lowest accepted. 0x2C would give
  // 0 and counts as no version. The minor version and bytes after the eighth are ignored, but
  // fewer than eight bytes or a wrong magic give nothing.
  const Case cases[] = {
      {{0xCA, 0xFE, 0xBA, 0xBE, 0x00, 0x00, 0x00, 0x34}, 8},
      {{0xCA, 0xFE, 0xBA, 0xBE, 0x00, 0x03, 0x00, 0x2D}, 1},
      {{0xCA, 0xFE, 0xBA, 0xBE, 0x00, 0x00, 0x00, 0x37, 0x99}, 11},
      {{0xCA, 0xFE, 0xBA, 0xBE, 0x00, 0x00, 0x00, 0x41}, 21},
      {{0xCA, 0xFE, 0xBA, 0xBE, 0x00, 0x00, 0x01, 0x00}, 256 - 44},  // no upper bound
      {{0xCA, 0xFE, 0xBA, 0xBE, 0x00, 0x00, 0x00, 0x2C}, std::nullopt},
      {{0xCA, 0xFE, 0xBA, 0xBE, 0x00, 0x00, 0x00}, std::nullopt},
      {{0xCA, 0xFE, 0xBA, 0xBF, 0x00, 0x00, 0x00, 0x34}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JavaVersionFromClassHeader(c.bytes.data(), c.bytes.size()), c.version)
        << c.bytes.size() << " bytes";
  }
}

TEST(JavaVersionFromText, Texts) {
  struct Case {
    std::u16string text;
    std::optional<std::int64_t> version;
  };
  // The first number counts, except that a leading 1 followed by a dot and another nonzero number
  // yields that second number: "1.8.0_392" gives 8, while "1.0" and "JDK 1." stay at 1. Results
  // run from 1 to 99. A second number out of range, as in "1.100", does not fall back to 1, and a
  // very long run of digits has to end without a value instead of overflowing.
  const Case cases[] = {
      {u"1", 1},
      {u"11.0.2", 11},
      {u"1.8.0_392", 8},
      {u"17", 17},
      {u"1.8.0_392 (Eclipse Adoptium)", 8},
      {u"Apache Maven 3.9.6", 3},  // the first number, whatever it stands for
      {u"JDK 1.", 1},
      {u"1.0", 1},
      {u"0.9", std::nullopt},
      {u"100", std::nullopt},
      {u"99", 99},
      {u"1.100", std::nullopt},
      {u"123456789012345678901234567890", std::nullopt},
      {u"no digits", std::nullopt},
      {u"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JavaVersionFromText(c.text), c.version) << std::string(c.text.begin(), c.text.end());
  }
}

TEST(JavaVersionFromManifest, BuildJdkSpecThenCreatedBy) {
  struct Case {
    const char* what;
    std::u16string text;
    std::optional<std::int64_t> version;
  };
  // Build-Jdk-Spec is tried first wherever it stands, and Created-By is used when the first one
  // yields no version, not just when it is missing. Only the main section counts: it ends at the
  // first blank line, so the Created-By behind one is not seen.
  const Case cases[] = {
      {"spec wins", u"Created-By: 1.8.0 (Oracle)\nBuild-Jdk-Spec: 17\n", 17},
      {"created-by alone", u"Created-By: 1.8.0 (Oracle)\n", 8},
      {"empty spec falls back", u"Build-Jdk-Spec:\nCreated-By: 11.0.2\n", 11},
      {"spec without digits falls back", u"build-jdk-spec: n/a\ncreated-by: 21\n", 21},
      {"neither usable", u"Build-Jdk-Spec: x\nCreated-By: y\n", std::nullopt},
      {"only in a per-entry section", u"A: b\n\nCreated-By: 17\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(JavaVersionFromManifest(c.text), c.version) << c.what;
}

}  // namespace
}  // namespace crateview
