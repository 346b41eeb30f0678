// Entry names in many scripts through the inspector and the built plug-in,
// with the inspector's process in the locales a host may leave it in, against
// what bsdtar lists in a UTF-8 locale; and, on Windows systems of several
// countries, through the wide and the ANSI exports against what a user of
// each system sees. The archives and listings come from the name_samples
// fixture (make_name_samples.py).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/field_types.h"
#include "platform/platform.h"
#include "plugin_harness.h"
#include "test_support/archive_files.h"
#include "test_support/platform_temp_dir.h"

namespace crateview::test {
namespace {

struct NameCase {
  std::string file;
  bool exact = false;  // false: bsdtar cannot show the names; each must just be there
  std::size_t count = 0;
  std::vector<std::string> names;  // UTF-8, bsdtar's order
};

std::vector<NameCase> ReadNameCases(const std::filesystem::path& dir) {
  std::vector<NameCase> cases;
  std::ifstream in(dir / "names.tsv", std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    NameCase c;
    std::string mode, count, names;
    std::getline(fields, c.file, '\t');
    std::getline(fields, mode, '\t');
    std::getline(fields, count, '\t');
    std::getline(fields, names);
    c.exact = mode == "exact";
    c.count = std::stoul(count);
    std::istringstream list(names);
    for (std::string name; std::getline(list, name, '\x1f');) c.names.push_back(name);
    cases.push_back(c);
  }
  return cases;
}

// The inspector's JSON escaping of the few characters the names can hold.
std::string JsonText(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    for (char c : name) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += "\\n";
  }
  return out;
}

// The "Entry list" value of a JSON line, still escaped; empty when absent.
std::string EntryListValue(const std::string& line) {
  const std::string key = "{\"name\":\"Entry list\",\"value\":\"";
  const std::size_t start = line.find(key);
  if (start == std::string::npos) return std::string();
  const std::size_t end = line.find("\"}", start + key.size());
  return line.substr(start + key.size(), end - start - key.size());
}

struct HostLocale {
  const char* what;
  std::vector<std::u16string> args;
};

// A Windows file manager leaves the C runtime in "C"; Linux hosts may run in
// "C" (LANG=C) or in a UTF-8 locale.
std::vector<HostLocale> HostLocales() {
#if defined(_WIN32)
  return {{"C runtime's C locale", {}}};
#else
  return {{"C locale", {}}, {"C.UTF-8 locale", {u"--locale", u"C.UTF-8"}}};
#endif
}

TEST(EntryNames, EqualTheListingOfBsdtarInEveryHostLocale) {
  const char* dirText = nullptr;
  CRATEVIEW_REQUIRE_FIXTURES(dirText, "CRATEVIEW_NAME_SAMPLES");
  CRATEVIEW_REQUIRE_BUILT_ARCHIVE_LIBRARY(
      std::filesystem::exists(BuiltPluginPath().parent_path() / "archive.dll"));
  const std::filesystem::path dir(dirText);
  const std::vector<NameCase> cases = ReadNameCases(dir);
  ASSERT_FALSE(cases.empty()) << "names.tsv in " << dir.string();

  for (const HostLocale& locale : HostLocales()) {
    std::vector<std::u16string> args = locale.args;
    args.push_back(u"--json");
    for (const NameCase& c : cases) args.push_back((dir / c.file).u16string());
    const ProgramRun run = RunInspector(args);
    ASSERT_EQ(run.exitCode, 0) << locale.what << "\n" << run.err;
    const std::vector<std::string> lines = OutputLines(run.out);
    ASSERT_EQ(lines.size(), cases.size()) << locale.what;

    for (std::size_t i = 0; i < cases.size(); ++i) {
      const NameCase& c = cases[i];
      const std::string& line = lines[i];
      SCOPED_TRACE(c.file + " in the " + locale.what);
      EXPECT_EQ(line.find("\"result\":\"fileerror\""), std::string::npos) << line;
      EXPECT_NE(line.find("{\"name\":\"Entries\",\"value\":" + std::to_string(c.count) + "}"),
                std::string::npos)
          << line;
      const std::string list = EntryListValue(line);
      if (c.exact) {
        EXPECT_EQ(list, JsonText(c.names));
      } else {
        std::size_t names = 0;
        for (std::size_t at = 0; at < list.size(); ++names) {
          const std::size_t next = list.find("\\n", at);
          ASSERT_NE(next, std::string::npos) << list;
          EXPECT_GT(next, at) << "an entry without a name: " << list;
          at = next + 2;
        }
        EXPECT_EQ(names, c.count) << list;
      }
    }
  }
}

struct SystemNameCase {
  std::string file;
  std::size_t count = 0;
  std::vector<std::string> wide;     // UTF-8; kAnyName where any name will do
  std::vector<std::string> ansiHex;  // the ANSI bytes in hexadecimal, or kAnyName
};

const char kAnyName[] = "\x1e";

std::vector<std::string> SplitNames(const std::string& text, char separator) {
  std::vector<std::string> names;
  std::istringstream list(text);
  for (std::string name; std::getline(list, name, separator);) names.push_back(name);
  return names;
}

std::vector<SystemNameCase> ReadSystemNameCases(const std::filesystem::path& dir,
                                                const std::string& system) {
  std::vector<SystemNameCase> cases;
  std::ifstream in(dir / "systems.tsv", std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> fields = SplitNames(line, '\t');
    if (fields.size() != 5 || fields[1] != system) continue;
    SystemNameCase c;
    c.file = fields[0];
    c.count = std::stoul(fields[2]);
    c.wide = SplitNames(fields[3], '\x1f');
    c.ansiHex = SplitNames(fields[4], '\x1f');
    cases.push_back(c);
  }
  return cases;
}

std::string Utf8(const std::u16string& text) {
  std::string out;
  platform::WideToMultiByte(platform::CodePage::kUtf8, text, &out);
  return out;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// A full-text column read piece by piece as a file manager reads it, through
// the wide export (UTF-16, offsets in bytes) or the ANSI one.
std::u16string WideFullText(const PluginExports& plugin, const std::u16string& path, int field) {
  std::u16string text;
  std::vector<unsigned char> buffer(1024);
  for (int offset = 0;;) {
    std::fill(buffer.begin(), buffer.end(), 0);
    const int result = plugin.getValueW(path.c_str(), field, offset, buffer.data(),
                                        static_cast<int>(buffer.size()), 0);
    if (result != kFtFullTextW) break;
    const std::u16string piece = ReadWide(buffer);
    if (piece.empty()) break;
    text += piece;
    offset += static_cast<int>(piece.size() * 2);
  }
  return text;
}

std::string AnsiFullText(const PluginExports& plugin, const std::string& path, int field) {
  std::string text;
  std::vector<char> buffer(1024);
  for (int offset = 0;;) {
    std::fill(buffer.begin(), buffer.end(), '\0');
    const int result = plugin.getValue(path.c_str(), field, offset, buffer.data(),
                                       static_cast<int>(buffer.size()), 0);
    if (result != kFtFullText) break;
    const std::string piece(buffer.data());
    if (piece.empty()) break;
    text += piece;
    offset += static_cast<int>(piece.size());
  }
  return text;
}

// The Windows systems of several countries: the test runs once per system,
// under wine in the system's locale (CRATEVIEW_NAME_SYSTEM names it; see
// name_samples.cmake). A declared name is the same on every system; stored
// bytes of an undeclared character set read as UTF-8 when they are UTF-8,
// otherwise in the system's OEM code page. The ANSI export gives the same
// names in the ANSI code page, "?" for what it lacks.
TEST(EntryNames, AreWhatAUserOfTheSystemSeesThroughBothExports) {
  const char* dirText = nullptr;
  const char* system = nullptr;
  CRATEVIEW_REQUIRE_FIXTURES(dirText, "CRATEVIEW_NAME_SAMPLES");
  CRATEVIEW_REQUIRE_FIXTURES(system, "CRATEVIEW_NAME_SYSTEM");
  CRATEVIEW_REQUIRE_BUILT_ARCHIVE_LIBRARY(
      std::filesystem::exists(BuiltPluginPath().parent_path() / "archive.dll"));
  const std::filesystem::path dir(dirText);
  const std::vector<SystemNameCase> cases = ReadSystemNameCases(dir, system);
  ASSERT_FALSE(cases.empty()) << "systems.tsv in " << dir.string() << " for " << system;

  TempDir pluginDir;
  const PluginExports plugin = LoadPluginExports(CopyPluginInto(pluginDir.path(), true));
  int field = -1;
  const std::vector<ColumnInfo> columns = ListColumns(plugin);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == "Entry list") field = static_cast<int>(i);
  }
  ASSERT_GE(field, 0);

