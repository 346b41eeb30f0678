// Entry names from libarchive's name forms.
#include "libarchive/entry_name.h"

#include <cstdint>
#include <cstring>

#include "libarchive/archive_library.h"
#include "platform/platform.h"
#include "platform/thread_locale.h"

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

// True when `bytes` is what libarchive makes of `wide` in the "C" locale: each
// character below U+0100 as that byte, any other as "?".
bool IsCLocaleNarrowing(const wchar_t* wide, const char* bytes) {
  for (; *wide != L'\0' && *bytes != '\0'; ++wide, ++bytes) {
    const auto c = static_cast<std::uint32_t>(*wide);
    const auto b = static_cast<unsigned char>(*bytes);
    if (c > 0xFF ? b != '?' : b != c) return false;
  }
  return *wide == L'\0' && *bytes == '\0';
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

std::u16string ChooseDeclaredOrStoredName(
    const wchar_t* wide, const std::function<bool(const char** bytes)>& bytesInCLocale) {
  if (IsAscii(wide)) return WideToUtf16(wide);
  const char* bytes = nullptr;
  if (bytesInCLocale(&bytes) && !IsEmpty(bytes) && !IsCLocaleNarrowing(wide, bytes)) {
    return DecodeStoredName(bytes);
  }
  return WideToUtf16(wide);
}

std::u16string ReadEntryName(const ArchiveApi& api, const platform::CRuntimeLocale* runtime,
                             struct archive_entry* entry) {
#if defined(_WIN32)
  if (runtime != nullptr) {
    const wchar_t* wide = api.archive_entry_pathname_w(entry);
    if (!IsEmpty(wide)) {
      return ChooseDeclaredOrStoredName(wide, [&](const char** bytes) {
        const platform::ScopedThreadCLocale cLocale(*runtime);
        if (!cLocale.Active()) return false;
        *bytes = api.archive_entry_pathname(entry);
        return true;
      });
    }
  }
#else
  (void)runtime;
#endif
  return ChooseEntryName(api.archive_entry_pathname(entry), api.archive_entry_pathname_w(entry),
                         api.archive_entry_pathname_utf8(entry));
}

}  // namespace crateview
