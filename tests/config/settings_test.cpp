// Reading the settings file: inline comments, numbered keys, the [Limits]
// section with its clamps, and what LoadConfig does without a usable file.
#include "config/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "config/config.h"
#include "test_support/platform_temp_dir.h"

namespace crateview {
namespace {

using test::TempDir;

TEST(StripInlineCommentTest, CutsAtASemicolonThatFollowsWhiteSpace) {
  const struct {
    std::u16string text;
    std::u16string expected;
  } cases[] = {
      {u"Main Class ; shown in the header", u"Main Class"},
      {u"Main Class\t;remark", u"Main Class"},
      {u"  padded  ", u"padded"},
      {u";leading semicolon", u";leading semicolon"},
      {u"  ;leading after blanks", u";leading after blanks"},
      {u"word;stays", u"word;stays"},
      {u"a;b ;c ;d", u"a;b"},
      {u"a ; ", u"a"},
      {u" ; ", u";"},
      {u"", u""},
      {u"x \u00A0;y", u"x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StripInlineComment(c.text), c.expected) << ::testing::PrintToString(c.text);
  }
}

// The number is plain decimal without leading zeros, so a key written as "01_Name" in a file would
// not be the one asked for.
TEST(NumberedKeyTest, NumberUnderscoreProperty) {
  EXPECT_EQ(NumberedKey(1, u"Name"), u"1_Name");
  EXPECT_EQ(NumberedKey(12, u"Method"), u"12_Method");
  EXPECT_EQ(NumberedKey(100, u"IgnoreCase"), u"100_IgnoreCase");
}

// The built-in values themselves are checked by BuiltInConfigTest.
void ExpectBuiltInLimits(const PluginConfig& config) {
  const PluginConfig builtIn = BuiltInConfig();
  EXPECT_EQ(config.MaxEntryBytes, builtIn.MaxEntryBytes);
  EXPECT_EQ(config.MaxTotalExtractBytes, builtIn.MaxTotalExtractBytes);
  EXPECT_EQ(config.ScanTimeoutMs, builtIn.ScanTimeoutMs);
  EXPECT_EQ(config.MaxEntries, builtIn.MaxEntries);
  EXPECT_EQ(config.CacheEntries, builtIn.CacheEntries);
  EXPECT_EQ(config.CacheEvictSeconds, builtIn.CacheEvictSeconds);
  EXPECT_EQ(config.CacheMaxMB, builtIn.CacheMaxMB);
  EXPECT_EQ(config.MaxRegexBytes, builtIn.MaxRegexBytes);
  EXPECT_EQ(config.DebugLevel, builtIn.DebugLevel);
  EXPECT_TRUE(config.rules.empty());
  ASSERT_EQ(config.extracts.size(), builtIn.extracts.size());
  // Names alone are compared, which is enough to tell the built-in list from an empty or a
  // different one.
  for (std::size_t i = 0; i < builtIn.extracts.size(); ++i) {
    EXPECT_EQ(config.extracts[i].name, builtIn.extracts[i].name);
  }
}

// Each field set here differs from its built-in value: three rules instead of none, no extracts
// instead of twelve, 7 instead of 500000 entries. If LoadConfig left old content in place,
// ExpectBuiltInLimits or the checks on loaded and iniPath would show it.
PluginConfig Dirty() {
  PluginConfig config;
  config.rules.resize(3);
  config.extracts.clear();
  config.MaxEntries = 7;
  config.loaded = true;
  config.iniPath = u"stale";
  return config;
}

// False does not mean that the output is unusable. The config is reset completely and can be used
// with its built-in values; the return value only says that no file was read.
TEST(LoadConfigTest, EmptyPathGivesTheBuiltInConfiguration) {
  PluginConfig config = Dirty();
  EXPECT_FALSE(LoadConfig(u"", config));
  EXPECT_FALSE(config.loaded);
  EXPECT_EQ(config.iniPath, u"");
  ExpectBuiltInLimits(config);
}

TEST(LoadConfigTest, MissingFileKeepsItsPathButNothingElse) {
  TempDir dir;
  const std::u16string path = dir.FilePath(u"crateview.ini");
  PluginConfig config = Dirty();
  EXPECT_FALSE(LoadConfig(path, config));
  EXPECT_FALSE(config.loaded);
  // The path is kept although loading failed, so it does not show whether a file was read; loaded
  // does.
  EXPECT_EQ(config.iniPath, path);
  ExpectBuiltInLimits(config);
}

// The path exists here, so a mere test for existence would not be enough to tell that there is no
// file to read.
TEST(LoadConfigTest, DirectoryIsNotASettingsFile) {
  TempDir dir;
  const std::u16string path = dir.MakeDirectory(u"crateview.ini");
  PluginConfig config = Dirty();
  EXPECT_FALSE(LoadConfig(path, config));
  EXPECT_FALSE(config.loaded);
  ExpectBuiltInLimits(config);
}

// Being readable is sufficient for success; known content is not required. Since there is no
// [Extract] header either, the built-in extracts stay.
TEST(LoadConfigTest, FileWithoutKnownSectionsIsLoadedWithBuiltInValues) {
  TempDir dir;
  const std::u16string path =
      dir.WriteFile(u"crateview.ini", "; nothing here\r\n[Other]\r\nx=1\r\n");
  PluginConfig config = Dirty();
  EXPECT_TRUE(LoadConfig(path, config));
  EXPECT_TRUE(config.loaded);
  EXPECT_EQ(config.iniPath, path);
  ExpectBuiltInLimits(config);
}

// Zero bytes count as a loaded file, in contrast to a missing one, and the values are the same in
// both cases.
TEST(LoadConfigTest, EmptyFileIsLoadedWithBuiltInValues) {
  TempDir dir;
  const std::u16string path = dir.WriteFile(u"crateview.ini", "");
  PluginConfig config;
  EXPECT_TRUE(LoadConfig(path, config));
  EXPECT_TRUE(config.loaded);
  ExpectBuiltInLimits(config);
}

// The table rows fill this struct by position, so the order of the fields must stay in step with
// the nine numbers in each row.
struct Limits {
  std::int32_t maxEntryBytes, maxTotalExtractBytes, scanTimeoutMs, maxEntries, cacheEntries,
      cacheEvictSeconds, cacheMaxMB, maxRegexBytes, debugLevel;
};

// The entry limit is settled first and the total is then raised to at least that value: 20000000
// becomes 16777216, and a total of 100 follows it up to 16777216. An entry limit of zero or less
// gives this 16 MiB ceiling, not the built-in 1 MiB. Other non-positive limits return to their
// built-in values, except that zero is valid for cache age and size. DebugLevel is clamped to 0
// through 9 instead.
TEST(LoadConfigTest, LimitsAreReadAndClampedInOrder) {
  const struct {
    const char* label;
    std::string limits;
    Limits expected;
  } cases[] = {
      {"all absent", "", {1048576, 33554432, 15000, 500000, 65536, 3600, 256, 65536, 0}},
      {"all in range",
       "MaxEntryBytes=4096\r\nMaxTotalExtractBytes=8192\r\nScanTimeoutMs=250\r\n"
       "MaxEntries=10\r\nCacheEntries=2\r\nCacheEvictSeconds=60\r\nCacheMaxMB=16\r\n"
       "MaxRegexBytes=100\r\nDebugLevel=5\r\n",
       {4096, 8192, 250, 10, 2, 60, 16, 100, 5}},
      {"MaxEntryBytes 0",
       "MaxEntryBytes=0\r\n",
       {16777216, 33554432, 15000, 500000, 65536, 3600, 256, 65536, 0}},
      {"MaxEntryBytes -5",
       "MaxEntryBytes=-5\r\n",
       {16777216, 33554432, 15000, 500000, 65536, 3600, 256, 65536, 0}},
      {"MaxEntryBytes above 16 MiB pulls the total up",
       "MaxEntryBytes=20000000\r\nMaxTotalExtractBytes=100\r\n",
       {16777216, 16777216, 15000, 500000, 65536, 3600, 256, 65536, 0}},
      {"total below the entry limit",
       "MaxEntryBytes=4096\r\nMaxTotalExtractBytes=1000\r\n",
       {4096, 4096, 15000, 500000, 65536, 3600, 256, 65536, 0}},
      {"total below the built-in entry limit",
       "MaxTotalExtractBytes=1000\r\n",
       {1048576, 1048576, 15000, 500000, 65536, 3600, 256, 65536, 0}},
      {"total has no ceiling",
       "MaxTotalExtractBytes=2000000000\r\n",
       {1048576, 2000000000, 15000, 500000, 65536, 3600, 256, 65536, 0}},
      {"zero cache age and size stay",
       "CacheEvictSeconds=0\r\nCacheMaxMB=0\r\n",
       {1048576, 33554432, 15000, 500000, 65536, 0, 0, 65536, 0}},
      {"non-positive counts fall back",
       "ScanTimeoutMs=0\r\nMaxEntries=-1\r\nCacheEntries=0\r\nCacheEvictSeconds=-1\r\n"
       "CacheMaxMB=-2\r\nMaxRegexBytes=0\r\n",
       {1048576, 33554432, 15000, 500000, 65536, 3600, 256, 65536, 0}},
      {"DebugLevel above 9",
       "DebugLevel=12\r\n",
       {1048576, 33554432, 15000, 500000, 65536, 3600, 256, 65536, 9}},
      {"DebugLevel below 0",
       "DebugLevel=-3\r\n",
       {1048576, 33554432, 15000, 500000, 65536, 3600, 256, 65536, 0}},
      {"key names ignore case",
       "maxentries=42\r\nDEBUGLEVEL=4\r\n",
       {1048576, 33554432, 15000, 42, 65536, 3600, 256, 65536, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A directory of its own for each row means that no row can read the file of another.
    TempDir dir;
    const std::u16string path = dir.WriteFile(u"crateview.ini", "[Limits]\r\n" + c.limits);
    PluginConfig config;
    // Stops the whole test at the first file that fails to load, since comparing its limits would
    // only add noise.
    ASSERT_TRUE(LoadConfig(path, config));
    EXPECT_EQ(config.MaxEntryBytes, c.expected.maxEntryBytes);
    EXPECT_EQ(config.MaxTotalExtractBytes, c.expected.maxTotalExtractBytes);
    EXPECT_EQ(config.ScanTimeoutMs, c.expected.scanTimeoutMs);
    EXPECT_EQ(config.MaxEntries, c.expected.maxEntries);
    EXPECT_EQ(config.CacheEntries, c.expected.cacheEntries);
    EXPECT_EQ(config.CacheEvictSeconds, c.expected.cacheEvictSeconds);
    EXPECT_EQ(config.CacheMaxMB, c.expected.cacheMaxMB);
    EXPECT_EQ(config.MaxRegexBytes, c.expected.maxRegexBytes);
    EXPECT_EQ(config.DebugLevel, c.expected.debugLevel);
  }
}

// Which keys lose a remark depends on the property name. Pattern, RegexPattern, EntryPattern and
// Filter are only trimmed, because a semicolon can be part of their value; Name, Kind and Key are
// cut. The same text "; counted below" therefore disappears from 1_Name and stays in 1_Pattern.
TEST(ReadNumberedValueTest, PatternKeysAreOnlyTrimmedOthersLoseInlineComments) {
  TempDir dir;
  const std::u16string path = dir.WriteFile(u"crateview.ini",
                                            "[Rules]\r\n"
                                            "1_Name=Class files ; counted below\r\n"
                                            "1_Pattern=*.class ; counted below\r\n"
                                            "1_RegexPattern=  a ;b  \r\n"
                                            "1_Kind=;count\r\n"
                                            "[Extract]\r\n"
                                            "2_EntryPattern=  lib/*.jar ;x\r\n"
                                            "2_Filter=ext:jar ;fmt:zip\r\n"
                                            "2_Key=Version: (\\d+) ; ignored\r\n");
  EXPECT_EQ(ReadNumberedValue(path, u"Rules", 1, u"Name"), u"Class files");
  EXPECT_EQ(ReadNumberedValue(path, u"Rules", 1, u"Pattern"), u"*.class ; counted below");
  EXPECT_EQ(ReadNumberedValue(path, u"Rules", 1, u"RegexPattern"), u"a ;b");
  // Kind is a key that gets cut, yet the semicolon is its first character and so does not start a
  // remark.
  EXPECT_EQ(ReadNumberedValue(path, u"Rules", 1, u"Kind"), u";count");
  // There is no rule 2 in the file; a missing key reads as empty text, the same as an empty value.
  EXPECT_EQ(ReadNumberedValue(path, u"Rules", 2, u"Name"), u"");
  EXPECT_EQ(ReadNumberedValue(path, u"Extract", 2, u"EntryPattern"), u"lib/*.jar ;x");
  EXPECT_EQ(ReadNumberedValue(path, u"Extract", 2, u"Filter"), u"ext:jar ;fmt:zip");
  EXPECT_EQ(ReadNumberedValue(path, u"Extract", 2, u"Key"), u"Version: (\\d+)");
}

// The value has 9000 characters and the last 809 are dropped without an error. A long pattern or
// expression would therefore arrive shortened, not rejected.
TEST(ReadIniStringTest, LongValuesAreCutTo8191Characters) {
  TempDir dir;
  const std::string value(9000, 'v');
  const std::u16string path =
      dir.WriteFile(u"crateview.ini", "[Rules]\r\n1_Name=" + value + "\r\n");
  EXPECT_EQ(ReadIniString(path, u"Rules", u"1_Name"), std::u16string(8191, u'v'));
  EXPECT_EQ(ReadIniString(path, u"Rules", u"2_Name"), u"");
}

}  // namespace
}  // namespace crateview

namespace crateview {
namespace {

// [Test]: off unless Enabled is exactly 1; a time limit below 1 becomes the
// built-in one; MaxBytes takes counts past the 2 GiB of an INI integer and
// falls back to "no limit" for anything that is not a count.
TEST(LoadConfigTest, TestSectionEnablesTheTestWithItsLimits) {
  struct Case {
    const char* section;
    bool enabled;
    std::int32_t timeoutMs;
    // 64 bits wide because 10 GiB is 10737418240, more than a 32-bit number can hold.
    std::uint64_t maxBytes;
  };
  // Enabled=2 leaves the test off, unlike IgnoreCase, where any nonzero number counts as on. The
  // 10 GiB row also shows that a remark after the number is cut before it is parsed, and "ten"
  // ends as 0. Rows without a valid time limit get 120000.
  const Case cases[] = {
      {"", false, 120000, 0},
      {"[Test]\r\nEnabled=0\r\n", false, 120000, 0},
      {"[Test]\r\nEnabled=2\r\n", false, 120000, 0},
      {"[Test]\r\nEnabled=1\r\n", true, 120000, 0},
      {"[Test]\r\nEnabled=1\r\nTimeoutMs=5000\r\nMaxBytes=1048576\r\n", true, 5000, 1048576},
      {"[Test]\r\nEnabled=1\r\nTimeoutMs=0\r\nMaxBytes=10737418240 ; 10 GiB\r\n", true, 120000,
       10737418240ULL},
      {"[Test]\r\nEnabled=1\r\nTimeoutMs=-5\r\nMaxBytes=ten\r\n", true, 120000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    test::TempDir dir;
    // Each file starts with a [Limits] section that sets a different timeout, so the two time
    // limits can be told apart.
    const std::u16string path = dir.WriteFile(
        u"crateview.ini", std::string("[Limits]\r\nScanTimeoutMs=100\r\n") + c.section);
    PluginConfig config;
    ASSERT_TRUE(LoadConfig(path, config));
    EXPECT_EQ(config.TestEnabled, c.enabled);
    EXPECT_EQ(config.TestTimeoutMs, c.timeoutMs);
    EXPECT_EQ(config.TestMaxBytes, c.maxBytes);
    // The scan timeout must stay at 100 whatever TimeoutMs says; the two sections do not affect
    // each other.
    EXPECT_EQ(config.ScanTimeoutMs, 100);
  }
}

// [Names]: LegacyCodePage is a code page number; 0, negative, too large or
// not a number leave the system's default (0).
TEST(LoadConfigTest, NamesSectionSetsTheLegacyCodePage) {
  // Valid numbers such as 866 and 932 pass through unchanged. 70000 does not fit the 16-bit range
  // of code page numbers and becomes 0, and "cp866" is not searched for digits. The pair holds the
  // section text and the expected number.
  const std::pair<const char*, std::int32_t> cases[] = {
      {"", 0},
      {"[Names]\r\nLegacyCodePage=866\r\n", 866},
      {"[Names]\r\nLegacyCodePage=932\r\n", 932},
      {"[Names]\r\nLegacyCodePage=0\r\n", 0},
      {"[Names]\r\nLegacyCodePage=-866\r\n", 0},
      {"[Names]\r\nLegacyCodePage=70000\r\n", 0},
      {"[Names]\r\nLegacyCodePage=cp866\r\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    test::TempDir dir;
    // The [Limits] section is present in each row, so the first one tests a loaded file that
    // merely lacks [Names].
    const std::u16string path =
        dir.WriteFile(u"crateview.ini", std::string("[Limits]\r\nScanTimeoutMs=100\r\n") + c.first);
    PluginConfig config;
    ASSERT_TRUE(LoadConfig(path, config));
    EXPECT_EQ(config.LegacyCodePage, c.second);
  }
}

}  // namespace
}  // namespace crateview
