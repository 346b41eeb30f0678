// The data step of a scan: for the entry whose header was just read, reads a
// bounded prefix of its data for the data extracts that want it, decodes it
// and evaluates them. Runs on the scan's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/rule_accounting.h"
#include "archive/scan_result.h"

namespace crateview {

// Where the data step reads the current entry's data from.
class EntryDataSource {
 public:
  virtual ~EntryDataSource() = default;
  // Up to `size` bytes: the count read, 0 at the end of the entry's data,
  // a negative library result on failure.
  virtual std::int64_t Read(void* buffer, std::size_t size) = 0;
  // The error text for a failed read's result.
  virtual std::u16string ErrorText(std::int64_t result) = 0;
};

// Returns true ("stop") when a read failed: `result.error` is then set and
// `result.complete` cleared, and the scan must end its walk.
bool RunDataStep(RuleAccounting& accounting, const EntryInfo& entry, EntryDataSource& source,
                 std::int64_t& budgetLeft, ScanResult& result);

}  // namespace crateview
