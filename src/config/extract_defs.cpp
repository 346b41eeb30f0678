// The [Extract] section: the raw header test, methods, separators, filters and
// extract definitions.
#include "config/extract_defs.h"

#include <cstdint>

#include "base/byte_order.h"
#include "config/rule_defs.h"
#include "config/settings.h"
#include "config/text_norm.h"
#include "platform/platform.h"

namespace crateview {

namespace {

// Turns the [Extract] section of the settings file into ExtractDef records. LoadConfig first asks
// HasExtractSection, which scans the raw bytes for the header; only on true does it clear the
// built-in extracts and call ReadExtractSection. That reads the numbered keys from 1 to Count and
// passes their text through the parsers for method, separator, field type and filter. Unknown text
// becomes a default or is skipped instead of raising an error, so a definition is dropped only
// when its name or its entries are missing.
constexpr char16_t kExtractSection[] = u"Extract";
// Lower case, because it is compared with whole lines already trimmed and folded by
// NormalizedName.
constexpr char16_t kExtractHeader[] = u"[extract]";
// Bounds the memory taken by the raw scan. A larger file counts as having no header, which leaves
// the built-in extracts in force.
constexpr std::uint64_t kMaxHeaderScanBytes = 4194304;  // 4 MiB

struct NamedMethod {
  const char16_t* name;
  ExtractMethod method;
};

// Names are lower case because the text is folded before the comparison. kManifestValue has no
// row: it is what ParseExtractMethod returns when nothing matches.
constexpr NamedMethod kMethods[] = {
    {u"manifestlist", ExtractMethod::kManifestList},
    {u"manifestlistcount", ExtractMethod::kManifestListCount},
    {u"propertieskey", ExtractMethod::kPropertiesKey},
    {u"regex", ExtractMethod::kRegex},
    {u"entrycount", ExtractMethod::kEntryCount},
    {u"entrysize", ExtractMethod::kEntrySize},
    {u"entrynewest", ExtractMethod::kEntryNewest},
    {u"entrylist", ExtractMethod::kEntryList},
    {u"firstname", ExtractMethod::kFirstName},
    {u"classversion", ExtractMethod::kClassVersion},
    {u"javaversion", ExtractMethod::kClassVersion},
};

struct NamedSeparator {
  const char16_t* name;
  char16_t separator;
};

constexpr NamedSeparator kSeparators[] = {
    {u"space", u' '},    {u"whitespace", u' '}, {u"comma", u','}, {u"semicolon", u';'},
    {u"newline", u'\n'}, {u"line", u'\n'},      {u"tab", u'\t'},
};

// Only the ASCII header line matters, so bytes that are not UTF-16 are widened
// one by one without decoding.
std::u16string DecodeSettingsBytes(const std::string& bytes) {
  std::u16string text;
  const std::size_t n = bytes.size();
  if (n >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    // The mark takes one unit and the division drops an odd last byte: 7 bytes give 7 / 2 - 1 = 2
    // units, read at offsets 2 and 4.
    const std::size_t units = n / 2 - 1;
    text.resize(units);
    for (std::size_t i = 0; i < units; ++i) text[i] = Le16(&bytes[2 + 2 * i]);
    return text;
  }
  std::size_t start = 0;
  if (n >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
      static_cast<unsigned char>(bytes[1]) == 0xBB &&
      static_cast<unsigned char>(bytes[2]) == 0xBF) {
    start = 3;
  }
  text.resize(n - start);
  for (std::size_t i = start; i < n; ++i) {
    // The step through unsigned char prevents sign extension where char is signed: 0xE9 becomes
    // U+00E9, not U+FFE9.
    text[i - start] = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]));
  }
  return text;
}

std::u16string NormalizedName(const std::u16string& text) {
  return LowerAscii(TrimWhitespace(text));
}

}  // namespace

bool IsDataMethod(ExtractMethod method) {
  // Without a default label, a compiler that checks enum switches can point out a method added
  // later. The return after the switch covers values that are no enumerator.
  switch (method) {
    case ExtractMethod::kManifestValue:
    case ExtractMethod::kManifestList:
    case ExtractMethod::kManifestListCount:
    case ExtractMethod::kPropertiesKey:
    case ExtractMethod::kRegex:
    case ExtractMethod::kClassVersion:
      return true;
    case ExtractMethod::kEntryCount:
    case ExtractMethod::kEntrySize:
    case ExtractMethod::kEntryNewest:
    case ExtractMethod::kEntryList:
    case ExtractMethod::kFirstName:
      return false;
  }
  return false;
}

