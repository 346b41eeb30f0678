// The zip header cross-check over zips built byte by byte: the two copies of
// each entry's header must agree (sizes also where they defer to a ZIP64
// extra field), the directory must match its end record, and layouts the
// check does not read are left to libarchive.
#include "libarchive/zip_headers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "model/byte_source.h"
#include "test_support/archive_writers.h"

namespace crateview {
namespace {

// Two entries, so that damage put into the second one shows whether the check gets past the intact
// first entry and names the right one: the cases below expect "b.txt", not "a.txt".
std::string Zip() {
  return test::MakeStoredZip({{"a.txt", "first entry"}, {"b.txt", "second entry"}});
}

// The failure message gives the pattern's length and not its text, since the signatures searched
// for contain control bytes.
std::size_t Find(const std::string& bytes, const std::string& what, std::size_t from = 0) {
  const std::size_t at = bytes.find(what, from);
  EXPECT_NE(at, std::string::npos) << "no " << what.size() << "-byte pattern";
  return at;
}

// Offsets of the second entry's local and central headers.
std::size_t SecondLocal(const std::string& zip) {
  // The search starts at 4 to step over the first entry's signature at offset 0. This holds only
  // for a zip that begins with its first local header, so the offset is taken before anything is
  // put in front.
  return Find(zip, std::string("PK\x03\x04", 4), 4);
}
std::size_t SecondCentral(const std::string& zip) {
  // The inner search finds the first central header wherever the directory starts; adding 4 moves
  // past its signature, so the outer search can only match the next one.
  return Find(zip, std::string("PK\x01\x02", 4), Find(zip, std::string("PK\x01\x02", 4)) + 4);
}
// Returns the first match. In a zip whose comment repeats the signature, that is still the real
// record, because the comment comes after it.
std::size_t EndRecord(const std::string& zip) { return Find(zip, std::string("PK\x05\x06", 4)); }

// Takes the bytes by value, so the caller's zip stays intact for the next case. XOR with a nonzero
// constant changes the byte whatever it held: an entry count of 2 becomes 0x57, or 87. Flipping
// the same offset twice would restore it.
std::string Flipped(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
  return bytes;
}

// `bytes` with the byte at `at` one smaller.
std::string Shrunk(std::string bytes, std::size_t at) {
  // A byte of 0 would wrap to 0xFF and make the field larger, so the offset passed must hold a
  // nonzero byte.
  bytes[at] = static_cast<char>(bytes[at] - 1);
  return bytes;
}

TEST(ZipHeaderCheck, CopiesThatDisagreeNameTheEntry) {
  using Outcome = ZipHeaderCheck::Outcome;
  const std::string zip = Zip();
  // The CRC-32 of no data is 0, so flipping its lowest byte in the directory gives 0x55, which is
  // wrong without any data to compare it with.
  const std::string empty = test::MakeStoredZip({{"e.txt", ""}});
  struct Case {
    const char* what;
    std::string bytes;
    Outcome outcome;
    // Empty where the fault lies in the end record and so belongs to no entry.
    const char16_t* entry;
    const char16_t* message;  // start of it
  };
  std::string commented = zip;
  // The size has to equal the 8 bytes appended next, 4 of signature and 4 letters, so that the
  // comment ends exactly with the file. A backward search meets the signature in the comment
  // first, but only 8 bytes remain there, too few for a 22-byte end record.
  commented[EndRecord(zip) + 20] = 8;  // comment size
  commented += std::string("PK\x05\x06xyzw", 8);
  // The offsets added to each header's start can be counted off in Zip64Sample below, which writes
  // the same fields in order. Where a flip hits the second byte of a field (end record + 13 and +
  // 17), the value moves by a multiple of 256, enough to leave this small file; the shrunk
  // directory size is off by just 1.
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
       u"the end record's disk numbers or entry counts disagree"},
      {"entry counts of both fields", Flipped(Flipped(zip, EndRecord(zip) + 8), EndRecord(zip) + 10),
       Outcome::kMismatch, u"", u"the central directory does not match"},
      {"directory offset of the end record", Flipped(zip, EndRecord(zip) + 17), Outcome::kMismatch,
       u"", u"the end record places the central directory past its own start"},
      {"directory size of the end record", Flipped(zip, EndRecord(zip) + 13), Outcome::kMismatch,
       u"", u"the end record's directory size passes the start of the file"},
      {"directory size one byte smaller", Shrunk(zip, EndRecord(zip) + 12), Outcome::kMismatch, u"",
       u"no central directory where the end record places it"},
      {"CRC-32 of an empty entry", Flipped(empty, Find(empty, std::string("PK\x01\x02", 4)) + 16),
       Outcome::kMismatch, u"e.txt", u"an empty entry's CRC-32 is not 0"},
      {"comment size past the end", Flipped(zip, EndRecord(zip) + 20), Outcome::kMismatch, u"",
       u"the end record's comment runs past the end of the file"},
      {"no end record", zip.substr(0, EndRecord(zip)), Outcome::kMismatch, u"",
       u"no end of central directory record"},
      {"end record cut by a byte", zip.substr(0, zip.size() - 1), Outcome::kMismatch, u"",
       u"no end of central directory record"},
      {"bytes appended after the end record", zip + "trailing", Outcome::kConsistent, u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryByteSource source(c.bytes.data(), c.bytes.size());
    // Each case gets a budget of its own, so one case cannot use up another's.
    const ZipHeaderCheck check = CheckZipHeaders(source, ScanBudget(60000, 1000));
    EXPECT_EQ(check.outcome, c.outcome);
    EXPECT_EQ(check.entry, c.entry);
    // Only as many characters as the expected text has are compared. An empty expectation
    // therefore accepts any message, and the consistent cases rest on the outcome and entry alone.
    EXPECT_EQ(check.message.substr(0, std::char_traits<char16_t>::length(c.message)), c.message);
  }
}

// Writes the low 16 bits, low byte first, and drops the rest. Put32 and Put64 build on this order:
// 0x02014b50 comes out as 50 4B 01 02, the "PK" signature that the searches above look for.
void Put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8 & 0xFF);
}
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void Put64(std::string& out, std::uint64_t v) {
  Put32(out, static_cast<std::uint32_t>(v));
  Put32(out, static_cast<std::uint32_t>(v >> 32));
}
// A ZIP64 extra field holding `values`.
std::string Zip64Extra(const std::vector<std::uint64_t>& values) {
  std::string extra;
  Put16(extra, 1);
  // The size counts the values alone, without the 4 bytes of id and size: two values give 16, in a
  // field of 20 bytes.
  Put16(extra, static_cast<std::uint32_t>(values.size() * 8));
  for (std::uint64_t v : values) Put64(extra, v);
  return extra;
}

