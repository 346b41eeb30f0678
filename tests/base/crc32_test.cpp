// CRC-32 against published check values and a bit-at-a-time computation:
// every length and start alignment the eight-byte steps meet, and pieces
// extended one after another.
#include "base/crc32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace crateview {
namespace {

// The definition itself, one bit at a time.
std::uint32_t BitwiseCrc32(const unsigned char* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

std::vector<unsigned char> Bytes(std::size_t size) {
  std::vector<unsigned char> bytes(size);
  std::uint32_t x = 2463534242u;
  for (unsigned char& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<unsigned char>(x >> 24);
  }
  return bytes;
}

TEST(Crc32, KnownValues) {
  const struct {
    std::string text;
    std::uint32_t crc;
  } cases[] = {
      {"", 0},
      {"a", 0xE8B7BE43u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const auto& c : cases) EXPECT_EQ(Crc32(c.text.data(), c.text.size()), c.crc) << c.text;

  std::string block;
  for (int i = 0; i < 4 * 256; ++i) block.push_back(static_cast<char>(i & 0xFF));
  EXPECT_EQ(Crc32(block.data(), block.size()), 0xB70B4C26u);
}

TEST(Crc32, EveryLengthAndAlignmentMatchesTheBitwiseDefinition) {
  const std::vector<unsigned char> bytes = Bytes(80);
  for (std::size_t start = 0; start < 8; ++start) {
    for (std::size_t size = 0; start + size <= bytes.size(); ++size) {
      ASSERT_EQ(Crc32(bytes.data() + start, size), BitwiseCrc32(bytes.data() + start, size))
          << "start " << start << ", size " << size;
    }
  }
}

TEST(Crc32, PiecesExtendedInOrderGiveTheWholeValue) {
  const std::vector<unsigned char> bytes = Bytes(4099);
  const std::uint32_t whole = Crc32(bytes.data(), bytes.size());
  ASSERT_EQ(whole, BitwiseCrc32(bytes.data(), bytes.size()));
  for (std::size_t cut = 0; cut <= 40; ++cut) {
    const std::uint32_t first = ExtendCrc32(0, bytes.data(), cut);
    EXPECT_EQ(ExtendCrc32(first, bytes.data() + cut, bytes.size() - cut), whole) << "cut " << cut;
  }
  // Many small pieces of changing sizes, as a decompressor hands them on.
  std::uint32_t crc = 0;
  std::size_t at = 0;
  for (std::size_t piece = 1; at < bytes.size(); piece = piece % 23 + 1) {
    const std::size_t size = std::min(piece, bytes.size() - at);
    crc = ExtendCrc32(crc, bytes.data() + at, size);
    at += size;
  }
  EXPECT_EQ(crc, whole);
  // An empty piece changes nothing.
  EXPECT_EQ(ExtendCrc32(whole, bytes.data(), 0), whole);
}

}  // namespace
}  // namespace crateview