// Decides independently of the INI reader whether the file replaces the
// built-in extracts, so that an empty [Extract] section (or Count 0) can
// switch them off.
bool HasExtractSection(const std::u16string& file) {
  platform::File handle;
  if (!handle.Open(file)) return false;
  std::uint64_t size = 0;
  if (!handle.GetSize(&size) || size < 1 || size > kMaxHeaderScanBytes) return false;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  const std::int64_t read = handle.Read(&bytes[0], bytes.size());
  if (read <= 0) return false;
  // A read may deliver fewer bytes than asked for; cutting to its result keeps the zero padding
  // out of the text.
  bytes.resize(static_cast<std::size_t>(read));

  const std::u16string text = DecodeSettingsBytes(bytes);
  std::size_t start = 0;
  // The loop ends because `end` becomes text.size() once no line break is left, which puts `start`
  // one past it. A "\r\n" pair yields an extra empty line, which cannot equal the header.
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(u"\r\n", start);
    if (end == std::u16string::npos) end = text.size();
    if (NormalizedName(text.substr(start, end - start)) == kExtractHeader) return true;
    start = end + 1;
  }
  return false;
}

ExtractMethod ParseExtractMethod(const std::u16string& text) {
  const std::u16string name = NormalizedName(text);
  for (const NamedMethod& entry : kMethods) {
    if (name == entry.name) return entry.method;
  }
  return ExtractMethod::kManifestValue;
}

char16_t ParseSeparator(const std::u16string& text) {
  const std::u16string name = NormalizedName(text);
  // Without this test an empty text would reach name[0] and give a NUL separator.
  if (name.empty()) return u' ';
  for (const NamedSeparator& entry : kSeparators) {
    if (name == entry.name) return entry.separator;
  }
  // Lets a literal stand for itself: "|" gives '|' and "::" gives ':'. The text is folded by now,
  // so "X" gives 'x'.
  return name[0];
}

// Example: "ext:*.JAR|.war;fmt:zip" adds "jar" and "war" to the extensions and "zip" to the
// formats. White space ends a term, so "ext: jar" splits into "ext:" without a value and "jar"
// without a colon, and adds nothing.
void ParseFilter(const std::u16string& text, ExtractDef& def) {
  const auto isTermBreak = [](char16_t c) { return c == u';' || IsWhitespace(c); };
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isTermBreak(text[i])) ++i;
    const std::size_t termStart = i;
    while (i < text.size() && !isTermBreak(text[i])) ++i;
    // Trailing separators leave an empty term, which has no colon and is skipped. `i` is already
    // past the term, so each `continue` below still makes progress.
    const std::u16string term = text.substr(termStart, i - termStart);

    const std::size_t colon = term.find(u':');
    if (colon == std::u16string::npos) continue;
    const std::u16string name = NormalizedName(term.substr(0, colon));
    std::vector<std::u16string>* target = nullptr;
    if (name == u"ext" || name == u"extension") {
      target = &def.extensions;
    } else if (name == u"format" || name == u"fmt") {
      target = &def.formats;
    } else {
      continue;
    }
    for (const std::u16string& piece : SplitPatternList(term.substr(colon + 1))) {
      std::u16string value = NormalizedName(piece);
      // At most one prefix is removed, so "*.jar", ".jar" and "jar" all store "jar", while the
      // inner dot of "tar.gz" stays. A bare "*." becomes empty and is dropped.
      if (value.compare(0, 2, u"*.") == 0) {
        value.erase(0, 2);
      } else if (!value.empty() && value[0] == u'.') {
        value.erase(0, 1);
      }
      if (!value.empty()) target->push_back(std::move(value));
    }
  }
}

void ReadExtractSection(const std::u16string& file, std::vector<ExtractDef>& extracts) {
  int count = ReadIniInt(file, kExtractSection, u"Count", 0);
  if (count > kMaxDefinitionsPerSection) count = kMaxDefinitionsPerSection;
  for (int n = 1; n <= count; ++n) {
    ExtractDef def;
    def.name = ReadNumberedValue(file, kExtractSection, n, u"Name");
    const std::u16string entryText = ReadNumberedValue(file, kExtractSection, n, u"Entry");
    const std::u16string patternText = ReadNumberedValue(file, kExtractSection, n, u"EntryPattern");
    // Tested before the other keys are read, so an unused number costs three reads. Gaps are
    // allowed: with Count=3 and no 2_Name, definitions 1 and 3 are still appended.
    if (def.name.empty() || (entryText.empty() && patternText.empty())) continue;
    // EntryPattern wins when both keys are given; the text of Entry is then ignored.
    def.entriesArePatterns = !patternText.empty();
    def.entries = SplitPatternList(def.entriesArePatterns ? patternText : entryText);
    def.method = ParseExtractMethod(ReadNumberedValue(file, kExtractSection, n, u"Method"));
    def.key = ReadNumberedValue(file, kExtractSection, n, u"Key");
    def.type = ParseFieldType(ReadNumberedValue(file, kExtractSection, n, u"Type"));
    def.separator = ParseSeparator(ReadNumberedValue(file, kExtractSection, n, u"Separator"));
    def.stripParameters =
        ReadIniInt(file, kExtractSection, NumberedKey(n, u"StripParameters"), 0) != 0;
    // Off unless the key is set to a nonzero number, whereas the key of the same name in [Rules]
    // defaults to on.
    def.ignoreCase = ReadIniInt(file, kExtractSection, NumberedKey(n, u"IgnoreCase"), 0) != 0;
    ParseFilter(ReadNumberedValue(file, kExtractSection, n, u"Filter"), def);
    extracts.push_back(std::move(def));
  }
}

}  // namespace crateview
