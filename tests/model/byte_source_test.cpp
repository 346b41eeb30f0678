// Positioned reads over sources that hand out fewer bytes than asked, fail a
// read part of the way, or refuse a seek.
#include "model/byte_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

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

}  // namespace
}  // namespace crateview
