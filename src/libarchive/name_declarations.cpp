// Name declarations of zip and cab archives, read from their headers.
#include "libarchive/name_declarations.h"

#include <algorithm>
#include <cstring>

#include "base/byte_order.h"
#include "base/format_family.h"
#include "config/text_norm.h"
#include "libarchive/archive_input.h"
#include "libarchive/archive_library.h"
#include "libarchive/entry_name.h"
#include "libarchive/zip_end_record.h"
#include "platform/platform.h"

namespace crateview {

namespace {

// zip: the ZIP64 end record, and where its locator says it starts.
constexpr std::size_t kZip64LocatorRecordOffset = 8;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
// Size of the record's fixed part; extensible data may follow it, which is why FindZipDirectory
// has a second way to place the record.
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
// One version byte and four CRC bytes come before the name.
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
// Together with kCabFileSize this sizes the read buffer in ReadCabNames: 16 + 257 = 273 bytes.
constexpr std::size_t kCabMaxName = 257;  // CB_MAX_FILENAME and its zero

// Decoding is lenient, so a declared name with broken UTF-8 still gives text, with U+FFFD for what
// cannot be decoded.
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
  const ZipEndRecord end = FindZipEndRecord(source, /*lastIfNoneEnds=*/false);
  if (end.search != ZipEndRecord::Search::kFound) return false;
  const std::uint64_t endOffset = end.offset;
  std::uint64_t directorySize = Le32(end.bytes + kZipEndDirectorySize);
  std::uint64_t directoryEnd = endOffset;
  // Without room for a locator the subtraction below would wrap. The locator, when there is one,
  // sits directly before the end record.
  if (endOffset >= kZip64LocatorSize) {
    unsigned char locator[kZip64LocatorSize];
    if (ReadExactlyAt(source, endOffset - kZip64LocatorSize, locator, sizeof locator) &&
        Le32(locator) == kZip64LocatorSignature) {
      // The record is first sought right before the locator, not at the offset the locator states,
      // because that offset is off when data precedes the archive.
      const std::uint64_t recordEnd = endOffset - kZip64LocatorSize;
      unsigned char record[kZip64EndSize];
      if (recordEnd < kZip64EndSize ||
          !ReadExactlyAt(source, recordEnd - kZip64EndSize, record, sizeof record) ||
          Le32(record) != kZip64EndSignature) {
        // A ZIP64 record with extensible data: placed by the locator alone.
        const std::uint64_t at = Le64(locator + kZip64LocatorRecordOffset);
        if (!ReadExactlyAt(source, at, record, sizeof record) ||
            Le32(record) != kZip64EndSignature || at > recordEnd) {
          return false;
        }
        directoryEnd = at;
      } else {
        // With the locator at 1000 the record starts at 1000 - 56 = 944, so a directory of 300
        // bytes starts at 644.
        directoryEnd = recordEnd - kZip64EndSize;
      }
      directorySize = Le64(record + kZip64EndDirectorySize);
    }
  }
  // The first test keeps the subtraction below from wrapping, the second bounds what ReadZipNames
  // allocates. A 32-bit size of 0xFFFFFFFF with no locator to replace it also fails here.
  if (directorySize > directoryEnd || directorySize > kMaxDirectorySize) return false;
  *offset = directoryEnd - directorySize;
  *size = directorySize;
  return true;
}

// tar: the ustar header block.
constexpr std::size_t kTarBlock = 512;
constexpr std::size_t kTarName = 0;
constexpr std::size_t kTarNameSize = 100;
constexpr std::size_t kTarSize = 124;
constexpr std::size_t kTarSizeSize = 12;
constexpr std::size_t kTarChecksum = 148;
constexpr std::size_t kTarType = 156;
constexpr std::size_t kTarMagic = 257;
constexpr std::size_t kTarPrefix = 345;
constexpr std::size_t kTarPrefixSize = 155;
// Extension headers (pax, GNU long names) longer than this are not read.
constexpr std::uint64_t kMaxTarExtension = 1 << 20;

// A tar text field may fill its whole width without a closing zero, so the length is bounded by
// the field and not left to the terminator.
std::string TarField(const unsigned char* block, std::size_t offset, std::size_t size) {
  const char* field = reinterpret_cast<const char*>(block + offset);
  return std::string(field, strnlen(field, size));
}

// A size field: octal digits, or base 256 when its first byte has the high
// bit set. False when it holds neither.
bool TarSizeOf(const unsigned char* block, std::uint64_t* size) {
  const unsigned char* field = block + kTarSize;
  std::uint64_t value = 0;
  if ((field[0] & 0x80) != 0) {
    for (std::size_t i = 1; i < kTarSizeSize; ++i) {
      // A value with any of its top eight bits set would lose them in the shift by 8, so the size
      // is refused instead of being cut to 64 bits.
      if (value >> 56 != 0) return false;
      value = value << 8 | field[i];
    }
    *size = value;
    return true;
  }
  std::size_t i = 0;
  while (i < kTarSizeSize && field[i] == ' ') ++i;
  // Tells a field without digits from a real zero. The digits "00000001750" give 512 + 448 + 40 =
  // 1000; twelve octal digits need 36 bits at most, so this branch cannot overflow.
  bool digits = false;
  for (; i < kTarSizeSize && field[i] >= '0' && field[i] <= '7'; ++i) {
    value = value << 3 | static_cast<unsigned>(field[i] - '0');
    digits = true;
  }
  *size = value;
  return digits;
}

// The sum is taken as if the checksum field held eight spaces, as tar writers compute it. An
// all-zero block therefore sums to 8 * 32 = 256 against a stored 0 and does not match, so the end
// of the archive has to be recognised before this is called.
bool TarChecksumMatches(const unsigned char* block) {
  unsigned stored = 0;
  for (std::size_t i = kTarChecksum; i < kTarChecksum + 8 && block[i] >= '0' && block[i] <= '7';
       ++i) {
    stored = stored << 3 | static_cast<unsigned>(block[i] - '0');
  }
  unsigned sum = 0;
  for (std::size_t i = 0; i < kTarBlock; ++i) {
    sum += i >= kTarChecksum && i < kTarChecksum + 8 ? ' ' : block[i];
  }
  return sum == stored;
}

// The decompressed stream of a raw reading, block by block.
class RawStream {
 public:
  // Keeps references only: the library table and the handle must outlive this object, and the
  // handle must already stand on the raw entry, after archive_read_next_header.
  RawStream(const ArchiveApi& api, struct archive* a) : api_(api), a_(a) {}
  // Copies the next `size` bytes to `out` (null: passes over them). False at
  // the end or on failure.
  bool Take(std::size_t size, unsigned char* out) {
    while (size > 0) {
      // The block belongs to libarchive and is good only until the next read, so a new one is
      // fetched only once the old one is used up.
      if (at_ == size_) {
        const void* block = nullptr;
        std::int64_t offset = 0;
        std::size_t got = 0;
        if (api_.archive_read_data_block(a_, &block, &got, &offset) != kArchiveOk || got == 0) {
          return false;
        }
        data_ = static_cast<const unsigned char*>(block);
        size_ = got;
        at_ = 0;
      }
      // A request may span blocks: with 200 bytes left and 512 wanted, 200 are copied here and the
      // other 312 come from the next block. If that block cannot be had, the 200 are already
      // consumed.
      const std::size_t n = std::min(size, size_ - at_);
      if (out != nullptr) {
        std::memcpy(out, data_ + at_, n);
        out += n;
      }
      at_ += n;
      size -= n;
    }
    return true;
  }
  bool Skip(std::uint64_t size) {
    while (size > 0) {
      // Steps of 1 MiB keep the 64-bit count within size_t where that has 32 bits.
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, 1 << 20));
      if (!Take(n, nullptr)) return false;
      size -= n;
    }
    return true;
  }

 private:
  const ArchiveApi& api_;
  struct archive* a_;
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t at_ = 0;
};

