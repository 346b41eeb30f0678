// JAR manifest main-section parsing.
#include "extract/manifest.h"

#include "config/text_norm.h"

namespace crateview {

std::vector<std::u16string> SplitLines(const std::u16string& text) {
  std::vector<std::u16string> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(u'\n', start);
    std::size_t stop = end == std::u16string::npos ? text.size() : end;
    std::size_t length = stop - start;
    if (length > 0 && text[stop - 1] == u'\r') --length;
    lines.emplace_back(text, start, length);
    if (end == std::u16string::npos) break;
    start = end + 1;
  }
  return lines;
}

std::vector<ManifestAttribute> ParseManifestMainSection(const std::u16string& text) {
  std::vector<ManifestAttribute> attributes;
  for (const std::u16string& line : SplitLines(text)) {
    if (line.empty()) break;  // per-entry sections follow; they are never read
    if (line[0] == u' ' && !attributes.empty()) {
      // Continuation text is copied exactly; only the first line of a value
      // was trimmed, so a blank at the end of a folded line is lost.
      attributes.back().value.append(line, 1, std::u16string::npos);
      continue;
    }
    std::size_t colon = line.find(u':');
    if (colon == std::u16string::npos) continue;
    attributes.push_back(
        {TrimWhitespace(line.substr(0, colon)), TrimWhitespace(line.substr(colon + 1))});
  }
  return attributes;
}

std::u16string FindManifestAttribute(const std::u16string& text, const std::u16string& name) {
  for (ManifestAttribute& attribute : ParseManifestMainSection(text)) {
    if (EqualsIgnoreCaseAscii(attribute.name, name)) return std::move(attribute.value);
  }
  return std::u16string();
}

}  // namespace crateview
