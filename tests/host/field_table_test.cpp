// Column table, the two host functions that read it, ANSI copies into host
// buffers, configured-name clean-up and the detect string.
#include "host/field_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/config.h"

namespace crateview {
namespace {

// Builds field tables from small configurations and compares each column with values written out
// by hand, then reads the same tables through DescribeField and DefaultSortOrder. The tables share
// one layout: the 21 built-in columns come first, configured columns that are not full text
// follow, then the configured full-text ones, and "Entry list" closes the table. Many indices and
// sizes below rest on that count of 21, so adding a built-in column shifts them all. The copy
// functions are run on buffers prefilled with 'x', which shows both where the text ends and which
// bytes stay untouched.
struct Expected {
  const char16_t* name;
  int type;
  // Stands for two expectations at once: the units text "bytes|KB|MB|GB" and the isSize flag.
  bool sizeUnits;
  // 1 is ascending and -1 descending; in the list below the sizes and the dates are the descending
  // ones.
  int sortOrder;
};

// The position in this list is the expected builtinId, so order matters as much as content:
// "Format" is 0, "Total size" is 7 and "Volume" is 20.
const std::vector<Expected> kBuiltinColumns = {
    {u"Format", kFtStringW, false, 1},
    {u"Compression", kFtStringW, false, 1},
    {u"Library version", kFtStringW, false, 1},
    {u"Guess", kFtStringW, false, 1},
    {u"Entries", kFtNumeric64, false, 1},
    {u"Files", kFtNumeric64, false, 1},
    {u"Directories", kFtNumeric64, false, 1},
    {u"Total size", kFtNumeric64, true, -1},
    {u"Packed size", kFtNumeric64, true, -1},
    {u"Compression ratio", kFtNumericFloating, false, 1},
    {u"Newest entry", kFtDateTime, false, -1},
    {u"Oldest entry", kFtDateTime, false, -1},
    {u"Largest entry name", kFtStringW, false, 1},
    {u"Largest entry size", kFtNumeric64, true, -1},
    {u"Encrypted", kFtBoolean, false, 1},
    {u"Scan complete", kFtBoolean, false, 1},
    {u"Version newest", kFtDateTime, false, -1},
    {u"Version prev", kFtDateTime, false, -1},
    {u"Version 2", kFtDateTime, false, -1},
    {u"Version nb", kFtNumeric64, false, 1},
    {u"Volume", kFtStringW, false, 1},
};

// The pattern matches everything because these tests only look at the column a rule produces; only
// name, kind and type vary.
RuleDef Rule(const std::u16string& name, RuleKind kind, int type) {
  RuleDef rule;
  rule.name = name;
  rule.patterns = {u"*"};
  rule.kind = kind;
  rule.type = type;
  return rule;
}

ExtractDef Extract(const std::u16string& name, ExtractMethod method, int type) {
  ExtractDef extract;
  extract.name = name;
  extract.entries = {u"*"};
  extract.entriesArePatterns = true;
  extract.method = method;
  extract.type = type;
  return extract;
}

// Clears both lists explicitly, so the column counts in the tests do not depend on what a
// default-constructed PluginConfig contains.
PluginConfig EmptyConfig() {
  PluginConfig config;
  config.rules.clear();
  config.extracts.clear();
  return config;
}

TEST(FieldTable, WithoutRulesAndExtractsHoldsBuiltinsAndEntryList) {
  const FieldTable table = BuildFieldTable(EmptyConfig());
  // 21 built-ins plus "Entry list". The check has to stop the test on failure, because the loop
  // and table[21] below index without a bounds check.
  ASSERT_EQ(table.size(), 22u);
  for (std::size_t i = 0; i < kBuiltinColumns.size(); ++i) {
    SCOPED_TRACE(i);
    const FieldDef& field = table[i];
    EXPECT_EQ(field.name, kBuiltinColumns[i].name);
    EXPECT_EQ(field.type, kBuiltinColumns[i].type);
    EXPECT_EQ(field.units, kBuiltinColumns[i].sizeUnits ? u"bytes|KB|MB|GB" : u"");
    EXPECT_EQ(field.isSize, kBuiltinColumns[i].sizeUnits);
    EXPECT_EQ(field.isDate, kBuiltinColumns[i].type == kFtDateTime);
    EXPECT_EQ(field.source, FieldSource::kBuiltIn);
    EXPECT_EQ(field.builtinId, static_cast<int>(i));
    EXPECT_EQ(field.configIndex, -1);
    EXPECT_FALSE(field.isFullText);
    EXPECT_EQ(DefaultSortOrder(table, static_cast<int>(i)), kBuiltinColumns[i].sortOrder);
  }
  const FieldDef& entryList = table[21];
  EXPECT_EQ(entryList.name, u"Entry list");
  EXPECT_EQ(entryList.type, kFtFullTextW);
  EXPECT_TRUE(entryList.isFullText);
  // "Entry list" has the source kBuiltIn but no built-in id, so code that tells columns apart must
  // not take a built-in source as proof of a valid builtinId.
  EXPECT_EQ(entryList.builtinId, -1);
  EXPECT_EQ(entryList.configIndex, -1);
  EXPECT_EQ(entryList.source, FieldSource::kBuiltIn);
  // Index 22 is one past the last column, and type 0 is the answer for a column that does not
  // exist.
  EXPECT_EQ(DescribeField(table, 22, nullptr, nullptr, 0), 0);
}

TEST(FieldTable, BuiltInConfigurationHas34ColumnsWithFullTextLast) {
  const FieldTable table = BuildFieldTable(BuiltInConfig());
  const std::vector<std::u16string> tail = {
      u"JAR Main Class",    u"JAR Start Class",      u"JAR Version",
      u"JAR Class-Path",    u"JAR Class-Path Count", u"Embedded Libs Count",
      u"OSGi Import Count", u"OSGi Require Count",   u"Java Version",
      u"Embedded Libs",     u"OSGi Import",          u"OSGi Require",
      u"Entry list"};
  ASSERT_EQ(table.size(), 34u);
  for (std::size_t i = 0; i < tail.size(); ++i) {
    EXPECT_EQ(table[21 + i].name, tail[i]) << 21 + i;
    // The first nine names are regular columns, at 21 to 29; from table[30] on all are full text.
    EXPECT_EQ(table[21 + i].isFullText, i >= 9) << 21 + i;
  }
  // Extract columns keep their position in the configuration.
  EXPECT_EQ(table[21].configIndex, 0);
  // Moving the full-text columns back changes their place in the table but not their configIndex.
  // "Embedded Libs" has index 6 yet stands at 30, while "Java Version" has index 11 and stands
  // before it at 29.
  EXPECT_EQ(table[26].configIndex, 5);
  EXPECT_EQ(table[30].configIndex, 6);
  EXPECT_EQ(table[32].configIndex, 10);
  EXPECT_EQ(table[29].configIndex, 11);
}

// Rules are collected before extracts, and the split into regular and full-text columns keeps that
// order within each group. R2 becomes full text through its kind although it asks for kFtStringW,
// while E1, a manifest list with the same type, stays regular.
TEST(FieldTable, FullTextColumnsMoveBehindRegularOnesInCollectedOrder) {
  PluginConfig config = EmptyConfig();
  config.rules = {Rule(u"R1", RuleKind::kCount, kFtNumeric64),
                  Rule(u"R2", RuleKind::kEntryList, kFtStringW)};
  config.extracts = {Extract(u"E1", ExtractMethod::kManifestList, kFtStringW),
                     Extract(u"E2", ExtractMethod::kManifestList, kFtFullTextW)};
  const FieldTable table = BuildFieldTable(config);
  ASSERT_EQ(table.size(), 26u);
  const std::vector<std::u16string> names = {u"R1", u"E1", u"R2", u"E2", u"Entry list"};
  const std::vector<FieldSource> sources = {FieldSource::kRule, FieldSource::kExtract,
                                            FieldSource::kRule, FieldSource::kExtract,
                                            FieldSource::kBuiltIn};
  // Rules and extracts are numbered separately, so an index identifies a column only together with
  // its source: R1 and E1 both have 0.
  const std::vector<int> indices = {0, 0, 1, 1, -1};
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(table[21 + i].name, names[i]);
    EXPECT_EQ(table[21 + i].source, sources[i]);
    EXPECT_EQ(table[21 + i].configIndex, indices[i]);
    EXPECT_EQ(table[21 + i].builtinId, -1);
  }
}

// An entry list is forced to kFtFullTextW whatever type is configured, so "names" loses its date
// type and is not flagged as a date either. A column configured as kFtFullText keeps that type and
// still counts as full text.
TEST(FieldTable, ConfiguredColumnFlagsFollowKindMethodAndType) {
  PluginConfig config = EmptyConfig();
  config.rules = {Rule(u"list as number", RuleKind::kEntryList, kFtNumeric64),
                  Rule(u"size", RuleKind::kTotalSize, kFtNumeric64),
                  Rule(u"when", RuleKind::kNewest, kFtDateTime),
                  Rule(u"text", RuleKind::kFirstName, kFtFullText)};
  config.extracts = {Extract(u"bytes", ExtractMethod::kEntrySize, kFtNumeric32),
                     Extract(u"names", ExtractMethod::kEntryList, kFtDateTime)};
  const FieldTable table = BuildFieldTable(config);
  ASSERT_EQ(table.size(), 28u);

  struct Case {
    std::u16string name;
    int type;
    bool fullText, date, size;
    int sortOrder;
  };
  const std::vector<Case> cases = {
      {u"size", kFtNumeric64, false, false, true, -1},
      {u"when", kFtDateTime, false, true, false, -1},
      {u"bytes", kFtNumeric32, false, false, true, -1},
      {u"list as number", kFtFullTextW, true, false, false, 1},
      {u"text", kFtFullText, true, false, false, 1},
      {u"names", kFtFullTextW, true, false, false, 1},
      {u"Entry list", kFtFullTextW, true, false, false, 1},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const FieldDef& field = table[21 + i];
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    EXPECT_EQ(field.name, c.name);
    EXPECT_EQ(field.type, c.type);
    EXPECT_EQ(field.isFullText, c.fullText);
    EXPECT_EQ(field.isDate, c.date);
    EXPECT_EQ(field.isSize, c.size);
    // Only built-in size columns carry units; a configured size column gets the isSize flag and
    // descending order without them.
    EXPECT_TRUE(field.units.empty());
    EXPECT_EQ(DefaultSortOrder(table, static_cast<int>(21 + i)), c.sortOrder);
  }
}

TEST(FieldTable, SortOrderOfInvalidIndicesIsAscending) {
  const FieldTable table = BuildFieldTable(EmptyConfig());
  // Index 21 is "Entry list", the last column of this table; the other three lie outside it and
  // get the same answer instead of a read out of bounds.
  for (int index : {-5, -1, 21, 1000}) EXPECT_EQ(DefaultSortOrder(table, index), 1) << index;
}

TEST(FieldTable, DescribeFieldWritesNameAndUnitsCutToTheBuffer) {
  const FieldTable table = BuildFieldTable(EmptyConfig());
  char name[64];
  char units[64];
  EXPECT_EQ(DescribeField(table, 7, name, units, sizeof(name)), kFtNumeric64);
  EXPECT_STREQ(name, "Total size");
  EXPECT_STREQ(units, "bytes|KB|MB|GB");

  std::memset(name, 'x', sizeof(name));
  std::memset(units, 'x', sizeof(units));
  // The size counts the terminator and applies to each buffer separately: 5 leaves four
  // characters, "Tota" and "byte", with the zero at index 4. Index 5 must therefore still hold the
  // fill.
  EXPECT_EQ(DescribeField(table, 7, name, units, 5), kFtNumeric64);
  EXPECT_STREQ(name, "Tota");
  EXPECT_STREQ(units, "byte");
  EXPECT_EQ(name[5], 'x');

  EXPECT_EQ(DescribeField(table, 0, name, units, sizeof(name)), kFtStringW);
  // The buffer still held "byte" from the call before, so a column without units has to write an
  // empty string rather than skip the copy.
  EXPECT_STREQ(units, "");
  EXPECT_EQ(DescribeField(table, 21, name, units, sizeof(name)), kFtFullTextW);
  EXPECT_STREQ(name, "Entry list");
}

TEST(FieldTable, DescribeFieldLeavesUnusableBuffersAloneAndStillAnswersTheType) {
  const FieldTable table = BuildFieldTable(EmptyConfig());
  char name[8];
  char units[8];
  for (int size : {0, -1}) {
    std::memset(name, 'x', sizeof(name));
    std::memset(units, 'x', sizeof(units));
    EXPECT_EQ(DescribeField(table, 7, name, units, size), kFtNumeric64);
    EXPECT_EQ(name[0], 'x');
    EXPECT_EQ(units[0], 'x');
  }
  // Null buffers with a usable size are a separate case from a size of zero or less; the type is
  // still returned.
  EXPECT_EQ(DescribeField(table, 7, nullptr, nullptr, 8), kFtNumeric64);
  std::memset(name, 'x', sizeof(name));
  // For an index outside the table the buffer stays as it was, even though it is large enough.
  EXPECT_EQ(DescribeField(table, -1, name, units, sizeof(name)), 0);
  EXPECT_EQ(DescribeField(table, 22, name, units, sizeof(name)), 0);
  EXPECT_EQ(name[0], 'x');
}

// The size includes the terminator. "Scanning..." has 11 characters, so 12 bytes hold it whole, 11
// cut it to "Scanning.." and 1 leaves only the terminator.
TEST(CopyToHostAnsi, CutsInBytesAndAlwaysTerminates) {
  struct Case {
    std::u16string text;
    int size;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {u"Scanning...", 64, "Scanning..."},
      {u"Scanning...", 12, "Scanning..."},
      {u"Scanning...", 11, "Scanning.."},
      {u"Scanning...", 1, ""},
      {u"", 8, ""},
      // Windows-1252: U+00E9 is the single byte E9.
      {u"caf\u00e9", 8, "caf\xe9"},
      // A character the code page lacks becomes its default character.
      {u"a\u4e2db", 8, "a?b"},
  };
  for (const Case& c : cases) {
    char buffer[64];
    // With this fill a missing terminator shows up as trailing 'x' characters in the comparison.
    std::memset(buffer, 'x', sizeof(buffer));
    CopyToHostAnsi(c.text, buffer, c.size);
    EXPECT_EQ(std::string(buffer), c.expected);
  }
}

TEST(CopyToHostAnsi, WritesNothingWithoutAUsableBuffer) {
  char buffer[4] = {'x', 'x', 'x', 'x'};
  CopyToHostAnsi(u"abc", buffer, 0);
  CopyToHostAnsi(u"abc", buffer, -3);
  CopyToHostAnsi(u"abc", nullptr, 4);
  // The buffer has no terminator, so the length is passed explicitly.
  EXPECT_EQ(std::string(buffer, 4), "xxxx");
}

// Each ':', '.' or '|' becomes one blank, and trimming comes afterwards, which is why ".Total."
// loses both ends. Inner blanks are not merged: "Java: version" ends up with two. Trimming also
// covers the wide space U+3000.
TEST(SanitizeFieldName, ReplacesSeparatorsAndTrimsWhiteSpace) {
  struct Case {
    std::u16string name;
    std::u16string expected;
  };
  const std::vector<Case> cases = {
      {u"Java: version", u"Java  version"},
      {u"a.b.c", u"a b c"},
      {u"x|y", u"x y"},
      {u".Total.", u"Total"},
      {u"  \tName\r\n", u"Name"},
      {u" : . | ", u""},
      {u"", u""},
      {u"Inner  blanks stay", u"Inner  blanks stay"},
      {u"\u3000wide space\u3000", u"wide space"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SanitizeFieldName(c.name), c.expected) << std::string(c.name.begin(), c.name.end());
  }
}

// The name consists only of separators and blanks and is empty after the clean-up. The column
// still takes its place, giving 21 + 1 + 1 = 23, so later columns do not shift.
TEST(SanitizeFieldName, ColumnWithEmptyNameIsStillAdded) {
  PluginConfig config = EmptyConfig();
  config.rules = {Rule(u" ::: ", RuleKind::kCount, kFtNumeric64)};
  const FieldTable table = BuildFieldTable(config);
  ASSERT_EQ(table.size(), 23u);
  EXPECT_EQ(table[21].name, u"");
  EXPECT_EQ(table[21].source, FieldSource::kRule);
}

// The extension list is written as three adjacent literals that the compiler joins, so it counts
// as one element.
const std::vector<std::string> kDetectAlternatives = {
    "EXT=\"7Z|A|AAR|APK|AR|BZ2|CAB|CBZ|CBR|CPIO|DEB|DOCX|EAR|EPUB|GZ|IPA|ISO|JAR|JMOD|LHA|LZH|LZ|"
    "LZ4|LZMA|NUPKG|ODP|ODS|ODT|PPTX|RAR|RPM|TAZ|TAR|TBZ|TBZ2|TGZ|TXZ|TZST|UU|UUE|WAR|WARC|WHL|"
    "WIM|XAR|XLSX|XPI|XZ|Z|ZIP|ZIPX|ZPAQ|ZST\"",
    "[0]=\"P\" & [1]=\"K\"",
    "[0]=\"7\" & [1]=\"z\" & [2]=188 & [3]=175 & [4]=39 & [5]=28",
    "[0]=\"R\" & [1]=\"a\" & [2]=\"r\" & [3]=\"!\"",
    "[0]=\"M\" & [1]=\"S\" & [2]=\"C\" & [3]=\"F\"",
    "[0]=\"B\" & [1]=\"Z\" & [2]=\"h\"",
    "[0]=31 & [1]=139",
    "[0]=31 & [1]=157",
    "[0]=253 & [1]=\"7\" & [2]=\"z\" & [3]=\"X\" & [4]=\"Z\"",
    "[0]=40 & [1]=181 & [2]=47 & [3]=253",
    "[0]=4 & [1]=34 & [2]=\"M\" & [3]=24",
    "[0]=\"!\" & [1]=\"<\" & [2]=\"a\" & [3]=\"r\" & [4]=\"c\" & [5]=\"h\"",
    "[0]=\"x\" & [1]=\"a\" & [2]=\"r\" & [3]=\"!\"",
    "[0]=\"W\" & [1]=\"A\" & [2]=\"R\" & [3]=\"C\"",
    "[0]=237 & [1]=\"a\" & [2]=\"b\" & [3]=\"e\" & [4]=\"e\" & [5]=\"d\"",
    "[0]=\"L\" & [1]=\"Z\" & [2]=\"I\" & [3]=\"P\"",
    "[0]=\"0\" & [1]=\"7\" & [2]=\"0\" & [3]=\"7\"",
    "[0]=\"7\" & [1]=\"k\" & [2]=\"S\" & [3]=\"t\"",
    "[0]=\"z\" & [1]=\"P\" & [2]=\"Q\"",
    "[257]=\"u\" & [258]=\"s\" & [259]=\"t\" & [260]=\"a\" & [261]=\"r\"",
    "EXT=\"*\"",
};

TEST(DetectString, IsTheAlternativesJoinedByBars) {
  ASSERT_EQ(kDetectAlternatives.size(), 21u);
  std::string joined;
  for (const std::string& alternative : kDetectAlternatives) {
    if (!joined.empty()) joined += " | ";
    joined += alternative;
  }
  // Spelled out as a number, so a change to any alternative must also be made here and in the
  // sizes of the next test.
  EXPECT_EQ(joined.size(), 991u);
  EXPECT_EQ(std::string(kDetectString), joined);
  EXPECT_EQ(std::strlen(kDetectString), kDetectStringLength);
}

// 992 is the smallest size that holds all 991 characters with the terminator; 991 already loses
// the last one.
TEST(DetectString, CopyIsCutToTheBuffer) {
  const std::string full(kDetectString);
  struct Case {
    int size;
    std::size_t copied;
  };
  for (const Case& c :
       std::vector<Case>{{1, 0}, {2, 1}, {100, 99}, {991, 990}, {992, 991}, {2000, 991}}) {
    std::vector<char> buffer(2100, 'x');
    CopyDetectString(buffer.data(), c.size);
    EXPECT_EQ(std::string(buffer.data()), full.substr(0, c.copied)) << c.size;
    // The terminator sits at index `copied`; the byte after it must be untouched, so the rest of
    // the buffer is not padded.
    EXPECT_EQ(buffer[c.copied + 1], 'x') << c.size;
  }
  std::vector<char> untouched(16, 'x');
  CopyDetectString(untouched.data(), 0);
  CopyDetectString(untouched.data(), -7);
  CopyDetectString(nullptr, 100);
  EXPECT_EQ(std::string(untouched.begin(), untouched.end()), std::string(16, 'x'));
}

}  // namespace
}  // namespace crateview
