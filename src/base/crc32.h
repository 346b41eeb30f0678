// CRC-32 as zip, gzip, xz and RAR store it: reflected polynomial 0xEDB88320,
// register started and finished with all bits set. Pure functions; any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crateview {

// The CRC-32 of `size` bytes at `data`.
std::uint32_t Crc32(const void* data, std::size_t size);

// The CRC-32 of the bytes whose CRC-32 is `crc` followed by `size` bytes at
// `data`: start with 0 (the CRC-32 of no bytes) and extend over the pieces in
// order; the value after the last piece is the CRC-32 of them all.
std::uint32_t ExtendCrc32(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace crateview
