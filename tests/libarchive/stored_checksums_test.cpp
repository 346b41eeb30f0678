// Checksum flags of compressed streams built byte by byte: which frames and
// streams keep a checksum of their data, across concatenations, skippable
// frames and padding, and layouts that are not followed.
#include "libarchive/stored_checksums.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace crateview {
namespace {

// Appends the low `bytes` bytes of `value`, lowest first: 0xFD2FB528 in 4 bytes becomes 28 B5 2F
// FD. The shift binds tighter than the mask, so each step takes one byte.
void Put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

// A zstd frame of one raw block holding `data`; the content size (1 byte,
// single segment) declared.
std::string ZstdFrame(const std::string& data, bool checksum) {
  std::string frame;
  Put(frame, 0xFD2FB528, 4);
  // 0x20 marks a single segment, so no window byte follows, and 0x04 announces the checksum after
  // the last block. With a checksum the byte is 0x24.
  frame += static_cast<char>(0x20 | (checksum ? 0x04 : 0));
  // One byte holds the content size, so `data` must stay below 256 bytes.
  frame += static_cast<char>(data.size());
  // Bit 0 marks the last block, bits 1 and 2 the type (0 is raw), and the size starts at bit 3: 9
  // bytes of data give 9 << 3 | 1 = 73.
  Put(frame, data.size() << 3 | 1, 3);  // last block, raw
  frame += data;
  // Not the real checksum of the data. The walk has to step over these four bytes but does not
  // compare them.
  if (checksum) Put(frame, 0x12345678, 4);
  return frame;
}

// A frame of user data that decoders pass over: magic, length, content. It holds no archive data
// and so must not count as a unit.
std::string Skippable(const std::string& data) {
  std::string frame;
  Put(frame, 0x184D2A5E, 4);
  Put(frame, data.size(), 4);
  return frame + data;
}

// An lz4 frame of one block stored as it is.
std::string Lz4Frame(const std::string& data, bool contentChecksum, bool blockChecksums) {
  std::string frame;
  Put(frame, 0x184D2204, 4);
  // 0x40 is the format version; 0x10 and 0x04 announce a checksum after each block and one after
  // the end mark. The optional parts below must follow the same two flags, or the walk loses its
  // place.
  frame += static_cast<char>(0x40 | (blockChecksums ? 0x10 : 0) | (contentChecksum ? 0x04 : 0));
  frame += static_cast<char>(0x40);  // 64 KiB blocks
  frame += static_cast<char>(0x00);  // header checksum (not read)
  // The top bit says that the block is stored uncompressed; the rest is its length, so 9 bytes
  // give 0x80000009.
  Put(frame, data.size() | 0x80000000u, 4);
  frame += data;
  if (blockChecksums) Put(frame, 0, 4);
  Put(frame, 0, 4);  // end mark
  if (contentChecksum) Put(frame, 0, 4);
  return frame;
}

// The old layout has neither flags nor checksums nor an end mark. Its blocks simply run on until
// the file ends or another magic number stands where a size would be.
std::string Lz4Legacy(const std::string& block) {
  std::string frame;
  Put(frame, 0x184C2102, 4);
  Put(frame, block.size(), 4);
  return frame + block;
}

// An xz stream of one block of `blockSize` bytes (content not read) and the
// given check type; CRCs are not read either.
std::string XzStream(unsigned check, std::size_t blockSize) {
  // Split after \xFD because the "7" that follows is a hex digit and would become part of the
  // escape.
  std::string stream(
      "\xFD"
      "7zXZ",
      5);
  // This zero ends the six-byte magic; the next one is the first of the two stream flag bytes, and
  // the check type is the second.
  stream += '\0';
  stream += '\0';
  stream += static_cast<char>(check);
  Put(stream, 0, 4);
  // Blocks are padded to a multiple of four: for 13 bytes, (13 + 3) & ~3 = 16.
  stream += std::string((blockSize + 3) & ~std::size_t{3}, 'b');
  std::string index;
  index += '\0';
  index += static_cast<char>(1);  // one record
  // The unpadded size, from which a reader works out the padding. It is a variable-length number
  // written here as one byte, so `blockSize` must stay below 128.
  index += static_cast<char>(blockSize);
  index += static_cast<char>(100);  // uncompressed size
  while (index.size() % 4 != 0) index += '\0';
  Put(index, 0, 4);
  stream += index;
  Put(stream, 0, 4);
  // The footer gives the index size in units of four bytes, less one. For a block of 13 the index
  // is 4 bytes plus its CRC, 8 in all, stored as 1. A reader coming from the end finds the index
  // through this value.
  Put(stream, index.size() / 4 - 1, 4);
  stream += '\0';
  stream += static_cast<char>(check);
  stream += "YZ";
  return stream;
}

// Runs the walk without a stop callback; the stop test passes its own budget instead.
ChecksumCoverage Read(const std::string& bytes, StreamCompression compression) {
  MemoryByteSource source(bytes.data(), bytes.size());
  return ReadStreamChecksums(source, compression, ScanBudget(60000, 1000));
}

TEST(StoredChecksums, FramesAndStreamsThatKeepNone) {
  using Outcome = ChecksumCoverage::Outcome;
  const std::string data = "some data";
  struct Case {
    const char* what;
    StreamCompression compression;
    std::string bytes;
    Outcome outcome;
    std::uint64_t units;
    std::uint64_t without;
  };
  const std::string zstdChecked = ZstdFrame(data, true);
  // A unit is a frame or a stream. Three zstd frames with a skippable one between them count as 3,
  // of which 1 keeps no checksum. For lz4, block checksums alone are enough. A cut or a foreign
  // tail makes the whole result unknown instead of giving a count of the part that was read.
  // Padding between and after xz streams comes in multiples of four bytes.
  const Case cases[] = {
      {"zstd with a checksum", StreamCompression::kZstd, zstdChecked, Outcome::kRead, 1, 0},
      {"zstd without", StreamCompression::kZstd, ZstdFrame(data, false), Outcome::kRead, 1, 1},
      {"zstd frames with and without, a skippable frame between", StreamCompression::kZstd,
       ZstdFrame(data, true) + Skippable("meta") + ZstdFrame(data, false) + ZstdFrame(data, true),
       Outcome::kRead, 3, 1},
      {"zstd cut inside its checksum", StreamCompression::kZstd,
       zstdChecked.substr(0, zstdChecked.size() - 2), Outcome::kUnknown, 0, 0},
      {"zstd followed by other bytes", StreamCompression::kZstd, zstdChecked + "garbage!",
       Outcome::kUnknown, 0, 0},
      {"lz4 content checksum", StreamCompression::kLz4, Lz4Frame(data, true, false), Outcome::kRead,
       1, 0},
      {"lz4 block checksums only", StreamCompression::kLz4, Lz4Frame(data, false, true),
       Outcome::kRead, 1, 0},
      {"lz4 without", StreamCompression::kLz4, Lz4Frame(data, false, false), Outcome::kRead, 1, 1},
      {"lz4 legacy, then a frame with a checksum", StreamCompression::kLz4,
       Lz4Legacy(data) + Lz4Frame(data, true, false), Outcome::kRead, 2, 1},
      {"xz CRC64", StreamCompression::kXz, XzStream(4, 13), Outcome::kRead, 1, 0},
      {"xz check none", StreamCompression::kXz, XzStream(0, 13), Outcome::kRead, 1, 1},
      {"xz streams with padding between and after", StreamCompression::kXz,
       XzStream(1, 20) + std::string(8, '\0') + XzStream(0, 7) + std::string(4, '\0'),
       Outcome::kRead, 2, 1},
      {"xz with a block size that misses the header", StreamCompression::kXz,
       std::string(4, 'x') + XzStream(4, 13), Outcome::kUnknown, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ChecksumCoverage coverage = Read(c.bytes, c.compression);
    EXPECT_EQ(coverage.outcome, c.outcome);
    // The counts mean something only after a complete walk, so the zeros in the kUnknown rows are
    // not compared.
    if (c.outcome == Outcome::kRead) {
      EXPECT_EQ(coverage.units, c.units);
      EXPECT_EQ(coverage.without, c.without);
    }
  }
}

// The flags sit at a different offset in old headers, so each layout is tried with and without a
// checksum. Nothing follows the header: the answer comes from the flags alone, and the file counts
// as one unit.
TEST(StoredChecksums, LzopHeaderFlags) {
  struct Case {
    const char* what;
    std::uint32_t version;
    std::uint32_t flags;
    std::uint64_t without;
  };
  const Case cases[] = {
      {"Adler-32 of the data, 1.04 header", 0x1040, 0x0001, 0},
      {"CRC-32 of the compressed blocks, 1.04 header", 0x1040, 0x0200, 0},
      {"none, 1.04 header", 0x1040, 0x0000, 1},
      {"Adler-32 of the data, 0.90 header", 0x0900, 0x0001, 0},
      {"none, 0.90 header", 0x0900, 0x0000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The length is given because the signature contains a zero byte, at which a plain C string
    // would end.
    std::string header("\x89LZO\0\r\n\x1A\n", 9);
    // The numbers in this header have their high byte first, so Put(), which writes the low byte
    // first, cannot be used.
    header += static_cast<char>(c.version >> 8);
    header += static_cast<char>(c.version & 0xFF);
    header += "\x20\x80";                                   // library version
    // Headers from 0x0940 on carry a needed version and a level besides the method, which puts the
    // flags three bytes further back than in a 0.90 header.
    if (c.version >= 0x0940) header += "\x09\x40\x01\x05";  // needed version, method, level
    if (c.version < 0x0940) header += '\x01';               // method
    for (int shift = 24; shift >= 0; shift -= 8) header += static_cast<char>(c.flags >> shift);
    header += std::string(16, '\0');
    const ChecksumCoverage coverage = Read(header, StreamCompression::kLzop);
    EXPECT_TRUE(coverage.known());
    EXPECT_EQ(coverage.units, 1u);
    EXPECT_EQ(coverage.without, c.without);
  }
}

TEST(StoredChecksums, StopRequestEndsTheWalk) {
  std::string frames;
  // Many small frames, so that a walk that asks for a stop only now and then still asks before it
  // runs out of input.
  for (int i = 0; i < 2000; ++i) frames += ZstdFrame("x", false);
  MemoryByteSource source(frames.data(), frames.size());
  const ChecksumCoverage coverage = ReadStreamChecksums(
      source, StreamCompression::kZstd, ScanBudget(60000, 1000, [] { return true; }));
  // A stop has an outcome of its own, apart from kUnknown: the data was not at fault, the walk was
  // just not finished.
  EXPECT_EQ(coverage.outcome, ChecksumCoverage::Outcome::kEnded);
}

}  // namespace
}  // namespace crateview
