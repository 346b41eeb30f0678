// The plug-in's configuration: limits, rules and extracts. Filled once while
// the plug-in initialises, read-only afterwards and shared by all threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/field_types.h"
#include "config/rule_regex.h"

namespace crateview {

enum class RuleKind : std::int32_t {
  kExists = 0,
  kCount = 1,
  kTotalSize = 2,
  kNewest = 3,
  kEntryList = 4,
  kFirstName = 5,
};

struct RuleDef {
  std::u16string name;
  std::vector<std::u16string> patterns;
  std::u16string regexText;
  bool ignoreCase = true;
  std::shared_ptr<const RuleRegex> regex;  // none when empty or not compilable
  RuleKind kind = RuleKind::kExists;
  int type = kFtStringW;
};

enum class ExtractMethod : std::int32_t {
  kManifestValue = 0,
  kManifestList = 1,
  kManifestListCount = 2,
  kPropertiesKey = 3,
  kRegex = 4,
  kEntryCount = 5,
  kEntrySize = 6,
  kEntryNewest = 7,
  kEntryList = 8,
  kFirstName = 9,
  kClassVersion = 10,
};

// True for the methods that read entry data during a scan.
bool IsDataMethod(ExtractMethod method);

struct ExtractDef {
  std::u16string name;
  std::vector<std::u16string> entries;
  bool entriesArePatterns = false;
  ExtractMethod method = ExtractMethod::kManifestValue;
  std::u16string key;
  int type = kFtStringW;
  char16_t separator = u' ';
  bool stripParameters = false;
  bool ignoreCase = false;
  std::vector<std::u16string> extensions;  // lower case, without "*." or "."
  std::vector<std::u16string> formats;     // lower case
};

struct PluginConfig {
  std::vector<RuleDef> rules;
  std::vector<ExtractDef> extracts;
  std::int32_t MaxEntryBytes = 1048576;
  std::int32_t MaxTotalExtractBytes = 33554432;
  std::int32_t ScanTimeoutMs = 15000;
  std::int32_t MaxEntries = 500000;
  std::int32_t CacheEntries = 65536;
  std::int32_t CacheEvictSeconds = 3600;
  std::int32_t CacheMaxMB = 256;
  std::int32_t MaxRegexBytes = 65536;
  std::int32_t DebugLevel = 0;
  // 1: ZPAQL programs of ZPAQ journals are compiled to x86 code; 0: they are
  // interpreted (slower; the same values).
  std::int32_t ZpaqJit = 1;
  // The archive test ([Test]): off by default; when on, the test columns are
  // offered. Its time limit is its own, as it reads all data; a byte limit of
  // 0 means none.
  bool TestEnabled = false;
  std::int32_t TestTimeoutMs = 120000;
  std::uint64_t TestMaxBytes = 0;
  // [Names]: the Windows code page of names an archive stores without
  // declaring their character set; 0 = the system's default
  // (platform::DefaultLegacyCodePage).
  std::int32_t LegacyCodePage = 0;
  bool loaded = false;
  std::u16string iniPath;
  // The plug-in module's folder, where archive.dll is looked for; set by the
  // host after loading, empty in programs that load the library themselves.
  std::u16string pluginDirectory;
};

// The configuration used without a settings file: built-in limits, no rules,
// the twelve JAR, OSGi and Java extracts.
PluginConfig BuiltInConfig();

// Replaces `config` by the built-in configuration and then by what the
// settings file at `path` defines. Returns true when a file was read.
bool LoadConfig(const std::u16string& path, PluginConfig& config);

}  // namespace crateview
