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
  const wchar_t* wide;  // archive_entry_pathname_w in the OEM code page
  bool asked;           // whether the "C" locale could be asked for
  const char* bytes;    // archive_entry_pathname in the "C" locale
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

TEST(DeclaredOrStoredNames, AskForTheBytesOnlyWhenTheNameIsNotAscii) {
  bool asked = false;
  EXPECT_EQ(ChooseDeclaredOrStoredName(L"dir\\a.txt", [&](const char**) { return asked = true; }),
            u"dir\\a.txt");
  EXPECT_FALSE(asked);
}

// Stored bytes that are not UTF-8, in the OEM code page (437 in the test
// prefix) on Windows; U+FFFD elsewhere.
#if defined(_WIN32)
const std::u16string kStoredOem = u"Gr\u00f6\u00dfe";  // "Gr\x94\xe1e"
#else
const std::u16string kStoredOem = u"Gr\ufffd\ufffde";
#endif

// The forms as measured with the project's archive.dll under wine.
INSTANTIATE_TEST_SUITE_P(
    Measured, DeclaredOrStoredNames,
    ::testing::Values(
        StoredBytesCase{"declared Cyrillic: no form in the C locale", L"\u041f\u0440\u0438", true,
                        nullptr, u"\u041f\u0440\u0438"},
        StoredBytesCase{"declared Latin name: its Latin-1 bytes in the C locale",
                        L"Gr\u00f6\u00dfe", true, "Gr\xf6\xdf" "e", u"Gr\u00f6\u00dfe"},
        StoredBytesCase{"declared name narrowed with question marks",
                        L"\u00e9\u6f22\U0001F600", true, "\xe9???", u"\u00e9\u6f22\U0001F600"},
        StoredBytesCase{"stored UTF-8 bytes, decoded in the OEM code page",
                        L"Gr\u251c\u2562\u251c\u0192e", true, "Gr\xc3\xb6\xc3\x9f" "e",
                        u"Gr\u00f6\u00dfe"},
        StoredBytesCase{"stored bytes that are not UTF-8", L"Gr\u00f6\u00dfe", true,
                        "Gr\x94\xe1" "e", kStoredOem},
        StoredBytesCase{"stored bytes a reader decoded itself: a name in UTF-16 only",
                        L"\u00d2/\u00e9\u255b", true, nullptr, u"\u00d2/\u00e9\u255b"},
        StoredBytesCase{"no C locale to ask in", L"Gr\u251c\u2562e", false, nullptr,
                        u"Gr\u251c\u2562e"}));

}  // namespace
}  // namespace crateview