// Rounds up to whole blocks: 0 stays 0, 1 and 512 give 512, 513 gives 1024.
std::uint64_t TarPadded(std::uint64_t size) {
  return (size + kTarBlock - 1) / kTarBlock * kTarBlock;
}

// The pax records "path" and "hdrcharset" of an extended header.
void ReadPaxRecords(const std::string& records, std::string* path, bool* binary) {
  // Each record is "<length> <key>=<value>" and a newline, and the length counts the whole record,
  // its own digits included. "18 path=dir/a.txt" with its newline is 18 bytes; `i` stops at 2, and
  // the 14 bytes from offset 3 are the key and value.
  std::size_t at = 0;
  while (at < records.size()) {
    std::size_t length = 0;
    std::size_t i = at;
    // The bound on `length` stops a long run of digits from overflowing; digits left over then
    // fail the test for a space below.
    while (i < records.size() && records[i] >= '0' && records[i] <= '9' && length < (1 << 24)) {
      length = length * 10 + static_cast<std::size_t>(records[i++] - '0');
    }
    if (i >= records.size() || records[i] != ' ' || length == 0 || at + length > records.size() ||
        records[at + length - 1] != '\n') {
      // A malformed record hides where the next one starts, so reading ends here; values from the
      // records before it stand.
      return;
    }
    const std::string record = records.substr(i + 1, at + length - 1 - (i + 1));
    const std::size_t equals = record.find('=');
    if (equals != std::string::npos) {
      const std::string key = record.substr(0, equals);
      // A later record with the same key replaces the earlier one.
      if (key == "path") *path = record.substr(equals + 1);
      if (key == "hdrcharset") *binary = record.substr(equals + 1) == "BINARY";
    }
    at += length;
  }
}

}  // namespace

