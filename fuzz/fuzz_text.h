// Helpers shared by the fuzz targets: turning fuzzer bytes into UTF-16 text.
// Single-threaded (each target runs on libFuzzer's thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/byte_order.h"

namespace crateview::fuzz {

// Odd first byte: the rest read as UTF-16 LE code units (any unit reachable).
// Even first byte: every following byte widened to one code unit, so ASCII
// structure (colons, line breaks, backslashes) is cheap for the fuzzer to find.
inline std::u16string BytesToText(const std::uint8_t* data, std::size_t size) {
  std::u16string text;
  if (size == 0) return text;
  const bool pairs = (data[0] & 1) != 0;
  ++data;
  --size;
  if (pairs) {
    for (std::size_t i = 0; i + 1 < size; i += 2) {
      text.push_back(Le16(data + i));
    }
  } else {
    text.assign(data, data + size);
  }
  return text;
}

// Splits at the first line feed: what is before it (the asked name or key)
// and what follows (the text searched).
inline void SplitKeyAndText(const std::u16string& input, std::u16string* key,
                            std::u16string* text) {
  std::size_t cut = input.find(u'\n');
  if (cut == std::u16string::npos) {
    key->clear();
    *text = input;
    return;
  }
  *key = input.substr(0, cut);
  *text = input.substr(cut + 1);
}

}  // namespace crateview::fuzz
