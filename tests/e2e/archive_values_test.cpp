// Value requests of the real plug-in over a real archive: the quick request
// answers "later" with a placeholder, the full request scans, later quick
// requests are served from the cache, and full text comes in pieces. The
// archive is a ustar file built byte by byte; the plug-in copy has the
// archive library beside it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config.h"
#include "host/content_plugin.h"
#include "plugin_harness.h"
#include "test_support/archive_files.h"
#include "test_support/platform_temp_dir.h"

namespace crateview::test {
namespace {

// 2021-03-04 05:06:07 UTC.
constexpr std::int64_t kUnixTime = 1614834367;
// Windows file time counts 100 ns ticks from 1601, which lies 11644473600 seconds before 1970. The
// sum is 13259307967 seconds, so the expected value is 132593079670000000.
constexpr std::uint64_t kFileTime = (kUnixTime + 11644473600LL) * 10000000ULL;

// The name has to fit the first 100 bytes of the header, because the mode field follows directly
// and would overwrite a longer one.
struct TarEntry {
  std::string name;
  std::string data;
  bool isDir = false;
};

// Writes width - 1 zero-padded octal digits and leaves the field's last byte alone, so the
// zero-filled header supplies the terminator. A size of 3000 in a 12-byte field becomes
// "00000005670". The value must fit into those digits, as higher ones would be cut off at the
// right end.
void PutOctal(std::string& block, std::size_t offset, std::size_t width, std::uint64_t value) {
  char digits[32];
  std::snprintf(digits, sizeof(digits), "%0*llo", static_cast<int>(width - 1),
                static_cast<unsigned long long>(value));
  std::memcpy(&block[offset], digits, width - 1);
}

// POSIX ustar: one 512-byte header per entry, data padded to 512 bytes, two
// zero blocks at the end.
std::string MakeUstar(const std::vector<TarEntry>& entries) {
  std::string out;
  for (const TarEntry& entry : entries) {
    std::string header(512, '\0');
    std::memcpy(&header[0], entry.name.data(), entry.name.size());
    PutOctal(header, 100, 8, entry.isDir ? 0755 : 0644);
    PutOctal(header, 108, 8, 0);
    PutOctal(header, 116, 8, 0);
    PutOctal(header, 124, 12, entry.data.size());
    PutOctal(header, 136, 12, kUnixTime);
    header[156] = entry.isDir ? '5' : '0';
    // Six bytes take in the string's terminating zero, which is part of the ustar magic. The
    // version that follows is two digits without a terminator.
    std::memcpy(&header[257], "ustar", 6);
    std::memcpy(&header[263], "00", 2);
    // The checksum is defined over the header with its own field read as eight spaces, so this
    // comes after every other field is written and before the sum.
    std::memset(&header[148], ' ', 8);
    unsigned sum = 0;
    // Bytes are added as unsigned values; a plain char could be negative for non-ASCII content.
    for (unsigned char c : header) sum += c;
    char checksum[8];
    std::snprintf(checksum, sizeof(checksum), "%06o", sum);
    // Copies six digits and the zero; the eighth byte keeps its space from the fill above, which
    // is the usual layout of this field.
    std::memcpy(&header[148], checksum, 7);
    out += header;
    out += entry.data;
    // The outer remainder turns a full 512 into 0, so empty data or an exact multiple gets no
    // extra block. For 3000 bytes, 3000 % 512 is 440 and 72 zeros are added.
    out.append((512 - entry.data.size() % 512) % 512, '\0');
  }
  out.append(1024, '\0');
  return out;
}

// Each test gets a new fixture with its own plug-in copy and archive, so no test relies on values
// another one requested.
class ArchiveValues : public ::testing::Test {
 protected:
  void SetUp() override {
    CRATEVIEW_REQUIRE_BUILT_ARCHIVE_LIBRARY(
        std::filesystem::exists(BuiltPluginPath().parent_path() / "archive.dll"));
    plugin_ = LoadPluginExports(CopyPluginInto(dir_.path(), true));
    // One directory, two larger files and forty one-byte files make 43 entries, 42 of them files,
    // with 3740 bytes of data. The expected numbers in the tests below follow from this list.
    entries_ = {{"docs/", "", true},
                {"docs/readme.txt", std::string(3000, 'r')},
                {"lib/a.jar", std::string(700, 'a')}};
    for (int i = 0; i < 40; ++i) {
      entries_.push_back({"many/file-with-a-longish-name-" + std::to_string(i) + ".txt", "x"});
    }
    archive_ = dir_.WriteFile(u"sample.tar", MakeUstar(entries_));
  }

