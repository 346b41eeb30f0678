// Where a reader hands the current entry's data to whoever wants to read it
// (the data step of the extracts). Valid only while that entry is current;
// used on the scan's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace crateview {

class EntryDataSource {
 public:
  virtual ~EntryDataSource() = default;
  // Up to `size` bytes: the count read, 0 at the end of the entry's data,
  // a negative library result on failure.
  virtual std::int64_t Read(void* buffer, std::size_t size) = 0;
  // The error text for a failed read's result.
  virtual std::u16string ErrorText(std::int64_t result) = 0;
};

}  // namespace crateview
