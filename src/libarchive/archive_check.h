// The archive test through libarchive: reads every entry's data through one
// fixed buffer, so that the library checks every checksum the format and its
// compression filters store (the plug-in compares those it does not: gzip
// members, stored RAR 5 entries, and stored RAR 4 entries where the bound
// library does not, LibraryComparesRar4StoredCrc), and turns the first
// failure into a verdict. A passed verdict says whether checksums covered
// the data, as the headers of the file record them. Entries in a method the library cannot decode are
// counted and passed over; running out of memory is no damage.
// Runs on the calling thread with its own archive handle; memory does not
// grow with the archive (no entry is held).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/byte_source.h"
#include "model/scan_budget.h"
#include "model/scan_result.h"
#include "model/verdict.h"

namespace crateview {

// What the RAR 4 header walker still has to add to the library's test.
enum class Rar4FollowUp : unsigned char {
  kNone,
  // The library gave up on a RAR archive while reading a header: the header
  // walker may still list it.
  kListHeaders,
  // Passed on the checksums of a RAR 4 archive read straight from the file
  // whose headers did not pair with its entries, through a library that
  // compares no CRC of entries stored uncompressed (libarchive 3.6.2 and
  // 3.8.9 as upstream releases them; LibraryComparesRar4StoredCrc): the
  // walker counts those entries from the headers (CountEntriesWithoutChecksum).
  kCountStoredEntries,
};

struct LibarchiveTest {
  TestResult result;
  Rar4FollowUp rar4 = Rar4FollowUp::kNone;
  // Entries with data that was read (not directories or empty files).
  std::uint64_t dataEntries = 0;
};

// `without` of the entries with data stored no checksum that was compared:
// a passed result says how many (or, when none was, that the data carried
// none).
void CountEntriesWithoutChecksum(LibarchiveTest& test, std::uint64_t without);

// Stops and the time limit come from `budget` (polled between entries, on
// every read of the file and after every block of data); `maxBytes` bounds the
// decompressed bytes (0: no bound). The archive is read from `source`, from
// its start; without the library the result is a file error that says why.
// Entries are named as the walk names them, undeclared names in
// `legacyCodePage` (ResolveLegacyCodePage).
// `rar4Checksums`: for a RAR 4 archive, its file headers' data checksums in
// order (from the RAR 4 header walker); the CRC-32 of every entry stored
// uncompressed is compared against them while headers and entries pair up,
// unless the library compares it itself (LibraryComparesRar4StoredCrc).
// RAR 5 headers are read here.
LibarchiveTest TestWithLibarchive(ByteSource& source, const ScanBudget& budget,
                                  std::uint64_t maxBytes, unsigned legacyCodePage,
                                  const std::vector<HeaderDataChecksum>* rar4Checksums = nullptr);
}  // namespace crateview
