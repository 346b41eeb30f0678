// Name declarations read from zip central directories and cab file records
// built byte by byte, and their index by what libarchive makes of each name.
#include "libarchive/name_declarations.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_support/byte_order.h"

namespace crateview {
namespace {

using test::Put16;
using test::Put32;

struct ZipName {
  std::string bytes;
  std::uint16_t flags;
  std::string extra;
};

// A central directory and its end record, preceded by `prefix` (local
// headers are not read for names).
std::string ZipDirectory(const std::vector<ZipName>& names, const std::string& prefix = "") {
  std::string directory;
  for (const ZipName& name : names) {
    std::string record;
    Put32(record, 0x02014b50);
    Put16(record, 20);  // made by
    Put16(record, 20);  // needed
    Put16(record, name.flags);
    record.append(14, '\0');  // method, time, date, CRC-32, packed size
    Put32(record, 0);         // unpacked size
    Put16(record, static_cast<std::uint16_t>(name.bytes.size()));
    Put16(record, static_cast<std::uint16_t>(name.extra.size()));
    record.append(10, '\0');  // comment size, disk, attributes
    Put32(record, 0);         // local header offset
    directory += record + name.bytes + name.extra;
  }
  std::string end;
  Put32(end, 0x06054b50);
  end.append(4, '\0');
  Put16(end, static_cast<std::uint16_t>(names.size()));
  Put16(end, static_cast<std::uint16_t>(names.size()));
  Put32(end, static_cast<std::uint32_t>(directory.size()));
  Put32(end, static_cast<std::uint32_t>(prefix.size()));
  Put16(end, 0);
  return prefix + directory + end;
}

std::string UnicodePathField(const std::string& utf8) {
  std::string field;
  Put16(field, 0x7075);
  Put16(field, static_cast<std::uint16_t>(5 + utf8.size()));
  field += '\x01';
  Put32(field, 0);  // CRC-32 of the name field
  return field + utf8;
}

// "тип.txt" in UTF-8 and in code page 866 (whose bytes happen to be UTF-8 too).
const std::string kTypUtf8 = "\xd1\x82\xd0\xb8\xd0\xbf.txt";
const std::string kTypCp866 = "\xe2\xa8\xaf.txt";
const std::u16string kTyp = u"\u0442\u0438\u043f.txt";

TEST(ZipNames, DeclaredByTheUtf8FlagOrTheUnicodePathField) {
  const std::string zip = ZipDirectory({{"plain.txt", 0, ""},
                                        {kTypUtf8, 0x0800, ""},
                                        {kTypCp866, 0, ""},
                                        {"t?p.txt", 0, UnicodePathField(kTypUtf8)}},
                                       "self-extractor stub");
  MemoryByteSource source(zip.data(), zip.size());
  const std::vector<StoredName> names = ReadZipNames(source);
  ASSERT_EQ(names.size(), 4u);
  EXPECT_FALSE(names[0].declared);
  EXPECT_TRUE(names[1].declared);
  EXPECT_TRUE(names[1].utf8Field);
  EXPECT_EQ(names[1].declaredName, kTyp);
  EXPECT_FALSE(names[2].declared);
  EXPECT_EQ(names[2].bytes, kTypCp866);
  EXPECT_TRUE(names[3].declared);
  EXPECT_FALSE(names[3].utf8Field);
  EXPECT_EQ(names[3].declaredName, kTyp);
}

TEST(ZipNames, NoneWithoutAnEndRecord) {
  std::string zip = ZipDirectory({{"a.txt", 0, ""}});
  zip.resize(zip.size() - 1);
  MemoryByteSource source(zip.data(), zip.size());
  EXPECT_TRUE(ReadZipNames(source).empty());
}

// The names come from the end record whose comment reaches the end of the
// file: a signature inside the comment is passed over, and bytes appended
// after the record leave no record to read by (the header check instead
// falls back to the last record it finds).
TEST(ZipNames, OnlyAnEndRecordThatEndsTheFileIsRead) {
  const std::string zip = ZipDirectory({{"a.txt", 0, ""}});
  std::string commented = zip;
  commented[zip.size() - 2] = 8;  // comment size
  commented += std::string("PK\x05\x06xyzw", 8);
  const struct {
    const char* what;
    std::string bytes;
    std::size_t names;
  } cases[] = {
      {"an end record's signature in the comment", commented, 1},
      {"bytes appended after the end record", zip + "trailing", 0},
  };
  for (const auto& c : cases) {
    MemoryByteSource source(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(ReadZipNames(source).size(), c.names) << c.what;
  }
}

TEST(CabNames, DeclaredByTheUtfAttribute) {
  std::string cab = "MSCF";
  cab.append(12, '\0');
  Put32(cab, 36);  // coffFiles
  cab.append(8, '\0');
  Put16(cab, 2);  // cFiles at 28
  cab.append(6, '\0');
  for (const auto& [name, attributes] :
       {std::pair<std::string, std::uint16_t>{kTypUtf8, 0x80}, {kTypCp866, 0x20}}) {
    cab.append(14, '\0');
    Put16(cab, attributes);
    cab += name + '\0';
  }
  MemoryByteSource source(cab.data(), cab.size());
  const std::vector<StoredName> names = ReadCabNames(source);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[0].declared);
  EXPECT_EQ(names[0].declaredName, kTyp);
  EXPECT_FALSE(names[1].declared);
  EXPECT_EQ(names[1].bytes, kTypCp866);
}

// The name a walk on a Russian system sees, by what libarchive gave: a
// declared "тип.txt" stays as declared, though its characters all lie in the
// carrier 866; the same word stored in code page 866 without a declaration is
// stored bytes that happen to be UTF-8, and reads so.
TEST(NameDeclarations, TellDeclaredNamesFromStoredBytesByTheFlagAlone) {
  StoredName declared;
  declared.bytes = kTypUtf8;
  declared.utf8Field = true;
  declared.declared = true;
  declared.declaredName = kTyp;
  StoredName stored;
  stored.bytes = "dir\\" + kTypCp866;
  StoredName latin;
  latin.bytes = "Gr\x94\xe1.txt";
  const NameDeclarations declarations({declared, stored, latin}, 866, 850);

  std::u16string name;
  ASSERT_TRUE(declarations.Find(kTyp, &name));
  EXPECT_EQ(name, kTyp);
  // libarchive decodes the undeclared bytes in the carrier: "dir/тип.txt"
  // again, but it is the stored bytes E2 A8 AF.
  ASSERT_TRUE(declarations.Find(u"dir/" + kTyp, &name));
  EXPECT_EQ(name, u"dir/\u2a2f.txt");
  ASSERT_TRUE(declarations.Find(u"Gr\u0424\u0441.txt", &name));  // cp866 of 94 E1
  EXPECT_EQ(name, u"Gr\u00f6\u00df.txt");                        // cp850
  EXPECT_FALSE(declarations.Find(u"other.txt", &name));
}

// A declared "тип.txt" and the same word stored in code page 866 give
// libarchive the same text on a Russian system; which entry it came from
// cannot be told, so the index leaves it to the caller.
TEST(NameDeclarations, TextTwoEntriesShareButReadDifferentlyIsLeftOpen) {
  StoredName declared;
  declared.bytes = kTypUtf8;
  declared.utf8Field = true;
  declared.declared = true;
  declared.declaredName = kTyp;
  StoredName stored;
  stored.bytes = kTypCp866;
  const NameDeclarations declarations({declared, stored}, 866, 866);
  std::u16string name;
  EXPECT_FALSE(declarations.Find(kTyp, &name));
}

}  // namespace
}  // namespace crateview
