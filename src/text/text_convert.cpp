// Conversions between UTF-16 and the byte encodings met at the plug-in's
// edges, through the operating system's code-page converters.
#include "text/text_convert.h"

#include <cstring>

#include "platform/platform.h"

namespace crateview {

namespace {

std::u16string Convert(platform::CodePage codePage, const char* data, std::size_t size,
                       bool strict) {
  std::u16string out;
  if (!platform::MultiByteToWide(codePage, data, size, strict, &out)) return {};
  return out;
}

}  // namespace

std::u16string Utf8ToWide(const char* text) {
  if (text == nullptr || text[0] == '\0') return {};
  // Plain ASCII, what most entry names are, is the same text in UTF-16. Every
  // entry of a scan comes through here.
  std::size_t size = 0;
  bool ascii = true;
  for (; text[size] != '\0'; ++size) {
    if (static_cast<unsigned char>(text[size]) >= 0x80) ascii = false;
  }
  if (ascii) return std::u16string(text, text + size);
  std::u16string wide = Convert(platform::CodePage::kUtf8, text, size, /*strict=*/true);
  if (!wide.empty()) return wide;
  // Not valid UTF-8: the archive library handed out bytes in the ANSI code
  // page (names from old archivers), which read better than replacement marks.
  return Convert(platform::CodePage::kAnsi, text, size, /*strict=*/false);
}

std::u16string AnsiToWide(const char* text, std::ptrdiff_t size) {
  if (text == nullptr) return {};
  const std::size_t length = size < 0 ? std::strlen(text) : static_cast<std::size_t>(size);
  if (length == 0) return {};
  return Convert(platform::CodePage::kAnsi, text, length, /*strict=*/false);
}

std::string WideToAnsi(const std::u16string& text) {
  if (text.empty()) return {};
  std::string out;
  if (!platform::WideToMultiByte(platform::CodePage::kAnsi, text, &out)) return {};
  return out;
}

}  // namespace crateview