// Opens the archive a second time with a handle of its own in raw mode: libarchive undoes the
// compression but leaves the tar headers to the loop below. A header that cannot be trusted
// discards the whole list, while a stream that ends early keeps the names found so far.
std::vector<StoredName> ReadTarNames(ByteSource& source, const ScanBudget* budget) {
  std::vector<StoredName> names;
  if (!source.Seek(0)) return names;
  ArchiveInput input(source, budget);
  const ArchiveApi& api = ArchiveLibrary();
  // Declared after `input`, so it is destroyed first, while the input it reads from still exists.
  ArchiveHandle handle(api.archive_read_new());
  struct archive_entry* stream = nullptr;
  if (handle.get() == nullptr || input.OpenRaw(handle.get()) != kArchiveOk ||
      api.archive_read_next_header(handle.get(), &stream) != kArchiveOk) {
    return names;
  }
  RawStream raw(api, handle.get());
  unsigned char block[kTarBlock];
  std::string longName, paxPath;
  bool hasLongName = false, hasPaxPath = false, paxBinary = false;
  // Each pass must begin exactly at a header block, so every branch that goes on has to pass over
  // its data and the padding.
  while (raw.Take(kTarBlock, block)) {
    if (block[0] == 0 &&
        std::all_of(block, block + kTarBlock, [](unsigned char b) { return b == 0; })) {
      break;
    }
    std::uint64_t size = 0;
    if (!TarChecksumMatches(block) || !TarSizeOf(block, &size)) return {};
    const char type = static_cast<char>(block[kTarType]);
    if (type == 'x' || type == 'X' || type == 'L') {
      // The size comes from the archive and is about to be allocated, so it is bounded first.
      if (size > kMaxTarExtension) return {};
      std::string data(static_cast<std::size_t>(size), '\0');
      if (!data.empty() && !raw.Take(data.size(), reinterpret_cast<unsigned char*>(&data[0]))) {
        return {};
      }
      if (!raw.Skip(TarPadded(size) - size)) return {};
      if (type == 'L') {
        // Going through c_str() cuts the name at its first zero byte, since GNU long names are
        // stored with a terminator.
        longName = std::string(data.c_str());
        hasLongName = true;
      } else {
        std::string path;
        ReadPaxRecords(data, &path, &paxBinary);
        // A header without a path, one holding only times for instance, leaves the name to the
        // other sources.
        if (!path.empty()) {
          paxPath = path;
          hasPaxPath = true;
        }
      }
      // The collected name stays pending until the next ordinary header takes it.
      continue;
    }
    // Global pax headers, long link targets and volume labels give no entry name here, but their
    // data must be passed over to reach the next header.
    if (type == 'g' || type == 'K' || type == 'V') {
      if (!raw.Skip(TarPadded(size))) return {};
      continue;
    }
    StoredName name;
    // The pax path outranks the GNU long name, which outranks the header's own fields; those hold
    // at most a shortened form when an extension is present.
    if (hasPaxPath) {
      name.bytes = paxPath;
      name.declared = !paxBinary;
      name.utf8Field = name.declared;
      if (name.declared) name.declaredName = Utf8Name(paxPath);
    } else if (hasLongName) {
      name.bytes = longName;
    } else {
      name.bytes = TarField(block, kTarName, kTarNameSize);
      // The prefix is part of the name only in headers with the ustar magic: prefix "a/b" and name
      // "c.txt" give "a/b/c.txt". In older headers those bytes mean nothing.
      const std::string prefix = std::memcmp(block + kTarMagic, "ustar", 5) == 0
                                     ? TarField(block, kTarPrefix, kTarPrefixSize)
                                     : std::string();
      if (!prefix.empty()) name.bytes = prefix + "/" + name.bytes;
    }
    names.push_back(std::move(name));
    // Extension headers describe one entry only; left set, they would rename the next entry too.
    hasLongName = hasPaxPath = paxBinary = false;
    // Hard links, directories and the like carry no data whatever their size.
    const bool data =
        type != '1' && type != '2' && type != '3' && type != '4' && type != '5' && type != '6';
    if (data && !raw.Skip(TarPadded(size))) break;
  }
  return names;
}

