// The zip header cross-check of the archive test.
#include "libarchive/zip_headers.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/byte_order.h"
#include "libarchive/name_declarations.h"
#include "libarchive/zip_end_record.h"

namespace crateview {

namespace {

// Central directory header.
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kCentralFlags = 8;
constexpr std::size_t kCentralMethod = 10;
constexpr std::size_t kCentralCrc = 16;
constexpr std::size_t kCentralPacked = 20;
constexpr std::size_t kCentralUnpacked = 24;
constexpr std::size_t kCentralNameSize = 28;
constexpr std::size_t kCentralExtraSize = 30;
constexpr std::size_t kCentralCommentSize = 32;
constexpr std::size_t kCentralDiskStart = 34;  // the disk (volume) holding the local header
constexpr std::size_t kCentralLocalOffset = 42;

// Local file header.
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kLocalFlags = 6;
constexpr std::size_t kLocalMethod = 8;
constexpr std::size_t kLocalCrc = 14;
constexpr std::size_t kLocalPacked = 18;
constexpr std::size_t kLocalUnpacked = 22;
constexpr std::size_t kLocalNameSize = 26;
constexpr std::size_t kLocalExtraSize = 28;

// General purpose flag: CRC-32 and sizes follow the data, the local header
// holds zeros.
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
// General purpose flag: the name is UTF-8.
constexpr std::uint16_t kFlagUtf8Name = 0x0800;
// A 32-bit field with this value defers to the ZIP64 extra field.
constexpr std::uint32_t kZip64Marker = 0xFFFFFFFF;
constexpr std::uint16_t kZip64Count = 0xFFFF;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

struct ExtraField {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};

// The extra field `id` among the (id, size, data) records of `extra`; size 0
// when there is none.
ExtraField FindExtraField(const unsigned char* extra, std::size_t size, std::uint16_t id) {
  std::size_t at = 0;
  while (at + 4 <= size) {
    const std::size_t length = Le16(extra + at + 2);
    if (at + 4 + length > size) break;
    if (Le16(extra + at) == id) return {extra + at + 4, length};
    at += 4 + length;
  }
  return {};
}

struct Zip64Fields {
  bool valid = true;  // every field that defers to the extra field is in it
  std::uint64_t unpacked = 0;
  std::uint64_t packed = 0;
  std::uint64_t localStart = 0;
};

// A central directory header's sizes and local header offset: each 32-bit
// field that holds 0xFFFFFFFF is followed, in this order, by an 8-byte value
// in the ZIP64 extra field.
Zip64Fields CentralZip64Fields(const unsigned char* central, const unsigned char* extra,
                               std::size_t extraSize) {
  Zip64Fields fields;
  fields.unpacked = Le32(central + kCentralUnpacked);
  fields.packed = Le32(central + kCentralPacked);
  fields.localStart = Le32(central + kCentralLocalOffset);
  const ExtraField zip64 = FindExtraField(extra, extraSize, kZip64ExtraId);
  std::size_t at = 0;
  for (std::uint64_t* field : {&fields.unpacked, &fields.packed, &fields.localStart}) {
    if (*field != kZip64Marker) continue;
    if (at + 8 > zip64.size) {
      fields.valid = false;
      return fields;
    }
    *field = Le64(zip64.data + at);
    at += 8;
  }
  return fields;
}

}  // namespace

ZipHeaderCheck CheckZipHeaders(ByteSource& source, const ScanBudget& budget,
                               unsigned legacyCodePage, const std::u16string* locate) {
  ZipHeaderCheck check;
  std::uint64_t fileSize = 0;
  if (!source.GetSize(&fileSize) || fileSize < kZipEndSize) return check;

  // The record whose comment reaches exactly to the end of the file; failing
  // that, the last whole record counts (bytes appended after an archive).
  const ZipEndRecord end = FindZipEndRecord(source, /*lastIfNoneEnds=*/true);
  if (end.search == ZipEndRecord::Search::kUnreadable) return check;
  if (end.search == ZipEndRecord::Search::kMissing) {
    // Every zip ends with this record; without it, or with it cut short,
    // the archive is incomplete even when its entries could be read.
    check.outcome = ZipHeaderCheck::Outcome::kMismatch;
    check.message = u"no end of central directory record";
    return check;
  }
  const unsigned char* record = end.bytes;
  const std::uint64_t endOffset = end.offset;
  // The volumes of a split archive (whose end record lies on a later disk)
  // read as one: each disk's offsets count from its own start. A zip cut
  // into pieces byte by byte is one disk.
  std::vector<std::uint64_t> disks{0};
  if (Le16(record + kZipEndDisk) != 0) {
    for (std::uint64_t next = 0; source.NextVolumeStart(disks.back(), &next);) {
      disks.push_back(next);
    }
  }
  const bool split = disks.size() > 1;
  // The comment is the last thing in the file; bytes after it may follow (an
  // archive with something appended), but it cannot reach past the end.
  if (Le16(record + kZipEndCommentSize) > fileSize - endOffset - kZipEndSize) {
    check.outcome = ZipHeaderCheck::Outcome::kMismatch;
    check.message = u"the end record's comment runs past the end of the file";
    return check;
  }
  // Disk numbers and the entries on this disk: an archive in one file has
  // one disk, and all its entries are on it.
  if (split ? Le16(record + kZipEndDisk) != disks.size() - 1 ||
                  Le16(record + kZipEndDirectoryDisk) >= disks.size()
            : Le16(record + kZipEndDisk) != Le16(record + kZipEndDirectoryDisk) ||
                  Le16(record + kZipEndDiskEntries) != Le16(record + kZipEndEntries)) {
    check.outcome = ZipHeaderCheck::Outcome::kMismatch;
    check.message = u"the end record's disk numbers or entry counts disagree";
    return check;
  }
  const std::uint16_t entries = Le16(record + kZipEndEntries);
  const std::uint32_t directorySize = Le32(record + kZipEndDirectorySize);
  const std::uint32_t directoryStart = Le32(record + kZipEndDirectoryStart);
  if (entries == kZip64Count || directorySize == kZip64Marker || directoryStart == kZip64Marker) {
    return check;
  }
  if (directorySize > endOffset) {
    check.outcome = ZipHeaderCheck::Outcome::kMismatch;
    check.message = u"the end record's directory size passes the start of the file";
    return check;
  }
  // A ZIP64 end record and its locator may lie between the directory and the
  // end record (written by streaming archivers even for small archives).
  if (endOffset >= kZip64LocatorSize) {
    unsigned char locator[4];
    if (!ReadExactlyAt(source, endOffset - kZip64LocatorSize, locator, sizeof locator)) {
      return check;
    }
    if (Le32(locator) == kZip64LocatorSignature) return check;
  }
  // Data before the archive (a self-extractor) moves every offset by the
  // same amount.
  const std::uint64_t directoryOffset = endOffset - directorySize;
  const std::uint64_t directoryDiskStart =
      split ? disks[Le16(record + kZipEndDirectoryDisk)] : 0;
  if (directoryOffset < directoryDiskStart + directoryStart) {
    check.outcome = ZipHeaderCheck::Outcome::kMismatch;
    check.message = u"the end record places the central directory past its own start";
    return check;
  }
  const std::uint64_t bias = directoryOffset - directoryDiskStart - directoryStart;

  std::vector<unsigned char> directory(directorySize);
  if (!ReadExactlyAt(source, directoryOffset, directory.data(), directory.size())) return check;
  // The directory ends right before the end record, and its size says where
  // it starts: a central header must be there (unless there are none).
  if (entries > 0 && (directory.size() < 4 || Le32(directory.data()) != kCentralSignature)) {
    check.outcome = ZipHeaderCheck::Outcome::kMismatch;
    check.message = u"no central directory where the end record places it";
    return check;
  }

  std::size_t at = 0;
  std::uint64_t counted = 0;
  // The entry as the Entry list names it (by the central directory).
  std::u16string entryName;
  const auto mismatch = [&check, &entryName](const std::string&, const std::u16string& message) {
    check.outcome = ZipHeaderCheck::Outcome::kMismatch;
    check.entry = entryName;
    check.message = message;
    return check;
  };
  while (at + kCentralSize <= directory.size() && Le32(&directory[at]) == kCentralSignature) {
    if (budget.StopRequested() || budget.TimedOut()) {
      check.outcome = ZipHeaderCheck::Outcome::kEnded;
      return check;
    }
    const unsigned char* central = &directory[at];
    const std::size_t nameSize = Le16(central + kCentralNameSize);
    const std::size_t recordSize = kCentralSize + nameSize + Le16(central + kCentralExtraSize) +
                                   Le16(central + kCentralCommentSize);
    if (at + recordSize > directory.size()) break;
    const std::string name(reinterpret_cast<const char*>(central + kCentralSize), nameSize);
    entryName = EntryNameOf(ZipCentralName(central, nameSize, Le16(central + kCentralExtraSize)),
                            legacyCodePage);
    ++counted;
    at += recordSize;

    // Sizes and offset, from the ZIP64 extra field where the 32-bit fields
    // defer to it.
    const Zip64Fields fields = CentralZip64Fields(central, central + kCentralSize + nameSize,
                                                  Le16(central + kCentralExtraSize));
    if (!fields.valid) {
      return mismatch(name, u"the ZIP64 extra field of the central directory is cut short");
    }
    const std::uint64_t packed = fields.packed;
    const std::uint64_t unpacked = fields.unpacked;
    std::uint64_t localStart = fields.localStart;
    if (split) {
      const std::uint16_t disk = Le16(central + kCentralDiskStart);
      if (disk >= disks.size()) {
        return mismatch(name, u"the central directory places it on a volume the set lacks");
      }
      localStart += disks[disk];
    }
    if (localStart > fileSize - bias) {
      return mismatch(name, u"no local header where the central directory places it");
    }
    unsigned char local[kLocalSize];
    if (!ReadExactlyAt(source, bias + localStart, local, sizeof local) ||
        Le32(local) != kLocalSignature) {
      return mismatch(name, u"no local header where the central directory places it");
    }
    std::string localName(Le16(local + kLocalNameSize), '\0');
    if (!localName.empty() &&
        !ReadExactlyAt(source, bias + localStart + kLocalSize,
                       reinterpret_cast<unsigned char*>(&localName[0]), localName.size())) {
      return mismatch(name, u"local header cut short");
    }
    if (localName != name) {
      StoredName named;
      named.bytes = localName;
      if ((Le16(local + kLocalFlags) & kFlagUtf8Name) != 0) {
        named.declared = true;
        named.declaredName = EntryNameOf(named, 65001);
      }
      return mismatch(name,
                      u"the local header names it \"" + EntryNameOf(named, legacyCodePage) + u"\"");
    }
    if (Le16(local + kLocalMethod) != Le16(central + kCentralMethod)) {
      return mismatch(name,
                      u"compression methods of the central directory and the local "
                      u"header differ");
    }
    // The CRC-32 of no bytes is 0: the test reads no data of an empty entry.
    if (unpacked == 0 && Le32(central + kCentralCrc) != 0) {
      return mismatch(name, u"an empty entry's CRC-32 is not 0");
    }
    const std::uint16_t flags = Le16(local + kLocalFlags);
    if ((flags & kFlagDataDescriptor) != 0 ||
        (Le16(central + kCentralFlags) & kFlagDataDescriptor) != 0) {
      continue;
    }
    if (Le32(local + kLocalCrc) != Le32(central + kCentralCrc)) {
      return mismatch(name, u"CRC-32 of the central directory and the local header differ");
    }
    std::uint64_t localPacked = Le32(local + kLocalPacked);
    std::uint64_t localUnpacked = Le32(local + kLocalUnpacked);
    if (localPacked == kZip64Marker || localUnpacked == kZip64Marker) {
      // A local ZIP64 extra field holds both sizes, the original first.
      const std::size_t extraSize = Le16(local + kLocalExtraSize);
      std::vector<unsigned char> extra(extraSize);
      if (extraSize > 0 && !ReadExactlyAt(source, bias + localStart + kLocalSize + localName.size(),
                                          extra.data(), extra.size())) {
        return mismatch(name, u"local header cut short");
      }
      const ExtraField zip64 = FindExtraField(extra.data(), extra.size(), kZip64ExtraId);
      if (zip64.size < 16) {
        return mismatch(name, u"the local header defers its sizes to a ZIP64 extra field it lacks");
      }
      localUnpacked = Le64(zip64.data);
      localPacked = Le64(zip64.data + 8);
    }
    if (localPacked != packed || localUnpacked != unpacked) {
      return mismatch(name, u"sizes in the central directory and the local header differ");
    }
    // Both headers agree on the entry's checksum and sizes: a checksum that
    // fails is the data's.
    if (locate != nullptr && entryName == *locate) {
      ++check.located;
      check.locatedStart = bias + localStart;
      const std::uint64_t headers =
          kLocalSize + localName.size() + Le16(local + kLocalExtraSize);
      check.locatedEnd = packed > fileSize ? fileSize : check.locatedStart + headers + packed;
    }
  }
  if (at != directory.size() || counted != entries) {
    check.outcome = ZipHeaderCheck::Outcome::kMismatch;
    check.message = u"the central directory does not match its end record";
    return check;
  }
  check.outcome = ZipHeaderCheck::Outcome::kConsistent;
  return check;
}

}  // namespace crateview
