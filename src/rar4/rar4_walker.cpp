// RAR 4 block-header walker.
#include "rar4/rar4_walker.h"

#include <cstring>
#include <vector>

#include "base/byte_order.h"
#include "base/crc32.h"
#include "config/text_norm.h"
#include "platform/platform.h"

namespace crateview {
namespace {

// Reads RAR 4 archives block by block from their headers, without unpacking data. The walk checks
// the signature, then for each block reads the fixed base header, the rest of the header and its
// checksum, and acts on the type. File headers go through the parser, which decodes the name, time
// and kind, and reach the caller as entries; their packed data is skipped by seeking. The position
// kept by the walk, not the source's own, decides where the next block starts. The stored-name
// reader and the path-based walk are thin layers over the same loop.
constexpr std::uint8_t kSignature[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr std::size_t kBaseHeaderSize = 7;
constexpr std::size_t kMaxReadPiece = 65536;

// Base header offsets.
constexpr std::size_t kCrcOffset = 0;
constexpr std::size_t kTypeOffset = 2;
constexpr std::size_t kFlagsOffset = 3;
constexpr std::size_t kSizeOffset = 5;

// Block types.
constexpr std::uint8_t kFileBlock = 0x74;
constexpr std::uint8_t kOldSubBlock = 0x77;
constexpr std::uint8_t kNewSubBlock = 0x7A;
constexpr std::uint8_t kEndBlock = 0x7B;
// The base header's 7 bytes plus the 4-byte data size that follows them.
constexpr std::size_t kSubBlockMinSize = 11;
constexpr std::size_t kSubBlockDataSizeOffset = 7;
constexpr std::uint16_t kEndFlagMoreVolumes = 0x0001;

// File header offsets and flags.
constexpr std::size_t kFileMinSize = 32;
// The two 4-byte high halves of the sizes sit between the fixed fields and the name, so the name
// starts at 40 instead of 32.
constexpr std::size_t kFileLargeMinSize = 40;
constexpr std::size_t kPackSizeOffset = 7;
constexpr std::size_t kUnpSizeOffset = 11;
constexpr std::size_t kHostOsOffset = 15;
constexpr std::size_t kFileCrcOffset = 16;
constexpr std::size_t kTimeOffset = 20;
constexpr std::size_t kUnpackVersionOffset = 24;
constexpr std::size_t kMethodOffset = 25;
// Method byte of data stored as it is (0x31 to 0x35: compressed).
constexpr std::uint8_t kMethodStore = 0x30;
constexpr std::size_t kNameSizeOffset = 26;
constexpr std::size_t kAttributesOffset = 28;
constexpr std::size_t kHighPackSizeOffset = 32;
constexpr std::size_t kHighUnpSizeOffset = 36;
constexpr std::uint16_t kFlagSplitBefore = 0x0001;
constexpr std::uint16_t kFlagSplitAfter = 0x0002;
constexpr std::uint16_t kFlagEncrypted = 0x0004;
constexpr std::uint16_t kFlagSolid = 0x0010;
// A three-bit field, not three flags: only all bits set marks a directory, so compare with the
// mask rather than testing for non-zero.
constexpr std::uint16_t kFlagDirectoryMask = 0x00E0;
constexpr std::uint16_t kFlagLargeSizes = 0x0100;
constexpr std::uint16_t kFlagUnicodeName = 0x0200;
constexpr std::uint16_t kFlagSalt = 0x0400;
constexpr std::uint16_t kFlagExtendedTime = 0x1000;
constexpr std::size_t kSaltSize = 8;
constexpr std::uint64_t kTicksPerSecond = 10000000;

// DOS date and time in local time; 0 and times the system rejects give none.
bool DosTimeToFileTime(std::uint32_t dos, std::uint64_t* out) {
  if (dos == 0) return false;
  platform::CalendarTime local;
  // Seconds are stored halved, so times have a two-second step. For example, a low half of 0x6BC5
  // gives 13:30:10: hour 13, minute 30, and 5 doubled.
  local.second = (dos & 0x1F) * 2;
  local.minute = (dos >> 5) & 0x3F;
  local.hour = (dos >> 11) & 0x1F;
  local.day = (dos >> 16) & 0x1F;
  local.month = (dos >> 21) & 0x0F;
  local.year = 1980 + ((dos >> 25) & 0x7F);
  std::uint64_t fileTime = 0;
  if (!platform::LocalCalendarToFileTime(local, &fileTime) || fileTime == 0) return false;
  *out = fileTime;
  return true;
}

// Tries the given code page first and falls back to the ANSI one when the conversion fails or
// yields nothing. The result is empty when both fail or there are no bytes.
std::u16string ConvertName(platform::CodePage codePage, const char* data, std::size_t size) {
  std::u16string name;
  if (size == 0) return name;
  const bool strict = false;
  if (!platform::MultiByteToWide(codePage, data, size, strict, &name) || name.empty()) {
    name.clear();
    if (!platform::MultiByteToWide(platform::CodePage::kAnsi, data, size, strict, &name)) {
      name.clear();
    }
  }
  return name;
}

// Reads exactly `size` bytes in pieces; false when a read fails or ends early.
bool ReadFully(ByteSource& source, std::uint8_t* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const std::size_t piece = std::min(size - done, kMaxReadPiece);
    const std::int64_t got = source.Read(buffer + done, piece);
    // A short read is normal and the loop goes on; only zero or a negative count ends it. A
    // request for 0 bytes succeeds without touching the source, which the walk relies on for
    // blocks that are just a base header.
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

// The field holds the plain name, a zero byte, one shared high byte, and then groups of a flag
// byte with the data for up to four two-bit codes. The result is empty when there is no zero byte
// or nothing follows it. Truncated input ends the decoding and keeps the characters made so far.
std::u16string DecodeRar4UnicodeName(const std::uint8_t* field, std::size_t size) {
  std::u16string out;
  const std::uint8_t* zero = static_cast<const std::uint8_t*>(std::memchr(field, 0, size));
  if (zero == nullptr) return out;
  std::size_t in = static_cast<std::size_t>(zero - field) + 1;
  if (in >= size) return out;
  const std::uint8_t high = field[in++];
  std::uint8_t flags = 0;
  int codesLeft = 0;
  // The output limit also protects the run copy below, which uses the output length as an index
  // into the field.
  while (in < size && out.size() < size) {
    if (codesLeft == 0) {
      flags = field[in++];
      codesLeft = 4;
      if (in >= size) break;
    }
    // Codes are taken from the top bits down: a flag byte of 0x1B (00 01 10 11) gives codes 0, 1,
    // 2 and 3 in turn.
    const int code = (flags >> 6) & 3;
    flags = static_cast<std::uint8_t>(flags << 2);
    --codesLeft;
    if (code == 0) {
      out.push_back(field[in++]);
    } else if (code == 1) {
      // The shared high byte saves space for names in one script: high 0x04 with byte 0x30 gives
      // U+0430.
      out.push_back(static_cast<char16_t>(field[in++] | (high << 8)));
    } else if (code == 2) {
      if (in + 2 > size) break;
      out.push_back(static_cast<char16_t>(Le16(field + in)));
      in += 2;
    } else {
      // Code 3 copies a run from the plain name at the same character position. Length byte 0x03
      // copies 5 characters unchanged; 0x83 also copies 5, but adds the next byte to each low byte
      // and sets the shared high byte.
      std::uint8_t length = field[in++];
      std::uint8_t correction = 0;
      std::uint8_t runHigh = 0;
      if (length & 0x80) {
        if (in >= size) break;
        correction = field[in++];
        runHigh = high;
      }
      for (int n = (length & 0x7F) + 2; n > 0 && out.size() < size; --n) {
        // The cast drops the carry, so the correction wraps within the low byte and never reaches
        // the high one.
        const std::uint8_t low = static_cast<std::uint8_t>(field[out.size()] + correction);
        out.push_back(static_cast<char16_t>(low | (runHigh << 8)));
      }
    }
  }
  const std::size_t end = out.find(u'\0');
  if (end != std::u16string::npos) out.resize(end);
  UseForwardSlashes(out);
  return out;
}

// Each optional part is checked against `size` before it is read, and `out` is written only on
// success, so a false return leaves the caller's object as it was.
bool ParseRar4FileHeader(const std::uint8_t* header, std::size_t size, Rar4FileHeader* out) {
  if (size < kFileMinSize) return false;
  Rar4FileHeader h;
  h.flags = Le16(header + kFlagsOffset);
  h.packSize = Le32(header + kPackSizeOffset);
  h.unpSize = Le32(header + kUnpSizeOffset);
  h.hostOS = header[kHostOsOffset];
  h.stored = header[kMethodOffset] == kMethodStore;
  h.crc32 = Le32(header + kFileCrcOffset);
  h.split = (h.flags & (kFlagSplitBefore | kFlagSplitAfter)) != 0;
  h.solid = (h.flags & kFlagSolid) != 0;
  h.unpackVersion = header[kUnpackVersionOffset];
  const std::uint32_t dosTime = Le32(header + kTimeOffset);
  const std::size_t nameSize = Le16(header + kNameSizeOffset);
  h.attributes = Le32(header + kAttributesOffset);

  std::size_t nameStart = kFileMinSize;
  if (h.flags & kFlagLargeSizes) {
    if (size < kFileLargeMinSize) return false;
    // The low halves are already in place: a high half of 1 with a low half of 0 makes 4 GiB.
    h.packSize |= static_cast<std::uint64_t>(Le32(header + kHighPackSizeOffset)) << 32;
    h.unpSize |= static_cast<std::uint64_t>(Le32(header + kHighUnpSizeOffset)) << 32;
    nameStart = kFileLargeMinSize;
  }
  // The name length comes from the header itself, so it must be checked before the search for a
  // zero byte runs over the field.
  if (nameStart + nameSize > size) return false;

  const std::uint8_t* nameField = header + nameStart;
  const void* zero = std::memchr(nameField, 0, nameSize);
  h.unicodeName = (h.flags & kFlagUnicodeName) != 0;
  // The raw bytes before any zero are kept undecoded, so that a caller can convert them again with
  // another code page.
  h.plainName.assign(
      reinterpret_cast<const char*>(nameField),
      zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - nameField)
           : nameSize);
  if (!(h.flags & kFlagUnicodeName)) {
    const std::size_t plain =
        zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - nameField)
             : nameSize;
    // Without the Unicode flag the bytes carry no code page; OEM is tried first.
    h.name = ConvertName(platform::CodePage::kOem, reinterpret_cast<const char*>(nameField), plain);
  } else if (zero == nullptr) {
    // The Unicode flag without a zero byte means that the whole field is UTF-8 and not the packed
    // form.
    h.name =
        ConvertName(platform::CodePage::kUtf8, reinterpret_cast<const char*>(nameField), nameSize);
  } else {
    h.name = DecodeRar4UnicodeName(nameField, nameSize);
  }
  UseForwardSlashes(h.name);

  std::size_t pos = nameStart + nameSize;
  // The salt lies between the name and the extended time, so it has to be stepped over even though
  // its value is not used.
  if (h.flags & kFlagSalt) {
    if (pos + kSaltSize > size) return false;
    pos += kSaltSize;
  }
  h.mtimeKnown = DosTimeToFileTime(dosTime, &h.mtime);
  if (h.flags & kFlagExtendedTime) {
    if (pos + 2 > size) return false;
    // The top four bits describe the modification time; the other three groups are not read. For
    // example, 0xF000 gives 15: time present (8), one second more (4) and 3 bytes of finer
    // fraction (3).
    const unsigned nibble = Le16(header + pos) >> 12;
    pos += 2;
    if (nibble & 8) {
      if (!h.mtimeKnown) {
        if (pos + 4 > size) return false;
        h.mtimeKnown = DosTimeToFileTime(Le32(header + pos), &h.mtime);
        pos += 4;
      }
      const std::size_t extraBytes = nibble & 3;
      if (pos + extraBytes > size) return false;
      pos += extraBytes;
      // Restores the odd second that the two-second DOS step cannot hold. The finer fraction bytes
      // are skipped, so times stay at whole seconds.
      if ((nibble & 4) && h.mtimeKnown) h.mtime += kTicksPerSecond;
    }
  }
  if (!h.mtimeKnown) h.mtime = 0;

  // The meaning of the attributes depends on the host system: a directory bit for values 0 to 2, a
  // Unix mode for 3 to 5. A mode of 0x41ED masks to 0x4000, a directory. For higher values only
  // the flag test below can mark a directory.
  if (h.hostOS <= 2) {
    h.isDir = (h.attributes & 0x10) != 0;
  } else if (h.hostOS <= 5) {
    const std::uint32_t type = h.attributes & 0xF000;
    h.isDir = type == 0x4000;
    if (type == 0xA000) {
      h.unpSize = 0;  // symbolic link: the target is the data
      h.isLink = true;
    }
  }
  if ((h.flags & kFlagDirectoryMask) == kFlagDirectoryMask) h.isDir = true;
  h.encrypted = (h.flags & kFlagEncrypted) != 0;
  *out = std::move(h);
  return true;
}

// Returns the offset of the first marker in a self-extracting program, or 0 when the file is no
// program or no marker qualifies. Only 16-byte steps within the first 128 KiB are searched.
std::uint64_t FindRar4Start(ByteSource& source) {
  constexpr std::size_t kSfxWindow = 128 * 1024;
  constexpr std::size_t kAlignment = 0x10;
  constexpr std::size_t kSfxSearchStart = 0x10000;
  std::uint8_t magic[4] = {};
  if (ReadAt(source, 0, magic, sizeof magic) != sizeof magic) return 0;
  // The literal is split because E would otherwise be read as another digit of the hex escape.
  const bool program = (magic[0] == 'M' && magic[1] == 'Z') ||
                       std::memcmp(magic, "\x7F" "ELF", 4) == 0;
  if (!program) return 0;
  std::vector<std::uint8_t> head(kSfxWindow);
  const std::size_t got = ReadAt(source, 0, head.data(), head.size());
  // libarchive takes a program for a RAR archive only with a marker block
  // from 64 KiB on, and then reads from the first one.
  std::uint64_t first = 0;
  for (std::size_t at = 0; at + sizeof kSignature <= got; at += kAlignment) {
    if (std::memcmp(head.data() + at, kSignature, sizeof kSignature) != 0) continue;
    // Zero can stand for "none yet" because a program's own magic occupies offset 0. Markers at
    // 0x8000 and 0x12000 return 0x8000; one at 0x8000 alone returns 0.
    if (first == 0) first = at;
    if (at >= kSfxSearchStart) return first;
  }
  return 0;
}

// False means that the size is unknown or no signature stands at `start`. Once past the signature
// the result is true even for a damaged archive: `error` then tells why the walk ended, and
// `complete` stays false. A stop by either callback leaves both `complete` false and `error`
// empty.
bool WalkRar4Source(ByteSource& source, const Rar4EntryCallback& callback, bool* complete,
                    std::u16string* error, const Rar4BlockCheck& beforeBlock,
                    std::uint64_t start) {
  *complete = false;
  error->clear();
  std::uint64_t fileSize = 0;
  if (!source.GetSize(&fileSize)) return false;
  std::uint8_t signature[sizeof kSignature];
  if ((start != 0 && !source.Seek(start)) || !ReadFully(source, signature, sizeof signature) ||
      std::memcmp(signature, kSignature, sizeof kSignature) != 0) {
    return false;
  }

  std::uint64_t pos = start + sizeof kSignature;
  std::vector<std::uint8_t> header;
  // Skips `size` bytes of block data; false when they pass the end of the file.
  auto skip = [&](std::uint64_t size) {
    // Testing `size` alone first keeps the sum from wrapping around for huge sizes taken from a
    // header.
    if (size > fileSize || pos + size > fileSize || !source.Seek(pos + size)) return false;
    pos += size;
    return true;
  };
  auto fail = [&](const char16_t* text) {
    *error = text;
    return true;
  };
  for (;;) {
    // An archive may end without an end block; running out of bytes exactly at a block boundary
    // counts as complete.
    if (pos >= fileSize) {
      *complete = true;
      return true;
    }
    if (beforeBlock && !beforeBlock()) return true;
    if (fileSize - pos < kBaseHeaderSize) return fail(u"truncated RAR header");
    header.resize(kBaseHeaderSize);
    if (!ReadFully(source, header.data(), kBaseHeaderSize)) return fail(u"truncated RAR header");
    const std::size_t headerSize = Le16(&header[kSizeOffset]);
    // The first test keeps the subtractions from going below zero, and the second refuses a header
    // longer than the rest of the file before memory is sized for it.
    if (headerSize < kBaseHeaderSize ||
        headerSize - kBaseHeaderSize > fileSize - pos - kBaseHeaderSize) {
      return fail(u"invalid RAR header size");
    }
    header.resize(headerSize);
    if (!ReadFully(source, header.data() + kBaseHeaderSize, headerSize - kBaseHeaderSize)) {
      return fail(u"truncated RAR header");
    }
    pos += headerSize;
    // The checksum covers everything after its own two bytes, and only its low 16 bits are stored.
    // It is checked before any type-specific field is used.
    const std::uint32_t crc = Crc32(header.data() + kTypeOffset, headerSize - kTypeOffset);
    if ((crc & 0xFFFF) != Le16(&header[kCrcOffset])) return fail(u"RAR header CRC error");

    const std::uint8_t type = header[kTypeOffset];
    const std::uint16_t flags = Le16(&header[kFlagsOffset]);
    if (type == kFileBlock) {
      Rar4FileHeader file;
      if (!ParseRar4FileHeader(header.data(), headerSize, &file)) {
        return fail(u"invalid RAR file header");
      }
      Rar4EntryInfo entry;
      entry.name = std::move(file.name);
      entry.isDir = file.isDir;
      entry.sizeKnown = true;
      // Clearing the top bit keeps the signed size from turning negative.
      entry.size = static_cast<std::int64_t>(file.unpSize & 0x7FFFFFFFFFFFFFFFull);
      entry.mtimeKnown = file.mtimeKnown;
      entry.mtime = file.mtime;
      entry.encrypted = file.encrypted;
      entry.stored = file.stored;
      entry.crc32 = file.crc32;
      entry.split = file.split;
      entry.continued = (file.flags & kFlagSplitBefore) != 0;
      entry.continues = (file.flags & kFlagSplitAfter) != 0;
      entry.isLink = file.isLink;
      entry.solid = file.solid;
      entry.unpackVersion = file.unpackVersion;
      // `pos` is already past the header here, so this is where the packed data begins.
      entry.dataOffset = pos;
      entry.packSize = file.packSize;
      entry.nameDeclared = file.unicodeName;
      entry.storedName = std::move(file.plainName);
      // The entry is reported before its data is skipped, so a file whose data is cut off is still
      // listed. The skip seeks to an absolute position, so the callback may move the source.
      if (!callback(entry)) return true;
      if (!skip(file.packSize)) return fail(u"truncated RAR entry data");
    } else if (type == kOldSubBlock || type == kNewSubBlock) {
      if (headerSize < kSubBlockMinSize) return fail(u"invalid RAR sub-block header");
      if (!skip(Le32(&header[kSubBlockDataSizeOffset])))
        return fail(u"truncated RAR sub-block data");
    } else if (type == kEndBlock) {
      // The volumes of a set read as one: the next one's signature follows
      // the end block of every volume but the last.
      // Bytes after the end block (padding) belong to no block.
      std::uint8_t signature[sizeof kSignature];
      std::uint64_t next = 0;
      // `pos - 1` is the last byte of this end block. The next volume must not start before `pos`,
      // which keeps the walk moving forward, and its signature is consumed here because the loop
      // expects a block header.
      if ((flags & kEndFlagMoreVolumes) != 0 && source.NextVolumeStart(pos - 1, &next) &&
          next >= pos && fileSize - next >= sizeof kSignature && source.Seek(next) &&
          ReadFully(source, signature, sizeof signature) &&
          std::memcmp(signature, kSignature, sizeof kSignature) == 0) {
        pos = next + sizeof kSignature;
        continue;
      }
      *complete = (flags & kEndFlagMoreVolumes) == 0;
      if (!*complete) *error = u"multi-volume RAR archive";
      return true;
    }
  }
}

// Gathers names as far as the walk gets; an early stop or damage gives a shorter list with no sign
// of it.
std::vector<StoredName> ReadRar4StoredNames(ByteSource& source, const Rar4BlockCheck& beforeBlock) {
  std::vector<StoredName> names;
  if (!source.Seek(0)) return names;
  bool complete = false;
  std::u16string error;
  WalkRar4Source(
      source,
      [&names](const Rar4EntryInfo& entry) {
        // The later parts of a split file repeat its header, and skipping them keeps one name per
        // file, the same rule the fallback scan uses for its entries.
        if (entry.continued) return true;
        StoredName name;
        name.bytes = entry.storedName;
        name.declared = entry.nameDeclared;
        // Undeclared names keep only their bytes, since their decoded form rests on a guessed code
        // page.
        if (name.declared) name.declaredName = entry.name;
        names.push_back(std::move(name));
        return true;
      },
      &complete, &error, beforeBlock);
  return names;
}

// False also covers a file that cannot be opened, and `error` is empty in that case.
bool WalkRar4Headers(const std::u16string& path, const Rar4EntryCallback& callback, bool* complete,
                     std::u16string* error) {
  *complete = false;
  error->clear();
  FileByteSource source;
  if (!source.Open(path)) return false;
  return WalkRar4Source(source, callback, complete, error);
}

}  // namespace crateview
