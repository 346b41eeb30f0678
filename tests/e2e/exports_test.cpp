// The plug-in as a file manager sees it: loaded by path, driven through its
// nine exports. Each test loads its own copy so that it starts uninitialised.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config.h"
#include "host/content_plugin.h"
#include "host/field_table.h"
#include "plugin_harness.h"
#include "test_support/archive_writers.h"
#include "test_support/platform_temp_dir.h"

namespace crateview::test {
namespace {

// One expected column, compared member by member in ExpectColumns. In the tables below sortOrder
// is -1 for sizes and dates, and 1 for everything else.
struct Column {
  const char* name;
  int type;
  const char* units;
  int sortOrder;
};

// Unit names are separated by bars. The built-in size columns carry them, while the size column
// made by a rule ("Lib size" below) has none.
const char kSize[] = "bytes|KB|MB|GB";

// The order matters, because the position is the field number that the tests pass as a bare
// literal: 2 is the library version, 4 the entry count, 7 the total size. These 21 columns take
// numbers 0 to 20, so the first configured column is number 21.
const std::vector<Column> kBuiltinColumns = {
    {"Format", kFtStringW, "", 1},
    {"Compression", kFtStringW, "", 1},
    {"Library version", kFtStringW, "", 1},
    {"Guess", kFtStringW, "", 1},
    {"Entries", kFtNumeric64, "", 1},
    {"Files", kFtNumeric64, "", 1},
    {"Directories", kFtNumeric64, "", 1},
    {"Total size", kFtNumeric64, kSize, -1},
    {"Packed size", kFtNumeric64, kSize, -1},
    {"Compression ratio", kFtNumericFloating, "", 1},
    {"Newest entry", kFtDateTime, "", -1},
    {"Oldest entry", kFtDateTime, "", -1},
    {"Largest entry name", kFtStringW, "", 1},
    {"Largest entry size", kFtNumeric64, kSize, -1},
    {"Encrypted", kFtBoolean, "", 1},
    {"Scan complete", kFtBoolean, "", 1},
    {"Version newest", kFtDateTime, "", -1},
    {"Version prev", kFtDateTime, "", -1},
    {"Version 2", kFtDateTime, "", -1},
    {"Version nb", kFtNumeric64, "", 1},
    {"Volume", kFtStringW, "", 1},
};

std::vector<Column> WithBuiltins(const std::vector<Column>& tail) {
  std::vector<Column> all = kBuiltinColumns;
  all.insert(all.end(), tail.begin(), tail.end());
  return all;
}

// The size check returns from this helper alone, which keeps the loop inside both lists; the
// calling test carries on after it.
void ExpectColumns(const std::vector<ColumnInfo>& actual, const std::vector<Column>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("column " + std::to_string(i));
    EXPECT_EQ(actual[i].name, expected[i].name);
    EXPECT_EQ(actual[i].type, expected[i].type);
    EXPECT_EQ(actual[i].units, expected[i].units);
    EXPECT_EQ(actual[i].sortOrder, expected[i].sortOrder);
  }
}

// These 13 columns follow the 21 built-in ones, giving 34 in all, numbered 0 to 33. The full-text
// columns come after the others, so 32 is "OSGi Require" and 33 is "Entry list".
const std::vector<Column> kBuiltInConfigTail = {
    {"JAR Main Class", kFtStringW, "", 1},
    {"JAR Start Class", kFtStringW, "", 1},
    {"JAR Version", kFtStringW, "", 1},
    {"JAR Class-Path", kFtStringW, "", 1},
    {"JAR Class-Path Count", kFtNumeric64, "", 1},
    {"Embedded Libs Count", kFtNumeric64, "", 1},
    {"OSGi Import Count", kFtNumeric64, "", 1},
    {"OSGi Require Count", kFtNumeric64, "", 1},
    {"Java Version", kFtNumeric64, "", 1},
    {"Embedded Libs", kFtFullTextW, "", 1},
    {"OSGi Import", kFtFullTextW, "", 1},
    {"OSGi Require", kFtFullTextW, "", 1},
    {"Entry list", kFtFullTextW, "", 1},
};

// Rules in several kinds and an Extract section that replaces the built-in
// extracts.
const char kRulesAndExtracts[] =
    "[Rules]\r\n"
    "Count=4\r\n"
    "1_Name=Class files: count\r\n"
    "1_Pattern=*.class\r\n"
    "1_Kind=count\r\n"
    "1_Type=numeric\r\n"
    "2_Name=All names\r\n"
    "2_Pattern=*\r\n"
    "2_Kind=entrylist\r\n"
    "2_Type=numeric_64\r\n"
    "3_Name=No pattern, skipped\r\n"
    "4_Name=Lib size\r\n"
    "4_Pattern=lib/*\r\n"
    "4_Kind=totalsize\r\n"
    "4_Type=numeric\r\n"
    "[Extract]\r\n"
    "Count=3\r\n"
    "1_Name=Main.Class\r\n"
    "1_Entry=META-INF/MANIFEST.MF\r\n"
    "1_Key=Main-Class\r\n"
    "2_Name=Props\r\n"
    "2_EntryPattern=*.properties\r\n"
    "2_Method=entrylist\r\n"
    "3_Name=Built\r\n"
    "3_EntryPattern=*\r\n"
    "3_Method=entrynewest\r\n"
    "3_Type=date\r\n";

// What the settings above must turn into. Ordinary columns come first, rules before extracts, and
// then the full-text ones in the same order, with "Entry list" last. A colon or a dot in a name
// becomes a space, hence the two spaces in "Class files  count". The entrylist kind overrides the
// numeric_64 type of rule 2, and rule 3 yields no column because it has no pattern.
const std::vector<Column> kRulesAndExtractsTail = {
    {"Class files  count", kFtNumeric64, "", 1}, {"Lib size", kFtNumeric64, "", -1},
    {"Main Class", kFtStringW, "", 1},           {"Built", kFtDateTime, "", -1},
    {"All names", kFtFullTextW, "", 1},          {"Props", kFtFullTextW, "", 1},
    {"Entry list", kFtFullTextW, "", 1},
};

// It has no [Extract] section, so the built-in extracts stay and the table grows by exactly one
// column, from 34 to 35.
const char kOneRule[] =
    "[Rules]\r\n"
    "Count=1\r\n"
    "1_Name=Host default rule\r\n"
    "1_Pattern=*\r\n"
    "1_Kind=count\r\n"
    "1_Type=numeric\r\n";

// The exports without a W suffix take narrow paths, while TempDir hands out UTF-16 ones.
std::string Narrow(const std::filesystem::path& path) { return path.string(); }

TEST(PluginExports, BuiltInConfigurationOffers34ColumnsInOrder) {
  TempDir dir;
  const PluginExports plugin = LoadPluginExports(CopyPluginInto(dir.path()));
  ExpectColumns(ListColumns(plugin), WithBuiltins(kBuiltInConfigTail));
  // Field numbers outside 0 to 33 give type 0, and asking with null buffers of length 0 is
  // allowed. The sort order of such a number falls back to 1.
  EXPECT_EQ(plugin.getSupportedField(34, nullptr, nullptr, 0), 0);
  EXPECT_EQ(plugin.getSupportedField(-1, nullptr, nullptr, 0), 0);
  EXPECT_EQ(plugin.getDefaultSortOrder(-5), 1);
  EXPECT_EQ(plugin.getDefaultSortOrder(34), 1);
}

TEST(PluginExports, SettingsFileNextToThePluginDefinesTheColumns) {
  TempDir dir;
  // The settings file has to be there before ListColumns, the first call that initialises the
  // plug-in.
  dir.WriteFile(u"crateview.ini", kRulesAndExtracts);
  const PluginExports plugin = LoadPluginExports(CopyPluginInto(dir.path()));
  ExpectColumns(ListColumns(plugin), WithBuiltins(kRulesAndExtractsTail));
}

TEST(PluginExports, RulesWithoutExtractSectionKeepTheBuiltInExtracts) {
  TempDir dir;
  dir.WriteFile(u"crateview.ini", kOneRule);
  const PluginExports plugin = LoadPluginExports(CopyPluginInto(dir.path()));
  // The rule's column goes ahead of all the extract columns, not after them.
  std::vector<Column> tail = {{"Host default rule", kFtNumeric64, "", 1}};
  tail.insert(tail.end(), kBuiltInConfigTail.begin(), kBuiltInConfigTail.end());
  ExpectColumns(ListColumns(plugin), WithBuiltins(tail));
}

TEST(PluginExports, HostDefaultSettingsFileIsUsedWhenNoneLiesNextToThePlugin) {
  TempDir dir;
  const std::u16string hostIni = dir.WriteFile(u"host-default.ini", kOneRule);
  const PluginExports plugin = LoadPluginExports(CopyPluginInto(dir.path()));
  // This must come before ListColumns, since the default settings file is read only once, during
  // initialisation.
  SetDefaultIni(plugin, Narrow(std::filesystem::path(hostIni)));
  const std::vector<ColumnInfo> columns = ListColumns(plugin);
  // 21 built-in columns, one rule and 13 built-in extract columns make 35, and the rule sits right
  // behind the built-in ones.
  ASSERT_EQ(columns.size(), 35u);
  EXPECT_EQ(columns[21].name, "Host default rule");
}

TEST(PluginExports, SettingsFileNextToThePluginWinsOverTheHostDefault) {
  TempDir dir;
  dir.WriteFile(u"crateview.ini", kRulesAndExtracts);
  const std::u16string hostIni = dir.WriteFile(u"host-default.ini", kOneRule);
  const PluginExports plugin = LoadPluginExports(CopyPluginInto(dir.path()));
  SetDefaultIni(plugin, Narrow(std::filesystem::path(hostIni)));
  // The table has no "Host default rule" column, so the two settings files are not merged: the
  // host's file is ignored altogether.
  ExpectColumns(ListColumns(plugin), WithBuiltins(kRulesAndExtractsTail));
}

// A plug-in that only checked whether the name exists would choose the directory and end up with
// 34 columns. 35 shows that it went on to the host's file.
TEST(PluginExports, DirectoryNamedLikeTheSettingsFileIsIgnored) {
  TempDir dir;
  dir.MakeDirectory(u"crateview.ini");
  const std::u16string hostIni = dir.WriteFile(u"host-default.ini", kOneRule);
  const PluginExports plugin = LoadPluginExports(CopyPluginInto(dir.path()));
  SetDefaultIni(plugin, Narrow(std::filesystem::path(hostIni)));
  EXPECT_EQ(ListColumns(plugin).size(), 35u);
}

TEST(PluginExports, DefaultSettingsFilePassedAfterInitialisationChangesNothing) {
  TempDir dir;
  const std::u16string hostIni = dir.WriteFile(u"host-default.ini", kOneRule);
  const PluginExports plugin = LoadPluginExports(CopyPluginInto(dir.path()));
  // This listing initialises the plug-in without any settings file, which fixes the table at 34
  // columns for the rest of its life.
  EXPECT_EQ(ListColumns(plugin).size(), 34u);
  SetDefaultIni(plugin, Narrow(std::filesystem::path(hostIni)));
  EXPECT_EQ(ListColumns(plugin).size(), 34u);
}

TEST(PluginExports, CallsThatMustNotInitialiseLeaveTheDefaultSettingsFileEffective) {
  // Initialisation reads the host's default settings file once. If any of
  // these calls initialised the plug-in, the rule defined there would be
  // missing from the table afterwards.
  TempDir dir;
  const std::u16string hostIni = dir.WriteFile(u"host-default.ini", kOneRule);
  const std::u16string someFile = dir.WriteFile(u"a.zip", "PK");
  const PluginExports plugin = LoadPluginExports(CopyPluginInto(dir.path()));

  char buffer[64];
  // A null path is answered with a file error through both exports, before any initialisation
  // takes place.
  EXPECT_EQ(plugin.getValue(nullptr, 0, 0, buffer, sizeof(buffer), 0), kFtFileError);
  EXPECT_EQ(plugin.getValueW(nullptr, 0, 0, buffer, sizeof(buffer), kContentDelayIfSlow),
            kFtFileError);
  EXPECT_EQ(plugin.getDetectString(buffer, sizeof(buffer)), 0);
  // Stop requests may arrive before any value was asked for, with a null, an empty or a real path.
  plugin.stopGetValue(nullptr);
  plugin.stopGetValue("");
  plugin.stopGetValueW(someFile.c_str());
  plugin.stopGetValue(Narrow(std::filesystem::path(someFile)).c_str());
  // Even the unloading notice leaves the plug-in usable here: the listing below still initialises
  // it with the host's rule.
  plugin.pluginUnloading();

  SetDefaultIni(plugin, Narrow(std::filesystem::path(hostIni)));
  const std::vector<ColumnInfo> columns = ListColumns(plugin);
  ASSERT_EQ(columns.size(), 35u);
  EXPECT_EQ(columns[21].name, "Host default rule");
}

// One length applies to both the name and the units buffer, and it includes the terminating zero.
TEST(PluginExports, SupportedFieldBuffers) {
  TempDir dir;
  const PluginExports plugin = LoadPluginExports(CopyPluginInto(dir.path()));
  char name[64];
  char units[64];
  EXPECT_EQ(plugin.getSupportedField(7, name, units, sizeof(name)), kFtNumeric64);
  EXPECT_STREQ(name, "Total size");
  EXPECT_STREQ(units, "bytes|KB|MB|GB");

  std::memset(name, 'x', sizeof(name));
  std::memset(units, 'x', sizeof(units));
  EXPECT_EQ(plugin.getSupportedField(7, name, units, 5), kFtNumeric64);
  // Length 5 leaves room for four characters and the zero. The sixth byte must still be the
  // filler, which proves that nothing was written past the limit. The explicit count of 6 keeps
  // the characters behind the embedded zero in the comparison.
  EXPECT_EQ(std::string(name, 6), std::string("Tota\0x", 6));
  EXPECT_EQ(std::string(units, 6), std::string("byte\0x", 6));

  std::memset(name, 'x', sizeof(name));
  EXPECT_EQ(plugin.getSupportedField(33, name, units, sizeof(name)), kFtFullTextW);
  EXPECT_STREQ(name, "Entry list");
  // Null buffers are accepted even with a positive length, and the type is still returned.
  EXPECT_EQ(plugin.getSupportedField(7, nullptr, nullptr, 64), kFtNumeric64);
  std::memset(name, 'x', sizeof(name));
  // With a length of zero or less the type still comes back but the name buffer is not touched,
  // not even to terminate it.
  EXPECT_EQ(plugin.getSupportedField(7, name, units, 0), kFtNumeric64);
  EXPECT_EQ(plugin.getSupportedField(7, name, units, -1), kFtNumeric64);
  EXPECT_EQ(name[0], 'x');
}

TEST(PluginExports, DetectStringBuffers) {
  TempDir dir;
  const PluginExports plugin = LoadPluginExports(CopyPluginInto(dir.path()));
  const std::string full(kDetectString);
  // The sizes in the cases below depend on this length, so a changed detect string has to be
  // matched there.
  ASSERT_EQ(full.size(), 991u);
  struct Case {
    int size;
    std::size_t copied;
  };
  // Each size gives room for one character less than itself: 100 copies 99, 992 is the exact fit
  // for 991, and 1 leaves only the zero. The largest size, 4096, is below the 4200 bytes
  // allocated.
  for (const Case& c : std::vector<Case>{{100, 99}, {992, 991}, {4096, 991}, {1, 0}}) {
    std::vector<char> buffer(4200, 'x');
    EXPECT_EQ(plugin.getDetectString(buffer.data(), c.size), 0);
    EXPECT_EQ(std::string(buffer.data()), full.substr(0, c.copied)) << c.size;
    // The byte after the terminator keeps its filler, so the rest of the buffer is not padded
    // either, even at size 4096.
    EXPECT_EQ(buffer[c.copied + 1], 'x') << c.size;
  }
  std::vector<char> untouched(8, 'x');
  EXPECT_EQ(plugin.getDetectString(untouched.data(), 0), 0);
  EXPECT_EQ(plugin.getDetectString(nullptr, 100), 0);
  EXPECT_EQ(std::string(untouched.begin(), untouched.end()), "xxxxxxxx");
}

TEST(PluginExports, ValueRequestChecksThatNeedNoArchive) {
  TempDir dir;
  const PluginExports plugin = LoadPluginExports(CopyPluginInto(dir.path()));
  const std::u16string file = dir.WriteFile(u"plain.txt", "just text");
  const std::u16string folder = dir.MakeDirectory(u"folder.zip");
  const std::u16string missing = dir.FilePath(u"missing.zip");
  char buffer[64];
  struct Case {
    const std::u16string* path;
    int field;
    int unit;
    void* buffer;
    int size;
    int expected;
  };
  const std::u16string empty;
  const std::vector<Case> cases = {
      {&file, 34, 0, buffer, 64, kFtNoSuchField},    {&file, -1, 0, buffer, 64, kFtNoSuchField},
      {&missing, 34, 0, buffer, 64, kFtNoSuchField}, {&file, 0, 0, nullptr, 64, kFtFieldEmpty},
      {&file, 0, 0, buffer, 0, kFtFieldEmpty},       {&empty, 0, 0, buffer, 64, kFtFileError},
      {&missing, 0, 0, buffer, 64, kFtFileError},    {&missing, 32, -1, buffer, 64, kFtFileError},
      {&folder, 0, 0, buffer, 64, kFtFieldEmpty},    {&folder, 32, 0, buffer, 64, kFtFieldEmpty},
      {&file, 32, -1, buffer, 64, kFtFieldEmpty},
  };
  for (const Case& c : cases) {
    // The answers must be the same when the host allows a delay, so none of these requests may be
    // put off to a background scan.
    for (int flags : {0, kContentDelayIfSlow}) {
      EXPECT_EQ(plugin.getValueW(c.path->c_str(), c.field, c.unit, c.buffer, c.size, flags),
                c.expected)
          << std::filesystem::path(*c.path).string() << " field " << c.field << " flags " << flags;
    }
  }
  // The narrow export has to agree with the wide one on a folder and on an empty path.
  const std::string ansiFolder = Narrow(std::filesystem::path(folder));
  EXPECT_EQ(plugin.getValue(ansiFolder.c_str(), 4, 0, buffer, 64, 0), kFtFieldEmpty);
  EXPECT_EQ(plugin.getValue("", 4, 0, buffer, 64, 0), kFtFileError);
}

TEST(PluginExports, WithoutArchiveLibraryOrdinaryFilesAreFileErrors) {
  // The copy has no usable archive library; only ZPAQ files could be read.
  // On Windows nothing lies beside it. Elsewhere the system's libarchive
  // stands in for a missing archive.dll, but not for one that cannot load.
  TempDir dir;
#if !defined(_WIN32)
  // An unloadable archive.dll beside the plug-in blocks the fallback to the system's library,
  // which a missing one would not.
  dir.WriteFile(u"archive.dll", "not a library");
#endif
  const PluginExports plugin = LoadPluginExports(CopyPluginInto(dir.path()));
  const std::u16string file = dir.WriteFile(u"a.zip", "PK\x03\x04 not really a zip");
  char buffer[64];
  // The sample spans the format, the guess, the entry count and a full-text column, so no kind of
  // field may slip through with an empty value. The delay flag is set, yet the error has to come
  // at once.
  for (int field : {0, 3, 4, 32}) {
    EXPECT_EQ(plugin.getValueW(file.c_str(), field, 0, buffer, 64, kContentDelayIfSlow),
              kFtFileError)
        << field;
  }
}

#if !defined(_WIN32)
TEST(PluginExports, AloneInAFolderThePluginReadsThroughTheSystemLibarchive) {
  TempDir dir;
  const PluginExports plugin = LoadPluginExports(CopyPluginInto(dir.path()));
  // The zip holds a directory and a file, and both count as entries, hence the 2 below.
  const std::u16string zip =
      dir.WriteFile(u"a.zip", MakeStoredZip({{"docs/", "", true}, {"docs/a.txt", "hello"}}));
  char buffer[256];
  ASSERT_EQ(plugin.getValueW(zip.c_str(), 4, 0, buffer, sizeof(buffer), 0), kFtNumeric64);
  std::int64_t entries = 0;
  // Copying the bytes avoids reading a 64-bit number through a char buffer that may not be aligned
  // for it.
  std::memcpy(&entries, buffer, sizeof(entries));
  EXPECT_EQ(entries, 2);
  ASSERT_EQ(plugin.getValueW(zip.c_str(), 2, 0, buffer, sizeof(buffer), 0), kFtStringW);
  // Only the first 12 characters (24 bytes) are compared, because the rest of the version depends
  // on the system the test runs on.
  const std::u16string prefix = u"libarchive 3";
  std::u16string library(prefix.size(), u'\0');
  std::memcpy(&library[0], buffer, prefix.size() * sizeof(char16_t));
  EXPECT_EQ(library, prefix);
}
#endif

}  // namespace
}  // namespace crateview::test
