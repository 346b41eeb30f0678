// CRC-32 through zlib's crc32_z, which the plug-in links anyway: its braided
// tables run several times faster than a table a byte, and the archive test
// computes it over every byte of the RAR entries libarchive stores
// unchecked.
#include "base/crc32.h"

#include <zlib.h>

namespace crateview {

std::uint32_t ExtendCrc32(std::uint32_t crc, const void* data, std::size_t size) {
  // zlib answers 0 for no buffer, whatever the CRC so far.
  if (size == 0) return crc;
  return static_cast<std::uint32_t>(
      crc32_z(crc, static_cast<const Bytef*>(data), static_cast<z_size_t>(size)));
}

std::uint32_t Crc32(const void* data, std::size_t size) { return ExtendCrc32(0, data, size); }

}  // namespace crateview
