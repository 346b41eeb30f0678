// The choice among libarchive's name forms, as libarchive fills them in the
// situations measured on both systems.
#include "libarchive/entry_name.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace crateview {
namespace {

// The legacy code page of the cases measured before it could be set: the
// OEM code page on Windows (437 in the test prefix), none elsewhere.
#if defined(_WIN32)
const unsigned kSystemLegacy = platform::CodePageNumber(platform::CodePage::kOem);
#else
// Zero stands for no legacy code page: bytes that are not UTF-8 then become U+FFFD instead of
// being decoded.
const unsigned kSystemLegacy = 0;
#endif

// One entry name in the three forms libarchive can offer. A null pointer is a form it could not
// give, which differs from an empty string, a form that is there but holds nothing.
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
  EXPECT_EQ(ChooseEntryName(c.bytes, c.wide, c.utf8, kSystemLegacy), c.expected) << c.what;
}

// Bytes that are not UTF-8: the OEM code page on Windows (437 in the test
// prefix), U+FFFD elsewhere.
#if defined(_WIN32)
const std::u16string kCp866Bytes = u"\u00c5\u00c9";
// Byte E8 is U+03A6 in code page 437, though the wide form of that case says U+00E8. The stored
// byte is what counts, not its widened copy.
const std::u16string kLatin1Bytes = u"Cr\u03a6me";
#else
// One U+FFFD for each byte that cannot be decoded, so 8F 90 gives two.
const std::u16string kCp866Bytes = u"\ufffd\ufffd";
// E8 would open a three-byte sequence, but "m" cannot continue it. Only E8 is replaced and the
// "me" after it survives.
const std::u16string kLatin1Bytes = u"Cr\ufffdme";
#endif

// The cases fix an order of preference. Stored bytes win when present: as UTF-8 if valid (D0 9F D1
// 80 gives U+041F U+0440, whatever the wide form says), else in the legacy code page. Without
// bytes the wide form is taken, and the UTF-8 form only when it is alone. With no form at all the
// name is empty, not an error. The emoji case also covers the differing width of wchar_t: a
// surrogate pair on Windows, a single unit on Linux that has to be split.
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

// Here libarchive was told to decode undeclared names in the carrier code page, so the wide text
// may be a declared name or stored bytes seen through that code page. The choice has to be made
// from the text alone.
struct CarriedCase {
  const char* what;
  const wchar_t* wide;  // archive_entry_pathname_w
  unsigned carrier;     // the code page given as hdrcharset
  std::u16string expected;
};

class CarriedNames : public ::testing::TestWithParam<CarriedCase> {};

TEST_P(CarriedNames, AreStoredBytesOnlyWhenTheCarrierHoldsThem) {
  const CarriedCase& c = GetParam();
  // Turns the text back into carrier bytes where that is possible, then reads those bytes like any
  // stored name. Text the carrier cannot hold cannot have come from it and stays as it is.
  EXPECT_EQ(ChooseCarriedName(c.wide, c.carrier, kSystemLegacy), c.expected) << c.what;
}

// Stored bytes of no UTF-8 ("Gr\x94\xe1", "\x8f\x90") in the OEM code page,
// 437 in the test prefix, on Windows; U+FFFD for each elsewhere.
#if defined(_WIN32)
const std::u16string kStoredLatin = u"Gr\u00f6\u00df";
// Bytes 8F 90 in code page 437. Two cases reach them: one through the carrier 437, the other
// through U+03A0 U+03A1, which are the same bytes in code page 737.
const std::u16string kStoredPair = u"\u00c5\u00c9";
#else
// The ASCII letters stay; each of the two bytes after them gives its own U+FFFD.
const std::u16string kStoredLatin = u"Gr\ufffd\ufffd";
const std::u16string kStoredPair = u"\ufffd\ufffd";
#endif

// Traced for carrier 866: U+2568 U+042F U+2564 U+0410 are the bytes D0 9F D1 80, valid UTF-8 for
// U+041F U+0440. The 437 case shows the limit of the method: a declared name that the carrier can
// hold looks like stored bytes and is read as such. With the double-byte carrier 932 the text is
// not converted back at all.
INSTANTIATE_TEST_SUITE_P(
    Measured, CarriedNames,
    ::testing::Values(
        CarriedCase{"ASCII", L"dir\\a.txt", 866, u"dir\\a.txt"},
        CarriedCase{"declared Latin name the carrier cannot hold", L"Gr\u00f6\u00dfe", 866,
                    u"Gr\u00f6\u00dfe"},
        CarriedCase{"declared Cyrillic name the carrier cannot hold", L"\u041f\u0440\u0438", 737,
                    u"\u041f\u0440\u0438"},
        CarriedCase{"declared Latin name in the OEM code page, whose bytes are no UTF-8",
                    L"Gr\u00f6\u00df", 437, kStoredLatin},
        CarriedCase{"stored UTF-8 bytes decoded in code page 866", L"\u2568\u042f\u2564\u0410", 866,
                    u"\u041f\u0440"},
        CarriedCase{"stored UTF-8 bytes decoded in code page 737 (double-byte systems)",
                    L"Gr\u251c\u2562\u251c\u03b8e", 737, u"Gr\u00f6\u00dfe"},
        CarriedCase{"stored code page 437 bytes decoded in the carrier 437", L"\u00c5\u00c9", 437,
                    kStoredPair},
        CarriedCase{"stored bytes decoded in code page 737, read in the OEM code page",
                    L"\u03a0\u03a1", 737, kStoredPair},
        CarriedCase{"a double-byte carrier leaves the decoding", L"\u6f22", 932, u"\u6f22"}));

