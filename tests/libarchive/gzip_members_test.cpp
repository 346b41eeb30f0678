// GzipMembers over members built byte by byte (deflate's stored blocks, so
// that a changed data byte still inflates): every member's CRC-32 and length
// are compared, members follow one another, bytes after the last one are
// left alone, and a file cut inside a member fails.
#include "libarchive/gzip_members.h"

#include <gtest/gtest.h>

#include <string>

#include "base/crc32.h"
#include "model/byte_source.h"
#include "model/scan_budget.h"

namespace crateview {
namespace {

void PutLe32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// One member holding `data` in a single stored deflate block.
std::string Member(const std::string& data) {
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  out.push_back('\x01');  // the last block, stored
  const auto size = static_cast<std::uint16_t>(data.size());
  out.push_back(static_cast<char>(size & 0xFF));
  out.push_back(static_cast<char>(size >> 8));
  out.push_back(static_cast<char>(~size & 0xFF));
  out.push_back(static_cast<char>((~size >> 8) & 0xFF));
  out += data;
  PutLe32(out, Crc32(data.data(), data.size()));
  PutLe32(out, static_cast<std::uint32_t>(data.size()));
  return out;
}

struct Read {
  std::string data;
  GzipMembers::Failure failure = GzipMembers::Failure::kNone;
  std::u16string error;
  std::uint64_t members = 0;
  bool trailing = false;
};

Read Inflate(const std::string& bytes) {
  MemoryByteSource source(bytes.data(), bytes.size());
  const ScanBudget budget(60000, 1000);
  GzipMembers gzip(source, &budget);
  Read read;
  for (;;) {
    const void* block = nullptr;
    const std::int64_t got = gzip.Next(&block);
    if (got <= 0) break;
    read.data.append(static_cast<const char*>(block), static_cast<std::size_t>(got));
  }
  read.failure = gzip.failure();
  read.error = gzip.error();
  read.members = gzip.members();
  read.trailing = gzip.trailingBytes();
  return read;
}

TEST(GzipMembers, EveryMemberIsComparedWhateverFollowsTheLast) {
  const std::string members = Member("first member\n") + Member("second\n") + Member("third\n");
  const Read whole = Inflate(members);
  EXPECT_EQ(whole.failure, GzipMembers::Failure::kNone);
  EXPECT_EQ(whole.data, "first member\nsecond\nthird\n");
  EXPECT_EQ(whole.members, 3u);
  EXPECT_FALSE(whole.trailing);

  const Read trailing = Inflate(members + "not a member");
  EXPECT_EQ(trailing.failure, GzipMembers::Failure::kNone);
  EXPECT_EQ(trailing.members, 3u);
  EXPECT_TRUE(trailing.trailing);
  EXPECT_TRUE(Inflate(members + std::string(100, '\0')).trailing);
}

TEST(GzipMembers, DamageNamesTheMember) {
  const std::string first = Member("first member\n");
  const std::string second = Member("second\n");
  struct Case {
    const char* what;
    std::string bytes;
    const char16_t* error;
  };
  std::string data = first + second;
  data[first.size() + 16] ^= 0x20;  // a data byte of the second member
  std::string length = first + second;
  length[first.size() - 1] ^= 0x01;  // the first member's length
  const Case cases[] = {
      {"data", data, u"gzip data CRC-32 of member 2 does not match the stored one"},
      {"length", length, u"gzip data length of member 1 does not match the stored one"},
      {"cut", (first + second).substr(0, first.size() + 12),
       u"the gzip file ends inside member 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Read read = Inflate(c.bytes);
    EXPECT_EQ(read.failure, GzipMembers::Failure::kDamaged);
    EXPECT_EQ(read.error, c.error);
  }
}

TEST(GzipMembers, AStopEndsTheRead) {
  const std::string bytes = Member("data\n");
  MemoryByteSource source(bytes.data(), bytes.size());
  const ScanBudget budget(60000, 1000, [] { return true; });
  GzipMembers gzip(source, &budget);
  const void* block = nullptr;
  EXPECT_EQ(gzip.Next(&block), -1);
  EXPECT_EQ(gzip.failure(), GzipMembers::Failure::kBudget);
}

}  // namespace
}  // namespace crateview
