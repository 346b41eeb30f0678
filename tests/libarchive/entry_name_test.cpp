// The choice among libarchive's name forms, as libarchive fills them in the
// situations measured on both systems.
#include "libarchive/entry_name.h"

#include <gtest/gtest.h>

#include <string>

namespace crateview {
namespace {

struct NameFormsCase {
  const char* what;
  const char* bytes;
  const wchar_t* wide;
  const char* utf8;
  std::u16string expected;
};

class EntryNameForms : public ::testing::TestWithParam<NameFormsCase> {};

TEST_P(EntryNameForms, GiveTheRightName) {
  const NameFormsCase& c = GetParam();
  EXPECT_EQ(ChooseEntryName(c.bytes, c.wide, c.utf8), c.expected) << c.what;
}

// Bytes that are not UTF-8: the OEM code page on Windows (437 in the test
// prefix), U+FFFD elsewhere.
#if defined(_WIN32)
const std::u16string kCp866Bytes = u"\u00c5\u00c9";
const std::u16string kLatin1Bytes = u"Cr\u03a6me";
#else
const std::u16string kCp866Bytes = u"\ufffd\ufffd";
const std::u16string kLatin1Bytes = u"Cr\ufffdme";
#endif

INSTANTIATE_TEST_SUITE_P(
    Measured, EntryNameForms,
    ::testing::Values(
        NameFormsCase{"declared set, Windows C locale: only the wide form", nullptr,
                      L"\u041f\u0440\u0438\u0432\u0435\u0442", nullptr,
                      u"\u041f\u0440\u0438\u0432\u0435\u0442"},
        NameFormsCase{"declared set, UTF-8 thread locale: all three forms",
                      "\xd0\x9f\xd1\x80\xd0\xb8", L"\u041f\u0440\u0438", "\xd0\x9f\xd1\x80\xd0\xb8",
                      u"\u041f\u0440\u0438"},
        NameFormsCase{"undeclared UTF-8 bytes, Windows C locale: bytes widened one by one",
                      "\xd0\x9f\xd1\x80", L"\u00d0\u009f\u00d1\u0080", "\xc3\x90\xc2\x9f",
                      u"\u041f\u0440"},
        NameFormsCase{"declared Latin name, Windows C locale: Latin-1 bytes widened", "Cr\xe8me",
                      L"Cr\u00e8me", "Cr\xc3\xa8me", kLatin1Bytes},
        NameFormsCase{"undeclared bytes no conversion can decode", "\x8f\x90", nullptr, nullptr,
                      kCp866Bytes},
        NameFormsCase{"emoji outside the Basic Multilingual Plane", nullptr, L"\U0001F600.txt",
                      nullptr, u"\U0001F600.txt"},
        NameFormsCase{"only the UTF-8 form", nullptr, nullptr, "\xe6\xbc\xa2.txt", u"\u6f22.txt"},
        NameFormsCase{"empty forms", "", L"", "", u""},
        NameFormsCase{"no form at all", nullptr, nullptr, nullptr, u""},
        NameFormsCase{"ASCII", "dir\\a.txt", L"dir\\a.txt", "dir\\a.txt", u"dir\\a.txt"}));

struct StoredBytesCase {
  const char* what;
  const wchar_t* wide;  // archive_entry_pathname_w in the "C" locale
  bool asked;           // whether code page 437 could be asked for
  const char* bytes;    // archive_entry_pathname in code page 437
  std::u16string expected;
};

class DeclaredOrStoredNames : public ::testing::TestWithParam<StoredBytesCase> {};

TEST_P(DeclaredOrStoredNames, FollowWhatLibarchiveConverted) {
  const StoredBytesCase& c = GetParam();
  const std::u16string name = ChooseDeclaredOrStoredName(c.wide, [&](const char** bytes) {
    *bytes = c.bytes;
    return c.asked;
  });
  EXPECT_EQ(name, c.expected) << c.what;
}

// Only names whose wide form lies in U+0080..U+00FF need the bytes.
TEST(DeclaredOrStoredNames, AskForTheBytesOnlyWhenTheWideFormCouldBeWidenedBytes) {
  for (const wchar_t* wide : {L"plain.txt", L"\u041f\u0440.txt", L"Gr\u00f6\u00dfe \u6f22"}) {
    bool asked = false;
    ChooseDeclaredOrStoredName(wide, [&](const char**) { return asked = true; });
    EXPECT_FALSE(asked);
  }
}

#if defined(_WIN32)
const std::u16string kOem437Latin = u"Gr\u00f6\u00dfe";  // "Gr\x94\xe1e" in code page 437
#else
const std::u16string kOem437Latin = u"Gr\ufffd\ufffde";
#endif

INSTANTIATE_TEST_SUITE_P(
    Measured, DeclaredOrStoredNames,
    ::testing::Values(
        StoredBytesCase{"declared Cyrillic", L"\u041f\u0440\u0438", true, nullptr,
                        u"\u041f\u0440\u0438"},
        StoredBytesCase{"ASCII", L"dir\\a.txt", true, "dir\\a.txt", u"dir\\a.txt"},
        StoredBytesCase{"declared Latin name, converted to code page 437", L"Gr\u00f6\u00dfe", true,
                        "Gr\x94\xe1e", u"Gr\u00f6\u00dfe"},
        StoredBytesCase{"declared Latin name code page 437 cannot hold", L"na\u00efve caf\u00e9",
                        true, nullptr, u"na\u00efve caf\u00e9"},
        StoredBytesCase{"stored UTF-8 bytes", L"Gr\u00c3\u00b6\u00c3\u009fe", true,
                        "Gr\xc3\xb6\xc3\x9f" "e", u"Gr\u00f6\u00dfe"},
        StoredBytesCase{"stored OEM bytes", L"Gr\u0094\u00e1e", true, "Gr\x94\xe1" "e",
                        kOem437Latin},
        StoredBytesCase{"no code page to ask in: read as stored bytes", L"Gr\u0094\u00e1e", false,
                        nullptr, kOem437Latin}));

}  // namespace
}  // namespace crateview