// One stored entry "a.txt" holding "hello" (5 bytes each way), its two
// headers written with the given size fields and extra fields.
struct Zip64Layout {
  // The cases fill this struct by position, so the member order matters. The unpacked size comes
  // before the packed one here, the reverse of the order in which the headers store them.
  std::uint32_t localUnpacked = 5, localPacked = 5;
  std::string localExtra;
  std::uint32_t centralUnpacked = 5, centralPacked = 5, centralOffset = 0;
  std::string centralExtra;
};
std::string Zip64Sample(const Zip64Layout& l) {
  const std::string name = "a.txt";
  const std::string data = "hello";
  // Both headers get this same correct CRC-32, so a mismatch can come only from the sizes, the
  // offset or the extra fields.
  const std::uint32_t crc = Crc32(data.data(), data.size());
  std::string zip;
  Put32(zip, 0x04034b50);
  Put16(zip, 45);  // version needed: ZIP64
  Put16(zip, 0);   // flags
  Put16(zip, 0);   // stored
  Put32(zip, 0);   // time and date
  Put32(zip, crc);
  Put32(zip, l.localPacked);
  Put32(zip, l.localUnpacked);
  Put16(zip, static_cast<std::uint32_t>(name.size()));
  Put16(zip, static_cast<std::uint32_t>(l.localExtra.size()));
  zip += name + l.localExtra + data;
  // Taken before the central header is appended, so it is the directory's offset: 30 + 5 + 5 = 40
  // without a local extra field, 60 with one of two values.
  const std::uint32_t directory = static_cast<std::uint32_t>(zip.size());
  Put32(zip, 0x02014b50);
  Put16(zip, 45);
  Put16(zip, 45);
  Put16(zip, 0);
  Put16(zip, 0);
  Put32(zip, 0);
  Put32(zip, crc);
  Put32(zip, l.centralPacked);
  Put32(zip, l.centralUnpacked);
  Put16(zip, static_cast<std::uint32_t>(name.size()));
  Put16(zip, static_cast<std::uint32_t>(l.centralExtra.size()));
  Put16(zip, 0);  // comment
  Put16(zip, 0);  // disk
  Put16(zip, 0);  // internal attributes
  Put32(zip, 0);  // external attributes
  Put32(zip, l.centralOffset);
  zip += name + l.centralExtra;
  const std::uint32_t directorySize = static_cast<std::uint32_t>(zip.size()) - directory;
  Put32(zip, 0x06054b50);
  // One 32-bit zero fills the two 16-bit disk numbers.
  Put32(zip, 0);  // disks
  Put16(zip, 1);
  Put16(zip, 1);
  Put32(zip, directorySize);
  Put32(zip, directory);
  Put16(zip, 0);
  return zip;
}

