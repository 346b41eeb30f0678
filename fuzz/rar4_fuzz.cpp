// Fuzz target: the RAR 4 header walker on in-memory bytes, and the encoded
// Unicode name decoder on the same bytes.
#include <cstdint>
#include <cstring>

#include "rar4/rar4_walker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Most inputs would fail the signature test at once; give every input a
  // signature so the block walk itself is exercised.
  static const std::uint8_t kSignature[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
  std::uint8_t* bytes = new std::uint8_t[size + sizeof kSignature];
  std::memcpy(bytes, kSignature, sizeof kSignature);
  if (size > 0) std::memcpy(bytes + sizeof kSignature, data, size);
  crateview::MemoryByteSource source(bytes, size + sizeof kSignature);
  bool complete = false;
  std::u16string error;
  std::size_t seen = 0;
  crateview::WalkRar4Source(
      source, [&](const crateview::Rar4EntryInfo&) { return ++seen < 100000; }, &complete, &error);
  delete[] bytes;
  crateview::DecodeRar4UnicodeName(data, size);
  return 0;
}
