// Cross-check of a zip archive's two copies of each entry's header: the
// central directory at the end and the local header before the data.
// libarchive reads names and checksums from one of them and never compares
// them, so a byte flipped in the other goes unseen; archivers that test
// (unzip -t, 7z t) report the difference. Sizes and offsets that defer to a
// ZIP64 extra field are taken from it. Reads the headers only, through a
// byte source that holds the zip itself; the caller's thread, no state.
#pragma once

#include <cstdint>
#include <string>

#include "model/byte_source.h"
#include "model/scan_budget.h"

namespace crateview {

struct ZipHeaderCheck {
  enum class Outcome {
    kConsistent,  // every entry's headers agree
    kMismatch,    // `entry` and `message` say where and what (also: no end record)
    kUnknown,     // a ZIP64 end record or a layout this check does not read
    kEnded,       // the budget ran out (see the budget for why)
  };
  Outcome outcome = Outcome::kUnknown;
  std::u16string entry;  // the entry's name as the Entry list shows it
  std::u16string message;
  // With an entry to locate: how many entries of that name the walk reached
  // whose central and local headers agree, and, for the last of them, where
  // its local header starts and its packed data ends.
  unsigned located = 0;
  std::uint64_t locatedStart = 0;
  std::uint64_t locatedEnd = 0;
};

// Polls `budget` before every entry. Names are read as the walk reads them,
// undeclared ones in `legacyCodePage` (see DecodeStoredName). `locate`, when
// given, names an entry (as the Entry list shows it) to locate.
ZipHeaderCheck CheckZipHeaders(ByteSource& source, const ScanBudget& budget,
                               unsigned legacyCodePage = 0,
                               const std::u16string* locate = nullptr);

}  // namespace crateview
