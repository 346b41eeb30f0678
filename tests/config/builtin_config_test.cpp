// The configuration used without a settings file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"

namespace crateview {
namespace {

using Pieces = std::vector<std::u16string>;

// The numbers are written out as literals, so changing a default means changing it here too:
// 1048576 is 1 MiB for an entry and 33554432 is 32 MiB for the total. No file takes part, which is
// why loaded stays false and iniPath stays empty.
TEST(BuiltInConfigTest, LimitsAndFlags) {
  const PluginConfig config = BuiltInConfig();
  EXPECT_EQ(config.MaxEntryBytes, 1048576);
  EXPECT_EQ(config.MaxTotalExtractBytes, 33554432);
  EXPECT_EQ(config.ScanTimeoutMs, 15000);
  EXPECT_EQ(config.MaxEntries, 500000);
  EXPECT_EQ(config.CacheEntries, 65536);
  EXPECT_EQ(config.CacheEvictSeconds, 3600);
  EXPECT_EQ(config.CacheMaxMB, 256);
  EXPECT_EQ(config.MaxRegexBytes, 65536);
  EXPECT_EQ(config.DebugLevel, 0);
  EXPECT_TRUE(config.rules.empty());
  EXPECT_FALSE(config.loaded);
  EXPECT_TRUE(config.iniPath.empty());
}

// Rows and extracts are compared by position, so an extract inserted in the middle fails at its
// own row and at the rows after it. Each list extract sits next to a count extract with the same
// entries and key.
TEST(BuiltInConfigTest, TwelveJavaExtractsInTheirFixedOrder) {
  const Pieces manifest = {u"META-INF/MANIFEST.MF"};
  const Pieces libraries = {u"BOOT-INF/lib/*.jar", u"WEB-INF/lib/*.jar", u"lib/*.jar"};
  const Pieces classes = {u"*.class"};
  using M = ExtractMethod;
  // The entries member points to one of the three lists above, which outlive the table; they are
  // compared by value further down.
  const struct {
    std::u16string name;
    const Pieces* entries;
    bool patterns;
    ExtractMethod method;
    std::u16string key;
    int type;
    char16_t separator;
    bool stripParameters;
  } expected[] = {
      {u"JAR Main Class", &manifest, false, M::kManifestValue, u"Main-Class", kFtStringW, u' ',
       false},
      {u"JAR Start Class", &manifest, false, M::kManifestValue, u"Start-Class", kFtStringW, u' ',
       false},
      {u"JAR Version", &manifest, false, M::kManifestValue, u"Implementation-Version", kFtStringW,
       u' ', false},
      {u"JAR Class-Path", &manifest, false, M::kManifestList, u"Class-Path", kFtStringW, u' ',
       false},
      {u"JAR Class-Path Count", &manifest, false, M::kManifestListCount, u"Class-Path",
       kFtNumeric64, u' ', false},
      {u"Embedded Libs Count", &libraries, true, M::kEntryCount, u"", kFtNumeric64, u' ', false},
      {u"Embedded Libs", &libraries, true, M::kEntryList, u"", kFtFullTextW, u' ', false},
      {u"OSGi Import Count", &manifest, false, M::kManifestListCount, u"Import-Package",
       kFtNumeric64, u',', true},
      {u"OSGi Import", &manifest, false, M::kManifestList, u"Import-Package", kFtFullTextW, u',',
       true},
      {u"OSGi Require Count", &manifest, false, M::kManifestListCount, u"Require-Bundle",
       kFtNumeric64, u',', true},
      {u"OSGi Require", &manifest, false, M::kManifestList, u"Require-Bundle", kFtFullTextW, u',',
       true},
      {u"Java Version", &classes, true, M::kClassVersion, u"", kFtNumeric64, u' ', false},
  };
  const PluginConfig config = BuiltInConfig();
  // A fatal check, because the loop and the two lines after it index up to element 11.
  ASSERT_EQ(config.extracts.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    // Failures are labelled from 1, so index 0 is reported as 1.
    SCOPED_TRACE(i + 1);
    const ExtractDef& def = config.extracts[i];
    EXPECT_EQ(def.name, expected[i].name);
    EXPECT_EQ(def.entries, *expected[i].entries);
    EXPECT_EQ(def.entriesArePatterns, expected[i].patterns);
    EXPECT_EQ(def.method, expected[i].method);
    EXPECT_EQ(def.key, expected[i].key);
    EXPECT_EQ(def.type, expected[i].type);
    EXPECT_EQ(def.separator, expected[i].separator);
    EXPECT_EQ(def.stripParameters, expected[i].stripParameters);
    EXPECT_FALSE(def.ignoreCase);
    // Only the last extract, index 11, carries a filter. The first eleven must have empty lists,
    // and the values for the last one are checked after the loop.
    if (i < 11) {
      EXPECT_TRUE(def.extensions.empty());
      EXPECT_TRUE(def.formats.empty());
    }
  }
  EXPECT_EQ(config.extracts[11].extensions, (Pieces{u"jar"}));
  EXPECT_EQ(config.extracts[11].formats, (Pieces{u"zip"}));
}

}  // namespace
}  // namespace crateview
