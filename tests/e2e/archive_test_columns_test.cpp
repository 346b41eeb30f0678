// The archive test columns through the real plug-in: with [Test] off the
// column table and the values are today's; with it on, "Test result" and
// "Test passed" follow the built-in columns, answer "later" to a quick
// request, and give each sample of make_test_samples.py (real tools, real
// damage) its verdict. A running test holds up no other column, and a stop
// request ends it without caching anything.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "debug_output_capture.h"
#include "host/content_plugin.h"
#include "plugin_harness.h"
#include "test_support/archive_files.h"
#include "test_support/platform_temp_dir.h"
#include "test_support/rar4_writer.h"
#include "verdict_texts.h"

namespace crateview::test {
namespace {

constexpr int kBuiltinColumns = 21;
constexpr int kTestResultField = 21;
constexpr int kTestPassedField = 22;
constexpr int kFormatField = 0;
constexpr int kEntriesField = 4;

struct Reply {
  int result = 0;
  std::vector<unsigned char> buffer;
  std::u16string Wide() const { return ReadWide(buffer); }
};

Reply Ask(const PluginExports& plugin, const std::u16string& path, int field, int flags) {
  Reply reply;
  reply.buffer.assign(2048, 0xAB);
  reply.result = plugin.getValueW(path.c_str(), field, 0, reply.buffer.data(),
                                  static_cast<int>(reply.buffer.size()), flags);
  return reply;
}

std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Narrow(const std::u16string& text) { return std::filesystem::path(text).u8string(); }

// A rule and an extract, so that the columns after the test columns are
// checked to stay in their order too.
const char kColumnsSettings[] =
    "[Rules]\r\nCount=1\r\n1_Name=Texts\r\n1_Pattern=*.txt\r\n1_Kind=count\r\n1_Type=numeric\r\n"
    "[Extract]\r\nCount=1\r\n1_Name=Entry count\r\n1_EntryPattern=*\r\n1_Method=entrycount\r\n"
    "1_Type=numeric\r\n";

class ArchiveTestColumns : public ::testing::Test {
 protected:
  void SetUp() override {
    CRATEVIEW_REQUIRE_BUILT_ARCHIVE_LIBRARY(
        std::filesystem::exists(BuiltPluginPath().parent_path() / "archive.dll"));
    const char* samples = nullptr;
    CRATEVIEW_REQUIRE_FIXTURES(samples, "CRATEVIEW_TEST_SAMPLES");
    samples_ = std::filesystem::u8path(samples);
  }

  // A plug-in copy with `settings` as its crateview.ini.
  PluginExports Plugin(TempDir& dir, const std::string& settings) {
    dir.WriteFile(u"crateview.ini", settings);
    return LoadPluginExports(CopyPluginInto(dir.path(), true));
  }

