// Which files make up a set: the names of each scheme, what the first bytes
// of a volume confirm or deny, gaps, a missing first volume, and look-alikes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/crc32.h"
#include "scan/volume_set.h"
#include "test_support/platform_temp_dir.h"

namespace crateview {
namespace {

using test::TempDir;

// Widens each byte to one UTF-16 unit without decoding UTF-8, so it is right for ASCII only. The
// names and texts in the table below must stay ASCII.
std::u16string U16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// A RAR 4 marker and main header with `flags` (0x0001: a volume); the
// header CRC is not looked at when finding sets.
std::string Rar4Head(unsigned flags) {
  // The length is passed because the marker ends in a zero byte, which a plain C string
  // constructor would drop. The same holds for the other byte strings with zeros in them.
  std::string bytes("Rar!\x1A\x07\x00", 7);
  bytes += std::string("\x00\x00\x73", 3);
  // Low byte first: 0x0001 is written as 01 00.
  bytes += static_cast<char>(flags & 0xFF);
  bytes += static_cast<char>(flags >> 8);
  // The header size, 0x000D, counts the whole block: 2 CRC bytes, 1 type, 2 flags, 2 size and 6
  // reserved bytes make 13.
  bytes += std::string("\x0D\x00\x00\x00\x00\x00\x00\x00", 8);
  return bytes;
}

// A RAR 4 end block with `flags` (0x0001: another volume follows), with its
// CRC.
std::string Rar4End(unsigned flags) {
  // The first two bytes only hold the place of the CRC, which can be computed once the rest of the
  // block is there.
  std::string block("\x00\x00\x7B", 3);
  block += static_cast<char>(flags & 0xFF);
  block += static_cast<char>(flags >> 8);
  block += std::string("\x07\x00", 2);
  // The CRC covers the block from its type byte on, so its own two bytes are left out. Only the
  // low 16 bits of the CRC-32 are stored, low byte first.
  const std::uint32_t crc = Crc32(block.data() + 2, block.size() - 2);
  block[0] = static_cast<char>(crc & 0xFF);
  block[1] = static_cast<char>((crc >> 8) & 0xFF);
  return block;
}

// A RAR 5 signature and main header whose archive flags are `flags`.
std::string Rar5Head(unsigned flags) {
  std::string bytes("Rar!\x1A\x07\x01\x00", 8);
  bytes += std::string("\x00\x00\x00\x00", 4);  // CRC-32
  // The size 3 counts the type, the header flags and the archive flags added next. Each is a
  // variable-length number held in one byte, so `flags` must stay below 0x80.
  bytes += std::string("\x03\x01\x00", 3);       // size, type 1 (main), header flags
  bytes += static_cast<char>(flags);
  return bytes;
}

// A 7-Zip start header whose next header lies `offset` bytes after it.
std::string SevenZipHead(std::uint64_t offset, std::uint64_t size) {
  std::string bytes("7z\xBC\xAF\x27\x1C\x00\x04", 8);
  bytes += std::string(4, '\0');  // start header CRC
  // Both numbers are 8 bytes, low byte first. With the CRC after them the start header comes to 32
  // bytes.
  for (std::uint64_t value : {offset, size}) {
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  }
  bytes += std::string(4, '\0');
  // 64 bytes follow the start header. An offset of 10 and a size of 10 end at byte 20 and fit;
  // 5000 and 100 end at 5100, far past the end of the file, so more volumes must follow.
  return bytes + std::string(64, 'x');
}

// One folder of files and what is expected when one of them is asked for. `archive` has a default
// so that rows which don't check it can leave it out.
struct Case {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;  // name, bytes
  std::string asked;
  std::string place;    // "Volume", empty: no set
  std::string missing;  // MissingVolumeText
  std::string archive = "";  // SetArchivePath's file name, when checked
};

TEST(VolumeNames, SchemesGapsAndLookAlikes) {
  const std::string rarVolume = Rar4Head(0x0001);
  // Has no signature of any kind: volumes filled with it can join a set by name alone.
  const std::string data(100, 'd');
  // The total follows the highest number found, not the count of files: 001, 002 and 004 give "4
  // of 4" with volume 3 missing. "or more" is expected where the last volume present shows that
  // another follows. In old RAR numbering .rar comes before .r00, so .r01 is third; in a split zip
  // the .zip comes after .z01 and .z02.
  const std::vector<Case> cases = {
      {"RAR parts, any width",
       {{"m.part01.rar", rarVolume}, {"m.part02.rar", data}, {"m.part03.rar", data}},
       "m.part02.rar",
       "2 of 3",
       "",
       "m.rar"},
      {"RAR 5 parts",
       {{"r5.part1.rar", Rar5Head(0x01)}, {"r5.part2.rar", data}},
       "r5.part1.rar",
       "1 of 2",
       ""},
      {"a self-extracting first volume",
       {{"s.part1.exe", "MZ" + data}, {"s.part2.rar", rarVolume}, {"s.part3.rar", data}},
       "s.part3.rar",
       "3 of 3",
       ""},
      {"old RAR numbering",
       {{"old.rar", rarVolume}, {"old.r00", data}, {"old.r01", data}},
       "old.r01",
       "3 of 3",
       "",
       "old.rar"},
      {"a whole RAR archive named as a part is read alone",
       {{"w.part1.rar", Rar4Head(0)}, {"w.part2.rar", Rar4Head(0)}},
       "w.part2.rar",
       "",
       ""},
      {"a .r00 that is no RAR",
       {{"notes.rar", "text"}, {"notes.r00", "text"}},
       "notes.r00",
       "",
       ""},
      {"a zip split: the .zip is the last",
       {{"z.z01", "PK\x07\x08" + data}, {"z.z02", data}, {"z.zip", data}},
       "z.zip",
       "3 of 3",
       "",
       "z.zip"},
      {"numbered pieces",
       {{"t.tar.gz.001", data}, {"t.tar.gz.002", data}},
       "t.tar.gz.002",
       "2 of 2",
       "",
       "t.tar.gz"},
      {"ZPAQ parts",
       {{"zp001.zpaq", "zPQ"}, {"zp002.zpaq", "zPQ"}, {"zp003.zpaq", "zPQ"}},
       "zp001.zpaq",
       "1 of 3",
       "",
       "zp.zpaq"},
      {"a lone numbered file", {{"report.001", "text"}}, "report.001", "", ""},
      {"a volume numbered far past any other is read alone",
       {{"far.part1.rar", rarVolume}, {"far.part2.rar", data}, {"far.part50000.rar", rarVolume}},
       "far.part50000.rar",
       "",
       ""},
      {"a zip end record claiming thousands of volumes",
       {{"y.z01", "PK\x07\x08" + data},
        {"y.zip", std::string("PK\x05\x06\xFF\xFF\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                              "\x00\x00\x00\x00\x00\x00", 22)}},
       "y.zip",
       "2 of 2",
       ""},
      {"a lone zpaq with a number", {{"backup2024.zpaq", "zPQ"}}, "backup2024.zpaq", "", ""},
      {"a middle volume missing",
       {{"g.7z.001", data}, {"g.7z.002", data}, {"g.7z.004", data}},
       "g.7z.004",
       "4 of 4",
       "volume 3 of 4 (g.7z.003) is missing"},
      {"the second missing, the third there",
       {{"h.part1.rar", rarVolume}, {"h.part3.rar", data}},
       "h.part1.rar",
       "1 of 3",
       "volume 2 of 3 (h.part2.rar) is missing"},
      {"the first volume missing",
       {{"f.part2.rar", rarVolume}, {"f.part3.rar", rarVolume}},
       "f.part3.rar",
       "3 of 3, first volume missing",
       "the first volume (f.part1.rar) is missing"},
      {"a 7-Zip first volume alone whose header lies further on",
       {{"a.7z.001", SevenZipHead(5000, 100)}},
       "a.7z.001",
       "1 of 2 or more",
       "volume 2 (a.7z.002) is missing"},
      {"a whole 7-Zip archive named .001 is read alone",
       {{"b.7z.001", SevenZipHead(10, 10)}},
       "b.7z.001",
       "",
       ""},
      {"a RAR set whose last volume says another follows",
       {{"l.part1.rar", rarVolume + Rar4End(1)}, {"l.part2.rar", rarVolume + Rar4End(1)}},
       "l.part2.rar",
       "2 of 3 or more",
       "volume 3 (l.part3.rar) is missing"},
      {"a RAR set whose last volume is the last",
       {{"e.part1.rar", rarVolume + Rar4End(1)},
        {"e.part2.rar", rarVolume + Rar4End(0) + std::string(9, '\0')}},
       "e.part1.rar",
       "1 of 2",
       ""},
      {"a RAR first volume alone",
       {{"c.part1.rar", rarVolume}},
       "c.part1.rar",
       "1 of 2 or more",
       "volume 2 (c.part2.rar) is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, so that files of one row can't join or fill gaps in the set of
    // another.
    TempDir dir;
    for (const auto& [name, bytes] : c.files) dir.WriteFile(U16(name), bytes);
    // The search starts from the file asked for, which may be any volume of the set, not just the
    // first.
    const VolumeSet set = FindVolumeSet(dir.FilePath(U16(c.asked)));
    if (c.place.empty()) {
      EXPECT_FALSE(set.IsSet());
      continue;
    }
    // A failed ASSERT leaves the whole test, so the rows after it are not run; the EXPECT checks
    // let the loop go on.
    ASSERT_TRUE(set.IsSet());
    // The size stands for "not found": if no volume has the path asked for, the check after the
    // loop fails before the index is used.
    std::size_t index = set.volumes.size();
    for (std::size_t i = 0; i < set.volumes.size(); ++i) {
      if (set.volumes[i].path == dir.FilePath(U16(c.asked))) index = i;
    }
    ASSERT_LT(index, set.volumes.size());
    EXPECT_EQ(index, set.requested);
    EXPECT_EQ(VolumePlaceText(set, index), U16(c.place));
    // Compared for complete sets too: their expected text is empty, so a false report of a missing
    // volume fails here.
    EXPECT_EQ(MissingVolumeText(set), U16(c.missing));
    if (!c.archive.empty()) {
      // The path is that of the set as a whole and need not exist on disk: m.part02.rar gives
      // m.rar, while z.zip gives itself.
      EXPECT_EQ(SetArchivePath(set), dir.FilePath(U16(c.archive)));
    }
  }
}

}  // namespace
}  // namespace crateview
