// The choice among libarchive's three name forms, as libarchive fills them in
// the situations measured on both systems.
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

// Undecodable bytes: the ANSI code page on Windows, U+FFFD elsewhere.
#if defined(_WIN32)
const std::u16string kCp866Bytes = u"\u008f\u0090";
const std::u16string kLatin1Bytes = u"Cr\u00e8me";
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

}  // namespace
}  // namespace crateview
