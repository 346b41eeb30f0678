// Damaged archives through the plug-in: one sample of every format the build
// reads (made by make_damage_samples.py), cut short, with flipped bits, with
// zeroed blocks and with header bytes repeated, each asked for every column.
// Every request must end with an answer of the column's type, "empty" or
// "file error"; a crash, a sanitizer report or a hang ends the program. The
// damage comes from fixed seeds, so every run sweeps the same files; for a
// longer local campaign CRATEVIEW_DAMAGE_SEED=N sweeps another fixed set.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "config/config.h"
#include "plugin_harness.h"
#include "test_support/archive_files.h"
#include "test_support/platform_temp_dir.h"
#include "verdict_texts.h"

namespace crateview::test {
namespace {

// File names of the samples; each name's extension is its format's usual one.
const char* const kSamples[] = {
    "zip.zip",     "7z.7z",       "tar.tar",   "gzip.tgz", "bzip2.tbz2", "xz.txz", "zstd.tzst",
    "lz4.tar.lz4", "lzip.tar.lz", "cpio.cpio", "xar.xar",  "warc.warc",  "ar.a",   "iso.iso",
    "cab.cab",     "zpaq.zpaq",   "rar4.rar",  "rar5.rar", "lha.lzh",
};

// The samples whose format or compression checksums all their data (as
// their tools write them): a copy cut short loses data, and its test must
// not pass. A RAR 4 archive needs no end-of-archive block, so a copy of the
// RAR 4 sample cut where an entry's data ends reads as a whole archive
// (every entry's CRC-32 matching); tar, cpio, ar, ISO 9660 and WARC keep no
// data checksums.
const std::set<std::string> kChecksummed = {
    "zip.zip",     "7z.7z",   "gzip.tgz", "bzip2.tbz2", "xz.txz",   "zstd.tzst", "lz4.tar.lz4",
    "lzip.tar.lz", "xar.xar", "cab.cab",  "zpaq.zpaq",  "rar5.rar", "lha.lzh",
};

constexpr int kTestResultField = 21;
constexpr int kTestPassedField = 22;

// A short scan time-out, so that no damaged file keeps the sweep for long; an
// extract that reads the start of every entry and one that reads the first
// entry's text, so that damaged entry data is decompressed too; the archive
// test, with as short a time limit, which reads every entry's data whole.
const char kSettings[] =
    "[Limits]\r\n"
    "ScanTimeoutMs=2000\r\n"
    "[Rules]\r\n"
    "Count=1\r\n"
    "1_Name=All entries\r\n"
    "1_Pattern=*\r\n"
    "1_Kind=count\r\n"
    "1_Type=numeric\r\n"
    "[Extract]\r\n"
    "Count=2\r\n"
    "1_Name=Class version of any entry\r\n"
    "1_EntryPattern=*\r\n"
    "1_Method=classversion\r\n"
    "2_Name=First word\r\n"
    "2_EntryPattern=*\r\n"
    "2_Method=regex\r\n"
    "2_Key=([A-Za-z]+)\r\n"
    "[Test]\r\n"
    "Enabled=1\r\n"
    "TimeoutMs=2000\r\n";

// splitmix64: the same sequence on every platform and compiler.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // 0 <= result < bound; bound above 0.
  std::size_t Below(std::size_t bound) { return static_cast<std::size_t>(Next() % bound); }

