// Fixed-width numbers from bytes: each byte lands in its place, and a set
// top bit stays an unsigned high bit at every width.
#include "base/byte_order.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace crateview {
namespace {

// Each byte is its position plus one, so the expected number shows which bytes were read and in
// which order.
constexpr unsigned char kCounting[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
constexpr unsigned char kTopBitLast[8] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80};
constexpr unsigned char kTopBitFirst[8] = {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr unsigned char kAllSet[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

TEST(ByteOrder, LittleEndianReadsLowByteFirst) {
  EXPECT_EQ(Le16(kCounting), 0x0201u);
  EXPECT_EQ(Le32(kCounting), 0x04030201u);
  EXPECT_EQ(Le64(kCounting), 0x0807060504030201ull);

  // The offset plus the width is 8 each time, so the 0x80 is the last byte read and lands in the
  // highest place, and the read ends exactly at the end of the array.
  EXPECT_EQ(Le16(kTopBitLast + 6), 0x8000u);
  EXPECT_EQ(Le32(kTopBitLast + 4), 0x80000000u);
  EXPECT_EQ(Le64(kTopBitLast), 0x8000000000000000ull);

  EXPECT_EQ(Le16(kAllSet), 0xFFFFu);
  EXPECT_EQ(Le32(kAllSet), 0xFFFFFFFFu);
  EXPECT_EQ(Le64(kAllSet), 0xFFFFFFFFFFFFFFFFull);
}

// Width 0 reads nothing and gives 0. Widths 3 and 7 have no fixed-size counterpart, and the bytes
// above them must stay clear.
TEST(ByteOrder, LittleEndianOfAnyWidth) {
  const struct {
    std::size_t size;
    std::uint64_t counting, allSet;
  } cases[] = {
      {0, 0, 0},
      {1, 0x01, 0xFF},
      {3, 0x030201, 0xFFFFFF},
      {4, 0x04030201, 0xFFFFFFFF},
      {7, 0x07060504030201ull, 0xFFFFFFFFFFFFFFull},
      {8, 0x0807060504030201ull, 0xFFFFFFFFFFFFFFFFull},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LeN(kCounting, c.size), c.counting) << c.size;
    EXPECT_EQ(LeN(kAllSet, c.size), c.allSet) << c.size;
  }
  // Bytes 5 to 7 are 00 00 80, so the last one is shifted by 16 bits: 0x800000.
  EXPECT_EQ(LeN(kTopBitLast + 5, 3), 0x800000u);
  // Reads through char as well as unsigned char: no sign extension.
  const char* signedBytes = reinterpret_cast<const char*>(kAllSet);
  // Where char is signed, 0xFF is -1. Widened without a cast to unsigned char, it would fill all
  // higher bits of the sum.
  EXPECT_EQ(LeN(signedBytes, 2), 0xFFFFu);
  EXPECT_EQ(Le32(signedBytes), 0xFFFFFFFFu);
}

TEST(ByteOrder, BigEndianReadsHighByteFirst) {
  EXPECT_EQ(Be16(kCounting), 0x0102u);
  EXPECT_EQ(Be32(kCounting), 0x01020304u);
  EXPECT_EQ(Be16(kTopBitFirst), 0x8000u);
  EXPECT_EQ(Be32(kTopBitFirst), 0x80000000u);
  EXPECT_EQ(Be32(kAllSet), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace crateview
