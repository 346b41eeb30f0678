// BLAKE2sp (RFC 7693's BLAKE2s in the tree mode of the BLAKE2 paper: eight
// leaves take the input's 64-byte blocks in turn, a root hashes their
// digests), the 32-byte hash RAR 5 stores instead of a CRC-32 when asked
// to (WinRAR's -htb). Streaming; one object per hash, any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace crateview {

class Blake2s {
 public:
  // A tree node of BLAKE2sp: fanout 8, depth 2, inner length 32.
  Blake2s(std::uint32_t nodeOffset, std::uint8_t nodeDepth, bool lastNode);
  void Update(const unsigned char* data, std::size_t size);
  std::array<unsigned char, 32> Final();

 private:
  void Compress(const unsigned char* block, bool last);

  std::uint32_t h_[8];
  std::uint32_t t_[2] = {0, 0};
  unsigned char buffer_[64] = {};
  std::size_t filled_ = 0;
  bool lastNode_;
};

class Blake2sp {
 public:
  Blake2sp();
  void Update(const void* data, std::size_t size);
  std::array<unsigned char, 32> Final();

 private:
  static constexpr int kLeaves = 8;
  Blake2s leaves_[kLeaves];
  std::uint64_t total_ = 0;  // bytes taken so far
};

}  // namespace crateview
