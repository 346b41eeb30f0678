// The settings file: value reading, the [Limits] section with its clamps, and
// LoadConfig, which assembles the whole configuration.
#include "config/settings.h"

#include "base/decimal_text.h"
#include "config/config.h"
#include "config/extract_defs.h"
#include "config/rule_defs.h"
#include "config/text_norm.h"
#include "platform/platform.h"

namespace crateview {

namespace {

// Reads the settings file through the platform's INI functions and assembles the PluginConfig.
// LoadConfig starts from the built-in configuration and lays the limits, the test and name
// settings, the rules and, if their section exists, the extracts over it, so an absent limit key
// keeps its built-in value. The value readers further down also serve the rule and extract
// sections, which gives them the same numbered keys and comment handling.
constexpr char16_t kLimitsSection[] = u"Limits";

// Serves both as the upper bound of MaxEntryBytes and as the value that replaces one out of range.
constexpr std::int32_t kMaxEntryBytesCeiling = 16777216;  // 16 MiB

constexpr char16_t kTestSection[] = u"Test";
constexpr char16_t kNamesSection[] = u"Names";

// A byte count of up to 19 decimal digits (MaxBytes passes the 2 GiB an INI
// integer holds); `fallback` for an empty value or anything else.
std::uint64_t ParseByteCount(const std::u16string& text, std::uint64_t fallback) {
  // Nineteen digits reach at most 9,999,999,999,999,999,999, which is below 2^64, so the loop
  // cannot overflow. A twentieth digit could.
  if (text.empty() || text.size() > 19) return fallback;
  std::uint64_t value = 0;
  for (char16_t c : text) {
    // Signs, blanks and unit suffixes are refused as a whole: "64MB" gives the fallback, not 64.
    if (c < u'0' || c > u'9') return fallback;
    value = value * 10 + static_cast<std::uint64_t>(c - u'0');
  }
  return value;
}

// [Test]: Enabled (0/1), TimeoutMs (below 1: the built-in value) and MaxBytes
// (0: no limit).
void ReadTestSection(const std::u16string& file, PluginConfig& config) {
  const PluginConfig builtIn;
  // Only the exact value 1 switches the test on; 2 leaves it off, unlike ZpaqJit, where every
  // nonzero value counts as 1.
  config.TestEnabled = ReadIniInt(file, kTestSection, u"Enabled", 0) == 1;
  config.TestTimeoutMs = static_cast<std::int32_t>(
      ReadIniInt(file, kTestSection, u"TimeoutMs", builtIn.TestTimeoutMs));
  if (config.TestTimeoutMs < 1) config.TestTimeoutMs = builtIn.TestTimeoutMs;
  // The comment has to go first: "5000000000 ; note" would otherwise fail the digit check and fall
  // back to the built-in value.
  config.TestMaxBytes = ParseByteCount(
      StripInlineComment(ReadIniString(file, kTestSection, u"MaxBytes")), builtIn.TestMaxBytes);
}

// [Names]: LegacyCodePage, a Windows code page number; 0 or anything outside
// 1 to 65535 leaves the system's default.
void ReadNamesSection(const std::u16string& file, PluginConfig& config) {
  const int page = ReadIniInt(file, kNamesSection, u"LegacyCodePage", 0);
  config.LegacyCodePage = page >= 1 && page <= 65535 ? static_cast<std::int32_t>(page) : 0;
}

// Passes each field's present value as the default, so a missing key changes nothing. Values are
// stored as read, possibly negative, and ClampLimits has to run before they are used.
void ReadLimits(const std::u16string& file, PluginConfig& config) {
  const auto read = [&file](const char16_t* key, std::int32_t builtIn) {
    return static_cast<std::int32_t>(ReadIniInt(file, kLimitsSection, key, builtIn));
  };
  config.MaxEntryBytes = read(u"MaxEntryBytes", config.MaxEntryBytes);
  config.MaxTotalExtractBytes = read(u"MaxTotalExtractBytes", config.MaxTotalExtractBytes);
  config.ScanTimeoutMs = read(u"ScanTimeoutMs", config.ScanTimeoutMs);
  config.MaxEntries = read(u"MaxEntries", config.MaxEntries);
  config.CacheEntries = read(u"CacheEntries", config.CacheEntries);
  config.CacheEvictSeconds = read(u"CacheEvictSeconds", config.CacheEvictSeconds);
  config.CacheMaxMB = read(u"CacheMaxMB", config.CacheMaxMB);
  config.MaxRegexBytes = read(u"MaxRegexBytes", config.MaxRegexBytes);
  config.DebugLevel = read(u"DebugLevel", config.DebugLevel);
  config.ZpaqJit = read(u"ZpaqJit", config.ZpaqJit);
}

// The order matters: MaxTotalExtractBytes is compared with the clamped
// MaxEntryBytes. An out-of-range MaxEntryBytes becomes the ceiling, not the
// built-in value.
void ClampLimits(PluginConfig& config) {
  const PluginConfig builtIn;
  if (config.MaxEntryBytes < 1 || config.MaxEntryBytes > kMaxEntryBytesCeiling) {
    config.MaxEntryBytes = kMaxEntryBytesCeiling;
  }
  // Example: MaxEntryBytes=0 has become 16777216 above, so a MaxTotalExtractBytes of 1048576 is
  // raised to 16777216 too. The total thus always has room for one entry of the largest size.
  if (config.MaxTotalExtractBytes < config.MaxEntryBytes) {
    config.MaxTotalExtractBytes = config.MaxEntryBytes;
  }
  if (config.ScanTimeoutMs < 1) config.ScanTimeoutMs = builtIn.ScanTimeoutMs;
  if (config.MaxEntries < 1) config.MaxEntries = builtIn.MaxEntries;
  if (config.CacheEntries < 1) config.CacheEntries = builtIn.CacheEntries;
  // Zero is kept for this limit and for CacheMaxMB, while the limits tested with "< 1" treat it as
  // out of range.
  if (config.CacheEvictSeconds < 0) config.CacheEvictSeconds = builtIn.CacheEvictSeconds;
  if (config.CacheMaxMB < 0) config.CacheMaxMB = builtIn.CacheMaxMB;
  if (config.MaxRegexBytes < 1) config.MaxRegexBytes = builtIn.MaxRegexBytes;
  if (config.DebugLevel < 0) config.DebugLevel = 0;
  if (config.DebugLevel > 9) config.DebugLevel = 9;
  if (config.ZpaqJit != 0) config.ZpaqJit = 1;
}

// A ';' after a blank can be part of these values. Cut as a comment, the filter "ext:jar
// ;format:zip" would lose its second term. The comparison is case-sensitive, so callers must spell
// the property as it is here.
bool IsTrimOnlyProperty(const std::u16string& property) {
  return property == u"Pattern" || property == u"RegexPattern" || property == u"EntryPattern" ||
         property == u"Filter";
}

}  // namespace

std::u16string ReadIniString(const std::u16string& file, const std::u16string& section,
                             const std::u16string& key) {
  return platform::ReadIniString(file, section, key, kIniValueBufferChars);
}

int ReadIniInt(const std::u16string& file, const std::u16string& section, const std::u16string& key,
               int defaultValue) {
  return platform::ReadIniInt(file, section, key, defaultValue);
}

std::u16string NumberedKey(int number, const std::u16string& property) {
  return SignedDecimalText(number) + u"_" + property;
}

std::u16string ReadNumberedValue(const std::u16string& file, const std::u16string& section,
                                 int number, const std::u16string& property) {
  const std::u16string text = ReadIniString(file, section, NumberedKey(number, property));
  if (IsTrimOnlyProperty(property)) return TrimWhitespace(text);
  return StripInlineComment(text);
}

std::u16string StripInlineComment(const std::u16string& text) {
  const std::u16string trimmed = TrimWhitespace(text);
  // Starting at 1 keeps trimmed[i - 1] in range and lets a lone ";" survive as a Separator value.
  // In "a;b ; note" the first ';' follows a letter and stays, the second follows a blank, and the
  // result is "a;b".
  for (std::size_t i = 1; i < trimmed.size(); ++i) {
    if (trimmed[i] == u';' && IsWhitespace(trimmed[i - 1])) {
      return TrimWhitespace(trimmed.substr(0, i));
    }
  }
  return trimmed;
}

bool LoadConfig(const std::u16string& path, PluginConfig& config) {
  std::u16string fullPath = path;
  if (!path.empty()) {
    std::u16string absolute;
    if (platform::GetFullPath(path, &absolute) && !absolute.empty()) fullPath = absolute;
  }

  // Replaces the whole object, pluginDirectory included, so a folder set before this call is lost.
  config = BuiltInConfig();
  config.iniPath = fullPath;
  config.loaded = false;
  // `config` is complete at this point: on false the caller holds the built-in values, and iniPath
  // still tells where the file was looked for.
  if (fullPath.empty() || !platform::IsExistingFile(fullPath)) return false;

  config.loaded = true;
  ReadLimits(fullPath, config);
  ClampLimits(config);
  ReadTestSection(fullPath, config);
  ReadNamesSection(fullPath, config);

  config.rules.clear();
  ReadRuleSection(fullPath, config.rules);

  // The file's extracts replace the built-in ones as a set and are never merged with them. Without
  // the header, the built-in columns remain beside the file's rules.
  if (HasExtractSection(fullPath)) {
    config.extracts.clear();
    ReadExtractSection(fullPath, config.extracts);
  }
  return true;
}

}  // namespace crateview
