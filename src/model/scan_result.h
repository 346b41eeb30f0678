// Records that carry what a probe or a scan learned about one archive file.
// A record is filled by one thread, handed over by move, and only read after
// that (the result cache shares scan results between requests).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace crateview {

// The value of one column for one file.
struct FieldValue {
  bool hasValue = false;
  bool boolValue = false;
  std::int64_t intValue = 0;    // for dates: the file time
  std::uint64_t dateValue = 0;  // file time, 0 = none
  double floatValue = 0.0;
  bool hasFloat = false;
  std::u16string text;
  std::u16string fullText;  // long text of full-text columns

  // hasValue, intValue, boolValue (value != 0) and text (decimal).
  void SetInteger(std::int64_t value);
  // A non-zero time sets hasValue, intValue, dateValue and text
  // ("YYYY-MM-DD hh:mm:ss", UTC); a zero time clears the whole value.
  void SetDate(std::uint64_t fileTime);
  // hasValue, boolValue and intValue (1/0), text "Yes"/"No".
  void SetFlag(bool flag);
};

struct ProbeInfo {
  bool ok = false;
  std::u16string error;
  std::u16string format;
  std::u16string filter;
  std::u16string lib;
  std::u16string guess;
};

struct ScanResult {
  bool ok = false;
  bool cancelled = false;
  bool complete = true;
  bool archive = true;
  std::u16string error;
  std::u16string format;
  std::u16string filter;
  std::u16string lib;
  std::uint64_t entries = 0;
  std::uint64_t files = 0;
  std::uint64_t dirs = 0;
  std::uint64_t bytes = 0;
  std::uint64_t archiveSize = 0;
  bool hasNewest = false;
  bool hasOldest = false;
  std::uint64_t newest = 0;  // file time
  std::uint64_t oldest = 0;  // file time
  std::u16string largestName;
  std::uint64_t largestSize = 0;
  bool encrypted = false;
  std::uint64_t versions = 0;
  bool hasVersionNewest = false;
  bool hasVersionPrev = false;
  bool hasVersion2 = false;
  std::uint64_t versionNewest = 0;  // file time
  std::uint64_t versionPrev = 0;    // file time
  std::uint64_t version2 = 0;       // file time
  std::vector<FieldValue> ruleValues;
  std::vector<FieldValue> extractValues;
  std::u16string entryList;  // names, each followed by U+000A
  bool entryListTruncated = false;
};

// One archive entry as the scanners pass it to the rule accounting.
struct EntryInfo {
  std::u16string name;  // path inside the archive, '/' as separator
  bool isDir = false;
  bool sizeKnown = false;
  std::int64_t size = 0;  // never negative; 0 when unknown
  bool mtimeKnown = false;
  std::uint64_t mtime = 0;  // file time, 0 = none
};

struct Rar4EntryInfo : EntryInfo {
  bool encrypted = false;
  bool stored = false;  // kept uncompressed (method "store")
  std::uint32_t crc32 = 0;  // the header's CRC-32 of the entry's data
  bool split = false;       // the data goes on from, or in, another volume
  bool continued = false;   // a later part of the entry before (in a set read as one)
  bool continues = false;   // the data goes on in the next volume
  bool isLink = false;      // a symbolic link: the data is its target
  bool solid = false;       // decompressed with what the files before left
  std::uint8_t unpackVersion = 0;  // the header's version needed to extract
  std::uint64_t dataOffset = 0;  // of the packed data in the archive
  std::uint64_t packSize = 0;
  bool nameDeclared = false;  // the header's Unicode name flag: `name` is as declared
  std::string storedName;     // the header's plain name field, up to its zero byte
};

// One volume's part of a file split over volumes (a set read as one): where
// its packed bytes lie and the checksum its header holds. RAR headers of every
// part but the last hold a checksum of the part's packed bytes as they are;
// the last part's header holds that of the whole file's data.
struct DataPiece {
  std::uint64_t offset = 0;  // in the archive (the joined bytes of a set)
  std::uint64_t size = 0;
  bool crc32Known = false;
  std::uint32_t crc32 = 0;
  bool blake2spKnown = false;
  std::array<unsigned char, 32> blake2sp{};
};

// A checksum of an entry's data that an archive's header stores, for the
// archive test to compare where the reading library does not (RAR entries
// stored uncompressed). One per entry header, in the archive's order.
struct HeaderDataChecksum {
  std::int64_t size = 0;   // the entry's data size in its header, to pair headers with entries
  bool checksum = false;   // the header stores a checksum of the data
  bool stored = false;     // the data is stored uncompressed
  bool split = false;      // the data goes on from, or in, another volume
  bool continued = false;  // a later part of the header before's file (a set read as one)
  bool continues = false;  // the data goes on in the next volume
  bool crc32Known = false;  // `crc32` is that checksum
  std::uint32_t crc32 = 0;
  bool blake2spKnown = false;  // `blake2sp` is (also) a checksum of it
  std::array<unsigned char, 32> blake2sp{};
  // An entry of no data for the library (a RAR 4 symbolic link, whose target
  // the reader takes from the data area) whose stored bytes do not match the
  // header's CRC-32.
  bool linkDamaged = false;
  // Where the damage of an entry lies, for a test that finds some: the
  // packed data's offset in the archive, whether its decompression uses the
  // data of the files before, and, for a file split over volumes, its parts
  // in order (empty otherwise).
  std::uint64_t dataOffset = 0;
  bool solid = false;
  std::vector<DataPiece> pieces;
};

// Stop-request counters at the moment a scan began.
struct CancelSnapshot {
  std::int64_t stopCount = 0;
  std::int64_t pathStopCount = 0;
};

// Thrown by the periodic checks of the ZPAQ reader and caught there.
struct ScanAbort {
  bool cancelled = false;  // true: stop request; false: time-out
};

// Appends `name` and a line feed to `list` unless the list would pass
// 4,194,304 bytes (UTF-16, terminating zero included); from the first name
// that does not fit on, sets `truncated` and appends nothing more.
void AppendListName(std::u16string& list, bool& truncated, const std::u16string& name);

// Reserves room for `units` UTF-16 units of names and line feeds, at most
// what AppendListName lets the list hold, so a reader that knows its names
// beforehand grows the list once instead of by doubling.
void ReserveEntryList(std::u16string& list, std::uint64_t units);

}  // namespace crateview
