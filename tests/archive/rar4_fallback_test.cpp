// The RAR 4 fallback behind a real libarchive scan: libarchive gives up on a
// block type it does not know, the header walker passes over it.
#include <gtest/gtest.h>

#include "archive/scan.h"
#include "config/config.h"
#include "test_support/archive_files.h"
#include "test_support/rar4_writer.h"

namespace crateview {
namespace {

using testing::DosDateTime;
using testing::Rar4File;
using testing::Rar4Writer;

Rar4File Stored(const std::string& name, std::uint64_t size) {
  Rar4File f;
  f.nameField = name;
  f.packSize = size;
  f.unpSize = size;
  f.dosTime = DosDateTime(2022, 5, 6, 7, 8, 10);
  return f;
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

class Rar4FallbackScan : public ::testing::Test {
 protected:
  void SetUp() override { CRATEVIEW_REQUIRE_ARCHIVE_LIBRARY(); }
  test::ArchiveTempFolder folder_;
  PluginConfig config_ = BuiltInConfig();
};

TEST_F(Rar4FallbackScan, WalkerListingReplacesThePartialScan) {
  const ScanResult r = ScanArchive(folder_.Write(u"partial.rar", ArchiveWithUnknownBlock()), config_);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.error, u"");
  EXPECT_EQ(r.entries, 5u);
  EXPECT_EQ(r.bytes, 70u);
  EXPECT_EQ(r.entryList, u"a.txt\nb.txt\nc.txt\nd.txt\ne.txt\n");
  EXPECT_EQ(r.versions, 1u);
  EXPECT_TRUE(r.hasVersionNewest);
}

}  // namespace
}  // namespace crateview
