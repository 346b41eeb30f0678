// The opened archive file, the memory source and the positioned reads; the
// plain file source is the platform layer's file.
#include "model/byte_source.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace crateview {

bool OpenedFile::Open(const std::u16string& path, bool sequential) {
  if (!file_.Open(path, sequential)) return false;
  // An unknown size does not fail the open: GetSize then returns false and ReadHead asks for a
  // full kHeadSize.
  sizeKnown_ = file_.GetSize(&size_);
  return ReadHead();
}

bool OpenedFile::Open(std::unique_ptr<ByteSource> joined) {
  joined_ = std::move(joined);
  if (!joined_) return false;
  sizeKnown_ = joined_->GetSize(&size_);
  return ReadHead();
}

// Moves the underlying source without touching position_ or filePosition_; the caller must bring
// filePosition_ up to date.
std::int64_t OpenedFile::RawRead(void* buffer, std::size_t size) {
  return joined_ ? joined_->Read(buffer, size) : file_.Read(buffer, size);
}

bool OpenedFile::RawSeek(std::uint64_t offset) {
  return joined_ ? joined_->Seek(offset) : file_.Seek(offset);
}

bool OpenedFile::ReadHead() {
  // A 100-byte file asks for 100 bytes, so the loop ends without another read just to find the
  // end; an empty one reads nothing.
  const std::size_t wanted =
      sizeKnown_ && size_ < kHeadSize ? static_cast<std::size_t>(size_) : kHeadSize;
  head_.resize(wanted);
  std::size_t got = 0;
  while (got < wanted) {
    const std::int64_t n = RawRead(head_.data() + got, wanted - got);
    if (n < 0) {
      // Left to the reader's own first read, which fails as it would have.
      head_.clear();
      // Differs from position_, so the next Read seeks first, wherever the failed read left the
      // file.
      filePosition_ = std::numeric_limits<std::uint64_t>::max();
      return true;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // The source may end before `wanted`, above all when its size is unknown; headSize() must count
  // only bytes really read.
  head_.resize(got);
  filePosition_ = got;
  position_ = 0;
  return true;
}

bool OpenedFile::GetSize(std::uint64_t* size) {
  if (!sizeKnown_) return false;
  *size = size_;
  return true;
}

std::int64_t OpenedFile::Read(void* buffer, std::size_t size) {
  // A read that crosses the end of the head comes back short: with a full head, 100 bytes asked at
  // 65530 give 6, and the next call goes on from the file.
  if (position_ < head_.size()) {
    const std::size_t count = std::min(size, head_.size() - static_cast<std::size_t>(position_));
    std::memcpy(buffer, head_.data() + position_, count);
    position_ += count;
    return static_cast<std::int64_t>(count);
  }
  // Reading straight on from the head needs no seek, since ReadHead left the file where the head
  // ends.
  if (filePosition_ != position_) {
    if (!RawSeek(position_)) return -1;
    filePosition_ = position_;
  }
  const std::int64_t n = RawRead(buffer, size);
  if (n > 0) {
    position_ += static_cast<std::uint64_t>(n);
    filePosition_ = position_;
  }
  return n;
}

// Accepts any offset; one the file refuses shows up as -1 from the next Read outside the head.
bool OpenedFile::Seek(std::uint64_t offset) {
  position_ = offset;
  return true;
}

bool MemoryByteSource::GetSize(std::uint64_t* size) {
  *size = size_;
  return true;
}

std::int64_t MemoryByteSource::Read(void* buffer, std::size_t size) {
  // Cannot wrap, because Seek and Read keep position_ at or below size_.
  const std::size_t count = std::min(size, size_ - position_);
  if (count > 0) std::memcpy(buffer, data_ + position_, count);
  position_ += count;
  return static_cast<std::int64_t>(count);
}

bool MemoryByteSource::Seek(std::uint64_t offset) {
  // The end itself is allowed, and a read there gives 0. Comparing before the cast keeps a large
  // offset from being truncated where size_t is 32 bits.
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
    // End and failure both stop the loop, so callers see only a short count.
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