  std::filesystem::path samples_;
};

TEST_F(ArchiveTestColumns, OffLeavesTableAndValuesAsTodayOnAddsTwoColumns) {
  TempDir offDir, explicitOffDir, onDir;
  const PluginExports off = Plugin(offDir, kColumnsSettings);
  const PluginExports explicitOff =
      Plugin(explicitOffDir, std::string(kColumnsSettings) + "[Test]\r\nEnabled=0\r\n");
  const PluginExports on = Plugin(onDir, std::string(kColumnsSettings) + "[Test]\r\nEnabled=1\r\n");
  const std::vector<ColumnInfo> today = ListColumns(off);
  const std::vector<ColumnInfo> offColumns = ListColumns(explicitOff);
  const std::vector<ColumnInfo> onColumns = ListColumns(on);

  ASSERT_EQ(offColumns.size(), today.size());
  for (std::size_t i = 0; i < today.size(); ++i) {
    EXPECT_EQ(offColumns[i].name, today[i].name);
    EXPECT_EQ(offColumns[i].type, today[i].type);
  }
  ASSERT_EQ(onColumns.size(), today.size() + 2);
  EXPECT_EQ(onColumns[kTestResultField].name, "Test result");
  EXPECT_EQ(onColumns[kTestResultField].type, kFtStringW);
  EXPECT_EQ(onColumns[kTestPassedField].name, "Test passed");
  EXPECT_EQ(onColumns[kTestPassedField].type, kFtBoolean);
  const auto todayIndex = [](std::size_t onIndex) {
    return onIndex < kBuiltinColumns ? onIndex : onIndex - 2;
  };
  for (std::size_t i = 0; i < onColumns.size(); ++i) {
    if (i == kTestResultField || i == kTestPassedField) continue;
    EXPECT_EQ(onColumns[i].name, today[todayIndex(i)].name) << i;
    EXPECT_EQ(onColumns[i].type, today[todayIndex(i)].type) << i;
    EXPECT_EQ(onColumns[i].units, today[todayIndex(i)].units) << i;
    EXPECT_EQ(onColumns[i].sortOrder, today[todayIndex(i)].sortOrder) << i;
  }

  // Every other column's value is the same with the test on, and the "off"
  // plug-in has no column 21 that tests.
  for (const char* name : {"zip.zip", "tar.tar", "zip-data.zip", "7z-cut.7z"}) {
    SCOPED_TRACE(name);
    const std::string bytes = ReadWholeFile(samples_ / name);
    const std::u16string wide = std::filesystem::u8path(name).u16string();
    const std::u16string offPath = offDir.WriteFile(wide, bytes);
    const std::u16string onPath = onDir.WriteFile(wide, bytes);
    for (std::size_t i = 0; i < onColumns.size(); ++i) {
      if (i == kTestResultField || i == kTestPassedField) continue;
      const Reply a = Ask(off, offPath, static_cast<int>(todayIndex(i)), 0);
      const Reply b = Ask(on, onPath, static_cast<int>(i), 0);
      EXPECT_EQ(a.result, b.result) << onColumns[i].name;
      if (a.result == kFtStringW || a.result == kFtFullTextW) {
        EXPECT_EQ(a.Wide(), b.Wide()) << onColumns[i].name;
      } else if (a.result > 0) {
        EXPECT_EQ(std::string(a.buffer.begin(), a.buffer.begin() + 8),
                  std::string(b.buffer.begin(), b.buffer.begin() + 8))
            << onColumns[i].name;
      }
    }
  }
}

struct SampleCase {
  std::string file;
  bool passed = false;
  std::string verdict;  // start of the "Test result" text
  std::string names;    // text the result contains, or "-"
  std::string says;     // piece of the library's message, or "-"
};

std::vector<SampleCase> ReadCases(const std::filesystem::path& file) {
  std::vector<SampleCase> cases;
  std::istringstream lines(ReadWholeFile(file));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    SampleCase c;
    std::string passed;
    std::getline(fields, c.file, '\t');
    std::getline(fields, passed, '\t');
    std::getline(fields, c.verdict, '\t');
    std::getline(fields, c.names, '\t');
    std::getline(fields, c.says, '\t');
    c.passed = passed == "1";
    cases.push_back(c);
  }
  return cases;
}

TEST_F(ArchiveTestColumns, EverySampleGetsItsVerdictAndTheDamagedEntry) {
  TempDir dir;
  const PluginExports plugin = Plugin(dir, "[Test]\r\nEnabled=1\r\n");
  const std::vector<SampleCase> cases = ReadCases(samples_ / "cases.txt");
  ASSERT_FALSE(cases.empty());
  for (const SampleCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::u16string path = dir.WriteFile(std::filesystem::u8path(c.file).u16string(),
                                              ReadWholeFile(samples_ / c.file));
    // A quick request while nothing is known: "later".
    const Reply quick = Ask(plugin, path, kTestResultField, kContentDelayIfSlow);
    EXPECT_EQ(quick.result, kFtDelayed);
    EXPECT_EQ(quick.Wide(), u"Scanning...");

    const Reply result = Ask(plugin, path, kTestResultField, 0);
    ASSERT_EQ(result.result, kFtStringW);
    const std::string text = Narrow(result.Wide());
    EXPECT_EQ(text.substr(0, c.verdict.size()), c.verdict) << text;
    if (c.names != "-") {
      EXPECT_NE(text.find(c.names), std::string::npos) << text;
    }
    if (c.says != "-") {
      EXPECT_NE(text.find(c.says), std::string::npos) << text;
    }

    // From the cache now, also for a quick request.
    const Reply passed = Ask(plugin, path, kTestPassedField, kContentDelayIfSlow);
    ASSERT_EQ(passed.result, kFtBoolean);
    EXPECT_EQ(ReadAs<int>(passed.buffer) != 0, c.passed) << text;
  }

  // A file that is no archive has no test value, like its scan columns.
  const std::u16string plain = dir.WriteFile(u"plain.txt", "just some text\n");
  EXPECT_EQ(Ask(plugin, plain, kTestResultField, 0).result, kFtFieldEmpty);
  EXPECT_EQ(Ask(plugin, plain, kTestPassedField, 0).result, kFtFieldEmpty);
}

// The first tab-separated field of every line of `file`.
std::set<std::string> FirstFields(const std::filesystem::path& file) {
  std::set<std::string> names;
  std::istringstream lines(ReadWholeFile(file));
  for (std::string line; std::getline(lines, line);) {
    const std::string name = line.substr(0, line.find('\t'));
    if (!name.empty()) names.insert(name);
  }
  return names;
}

struct Exception {
  const char* verdict;  // start of the "Test result" text
  const char* why;
  LibraryVersion below{};  // holds only for libarchive older than this (0.0.0: any)
};

// Intact samples that do not pass, with the reason; a name ending in "*"
// stands for every sample it starts. Every other intact sample must pass.
const std::map<std::string, Exception> kIntactExceptions = {
    {"test_read_format_rar_encryption_data.rar",
     {"Encrypted: ", "the entries' data is encrypted, and there is no password"}},
    {"test_read_format_rar_encryption_partially.rar",
     {"Encrypted: ", "one entry's data is encrypted, and there is no password"}},
    {"test_read_format_rar_overflow.rar",
     {"Damaged: ", "made to overflow a decoder buffer; bsdtar -x reports the same bad data"}},
    {"test_read_format_zip_7075_utf8_paths.zip",
     {"Damaged: ",
      "one header copy holds the name in another character set (a Unicode path "
      "field); the header check compares the stored names byte for byte"}},
};

// The exception that covers `file` with libarchive `library`, or none.
const std::pair<const std::string, Exception>* ExceptionFor(const std::string& file,
                                                            const LibraryVersion& library) {
  for (const auto& item : kIntactExceptions) {
    const std::string& key = item.first;
    if (item.second.below.major != 0 && !(library < item.second.below)) continue;
    const bool prefix = !key.empty() && key.back() == '*';
    if (prefix ? file.compare(0, key.size() - 1, key, 0, key.size() - 1) == 0 : file == key) {
      return &item;
    }
  }
  return nullptr;
}

// Every intact archive the other tests make or take, with the test on: it
// passes, or its verdict is in the list above with the reason. The damage
// sweep's samples, the name and date samples (tool-made and libarchive's),
// and libarchive's RAR 4 samples that bsdtar lists without an error.
TEST_F(ArchiveTestColumns, EveryIntactSampleOfTheTestsPasses) {
  struct Folder {
    const char* variable;
    std::vector<std::string> (*files)(const std::filesystem::path&);
  };
  const auto everyFile = [](const std::filesystem::path& dir) {
    std::vector<std::string> files;
    for (const auto& item : std::filesystem::directory_iterator(dir)) {
      const std::string name = item.path().filename().u8string();
      if (item.is_regular_file() && name[0] != '.') files.push_back(name);
    }
    return files;
  };
  const auto listed = [](const std::filesystem::path& dir) {
    std::set<std::string> names = FirstFields(dir / "names.tsv");
    for (const std::string& name : FirstFields(dir / "systems.tsv")) names.insert(name);
    names.insert("mtree-sizes.mtree");
    return std::vector<std::string>(names.begin(), names.end());
  };
  const auto dated = [](const std::filesystem::path& dir) {
    const std::set<std::string> names = FirstFields(dir / "dates.tsv");
    return std::vector<std::string>(names.begin(), names.end());
  };
  // bsdtar's exit status is the second field.
  const auto listedByBsdtar = [](const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::istringstream lines(ReadWholeFile(dir / "samples.tsv"));
    for (std::string line; std::getline(lines, line);) {
      const std::size_t tab = line.find('\t');
      if (tab != std::string::npos && line.compare(tab + 1, 2, "0\t") == 0) {
        names.push_back(line.substr(0, tab));
      }
    }
    return names;
  };
  const Folder folders[] = {
      {"CRATEVIEW_DAMAGE_SAMPLES", +everyFile},
      {"CRATEVIEW_NAME_SAMPLES", +listed},
      {"CRATEVIEW_DATE_SAMPLES", +dated},
      {"CRATEVIEW_RAR_SAMPLES", +listedByBsdtar},
  };
  TempDir dir;
  const PluginExports plugin = Plugin(dir, "[Test]\r\nEnabled=1\r\n");
  // Some exceptions hold only for older versions of the loaded libarchive.
  LibraryVersion library;
  const std::vector<ColumnInfo> columns = ListColumns(plugin);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name != "Library version") continue;
    const std::u16string zip = (samples_ / "zip.zip").u16string();
    library = LibarchiveVersionIn(Narrow(Ask(plugin, zip, static_cast<int>(i), 0).Wide()));
  }
  ASSERT_GT(library.major, 0) << "no libarchive version";
  std::set<std::string> excepted;
  int tested = 0;
  for (const Folder& folder : folders) {
    const char* set = std::getenv(folder.variable);
    if (set == nullptr) {
      ADD_FAILURE() << folder.variable << " is not set: run the tests through CTest";
      continue;
    }
    const std::filesystem::path samples = std::filesystem::u8path(set);
    const std::vector<std::string> files = folder.files(samples);
    EXPECT_FALSE(files.empty()) << folder.variable;
    for (const std::string& file : files) {
      SCOPED_TRACE(std::string(folder.variable) + ": " + file);
      ++tested;
      const std::u16string path = (samples / std::filesystem::u8path(file)).u16string();
      const Reply result = Ask(plugin, path, kTestResultField, 0);
      ASSERT_EQ(result.result, kFtStringW);
      const Reply passed = Ask(plugin, path, kTestPassedField, 0);
      ASSERT_EQ(passed.result, kFtBoolean);
      const std::u16string text = result.Wide();
      EXPECT_TRUE(IsKnownVerdict(text)) << Narrow(text);
      const auto* exception = ExceptionFor(file, library);
      if (exception == nullptr) {
        EXPECT_NE(ReadAs<int>(passed.buffer), 0) << Narrow(text);
        continue;
      }
      excepted.insert(exception->first);
      EXPECT_EQ(Narrow(text).rfind(exception->second.verdict, 0), 0u)
          << Narrow(text) << "\nexpected: " << exception->second.verdict << " ("
          << exception->second.why << ")";
      EXPECT_EQ(ReadAs<int>(passed.buffer) != 0, IsPassedVerdict(text)) << Narrow(text);
    }
  }
  EXPECT_GE(tested, 100);
  // An exception that no sample needs any more is stale.
  for (const auto& [file, exception] : kIntactExceptions) {
    if (exception.below.major != 0 && !(library < exception.below)) continue;
    EXPECT_EQ(excepted.count(file), 1u) << file << " was not tested";
  }
}

