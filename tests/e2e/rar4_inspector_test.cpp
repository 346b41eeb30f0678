// Damaged RAR 4 archives through the inspector and the built plug-in: after
// one good entry comes a block type libarchive refuses, so the scan columns
// come from the header walker's listing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin_harness.h"
#include "test_support/platform_temp_dir.h"
#include "test_support/rar4_writer.h"

namespace crateview::test {
namespace {

using testing::DosDateTime;
using testing::Rar4File;
using testing::Rar4Writer;

// Entries made here share one time stamp, so they differ in name and size unless a case changes
// further fields.
Rar4File Stored(const std::string& name, std::uint64_t size) {
  return testing::SizedFile(name, size, DosDateTime(2020, 2, 29, 12, 0, 0));
}

// Signature, main header, one entry and a block libarchive gives up on.
Rar4Writer RefusedByLibarchive() {
  Rar4Writer w;
  // The entry "first" has size 0: in the cases built on this it adds one to Entries and nothing to
  // Total size.
  w.Signature().MainHeader().File(Stored("first", 0)).Block(0x70, 0, std::string(4, '\0'));
  return w;
}

// The fragments are searched for one by one, so neither their order nor other columns in the line
// matter.
struct Case {
  const char* what;
  std::string bytes;
  std::vector<std::string> columns;  // fragments of the file's JSON line
};
const char kRar[] = R"({"name":"Format","value":"RAR"})";

// The position in this list decides the file name and the output line a case is matched with; a
// new case can go anywhere.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  {
    Rar4Writer w = RefusedByLibarchive();
    // "first", a.txt and b.txt make 3 entries with 0 + 10 + 20 = 30 bytes. In the raw literals
    // below, \n is JSON's two-character escape, not a line break, so a file's JSON stays on one
    // line.
    w.File(Stored("a.txt", 10)).File(Stored("b.txt", 20));
    cases.push_back(
        {"no end-of-archive block: complete at the end of the file",
         w.Bytes(),
         {kRar, R"({"name":"Entries","value":3})", R"({"name":"Total size","value":30})",
          R"({"name":"Scan complete","value":true})",
          R"({"name":"Entry list","value":"first\na.txt\nb.txt\n"})"}});
  }
  {
    Rar4Writer w = RefusedByLibarchive();
    // Both entries are readable and counted, but the end block's flag says the archive goes on
    // elsewhere, so the scan must not be called complete.
    w.File(Stored("part.bin", 5)).End(0x0001);
    cases.push_back(
        {"another volume follows",
         w.Bytes(),
         {kRar, R"({"name":"Entries","value":2})", R"({"name":"Scan complete","value":false})"}});
  }
  {
    // The host system decides how attributes are read: 0x10 is the Windows directory bit, while
    // 040755 and 0120777 are octal Unix modes for a directory and a symbolic link.
    Rar4File winDir = Stored("docs", 0);
    winDir.attributes = 0x10;
    Rar4File unixDir = Stored("src", 0);
    unixDir.hostOS = 3;
    unixDir.attributes = 040755;
    // The link stores 9 bytes, yet the expected total is 5, from src/main.c alone. It still counts
    // as a file: "first", the link and src/main.c make 3.
    Rar4File link = Stored("src/link", 9);
    link.hostOS = 3;
    link.attributes = 0120777;
    Rar4Writer w = RefusedByLibarchive();
    w.File(winDir).File(unixDir).File(link).File(Stored("src/main.c", 5)).End();
    cases.push_back({"directories of both host systems, a link of size 0",
                     w.Bytes(),
                     {kRar, R"({"name":"Entries","value":5})", R"({"name":"Files","value":3})",
                      R"({"name":"Directories","value":2})", R"({"name":"Total size","value":5})",
                      R"({"name":"Largest entry name","value":"src/main.c"})"}});
  }
  {
    Rar4Writer w = RefusedByLibarchive();
    // Byte 0x82 is an e with acute accent in the common OEM code pages, and C3 A9 is the same
    // letter in UTF-8. The expected text is no raw literal because it needs these byte escapes.
    w.File(Stored(std::string("caf\x82.txt"), 3)).End();
    cases.push_back({"OEM code page name",
                     w.Bytes(),
                     {kRar, "{\"name\":\"Entry list\",\"value\":\"first\\ncaf\xc3\xa9.txt\\n\"}"}});
  }
  {
    // The header announces 100000 bytes but only 50 follow. The header itself is whole, so cut.bin
    // is still counted and listed; only completeness is lost.
    Rar4File cut = Stored("cut.bin", 100000);
    cut.writeData = false;
    Rar4Writer w = RefusedByLibarchive();
    w.File(Stored("a.txt", 10)).File(cut).Raw(std::string(50, 'x'));
    cases.push_back(
        {"packed data past the end of the file",
         w.Bytes(),
         {kRar, R"({"name":"Entries","value":3})", R"({"name":"Scan complete","value":false})",
          R"({"name":"Entry list","value":"first\na.txt\ncut.bin\n"})"}});
  }
  {
    Rar4Writer w = RefusedByLibarchive();
    // The damage hits "c", the last block written so far, so it must come before "d" is added. The
    // walk ends there: "first", "a" and "b" count, and the intact "d" is not reached.
    w.File(Stored("a", 1)).File(Stored("b", 2)).File(Stored("c", 3)).CorruptLastCrc();
    w.File(Stored("d", 4)).End();
    cases.push_back(
        {"header CRC error",
         w.Bytes(),
         {kRar, R"({"name":"Entries","value":3})", R"({"name":"Scan complete","value":false})"}});
  }
  {
    Rar4Writer w = RefusedByLibarchive();
    // The last two bytes are the header size, 5 in little-endian order, less than the 7 bytes of
    // the block header itself. The explicit length is needed because the text contains zero bytes.
    w.File(Stored("a", 1)).Raw(std::string("\0\0\x74\0\0\x05\0", 7));
    cases.push_back(
        {"header size below 7",
         w.Bytes(),
         {kRar, R"({"name":"Entries","value":2})", R"({"name":"Scan complete","value":false})"}});
  }
  {
    // libarchive reads the manifest's Main-Class before it gives up.
    Rar4Writer w;
    // This case builds its own start because the manifest has to come before the refused block,
    // where libarchive can still read it.
    w.Signature().MainHeader();
    w.File(testing::StoredFile("META-INF/MANIFEST.MF", "Main-Class: app.Main\r\n",
                               DosDateTime(2020, 1, 1, 0, 0, 0)));
    // The listing counts the manifest and app/Main.class. JAR Main Class must be empty although
    // the manifest names app.Main.
    w.Block(0x70, 0, std::string(4, '\0')).File(Stored("app/Main.class", 4)).End();
    cases.push_back({"adopted listing drops what the data step found",
                     w.Bytes(),
                     {kRar, R"({"name":"Entries","value":2})",
                      R"({"name":"JAR Main Class","result":"empty"})"}});
  }
  {
    Rar4Writer w = RefusedByLibarchive();
    w.File(Stored("a", 1)).File(Stored("b", 1)).End();
    // The 4096 leading bytes move the signature away from the start of the file. The blocks are of
    // the same kind as above, yet the expected format is "raw" and Entries stays empty.
    cases.push_back(
        {"self-extracting: the walk does not start",
         std::string(4096, 'M') + w.Bytes(),
         {R"({"name":"Format","value":"raw"})", R"({"name":"Entries","result":"empty"})"}});
  }
  return cases;
}

TEST(Rar4ThroughInspector, DamagedArchivesAreListedFromTheirHeaders) {
  TempDir dir;
  const std::vector<Case> cases = Cases();
  // One inspector run takes all files. It is expected to print one line per file in argument
  // order, which ties lines[i] to cases[i].
  std::vector<std::u16string> args = {u"--json"};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Gives casea.rar, caseb.rar and so on; the scheme has letters for 26 cases.
    const std::u16string name =
        u"case" + std::u16string(1, static_cast<char16_t>(u'a' + i)) + u".rar";
    args.push_back(dir.WriteFile(name, cases[i].bytes));
  }
  const ProgramRun run = RunInspector(args);
  // Damaged archives still mean exit code 0: the damage shows in the columns, not as a failed run.
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> lines = OutputLines(run.out);
  // This has to be an ASSERT, as the loop below indexes lines by the number of cases.
  ASSERT_EQ(lines.size(), cases.size()) << run.out;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    for (const std::string& column : cases[i].columns) {
      // EXPECT lets the loop go on, so one run reports every missing fragment of every case.
      EXPECT_NE(lines[i].find(column), std::string::npos) << column << "\n" << lines[i];
    }
  }
}

}  // namespace
}  // namespace crateview::test
