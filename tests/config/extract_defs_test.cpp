// The [Extract] header test, methods, separators, filters and the [Extract]
// section.
#include "config/extract_defs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "test_support/platform_temp_dir.h"

namespace crateview {
namespace {

using test::TempDir;
using Pieces = std::vector<std::u16string>;

// Writes each code unit low byte first, so '[' (0x5B) becomes the bytes 5B 00. No byte-order mark
// is added; a caller that wants one puts it in front, which lets the same helper build the case
// without a mark.
std::string Utf16Le(const std::u16string& text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

// A header counts only when it stands alone on its line, apart from blanks and tabs around it.
// Letter case is ignored, and CR, LF or CRLF may end the line. UTF-16LE is recognised by its
// byte-order mark alone: the same text without the mark gives false. The odd-length case has 2 +
// 18 + 1 = 21 bytes, and the leftover byte must not hide the header.
TEST(HasExtractSectionTest, HeaderLineIsFoundInEveryStoredForm) {
  const std::string bom16 = "\xFF\xFE";
  const struct {
    const char* label;
    std::string bytes;
    bool expected;
  } cases[] = {
      {"plain", "[Rules]\r\nCount=0\r\n[Extract]\r\nCount=0\r\n", true},
      {"capitals", "[EXTRACT]\n", true},
      {"indented with blanks and tabs", "  \t[Extract]  \r\n", true},
      {"last line without line end", "x=1\r\n[extract]", true},
      {"carriage returns only", "a=1\r[Extract]\rb=2", true},
      {"comment after the header", "[Extract] ; mine\r\n", false},
      {"blank inside the brackets", "[ Extract ]\r\n", false},
      {"other section name", "[Extractor]\r\n[Extracts]\r\n", false},
      {"inside a value", "[Rules]\r\n1_Name=[Extract]\r\n", false},
      {"no section", "[Rules]\r\nCount=1\r\n", false},
      {"UTF-8 with byte-order mark", "\xEF\xBB\xBF[Extract]\r\n", true},
      {"UTF-8 bytes around", "1_Name=caf\xC3\xA9\r\n[Extract]\r\n", true},
      {"UTF-16LE with byte-order mark", bom16 + Utf16Le(u"[Limits]\r\n[Extract]\r\n"), true},
      {"UTF-16LE with byte-order mark, odd length", bom16 + Utf16Le(u"[Extract]") + "\n", true},
      {"UTF-16LE without byte-order mark", Utf16Le(u"[Extract]\r\n"), false},
      {"byte-order mark only", bom16, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    EXPECT_EQ(HasExtractSection(dir.WriteFile(u"crateview.ini", c.bytes)), c.expected);
  }
}

// None of these is an error for the caller: an empty file, a missing path and a directory all
// simply report no header.
TEST(HasExtractSectionTest, EmptyMissingOrOversizedFilesHaveNoHeader) {
  TempDir dir;
  EXPECT_FALSE(HasExtractSection(dir.WriteFile(u"empty.ini", "")));
  EXPECT_FALSE(HasExtractSection(dir.FilePath(u"missing.ini")));
  EXPECT_FALSE(HasExtractSection(dir.MakeDirectory(u"folder.ini")));

  // The header stands at the very start and the rest is filled with spaces, so only the size can
  // decide the result. 4194304 bytes are still accepted and one byte more gives false, which makes
  // the limit inclusive.
  std::string exactly4MiB = "[Extract]\r\n";
  exactly4MiB.resize(4194304, ' ');
  EXPECT_TRUE(HasExtractSection(dir.WriteFile(u"big.ini", exactly4MiB)));
  EXPECT_FALSE(HasExtractSection(dir.WriteFile(u"bigger.ini", exactly4MiB + " ")));
}

// Unknown and empty names fall back to kManifestValue instead of failing. Blanks are removed at
// the ends only, so "manifest list" with its inner blank is an unknown name and takes that
// fallback. "classversion" and "JavaVersion" are two names for one method.
TEST(ParseExtractMethodTest, NamesAreTrimmedAndFolded) {
  const struct {
    std::u16string text;
    ExtractMethod expected;
  } cases[] = {
      {u"", ExtractMethod::kManifestValue},
      {u"manifestvalue", ExtractMethod::kManifestValue},
      {u"unknown", ExtractMethod::kManifestValue},
      {u"manifestlist", ExtractMethod::kManifestList},
      {u" ManifestListCount ", ExtractMethod::kManifestListCount},
      {u"propertieskey", ExtractMethod::kPropertiesKey},
      {u"REGEX", ExtractMethod::kRegex},
      {u"entrycount", ExtractMethod::kEntryCount},
      {u"entrysize", ExtractMethod::kEntrySize},
      {u"entrynewest", ExtractMethod::kEntryNewest},
      {u"entrylist", ExtractMethod::kEntryList},
      {u"firstname", ExtractMethod::kFirstName},
      {u"classversion", ExtractMethod::kClassVersion},
      {u"JavaVersion", ExtractMethod::kClassVersion},
      {u"manifest list", ExtractMethod::kManifestValue},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseExtractMethod(c.text), c.expected) << ::testing::PrintToString(c.text);
  }
}

// Lists the eleven methods one by one, six with data and five without. A method added to the
// enumeration needs its own line here, since nothing loops over the values.
TEST(IsDataMethodTest, OnlyMethodsThatReadEntryData) {
  EXPECT_TRUE(IsDataMethod(ExtractMethod::kManifestValue));
  EXPECT_TRUE(IsDataMethod(ExtractMethod::kManifestList));
  EXPECT_TRUE(IsDataMethod(ExtractMethod::kManifestListCount));
  EXPECT_TRUE(IsDataMethod(ExtractMethod::kPropertiesKey));
  EXPECT_TRUE(IsDataMethod(ExtractMethod::kRegex));
  EXPECT_TRUE(IsDataMethod(ExtractMethod::kClassVersion));
  EXPECT_FALSE(IsDataMethod(ExtractMethod::kEntryCount));
  EXPECT_FALSE(IsDataMethod(ExtractMethod::kEntrySize));
  EXPECT_FALSE(IsDataMethod(ExtractMethod::kEntryNewest));
  EXPECT_FALSE(IsDataMethod(ExtractMethod::kEntryList));
  EXPECT_FALSE(IsDataMethod(ExtractMethod::kFirstName));
}

TEST(ParseSeparatorTest, NamesOrTheFirstCharacter) {
  const struct {
    std::u16string text;
    char16_t expected;
  } cases[] = {
      {u"", u' '},      {u"   ", u' '},       {u"space", u' '},       {u"WhiteSpace", u' '},
      {u"comma", u','}, {u"semicolon", u';'}, {u";", u';'},           {u"newline", u'\n'},
      {u"line", u'\n'}, {u"tab", u'\t'},      {u"|", u'|'},           {u"X", u'x'},
      {u" /x ", u'/'},  {u"commas", u'c'},    {u"\u00C9", u'\u00C9'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseSeparator(c.text), c.expected) << ::testing::PrintToString(c.text);
  }
}

// Blanks and semicolons both end a term, so "ext: jar" is an empty ext term followed by a bare
// word, and neither adds anything. One leading "*." or "." is taken off each piece and empty
// pieces are dropped: "*.|.|*.*|..x" leaves "*" and ".x". Only the first colon separates the
// prefix, and duplicates are kept.
TEST(ParseFilterTest, ExtensionAndFormatTerms) {
  const struct {
    std::u16string text;
    Pieces extensions;
    Pieces formats;
  } cases[] = {
      {u"ext:*.JAR|.war fmt:ZIP", {u"jar", u"war"}, {u"zip"}},
      {u"ext:jar|war;format:zip", {u"jar", u"war"}, {u"zip"}},
      {u"ext: jar", {}, {}},
      {u"Extension:ear;;  FORMAT:7zip|tar ", {u"ear"}, {u"7zip", u"tar"}},
      {u"ext:jar ext:jar", {u"jar", u"jar"}, {}},
      {u"size:10 jar ext:", {}, {}},
      {u"ext:*.|.|*.*|..x", {u"*", u".x"}, {}},
      {u"ext:a:b", {u"a:b"}, {}},
      {u"", {}, {}},
  };
  for (const auto& c : cases) {
    // A new definition for each row keeps the terms of one row out of the next.
    ExtractDef def;
    ParseFilter(c.text, def);
    EXPECT_EQ(def.extensions, c.extensions) << ::testing::PrintToString(c.text);
    EXPECT_EQ(def.formats, c.formats) << ::testing::PrintToString(c.text);
  }
}

// Runs the text through a real file and the complete LoadConfig path. The load is checked with
// EXPECT_TRUE because the fatal ASSERT form cannot be used in a function that returns a value. The
// extracts are returned by value and so do not depend on the local config.
std::vector<ExtractDef> LoadExtracts(const std::string& file) {
  TempDir dir;
  const std::u16string path = dir.WriteFile(u"crateview.ini", file);
  PluginConfig config;
  EXPECT_TRUE(LoadConfig(path, config));
  return config.extracts;
}

// The header line alone switches the built-in extracts off, even with no Count or with Count=0,
// where the numbered keys below are ignored. This is how a user asks for no extracts at all. A
// file that has only other sections keeps the built-in list.
TEST(ExtractSectionTest, AnExtractHeaderReplacesTheBuiltInExtracts) {
  EXPECT_TRUE(LoadExtracts("[Extract]\r\n").empty());
  EXPECT_TRUE(LoadExtracts("[Extract]\r\nCount=0\r\n1_Name=x\r\n1_Entry=a\r\n").empty());
  EXPECT_EQ(LoadExtracts("[Rules]\r\nCount=0\r\n").size(), BuiltInConfig().extracts.size());
}

TEST(ExtractSectionTest, KeysWithoutAHeaderLineAreNotRead) {
  // The INI reader would find the section; the raw header test does not.
  const auto extracts = LoadExtracts("[Extract] ; mine\r\nCount=1\r\n1_Name=x\r\n1_Entry=a\r\n");
  // One definition would be the result if the section had been read, so the size already tells the
  // two outcomes apart.
  ASSERT_EQ(extracts.size(), BuiltInConfig().extracts.size());
  EXPECT_EQ(extracts[0].name, u"JAR Main Class");
}

// Of six numbered definitions four survive: 3 has no entry and 4 has no name. The results close
// up, so indexes 0 to 3 hold definitions 1, 2, 5 and 6.
TEST(ExtractSectionTest, DefinitionsAreReadWithTheirDefaults) {
  const auto extracts = LoadExtracts(
      "[Extract]\r\n"
      "Count=6\r\n"
      "1_Name=Vendor\r\n"
      "1_Entry=META-INF/MANIFEST.MF\r\n"
      "1_Key=Implementation-Vendor\r\n"
      "2_Name=Both given\r\n"
      "2_Entry=a.txt\r\n"
      "2_EntryPattern= *.properties | conf/*.props \r\n"
      "2_Method= PropertiesKey \r\n"
      "2_Key=app.version\r\n"
      "2_Type=Numeric\r\n"
      "2_Separator=semicolon\r\n"
      "2_StripParameters=1\r\n"
      "2_IgnoreCase=-1\r\n"
      "2_Filter=ext:*.JAR|.war fmt:ZIP\r\n"
      "3_Name=No entry\r\n"
      "3_Method=entrycount\r\n"
      "4_Entry=x\r\n"
      "5_Name=Two names\r\n"
      "5_Entry=a.txt|b.txt\r\n"
      "5_Method=regex\r\n"
      "5_Key=Version: (\\d+);x ;cut here\r\n"
      "5_Separator=|\r\n"
      "6_Name=Pattern only\r\n"
      "6_EntryPattern=;odd|*.class\r\n"
      "6_Method=JavaVersion\r\n"
      "6_Separator=;\r\n");
  ASSERT_EQ(extracts.size(), 4u);

  // Only name, entry and key are given here, so the remaining checks show the defaults: manifest
  // value, wide string, space separator, flags off and no filters.
  const ExtractDef& vendor = extracts[0];
  EXPECT_EQ(vendor.name, u"Vendor");
  EXPECT_EQ(vendor.entries, (Pieces{u"META-INF/MANIFEST.MF"}));
  EXPECT_FALSE(vendor.entriesArePatterns);
  EXPECT_EQ(vendor.method, ExtractMethod::kManifestValue);
  EXPECT_EQ(vendor.key, u"Implementation-Vendor");
  EXPECT_EQ(vendor.type, kFtStringW);
  EXPECT_EQ(vendor.separator, u' ');
  EXPECT_FALSE(vendor.stripParameters);
  EXPECT_FALSE(vendor.ignoreCase);
  EXPECT_TRUE(vendor.extensions.empty());
  EXPECT_TRUE(vendor.formats.empty());

  const ExtractDef& both = extracts[1];
  // When both keys are present the pattern wins and a.txt from 2_Entry is dropped. The pieces are
  // split at '|' and trimmed.
  EXPECT_EQ(both.entries, (Pieces{u"*.properties", u"conf/*.props"}));
  EXPECT_TRUE(both.entriesArePatterns);
  EXPECT_EQ(both.method, ExtractMethod::kPropertiesKey);
  EXPECT_EQ(both.type, kFtNumeric64);
  EXPECT_EQ(both.separator, u';');
  EXPECT_TRUE(both.stripParameters);
  // The file says -1; a flag is on for a nonzero number, not just for 1.
  EXPECT_TRUE(both.ignoreCase);
  EXPECT_EQ(both.extensions, (Pieces{u"jar", u"war"}));
  EXPECT_EQ(both.formats, (Pieces{u"zip"}));

  const ExtractDef& twoNames = extracts[2];
  EXPECT_EQ(twoNames.name, u"Two names");
  EXPECT_EQ(twoNames.entries, (Pieces{u"a.txt", u"b.txt"}));
  EXPECT_FALSE(twoNames.entriesArePatterns);
  EXPECT_EQ(twoNames.method, ExtractMethod::kRegex);
  // The key is cut at the semicolon that follows a blank, while the one in ";x" stays because it
  // follows a parenthesis.
  EXPECT_EQ(twoNames.key, u"Version: (\\d+);x");
  EXPECT_EQ(twoNames.separator, u'|');

  const ExtractDef& patternOnly = extracts[3];
  // A pattern list is not searched for inline comments, so the leading semicolon remains part of
  // the first pattern.
  EXPECT_EQ(patternOnly.entries, (Pieces{u";odd", u"*.class"}));
  EXPECT_TRUE(patternOnly.entriesArePatterns);
  EXPECT_EQ(patternOnly.method, ExtractMethod::kClassVersion);
  EXPECT_EQ(patternOnly.separator, u';');
}

}  // namespace
}  // namespace crateview
