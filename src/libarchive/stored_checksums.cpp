// Checksum flags of compressed streams and cabinets, read from their headers.
#include "libarchive/stored_checksums.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "base/byte_order.h"

namespace crateview {

namespace {

using Outcome = ChecksumCoverage::Outcome;

// Blocks walked between two polls of the budget.
constexpr unsigned kPollInterval = 256;

// Counts blocks and answers true once the budget is spent (checked every
// kPollInterval blocks).
class Poll {
 public:
  explicit Poll(const ScanBudget& budget) : budget_(budget) {}
  bool Spent() {
    if (++count_ % kPollInterval != 0) return false;
    return budget_.StopRequested() || budget_.TimedOut();
  }

 private:
  const ScanBudget& budget_;
  unsigned count_ = 0;
};

ChecksumCoverage Ended() {
  ChecksumCoverage c;
  c.outcome = Outcome::kEnded;
  return c;
}

// Reads bytes forward from an offset through a small buffer: xz's index is
// a run of variable-length numbers of unknown total length.
class ForwardReader {
 public:
  ForwardReader(ByteSource& source, std::uint64_t offset, std::uint64_t end)
      : source_(source), next_(offset), end_(end) {}
  bool Byte(unsigned char* out) {
    if (at_ == filled_) {
      if (next_ >= end_) return false;
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer_, end_ - next_));
      if (!ReadExactlyAt(source_, next_, buffer_, want)) return false;
      next_ += want;
      at_ = 0;
      filled_ = want;
    }
    *out = buffer_[at_++];
    return true;
  }
  // xz's multibyte integer: 7 bits a byte, low first, at most 9 bytes.
  bool Number(std::uint64_t* out) {
    std::uint64_t value = 0;
    for (int i = 0; i < 9; ++i) {
      unsigned char b = 0;
      if (!Byte(&b)) return false;
      value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
      if ((b & 0x80) == 0) {
        if (b == 0 && i > 0) return false;  // not the shortest form
        *out = value;
        return true;
      }
    }
    return false;
  }

 private:
  ByteSource& source_;
  std::uint64_t next_;
  std::uint64_t end_;
  unsigned char buffer_[4096];
  std::size_t at_ = 0;
  std::size_t filled_ = 0;
};

