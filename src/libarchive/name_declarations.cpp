// Name declarations of zip and cab archives, read from their headers.
#include "libarchive/name_declarations.h"

#include <algorithm>
#include <cstring>

#include "config/text_norm.h"
#include "libarchive/entry_name.h"
#include "platform/platform.h"

namespace crateview {

namespace {

// zip: end of central directory record.
constexpr std::uint32_t kZipEndSignature = 0x06054b50;
constexpr std::size_t kZipEndSize = 22;
constexpr std::size_t kZipEndDirectorySize = 12;
constexpr std::size_t kZipEndCommentSize = 20;
constexpr std::size_t kZipMaxCommentSize = 65535;
// ZIP64 end record locator (just before the end record) and end record.
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64LocatorRecordOffset = 8;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64EndDirectorySize = 40;
// Central directory header.
constexpr std::uint32_t kZipCentralSignature = 0x02014b50;
constexpr std::size_t kZipCentralSize = 46;
constexpr std::size_t kZipCentralFlags = 8;
constexpr std::size_t kZipCentralNameSize = 28;
constexpr std::size_t kZipCentralExtraSize = 30;
constexpr std::size_t kZipCentralCommentSize = 32;
constexpr std::uint16_t kZipFlagUtf8 = 1 << 11;
// Info-ZIP Unicode path extra field: version 1, CRC-32 of the name field,
// the name in UTF-8.
constexpr std::uint16_t kZipUnicodePathTag = 0x7075;
constexpr std::size_t kZipUnicodePathHeader = 5;
// Directories larger than this are not read for names (bytes).
constexpr std::uint64_t kMaxDirectorySize = 64ull << 20;

// cab: CFHEADER and CFFILE.
constexpr std::size_t kCabHeaderSize = 36;
constexpr std::size_t kCabFilesOffset = 16;  // coffFiles
constexpr std::size_t kCabFileCount = 28;    // cFiles
constexpr std::size_t kCabFileSize = 16;     // CFFILE without its name
constexpr std::size_t kCabFileAttributes = 14;
constexpr std::uint16_t kCabNameIsUtf = 0x80;
constexpr std::size_t kCabMaxName = 257;  // CB_MAX_FILENAME and its zero

std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t Le64(const unsigned char* p) {
  return static_cast<std::uint64_t>(Le32(p)) | static_cast<std::uint64_t>(Le32(p + 4)) << 32;
}

// Reads up to `size` bytes at `offset`; the number read.
std::size_t ReadAt(ByteSource& source, std::uint64_t offset, unsigned char* buffer,
                   std::size_t size) {
  if (!source.Seek(offset)) return 0;
  std::size_t got = 0;
  while (got < size) {
    const std::int64_t n = source.Read(buffer + got, size - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::u16string Utf8Name(const std::string& bytes) {
  std::u16string name;
  platform::MultiByteToWide(platform::CodePage::kUtf8, bytes.data(), bytes.size(),
                            /*strict=*/false, &name);
  return name;
}

// The offset and size of the central directory from the end record (and the
// ZIP64 end record where the end record defers to it). Data before the
// archive (a self-extractor) moves every offset alike, so the directory is
// placed right before the record that ends it.
bool FindZipDirectory(ByteSource& source, std::uint64_t* offset, std::uint64_t* size) {
  std::uint64_t fileSize = 0;
  if (!source.GetSize(&fileSize) || fileSize < kZipEndSize) return false;
  const std::uint64_t tailSize =
      std::min<std::uint64_t>(fileSize, kZipEndSize + kZipMaxCommentSize);
  std::vector<unsigned char> tail(static_cast<std::size_t>(tailSize));
  if (ReadAt(source, fileSize - tailSize, tail.data(), tail.size()) != tail.size()) return false;
  std::size_t end = tail.size() - kZipEndSize + 1;
  bool found = false;
  while (end-- > 0) {
    if (Le32(&tail[end]) == kZipEndSignature &&
        Le16(&tail[end + kZipEndCommentSize]) == tail.size() - end - kZipEndSize) {
      found = true;
      break;
    }
  }
  if (!found) return false;
  const std::uint64_t endOffset = fileSize - tailSize + end;
  std::uint64_t directorySize = Le32(&tail[end + kZipEndDirectorySize]);
  std::uint64_t directoryEnd = endOffset;
  if (endOffset >= kZip64LocatorSize) {
    unsigned char locator[kZip64LocatorSize];
    if (ReadAt(source, endOffset - kZip64LocatorSize, locator, sizeof locator) == sizeof locator &&
        Le32(locator) == kZip64LocatorSignature) {
      const std::uint64_t recordEnd = endOffset - kZip64LocatorSize;
      unsigned char record[kZip64EndSize];
      if (recordEnd < kZip64EndSize ||
          ReadAt(source, recordEnd - kZip64EndSize, record, sizeof record) != sizeof record ||
          Le32(record) != kZip64EndSignature) {
        // A ZIP64 record with extensible data: placed by the locator alone.
        const std::uint64_t at = Le64(locator + kZip64LocatorRecordOffset);
        if (ReadAt(source, at, record, sizeof record) != sizeof record ||
            Le32(record) != kZip64EndSignature || at > recordEnd) {
          return false;
        }
        directoryEnd = at;
      } else {
        directoryEnd = recordEnd - kZip64EndSize;
      }
      directorySize = Le64(record + kZip64EndDirectorySize);
    }
  }
  if (directorySize > directoryEnd || directorySize > kMaxDirectorySize) return false;
  *offset = directoryEnd - directorySize;
  *size = directorySize;
  return true;
}

}  // namespace

std::vector<StoredName> ReadZipNames(ByteSource& source) {
  std::vector<StoredName> names;
  std::uint64_t offset = 0, size = 0;
  if (!FindZipDirectory(source, &offset, &size)) return names;
  std::vector<unsigned char> directory(static_cast<std::size_t>(size));
  if (ReadAt(source, offset, directory.data(), directory.size()) != directory.size()) {
    return names;
  }
  std::size_t at = 0;
  while (at + kZipCentralSize <= directory.size() && Le32(&directory[at]) == kZipCentralSignature) {
    const unsigned char* central = &directory[at];
    const std::size_t nameSize = Le16(central + kZipCentralNameSize);
    const std::size_t extraSize = Le16(central + kZipCentralExtraSize);
    const std::size_t recordSize =
        kZipCentralSize + nameSize + extraSize + Le16(central + kZipCentralCommentSize);
    if (at + recordSize > directory.size()) break;
    StoredName name;
    name.bytes.assign(reinterpret_cast<const char*>(central + kZipCentralSize), nameSize);
    if ((Le16(central + kZipCentralFlags) & kZipFlagUtf8) != 0) {
      name.utf8Field = true;
      name.declared = true;
      name.declaredName = Utf8Name(name.bytes);
    }
    // The Unicode path field declares the name even without bit 11.
    const unsigned char* extra = central + kZipCentralSize + nameSize;
    for (std::size_t e = 0; e + 4 <= extraSize;) {
      const std::uint16_t tag = Le16(extra + e);
      const std::size_t fieldSize = Le16(extra + e + 2);
      if (e + 4 + fieldSize > extraSize) break;
      if (tag == kZipUnicodePathTag && fieldSize > kZipUnicodePathHeader && extra[e + 4] == 1) {
        name.declared = true;
        name.declaredName = Utf8Name(
            std::string(reinterpret_cast<const char*>(extra + e + 4 + kZipUnicodePathHeader),
                        fieldSize - kZipUnicodePathHeader));
      }
      e += 4 + fieldSize;
    }
    names.push_back(std::move(name));
    at += recordSize;
  }
  return names;
}

std::vector<StoredName> ReadCabNames(ByteSource& source) {
  std::vector<StoredName> names;
  unsigned char header[kCabHeaderSize];
  if (ReadAt(source, 0, header, sizeof header) != sizeof header ||
      std::memcmp(header, "MSCF", 4) != 0) {
    return names;
  }
  std::uint64_t at = Le32(header + kCabFilesOffset);
  const std::size_t count = Le16(header + kCabFileCount);
  unsigned char record[kCabFileSize + kCabMaxName];
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t got = ReadAt(source, at, record, sizeof record);
    if (got <= kCabFileSize) break;
    const unsigned char* nameStart = record + kCabFileSize;
    const void* zero = std::memchr(nameStart, 0, got - kCabFileSize);
    if (zero == nullptr) break;
    StoredName name;
    name.bytes.assign(reinterpret_cast<const char*>(nameStart),
                      static_cast<const unsigned char*>(zero) - nameStart);
    if ((Le16(record + kCabFileAttributes) & kCabNameIsUtf) != 0) {
      name.utf8Field = true;
      name.declared = true;
      name.declaredName = Utf8Name(name.bytes);
    }
    at += kCabFileSize + name.bytes.size() + 1;
    names.push_back(std::move(name));
  }
  return names;
}

NameDeclarations::NameDeclarations(const std::vector<StoredName>& names, unsigned carrier,
                                   unsigned legacyCodePage) {
  for (const StoredName& stored : names) {
    std::u16string name = stored.declared ? stored.declaredName
                                          : DecodeStoredName(stored.bytes.c_str(), legacyCodePage);
    UseForwardSlashes(name);
    // libarchive decodes a name field by its flag, and takes the Unicode path
    // field only when its checksum matches what it made of the name field:
    // either text may reach the walk.
    std::u16string field;
    if (stored.utf8Field) {
      Add(Utf8Name(stored.bytes), name);
    } else if (platform::CodePageToWide(carrier, stored.bytes.data(), stored.bytes.size(),
                                        &field)) {
      Add(std::move(field), name);
    }
    if (stored.declared) Add(stored.declaredName, name);
  }
}

void NameDeclarations::Add(std::u16string key, const std::u16string& name) {
  UseForwardSlashes(key);
  const auto found = names_.find(key);
  if (found == names_.end()) {
    names_.emplace(std::move(key), name);
  } else if (found->second != name) {
    ambiguous_[key] = true;
  }
}

bool NameDeclarations::Find(const std::u16string& wide, std::u16string* name) const {
  if (ambiguous_.count(wide) != 0) return false;
  const auto found = names_.find(wide);
  if (found == names_.end()) return false;
  *name = found->second;
  return true;
}

}  // namespace crateview
