// Entry names from libarchive's name forms.
#include "libarchive/entry_name.h"

#include <cstdint>
#include <cstring>

#include "libarchive/archive_library.h"
#include "platform/platform.h"

namespace crateview {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsEmpty(const char* text) { return text == nullptr || *text == '\0'; }
bool IsEmpty(const wchar_t* text) { return text == nullptr || *text == L'\0'; }

// UTF-16 on Windows; UTF-32 elsewhere, where code points outside Unicode and
// lone surrogates become U+FFFD.
std::u16string WideToUtf16(const wchar_t* wide) {
  std::u16string out;
  for (; *wide != L'\0'; ++wide) {
    const auto c = static_cast<std::uint32_t>(*wide);
    if (sizeof(wchar_t) == sizeof(char16_t) || c < 0xD800 || (c > 0xDFFF && c < 0x10000)) {
      out.push_back(static_cast<char16_t>(c));
    } else if (c >= 0x10000 && c <= 0x10FFFF) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(kReplacement);
    }
  }
  return out;
}

// True when `wide` is `bytes` with each byte widened to one character: then
// libarchive did not know the name's character set and converted nothing.
bool IsByteWidening(const wchar_t* wide, const char* bytes) {
  for (; *wide != L'\0' && *bytes != '\0'; ++wide, ++bytes) {
    if (static_cast<std::uint32_t>(*wide) != static_cast<unsigned char>(*bytes)) return false;
  }
  return *wide == L'\0' && *bytes == '\0';
}

bool IsAscii(const wchar_t* wide) {
  for (; *wide != L'\0'; ++wide) {
    if (static_cast<std::uint32_t>(*wide) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::u16string DecodeStoredName(const char* bytes) {
  const std::size_t size = std::strlen(bytes);
  std::u16string out;
  if (platform::MultiByteToWide(platform::CodePage::kUtf8, bytes, size, /*strict=*/true, &out) &&
      !out.empty()) {
    return out;
  }
#if defined(_WIN32)
  // Windows tools store names in the OEM code page when they declare none
  // (the zip convention; libarchive itself reads them so once the C runtime
  // names a locale).
  out.clear();
  if (platform::MultiByteToWide(platform::CodePage::kOem, bytes, size, /*strict=*/false, &out) &&
      !out.empty()) {
    return out;
  }
#endif
  out.clear();
  platform::MultiByteToWide(platform::CodePage::kUtf8, bytes, size, /*strict=*/false, &out);
  return out;
}

std::u16string ChooseEntryName(const char* bytes, const wchar_t* wide, const char* utf8) {
  if (IsEmpty(bytes)) {
    if (!IsEmpty(wide)) return WideToUtf16(wide);
    return IsEmpty(utf8) ? std::u16string() : DecodeStoredName(utf8);
  }
  if (!IsEmpty(wide) && !IsByteWidening(wide, bytes)) return WideToUtf16(wide);
  return DecodeStoredName(bytes);
}

namespace {

constexpr int kFamilyTar = 0x30000;
constexpr int kFormatIso9660Plain = 0x40000;  // no Rock Ridge
constexpr int kFamilyZip = 0x50000;
constexpr int kFamilyXar = 0xA0000;
constexpr int kFamilyLha = 0xB0000;
constexpr int kFamilyCab = 0xC0000;
constexpr int kFamilyRar = 0xD0000;
constexpr int kFamily7Zip = 0xE0000;
constexpr int kFamilyRar5 = 0x100000;
constexpr int kFamilyMask = 0xFF0000;

// Greek (DOS): single-byte, in every Windows, and without any Latin-1,
// Cyrillic or East Asian letter.
constexpr unsigned kForeignCarrier = 737;

}  // namespace

void NameReading::ApplyTo(const ArchiveApi& api, struct archive* a) {
  std::vector<Carrier> taken;
  for (const Carrier& carrier : carriers) {
    const std::string option =
        std::string(carrier.module) + ":hdrcharset=CP" + std::to_string(carrier.codePage);
    if (api.archive_read_set_options(a, option.c_str()) == kArchiveOk) taken.push_back(carrier);
  }
  carriers = std::move(taken);
}

unsigned NameReading::CarrierOf(int formatFamily) const {
  for (const Carrier& carrier : carriers) {
    if (carrier.formatFamily == formatFamily) return carrier.codePage;
  }
  return 0;
}

NameReading SystemNameReading() {
  NameReading reading;
#if defined(_WIN32)
  const unsigned oem = platform::CodePageNumber(platform::CodePage::kOem);
  const unsigned singleByte = platform::IsSingleByteCodePage(oem) ? oem : kForeignCarrier;
  reading.carriers = {{"zip", kFamilyZip, singleByte},
                      {"tar", kFamilyTar, singleByte},
                      {"rar", kFamilyRar, singleByte},
                      {"cab", kFamilyCab, oem},
                      {"lha", kFamilyLha, oem}};
#endif
  return reading;
}

std::u16string ChooseCarriedName(const wchar_t* wide, unsigned carrier) {
  const std::u16string text = WideToUtf16(wide);
  if (IsAscii(wide)) return text;
  std::string bytes;
  if (!platform::WideToSingleByteExactly(carrier, text, &bytes)) return text;
  return DecodeStoredName(bytes.c_str());
}

std::u16string ReadEntryName(const ArchiveApi& api, const NameReading& reading, int format,
                             bool headerWarned, struct archive_entry* entry) {
  const int family = format & kFamilyMask;
  const wchar_t* wide = api.archive_entry_pathname_w(entry);
  if (!IsEmpty(wide)) {
    const unsigned carrier = reading.CarrierOf(family);
    if (carrier != 0 && !headerWarned) return ChooseCarriedName(wide, carrier);
    if (family == kFamily7Zip || family == kFamilyXar || family == kFamilyRar5 ||
        format == kFormatIso9660Plain) {
      return WideToUtf16(wide);
    }
  }
  return ChooseEntryName(api.archive_entry_pathname(entry), wide,
                         api.archive_entry_pathname_utf8(entry));
}

}  // namespace crateview