 private:
  std::uint64_t state_;
};

std::uint64_t SeedOf(const std::string& name) {
  std::uint64_t hash = 1469598103934665603ULL;  // FNV-1a
  for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ULL;
  if (const char* set = std::getenv("CRATEVIEW_DAMAGE_SEED")) {
    hash ^= std::strtoull(set, nullptr, 10) * 0x9E3779B97F4A7C15ULL;
  }
  return hash;
}

struct Damaged {
  std::string kind;
  std::string bytes;
};

// Whether the test of `copy` of sample `name` must not pass: a cut of a
// checksummed sample. Except the xar sample cut by its last byte: that byte
// ends the last entry's zlib stream (its Adler-32) after all of the data,
// and libarchive's xar reader, like bsdtar -x, reads every entry whole.
bool MustFail(const std::string& name, const Damaged& copy, std::size_t size) {
  if (kChecksummed.count(name) == 0 || copy.kind.rfind("cut to ", 0) != 0) return false;
  const std::size_t keep = std::stoul(copy.kind.substr(7));
  return !(name == "xar.xar" && keep == size - 1);
}

// The damaged copies of one sample. Half of the positions fall into the
// first 64 KiB, where the headers of every format lie (an ISO image is
// mostly data and padding after them).
std::vector<Damaged> DamagedCopies(const std::string& name, const std::string& intact) {
  Random random(SeedOf(name));
  const std::size_t size = intact.size();
  const std::size_t headerRegion = std::min<std::size_t>(size, 65536);
  std::size_t draw = 0;
  auto position = [&] { return random.Below(++draw % 2 == 0 ? size : headerRegion); };
  std::vector<Damaged> copies;

  for (std::size_t keep :
       {std::size_t{1}, std::size_t{32}, size / 8, size / 4, size / 2, size * 3 / 4, size - 1,
        random.Below(size), random.Below(headerRegion)}) {
    copies.push_back({"cut to " + std::to_string(keep), intact.substr(0, keep)});
  }
  for (int flips : {1, 1, 4, 4, 32, 32}) {
    std::string bytes = intact;
    for (int i = 0; i < flips; ++i) bytes[position()] ^= static_cast<char>(1u << random.Below(8));
    copies.push_back({std::to_string(flips) + " bits flipped", bytes});
  }
  for (int i = 0; i < 3; ++i) {
    std::string bytes = intact;
    const std::size_t at = position();
    const std::size_t length = std::min(size - at, 1 + random.Below(512));
    std::memset(&bytes[at], 0, length);
    copies.push_back({"zeroed at " + std::to_string(at), bytes});
  }
  {
    // The archive's first bytes, inserted once more further on.
    const std::size_t length = std::min(size, 16 + random.Below(1024));
    const std::size_t at = position();
    copies.push_back({"start repeated at " + std::to_string(at),
                      intact.substr(0, at) + intact.substr(0, length) + intact.substr(at)});
  }
  {
    // A region doubled in place.
    const std::size_t at = position();
    const std::size_t length = std::min(size - at, 1 + random.Below(1024));
    copies.push_back({"region doubled at " + std::to_string(at),
                      intact.substr(0, at + length) + intact.substr(at)});
  }
  {
    // The archive's first bytes written over a later region.
    std::string bytes = intact;
    const std::size_t at = position();
    const std::size_t length = std::min(size - at, 16 + random.Below(1024));
    bytes.replace(at, length, intact.substr(0, length));
    copies.push_back({"start written over " + std::to_string(at), bytes});
  }
  return copies;
}

std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool IsFullText(int type) { return type == kFtFullText || type == kFtFullTextW; }

class DamageSweep : public testing::Test {
 protected:
  void SetUp() override {
    CRATEVIEW_REQUIRE_BUILT_ARCHIVE_LIBRARY(
        std::filesystem::exists(BuiltPluginPath().parent_path() / "archive.dll"));
    const char* samples = std::getenv("CRATEVIEW_DAMAGE_SAMPLES");
    ASSERT_NE(samples, nullptr) << "CRATEVIEW_DAMAGE_SAMPLES is not set: run the tests through "
                                   "CTest, which makes the samples with the archiving tools";
    samples_ = std::filesystem::u8path(samples);
    dir_.WriteFile(u"crateview.ini", kSettings);
    plugin_ = LoadPluginExports(CopyPluginInto(dir_.path(), true));
    columns_ = ListColumns(plugin_);
    // The built-in columns, the two test columns, the rule, the two extracts
    // and the entry list.
    ASSERT_EQ(columns_.size(), 27u);
    ASSERT_EQ(columns_[21].name, "Test result");
  }

  std::string Sample(const char* name) const { return ReadWholeFile(samples_ / name); }

  // Full request, as a host's background thread makes it; the first piece of
  // a full text.
  static int Ask(const PluginExports& plugin, const std::u16string& path, int field,
                 std::vector<unsigned char>& buffer) {
    std::fill(buffer.begin(), buffer.end(), 0);
    return plugin.getValueW(path.c_str(), field, 0, buffer.data(), static_cast<int>(buffer.size()),
                            0);
  }