// The caller must have checked that the fixed header, the name and the extra field all lie within
// the buffer, as ReadZipNames does.
StoredName ZipCentralName(const unsigned char* record, std::size_t nameSize,
                          std::size_t extraSize) {
  StoredName name;
  name.bytes.assign(reinterpret_cast<const char*>(record + kZipCentralSize), nameSize);
  if ((Le16(record + kZipCentralFlags) & kZipFlagUtf8) != 0) {
    name.utf8Field = true;
    name.declared = true;
    name.declaredName = Utf8Name(name.bytes);
  }
  // The Unicode path field declares the name even without bit 11.
  const unsigned char* extra = record + kZipCentralSize + nameSize;
  // Every extra field starts with a two-byte tag and a two-byte size. A field that claims to reach
  // past the end stops the loop, and what was found before it stays.
  for (std::size_t e = 0; e + 4 <= extraSize;) {
    const std::uint16_t tag = Le16(extra + e);
    const std::size_t fieldSize = Le16(extra + e + 2);
    if (e + 4 + fieldSize > extraSize) break;
    // The checksum in the field is not compared here; NameDeclarations copes by registering the
    // name field's text as well. For a 9-byte name `fieldSize` is 14.
    if (tag == kZipUnicodePathTag && fieldSize > kZipUnicodePathHeader && extra[e + 4] == 1) {
      name.declared = true;
      name.declaredName =
          Utf8Name(std::string(reinterpret_cast<const char*>(extra + e + 4 + kZipUnicodePathHeader),
                               fieldSize - kZipUnicodePathHeader));
    }
    e += 4 + fieldSize;
  }
  return name;
}

// The name the walk should show for a stored name: the declared text if there is one, else the raw
// bytes decoded by the same rule as other undeclared names.
std::u16string EntryNameOf(const StoredName& name, unsigned legacyCodePage) {
  std::u16string text =
      name.declared ? name.declaredName : DecodeStoredName(name.bytes.c_str(), legacyCodePage);
  UseForwardSlashes(text);
  return text;
}

std::vector<StoredName> ReadZipNames(ByteSource& source) {
  std::vector<StoredName> names;
  std::uint64_t offset = 0, size = 0;
  if (!FindZipDirectory(source, &offset, &size)) return names;
  std::vector<unsigned char> directory(static_cast<std::size_t>(size));
  if (!ReadExactlyAt(source, offset, directory.data(), directory.size())) {
    return names;
  }
  std::size_t at = 0;
  // The first record without the central signature ends the list, as does a tail too short for a
  // fixed header.
  while (at + kZipCentralSize <= directory.size() && Le32(&directory[at]) == kZipCentralSignature) {
    const unsigned char* central = &directory[at];
    const std::size_t nameSize = Le16(central + kZipCentralNameSize);
    const std::size_t extraSize = Le16(central + kZipCentralExtraSize);
    const std::size_t recordSize =
        kZipCentralSize + nameSize + extraSize + Le16(central + kZipCentralCommentSize);
    // The variable parts must fit too before ZipCentralName reads them; a cut record ends the list
    // and keeps the names before it.
    if (at + recordSize > directory.size()) break;
    names.push_back(ZipCentralName(central, nameSize, extraSize));
    at += recordSize;
  }
  return names;
}

