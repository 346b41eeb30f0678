// The end of central directory record of a zip archive, found from the end of
// its bytes: shared by the name reader and the header check. Any thread; each
// call reads its own source.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/byte_source.h"

namespace crateview {

// End of central directory record (its fixed part; a comment follows).
constexpr std::uint32_t kZipEndSignature = 0x06054b50;
constexpr std::size_t kZipEndSize = 22;
constexpr std::size_t kZipEndDisk = 4;            // number of this disk
constexpr std::size_t kZipEndDirectoryDisk = 6;   // disk where the directory starts
constexpr std::size_t kZipEndDiskEntries = 8;     // entries on this disk
constexpr std::size_t kZipEndEntries = 10;        // entries in the whole directory
constexpr std::size_t kZipEndDirectorySize = 12;  // bytes
constexpr std::size_t kZipEndDirectoryStart = 16;
constexpr std::size_t kZipEndCommentSize = 20;
constexpr std::size_t kZipMaxCommentSize = 65535;
// ZIP64 end record locator, right before the end record.
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::size_t kZip64LocatorSize = 20;

struct ZipEndRecord {
  enum class Search {
    kFound,
    kMissing,     // no record in the tail
    kUnreadable,  // no size, shorter than a record, or the tail could not be read
  };
  Search search = Search::kUnreadable;
  std::uint64_t offset = 0;               // of the record in the source
  unsigned char bytes[kZipEndSize] = {};  // the fixed part
};

// The record in the last kZipEndSize + kZipMaxCommentSize bytes of `source`
// whose comment reaches exactly to the end (a signature inside a comment is
// passed over). With `lastIfNoneEnds`, when no record ends the source, the
// last one in the tail (bytes appended after an archive).
ZipEndRecord FindZipEndRecord(ByteSource& source, bool lastIfNoneEnds);

}  // namespace crateview