  // The 0xAB fill keeps an earlier answer from passing as the current one, and makes text depend
  // on a terminator written by the plug-in.
  int Ask(int field, int unit, std::vector<unsigned char>& buffer, int flags) {
    std::fill(buffer.begin(), buffer.end(), 0xAB);
    return plugin_.getValueW(archive_.c_str(), field, unit, buffer.data(),
                             static_cast<int>(buffer.size()), flags);
  }

  // Names in archive order, each ended by a newline, including the last.
  std::string ExpectedList() const {
    std::string list;
    for (const TarEntry& entry : entries_) list += entry.name + "\n";
    return list;
  }

  // Declared first and therefore destroyed last, after the plug-in exports loaded from a copy
  // inside it.
  TempDir dir_;
  PluginExports plugin_;
  std::vector<TarEntry> entries_;
  std::u16string archive_;
};

// The order of requests is the test: quick ones before anything is known, then a full one that
// needs only the probe, then a full one that scans. An earlier full request for a scan column
// would make the delayed answers fail.
TEST_F(ArchiveValues, QuickRequestIsDelayedUntilAFullRequestRan) {
  std::vector<unsigned char> buffer(64);
  for (int field : {0, 4, 32}) {
    EXPECT_EQ(Ask(field, 0, buffer, kContentDelayIfSlow), kFtDelayed) << field;
    EXPECT_EQ(ReadWide(buffer), u"Scanning...") << field;
  }
  EXPECT_EQ(Ask(0, 0, buffer, 0), kFtStringW);
  EXPECT_FALSE(ReadWide(buffer).empty());
  // The probe answered "Format"; the scan has not run yet.
  EXPECT_EQ(Ask(3, 0, buffer, kContentDelayIfSlow), kFtStringW);
  // Knowing the format does not make the entry count available; that needs the scan.
  EXPECT_EQ(Ask(4, 0, buffer, kContentDelayIfSlow), kFtDelayed);

  EXPECT_EQ(Ask(4, 0, buffer, 0), kFtNumeric64);
  EXPECT_EQ(ReadAs<std::int64_t>(buffer), static_cast<std::int64_t>(entries_.size()));
  // From here on the scan result is cached.
  EXPECT_EQ(Ask(5, 0, buffer, kContentDelayIfSlow), kFtNumeric64);
  // The directory is not counted here, so 43 entries give 42.
  EXPECT_EQ(ReadAs<std::int64_t>(buffer), static_cast<std::int64_t>(entries_.size()) - 1);
}

TEST_F(ArchiveValues, ScanColumnsInTheirHostTypes) {
  std::vector<unsigned char> buffer(64);
  const std::int64_t total = 3000 + 700 + 40;
  struct Case {
    int field;
    int unit;
    int type;
    std::int64_t value;
  };
  for (const Case& c : std::vector<Case>{{6, 0, kFtNumeric64, 1},
                                         {7, 0, kFtNumeric64, total},
                                         {7, 1, kFtNumeric64, total / 1024},
                                         {13, 0, kFtNumeric64, 3000},
                                         {14, 0, kFtBoolean, 0},
                                         {15, 0, kFtBoolean, 1},
                                         {19, 0, kFtNumeric64, 1},
                                         {26, 0, kFtNumeric64, 1}}) {
    const int type = Ask(c.field, c.unit, buffer, 0);
    ASSERT_EQ(type, c.type) << c.field;
    const std::int64_t value =
        type == kFtBoolean ? ReadAs<std::int32_t>(buffer) : ReadAs<std::int64_t>(buffer);
    EXPECT_EQ(value, c.value) << c.field << " unit " << c.unit;
  }
  for (int field : {10, 11, 16}) {
    ASSERT_EQ(Ask(field, 0, buffer, 0), kFtDateTime) << field;
    EXPECT_EQ(ReadAs<std::uint64_t>(buffer), kFileTime) << field;
  }
  EXPECT_EQ(Ask(12, 0, buffer, 0), kFtStringW);
  EXPECT_EQ(ReadWide(buffer), u"docs/readme.txt");
  EXPECT_EQ(Ask(17, 0, buffer, 0), kFtFieldEmpty);
  EXPECT_EQ(Ask(20, 0, buffer, 0), kFtFieldEmpty);
}

TEST_F(ArchiveValues, FullTextArrivesPieceByPieceByByteOffset) {
  const std::string expected = ExpectedList();
  ASSERT_GT(expected.size(), 1200u);
  for (bool wide : {true, false}) {
    std::vector<unsigned char> buffer(256);
    std::string joined;
    int unit = 0;
    int pieces = 0;
    const std::string ansiPath = std::filesystem::path(archive_).string();
    for (;; ++pieces) {
      ASSERT_LT(pieces, 100);
      std::fill(buffer.begin(), buffer.end(), 0);
      const int type = wide ? plugin_.getValueW(archive_.c_str(), 33, unit, buffer.data(), 256, 0)
                            : plugin_.getValue(ansiPath.c_str(), 33, unit, buffer.data(), 256, 0);
      if (type == kFtFieldEmpty) break;
      ASSERT_EQ(type, wide ? kFtFullTextW : kFtFullText);
      std::string piece;
      if (wide) {
        const std::u16string text = ReadWide(buffer);
        piece.assign(text.begin(), text.end());  // the names are ASCII
        unit += static_cast<int>(text.size() * 2);
      } else {
        piece = reinterpret_cast<const char*>(buffer.data());
        unit += static_cast<int>(piece.size());
      }
      joined += piece;
    }
    EXPECT_EQ(joined, expected) << (wide ? "wide" : "ansi");
    EXPECT_GT(pieces, 4);
  }
  std::vector<unsigned char> buffer(256);
  EXPECT_EQ(Ask(33, -1, buffer, 0), kFtFieldEmpty);
  EXPECT_EQ(Ask(33, static_cast<int>(expected.size() * 2), buffer, 0), kFtFieldEmpty);
  EXPECT_EQ(Ask(30, 0, buffer, 0), kFtFullTextW);  // "Embedded Libs"
  EXPECT_EQ(ReadWide(buffer), u"lib/a.jar\n");
}

// Field 3 is answered for a file that is no archive, while the scan columns stay empty even on a
// full request.
TEST_F(ArchiveValues, PlainFileHasProbeValuesButNoScanValues) {
  const std::u16string text = dir_.WriteFile(u"notes.txt", "just some text\n");
  std::vector<unsigned char> buffer(128);
  auto ask = [&](int field) {
    std::fill(buffer.begin(), buffer.end(), 0);
    return plugin_.getValueW(text.c_str(), field, 0, buffer.data(), 128, 0);
  };
  EXPECT_EQ(ask(3), kFtStringW);
  EXPECT_FALSE(ReadWide(buffer).empty());
  for (int field : {4, 7, 15, 32}) EXPECT_EQ(ask(field), kFtFieldEmpty) << field;
}

TEST_F(ArchiveValues, InspectorShowsTheArchive) {
  // Unit 1 is why the total size below reads 3 and not 3740.
  const ProgramRun run =
      RunInspector({u"--plugin", (dir_.path() / BuiltPluginPath().filename()).u16string(),
                    u"--unit", u"1", u"--threads", u"4", archive_});
  // Stops here on failure and shows the error output, since the text checks that follow mean
  // nothing without a successful run.
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("  Entries: 43\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  Total size: 3\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  Newest entry: 2021-03-04 05:06:07\n"), std::string::npos);
  EXPECT_NE(run.out.find("  Scan complete: Yes\n"), std::string::npos);
  // Checks that the multi-line value starts on its own line, indented and in archive order.
  EXPECT_NE(run.out.find("  Entry list:\n      docs/\n      docs/readme.txt\n"), std::string::npos);
}

}  // namespace
}  // namespace crateview::test