std::vector<StoredName> ReadCabNames(ByteSource& source) {
  std::vector<StoredName> names;
  unsigned char header[kCabHeaderSize];
  if (!ReadExactlyAt(source, 0, header, sizeof header) || std::memcmp(header, "MSCF", 4) != 0) {
    return names;
  }
  std::uint64_t at = Le32(header + kCabFilesOffset);
  const std::size_t count = Le16(header + kCabFileCount);
  unsigned char record[kCabFileSize + kCabMaxName];
  for (std::size_t i = 0; i < count; ++i) {
    // A short read is normal for the last records of a small cabinet, so only the bytes received
    // are searched for the name's closing zero.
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
    // Records follow each other without padding: a 9-byte name takes 16 + 9 + 1 = 26 bytes.
    at += kCabFileSize + name.bytes.size() + 1;
    names.push_back(std::move(name));
  }
  return names;
}

std::function<std::vector<StoredName>(int formatFamily)> StoredNamesLoader(
    ArchiveInput& input, const ScanBudget& budget, const Rar4NamesReader& rar4Names) {
  // All three are captured by reference, so they must outlive the returned function, which runs
  // only when the walk meets a name that needs it.
  return [&input, &budget, &rar4Names](int formatFamily) {
    std::vector<StoredName> names;
    input.ReadAside([&](ByteSource& bytes) {
      if (formatFamily == kFormatFamilyZip) {
        names = ReadZipNames(bytes);
      } else if (formatFamily == kFormatFamilyCab) {
        names = ReadCabNames(bytes);
      } else if (formatFamily == kFormatFamilyTar) {
        names = ReadTarNames(bytes, &budget);
      } else if (formatFamily == kFormatFamilyRar && rar4Names) {
        // The RAR 4 reader is handed a check that turns false once the budget is spent, so it can
        // stop early. Without a reader the list stays empty, as it does for other families.
        names = rar4Names(bytes, [&input] { return !input.BudgetSpent(); });
      }
    });
    return names;
  };
}

NameDeclarations::NameDeclarations(const std::vector<StoredName>& names, unsigned carrier,
                                   unsigned legacyCodePage) {
  for (const StoredName& stored : names) {
    const std::u16string name = EntryNameOf(stored, legacyCodePage);
    // libarchive decodes a name field by its flag, and takes the Unicode path
    // field only when its checksum matches what it made of the name field:
    // either text may reach the walk.
    std::u16string field;
    // The key has to be the text libarchive produces, not the true name. Undeclared bytes C3 A9
    // with carrier 737 reach the walk as two unrelated characters; that pair becomes the key, and
    // the name is U+00E9, since the bytes are valid UTF-8.
    if (stored.utf8Field) {
      Add(Utf8Name(stored.bytes), name);
    } else if (platform::CodePageToWide(carrier, stored.bytes.data(), stored.bytes.size(),
                                        &field)) {
      Add(std::move(field), name);
    }
    // Where both texts are equal this repeats an existing pair, which Add ignores.
    if (stored.declared) Add(stored.declaredName, name);
  }
}

void NameDeclarations::Add(std::u16string key, const std::u16string& name) {
  // ReadEntryName turns backslashes into slashes before it calls Find, so the keys must have the
  // same form or they would not match.
  UseForwardSlashes(key);
  const auto found = names_.find(key);
  if (found == names_.end()) {
    names_.emplace(std::move(key), name);
  } else if (found->second != name) {
    // Two entries gave the same text but have different names, so the text cannot tell them apart.
    // The first name stays in the map, but Find refuses the key from now on.
    ambiguous_[key] = true;
  }
}

// `wide` must already have forward slashes. On false `name` is left untouched, and the caller
// falls back to its own rule for the format.
bool NameDeclarations::Find(const std::u16string& wide, std::u16string* name) const {
  if (ambiguous_.count(wide) != 0) return false;
  const auto found = names_.find(wide);
  if (found == names_.end()) return false;
  *name = found->second;
  return true;
}

}  // namespace crateview