// Writers put the sizes of a ZIP64 entry into the local header's extra
// field (both, the original size first) and leave 0xFFFFFFFF in the 32-bit
// fields, while the central directory may hold them as they are.
TEST(ZipHeaderCheck, SizesInZip64ExtraFieldsAreCompared) {
  using Outcome = ZipHeaderCheck::Outcome;
  constexpr std::uint32_t kMarker = 0xFFFFFFFF;
  struct Case {
    const char* what;
    Zip64Layout layout;
    Outcome outcome;
    const char16_t* message;  // start of it
  };
  // An extra field holds values only for the fields set to kMarker, in order. With just the
  // central unpacked size deferred, Zip64Extra({4}) means 4 against the local 5; with just the
  // offset deferred, Zip64Extra({0}) is the offset. Two deferred sizes need 16 bytes, so the
  // single value in the last case is too short.
  const Case cases[] = {
      {"local sizes in the extra field",
       {kMarker, kMarker, Zip64Extra({5, 5}), 5, 5, 0, ""},
       Outcome::kConsistent,
       u""},
      {"both headers defer to the extra field",
       {kMarker, kMarker, Zip64Extra({5, 5}), kMarker, kMarker, 0, Zip64Extra({5, 5})},
       Outcome::kConsistent,
       u""},
      {"the local header's offset in the extra field",
       {5, 5, "", 5, 5, kMarker, Zip64Extra({0})},
       Outcome::kConsistent,
       u""},
      {"a local size in the extra field differs",
       {kMarker, kMarker, Zip64Extra({5, 6}), 5, 5, 0, ""},
       Outcome::kMismatch,
       u"sizes in the central directory"},
      {"a central size in the extra field differs",
       {kMarker, kMarker, Zip64Extra({5, 5}), kMarker, 5, 0, Zip64Extra({4})},
       Outcome::kMismatch,
       u"sizes in the central directory"},
      {"the local extra field is missing",
       {kMarker, kMarker, "", 5, 5, 0, ""},
       Outcome::kMismatch,
       u"the local header defers its sizes"},
      {"the central extra field is too short",
       {5, 5, "", kMarker, kMarker, 0, Zip64Extra({5})},
       Outcome::kMismatch,
       u"the ZIP64 extra field of the central directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string zip = Zip64Sample(c.layout);
    MemoryByteSource source(zip.data(), zip.size());
    const ZipHeaderCheck check = CheckZipHeaders(source, ScanBudget(60000, 1000));
    EXPECT_EQ(check.outcome, c.outcome);
    EXPECT_EQ(check.message.substr(0, std::char_traits<char16_t>::length(c.message)), c.message);
  }
}

TEST(ZipHeaderCheck, StopRequestEndsTheCheck) {
  const std::string zip = Zip();
  MemoryByteSource source(zip.data(), zip.size());
  // The callback asks for a stop from the first call on. The zip is intact, so kEnded can come
  // only from the stop, and it keeps an unfinished check apart from both a match and a mismatch.
  const ZipHeaderCheck check =
      CheckZipHeaders(source, ScanBudget(60000, 1000, [] { return true; }));
  EXPECT_EQ(check.outcome, ZipHeaderCheck::Outcome::kEnded);
}

}  // namespace
}  // namespace crateview
