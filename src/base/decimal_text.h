// Numbers written in decimal digits as UTF-16 text, for messages and column
// values. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace crateview {

std::u16string DecimalText(std::uint64_t value);
// With a leading '-' for a negative value.
std::u16string SignedDecimalText(std::int64_t value);

}  // namespace crateview
