// Extract methods over decoded entry text and class-file headers.
#include "extract/extract_methods.h"

#include "base/byte_order.h"
#include "config/rule_regex.h"
#include "config/text_norm.h"
#include "extract/manifest.h"
#include "extract/properties.h"

namespace crateview {
namespace {

constexpr std::size_t kClassHeaderSize = 8;
constexpr std::size_t kClassMajorOffset = 6;
constexpr std::uint8_t kClassMagic[4] = {0xCA, 0xFE, 0xBA, 0xBE};
constexpr unsigned kFirstClassMajor = 45;  // Java 1.0 / 1.1
// Limits only versions parsed from text; the class-header path has a lower bound but does not use
// this one.
constexpr std::int64_t kMaxJavaVersion = 99;
// Numbers are read saturating at this value; anything above 99 is rejected
// anyway, so a long run of digits cannot overflow.
constexpr std::int64_t kNumberCap = 1000000;

FieldValue TextValue(std::u16string text) {
  FieldValue value;
  value.hasValue = true;
  // Copied before the move on the next line; swapping the two would leave fullText without
  // reliable content.
  value.fullText = text;
  value.text = std::move(text);
  return value;
}

// Builds two forms of the same items: "a" and "b" become "a, b" in text and "a", line feed, "b" in
// fullText.
FieldValue ListValue(const std::vector<std::u16string>& items) {
  FieldValue value;
  value.hasValue = true;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      value.text += u", ";
      value.fullText += u'\n';
    }
    value.text += items[i];
    value.fullText += items[i];
  }
  return value;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Leaves pos on the first non-digit, which JavaVersionFromText then tests for a dot. The cap is
// checked before multiplying, so the result can reach 9999999 but no more; later digits are still
// consumed without changing it.
std::int64_t ReadNumber(const std::u16string& text, std::size_t& pos) {
  std::int64_t number = 0;
  for (; pos < text.size() && IsDigit(text[pos]); ++pos) {
    if (number < kNumberCap) number = number * 10 + (text[pos] - u'0');
  }
  return number;
}

}  // namespace

// An attribute or key that is present but empty counts as no value, the same as a missing one.
// RunDataStep then leaves the accumulator's value as it was.
std::optional<FieldValue> EvaluateExtract(const ExtractDef& extract, const std::u16string& text) {
  if (text.empty()) return std::nullopt;
  switch (extract.method) {
    case ExtractMethod::kManifestValue: {
      std::u16string value = FindManifestAttribute(text, extract.key);
      if (value.empty()) return std::nullopt;
      return TextValue(std::move(value));
    }
    case ExtractMethod::kManifestList:
    // The count is taken after SplitList has dropped empty items, so "a,,b" split at ',' counts 2.
    // A count of zero is never reported; it becomes no value.
    case ExtractMethod::kManifestListCount: {
      std::vector<std::u16string> items = SplitList(FindManifestAttribute(text, extract.key),
                                                    extract.separator, extract.stripParameters);
      if (items.empty()) return std::nullopt;
      if (extract.method == ExtractMethod::kManifestList) return ListValue(items);
      FieldValue value;
      value.SetInteger(static_cast<std::int64_t>(items.size()));
      return value;
    }
    case ExtractMethod::kPropertiesKey: {
      std::u16string value = FindPropertyValue(text, extract.key);
      if (value.empty()) return std::nullopt;
      return TextValue(std::move(value));
    }
    case ExtractMethod::kRegex: {
      // Compiled afresh each time: a text extract is evaluated at most once
      // per archive. Compile errors and runaway searches come back as false.
      std::u16string found;
      // A match of zero length is treated like no match.
      if (!RegexSearchFirst(extract.key, extract.ignoreCase, text, &found) || found.empty()) {
        return std::nullopt;
      }
      return TextValue(std::move(found));
    }
    // The class version ends up here if passed in; RunDataStep handles that method itself and does
    // not call this function for it.
    default:
      return std::nullopt;
  }
}