// The test is held at its first log line (inside its own cache lane);
// meanwhile the probe and the scan of the same file run and are answered,
// the quick request for the test still says "later", and a stop request ends
// the test: nothing is cached, and the next full request tests again.
TEST_F(ArchiveTestColumns, OtherColumnsAnswerWhileATestRunsAndAStopEndsIt) {
  TempDir dir;
  DebugOutputCapture capture;
  const PluginExports plugin = Plugin(dir, "[Limits]\r\nDebugLevel=6\r\n[Test]\r\nEnabled=1\r\n");
  const std::u16string path = dir.WriteFile(u"held.zip", ReadWholeFile(samples_ / "zip.zip"));

  capture.HoldAt("\" timeout=");
  std::future<Reply> running =
      std::async(std::launch::async, [&] { return Ask(plugin, path, kTestResultField, 0); });
  const bool held = capture.WaitUntilHeld();
  if (held) {
    EXPECT_EQ(Ask(plugin, path, kFormatField, 0).result, kFtStringW);
    EXPECT_EQ(Ask(plugin, path, kEntriesField, 0).result, kFtNumeric64);
    EXPECT_EQ(Ask(plugin, path, kTestPassedField, kContentDelayIfSlow).result, kFtDelayed);
    plugin.stopGetValueW(path.c_str());
  }
  capture.Release();
  const Reply stopped = running.get();
  ASSERT_TRUE(held) << "the test never started\n" << capture.Text();
  EXPECT_EQ(stopped.result, kFtDelayed) << capture.Text();
  EXPECT_EQ(stopped.Wide(), u"Scanning...");
  EXPECT_EQ(capture.Count("cache skip test (cancelled)"), 1) << capture.Text();
  EXPECT_EQ(Ask(plugin, path, kTestResultField, kContentDelayIfSlow).result, kFtDelayed);

  const Reply full = Ask(plugin, path, kTestResultField, 0);
  ASSERT_EQ(full.result, kFtStringW);
  EXPECT_EQ(full.Wide(), u"OK: all data read, every stored checksum matched");
  EXPECT_EQ(capture.Count("cache store test"), 1) << capture.Text();
}

