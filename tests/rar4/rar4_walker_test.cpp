// The RAR 4 header walker on archives built byte by byte.
#include "rar4/rar4_walker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "test_support/rar4_writer.h"

namespace crateview {
namespace {

using testing::DosDateTime;
using testing::Rar4File;
using testing::Rar4Writer;

// In-memory bytes standing in for the archive file.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  bool GetSize(std::uint64_t* size) override {
    *size = bytes_.size();
    return true;
  }
  std::int64_t Read(void* buffer, std::size_t size) override {
    ++reads;
    maxRead = std::max(maxRead, size);
    // A seek may have gone past the end; leaving here keeps the subtraction below from wrapping
    // around.
    if (pos_ >= bytes_.size()) return 0;
    const std::size_t n = std::min(size, bytes_.size() - pos_);
    std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return static_cast<std::int64_t>(n);
  }
  bool Seek(std::uint64_t offset) override {
    // Any offset is accepted, so the walker cannot rely on a failed seek to notice data that runs
    // past the end; it has to compare with GetSize.
    pos_ = static_cast<std::size_t>(offset);
    return true;
  }
  std::size_t maxRead = 0;
  int reads = 0;

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
};

// started is the walker's return value, false when the signature is missing. Damage found later
// leaves it true and shows as complete false with an error text; without a text, a callback
// stopped the walk.
struct WalkOutcome {
  bool started = false;
  bool complete = false;
  std::u16string error;
  std::vector<Rar4EntryInfo> entries;
};

WalkOutcome Walk(const std::string& bytes) {
  MemorySource source(bytes);
  WalkOutcome out;
  out.started = WalkRar4Source(
      source,
      [&](const Rar4EntryInfo& e) {
        out.entries.push_back(e);
        return true;
      },
      &out.complete, &out.error);
  return out;
}

Rar4File PlainFile(const std::string& name, std::uint64_t size) {
  return testing::SizedFile(name, size, DosDateTime(2021, 3, 4, 10, 20, 30));
}

bool Parse(const std::string& bytes, Rar4FileHeader* h) {
  return ParseRar4FileHeader(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), h);
}

TEST(Rar4Walker, ListsFilesAndDirectoriesOfEveryHostSystem) {
  Rar4File winDir = PlainFile("docs", 0);
  winDir.attributes = 0x10;
  Rar4File unixDir = PlainFile("src", 0);
  // Host system 3 makes the attributes a Unix mode: octal 040000 marks a directory and 0120000 a
  // symbolic link. winDir above keeps the writer's default host and uses the Windows bit 0x10.
  unixDir.hostOS = 3;
  unixDir.attributes = 040755;
  Rar4File link = PlainFile("link", 7);
  link.hostOS = 3;
  link.attributes = 0120777;
  Rar4File flaggedDir = PlainFile("flagged", 0);
  flaggedDir.flags = 0x00E0;
  Rar4File encrypted = PlainFile("docs\\secret.txt", 3);
  encrypted.flags = 0x0004;
  const auto out = Walk(Rar4Writer()
                            .Signature()
                            .MainHeader()
                            .File(PlainFile("a.txt", 10))
                            .File(winDir)
                            .File(unixDir)
                            .File(link)
                            .File(flaggedDir)
                            .File(encrypted)
                            .End()
                            .Bytes());
  ASSERT_TRUE(out.started);
  EXPECT_TRUE(out.complete);
  EXPECT_EQ(out.error, u"");
  ASSERT_EQ(out.entries.size(), 6u);
  EXPECT_EQ(out.entries[0].name, u"a.txt");
  EXPECT_FALSE(out.entries[0].isDir);
  EXPECT_EQ(out.entries[0].size, 10);
  EXPECT_TRUE(out.entries[0].sizeKnown);
  EXPECT_TRUE(out.entries[1].isDir) << "Windows directory attribute";
  EXPECT_TRUE(out.entries[2].isDir) << "Unix directory mode";
  EXPECT_FALSE(out.entries[3].isDir);
  EXPECT_EQ(out.entries[3].size, 0) << "a symbolic link counts as a file of size 0";
  EXPECT_TRUE(out.entries[4].isDir) << "directory flag bits";
  EXPECT_EQ(out.entries[5].name, u"docs/secret.txt");
  EXPECT_TRUE(out.entries[5].encrypted);
  EXPECT_FALSE(out.entries[0].encrypted);

  platform::CalendarTime local;
  local.year = 2021;
  local.month = 3;
  local.day = 4;
  local.hour = 10;
  local.minute = 20;
  local.second = 30;
  std::uint64_t expected = 0;
  // DOS times carry no zone, so the expected value goes through the local calendar too and holds
  // in whatever zone the test runs.
  ASSERT_TRUE(platform::LocalCalendarToFileTime(local, &expected));
  EXPECT_TRUE(out.entries[0].mtimeKnown);
  EXPECT_EQ(out.entries[0].mtime, expected);
}

