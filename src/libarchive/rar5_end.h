// Whether a RAR 5 archive reaches its end-of-archive header. libarchive 3.6's
// RAR 5 reader takes a file cut short between two headers (or inside the
// first) for the archive's end and reports no error, so a cut archive would
// pass the test with the entries before the cut. Reads the headers only,
// through the caller's byte source, on the caller's thread.
#pragma once

#include "model/byte_source.h"
#include "model/scan_budget.h"

namespace crateview {

enum class Rar5End {
  kPresent,  // the end-of-archive header is there
  kMissing,  // the file ends before it
  kUnknown,  // not a RAR 5 archive at the file's start, or encrypted headers
  kEnded,    // the budget ran out
};

// Polls `budget` every few hundred headers.
Rar5End FindRar5End(ByteSource& source, const ScanBudget& budget);

}  // namespace crateview
