// Entry names from libarchive's name forms.
#include "libarchive/entry_name.h"

#include <cstdint>
#include <cstring>

#include "base/format_family.h"
#include "config/text_norm.h"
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

std::u16string DecodeStoredName(const char* bytes, unsigned legacyCodePage) {
  const std::size_t size = std::strlen(bytes);
  std::u16string out;
  if (platform::MultiByteToWide(platform::CodePage::kUtf8, bytes, size, /*strict=*/true, &out) &&
      !out.empty()) {
    return out;
  }
  // Tools that declare nothing store names in the code page of the system
  // that wrote them (the OEM code page, by zip's convention, on Windows).
  out.clear();
  if (legacyCodePage != 0 && platform::CodePageToWide(legacyCodePage, bytes, size, &out) &&
      !out.empty()) {
    return out;
  }
  out.clear();
  platform::MultiByteToWide(platform::CodePage::kUtf8, bytes, size, /*strict=*/false, &out);
  return out;
}

unsigned ResolveLegacyCodePage(int setting) {
  if (setting > 0) {
    std::u16string probe;
    if (platform::CodePageToWide(static_cast<unsigned>(setting), "A", 1, &probe) && probe == u"A") {
      return static_cast<unsigned>(setting);
    }
  }
  return platform::DefaultLegacyCodePage();
}

std::u16string ChooseEntryName(const char* bytes, const wchar_t* wide, const char* utf8,
                               unsigned legacyCodePage) {
  if (IsEmpty(bytes)) {
    if (!IsEmpty(wide)) return WideToUtf16(wide);
    return IsEmpty(utf8) ? std::u16string() : DecodeStoredName(utf8, legacyCodePage);
  }
  if (!IsEmpty(wide) && !IsByteWidening(wide, bytes)) return WideToUtf16(wide);
  return DecodeStoredName(bytes, legacyCodePage);
}

namespace {

// Greek (DOS): single-byte, in every Windows, and without any Latin-1,
// Cyrillic or East Asian letter.
constexpr unsigned kForeignCarrier = 737;

}  // namespace

void NameReading::ApplyTo(const ArchiveApi& api, struct archive* a) {
  handle = a;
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

const NameDeclarations* NameReading::DeclarationsOf(int formatFamily) const {
  if (!loaded_) {
    loaded_ = true;
    const unsigned carrier = CarrierOf(formatFamily);
    if (loadStoredNames && carrier != 0) {
      const std::vector<StoredName> names = loadStoredNames(formatFamily);
      if (!names.empty()) {
        declarations_ = std::make_unique<NameDeclarations>(names, carrier, legacyCodePage);
      }
    }
  }
  return declarations_.get();
}

NameReading SystemNameReading(unsigned legacyCodePage) {
  NameReading reading;
  reading.legacyCodePage = legacyCodePage;
#if defined(_WIN32)
  const unsigned legacy =
      legacyCodePage != 0 ? legacyCodePage : platform::CodePageNumber(platform::CodePage::kOem);
  const unsigned singleByte = platform::IsSingleByteCodePage(legacy) ? legacy : kForeignCarrier;
  reading.carriers = {{"zip", kFormatFamilyZip, singleByte},
                      {"tar", kFormatFamilyTar, singleByte},
                      {"rar", kFormatFamilyRar, singleByte},
                      {"cab", kFormatFamilyCab, legacy},
                      {"lha", kFormatFamilyLha, legacy}};
#endif
  return reading;
}

NameReading SystemNameReading() { return SystemNameReading(ResolveLegacyCodePage(0)); }

std::u16string ChooseCarriedName(const wchar_t* wide, unsigned carrier, unsigned legacyCodePage) {
  const std::u16string text = WideToUtf16(wide);
  if (IsAscii(wide)) return text;
  std::string bytes;
  if (!platform::WideToSingleByteExactly(carrier, text, &bytes)) return text;
  return DecodeStoredName(bytes.c_str(), legacyCodePage);
}

bool IsNameConversionWarning(const char* message) {
  if (message == nullptr) return false;
  // "Pathname cannot be converted from ..." (zip, cab, lha, rar, ...) or
  // "Pathname can't be converted from ..." (tar).
  return std::strncmp(message, "Pathname can", 12) == 0 &&
         std::strstr(message, " be converted ") != nullptr;
}

namespace {

// `bytes` widened unit by unit, '\\' as '/', when every byte is ASCII; false
// (and `name` unspecified) otherwise.
bool WidenAsciiPath(const char* bytes, std::u16string* name) {
  const std::size_t size = std::strlen(bytes);
  name->resize(size);
  char16_t* out = &(*name)[0];
  unsigned char all = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    all |= byte;
    out[i] = byte == '\\' ? u'/' : byte;
  }
  return all < 0x80;
}

}  // namespace

