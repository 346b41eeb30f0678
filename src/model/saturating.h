// Sums of sizes that stop at the largest value instead of wrapping around,
// and the hand-over of such sums to the host's signed 64-bit numbers.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <limits>

namespace crateview {

// a + b, or 2^64 - 1 when the sum does not fit.
inline std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// The host's 64-bit numbers are signed: counts and sums above 2^63 - 1 are
// shown as 2^63 - 1 rather than as negative numbers.
inline std::int64_t ClampToInt64(std::uint64_t value) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(value > kMax ? kMax : value);
}

}  // namespace crateview
