// The memory source and the positioned reads; the file source is the
// platform layer's file.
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

namespace {

// Reads from the current position until `size` bytes, the end or a failure;
// the number read.
std::size_t ReadFromHere(ByteSource& source, void* buffer, std::size_t size) {
  unsigned char* out = static_cast<unsigned char*>(buffer);
  std::size_t got = 0;
  while (got < size) {
    const std::int64_t n = source.Read(out + got, size - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace

std::size_t ReadAt(ByteSource& source, std::uint64_t offset, void* buffer, std::size_t size) {
  if (!source.Seek(offset)) return 0;
  return ReadFromHere(source, buffer, size);
}

bool ReadExactlyAt(ByteSource& source, std::uint64_t offset, void* buffer, std::size_t size) {
  return source.Seek(offset) && ReadFromHere(source, buffer, size) == size;
}

}  // namespace crateview
