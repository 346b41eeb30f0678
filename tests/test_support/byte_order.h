// Little-endian numbers as bytes, for archives built in tests.
#pragma once

#include <cstdint>
#include <string>

namespace crateview::test {

// The low `bytes` bytes of `value`, least significant first.
inline std::string LittleEndian(std::uint64_t value, int bytes) {
  std::string out(static_cast<std::size_t>(bytes), '\0');
  for (int i = 0; i < bytes; ++i)
    out[static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
  return out;
}

inline void Put16(std::string& out, std::uint32_t value) { out += LittleEndian(value, 2); }
inline void Put32(std::string& out, std::uint32_t value) { out += LittleEndian(value, 4); }

}  // namespace crateview::test
