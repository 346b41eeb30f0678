// Entry text decoding and the manifest name test.
#include "extract/entry_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace crateview {
namespace {

// Checks with tables of cases how raw entry bytes become UTF-16 text and which entry names count
// as a manifest. Decoding goes by a leading mark first, then tries UTF-8, and takes the whole text
// as ANSI if any part of it is not valid UTF-8.
std::u16string Decode(const std::vector<std::uint8_t>& bytes) {
  return DecodeEntryText(bytes.data(), bytes.size());
}

TEST(DecodeEntryText, Cases) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::u16string text;
  };
  // Expected texts with a NUL are built with an explicit length, as a plain literal would end
  // there. The ANSI rows expect Windows-1252, where byte 0x80 is the euro sign.
  const Case cases[] = {
      {"no bytes", {}, u""},
      {"UTF-16 LE", {0xFF, 0xFE, 0x41, 0x00}, u"A"},
      {"UTF-16 LE, odd trailing byte dropped", {0xFF, 0xFE, 0x41, 0x00, 0x42}, u"A"},
      {"UTF-16 LE, mark only", {0xFF, 0xFE}, u""},
      {"UTF-16 LE, mark and one byte", {0xFF, 0xFE, 0x41}, u""},
      {"UTF-16 BE", {0xFE, 0xFF, 0x00, 0x41, 0x20, 0xAC}, u"A\u20AC"},
      {"UTF-16 BE, mark and one byte", {0xFE, 0xFF, 0x41}, u""},
      {"UTF-16 keeps NUL units", {0xFF, 0xFE, 0x00, 0x00, 0x41, 0x00}, std::u16string(u"\0A", 2)},
      {"plain ASCII", {'a', '=', '1'}, u"a=1"},
      {"UTF-8", {'c', 'a', 'f', 0xC3, 0xA9}, u"caf\u00E9"},
      {"UTF-8 with mark", {0xEF, 0xBB, 0xBF, 'h', 0xE2, 0x82, 0xAC}, u"h\u20AC"},
      {"mark only", {0xEF, 0xBB, 0xBF}, u""},
      {"two mark bytes are not a mark", {0xEF, 0xBB}, u"\u00EF\u00BB"},
      {"cut UTF-8 falls back to ANSI as a whole", {'c', 'a', 'f', 0xC3}, u"caf\u00C3"},
      {"invalid UTF-8 after mark: ANSI without the mark",
       {0xEF, 0xBB, 0xBF, 0xE9, 'x'},
       u"\u00E9x"},
      {"Windows-1252 bytes", {0x80, ' ', 0xE9}, u"\u20AC \u00E9"},
      {"embedded NUL in UTF-8", {'a', 0x00, 'b'}, std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes), c.text) << c.what;
}

TEST(IsManifestName, AnyFolderAnyCase) {
  struct Case {
    std::u16string name;
    bool manifest;
  };
  // Only the part behind the last slash or backslash counts, and it has to match in full: a prefix
  // as in XMANIFEST.MF or a suffix as in .bak rules a name out.
  const Case cases[] = {
      {u"META-INF/MANIFEST.MF", true},
      {u"meta-inf/manifest.mf", true},
      {u"MANIFEST.MF", true},
      {u"lib/x/Manifest.Mf", true},
      {u"a\\MANIFEST.MF", true},
      {u"META-INF/MANIFEST.MF.bak", false},
      {u"META-INF/XMANIFEST.MF", false},
      {u"META-INF/", false},
      {u"", false},
  };
  for (const Case& c : cases) {
    // The names are plain ASCII, so copying them unit by unit is enough for the failure message.
    EXPECT_EQ(IsManifestName(c.name), c.manifest) << std::string(c.name.begin(), c.name.end());
  }
}

}  // namespace
}  // namespace crateview
