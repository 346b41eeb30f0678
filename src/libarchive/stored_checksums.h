// Whether the data of a compressed stream or a cabinet carries a checksum,
// read from the headers the file records: several compressions make their
// checksums optional (a zstd or lz4 frame flag, xz's check type "none"), and
// a cabinet data block with a zero checksum field is never verified. The
// archive test says "every stored checksum matched" only where one was
// stored. Reads headers only (no data is decompressed), through the caller's
// byte source, on the caller's thread; polls the budget between blocks.
#pragma once

#include <cstdint>

#include "model/byte_source.h"
#include "model/scan_budget.h"

namespace crateview {

enum class StreamCompression { kXz, kZstd, kLz4, kLzop };

struct ChecksumCoverage {
  enum class Outcome {
    kRead,     // the layout was read to the end of the file
    kUnknown,  // a layout this reader does not follow: nothing is claimed
    kEnded,    // the budget ran out
  };
  Outcome outcome = Outcome::kUnknown;
  std::uint64_t units = 0;    // streams (xz), frames (zstd, lz4, lzop) or data entries (cab)
  std::uint64_t without = 0;  // of them, the ones whose data no stored checksum covers

  bool known() const { return outcome == Outcome::kRead; }
  // Every unit carries a checksum (and there is at least one).
  bool complete() const { return known() && units > 0 && without == 0; }
};

// The whole file `source` is one stream of `compression` (concatenated
// streams and frames, skippable frames and xz's stream padding included).
ChecksumCoverage ReadStreamChecksums(ByteSource& source, StreamCompression compression,
                                     const ScanBudget& budget);

// A cabinet (at the start of the file, or after a self-extractor's code):
// the entries with data that lies, at least in part, in a data block whose
// checksum field is zero. Entries of no data count as neither.
ChecksumCoverage ReadCabChecksums(ByteSource& source, const ScanBudget& budget);

}  // namespace crateview