// A RAR 4 archive with a block type libarchive refuses after its first entry:
// the header walker lists it whole, and the test says that only the headers
// were checked.
TEST_F(ArchiveTestColumns, RarListedByTheHeaderWalkerIsCheckedByItsHeadersOnly) {
  TempDir dir;
  const PluginExports plugin = Plugin(dir, "[Test]\r\nEnabled=1\r\n");
  const auto stored = [](const std::string& name, std::uint64_t size) {
    return testing::SizedFile(name, size, testing::DosDateTime(2020, 2, 29, 12, 0, 0));
  };
  testing::Rar4Writer w;
  w.Signature().MainHeader().File(stored("first", 0)).Block(0x70, 0, std::string(4, '\0'));
  w.File(stored("a.txt", 10)).File(stored("b.txt", 20)).End();
  const std::u16string path = dir.WriteFile(u"walked.rar", w.Bytes());
  const Reply result = Ask(plugin, path, kTestResultField, 0);
  ASSERT_EQ(result.result, kFtStringW);
  EXPECT_EQ(result.Wide(),
            u"Headers only: the RAR 4 block headers were read; the data was not checked");
  const Reply passed = Ask(plugin, path, kTestPassedField, 0);
  ASSERT_EQ(passed.result, kFtBoolean);
  EXPECT_EQ(ReadAs<int>(passed.buffer), 0);
}

