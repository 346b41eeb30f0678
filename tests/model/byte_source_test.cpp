// Positioned reads over sources that hand out fewer bytes than asked, fail a
// read part of the way, or refuse a seek.
#include "model/byte_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "test_support/platform_temp_dir.h"

namespace crateview {
namespace {

// A memory source that gives at most `piece` bytes a read and fails every
// read that starts at or after `failAt`.
class TrickleSource : public ByteSource {
 public:
  TrickleSource(const std::string& data, std::size_t piece, std::uint64_t failAt)
      : memory_(data.data(), data.size()), piece_(piece), failAt_(failAt) {}
  bool GetSize(std::uint64_t* size) override { return memory_.GetSize(size); }
  std::int64_t Read(void* buffer, std::size_t size) override {
    if (position_ >= failAt_) return -1;
    const std::int64_t got = memory_.Read(buffer, std::min(size, piece_));
    if (got > 0) position_ += static_cast<std::uint64_t>(got);
    return got;
  }
  bool Seek(std::uint64_t offset) override {
    if (!memory_.Seek(offset)) return false;
    position_ = offset;
    return true;
  }

 private:
  MemoryByteSource memory_;
  std::size_t piece_;
  std::uint64_t failAt_;
  std::uint64_t position_ = 0;
};

const std::string kData = "0123456789abcdef";

TEST(ReadAt, GathersShortReadsUpToTheEnd) {
  const struct {
    const char* what;
    std::uint64_t offset;
    std::size_t size;
    std::uint64_t failAt;
    std::string read;
    bool exactly;
  } cases[] = {
      {"inside, three bytes a read", 2, 10, 100, "23456789ab", true},
      {"past the end", 12, 10, 100, "cdef", false},
      {"at the end", 16, 4, 100, "", false},
      {"a read failing part of the way", 2, 10, 8, "234567", false},
      {"nothing asked", 5, 0, 100, "", true},
  };
  for (const auto& c : cases) {
    TrickleSource source(kData, 3, c.failAt);
    char buffer[16] = {};
    const std::size_t got = ReadAt(source, c.offset, buffer, c.size);
    EXPECT_EQ(std::string(buffer, got), c.read) << c.what;
    EXPECT_EQ(ReadExactlyAt(source, c.offset, buffer, c.size), c.exactly) << c.what;
  }
}

TEST(ReadAt, ARefusedSeekReadsNothing) {
  TrickleSource source(kData, 3, 100);
  char buffer[4] = {};
  EXPECT_EQ(ReadAt(source, 17, buffer, sizeof buffer), 0u);
  EXPECT_FALSE(ReadExactlyAt(source, 17, buffer, sizeof buffer));
  // Even for no bytes: the caller asked for a place the source does not have.
  EXPECT_FALSE(ReadExactlyAt(source, 17, buffer, 0));
}

// The opened file serves its head from memory and the rest from the file;
// whatever the order of seeks and the size of reads, the bytes are the
// file's, for files smaller than the head, as large and larger.
TEST(OpenedFile, ReadsAndSeeksAcrossTheHeadGiveTheFilesBytes) {
  test::TempDir folder;
  const std::size_t head = OpenedFile::kHeadSize;
  for (const std::size_t size : {std::size_t{0}, std::size_t{100}, head, head + 1, 3 * head + 7}) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    OpenedFile file;
    ASSERT_TRUE(file.Open(folder.WriteFile(u"f" + std::u16string(1, u'0' + size % 10), data)));
    ASSERT_EQ(file.headSize(), std::min(size, head));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.head()), file.headSize()),
              data.substr(0, head));
    std::uint64_t reported = 0;
    ASSERT_TRUE(file.GetSize(&reported));
    EXPECT_EQ(reported, size);
    // (start, read size): within the head, across its end, past it, back to
    // the start after the file was read further, and at the end.
    const std::pair<std::uint64_t, std::size_t> steps[] = {
        {0, 10},       {head - 5, 20}, {head + 3, 4096}, {0, head + 100},
        {size / 2, 1}, {size, 10},     {size + 5, 10},   {3, 3 * head},
    };
    for (const auto& [start, length] : steps) {
      ASSERT_TRUE(file.Seek(start));
      std::string got;
      std::string buffer(length, '\0');
      // Reads until the length is reached or the file ends, as readers do.
      while (got.size() < length) {
        const std::int64_t n = file.Read(buffer.data(), length - got.size());
        ASSERT_GE(n, 0);
        if (n == 0) break;
        got.append(buffer.data(), static_cast<std::size_t>(n));
      }
      const std::string want = start < size ? data.substr(start, length) : std::string();
      EXPECT_EQ(got, want) << "size " << size << " start " << start << " length " << length;
    }
  }
}

}  // namespace
}  // namespace crateview