  for (const SystemNameCase& c : cases) {
    SCOPED_TRACE(c.file + " on the " + system + " system");
    const std::filesystem::path archive = dir / c.file;
    const std::vector<std::string> wide =
        SplitNames(Utf8(WideFullText(plugin, archive.u16string(), field)), '\n');
    const std::vector<std::string> ansi =
        SplitNames(AnsiFullText(plugin, archive.string(), field), '\n');
    EXPECT_EQ(wide.size(), c.count);
    EXPECT_EQ(ansi.size(), c.count);
    if (wide.size() != c.count || ansi.size() != c.count) continue;
    for (std::size_t i = 0; i < c.count; ++i) {
      if (c.wide[i] == kAnyName) {
        EXPECT_FALSE(wide[i].empty());
      } else {
        EXPECT_EQ(wide[i], c.wide[i]);
      }
      if (c.ansiHex[i] == kAnyName) {
        EXPECT_FALSE(ansi[i].empty());
      } else {
        EXPECT_EQ(Hex(ansi[i]), c.ansiHex[i]) << c.wide[i];
      }
    }
  }
}

// Undeclared names are read in the code page that [Names] LegacyCodePage
// sets, on every system, when they are not UTF-8 (legacy.tsv).
TEST(EntryNames, FollowTheLegacyCodePageSetting) {
  const char* dirText = nullptr;
  CRATEVIEW_REQUIRE_FIXTURES(dirText, "CRATEVIEW_NAME_SAMPLES");
  CRATEVIEW_REQUIRE_BUILT_ARCHIVE_LIBRARY(
      std::filesystem::exists(BuiltPluginPath().parent_path() / "archive.dll"));
  const std::filesystem::path dir(dirText);
  std::ifstream in(dir / "legacy.tsv", std::ios::binary);
  TempDir iniDir;
  std::size_t rows = 0;
  for (std::string line; std::getline(in, line); ++rows) {
    const std::vector<std::string> fields = SplitNames(line, '\t');
    ASSERT_EQ(fields.size(), 4u) << line;
    SCOPED_TRACE(fields[0] + " with LegacyCodePage=" + fields[1]);
    const std::filesystem::path ini = iniDir.path() / ("legacy-" + fields[1] + ".ini");
    std::ofstream(ini, std::ios::binary) << "[Names]\r\nLegacyCodePage=" << fields[1] << "\r\n";
    const ProgramRun run =
        RunInspector({u"--ini", ini.u16string(), u"--json", (dir / fields[0]).u16string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> expected = SplitNames(fields[3], '\x1f');
    ASSERT_EQ(expected.size(), std::stoul(fields[2]));
    std::vector<std::string> shown;
    const std::string list = EntryListValue(run.out);
    for (std::size_t at = 0; at < list.size();) {
      const std::size_t next = list.find("\\n", at);
      ASSERT_NE(next, std::string::npos) << list;
      shown.push_back(list.substr(at, next - at));
      at = next + 2;
    }
    ASSERT_EQ(shown.size(), expected.size()) << list;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (expected[i] == kAnyName) {
        EXPECT_FALSE(shown[i].empty());
      } else {
        EXPECT_EQ(shown[i], expected[i]);
      }
    }
  }
  EXPECT_GT(rows, 0u) << "legacy.tsv in " << dir.string();
}

// Two entries of 2^63 - 1 bytes and two small ones: the sum stops at the
// largest value instead of wrapping around to 2, and the host's signed 64-bit
// column shows the largest value it can hold.
TEST(ArchiveSums, HugeEntrySizesStopAtTheLargestValue) {
  const char* dirText = nullptr;
  CRATEVIEW_REQUIRE_FIXTURES(dirText, "CRATEVIEW_NAME_SAMPLES");
  CRATEVIEW_REQUIRE_BUILT_ARCHIVE_LIBRARY(
      std::filesystem::exists(BuiltPluginPath().parent_path() / "archive.dll"));
  const std::filesystem::path mtree = std::filesystem::path(dirText) / "mtree-sizes.mtree";
  const ProgramRun run = RunInspector({u"--json", mtree.u16string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("{\"name\":\"Total size\",\"value\":9223372036854775807}"),
            std::string::npos)
      << run.out;
}

}  // namespace
}  // namespace crateview::test