// xz: walked backwards from the end, as the format is laid out for: each
// stream ends with a footer that gives its index's size, and the index the
// sizes of its blocks, which lead to the stream's header and its check type.
// Zero bytes in groups of four may pad between and after streams.
constexpr unsigned char kXzMagic[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
constexpr std::uint64_t kXzHeaderSize = 12;

ChecksumCoverage XzStreams(ByteSource& source, std::uint64_t size, const ScanBudget& budget) {
  ChecksumCoverage c;
  Poll poll(budget);
  std::uint64_t end = size;
  for (;;) {
    unsigned char word[4];
    while (end >= 4 && ReadExactlyAt(source, end - 4, word, 4) && Le32(word) == 0) end -= 4;
    if (end == 0) {
      if (c.units > 0) c.outcome = Outcome::kRead;
      return c;
    }
    if (end % 4 != 0 || end < 2 * kXzHeaderSize) return c;
    unsigned char footer[kXzHeaderSize];
    if (!ReadExactlyAt(source, end - kXzHeaderSize, footer, sizeof footer) || footer[10] != 'Y' ||
        footer[11] != 'Z') {
      return c;
    }
    const std::uint64_t indexSize = (static_cast<std::uint64_t>(Le32(footer + 4)) + 1) * 4;
    if (indexSize > end - 2 * kXzHeaderSize) return c;
    const std::uint64_t indexStart = end - kXzHeaderSize - indexSize;
    ForwardReader index(source, indexStart, indexStart + indexSize);
    unsigned char indicator = 0xFF;
    std::uint64_t records = 0;
    if (!index.Byte(&indicator) || indicator != 0 || !index.Number(&records)) return c;
    std::uint64_t blocks = 0;
    for (std::uint64_t i = 0; i < records; ++i) {
      if (poll.Spent()) return Ended();
      std::uint64_t unpadded = 0;
      std::uint64_t uncompressed = 0;
      if (!index.Number(&unpadded) || !index.Number(&uncompressed) || unpadded == 0) return c;
      const std::uint64_t padded = (unpadded + 3) & ~std::uint64_t{3};
      if (padded < unpadded || padded > indexStart - blocks) return c;
      blocks += padded;
    }
    if (indexStart - blocks < kXzHeaderSize) return c;
    const std::uint64_t start = indexStart - blocks - kXzHeaderSize;
    unsigned char header[kXzHeaderSize];
    if (!ReadExactlyAt(source, start, header, sizeof header) ||
        std::memcmp(header, kXzMagic, sizeof kXzMagic) != 0 || header[6] != footer[8] ||
        header[7] != footer[9]) {
      return c;
    }
    ++c.units;
    if ((header[7] & 0x0F) == 0) ++c.without;  // check type "none"
    end = start;
  }
}

// zstd: frames one after another, each a header and a chain of blocks whose
// sizes are in their 3-byte headers; skippable frames carry their size.
constexpr std::uint32_t kZstdMagic = 0xFD2FB528;
constexpr std::uint32_t kSkippableMask = 0xFFFFFFF0;
constexpr std::uint32_t kZstdSkippable = 0x184D2A50;

ChecksumCoverage ZstdFrames(ByteSource& source, std::uint64_t size, const ScanBudget& budget) {
  ChecksumCoverage c;
  Poll poll(budget);
  std::uint64_t at = 0;
  while (at < size) {
    unsigned char head[8];
    if (size - at < 8 || !ReadExactlyAt(source, at, head, 8)) return c;
    const std::uint32_t magic = Le32(head);
    if ((magic & kSkippableMask) == kZstdSkippable) {
      at += 8 + static_cast<std::uint64_t>(Le32(head + 4));
      continue;
    }
    if (magic != kZstdMagic) return c;
    const unsigned descriptor = head[4];
    if ((descriptor & 0x08) != 0) return c;  // reserved bit
    const bool singleSegment = (descriptor & 0x20) != 0;
    const bool checksum = (descriptor & 0x04) != 0;
    static const unsigned kDictionaryIdSize[4] = {0, 1, 2, 4};
    static const unsigned kContentSizeSize[4] = {0, 2, 4, 8};
    unsigned contentSize = kContentSizeSize[descriptor >> 6];
    if (contentSize == 0 && singleSegment) contentSize = 1;
    at += 4 + 1 + (singleSegment ? 0 : 1) + kDictionaryIdSize[descriptor & 3] + contentSize;
    for (bool last = false; !last;) {
      if (poll.Spent()) return Ended();
      unsigned char block[3];
      if (at > size || size - at < 3 || !ReadExactlyAt(source, at, block, 3)) return c;
      const std::uint32_t word = static_cast<std::uint32_t>(LeN(block, 3));
      last = (word & 1) != 0;
      const unsigned type = (word >> 1) & 3;
      if (type == 3) return c;
      at += 3 + (type == 1 ? 1 : word >> 3);  // an RLE block stores one byte
    }
    if (checksum) at += 4;
    if (at > size) return c;
    ++c.units;
    if (!checksum) ++c.without;
  }
  if (c.units > 0) c.outcome = Outcome::kRead;
  return c;
}

// lz4: frames of blocks, each after a 4-byte size (the top bit marks a block
// stored as it is); a zero size ends the frame. A frame is covered when it
// keeps a checksum of its content or of every block (libarchive checks
// both). The legacy format (lz4 -l) keeps none.
constexpr std::uint32_t kLz4Magic = 0x184D2204;
constexpr std::uint32_t kLz4LegacyMagic = 0x184C2102;

ChecksumCoverage Lz4Frames(ByteSource& source, std::uint64_t size, const ScanBudget& budget) {
  ChecksumCoverage c;
  Poll poll(budget);
  std::uint64_t at = 0;
  unsigned char word[8];
  while (at < size) {
    if (size - at < 8 || !ReadExactlyAt(source, at, word, 8)) return c;
    const std::uint32_t magic = Le32(word);
    if ((magic & kSkippableMask) == kZstdSkippable) {
      at += 8 + static_cast<std::uint64_t>(Le32(word + 4));
      continue;
    }
    if (magic == kLz4LegacyMagic) {
      at += 4;
      for (;;) {
        if (poll.Spent()) return Ended();
        if (at == size) break;
        if (size - at < 4 || !ReadExactlyAt(source, at, word, 4)) return c;
        const std::uint32_t blockSize = Le32(word);
        if (blockSize == kLz4LegacyMagic || blockSize == kLz4Magic ||
            (blockSize & kSkippableMask) == kZstdSkippable) {
          break;
        }
        at += 4 + static_cast<std::uint64_t>(blockSize);
      }
      if (at > size) return c;
      ++c.units;
      ++c.without;
      continue;
    }
    if (magic != kLz4Magic) return c;
    const unsigned flags = word[4];
    if ((flags >> 6) != 1) return c;  // version 01
    const bool blockChecksums = (flags & 0x10) != 0;
    const bool contentChecksum = (flags & 0x04) != 0;
    at += 4 + 2 + ((flags & 0x08) != 0 ? 8 : 0) + ((flags & 0x01) != 0 ? 4 : 0) + 1;
    for (;;) {
      if (poll.Spent()) return Ended();
      if (at > size || size - at < 4 || !ReadExactlyAt(source, at, word, 4)) return c;
      at += 4;
      const std::uint32_t blockSize = Le32(word);
      if (blockSize == 0) break;
      at += (blockSize & 0x7FFFFFFF) + (blockChecksums ? 4 : 0);
    }
    if (contentChecksum) at += 4;
    if (at > size) return c;
    ++c.units;
    if (!blockChecksums && !contentChecksum) ++c.without;
  }
  if (c.units > 0) c.outcome = Outcome::kRead;
  return c;
}

// lzop: one header with flags for Adler-32 or CRC-32 of every block, of its
// decompressed or its compressed bytes.
constexpr unsigned char kLzopMagic[9] = {0x89, 'L', 'Z', 'O', 0x00, '\r', '\n', 0x1A, '\n'};
constexpr std::uint32_t kLzopDataChecksums = 0x0001 | 0x0002 | 0x0100 | 0x0200;

ChecksumCoverage LzopHeader(ByteSource& source, std::uint64_t size) {
  ChecksumCoverage c;
  unsigned char header[25];
  if (size < sizeof header || !ReadExactlyAt(source, 0, header, sizeof header) ||
      std::memcmp(header, kLzopMagic, sizeof kLzopMagic) != 0) {
    return c;
  }
  // Version 0.940 and later add the version needed to extract and the level.
  const bool newer = Be16(header + 9) >= 0x0940;
  const std::uint32_t flags = Be32(header + (newer ? 17 : 14));
  c.units = 1;
  c.without = (flags & kLzopDataChecksums) != 0 ? 0 : 1;
  c.outcome = Outcome::kRead;
  return c;
}

// Cabinet layout (offsets from the cabinet's start).
constexpr std::size_t kCabHeaderSize = 36;
constexpr std::uint16_t kCabPrevious = 0x0001;
constexpr std::uint16_t kCabNext = 0x0002;
constexpr std::uint16_t kCabReserve = 0x0004;
// A self-extractor's code before the cabinet: how far to look for it.
constexpr std::size_t kCabSearchSize = 128 * 1024;
constexpr std::uint16_t kCabContinuedFromPrevious = 0xFFFD;
constexpr std::uint16_t kCabContinuedToNext = 0xFFFE;
constexpr std::uint16_t kCabContinuedBoth = 0xFFFF;

// A cabinet header at `at` of `buffer`: signature, zero reserved fields and
// version 1.3.
bool CabHeaderAt(const std::vector<unsigned char>& buffer, std::size_t at) {
  return at + kCabHeaderSize <= buffer.size() && std::memcmp(&buffer[at], "MSCF", 4) == 0 &&
         Le32(&buffer[at + 4]) == 0 && Le32(&buffer[at + 12]) == 0 && buffer[at + 24] == 3 &&
         buffer[at + 25] == 1;
}

// Skips a zero-terminated string at `*at`; false when it runs past `end`.
bool SkipString(ByteSource& source, std::uint64_t* at, std::uint64_t end) {
  unsigned char b = 1;
  while (b != 0) {
    if (*at >= end || !ReadExactlyAt(source, *at, &b, 1)) return false;
    ++*at;
  }
  return true;
}

struct Range {
  std::uint64_t start;
  std::uint64_t end;
};

}  // namespace

