// Entry text decoding and the manifest name test.
#include "extract/entry_text.h"

#include "base/byte_order.h"
#include "config/text_norm.h"
#include "platform/platform.h"
#include "text/text_convert.h"

namespace crateview {
namespace {

// Needs size of at least 2, because size - 2 is unsigned and would wrap; both calls have already
// matched the two mark bytes. With 7 bytes, units is (7 - 2) / 2 = 2 and the last byte is never
// read.
std::u16string DecodeUtf16(const std::uint8_t* data, std::size_t size, bool bigEndian) {
  std::u16string text;
  std::size_t units = (size - 2) / 2;
  text.resize(units);
  const std::uint8_t* p = data + 2;
  for (std::size_t i = 0; i < units; ++i, p += 2) text[i] = bigEndian ? Be16(p) : Le16(p);
  return text;
}

}  // namespace

std::u16string DecodeEntryText(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size == 0) return std::u16string();
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) return DecodeUtf16(data, size, false);
  if (size >= 2 && data[0] == 0xFE && data[1] == 0xFF) return DecodeUtf16(data, size, true);
  if (size > 2 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
    data += 3;
    size -= 3;
  }
  const char* bytes = reinterpret_cast<const char*>(data);
  std::u16string text;
  if (platform::MultiByteToWide(platform::CodePage::kUtf8, bytes, size, /*strict=*/true, &text) &&
      !text.empty()) {
    return text;
  }
  // Size is zero here only when the input was nothing but the three mark bytes, so the ANSI
  // fallback always gets at least one byte.
  if (size == 0) return std::u16string();
  return AnsiToWide(bytes, static_cast<std::ptrdiff_t>(size));
}

// Asked for every entry of every scan, so the last path element is compared
// in place rather than copied out.
bool IsManifestName(const std::u16string& name) {
  static constexpr char16_t kLowerName[] = u"manifest.mf";
  constexpr std::size_t kLength = sizeof(kLowerName) / sizeof(kLowerName[0]) - 1;
  // Keeps the subtraction below from wrapping for names shorter than 11 characters.
  if (name.size() < kLength) return false;
  const std::size_t start = name.size() - kLength;
  // A bare "MANIFEST.MF" has start 0 and needs no separator; "xmanifest.mf" is refused because 'x'
  // precedes the match.
  if (start > 0 && name[start - 1] != u'/' && name[start - 1] != u'\\') return false;
  for (std::size_t i = 0; i < kLength; ++i) {
    char16_t c = name[start + i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    // Only the entry name is folded, so kLowerName must stay in lower case.
    if (c != kLowerName[i]) return false;
  }
  return true;
}

}  // namespace crateview
