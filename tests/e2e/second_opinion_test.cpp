// The archive test against two independent testers, The Unarchiver's
// `lsar -t` and `7z t`, whose verdicts make_tester_verdicts.py recorded for
// libarchive's samples, flipped copies of them and the test's own samples.
// The plug-in may not call a file "Damaged" that every tester which reads it
// passes, nor pass one that every such tester fails, unless the file is
// listed below with the reason the testers are wrong or blind there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/content_plugin.h"
#include "plugin_harness.h"
#include "test_support/archive_files.h"
#include "test_support/platform_temp_dir.h"
#include "verdict_texts.h"

namespace crateview::test {
namespace {

// Compares, file by file, the plug-in's verdict with the testers' words recorded in verdicts.tsv.
// ReadRows turns the table into rows, Ask fetches one column's text from the loaded plug-in, and
// Matches looks for a kExceptions entry naming the file. The library's version must be known
// before the rows are walked, because some entries hold only for older versions. Two sets of
// pointers into kExceptions collect which entries were met and which were needed, and the closing
// loop fails those met but not needed.
constexpr int kTestResultField = 21;

// Gives an empty string when the file cannot be opened; a missing table therefore shows up as too
// few rows in the test.
std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The path class reads char16_t as UTF-16 and gives UTF-8 back. This relies on u8string()
// returning std::string, as it does up to C++17.
std::string Narrow(const std::u16string& text) { return std::filesystem::path(text).u8string(); }

std::u16string Ask(const PluginExports& plugin, const std::u16string& path, int field) {
  std::vector<unsigned char> buffer(4096, 0);
  const int result = plugin.getValueW(path.c_str(), field, 0, buffer.data(),
                                      static_cast<int>(buffer.size()), 0);
  // An answer of another type, or an empty field, becomes "", which starts with neither "OK: " nor
  // "Damaged: " and so never counts as a disagreement.
  return result == kFtStringW ? ReadWide(buffer) : std::u16string();
}

// `text` matches `pattern`, in which "*" stands for any run of characters.
bool Matches(const std::string& pattern, const std::string& text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    // Tested before the plain comparison, so that a "*" in `text` cannot use up the wildcard. The
    // run starts out empty.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      // Mismatch after a "*": let its run take one more character and try the rest of the pattern
      // again from there.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left over match an empty run, but other leftovers do not: "a*b" against "a" stops at the
  // "b" and fails.
  return p == pattern.size();
}

// Excuses one direction of disagreement only: a file listed with "OK: " still fails the test if
// the plug-in calls it damaged.
struct Exception {
  const char* pattern;  // files below the fixtures' parent folder ("*" any run)
  const char* verdict;  // start of the plug-in's verdict
  const char* why;
  LibraryVersion below;  // holds only for libarchive older than this (0.0.0: any)
};

// Each was read by hand; the reason says who is right.
const Exception kExceptions[] = {
    // The plug-in passes what the testers fail.
    {"*/test_compat_gzip_2.tgz", "OK: ",
     "51 bytes follow the last gzip member; gzip -t passes it (\"trailing garbage ignored\"), "
     "as libarchive does, and every member's CRC-32 and length matched; 7z and lsar take the "
     "bytes for a broken member",
     {}},
    {"test_samples/gzip-trailing.tar.gz", "OK: ", "bytes after the last gzip member, as above",
     {}},
    {"*/test_compat_lzma_1.tlz", "OK: ",
     "libarchive's suite appends a line of text after the lzma stream on purpose; the stream "
     "before it decodes whole (lzma stores no checksum); 7z and xz -t count the text as part "
     "of the stream",
     {}},
    {"*/test_compat_tar_hardlink_1.tar", "OK: ",
     "an old tar whose hard link header records the target's size but stores no data for it, "
     "as POSIX allows a hard link; GNU tar and bsdtar list it whole; lsar and 7z look for "
     "data after the header",
     {}},
    {"*/test_read_format_gtar_sparse_1_13.tar", "OK: ",
     "GNU tar 1.13's old sparse format, which GNU tar and bsdtar read; lsar has no reader for "
     "it and 7z takes its headers for damage",
     {}},
    {"*/test_read_format_zip_padded1.zip", "OK: ",
     "bytes before the zip that its offsets do not count, as some self-extractors leave them; "
     "unzip -t reads it (warning of 89 extra bytes) and so does libarchive's own test; 7z "
     "and lsar find no entries there",
     {}},
    {"*/test_read_format_zip_padded3.zip", "OK: ", "the same with padding in other places",
     {}},
    {"*/test_read_format_rar5_solid.rar", "OK: ",
     "lsar 1.10 fails to unpack this solid RAR 5 archive (7z has no RAR decoder here); "
     "libarchive decompresses it, compares every entry's CRC-32, and its own test checks "
     "the contents",
     {}},
    {"*/test_read_format_rar5_multiarchive_solid.part0*.rar", "OK: ",
     "the same for a solid RAR 5 set of four volumes, read as one archive from any of them",
     {}},
    // The plug-in calls damaged what the testers pass.
    {"tester_verdicts/flipped/test_read_format_lha_*", "Damaged: ",
     "the flipped byte lies in an LHa header (a CRC-16 of its own, or the link name in it), "
     "which libarchive checks; lsar and 7z compare no header CRC",
     {}},
    {"*/test_read_format_rar5_leftshift2.rar", "Damaged: ",
     "made invalid for libarchive's suite, whose test expects the reader to fail; lsar "
     "extracts an entry from it regardless",
     {}},
    {"*/test_read_format_rar5_nonempty_dir_stream.rar", "Damaged: ",
     "made invalid for libarchive's suite (a directory with a data stream); lsar reads no "
     "data of a directory",
     {}},
    {"*/test_read_format_zip_7075_utf8_paths.zip", "Damaged: ",
     "one header copy holds the name in another character set (a Unicode path field); the "
     "header check compares the stored names byte for byte, the testers only one copy",
     {}},
    {"*/test_read_format_gtar_sparse_skip_entry.tar.Z", "Damaged: ",
     "its pax header records a size of 10 GiB for the entry's stored data (size=10737418244, "
     "beside GNU.sparse.realsize), which the file does not hold: libarchive 3.8.9 follows "
     "that record and finds the input truncated, and GNU tar 1.34 fails the same way "
     "(\"Unexpected EOF in archive\"); 3.6.2 and 7z read the ustar size instead, lsar "
     "knows no sparse entries",
     {}},
    {"test_samples/zstd-header.tar.zst", "Damaged: ",
     "a tar whose header checksum fails, compressed intact: 7z t tests only the zstd stream, "
     "lsar does not read zstd",
     {}},
    // libarchive before 3.7.4 decodes some RAR 4 LZSS data wrongly ("rar: Avoid
    // overwriting data at 'end' of circular window buffer"): "File CRC error".
    {"*/test_read_format_rar_multi_lzss_blocks.rar", "Damaged: ",
     "libarchive's RAR 4 decoder before 3.7.4 overwrites its window; lsar passes it",
     {3, 7, 4}},
    {"*/test_read_format_rar_ppmd_lzss_conversion.rar", "Damaged: ", "as the one above",
     {3, 7, 4}},
};

// One line of the table, members in column order. `lsar` and `sevenzip` hold "pass", "fail" or "-"
// for a tester that gives no opinion; the two `Said` members serve only the failure message.
struct Row {
  std::string file;
  std::string lsar;
  std::string sevenzip;
  std::string lsarSaid;
  std::string sevenzipSaid;
};

std::vector<Row> ReadRows(const std::filesystem::path& table) {
  std::vector<Row> rows;
  std::istringstream lines(ReadWholeFile(table));
  for (std::string line; std::getline(lines, line);) {
    // Only empty lines are skipped; a header line would be taken for a file.
    if (line.empty()) continue;
    std::istringstream fields(line);
    Row row;
    std::getline(fields, row.file, '\t');
    std::getline(fields, row.lsar, '\t');
    std::getline(fields, row.sevenzip, '\t');
    std::getline(fields, row.lsarSaid, '\t');
    std::getline(fields, row.sevenzipSaid, '\t');
    rows.push_back(row);
  }
  return rows;
}

TEST(SecondOpinion, VerdictsAgreeWithTheTestersOrTheReasonIsListed) {
  CRATEVIEW_REQUIRE_BUILT_ARCHIVE_LIBRARY(
      std::filesystem::exists(BuiltPluginPath().parent_path() / "archive.dll"));
  const char* set = nullptr;
  CRATEVIEW_REQUIRE_FIXTURES(set, "CRATEVIEW_TESTER_VERDICTS");
  const std::filesystem::path verdicts = std::filesystem::u8path(set);
  // The table names files relative to the folder above its own, which is why exception patterns
  // start with a folder such as "tester_verdicts/" or "test_samples/".
  const std::filesystem::path base = verdicts.parent_path();
  const std::vector<Row> rows = ReadRows(verdicts / "verdicts.tsv");
  // A missing or cut table would otherwise pass by comparing next to nothing, and rows.front()
  // below needs a row.
  ASSERT_GE(rows.size(), 100u);

  TempDir dir;
  dir.WriteFile(u"crateview.ini", "[Test]\r\nEnabled=1\r\n");
  const PluginExports plugin = LoadPluginExports(CopyPluginInto(dir.path(), true));
  int versionField = -1;
  const std::vector<ColumnInfo> columns = ListColumns(plugin);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == "Library version") versionField = static_cast<int>(i);
  }
  ASSERT_GE(versionField, 0);
  const std::u16string first = (base / std::filesystem::u8path(rows.front().file)).u16string();
  const LibraryVersion library = LibarchiveVersionIn(Narrow(Ask(plugin, first, versionField)));
  // 0.0.0 would sort below every bound in kExceptions, and the entries for old libraries would
  // wrongly apply.
  ASSERT_GT(library.major, 0) << "no libarchive version";

