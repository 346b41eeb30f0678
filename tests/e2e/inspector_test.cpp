// The inspector as a user runs it: the built program loading the built
// plug-in, with its exit codes and its table and JSON output.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plugin_harness.h"
#include "test_support/archive_writers.h"
#include "test_support/config_env.h"
#include "test_support/platform_temp_dir.h"

namespace crateview::test {
namespace {

// Runs the built inspector as a child program and compares its exit code, standard output and
// standard error with fixed text. A test that needs known settings first copies the plug-in into a
// fresh temporary folder and names that copy with --plugin, while the others leave the choice to
// the program. The output is split into lines and the line count is asserted before lines are
// picked by index. Exit code 0 stands for success, 1 for a file that was not found and 2 for a
// request that is refused as a whole.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(Inspector, ListsTheColumnsOfTheBuiltInConfiguration) {
  TempDir dir;
  // Only the plug-in is copied, so no settings file lies beside it and the built-in configuration
  // applies.
  const std::filesystem::path plugin = CopyPluginInto(dir.path());
  const ProgramRun run = RunInspector({u"--plugin", plugin.u16string(), u"--columns"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> lines = OutputLines(run.out);
  // One detect string line and 34 columns, so column n is on line n + 1: column 7 is lines[8].
  ASSERT_EQ(lines.size(), 35u) << run.out;
  // rfind with position 0 matches only at the very start, which makes this a prefix test.
  EXPECT_EQ(lines[0].rfind("detect string: EXT=\"7Z|", 0), 0u);
  EXPECT_EQ(lines[1], "  0  stringw          asc   Format");
  EXPECT_EQ(lines[8], "  7  numeric_64       desc  Total size  [bytes|KB|MB|GB]");
  EXPECT_EQ(lines[11], " 10  datetime         desc  Newest entry");
  EXPECT_EQ(lines[21], " 20  stringw          asc   Volume");
  EXPECT_EQ(lines[34], " 33  fulltextw        asc   Entry list");
}

TEST(Inspector, VersionIsTheProjectVersion) {
  const ProgramRun run = RunInspector({u"--version"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(OutputLines(run.out), std::vector<std::string>{"crateview-inspect " CRATEVIEW_VERSION});
}

TEST(Inspector, ColumnsAsJsonLines) {
  TempDir dir;
  const std::filesystem::path plugin = CopyPluginInto(dir.path());
  const ProgramRun run = RunInspector({u"--plugin", plugin.u16string(), u"--columns", u"--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> lines = OutputLines(run.out);
  // JSON output has no detect string line, so here the line index equals the column index.
  ASSERT_EQ(lines.size(), 34u);
  // The "desc" of the table appears as sort -1 in JSON.
  EXPECT_EQ(lines[7],
            "{\"index\":7,\"name\":\"Total size\",\"type\":\"numeric_64\","
            "\"units\":\"bytes|KB|MB|GB\",\"sort\":-1}");
}

TEST(Inspector, SettingsFileGivenWithIniIsUsed) {
  TempDir dir;
  const std::filesystem::path plugin = CopyPluginInto(dir.path());
  // The single extract replaces the twelve built-in ones: 1 detect line + 21 fixed columns + 1
  // extract + "Entry list" gives 24 lines. The colon in the name becomes a blank beside the
  // existing one, hence the two blanks in "Only  one".
  const std::u16string ini = dir.WriteFile(
      u"my settings.ini", "[Extract]\r\nCount=1\r\n1_Name=Only: one\r\n1_Entry=x\r\n");
  const ProgramRun run =
      RunInspector({u"--plugin", plugin.u16string(), u"--ini", ini, u"--columns"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> lines = OutputLines(run.out);
  ASSERT_EQ(lines.size(), 24u) << run.out;
  EXPECT_EQ(lines[22], " 21  stringw          asc   Only  one");
  EXPECT_EQ(lines[23], " 22  fulltextw        asc   Entry list");
}

TEST(Inspector, OnlyAsksTheNamedColumnsInTheGivenOrder) {
  TempDir dir;
  const std::filesystem::path plugin = CopyPluginInto(dir.path(), true);
  // The comma in the column name is deliberate, since --only also uses the comma to separate
  // names.
  const std::u16string ini = dir.WriteFile(
      u"names.ini",
      "[Extract]\r\nCount=1\r\n1_Name=Notes, first\r\n1_Entry=notes.txt\r\n1_Method=firstname\r\n");
  // The folder entry counts too, so Entries is 2.
  const std::u16string zip =
      dir.WriteFile(u"a.zip", MakeStoredZip({{"docs/", "", true}, {"notes.txt", "hello"}}));
  // A value naming one column whole is not split at its comma.
  const ProgramRun run = RunInspector({u"--plugin", plugin.u16string(), u"--ini", ini, u"--only",
                                       u"Entries,Format", u"--only", u"Notes, first", zip});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> lines = OutputLines(run.out);
  ASSERT_EQ(lines.size(), 5u) << run.out;
  // Entries comes before Format because --only names it first, although Format is column 0.
  EXPECT_EQ(lines[1], "  Entries: 2");
  EXPECT_EQ(lines[2].rfind("  Format: ZIP", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3], "  Notes, first: notes.txt");
}

TEST(Inspector, OnlyWithAnUnknownColumnExitsWith2) {
  TempDir dir;
  const std::u16string zip = dir.WriteFile(u"a.zip", MakeStoredZip({{"a.txt", "hello"}}));
  // An unknown name, an empty name after the last comma, and a name with a leading blank, which is
  // not trimmed. One bad name refuses the whole request, even though Entries is valid.
  for (const char16_t* only : {u"Entries,Nope", u"Entries,", u"Entries, Format"}) {
    const ProgramRun run = RunInspector({u"--only", only, zip});
    EXPECT_EQ(run.exitCode, 2) << run.out;
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_TRUE(Contains(run.err, "no column named")) << run.err;
  }
}

TEST(Inspector, DefaultPluginIsTheOneBesideTheProgram) {
  const ProgramRun run = RunInspector({u"--columns"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "Entry list")) << run.out;
}

TEST(Inspector, MissingPluginExitsWith2) {
  TempDir dir;
  // The folder was just created and is empty, so the path cannot exist.
  const ProgramRun run =
      RunInspector({u"--plugin", dir.FilePath(u"no-such-plugin.so"), u"--columns"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_TRUE(Contains(run.err, "plug-in not found")) << run.err;
  EXPECT_TRUE(run.out.empty());
}

TEST(Inspector, BadUsageExitsWith2) {
  // No arguments, a thread count that is not a number, and an unknown option.
  EXPECT_EQ(RunInspector({}).exitCode, 2);
  EXPECT_EQ(RunInspector({u"--threads", u"zero", u"x"}).exitCode, 2);
  EXPECT_EQ(RunInspector({u"--frobnicate", u"x"}).exitCode, 2);
}

TEST(Inspector, MissingFileExitsWith1AndTheOthersArePrinted) {
  TempDir dir;
  // The accented name also checks that paths are printed as UTF-8.
  const std::u16string folder = dir.MakeDirectory(u"d\u00e9j\u00e0 vu");
  const std::u16string missing = dir.FilePath(u"missing.zip");
  // The missing file goes first, so the folder's lines show that the run continues after a
  // failure.
  const ProgramRun run = RunInspector({missing, folder});
  EXPECT_EQ(run.exitCode, 1);
  const std::vector<std::string> lines = OutputLines(run.out);
  // Two lines for the missing file, one for the folder's path and 34 columns make 37, so lines[36]
  // is the last column.
  ASSERT_GE(lines.size(), 37u) << run.out;
  // In C++17 u8string() returns a std::string; from C++20 on it is a different type and this line
  // would not compile.
  std::string folderUtf8 = std::filesystem::path(folder).u8string();
  EXPECT_EQ(lines[1], "  (file not found)");
  EXPECT_EQ(lines[2], folderUtf8);
  // A folder is no file: every column is empty.
  EXPECT_EQ(lines[3], "  Format: (empty)");
  EXPECT_EQ(lines[36], "  Entry list: (empty)");
  EXPECT_TRUE(Contains(run.err, "missing.zip")) << run.err;
}

TEST(Inspector, JsonLineForEachFile) {
  TempDir dir;
  const std::u16string folder = dir.MakeDirectory(u"folder");
  const std::u16string missing = dir.FilePath(u"gone.zip");
  // Even with three threads the results must come in argument order: the folder first, then the
  // missing file.
  const ProgramRun run = RunInspector({u"--json", u"--threads", u"3", folder, missing});
  EXPECT_EQ(run.exitCode, 1);
  const std::vector<std::string> lines = OutputLines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_TRUE(Contains(lines[0], "{\"name\":\"Format\",\"result\":\"empty\"}")) << lines[0];
  // The closing brackets show that "Entry list" ends the column array.
  EXPECT_TRUE(Contains(lines[0], "{\"name\":\"Entry list\",\"result\":\"empty\"}]}"));
  EXPECT_TRUE(Contains(lines[1], "\"error\":\"not found\"}")) << lines[1];
}

// The debug-output channel is captured natively only.
#if !defined(_WIN32)
TEST(Inspector, StartUpAndRequestsAreLoggedAtTheirLevels) {
  TempDir dir;
  const std::filesystem::path plugin = CopyPluginInto(dir.path());
  const std::u16string folder = dir.MakeDirectory(u"folder");
  // The inspector inherits this variable from the test process, so it must be set before the run.
  // It overrides the configured DebugLevel=0, which the log shows as "effective 8".
  ScopedEnvironmentVariable level("CRATEVIEW_DEBUG", std::string("8"));
  const ProgramRun run = RunInspector({u"--plugin", plugin.u16string(), folder});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string dirText = dir.path().string();
  // Fragments without the parts that vary, such as the process id. Each is searched for on its
  // own, so their order is not checked.
  const std::vector<std::string> expected = {
      "debug level 8 from CRATEVIEW_DEBUG",
      "plugin load: pid=",
      " plugin dir=\"" + dirText + "\"",
      "config: ini=\"\" (built-in defaults) rules=0 extracts=12 MaxEntryBytes=1048576 "
      "MaxTotalExtractBytes=33554432 ScanTimeoutMs=15000 MaxEntries=500000 "
      "CacheEntries=65536 CacheEvictSeconds=3600 CacheMaxMB=256 MaxRegexBytes=65536 "
      "DebugLevel=0 (effective 8)",
      "fields: 34 total, 4 fulltext",
      "GetValueW field=7 (Total size) unit=0 maxlen=4096 flags=0x1 \"",
      "GetValue field=7 -> -3",
      "ContentPluginUnloading: clearing cache"};
  for (const std::string& line : expected) {
    EXPECT_TRUE(Contains(run.err, line)) << line << "\n" << run.err;
  }
  EXPECT_TRUE(Contains(run.err, "[crateview L3] ")) << run.err;
  // The column list initialised the plug-in, so no request goes unlogged; a
  // folder never reaches the cache.
  EXPECT_FALSE(Contains(run.err, "cache miss")) << run.err;
}
#endif  // !_WIN32

}  // namespace
}  // namespace crateview::test