  // Every column answers with its own type, "empty" or "file error".
  void ExpectAnswers(const std::u16string& path, const std::string& what) {
    std::vector<unsigned char> buffer(2048);
    for (std::size_t field = 0; field < columns_.size(); ++field) {
      const int answer = Ask(plugin_, path, static_cast<int>(field), buffer);
      const int type = columns_[field].type;
      EXPECT_TRUE(answer == type || answer == kFtFieldEmpty || answer == kFtFileError)
          << what << ": column " << columns_[field].name << " answered " << answer;
      if (IsFullText(type) && answer == type) {
        // The next piece of the text, or its end.
        const int next = plugin_.getValueW(path.c_str(), static_cast<int>(field), 2046,
                                           buffer.data(), static_cast<int>(buffer.size()), 0);
        EXPECT_TRUE(next == type || next == kFtFieldEmpty)
            << what << ": column " << columns_[field].name << " answered " << next;
      }
    }
  }

  // The test's verdict (answered from the cache by now) is one of the known
  // texts, "Test passed" agrees with it, and a copy that lost data its
  // checksums cover (`mustFail`) does not pass. A test that ran out of time
  // is no verdict on the data.
  void ExpectVerdict(const std::u16string& path, const std::string& what, bool mustFail) {
    std::vector<unsigned char> buffer(2048);
    const int answer = Ask(plugin_, path, kTestResultField, buffer);
    if (answer != kFtStringW) return;  // no archive, or not readable
    const std::u16string text = ReadWide(buffer);
    const std::string shown(text.begin(), text.end());
    EXPECT_TRUE(IsKnownVerdict(text)) << what << ": " << shown;
    ASSERT_EQ(Ask(plugin_, path, kTestPassedField, buffer), kFtBoolean) << what;
    const bool passed = buffer[0] != 0;
    EXPECT_EQ(passed, IsPassedVerdict(text)) << what << ": " << shown;
    if (mustFail) {
      EXPECT_FALSE(passed) << what << ": " << shown;
    }
  }

  TempDir dir_;
  std::filesystem::path samples_;
  PluginExports plugin_;
  std::vector<ColumnInfo> columns_;
};

// With the built-in settings. (With the sweep's extracts, which read a piece
// of every entry, libarchive 3.6.2 loses the WARC entries after the first one
// read: its WARC reader skips a whole record after a partial read.)
TEST_F(DamageSweep, EverySampleIsReadWhole) {
  TempDir plainDir;
  const PluginExports plain = LoadPluginExports(CopyPluginInto(plainDir.path(), true));
  std::vector<unsigned char> buffer(2048);
  for (const char* name : kSamples) {
    SCOPED_TRACE(name);
    const std::string bytes = Sample(name);
    ASSERT_FALSE(bytes.empty());
    const std::u16string path =
        plainDir.WriteFile(std::filesystem::u8path(name).u16string(), bytes);
    ASSERT_EQ(Ask(plain, path, 0, buffer), kFtStringW);    // Format
    ASSERT_EQ(Ask(plain, path, 4, buffer), kFtNumeric64);  // Entries
    std::int64_t entries = 0;
    std::memcpy(&entries, buffer.data(), sizeof(entries));
    EXPECT_GE(entries, 1);
    ASSERT_EQ(Ask(plain, path, 15, buffer), kFtBoolean);  // Scan complete
    EXPECT_EQ(buffer[0], 1);
  }
}

TEST_F(DamageSweep, EveryDamagedFileEndsWithAnAnswer) {
  int index = 0;
  for (const char* name : kSamples) {
    const std::string intact = Sample(name);
    ASSERT_FALSE(intact.empty()) << name;
    const std::u16string wideName = std::filesystem::u8path(name).u16string();
    for (const Damaged& copy : DamagedCopies(name, intact)) {
      // A name of its own for each copy: a rewritten file of the same size
      // and time would be answered from the cache.
      const std::u16string path = dir_.WriteFile(
          std::filesystem::u8path(std::to_string(index++) + "-").u16string() + wideName,
          copy.bytes);
      const std::string what = std::string(name) + ", " + copy.kind;
      ExpectAnswers(path, what);
      ExpectVerdict(path, what, MustFail(name, copy, intact.size()));
    }
  }
}

}  // namespace
}  // namespace crateview::test
