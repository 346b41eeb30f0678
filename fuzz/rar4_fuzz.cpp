// Fuzz target: the RAR 4 header walker on in-memory bytes, and the encoded
// Unicode name decoder on the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "archive/rar4_walker.h"

namespace {

class MemorySource : public crateview::Rar4Source {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool GetSize(std::uint64_t* size) override {
    *size = size_;
    return true;
  }
  std::int64_t Read(void* buffer, std::size_t size) override {
    if (pos_ >= size_) return 0;
    const std::size_t n = std::min(size, size_ - pos_);
    std::memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    return static_cast<std::int64_t>(n);
  }
  bool Seek(std::uint64_t offset) override {
    pos_ = static_cast<std::size_t>(std::min<std::uint64_t>(offset, size_));
    return true;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Most inputs would fail the signature test at once; give every input a
  // signature so the block walk itself is exercised.
  static const std::uint8_t kSignature[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
  std::uint8_t* bytes = new std::uint8_t[size + sizeof kSignature];
  std::memcpy(bytes, kSignature, sizeof kSignature);
  if (size > 0) std::memcpy(bytes + sizeof kSignature, data, size);
  MemorySource source(bytes, size + sizeof kSignature);
  bool complete = false;
  std::u16string error;
  std::size_t seen = 0;
  crateview::WalkRar4Source(
      source, [&](const crateview::Rar4EntryInfo&) { return ++seen < 100000; }, &complete, &error);
  delete[] bytes;
  crateview::DecodeRar4UnicodeName(data, size);
  return 0;
}
