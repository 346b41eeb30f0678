// The RAR 4 fallback behind a real libarchive scan: libarchive gives up on a
// block type it does not know, the header walker passes over it.
#include "rar4/rar4_fallback.h"

#include <gtest/gtest.h>

#include "base/crc32.h"
#include "config/config.h"
#include "rar4/rar4_walker.h"
#include "scan/scan.h"
#include "test_support/archive_files.h"
#include "test_support/rar4_writer.h"

namespace crateview {
namespace {

using testing::DosDateTime;
using testing::Rar4File;
using testing::Rar4Writer;
using testing::StoredFile;

Rar4File Stored(const std::string& name, std::uint64_t size) {
  return testing::SizedFile(name, size, DosDateTime(2022, 5, 6, 7, 8, 10));
}

// Three files, a block libarchive refuses, two more files.
std::string ArchiveWithUnknownBlock() {
  Rar4Writer w;
  w.Signature().MainHeader();
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) w.File(Stored(name, 10));
  w.Block(0x70, 0, std::string(4, '\0'));
  for (const char* name : {"d.txt", "e.txt"}) w.File(Stored(name, 20));
  return w.End().Bytes();
}

std::uint32_t Crc16Of(const std::string& bytes) {
  return Crc32(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) & 0xFFFF;
}

// A recovery-record block (0x78) carrying `dataSize` bytes after its header.
// libarchive skips header and data and checks its CRC over both; the walker
// consumes the header alone and checks it over the header. The first two
// data bytes are chosen so that both CRCs agree; the five after them read as
// a block header of size 0.
std::string RecoveryBlockBothReadersAccept() {
  std::string header("\0\0\x78\x00\x80\x0B\x00", 7);  // flags 0x8000: data size follows
  header += std::string("\x07\0\0\0", 4);
  const std::uint32_t headerCrc = Crc16Of(header.substr(2));
  header[0] = static_cast<char>(headerCrc & 0xFF);
  header[1] = static_cast<char>(headerCrc >> 8);
  for (std::uint32_t tune = 0; tune < 0x10000; ++tune) {
    std::string data(7, '\0');
    data[0] = static_cast<char>(tune & 0xFF);
    data[1] = static_cast<char>(tune >> 8);
    data[2] = 0x7E;
    if (Crc16Of(header.substr(2) + data) == headerCrc) return header + data;
  }
  ADD_FAILURE() << "no data bytes give the header's CRC";
  return header;
}

class Rar4FallbackScan : public ::testing::Test {
 protected:
  void SetUp() override { CRATEVIEW_REQUIRE_ARCHIVE_LIBRARY(); }
  test::TempDir folder_;
  PluginConfig config_ = BuiltInConfig();
};

TEST_F(Rar4FallbackScan, WalkerListingReplacesThePartialScan) {
  const ScanResult r =
      ScanArchive(folder_.WriteFile(u"partial.rar", ArchiveWithUnknownBlock()), config_);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.error, u"");
  EXPECT_EQ(r.entries, 5u);
  EXPECT_EQ(r.bytes, 70u);
  EXPECT_EQ(r.entryList, u"a.txt\nb.txt\nc.txt\nd.txt\ne.txt\n");
  EXPECT_EQ(r.versions, 1u);
  EXPECT_TRUE(r.hasVersionNewest);
}

TEST_F(Rar4FallbackScan, ListingOfExactlyMaxEntriesIsComplete) {
  config_.MaxEntries = 5;
  const ScanResult r =
      ScanArchive(folder_.WriteFile(u"partial.rar", ArchiveWithUnknownBlock()), config_);
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.entries, 5u);
}

TEST_F(Rar4FallbackScan, WalkerSeeingFewerEntriesKeepsThePartialScan) {
  // libarchive passes over the recovery record and lists four files before
  // the unknown block; the walker stops inside the record after two.
  Rar4Writer w;
  w.Signature().MainHeader().File(Stored("a.txt", 10)).File(Stored("b.txt", 10));
  w.Raw(RecoveryBlockBothReadersAccept());
  w.File(Stored("c.txt", 10)).File(Stored("d.txt", 10));
  w.Block(0x70, 0, std::string(4, '\0'));
  w.File(Stored("e.txt", 10)).End();
  const std::u16string path = folder_.WriteFile(u"recovery.rar", w.Bytes());

  bool complete = true;
  std::u16string walkError;
  int walked = 0;
  auto count = [&](const Rar4EntryInfo&) {
    ++walked;
    return true;
  };
  ASSERT_TRUE(WalkRar4Headers(path, count, &complete, &walkError));
  EXPECT_EQ(walked, 2);
  EXPECT_EQ(walkError, u"invalid RAR header size");

  const ScanResult r = ScanArchive(path, config_);
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.complete);
  EXPECT_NE(r.error, u"");
  EXPECT_NE(r.error, u"invalid RAR header size");
  EXPECT_EQ(r.entries, 4u);
  EXPECT_EQ(r.entryList, u"a.txt\nb.txt\nc.txt\nd.txt\n");
}