ChecksumCoverage ReadStreamChecksums(ByteSource& source, StreamCompression compression,
                                     const ScanBudget& budget) {
  std::uint64_t size = 0;
  if (!source.GetSize(&size)) return ChecksumCoverage();
  switch (compression) {
    case StreamCompression::kXz:
      return XzStreams(source, size, budget);
    case StreamCompression::kZstd:
      return ZstdFrames(source, size, budget);
    case StreamCompression::kLz4:
      return Lz4Frames(source, size, budget);
    case StreamCompression::kLzop:
      return LzopHeader(source, size);
  }
  return ChecksumCoverage();
}

ChecksumCoverage ReadCabChecksums(ByteSource& source, const ScanBudget& budget) {
  ChecksumCoverage c;
  std::uint64_t size = 0;
  if (!source.GetSize(&size) || size < kCabHeaderSize) return c;
  std::vector<unsigned char> start(
      static_cast<std::size_t>(std::min<std::uint64_t>(size, kCabSearchSize + kCabHeaderSize)));
  if (!ReadExactlyAt(source, 0, start.data(), start.size())) return c;
  std::size_t found = 0;
  while (found + kCabHeaderSize <= start.size() && !CabHeaderAt(start, found)) ++found;
  if (!CabHeaderAt(start, found)) return c;
  const std::uint64_t base = found;
  const unsigned char* header = &start[found];
  const std::uint64_t cabinetEnd = std::min<std::uint64_t>(size, base + Le32(header + 8));
  const std::uint64_t filesOffset = base + Le32(header + 16);
  const std::uint32_t folderCount = Le16(header + 26);
  const std::uint32_t fileCount = Le16(header + 28);
  const std::uint32_t flags = Le16(header + 30);

  std::uint64_t at = base + kCabHeaderSize;
  std::uint32_t folderReserve = 0;
  std::uint32_t dataReserve = 0;
  if ((flags & kCabReserve) != 0) {
    unsigned char reserve[4];
    if (!ReadExactlyAt(source, at, reserve, sizeof reserve)) return c;
    folderReserve = reserve[2];
    dataReserve = reserve[3];
    at += sizeof reserve + Le16(reserve);
  }
  for (const std::uint16_t link : {kCabPrevious, kCabNext}) {
    if ((flags & link) != 0 &&
        (!SkipString(source, &at, cabinetEnd) || !SkipString(source, &at, cabinetEnd))) {
      return c;
    }
  }

  // For each folder, the ranges of its decompressed bytes that lie in data
  // blocks with a zero checksum.
  Poll poll(budget);
  std::vector<std::vector<Range>> unchecked(folderCount);
  for (std::uint32_t f = 0; f < folderCount; ++f) {
    unsigned char folder[8];
    if (!ReadExactlyAt(source, at + static_cast<std::uint64_t>(f) * (8 + folderReserve), folder,
                       sizeof folder)) {
      return c;
    }
    std::uint64_t block = base + Le32(folder);
    const std::uint32_t blocks = Le16(folder + 4);
    std::uint64_t decompressed = 0;
    for (std::uint32_t b = 0; b < blocks; ++b) {
      if (poll.Spent()) return Ended();
      unsigned char data[8];
      if (block + sizeof data > cabinetEnd || !ReadExactlyAt(source, block, data, sizeof data)) {
        return c;
      }
      const std::uint32_t packed = Le16(data + 4);
      const std::uint32_t unpacked = Le16(data + 6);
      if (Le32(data) == 0 && unpacked > 0) {
        std::vector<Range>& ranges = unchecked[f];
        if (!ranges.empty() && ranges.back().end == decompressed) {
          ranges.back().end += unpacked;
        } else {
          ranges.push_back({decompressed, decompressed + unpacked});
        }
      }
      decompressed += unpacked;
      block += sizeof data + dataReserve + packed;
    }
  }

  at = filesOffset;
  for (std::uint32_t i = 0; i < fileCount; ++i) {
    if (poll.Spent()) return Ended();
    unsigned char file[16];
    if (at + sizeof file > cabinetEnd || !ReadExactlyAt(source, at, file, sizeof file)) return c;
    at += sizeof file;
    if (!SkipString(source, &at, cabinetEnd)) return c;
    const std::uint64_t length = Le32(file);
    if (length == 0) continue;
    const std::uint64_t offset = Le32(file + 4);
    std::uint32_t folder = Le16(file + 8);
    if (folder == kCabContinuedFromPrevious || folder == kCabContinuedBoth) {
      folder = 0;
    } else if (folder == kCabContinuedToNext) {
      folder = folderCount - 1;
    }
    if (folder >= folderCount) return c;
    ++c.units;
    for (const Range& r : unchecked[folder]) {
      if (r.start < offset + length && offset < r.end) {
        ++c.without;
        break;
      }
    }
  }
  c.outcome = Outcome::kRead;
  return c;
}

}  // namespace crateview