  std::set<const Exception*> used;
  std::set<const Exception*> tried;  // a file it names was tested
  int compared = 0;
  for (const Row& row : rows) {
    std::vector<std::string> readers;
    for (const std::string* v : {&row.lsar, &row.sevenzip}) {
      if (*v != "-") readers.push_back(*v);
    }
    const std::u16string path = (base / std::filesystem::u8path(row.file)).u16string();
    const std::string verdict = Narrow(Ask(plugin, path, kTestResultField));
    const Exception* exception = nullptr;
    for (const Exception& e : kExceptions) {
      // With the bound 3.7.4, an entry holds for 3.6.2 but not for 3.8.9, where the same
      // disagreement is a failure.
      const bool holds = e.below.major == 0 || library < e.below;
      if (holds && Matches(e.pattern, row.file)) {
        exception = &e;
        tried.insert(&e);
        // The first match in table order wins, so a narrow pattern has to stand before a wider one
        // that covers the same file.
        break;
      }
    }
    // Without readers both flags below would stay true, and any "OK: " or "Damaged: " would count
    // as a disagreement.
    if (readers.empty()) continue;
    ++compared;
    bool allPass = true;
    bool allFail = true;
    // Any other word than "pass" or "fail" clears both flags, so such a row cannot disagree.
    for (const std::string& v : readers) {
      allPass = allPass && v == "pass";
      allFail = allFail && v == "fail";
    }
    // Only a unanimous vote counts: pass and "-" contradict "Damaged: ", while pass and fail
    // contradict nothing.
    const bool disagree = (verdict.rfind("Damaged: ", 0) == 0 && allPass) ||
                          (verdict.rfind("OK: ", 0) == 0 && allFail);
    if (!disagree) continue;
    if (exception != nullptr && verdict.rfind(exception->verdict, 0) == 0) {
      used.insert(exception);
      continue;
    }
    // Not fatal, so one run lists every unexplained row.
    ADD_FAILURE() << row.file << "\n  plug-in: " << verdict << "\n  lsar -t: " << row.lsar
                  << " (" << row.lsarSaid << ")\n  7z t: " << row.sevenzip << " ("
                  << row.sevenzipSaid << ")";
  }
  // Keeps the test from passing on a table in which hardly any file has a reader.
  EXPECT_GE(compared, 50);
  // An exception whose files were tested but agree now no longer applies.
  for (const Exception& e : kExceptions) {
    // Entries outside their version range, or whose files are not in the table, were never tried
    // and are left alone. For a pattern covering several files, one excused disagreement is
    // enough.
    if (tried.count(&e) == 1) {
      EXPECT_EQ(used.count(&e), 1u) << e.pattern << " no longer disagrees: " << e.why;
    }
  }
}

}  // namespace
}  // namespace crateview::test
