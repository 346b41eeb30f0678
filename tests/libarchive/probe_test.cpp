// The probe, the ZPAQ signature test and the name tables, with archives built
// in the test and read by the real archive library.
#include "libarchive/probe.h"

#include <gtest/gtest.h>

#include "libarchive/archive_library.h"
#include "scan/scan.h"
#include "test_support/archive_files.h"
#include "test_support/archive_writers.h"
#include "zpaq/zpaq_scan.h"

namespace crateview {
namespace {

using test::FixtureEntry;
using test::TempDir;

// Only for ASCII text in failure messages; each UTF-16 unit is cut down to one char.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

TEST(ProbeNames, GuessAndClassificationFollowTheFormatFamily) {
  struct Case {
    int format;
    std::vector<std::u16string> filters;
    std::u16string guess, formatName, formatChain;
  };
  // The high part of a libarchive format code is the family and the low 16 bits a variant, so
  // 0x30002 counts as tar. For raw data the first filter takes the place of the format: XZ over uu
  // gives "xz" alone. The guess keeps the spelling of the filter name, while the chain is in lower
  // case. An unknown family becomes "archive", and format 0 stays "Regular file" even with a
  // filter.
  const Case cases[] = {
      {0x60000, {}, u"Empty File", u"empty", u"empty"},
      {0x90000, {}, u"Regular file", u"raw", u"raw"},
      {0x90000, {u"gzip"}, u"ARCHIVE gzip", u"gzip", u"gzip"},
      {0x90000, {u"XZ", u"uu"}, u"ARCHIVE XZ", u"xz", u"xz"},
      {0, {}, u"Regular file", u"archive", u"archive"},
      {0, {u"gzip"}, u"Regular file", u"archive", u"archive+gzip"},
      {0x30002, {u"gzip"}, u"ARCHIVE tar+gzip", u"tar", u"tar+gzip"},
      {0x50001, {}, u"ARCHIVE zip", u"zip", u"zip"},
      {0x100000, {u"Fancy"}, u"ARCHIVE rar5+Fancy", u"rar5", u"rar5+fancy"},
      {0x110000, {u"zstd"}, u"ARCHIVE archive+zstd", u"archive", u"archive+zstd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GuessFromFormat(c.format, c.filters), c.guess) << std::hex << c.format;
    const ScanClassification k = ClassifyFormat(c.format, c.filters);
    EXPECT_EQ(k.formatName, c.formatName) << std::hex << c.format;
    EXPECT_EQ(k.formatChain, c.formatChain) << std::hex << c.format;
  }
}

TEST(ProbeNames, ShortNameTables) {
  EXPECT_EQ(ShortFormatName(0xE0000), u"7z");
  EXPECT_EQ(ShortFormatName(0x30004), u"tar");  // a variant keeps its family name
  EXPECT_EQ(ShortFormatName(0x100000), u"rar5");
  // A family without a short name gives an empty string, as do the filter codes 0, 4 and 15 below;
  // callers have to supply their own fallback.
  EXPECT_EQ(ShortFormatName(0x200000), u"");
  EXPECT_EQ(ShortFilterName(1), u"gzip");
  EXPECT_EQ(ShortFilterName(14), u"zstd");
  EXPECT_EQ(ShortFilterName(0), u"");
  EXPECT_EQ(ShortFilterName(4), u"");
  EXPECT_EQ(ShortFilterName(15), u"");
}

TEST(Probe, ZpaqFileIsAnsweredWithoutTheLibrary) {
  TempDir folder;
  // Only the first four bytes look like ZPAQ. The probe still succeeds, so it answers from the
  // signature and does not read the journal.
  const std::u16string path = folder.WriteFile(u"notreally.zpaq", "zPQ\x01 not a journal");
  const ProbeInfo info = ProbeArchive(path);
  EXPECT_TRUE(info.ok);
  EXPECT_EQ(info.format, u"ZPAQ (journaling)");
  EXPECT_EQ(info.filter, u"zpaq");
  EXPECT_EQ(info.lib, u"libzpaq 7.15");
  EXPECT_EQ(info.guess, u"ARCHIVE zpaq");
  EXPECT_EQ(info.error, u"");
}

class ProbeWithLibrary : public testing::Test {
 protected:
  // The check runs ahead of each test of this class. The ZPAQ test stays outside it because it
  // needs no library.
  void SetUp() override { CRATEVIEW_REQUIRE_ARCHIVE_LIBRARY(); }
  TempDir folder_;
};

TEST_F(ProbeWithLibrary, RecognisesFormatsAndFilters) {
  // The second entry is a directory, so the writers also have to produce a header without data.
  const std::vector<FixtureEntry> entries = {{"a.txt", "hello"}, {"b/", "", true}};
  struct Case {
    std::u16string name;
    std::string bytes;
    std::u16string guess;
    std::u16string filter;
  };
  // Plain text and an empty file are successes too: ok says that the file could be read, and guess
  // says whether it is an archive. Compressed text is named by its filter alone, a compressed tar
  // by both format and filter.
  const Case cases[] = {
      {u"a.zip", test::MakeStoredZip(entries), u"ARCHIVE zip", u"none"},
      {u"a.tar", test::MakeUstar(entries), u"ARCHIVE tar", u"none"},
      {u"a.tar.gz", test::MakeGzip(test::MakeUstar(entries)), u"ARCHIVE tar+gzip", u"gzip"},
      {u"a.cpio", test::MakeCpioNewc(entries), u"ARCHIVE cpio", u"none"},
      {u"note.txt", "just some text\n", u"Regular file", u"none"},
      {u"note.txt.gz", test::MakeGzip("just some text\n"), u"ARCHIVE gzip", u"gzip"},
      {u"empty.bin", "", u"Empty File", u"none"},
  };
  for (const Case& c : cases) {
    const ProbeInfo info = ProbeArchive(folder_.WriteFile(c.name, c.bytes));
    SCOPED_TRACE(Narrow(c.name));
    EXPECT_TRUE(info.ok) << Narrow(info.error);
    EXPECT_EQ(info.error, u"");
    EXPECT_EQ(info.guess, c.guess);
    EXPECT_EQ(info.filter, c.filter);
    EXPECT_FALSE(info.format.empty());
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // version open.
    EXPECT_EQ(info.lib.rfind(u"libarchive", 0), 0u) << Narrow(info.lib);
  }
}

TEST_F(ProbeWithLibrary, FileNameOutsideAsciiIsOpened) {
  // The three characters take two, three and four bytes in UTF-8, and the last is a surrogate pair
  // in UTF-16. A path narrowed to a single-byte code page on its way to the library would not find
  // the file.
  const std::u16string path =
      folder_.WriteFile(u"\u00e4\u20ac\U0001F600.zip", test::MakeStoredZip({{"a", "b"}}));
  const ProbeInfo info = ProbeArchive(path);
  EXPECT_TRUE(info.ok) << Narrow(info.error);
  EXPECT_EQ(info.guess, u"ARCHIVE zip");
}

TEST_F(ProbeWithLibrary, MissingFileFailsWithTheLibrarysMessage) {
  const ProbeInfo info = ProbeArchive(folder_.FilePath(u"missing.zip"));
  EXPECT_FALSE(info.ok);
  EXPECT_FALSE(info.error.empty());
  // The guess has a value even when nothing could be opened, while the fields that describe what
  // was read stay empty.
  EXPECT_EQ(info.guess, u"Regular file");
  EXPECT_EQ(info.format, u"");
  EXPECT_EQ(info.filter, u"");
  EXPECT_EQ(info.lib, u"");
}

TEST_F(ProbeWithLibrary, DamagedFirstHeaderIsNotOk) {
  // A zip local header cut short: the format is known, the header is not.
  const std::string zip = test::MakeStoredZip({{"a.txt", "hello"}});
  // The fixed part of a zip local header is 30 bytes. Twenty keep the signature but end before the
  // name, so the guess is still zip although reading the header fails.
  const ProbeInfo info = ProbeArchive(folder_.WriteFile(u"cut.zip", zip.substr(0, 20)));
  EXPECT_FALSE(info.ok);
  EXPECT_FALSE(info.error.empty());
  EXPECT_EQ(info.guess, u"ARCHIVE zip");
}

}  // namespace
}  // namespace crateview
