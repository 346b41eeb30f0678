// The memory source; the file source is the platform layer's file.
#include "model/byte_source.h"

#include <algorithm>
#include <cstring>

namespace crateview {

bool MemoryByteSource::GetSize(std::uint64_t* size) {
  *size = size_;
  return true;
}

std::int64_t MemoryByteSource::Read(void* buffer, std::size_t size) {
  const std::size_t count = std::min(size, size_ - position_);
  if (count > 0) std::memcpy(buffer, data_ + position_, count);
  position_ += count;
  return static_cast<std::int64_t>(count);
}

bool MemoryByteSource::Seek(std::uint64_t offset) {
  if (offset > size_) return false;
  position_ = static_cast<std::size_t>(offset);
  return true;
}

}  // namespace crateview
