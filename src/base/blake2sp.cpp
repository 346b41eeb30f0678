// BLAKE2s and BLAKE2sp, after RFC 7693 and the BLAKE2 paper's parameter block.
#include "base/blake2sp.h"

#include <algorithm>
#include <cstring>

#include "base/byte_order.h"

namespace crateview {

namespace {

// Computes BLAKE2s node hashes and combines nine of them into the BLAKE2sp tree hash.
// Blake2sp::Update deals the input out to eight leaf nodes in 64-byte stripes; its Final closes
// the leaves in order and feeds their digests to a root node. Each node buffers up to one block
// and runs Compress over its chaining state and byte counter. Final changes that state, so an
// object yields one digest and takes no data afterwards.
constexpr std::uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                  0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
constexpr std::uint8_t kSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};
constexpr std::size_t kBlock = 64;
constexpr std::size_t kDigest = 32;
constexpr std::uint32_t kFanout = 8;
constexpr std::uint32_t kDepth = 2;
constexpr std::uint32_t kInnerLength = 32;

// n must stay within 1 to 31, since a shift by 32 would be undefined; the callers pass 16, 12, 8
// and 7.
std::uint32_t Rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

Blake2s::Blake2s(std::uint32_t nodeOffset, std::uint8_t nodeDepth, bool lastNode)
    : lastNode_(lastNode) {
  // The parameter block: digest length, key length, fanout, depth; leaf
  // length; node offset (48 bits); node depth, inner length; salt and
  // personalisation zero.
  const std::uint32_t p[8] = {kDigest | (kFanout << 16) | (kDepth << 24), 0, nodeOffset,
                              static_cast<std::uint32_t>(nodeDepth) << 16 | (kInnerLength << 24),
                              0, 0, 0, 0};
  // For every node p[0] is 0x02080020; only the offset and depth words tell nodes apart, so equal
  // data in two leaves still gives different digests.
  for (int i = 0; i < 8; ++i) h_[i] = kIv[i] ^ p[i];
}

void Blake2s::Compress(const unsigned char* block, bool last) {
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = Le32(block + 4 * i);
  std::uint32_t v[16];
  for (int i = 0; i < 8; ++i) {
    v[i] = h_[i];
    v[i + 8] = kIv[i];
  }
  v[12] ^= t_[0];
  v[13] ^= t_[1];
  // Inverting v[14] marks a node's final block; v[15] is inverted as well only for the last node
  // of its tree level, here leaf 7 and the root.
  if (last) {
    v[14] = ~v[14];
    if (lastNode_) v[15] = ~v[15];
  }
  const auto g = [&v](int a, int b, int c, int d, std::uint32_t x, std::uint32_t y) {
    v[a] = v[a] + v[b] + x;
    v[d] = Rotr(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = Rotr(v[b] ^ v[c], 12);
    v[a] = v[a] + v[b] + y;
    v[d] = Rotr(v[d] ^ v[a], 8);
    v[c] = v[c] + v[d];
    v[b] = Rotr(v[b] ^ v[c], 7);
  };
  // Ten rounds, one per kSigma row: four column mixes, then four diagonal ones, using each message
  // word once.
  for (const auto& s : kSigma) {
    g(0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(3, 7, 11, 15, m[s[6]], m[s[7]]);
    g(0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; ++i) h_[i] ^= v[i] ^ v[i + 8];
}

void Blake2s::Update(const unsigned char* data, std::size_t size) {
  while (size > 0) {
    // The last block is held back until more data shows it is not the last.
    if (filled_ == kBlock) {
      // The counter must include this block before Compress reads it. A sum below the amount added
      // means the low word wrapped, so one is carried.
      t_[0] += kBlock;
      if (t_[0] < kBlock) ++t_[1];
      Compress(buffer_, false);
      filled_ = 0;
    }
    const std::size_t take = std::min(size, kBlock - filled_);
    std::memcpy(buffer_ + filled_, data, take);
    filled_ += take;
    data += take;
    size -= take;
  }
}

std::array<unsigned char, 32> Blake2s::Final() {
  // Only the real bytes are counted, not the zero padding. Empty input still compresses one zero
  // block with a count of 0.
  t_[0] += static_cast<std::uint32_t>(filled_);
  if (t_[0] < filled_) ++t_[1];
  std::memset(buffer_ + filled_, 0, kBlock - filled_);
  Compress(buffer_, true);
  std::array<unsigned char, 32> out{};
  for (int i = 0; i < 8; ++i) {
    for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<unsigned char>(h_[i] >> (8 * b));
  }
  return out;
}

Blake2sp::Blake2sp()
    : leaves_{{0, 0, false}, {1, 0, false}, {2, 0, false}, {3, 0, false},
              {4, 0, false}, {5, 0, false}, {6, 0, false}, {7, 0, true}} {}

void Blake2sp::Update(const void* data, std::size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const std::size_t inBlock = static_cast<std::size_t>(total_ % kBlock);
    const std::size_t take = std::min(size, kBlock - inBlock);
    // With total_ at 100, a 200-byte call gives 28 bytes to leaf 1, 64 each to leaves 2 and 3, and
    // 44 to leaf 4.
    leaves_[(total_ / kBlock) % kLeaves].Update(p, take);
    total_ += take;
    p += take;
    size -= take;
  }
}

std::array<unsigned char, 32> Blake2sp::Final() {
  Blake2s root(0, 1, true);
  // Leaves that received no data still contribute their empty-input digest, so the root always
  // hashes 256 bytes.
  for (Blake2s& leaf : leaves_) {
    const std::array<unsigned char, 32> digest = leaf.Final();
    root.Update(digest.data(), digest.size());
  }
  return root.Final();
}

}  // namespace crateview