// Bytes as the archive stores them, with the code page to use when they are not UTF-8; 0 means
// there is none.
struct StoredCase {
  const char* what;
  const char* bytes;
  unsigned legacyCodePage;
  std::u16string expected;
};

class StoredNames : public ::testing::TestWithParam<StoredCase> {};

// The same code on every system: the legacy code page comes from the
// settings or the system's default, never from the name's characters.
TEST_P(StoredNames, AreUtf8WhenValidElseInTheLegacyCodePage) {
  const StoredCase& c = GetParam();
  EXPECT_EQ(DecodeStoredName(c.bytes, c.legacyCodePage), c.expected) << c.what;
}

// UTF-8 is tested first, whatever the code page: E2 A8 AF is a Russian word in 866 but also valid
// UTF-8, so it reads as U+2A2F. The German literal is split after \xe1 because the "e" that
// follows is a hex digit and would become part of the escape.
INSTANTIATE_TEST_SUITE_P(
    LegacyCodePages, StoredNames,
    ::testing::Values(
        StoredCase{"valid UTF-8 stays UTF-8 whatever the code page", "\xd1\x82\xd0\xb8\xd0\xbf",
                   866, u"\u0442\u0438\u043f"},
        StoredCase{"cp866 bytes that happen to be UTF-8 stay UTF-8", "\xe2\xa8\xaf.txt", 866,
                   u"\u2a2f.txt"},
        StoredCase{"cp866 Russian", "\x8f\xe0\xa8\xa2\xa5\xe2.txt", 866,
                   u"\u041f\u0440\u0438\u0432\u0435\u0442.txt"},
        StoredCase{"cp850 German",
                   "Gr\x94\xe1"
                   "e.txt",
                   850, u"Gr\u00f6\u00dfe.txt"},
        StoredCase{"cp437 is not cp850", "\xb5", 437, u"\u2561"},
        StoredCase{"Shift-JIS in code page 932", "\x8a\xbf\x8e\x9a.txt", 932, u"\u6f22\u5b57.txt"},
        StoredCase{"GBK in code page 936", "\xba\xba\xd7\xd6", 936, u"\u6c49\u5b57"},
        StoredCase{"Greek in code page 737", "\x80\x81", 737, u"\u0391\u0392"},
        StoredCase{"no legacy code page: U+FFFD for what is not UTF-8", "a\x8f\x90", 0,
                   u"a\ufffd\ufffd"},
        StoredCase{"a code page the system lacks: U+FFFD", "a\x8f", 12345, u"a\ufffd"}));

// Zero means no setting. It and a number the system cannot decode both end at the system default,
// which is compared through the function because its value differs between machines.
TEST(LegacyCodePage, IsTheSettingWhenTheSystemDecodesIt) {
  EXPECT_EQ(ResolveLegacyCodePage(866), 866u);
  EXPECT_EQ(ResolveLegacyCodePage(932), 932u);
  EXPECT_EQ(ResolveLegacyCodePage(0), platform::DefaultLegacyCodePage());
  EXPECT_EQ(ResolveLegacyCodePage(12345), platform::DefaultLegacyCodePage());
}

struct LocaleCase {
  const char* locale;
  unsigned oem;
};

class LocaleLegacyCodePages : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleLegacyCodePages, AreWindowsOemCodePagesOfTheLanguage) {
  EXPECT_EQ(platform::OemCodePageOfLocale(GetParam().locale), GetParam().oem) << GetParam().locale;
}

// The encoding and the modifier do not matter: "fr_FR", "de_DE.UTF-8" and "nl_NL@euro" all give
// 850. The country can: zh_CN gives 936, but zh_TW and zh_HK give 950. The C and POSIX locales, an
// empty name and an unknown language give 0, no legacy code page.
INSTANTIATE_TEST_SUITE_P(
    Languages, LocaleLegacyCodePages,
    ::testing::Values(LocaleCase{"ru_RU.UTF-8", 866}, LocaleCase{"uk_UA.UTF-8", 866},
                      LocaleCase{"de_DE.UTF-8", 850}, LocaleCase{"fr_FR", 850},
                      LocaleCase{"pt_BR.UTF-8", 850}, LocaleCase{"nl_NL@euro", 850},
                      LocaleCase{"en_US.UTF-8", 437}, LocaleCase{"ja_JP.UTF-8", 932},
                      LocaleCase{"zh_CN.UTF-8", 936}, LocaleCase{"zh_TW.UTF-8", 950},
                      LocaleCase{"zh_HK", 950}, LocaleCase{"ko_KR.UTF-8", 949},
                      LocaleCase{"el_GR.UTF-8", 737}, LocaleCase{"tr_TR.UTF-8", 857},
                      LocaleCase{"pl_PL.UTF-8", 852}, LocaleCase{"lt_LT.UTF-8", 775},
                      LocaleCase{"he_IL.UTF-8", 862}, LocaleCase{"ar_EG.UTF-8", 720},
                      LocaleCase{"C", 0}, LocaleCase{"POSIX", 0}, LocaleCase{"C.UTF-8", 0},
                      LocaleCase{"", 0}, LocaleCase{"xx_YY", 0}));

}  // namespace
}  // namespace crateview
