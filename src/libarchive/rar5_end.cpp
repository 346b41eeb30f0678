// The walk over a RAR 5 archive's block headers.
#include "libarchive/rar5_end.h"

#include <cstdint>
#include <cstring>

namespace crateview {

namespace {

constexpr unsigned char kSignature[8] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
// Header types.
constexpr std::uint64_t kEncryptionHeader = 4;
constexpr std::uint64_t kEndHeader = 5;
// Header flags: an extra area, a data area follow.
constexpr std::uint64_t kFlagExtra = 0x01;
constexpr std::uint64_t kFlagData = 0x02;
// Bytes read for a header's start: CRC-32, size and the fields after it
// (type, flags, extra size, data size: variable-length numbers of at most
// 10 bytes each).
constexpr std::size_t kHeadRead = 4 + 3 + 4 * 10;
constexpr unsigned kPollInterval = 256;

// A variable-length number (7 bits a byte, low first) at `*at` of
// `data`[0, size); false when it does not end inside.
bool Number(const unsigned char* data, std::size_t size, std::size_t* at, std::uint64_t* out) {
  std::uint64_t value = 0;
  for (int shift = 0; *at < size && shift < 70; shift += 7) {
    const unsigned char b = data[(*at)++];
    value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) {
      *out = value;
      return true;
    }
  }
  return false;
}

}  // namespace

Rar5End FindRar5End(ByteSource& source, const ScanBudget& budget) {
  std::uint64_t size = 0;
  unsigned char head[kHeadRead];
  if (!source.GetSize(&size) || size < sizeof kSignature || !source.Seek(0) ||
      source.Read(head, sizeof kSignature) != static_cast<std::int64_t>(sizeof kSignature) ||
      std::memcmp(head, kSignature, sizeof kSignature) != 0) {
    return Rar5End::kUnknown;
  }
  std::uint64_t at = sizeof kSignature;
  for (unsigned count = 1;; ++count) {
    if (count % kPollInterval == 0 && (budget.StopRequested() || budget.TimedOut())) {
      return Rar5End::kEnded;
    }
    if (at >= size) return Rar5End::kMissing;
    const std::size_t want =
        static_cast<std::size_t>(size - at < kHeadRead ? size - at : kHeadRead);
    if (!ReadExactlyAt(source, at, head, want)) return Rar5End::kUnknown;
    std::size_t pos = 4;  // after the CRC-32
    std::uint64_t headerSize = 0;
    if (!Number(head, want, &pos, &headerSize)) return Rar5End::kMissing;
    const std::size_t fieldsStart = pos;
    std::uint64_t type = 0;
    std::uint64_t flags = 0;
    std::uint64_t extraSize = 0;
    std::uint64_t dataSize = 0;
    if (!Number(head, want, &pos, &type) || !Number(head, want, &pos, &flags) ||
        ((flags & kFlagExtra) != 0 && !Number(head, want, &pos, &extraSize)) ||
        ((flags & kFlagData) != 0 && !Number(head, want, &pos, &dataSize))) {
      return Rar5End::kMissing;
    }
    if (type == kEncryptionHeader) return Rar5End::kUnknown;
    const std::uint64_t headerEnd = at + fieldsStart + headerSize;
    if (headerSize == 0 || headerEnd > size) return Rar5End::kMissing;
    if (type == kEndHeader) return Rar5End::kPresent;
    if (dataSize > size - headerEnd) return Rar5End::kMissing;
    at = headerEnd + dataSize;
  }
}

}  // namespace crateview