TEST(Rar4Walker, HowTheWalkEnds) {
  Rar4File pastEnd = PlainFile("big.bin", 1000);
  pastEnd.writeData = false;
  const std::string good = Rar4Writer().Signature().MainHeader().File(PlainFile("a", 1)).Bytes();
  struct Case {
    const char* what;
    std::string bytes;
    bool complete;
    const char16_t* error;
    std::size_t entries;
  };
  // good holds one entry, so a count of 1 means nothing after it was listed. In the hand-made
  // headers the last two bytes are the size, low byte first: 05 00 is 5, below the 7 bytes of the
  // header itself, and FF 00 is 255 with only two more bytes present. Their CRC bytes are zeros,
  // yet the size error is expected, so the size must be judged before the CRC. Packed data past
  // the end gives 2, because an entry is reported before its data is skipped.
  const std::vector<Case> cases = {
      {"no end block", good, true, u"", 1},
      {"signature only", Rar4Writer().Signature().Bytes(), true, u"", 0},
      {"another volume follows", Rar4Writer().Raw(good).End(0x0001).Bytes(), false,
       u"multi-volume RAR archive", 1},
      {"end block ends the walk", Rar4Writer().Raw(good).End().Raw("garbage").Bytes(), true, u"",
       1},
      {"fewer than 7 bytes left", good + "abc", false, u"truncated RAR header", 1},
      {"header size below 7", good + std::string("\0\0\x74\0\0\x05\0", 7), false,
       u"invalid RAR header size", 1},
      {"header past the end", good + std::string("\0\0\x74\0\0\xff\0", 7) + "xx", false,
       u"invalid RAR header size", 1},
      {"header CRC differs",
       Rar4Writer().Raw(good).File(PlainFile("b", 1)).CorruptLastCrc().Bytes(), false,
       u"RAR header CRC error", 1},
      {"file header too short for its fields",
       Rar4Writer().Raw(good).Block(0x74, 0, std::string(20, '\0')).Bytes(), false,
       u"invalid RAR file header", 1},
      {"packed data past the end", Rar4Writer().Raw(good).File(pastEnd).Bytes(), false,
       u"truncated RAR entry data", 2},
      {"sub-block header below 11", Rar4Writer().Raw(good).SubBlock(0x7A, 0, 9).Bytes(), false,
       u"invalid RAR sub-block header", 1},
      {"sub-block data skipped", Rar4Writer().Raw(good).SubBlock(0x77, 50).End().Bytes(), true, u"",
       1},
      {"sub-block data past the end",
       Rar4Writer().Raw(good).SubBlock(0x7A, 50).Bytes().substr(0, good.size() + 11 + 10), false,
       u"truncated RAR sub-block data", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto out = Walk(c.bytes);
    ASSERT_TRUE(out.started);
    EXPECT_EQ(out.complete, c.complete);
    EXPECT_EQ(out.error, c.error);
    EXPECT_EQ(out.entries.size(), c.entries);
  }
}

TEST(Rar4Walker, NameSizePastTheHeaderIsAnInvalidFileHeader) {
  // A name size of 200 in a header that holds 4 name bytes, with a valid CRC.
  std::string body(25, '\0');
  // Body offset 19 is the low byte of the name size. The fixed fields take 25 bytes, so the name
  // would end at 25 + 200 = 225 in a body of 29.
  body[19] = static_cast<char>(200);
  body += "name";
  const auto out = Walk(Rar4Writer().Signature().Block(0x74, 0, body).Bytes());
  EXPECT_EQ(out.error, u"invalid RAR file header");
  EXPECT_TRUE(out.entries.empty());
}

TEST(Rar4Walker, WalkDoesNotStartWithoutSignature) {
  // The second string has six of the seven signature bytes, and the third a full signature behind
  // four other bytes: it counts only at offset 0.
  for (const std::string& bytes :
       {std::string(), std::string("Rar!\x1A\x07", 6),
        std::string("MZ\x90\0", 4) + std::string("Rar!\x1A\x07\x00", 7)}) {
    EXPECT_FALSE(Walk(bytes).started);
  }
}

TEST(Rar4Walker, CallbackCanStopTheWalk) {
  MemorySource source(
      Rar4Writer().Signature().File(PlainFile("a", 1)).File(PlainFile("b", 1)).End().Bytes());
  int seen = 0;
  bool complete = true;
  std::u16string error = u"x";
  // The first call evaluates 1 < 1, so the walk stops at a and b is never reported. Such a stop is
  // no error: the preset x must be cleared.
  ASSERT_TRUE(WalkRar4Source(
      source, [&](const Rar4EntryInfo&) { return ++seen < 1; }, &complete, &error));
  EXPECT_EQ(seen, 1);
  EXPECT_FALSE(complete);
  EXPECT_EQ(error, u"");
}

// A long run of blocks that are not file entries is checked block by block.
TEST(Rar4Walker, BlockCheckCanStopARunOfOtherBlocks) {
  Rar4Writer writer;
  writer.Signature().MainHeader();
  for (int i = 0; i < 1000; ++i) writer.Block(0x70, 0, std::string(4, '\0'));
  MemorySource source(writer.File(PlainFile("late", 1)).End().Bytes());
  int blocks = 0;
  int entries = 0;
  bool complete = true;
  std::u16string error = u"x";
  // The check answers true nine times and false on the tenth, long before the file behind the 1000
  // blocks. The entry callback could not stop this run, as these blocks never reach it.
  ASSERT_TRUE(WalkRar4Source(
      source, [&](const Rar4EntryInfo&) { return ++entries > 0; }, &complete, &error,
      [&] { return ++blocks < 10; }));
  EXPECT_EQ(blocks, 10);
  EXPECT_EQ(entries, 0);
  EXPECT_FALSE(complete);
  EXPECT_EQ(error, u"");
}

TEST(Rar4Walker, ReadsInPiecesAndSeeksOverPackedData) {
  // The first entry has 196613 bytes of data, three full 65536-byte pieces and 5 more. The second
  // is found only if the seek lands exactly behind them.
  MemorySource source(Rar4Writer()
                          .Signature()
                          .File(PlainFile("big", 3 * 65536 + 5))
                          .File(PlainFile("after", 1))
                          .End()
                          .Bytes());
  bool complete = false;
  std::u16string error;
  int count = 0;
  ASSERT_TRUE(WalkRar4Source(
      source, [&](const Rar4EntryInfo&) { return ++count > 0; }, &complete, &error));
  EXPECT_TRUE(complete);
  EXPECT_EQ(count, 2);
  EXPECT_LE(source.maxRead, 65536u);
  EXPECT_LT(source.reads, 12) << "packed data must be skipped, not read";
}

TEST(Rar4FileHeader, SizesSaltAndExtendedTime) {
  Rar4FileHeader h;
  Rar4File large = PlainFile("huge.iso", 0);
  large.flags = 0x0100;
  // 5 << 30 is 2^32 + 2^30. Flag 0x0100 adds the high halves of both sizes; if they were ignored,
  // this one would read as 2^30.
  large.packSize = 5ull << 30;
  large.unpSize = (5ull << 30) + 7;
  large.writeData = false;
  ASSERT_TRUE(Parse(Rar4Writer().File(large).Bytes(), &h));
  EXPECT_EQ(h.packSize, 5ull << 30);
  EXPECT_EQ(h.unpSize, (5ull << 30) + 7);
  EXPECT_EQ(h.name, u"huge.iso");

  Rar4File salted = PlainFile("s", 0);
  salted.flags = 0x0400;
  // Flag 0x0400 announces eight salt bytes after the name, so the five tried next are too few.
  salted.extra = std::string(8, 's');
  EXPECT_TRUE(Parse(Rar4Writer().File(salted).Bytes(), &h));
  salted.extra = std::string(5, 's');
  EXPECT_FALSE(Parse(Rar4Writer().File(salted).Bytes(), &h)) << "salt must fit";

  // Modification nibble 0xC: present, one second added, no precision bytes.
  Rar4FileHeader plain;
  ASSERT_TRUE(Parse(Rar4Writer().File(PlainFile("t", 0)).Bytes(), &plain));
  Rar4File timed = PlainFile("t", 0);
  timed.flags = 0x1000;
  // Low byte first this is 0xC000. Of its top four bits, 8 means present, 4 adds the second, and
  // the lower two count the precision bytes, here 0.
  timed.extra = std::string("\x00\xC0", 2);
  ASSERT_TRUE(Parse(Rar4Writer().File(timed).Bytes(), &h));
  EXPECT_EQ(h.mtime, plain.mtime + 10000000u);

  // Without a DOS time the extended field carries one (2021-01-01), which must fit.
  timed.dosTime = 0;
  // The last four bytes read as 0x52210000. The upper half 0x5221 holds year 41 counted from 1980,
  // month 1 and day 1; the lower half is midnight.
  timed.extra = std::string("\x00\x80", 2) + std::string("\0\0\x21\x52", 4);
  ASSERT_TRUE(Parse(Rar4Writer().File(timed).Bytes(), &h));
  EXPECT_TRUE(h.mtimeKnown);
  timed.extra = std::string("\x00\x80\0\0", 4);
  EXPECT_FALSE(Parse(Rar4Writer().File(timed).Bytes(), &h));

  Rar4File noTime = PlainFile("n", 0);
  noTime.dosTime = 0;
  ASSERT_TRUE(Parse(Rar4Writer().File(noTime).Bytes(), &h));
  // h has held a known time from an earlier parse, so the parser must reset both fields and not
  // just leave them alone.
  EXPECT_FALSE(h.mtimeKnown);
  EXPECT_EQ(h.mtime, 0u);
}

TEST(Rar4FileHeader, NameEncodings) {
  struct Case {
    const char* what;
    std::string field;
    std::uint16_t flags;
    std::u16string name;
  };
  // Byte 82 is an e with acute in code page 437 but a quotation mark in Windows-1252. With flag
  // 0x0200 a field without a zero byte is UTF-8, and one with it is the encoded form. There 04 is
  // the high byte and 40 gives code 1, then code 0: 16 joins the high byte to make U+0416, and a
  // stands for itself.
  const std::vector<Case> cases = {
      {"OEM code page, not ANSI", std::string("caf\x82", 4), 0, u"caf\u00e9"},
      {"OEM stops at a zero byte", std::string("ab\0cd", 5), 0, u"ab"},
      {"UTF-8 with the Unicode flag", "caf\xc3\xa9", 0x0200, u"caf\u00e9"},
      {"encoded Unicode name",
       std::string("Za\0\x04\x40\x16"
                   "a",
                   7),
       0x0200, u"\u0416a"},
      {"backslashes become slashes", "dir\\file", 0, u"dir/file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rar4File f = PlainFile("", 0);
    f.nameField = c.field;
    f.flags = c.flags;
    Rar4FileHeader h;
    ASSERT_TRUE(Parse(Rar4Writer().File(f).Bytes(), &h));
    EXPECT_EQ(h.name, c.name);
  }
}

// After the plain name and its zero come one high byte and then flag bytes, each holding up to
// four two-bit codes, highest bits first, followed by the bytes those codes use.
TEST(Rar4UnicodeName, Codes) {
  struct Case {
    const char* what;
    std::string field;
    std::u16string name;
  };
  // C0 starts with code 3, a run whose length is the next byte's low seven bits plus 2: 02 copies
  // 4 characters. In 82 the top bit announces a correction byte: a is 61, plus 01 gives 62, and
  // high byte 04 makes U+0462. 7F asks for 129 characters, yet only ab comes out. Code 2 with one
  // byte left gives an empty name, not the plain one.
  const std::vector<Case> cases = {
      {"code 0: byte as character",
       std::string("ab\0\0\x00"
                   "ab",
                   7),
       u"ab"},
      {"code 2: low and high byte", std::string("x\0\0\x80\x16\x04", 6), u"\u0416"},
      {"code 3: run copies the plain name", std::string("abcd\0\0\xC0\x02", 8), u"abcd"},
      {"code 3 with correction and high byte", std::string("abcd\0\x04\xC0\x82\x01", 9),
       u"\u0462\u0463\u0464\u0465"},
      {"code whose bytes are missing ends", std::string("ab\0\0\x80\x41", 6), u""},
      {"no high byte", std::string("ab\0", 3), u""},
      {"no zero byte", std::string("ab", 2), u""},
      {"output stops at the field size", std::string("ab\0\0\xC0\x7F", 6), u"ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The size is passed along because the fields contain zero bytes, which would end a C string
    // early.
    EXPECT_EQ(DecodeRar4UnicodeName(reinterpret_cast<const std::uint8_t*>(c.field.data()),
                                    c.field.size()),
              c.name);
  }
}

}  // namespace
}  // namespace crateview