void ReadEntryName(const ArchiveApi& api, const NameReading& reading, int format, bool headerWarned,
                   struct archive_entry* entry, std::u16string* name) {
  if (reading.exactMultibyte && reading.carriers.empty()) {
    // Every branch below gives such a name as its ASCII text: the wide form
    // holds the same characters, and stored bytes that are ASCII decode to
    // themselves.
    const char* bytes = api.archive_entry_pathname(entry);
    if (!IsEmpty(bytes) && WidenAsciiPath(bytes, name)) return;
  }
  *name = ReadEntryName(api, reading, format, headerWarned, entry);
  UseForwardSlashes(*name);
}

std::u16string ReadEntryName(const ArchiveApi& api, const NameReading& reading, int format,
                             bool headerWarned, struct archive_entry* entry) {
  const int family = format & kFormatFamilyMask;
  const wchar_t* wide = api.archive_entry_pathname_w(entry);
  const bool unconverted = headerWarned && reading.handle != nullptr &&
                           IsNameConversionWarning(api.archive_error_string(reading.handle));
  if (!IsEmpty(wide) && !unconverted) {
    const unsigned carrier = reading.CarrierOf(family);
    if (carrier != 0) {
      std::u16string text = WideToUtf16(wide);
      if (IsAscii(wide)) return text;
      // Undeclared names come decoded from the carrier: a character a
      // single-byte carrier lacks means libarchive converted a declared one.
      std::string bytes;
      const bool carried = platform::WideToSingleByteExactly(carrier, text, &bytes);
      if (!carried && platform::IsSingleByteCodePage(carrier)) return text;
      const auto declared = [&](std::u16string* name) {
        const NameDeclarations* declarations = reading.DeclarationsOf(family);
        std::u16string key = text;
        UseForwardSlashes(key);
        return declarations != nullptr && declarations->Find(key, name);
      };
      std::u16string name;
      switch (family) {
        case kFormatFamilyTar:
          // ustar, GNU and v7 headers declare nothing; a pax header declares
          // its path unless it says hdrcharset=BINARY.
          if (format != kFormatTarPaxInterchange && format != kFormatTarPaxRestricted) {
            return carried ? DecodeStoredName(bytes.c_str(), reading.legacyCodePage) : text;
          }
          return declared(&name) ? name : text;
        case kFormatFamilyZip:
        case kFormatFamilyCab:
        case kFormatFamilyRar:
          if (declared(&name)) return name;
          break;
        case kFormatFamilyLha:
          return text;
        default:
          break;
      }
      return ChooseCarriedName(wide, carrier, reading.legacyCodePage);
    }
    if (family == kFormatFamily7Zip || family == kFormatFamilyXar || family == kFormatFamilyRar5 ||
        format == kFormatIso9660Plain) {
      return WideToUtf16(wide);
    }
  }
  return ChooseEntryName(api.archive_entry_pathname(entry), wide,
                         api.archive_entry_pathname_utf8(entry), reading.legacyCodePage);
}

}  // namespace crateview
