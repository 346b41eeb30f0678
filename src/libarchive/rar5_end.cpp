// The walk over a RAR 5 archive's block headers.
#include "libarchive/rar5_end.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "base/byte_order.h"

namespace crateview {

namespace {

constexpr unsigned char kSignature[8] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
// Header types.
constexpr std::uint64_t kFileHeader = 2;
constexpr std::uint64_t kEncryptionHeader = 4;
constexpr std::uint64_t kEndHeader = 5;
// End header flag: another volume follows.
constexpr std::uint64_t kEndFlagMoreVolumes = 0x0001;
// Header flags: an extra area, a data area follow.
constexpr std::uint64_t kFlagExtra = 0x01;
constexpr std::uint64_t kFlagData = 0x02;
// Header flags of a file whose data goes on from the previous volume, or in
// the next one.
constexpr std::uint64_t kFlagSplitBefore = 0x08;
constexpr std::uint64_t kFlagSplitAfter = 0x10;
// File flags: a modification time, a CRC-32 of the data follow.
constexpr std::uint64_t kFileFlagTime = 0x02;
constexpr std::uint64_t kFileFlagCrc = 0x04;
// Compression information: bits 7 to 9 hold the method, 0 is "store".
constexpr unsigned kMethodShift = 7;
constexpr std::uint64_t kMethodMask = 0x07;
// The extra record of a file encrypted with a password.
constexpr std::uint64_t kExtraEncryption = 1;
// The extra record of a hash of the data; its type 0 is BLAKE2sp.
constexpr std::uint64_t kExtraHash = 2;
// Compression information: decompressed with what the files before left.
constexpr std::uint64_t kSolid = 0x40;
constexpr std::uint64_t kHashBlake2sp = 0;
constexpr std::size_t kBlake2spSize = 32;
// Largest file header read whole (RAR 5 caps headers at 2 MiB).
constexpr std::uint64_t kMaxHeaderSize = 2 * 1024 * 1024 + 16;
// Bytes read for a header's start: CRC-32, size and the fields after it
// (type, flags, extra size, data size: variable-length numbers of at most
// 10 bytes each).
constexpr std::size_t kHeadRead = 4 + 3 + 4 * 10;
constexpr unsigned kPollInterval = 256;

// The data checksum fields of the file header `header`[0, size), whose
// fields start at `pos` (after type and flags) and whose extra area is the
// last `extraSize` bytes. False when the fields do not fit.
bool ParseFileHeader(const unsigned char* header, std::size_t size, std::size_t pos,
                     std::uint64_t flags, std::uint64_t extraSize, HeaderDataChecksum* out,
                     DataPiece* part) {
  std::uint64_t fileFlags = 0;
  std::uint64_t unpacked = 0;
  std::uint64_t attributes = 0;
  std::uint64_t compression = 0;
  std::uint64_t hostOs = 0;
  std::uint64_t nameSize = 0;
  if (!ReadRar5Number(header, size, &pos, &fileFlags) || !ReadRar5Number(header, size, &pos, &unpacked) ||
      !ReadRar5Number(header, size, &pos, &attributes)) {
    return false;
  }
  if ((fileFlags & kFileFlagTime) != 0) pos += 4;
  bool crcKnown = false;
  std::uint32_t crc = 0;
  if ((fileFlags & kFileFlagCrc) != 0) {
    if (pos + 4 > size) return false;
    crc = Le32(header + pos);
    crcKnown = true;
    pos += 4;
  }
  if (!ReadRar5Number(header, size, &pos, &compression) || !ReadRar5Number(header, size, &pos, &hostOs) ||
      !ReadRar5Number(header, size, &pos, &nameSize) || nameSize > size - pos || extraSize > size) {
    return false;
  }
  bool hash = false;
  bool encrypted = false;
  std::array<unsigned char, kBlake2spSize> blake2sp{};
  for (std::size_t at = size - static_cast<std::size_t>(extraSize); at < size;) {
    std::uint64_t recordSize = 0;
    if (!ReadRar5Number(header, size, &at, &recordSize) || recordSize > size - at) break;
    const std::size_t recordEnd = at + static_cast<std::size_t>(recordSize);
    std::uint64_t type = 0;
    std::uint64_t hashType = 0;
    const bool typed = ReadRar5Number(header, recordEnd, &at, &type);
    if (typed && type == kExtraEncryption) encrypted = true;
    if (typed && type == kExtraHash &&
        ReadRar5Number(header, recordEnd, &at, &hashType) && hashType == kHashBlake2sp &&
        recordEnd - at >= kBlake2spSize) {
      hash = true;
      std::memcpy(blake2sp.data(), header + at, kBlake2spSize);
    }
    at = recordEnd;
  }
  out->size = static_cast<std::int64_t>(unpacked & 0x7FFFFFFFFFFFFFFFull);
  out->stored = ((compression >> kMethodShift) & kMethodMask) == 0;
  out->checksum = crcKnown || hash;
  // A split file's parts carry checksums of their own parts.
  out->split = (flags & (kFlagSplitBefore | kFlagSplitAfter)) != 0;
  out->continued = (flags & kFlagSplitBefore) != 0;
  out->continues = (flags & kFlagSplitAfter) != 0;

  // The last part of a split file holds the whole file's CRC-32.
  out->crc32Known = crcKnown && !out->continues;
  out->crc32 = crc;
  out->blake2spKnown = hash && !out->split;
  out->blake2sp = blake2sp;
  out->solid = (compression & kSolid) != 0;
  // The checksums of a part that the next volume goes on from are of its
  // packed bytes (keyed with the password when encrypted: not comparable).
  *part = DataPiece();
  part->crc32Known = crcKnown && out->continues && !encrypted;
  part->crc32 = crc;
  part->blake2spKnown = hash && out->continues && !encrypted;
  part->blake2sp = blake2sp;
  return true;
}

}  // namespace

bool ReadRar5Number(const unsigned char* data, std::size_t size, std::size_t* at,
                    std::uint64_t* out) {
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

Rar5End FindRar5End(ByteSource& source, const ScanBudget& budget,
                    std::vector<HeaderDataChecksum>* files) {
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
    if (!ReadRar5Number(head, want, &pos, &headerSize)) return Rar5End::kMissing;
    const std::size_t fieldsStart = pos;
    std::uint64_t type = 0;
    std::uint64_t flags = 0;
    std::uint64_t extraSize = 0;
    std::uint64_t dataSize = 0;
    if (!ReadRar5Number(head, want, &pos, &type) || !ReadRar5Number(head, want, &pos, &flags) ||
        ((flags & kFlagExtra) != 0 && !ReadRar5Number(head, want, &pos, &extraSize)) ||
        ((flags & kFlagData) != 0 && !ReadRar5Number(head, want, &pos, &dataSize))) {
      return Rar5End::kMissing;
    }
    if (type == kEncryptionHeader) return Rar5End::kUnknown;
    const std::uint64_t headerEnd = at + fieldsStart + headerSize;
    if (headerSize == 0 || headerEnd > size) return Rar5End::kMissing;
    if (type == kEndHeader) {
      // The volumes of a set read as one: every volume but the last ends
      // in an end header flagged so, and the next one's signature follows.
      // Bytes after the end header (padding) belong to no header.
      std::uint64_t endFlags = 0;
      std::uint64_t next = 0;
      unsigned char signature[sizeof kSignature];
      if (ReadRar5Number(head, want, &pos, &endFlags) && (endFlags & kEndFlagMoreVolumes) != 0 &&
          source.NextVolumeStart(headerEnd - 1, &next) && next >= headerEnd &&
          size - next >= sizeof kSignature &&
          ReadExactlyAt(source, next, signature, sizeof signature) &&
          std::memcmp(signature, kSignature, sizeof kSignature) == 0) {
        at = next + sizeof kSignature;
        continue;
      }
      return Rar5End::kPresent;
    }
    if (files != nullptr && type == kFileHeader) {
      HeaderDataChecksum file;
      DataPiece part;
      const std::uint64_t wholeSize = fieldsStart + headerSize;
      std::vector<unsigned char> header;
      if (wholeSize <= kMaxHeaderSize) {
        header.resize(static_cast<std::size_t>(wholeSize));
        if (!ReadExactlyAt(source, at, header.data(), header.size())) return Rar5End::kUnknown;
      }
      // The fields after type and flags (and the extra and data sizes).
      std::size_t fields = fieldsStart;
      std::uint64_t skipped = 0;
      const bool parsed =
          !header.empty() && ReadRar5Number(header.data(), header.size(), &fields, &skipped) &&
          ReadRar5Number(header.data(), header.size(), &fields, &skipped) &&
          ((flags & kFlagExtra) == 0 || ReadRar5Number(header.data(), header.size(), &fields, &skipped)) &&
          ((flags & kFlagData) == 0 || ReadRar5Number(header.data(), header.size(), &fields, &skipped)) &&
          ParseFileHeader(header.data(), header.size(), fields, flags, extraSize, &file, &part);
      part.offset = headerEnd;
      part.size = dataSize;
      // A header that cannot be read pairs with no entry: the walk gives up.
      if (!parsed) {
        files->clear();
        files = nullptr;
      } else if (file.continued && !files->empty() && files->back().continues) {
        // The next part of a file split over volumes: the last part's
        // header holds the checksums of the whole file's data.
        HeaderDataChecksum& whole = files->back();
        whole.continues = file.continues;
        whole.split = file.continues;
        whole.crc32Known = file.crc32Known;
        whole.crc32 = file.crc32;
        whole.blake2spKnown = false;
        whole.checksum = file.checksum;
        whole.pieces.push_back(part);
      } else {
        file.dataOffset = headerEnd;
        if (file.continues) file.pieces.push_back(part);
        files->push_back(std::move(file));
      }
    }
    if (dataSize > size - headerEnd) return Rar5End::kMissing;
    at = headerEnd + dataSize;
  }
}

}  // namespace crateview
