// BLAKE2sp against known digests: the empty input's is the BLAKE2 team's
// (blake2sp-kat.txt); the others are Python's hashlib.blake2s with the tree
// parameters of BLAKE2sp.
#include "base/blake2sp.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace crateview {
namespace {

std::string Hex(const std::array<unsigned char, 32>& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::vector<unsigned char> Pattern(std::size_t size, unsigned modulus) {
  std::vector<unsigned char> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>(i % modulus);
  return data;
}

TEST(Blake2sp, KnownDigests) {
  struct Case {
    std::vector<unsigned char> data;
    const char* digest;
  };
  const Case cases[] = {
      {{}, "dd0e891776933f43c7d032b08a917e25741f8aa9a12c12e1cac8801500f2ca4f"},
      {{'a', 'b', 'c'}, "70f75b58f1fecab821db43c88ad84edde5a52600616cd22517b7bb14d440a7d5"},
      {Pattern(256, 256), "5140cfbe0c4ec095dd01713dc470e0ca049e5ba8671984cd28ab510dffee97cd"},
      {Pattern(1000, 251), "611f1af6610cdaf674ec2c9178f6376ebe234ef50998a3be3f1fa698fb779274"},
  };
  for (const Case& c : cases) {
    Blake2sp whole;
    whole.Update(c.data.data(), c.data.size());
    EXPECT_EQ(Hex(whole.Final()), c.digest);
    // Fed in uneven pieces, across the leaves' block borders.
    Blake2sp pieces;
    for (std::size_t at = 0; at < c.data.size(); at += 37) {
      pieces.Update(c.data.data() + at, std::min<std::size_t>(37, c.data.size() - at));
    }
    EXPECT_EQ(Hex(pieces.Final()), c.digest);
  }
}

}  // namespace
}  // namespace crateview
