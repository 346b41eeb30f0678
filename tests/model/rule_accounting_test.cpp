// Rule and name-only extract accounting, driven with entries built in the test.
#include "model/rule_accounting.h"

#include <gtest/gtest.h>

#include "test_support/config_defs.h"

namespace crateview {
namespace {

using test::MakeExtract;
using test::MakeRule;

// Feeds hand-made entries through the accounting and checks the values that come out for rules and
// extracts. Account follows the order the accounting needs: create it from the config, fill in
// what is known of the archive, account each entry, then finalise into a ScanResult. Values come
// back in the order of the config's rules and extracts, so the tests address them by index. The
// matching helpers, such as RuleMatches, MatchesEntry and AppliesToArchive, are also tested on
// their own.
EntryInfo Entry(const std::u16string& name, std::int64_t size = -1, std::uint64_t mtime = 0,
                bool isDir = false) {
  EntryInfo entry;
  entry.name = name;
  entry.isDir = isDir;
  // A negative size stands for an unknown one and is stored as 0 with the flag off, so a real size
  // of 0 stays distinct from it.
  entry.sizeKnown = size >= 0;
  entry.size = size >= 0 ? size : 0;
  // A time of 0 means that the entry has none.
  entry.mtimeKnown = mtime != 0;
  entry.mtime = mtime;
  return entry;
}

ScanResult Account(const PluginConfig& config, const std::vector<EntryInfo>& entries,
                   const std::u16string& ext = u"zip", const std::u16string& formatName = u"zip",
                   const std::u16string& formatChain = u"zip") {
  RuleAccounting accounting = CreateRuleAccounting(config);
  // AppliesToArchive compares an extract's filters with these three, so they are set before the
  // first entry is accounted.
  accounting.archiveExt = ext;
  accounting.formatName = formatName;
  accounting.formatChain = formatChain;
  for (const EntryInfo& entry : entries) AccountEntry(accounting, entry);
  ScanResult result;
  FinaliseAccounting(accounting, result);
  return result;
}

// Only the order of the two times matters to the tests: kT1 is the earlier one.
constexpr std::uint64_t kT1 = 132000000000000000ULL;
constexpr std::uint64_t kT2 = 132500000000000000ULL;

TEST(RuleAccounting, EachRuleKindFromItsMatches) {
  PluginConfig config;
  // The test expects no extract values at the end, so the config must hold no extracts.
  config.extracts.clear();
  config.rules = {
      MakeRule(RuleKind::kExists, u"*.class"),    MakeRule(RuleKind::kCount, u"*.class"),
      MakeRule(RuleKind::kTotalSize, u"*.class"), MakeRule(RuleKind::kNewest, u"*.class"),
      MakeRule(RuleKind::kEntryList, u"*.class"), MakeRule(RuleKind::kFirstName, u"*.class"),
  };
  // The directory has a late time but does not match *.class, so it must not show in any value.
  // C.CLASS matches because patterns ignore case; it has a time but no size. D.class has a size
  // but no time. The total is thus 100 + 7 = 107 and the newest time is that of C.CLASS.
  const ScanResult r = Account(config, {
                                           Entry(u"META-INF/", 0, kT2, true),
                                           Entry(u"a/B.class", 100, kT1),
                                           Entry(u"a/C.CLASS", -1, kT2),
                                           Entry(u"a/D.class", 7, 0),
                                       });
  ASSERT_EQ(r.ruleValues.size(), 6u);
  EXPECT_EQ(r.ruleValues[0].text, u"Yes");
  EXPECT_EQ(r.ruleValues[0].intValue, 1);
  EXPECT_EQ(r.ruleValues[1].intValue, 3);
  EXPECT_EQ(r.ruleValues[1].text, u"3");
  EXPECT_EQ(r.ruleValues[2].intValue, 107);  // the entry without a size adds nothing
  EXPECT_TRUE(r.ruleValues[3].hasValue);
  EXPECT_EQ(r.ruleValues[3].dateValue, kT2);
  EXPECT_TRUE(r.ruleValues[4].hasValue);
  // Each name ends with a newline, the last one included. The list goes into fullText, and text
  // stays empty.
  EXPECT_EQ(r.ruleValues[4].fullText, u"a/B.class\na/C.CLASS\na/D.class\n");
  EXPECT_TRUE(r.ruleValues[4].text.empty());
  EXPECT_TRUE(r.ruleValues[5].hasValue);
  EXPECT_EQ(r.ruleValues[5].text, u"a/B.class");
  EXPECT_TRUE(r.extractValues.empty());
}

TEST(RuleAccounting, RulesWithoutMatchesGiveTheirEmptyForms) {
  PluginConfig config;
  config.extracts.clear();
  config.rules = {
      MakeRule(RuleKind::kExists, u"*.class"),    MakeRule(RuleKind::kCount, u"*.class"),
      MakeRule(RuleKind::kTotalSize, u"*.class"), MakeRule(RuleKind::kNewest, u"*.txt"),
      MakeRule(RuleKind::kEntryList, u"*.class"), MakeRule(RuleKind::kFirstName, u"*.class"),
  };
  // The only *.txt entry has no time: a newest rule stays without value.
  const ScanResult r = Account(config, {Entry(u"readme.txt", 3, 0)});
  ASSERT_EQ(r.ruleValues.size(), 6u);
  // Without a match, the exists, count and total size rules still have a value: "No", "0" and 0.
  // The newest, list and first name rules have none, so a reader must check hasValue before using
  // them.
  EXPECT_TRUE(r.ruleValues[0].hasValue);
  EXPECT_EQ(r.ruleValues[0].text, u"No");
  EXPECT_TRUE(r.ruleValues[1].hasValue);
  EXPECT_EQ(r.ruleValues[1].text, u"0");
  EXPECT_TRUE(r.ruleValues[2].hasValue);
  EXPECT_EQ(r.ruleValues[2].intValue, 0);
  EXPECT_FALSE(r.ruleValues[3].hasValue);
  EXPECT_TRUE(r.ruleValues[3].text.empty());
  EXPECT_FALSE(r.ruleValues[4].hasValue);
  EXPECT_FALSE(r.ruleValues[5].hasValue);
}

TEST(RuleAccounting, RegexMustMatchTheWholeName) {
  struct Case {
    std::u16string regex;
    bool ignoreCase;
    std::u16string name;
    bool matches;
  };
  // ".jar" occurs in "lib/a.jar" but does not cover it, so the second case fails. The last
  // expression is malformed and matches nothing, not even a name spelled exactly like it.
  const Case cases[] = {
      {u".*\\.jar", true, u"lib/a.jar", true},       {u"\\.jar", true, u"lib/a.jar", false},
      {u".*\\.JAR", true, u"lib/a.jar", true},       {u".*\\.JAR", false, u"lib/a.jar", false},
      {u"(unbalanced", true, u"(unbalanced", false},
  };
  for (const Case& c : cases) {
    // The pattern is empty, so the regular expression alone decides.
    const RuleDef rule = MakeRule(RuleKind::kExists, u"", c.regex, c.ignoreCase);
    EXPECT_EQ(RuleMatches(rule, c.name), c.matches);
  }
  // Patterns ignore case whatever the rule's flag says, and are tried first.
  EXPECT_TRUE(RuleMatches(MakeRule(RuleKind::kExists, u"*.JAR", u"nothing", false), u"lib/a.jar"));
}

TEST(RuleAccounting, TwoRulesOnOneEntryAreBothUpdated) {
  PluginConfig config;
  config.extracts.clear();
  config.rules = {MakeRule(RuleKind::kCount, u"*.txt"), MakeRule(RuleKind::kCount, u"", u"a.*")};
  // a.txt satisfies both the pattern and the expression a.*, b.txt only the pattern, which gives 2
  // and 1. A search that stopped at the first matching rule would leave the second at 0.
  const ScanResult r = Account(config, {Entry(u"a.txt", 1), Entry(u"b.txt", 1)});
  EXPECT_EQ(r.ruleValues[0].intValue, 2);
  EXPECT_EQ(r.ruleValues[1].intValue, 1);
}

TEST(RuleAccounting, NameOnlyExtractsCountDirectoriesToo) {
  PluginConfig config;
  config.extracts = {
      MakeExtract(ExtractMethod::kEntryCount, u"lib/*"),
      MakeExtract(ExtractMethod::kEntrySize, u"lib/*"),
      MakeExtract(ExtractMethod::kEntryNewest, u"lib/*"),
      MakeExtract(ExtractMethod::kEntryList, u"lib/*"),
      MakeExtract(ExtractMethod::kFirstName, u"lib/*"),
  };
  const ScanResult r = Account(config, {
                                           Entry(u"lib/", 0, kT2, true),
                                           Entry(u"lib/a.jar", 10, kT1),
                                           Entry(u"other.jar", 99, kT2),
                                       });
  ASSERT_EQ(r.extractValues.size(), 5u);
  EXPECT_EQ(r.extractValues[0].intValue, 2);
  EXPECT_EQ(r.extractValues[1].intValue, 10);
  EXPECT_EQ(r.extractValues[2].dateValue, kT2);
  EXPECT_EQ(r.extractValues[3].fullText, u"lib/\nlib/a.jar\n");
  EXPECT_EQ(r.extractValues[4].text, u"lib/");
}

// Extracts with the same entry test share its answer for an entry; the same
// name as one exact name, another pattern list or a filter that does not
// apply keeps an extract apart, wherever it stands.
TEST(RuleAccounting, ExtractsOfTheSameTestShareItAndNoOtherDoes) {
  PluginConfig config;
  ExtractDef exact = MakeExtract(ExtractMethod::kEntryCount, u"*.jar");
  // Now "*.jar" is a literal name, and only the entry spelled that way matches.
  exact.entriesArePatterns = false;
  config.extracts = {
      MakeExtract(ExtractMethod::kEntryCount, u"*.jar"),
      MakeExtract(ExtractMethod::kEntryList, u"*.jar"),
      exact,
      MakeExtract(ExtractMethod::kEntryCount, u"*.jar", {u"war"}),
      MakeExtract(ExtractMethod::kEntryCount, u"*.jar|*.txt"),
      MakeExtract(ExtractMethod::kEntryCount, u"*.jar"),
  };
  // As a pattern, *.jar takes a.jar and the entry named "*.jar", which gives 2; as an exact name
  // it takes 1. The list *.jar|*.txt takes all 3 entries, and the extract limited to war takes 0
  // in a zip. The last extract repeats the first after the differing ones, so its 2 shows that
  // none of their answers leaked into it.
  const ScanResult r =
      Account(config, {Entry(u"a.jar", 1), Entry(u"*.jar", 1), Entry(u"b.txt", 1)}, u"zip");
  ASSERT_EQ(r.extractValues.size(), 6u);
  EXPECT_EQ(r.extractValues[0].intValue, 2);
  EXPECT_EQ(r.extractValues[1].fullText, u"a.jar\n*.jar\n");
  EXPECT_EQ(r.extractValues[2].intValue, 1);
  EXPECT_EQ(r.extractValues[3].intValue, 0);
  EXPECT_EQ(r.extractValues[4].intValue, 3);
  EXPECT_EQ(r.extractValues[5].intValue, 2);
}

TEST(RuleAccounting, ExtractThatDoesNotApplyStillCountsZero) {
  PluginConfig config;
  config.extracts = {
      MakeExtract(ExtractMethod::kEntryCount, u"*", {u"jar"}),
      MakeExtract(ExtractMethod::kEntryList, u"*", {u"jar"}),
  };
  const ScanResult r = Account(config, {Entry(u"a.class", 1)}, u"zip");
  // An extract whose filter excludes the archive ends like one without matches: a count has the
  // value "0", a list has no value.
  EXPECT_TRUE(r.extractValues[0].hasValue);
  EXPECT_EQ(r.extractValues[0].text, u"0");
  EXPECT_FALSE(r.extractValues[1].hasValue);
}

TEST(RuleAccounting, DataExtractsAreLeftToTheDataStep) {
  PluginConfig config;
  ExtractDef manifest;
  manifest.name = u"Main";
  manifest.entries = {u"META-INF/MANIFEST.MF"};
  manifest.method = ExtractMethod::kManifestValue;
  config.extracts = {manifest};
  RuleAccounting accounting = CreateRuleAccounting(config);
  AccountEntry(accounting, Entry(u"META-INF/MANIFEST.MF", 10));
  // The entry's name fits, but an extract that needs the entry's data is not counted or marked as
  // matched here.
  EXPECT_EQ(accounting.extractAccs[0].count, 0u);
  EXPECT_FALSE(accounting.extractAccs[0].matched);
  // Stands in for the step that reads the data. Finalising must hand this value on and not replace
  // it with an empty one, although the count is 0.
  accounting.extractAccs[0].value.hasValue = true;
  accounting.extractAccs[0].value.text = u"a.Main";
  ScanResult result;
  FinaliseAccounting(accounting, result);
  ASSERT_EQ(result.extractValues.size(), 1u);
  EXPECT_TRUE(result.extractValues[0].hasValue);
  EXPECT_EQ(result.extractValues[0].text, u"a.Main");
}

TEST(RuleAccounting, AppliesToArchiveComparesExtensionAndFormatNames) {
  struct Case {
    std::vector<std::u16string> extensions;
    std::vector<std::u16string> formats;
    std::u16string ext, formatName, formatChain;
    bool applies;
  };
  // An empty list sets no condition; if both lists are filled, both must fit, so jar with zip
  // fails on a tar. Case does not matter. A format must equal the format name or the whole chain:
  // for "tar+gzip", both "tar" and "tar+gzip" apply, but "gzip", a mere part of the chain, does
  // not.
  const Case cases[] = {
      {{}, {}, u"", u"", u"", true},
      {{u"jar"}, {}, u"jar", u"zip", u"zip", true},
      {{u"JAR"}, {}, u"jar", u"zip", u"zip", true},
      {{u"jar", u"war"}, {}, u"war", u"zip", u"zip", true},
      {{u"jar"}, {}, u"zip", u"zip", u"zip", false},
      {{u"jar"}, {}, u"", u"zip", u"zip", false},
      {{}, {u"tar"}, u"tgz", u"tar", u"tar+gzip", true},
      {{}, {u"tar+gzip"}, u"tgz", u"tar", u"tar+gzip", true},
      {{}, {u"gzip"}, u"tgz", u"tar", u"tar+gzip", false},
      {{}, {u"gzip"}, u"gz", u"gzip", u"gzip", true},
      {{u"jar"}, {u"zip"}, u"jar", u"tar", u"tar", false},
      {{u"jar"}, {u"ZIP"}, u"JAR", u"zip", u"zip", true},
  };
  for (const Case& c : cases) {
    ExtractDef extract;
    extract.extensions = c.extensions;
    extract.formats = c.formats;
    // Built without a config, because the comparison is meant to need only the three archive
    // fields set below.
    RuleAccounting accounting;
    accounting.archiveExt = c.ext;
    accounting.formatName = c.formatName;
    accounting.formatChain = c.formatChain;
    EXPECT_EQ(AppliesToArchive(extract, accounting), c.applies)
        << "ext=" << std::string(c.ext.begin(), c.ext.end());
  }
}

TEST(RuleAccounting, ArchiveExtensionIsTheLowerCasedTextAfterTheLastDot) {
  // A dot counts only in the last path component, after either kind of slash: "C:\\x.d\\archive"
  // has no extension. A dot at the end gives an empty one, and a leading dot is not special, so
  // ".hidden" gives "hidden". Lower-casing goes beyond ASCII.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"C:\\data\\app.JAR", u"jar"}, {u"/tmp/a.tar.gz", u"gz"},    {u"C:\\x.d\\archive", u""},
      {u"dir.v2/noext", u""},         {u"trailing.", u""},          {u"noext", u""},
      {u".hidden", u"hidden"},        {u"a.T\u00C4R", u"t\u00C4r"},
  };
  for (const auto& c : cases) EXPECT_EQ(ArchiveExtension(c.first), c.second);
}

TEST(RuleAccounting, MatchesEntryByPatternsOrOneExactName) {
  ExtractDef patterns;
  patterns.entriesArePatterns = true;
  patterns.entries = {u"BOOT-INF/lib/*.jar", u"lib/*.jar"};
  EXPECT_TRUE(MatchesEntry(patterns, u"lib/x/b.jar"));
  EXPECT_TRUE(MatchesEntry(patterns, u"boot-inf/LIB/a.JAR"));
  EXPECT_FALSE(MatchesEntry(patterns, u"app/lib/a.jar"));

  ExtractDef exact;
  exact.entries = {u"META-INF/MANIFEST.MF"};
  EXPECT_TRUE(MatchesEntry(exact, u"META-INF/MANIFEST.MF"));
  // Unlike patterns, an exact name is compared with its case.
  EXPECT_FALSE(MatchesEntry(exact, u"meta-inf/manifest.mf"));
  // Exact matching works with a single name only; with two, not even a listed name matches.
  exact.entries = {u"a.txt", u"b.txt"};
  EXPECT_FALSE(MatchesEntry(exact, u"a.txt"));
  // With no name to compare, nothing matches, not even an empty entry name.
  exact.entries.clear();
  EXPECT_FALSE(MatchesEntry(exact, u""));
}

}  // namespace
}  // namespace crateview