// A RAR 4 entry stored uncompressed whose data was changed is damaged
// through either library. The archive.dll built here compares the CRC-32 of
// stored data itself and fails the read, as for compressed data ("File CRC
// error"); the system's libarchive 3.6.2, which reads for a plug-in with no
// archive.dll beside it (natively), compares none, and the test compares the
// data with the header's CRC-32. Each runs in an inspector process of its
// own: a process that has loaded one libarchive.so.13 is given that one
// again when it asks for the other by name.
TEST_F(ArchiveTestColumns, ChangedStoredRar4DataIsDamagedThroughEitherLibrary) {
  struct Library {
    const char* what;
    bool besideThePlugin;
    const char* damage;
  };
  std::vector<Library> libraries = {{"archive.dll beside the plug-in", true, "File CRC error"}};
#if !defined(_WIN32)
  libraries.push_back({"the system's libarchive.so.13", false,
                       "CRC-32 of the stored data does not match the one in its header"});
#endif
  for (const Library& library : libraries) {
    SCOPED_TRACE(library.what);
    TempDir dir;
    dir.WriteFile(u"crateview.ini", "[Test]\r\nEnabled=1\r\n");
    const std::filesystem::path plugin = CopyPluginInto(dir.path(), library.besideThePlugin);
    // libarchive's test_read_format_rar.rar, and the same with a byte of a
    // stored entry's data changed (make_test_samples.py).
    const std::u16string intact =
        dir.WriteFile(u"intact.rar", ReadWholeFile(samples_ / "rar4-stored.rar"));
    const std::u16string changed =
        dir.WriteFile(u"changed.rar", ReadWholeFile(samples_ / "rar4-stored-data.rar"));
    const ProgramRun run = RunInspector({u"--plugin", plugin.u16string(), u"--json", u"--only",
                                         u"Test result,Library version", intact, changed});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = OutputLines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_NE(lines[0].find(R"("Test result","value":"OK: all data read, every stored checksum )"
                            R"(matched")"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find(R"("Test result","value":"Damaged: )"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(library.damage), std::string::npos) << lines[1];
  }
}

}  // namespace
}  // namespace crateview::test
