// The probe of whether the bound libarchive compares the CRC-32 of stored
// RAR 4 data: its archive as the RAR 4 header walker reads it, and its answer
// for the library built here, for none, and from many threads at once. (The
// system's libarchive 3.6.2, which compares none, is probed through the
// inspector in tests/e2e/archive_test_columns_test.cpp: a process that has
// bound the built libarchive.so.13 is given it again for the system's name.)
#include "libarchive/stored_crc_probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/crc32.h"
#include "libarchive/archive_library.h"
#include "model/byte_source.h"
#include "rar4/rar4_walker.h"
#include "test_support/archive_files.h"

namespace crateview {
namespace {

// Two stored files of the same data, every header CRC right (the walk
// completes without an error), the first with its data's CRC-32 in its
// header, the second without.
TEST(StoredCrcProbe, ArchiveHoldsOneIntactAndOneChangedStoredFile) {
  const std::vector<unsigned char> bytes = Rar4StoredCrcProbeArchive();
  MemoryByteSource source(bytes.data(), bytes.size());
  std::vector<bool> dataMatches;
  const auto onEntry = [&](const Rar4EntryInfo& entry) {
    EXPECT_TRUE(entry.stored);
    EXPECT_FALSE(entry.split);
    EXPECT_EQ(entry.packSize, static_cast<std::uint64_t>(entry.size));
    EXPECT_LE(entry.dataOffset + entry.packSize, bytes.size());
    dataMatches.push_back(Crc32(bytes.data() + entry.dataOffset, entry.packSize) == entry.crc32);
    return true;
  };
  bool complete = false;
  std::u16string error;
  ASSERT_TRUE(WalkRar4Source(source, onEntry, &complete, &error));
  EXPECT_TRUE(complete);
  EXPECT_EQ(error, u"");
  EXPECT_EQ(dataMatches, (std::vector<bool>{true, false}));
}

class StoredCrcProbeTest : public testing::Test {
 protected:
  // Leave the real library bound for the other tests of this program.
  void TearDown() override { LoadArchiveLibrary(test::PluginFolder()); }
};

// The library built here carries cmake/libarchive/01-rar-stored-crc.patch.
// Without a library nothing is compared; binding one again measures again.
TEST_F(StoredCrcProbeTest, BuiltLibraryComparesAndEachBindingIsMeasured) {
  LoadArchiveLibrary(test::PluginFolder());
  CRATEVIEW_REQUIRE_BUILT_ARCHIVE_LIBRARY(archiveLibraryAvailable);
  EXPECT_TRUE(LibraryComparesRar4StoredCrc());

  test::TempDir empty;
  LoadArchiveLibrary(empty.path().u16string(), u"");
  ASSERT_FALSE(archiveLibraryAvailable);
  EXPECT_FALSE(LibraryComparesRar4StoredCrc());

  LoadArchiveLibrary(test::PluginFolder());
  EXPECT_TRUE(LibraryComparesRar4StoredCrc());
}

// The first question after a binding may come from any number of threads at
// once: one measures, the others wait for its answer.
TEST_F(StoredCrcProbeTest, ThreadsAskingAtOnceGetTheSameAnswer) {
  LoadArchiveLibrary(test::PluginFolder());
  CRATEVIEW_REQUIRE_BUILT_ARCHIVE_LIBRARY(archiveLibraryAvailable);
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::atomic<int> compared{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      if (LibraryComparesRar4StoredCrc()) compared.fetch_add(1);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(compared.load(), kThreads);
}

}  // namespace
}  // namespace crateview
