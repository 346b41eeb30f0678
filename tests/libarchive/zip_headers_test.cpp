// The zip header cross-check over zips built byte by byte: the two copies of
// each entry's header must agree, the directory must match its end record,
// and layouts the check does not read are left to libarchive.
#include "libarchive/zip_headers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "model/byte_source.h"
#include "test_support/archive_writers.h"

namespace crateview {
namespace {

std::string Zip() {
  return test::MakeStoredZip({{"a.txt", "first entry"}, {"b.txt", "second entry"}});
}

std::size_t Find(const std::string& bytes, const std::string& what, std::size_t from = 0) {
  const std::size_t at = bytes.find(what, from);
  EXPECT_NE(at, std::string::npos) << "no " << what.size() << "-byte pattern";
  return at;
}

// Offsets of the second entry's local and central headers.
std::size_t SecondLocal(const std::string& zip) {
  return Find(zip, std::string("PK\x03\x04", 4), 4);
}
std::size_t SecondCentral(const std::string& zip) {
  return Find(zip, std::string("PK\x01\x02", 4), Find(zip, std::string("PK\x01\x02", 4)) + 4);
}
std::size_t EndRecord(const std::string& zip) { return Find(zip, std::string("PK\x05\x06", 4)); }

std::string Flipped(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
  return bytes;
}

TEST(ZipHeaderCheck, CopiesThatDisagreeNameTheEntry) {
  using Outcome = ZipHeaderCheck::Outcome;
  const std::string zip = Zip();
  struct Case {
    const char* what;
    std::string bytes;
    Outcome outcome;
    const char16_t* entry;
    const char16_t* message;  // start of it
  };
  std::string commented = zip;
  commented[EndRecord(zip) + 20] = 8;  // comment size
  commented += std::string("PK\x05\x06xyzw", 8);
  const Case cases[] = {
      {"intact", zip, Outcome::kConsistent, u"", u""},
      {"after a self-extractor's code", std::string(100, 'x') + zip, Outcome::kConsistent, u"",
       u""},
      {"an end record's signature in the comment", commented, Outcome::kConsistent, u"", u""},
      {"CRC-32 in the directory", Flipped(zip, SecondCentral(zip) + 16), Outcome::kMismatch,
       u"b.txt", u"CRC-32 of the central directory"},
      {"size in the directory", Flipped(zip, SecondCentral(zip) + 20), Outcome::kMismatch, u"b.txt",
       u"sizes in the central directory"},
      {"name in the local header", Flipped(zip, SecondLocal(zip) + 30), Outcome::kMismatch,
       u"b.txt", u"the local header names it"},
      {"compression method in the local header", Flipped(zip, SecondLocal(zip) + 8),
       Outcome::kMismatch, u"b.txt", u"compression methods"},
      {"local header offset", Flipped(zip, SecondCentral(zip) + 42), Outcome::kMismatch, u"b.txt",
       u"no local header"},
      {"entry count of the end record", Flipped(zip, EndRecord(zip) + 10), Outcome::kMismatch, u"",
       u"the central directory does not match"},
      {"no end record", zip.substr(0, EndRecord(zip)), Outcome::kUnknown, u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryByteSource source(c.bytes.data(), c.bytes.size());
    const ZipHeaderCheck check = CheckZipHeaders(source, ScanBudget(60000, 1000));
    EXPECT_EQ(check.outcome, c.outcome);
    EXPECT_EQ(check.entry, c.entry);
    EXPECT_EQ(check.message.substr(0, std::char_traits<char16_t>::length(c.message)), c.message);
  }
}

TEST(ZipHeaderCheck, StopRequestEndsTheCheck) {
  const std::string zip = Zip();
  MemoryByteSource source(zip.data(), zip.size());
  const ZipHeaderCheck check =
      CheckZipHeaders(source, ScanBudget(60000, 1000, [] { return true; }));
  EXPECT_EQ(check.outcome, ZipHeaderCheck::Outcome::kEnded);
}

}  // namespace
}  // namespace crateview
