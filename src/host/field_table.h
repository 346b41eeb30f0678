// The columns the plug-in offers to the host: twenty built-in columns, the two
// test columns when the archive test is enabled, one per configured rule and
// extract, and the entry list, full-text columns last.
// Built once while the plug-in initialises; read-only and lock-free afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/config.h"

namespace crateview {

enum class FieldSource : std::int32_t {
  kBuiltIn = 0,
  kRule = 1,
  kExtract = 2,
  kTest = 3,  // configIndex is kTestResultColumn or kTestPassedColumn
};

// configIndex of the two test columns.
constexpr int kTestResultColumn = 0;
constexpr int kTestPassedColumn = 1;

// Number of built-in columns (builtinId 0..kBuiltinCount-1).
constexpr int kBuiltinCount = 21;
// The "Volume" column: the file's place in its multi-volume set, answered
// from the set's names without a scan.
constexpr int kVolumeBuiltin = 20;
// Built-in columns answered from the quick probe: builtinId 0..3.
constexpr int kProbeBuiltinCount = 4;

// Unit list of byte-size columns; the host's unit index picks one of them.
extern const char16_t kSizeUnits[];

struct FieldDef {
  std::u16string name;
  std::u16string units;   // empty, or kSizeUnits
  int type = kFtStringW;  // host field type
  FieldSource source = FieldSource::kBuiltIn;
  int builtinId = -1;    // 0..20 for built-in columns, -1 otherwise (also "Entry list")
  int configIndex = -1;  // position in PluginConfig::rules or ::extracts; -1 for built-ins
  bool isFullText = false;
  bool isDate = false;
  bool isSize = false;
};

// The host's field index is the position in this list.
using FieldTable = std::vector<FieldDef>;

// Regular columns first (built-ins, the test columns when config.TestEnabled,
// rules, extracts), then the full-text columns in the same order, then
// "Entry list".
FieldTable BuildFieldTable(const PluginConfig& config);

// ContentGetSupportedField for `table`: 0 for an index outside the table;
// otherwise name and units are copied into their buffers (each `bufferSize`
// bytes) and the column's host type is returned.
int DescribeField(const FieldTable& table, int fieldIndex, char* name, char* units, int bufferSize);

// ContentGetDefaultSortOrder for `table`: -1 for date and size columns, else 1.
int DefaultSortOrder(const FieldTable& table, int fieldIndex);

// Writes `text` in the ANSI code page, cut to `bufferSize` - 1 bytes (possibly
// inside a multi-byte character), and a zero byte. Nothing for a null buffer
// or a size below 1.
void CopyToHostAnsi(const std::u16string& text, char* buffer, int bufferSize);

// Writes `count` UTF-16 units of `text` and a terminating zero to `buffer`,
// which must have room for count + 1 units; no alignment is assumed.
void WriteHostWide(char* buffer, const char16_t* text, std::size_t count);

// Configured names lose '.', ':' and '|' (they would confuse the host's field
// syntax) and surrounding white space.
std::u16string SanitizeFieldName(const std::u16string& name);

// The detect string: file extensions and signatures of the archive formats,
// and a final alternative that matches every file.
extern const char kDetectString[];
constexpr std::size_t kDetectStringLength = 991;

// ContentGetDetectString: copies as much of kDetectString as fits and a zero.
void CopyDetectString(char* buffer, int bufferSize);

}  // namespace crateview
