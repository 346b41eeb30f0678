// Fuzz target: the extract methods. The first byte picks the method and its
// options; the rest is text as in fuzz_text.h: its first line is the key
// (attribute, property or expression), the remainder the entry text. The
// bytes after the first also go to the class-header reader.
#include <cstdlib>

#include "config/text_norm.h"
#include "extract/extract_methods.h"
#include "fuzz_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace crateview;
  if (size < 2) return 0;
  const std::uint8_t options = data[0];
  static const char16_t kSeparators[] = {u' ', u'\t', u',', u';', u'\n', u'|'};
  ExtractDef extract;
  extract.method = static_cast<ExtractMethod>(options % 6 == 5 ? 10 : options % 6);
  extract.separator = kSeparators[(options >> 3) % 6];
  extract.stripParameters = (options & 0x40) != 0;
  extract.ignoreCase = (options & 0x80) != 0;
  std::u16string text;
  fuzz::SplitKeyAndText(fuzz::BytesToText(data + 1, size - 1), &extract.key, &text);

  EvaluateExtract(extract, text);
  for (const std::u16string& item : SplitList(text, extract.separator, extract.stripParameters)) {
    if (item.empty() || IsWhitespace(item.front()) || IsWhitespace(item.back())) std::abort();
  }
  if (std::optional<std::int64_t> version = JavaVersionFromText(text)) {
    if (*version < 1 || *version > 99) std::abort();
  }
  JavaVersionFromManifest(text);
  if (std::optional<std::int64_t> version = JavaVersionFromClassHeader(data + 1, size - 1)) {
    if (*version < 1) std::abort();
  }
  return 0;
}
