// Fixed-width numbers read from bytes in a stated byte order, for the
// binary readers. Pure functions; any thread. `p` must point at as many bytes
// as the width reads; no alignment is needed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crateview {

inline std::uint16_t Le16(const void* p) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

inline std::uint32_t Le32(const void* p) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

inline std::uint64_t Le64(const void* p) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  return static_cast<std::uint64_t>(Le32(b)) | static_cast<std::uint64_t>(Le32(b + 4)) << 32;
}

// A little-endian number of `size` bytes (0 to 8; 0 gives 0).
inline std::uint64_t LeN(const void* p, std::size_t size) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  std::uint64_t value = 0;
  for (std::size_t i = size; i > 0; --i) value = value << 8 | b[i - 1];
  return value;
}

inline std::uint16_t Be16(const void* p) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}

inline std::uint32_t Be32(const void* p) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
         static_cast<std::uint32_t>(b[2]) << 8 | static_cast<std::uint32_t>(b[3]);
}

}  // namespace crateview
