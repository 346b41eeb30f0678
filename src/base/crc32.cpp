// CRC-32, eight bytes a step through eight tables ("slicing by 8"): the
// archive test computes it over every decompressed byte of a gzip stream,
// where a byte-wise loop would cost a good part of the decompression time.
#include "base/crc32.h"

#include <array>

#include "base/byte_order.h"

namespace crateview {

namespace {

using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

// tables[0] is the byte-wise table; tables[n][b] is the CRC register after
// byte b followed by n zero bytes.
constexpr Tables MakeTables() {
  Tables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (std::size_t n = 1; n < 8; ++n) {
    for (std::size_t i = 0; i < 256; ++i) t[n][i] = (t[n - 1][i] >> 8) ^ t[0][t[n - 1][i] & 0xFF];
  }
  return t;
}

constexpr Tables kTables = MakeTables();

}  // namespace

std::uint32_t ExtendCrc32(std::uint32_t crc, const void* data, std::size_t size) {
  const Tables& t = kTables;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::uint32_t c = crc ^ 0xFFFFFFFFu;
  while (size >= 8) {
    const std::uint32_t low = c ^ Le32(p);
    c = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
        t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    p += 8;
    size -= 8;
  }
  for (std::size_t i = 0; i < size; ++i) c = t[0][(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::uint32_t Crc32(const void* data, std::size_t size) { return ExtendCrc32(0, data, size); }

}  // namespace crateview
