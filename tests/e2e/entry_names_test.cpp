// Entry names in many scripts through the inspector and the built plug-in,
// with the inspector's process in the locales a host may leave it in, against
// what bsdtar lists in a UTF-8 locale. The archives and listings come from the
// name_samples fixture (make_name_samples.py).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plugin_harness.h"
#include "test_support/archive_files.h"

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
