// Whether a RAR 5 archive reaches its end-of-archive header, and what each
// file header says of its data's checksum. libarchive 3.6's
// RAR 5 reader takes a file cut short between two headers (or inside the
// first) for the archive's end and reports no error, so a cut archive would
// pass the test with the entries before the cut. Reads the headers only,
// through the caller's byte source, on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/byte_source.h"
#include "model/scan_budget.h"
#include "model/scan_result.h"

namespace crateview {

enum class Rar5End {
  kPresent,  // the end-of-archive header is there
  kMissing,  // the file ends before it
  kUnknown,  // not a RAR 5 archive at the file's start, or encrypted headers
  kEnded,    // the budget ran out
};

// A RAR 5 variable-length number (7 bits a byte, low first) at `*at` of
// `data`[0, size), moving `*at` past it; false when it does not end inside.
bool ReadRar5Number(const unsigned char* data, std::size_t size, std::size_t* at,
                    std::uint64_t* out);

// Polls `budget` every few hundred headers. With `files`, also gives one
// record per file header, in order (complete when the answer is kPresent):
// libarchive 3.6 compares neither the CRC-32 nor the BLAKE2sp hash of an
// entry stored uncompressed, whose CRC-32 or BLAKE2sp hash the header may
// hold (both, one or none).
Rar5End FindRar5End(ByteSource& source, const ScanBudget& budget,
                    std::vector<HeaderDataChecksum>* files = nullptr);

}  // namespace crateview