std::vector<std::u16string> SplitList(const std::u16string& value, char16_t separator,
                                      bool stripParameters) {
  std::vector<std::u16string> pieces;
  // Either character selects splitting at any white space, so a blank separator also splits at
  // tabs and line breaks.
  if (separator == u' ' || separator == u'\t') {
    std::size_t pos = 0;
    while (pos < value.size()) {
      while (pos < value.size() && IsWhitespace(value[pos])) ++pos;
      std::size_t start = pos;
      while (pos < value.size() && !IsWhitespace(value[pos])) ++pos;
      // Trailing white space moves pos to the end with nothing collected; the test avoids an empty
      // piece.
      if (pos > start) pieces.push_back(value.substr(start, pos - start));
    }
  } else if (!value.empty()) {
    std::size_t start = 0;
    while (true) {
      std::size_t cut = value.find(separator, start);
      // When no separator is left, npos as the length takes the rest of the string. "a,b," gives
      // "a", "b" and an empty piece, which the second loop drops.
      pieces.push_back(value.substr(start, cut == std::u16string::npos ? cut : cut - start));
      if (cut == std::u16string::npos) break;
      start = cut + 1;
    }
  }
  std::vector<std::u16string> items;
  for (std::u16string& piece : pieces) {
    std::u16string item = TrimWhitespace(piece);
    if (stripParameters) {
      std::size_t semicolon = item.find(u';');
      // The second trim removes blanks that stood before the semicolon: "foo ;v=1" becomes "foo".
      // An item starting with ';' becomes empty and is dropped below.
      if (semicolon != std::u16string::npos) item = TrimWhitespace(item.substr(0, semicolon));
    }
    if (!item.empty()) items.push_back(std::move(item));
  }
  return items;
}

std::optional<std::int64_t> JavaVersionFromClassHeader(const std::uint8_t* data, std::size_t size) {
  // Must come before any indexing: the major version occupies the last two of the eight bytes
  // required.
  if (data == nullptr || size < kClassHeaderSize) return std::nullopt;
  for (std::size_t i = 0; i < sizeof kClassMagic; ++i) {
    if (data[i] != kClassMagic[i]) return std::nullopt;
  }
  const unsigned major = Be16(data + kClassMajorOffset);
  if (major < kFirstClassMajor) return std::nullopt;
  // Major bytes 00 34 are 52, which gives release 8. The check above ensures the result is at
  // least 1.
  return static_cast<std::int64_t>(major) - 44;
}

std::optional<std::int64_t> JavaVersionFromManifest(const std::u16string& manifestText) {
  // The array order is the order of preference. An attribute that is missing, empty or without a
  // usable version lets the next one be tried.
  for (const char16_t* attribute : {u"Build-Jdk-Spec", u"Created-By"}) {
    std::u16string value = FindManifestAttribute(manifestText, attribute);
    if (value.empty()) continue;
    if (std::optional<std::int64_t> version = JavaVersionFromText(value)) return version;
  }
  return std::nullopt;
}

// Only the first run of digits, plus a number directly after its dot, is considered. "17" stays
// 17, and "1.8.0_392" reads 1, then 8, and gives 8.
std::optional<std::int64_t> JavaVersionFromText(const std::u16string& text) {
  std::size_t pos = 0;
  while (pos < text.size() && !IsDigit(text[pos])) ++pos;
  if (pos == text.size()) return std::nullopt;
  std::int64_t version = ReadNumber(text, pos);
  if (pos < text.size() && text[pos] == u'.') {
    ++pos;
    std::int64_t minor = ReadNumber(text, pos);
    // Releases up to 8 were written 1.x.
    if (version == 1 && minor > 0) version = minor;
  }
  // Rejection is final: in "build 2024 jdk 17" the 2024 is out of range and the 17 is never looked
  // at.
  if (version < 1 || version > kMaxJavaVersion) return std::nullopt;
  return version;
}

}  // namespace crateview