TEST_F(Rar4FallbackScan, AdoptionDropsWhatTheDataStepFound) {
  // libarchive reads the manifest, then gives up; the walker lists both files.
  const std::uint32_t when = DosDateTime(2023, 1, 2, 3, 4, 6);
  auto build = [&](bool unknownBlock) {
    Rar4Writer w;
    w.Signature().MainHeader();
    w.File(StoredFile("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMain-Class: app.Main\r\n",
                      when));
    if (unknownBlock) w.Block(0x70, 0, std::string(4, '\0'));
    w.File(StoredFile("app/Main.class", "code", when)).End();
    return w.Bytes();
  };
  ASSERT_EQ(config_.extracts[0].name, u"JAR Main Class");
  const ScanResult intact = ScanArchive(folder_.WriteFile(u"intact.rar", build(false)), config_);
  ASSERT_EQ(intact.extractValues.size(), config_.extracts.size());
  EXPECT_EQ(intact.extractValues[0].text, u"app.Main") << "libarchive reads the stored manifest";

  const ScanResult r = ScanArchive(folder_.WriteFile(u"app.rar", build(true)), config_);
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.entries, 2u);
  ASSERT_EQ(r.extractValues.size(), config_.extracts.size());
  EXPECT_FALSE(r.extractValues[0].hasValue) << "data extracts get no value from the walker";
}

// The adoption rule, on the walker's result against a failed scan that had
// seen a given number of entries.
TEST_F(Rar4FallbackScan, AdoptionRule) {
  Rar4Writer crcAfterTen;
  crcAfterTen.Signature().MainHeader();
  for (int i = 0; i < 10; ++i) crcAfterTen.File(Stored("f" + std::to_string(i), 1));
  crcAfterTen.File(Stored("bad", 1)).CorruptLastCrc().File(Stored("after", 1)).End();
  Rar4Writer nextVolume;
  nextVolume.Signature().MainHeader().File(Stored("part", 5)).End(0x0001);

  struct Case {
    const char* what;
    std::string bytes;
    std::uint64_t failedEntries;
    bool stopFirst;
    bool adopted;
    std::uint64_t entries;
    std::u16string error;
  };
  const std::vector<Case> cases = {
      {"CRC error, libarchive saw more", crcAfterTen.Bytes(), 12, false, false, 12, u"failed"},
      {"CRC error, libarchive saw fewer", crcAfterTen.Bytes(), 3, false, true, 10,
       u"RAR header CRC error"},
      {"CRC error, libarchive saw as many", crcAfterTen.Bytes(), 10, false, true, 10,
       u"RAR header CRC error"},
      {"another volume follows", nextVolume.Bytes(), 0, false, true, 1,
       u"multi-volume RAR archive"},
      {"stopped before the first entry", nextVolume.Bytes(), 0, true, false, 0, u"failed"},
      {"no signature", std::string("MZ") + nextVolume.Bytes(), 0, false, false, 0, u"failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryByteSource source(c.bytes.data(), c.bytes.size());
    const ScanBudget budget = MakeScanBudget(config_, [&c] { return c.stopFirst; });
    ScanResult failed;
    failed.ok = true;
    failed.complete = false;
    failed.error = u"failed";
    failed.format = u"RAR";
    failed.entries = c.failedEntries;
    failed.extractValues.resize(2);
    failed.extractValues[0].text = u"stale";

    EXPECT_EQ(Rar4Fallback(source, u"case.rar", config_, budget, failed), c.adopted);
    EXPECT_EQ(failed.entries, c.entries);
    EXPECT_EQ(failed.error, c.error);
    EXPECT_FALSE(failed.complete);
    EXPECT_EQ(failed.format, u"RAR");
    if (c.adopted) {
      EXPECT_EQ(failed.versions, 1u);
      EXPECT_EQ(failed.extractValues.size(), config_.extracts.size());
      EXPECT_EQ(failed.extractValues[0].text, u"");
    } else {
      EXPECT_EQ(failed.extractValues[0].text, u"stale") << "the failed result stays as it was";
    }
  }
}

}  // namespace
}  // namespace crateview
