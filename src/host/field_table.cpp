// Column table, the two host functions that read it, and the detect string.
#include "host/field_table.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "config/text_norm.h"
#include "text/text_convert.h"

namespace crateview {

// The host's unit index counts the '|'-separated parts from 0, so 0 is bytes and 3 is GB;
// reordering them changes what a stored index means. The extern declaration in the header gives
// this const array external linkage.
const char16_t kSizeUnits[] = u"bytes|KB|MB|GB";

// Alternatives are joined by '|', the conditions inside one by '&'; [n] tests the byte at offset
// n, as with "ustar" from offset 257. The closing EXT="*" accepts any file, so the earlier
// alternatives do not narrow the selection.
const char kDetectString[] =
    "EXT=\"7Z|A|AAR|APK|AR|BZ2|CAB|CBZ|CBR|CPIO|DEB|DOCX|EAR|EPUB|GZ|IPA|ISO|JAR|JMOD|LHA|LZH|"
    "LZ|LZ4|LZMA|NUPKG|ODP|ODS|ODT|PPTX|RAR|RPM|TAZ|TAR|TBZ|TBZ2|TGZ|TXZ|TZST|UU|UUE|WAR|WARC|"
    "WHL|WIM|XAR|XLSX|XPI|XZ|Z|ZIP|ZIPX|ZPAQ|ZST\""
    " | [0]=\"P\" & [1]=\"K\""
    " | [0]=\"7\" & [1]=\"z\" & [2]=188 & [3]=175 & [4]=39 & [5]=28"
    " | [0]=\"R\" & [1]=\"a\" & [2]=\"r\" & [3]=\"!\""
    " | [0]=\"M\" & [1]=\"S\" & [2]=\"C\" & [3]=\"F\""
    " | [0]=\"B\" & [1]=\"Z\" & [2]=\"h\""
    " | [0]=31 & [1]=139"
    " | [0]=31 & [1]=157"
    " | [0]=253 & [1]=\"7\" & [2]=\"z\" & [3]=\"X\" & [4]=\"Z\""
    " | [0]=40 & [1]=181 & [2]=47 & [3]=253"
    " | [0]=4 & [1]=34 & [2]=\"M\" & [3]=24"
    " | [0]=\"!\" & [1]=\"<\" & [2]=\"a\" & [3]=\"r\" & [4]=\"c\" & [5]=\"h\""
    " | [0]=\"x\" & [1]=\"a\" & [2]=\"r\" & [3]=\"!\""
    " | [0]=\"W\" & [1]=\"A\" & [2]=\"R\" & [3]=\"C\""
    " | [0]=237 & [1]=\"a\" & [2]=\"b\" & [3]=\"e\" & [4]=\"e\" & [5]=\"d\""
    " | [0]=\"L\" & [1]=\"Z\" & [2]=\"I\" & [3]=\"P\""
    " | [0]=\"0\" & [1]=\"7\" & [2]=\"0\" & [3]=\"7\""
    " | [0]=\"7\" & [1]=\"k\" & [2]=\"S\" & [3]=\"t\""
    " | [0]=\"z\" & [1]=\"P\" & [2]=\"Q\""
    " | [257]=\"u\" & [258]=\"s\" & [259]=\"t\" & [260]=\"a\" & [261]=\"r\""
    " | EXT=\"*\"";

// sizeof counts the terminating zero, hence the + 1. CopyDetectString takes the constant as its
// upper bound, so an edit of the text must change the constant too.
static_assert(sizeof(kDetectString) == kDetectStringLength + 1,
              "the detect string is 991 characters long");

namespace {

// Fixed part of a built-in column; BuildFieldTable expands each into a FieldDef whose builtinId is
// its position in the array.
struct BuiltinColumn {
  const char16_t* name;
  int type;
  // Gives the column the unit list and, through FieldDef::isSize, a descending default sort.
  bool isSize;
};

// Indexed by builtinId.
constexpr BuiltinColumn kBuiltinColumns[kBuiltinCount] = {
    {u"Format", kFtStringW, false},
    {u"Compression", kFtStringW, false},
    {u"Library version", kFtStringW, false},
    {u"Guess", kFtStringW, false},
    {u"Entries", kFtNumeric64, false},
    {u"Files", kFtNumeric64, false},
    {u"Directories", kFtNumeric64, false},
    {u"Total size", kFtNumeric64, true},
    {u"Packed size", kFtNumeric64, true},
    {u"Compression ratio", kFtNumericFloating, false},
    {u"Newest entry", kFtDateTime, false},
    {u"Oldest entry", kFtDateTime, false},
    {u"Largest entry name", kFtStringW, false},
    {u"Largest entry size", kFtNumeric64, true},
    {u"Encrypted", kFtBoolean, false},
    {u"Scan complete", kFtBoolean, false},
    {u"Version newest", kFtDateTime, false},
    {u"Version prev", kFtDateTime, false},
    {u"Version 2", kFtDateTime, false},
    {u"Version nb", kFtNumeric64, false},
    {u"Volume", kFtStringW, false},
};

// A rule or an extract as a column. `listKind` (kind or method entrylist)
// forces a full-text column; `sizeKind` (totalsize, entrysize) marks a size.
FieldDef ConfiguredColumn(const std::u16string& name, int type, FieldSource source, int configIndex,
                          bool listKind, bool sizeKind) {
  FieldDef field;
  field.name = SanitizeFieldName(name);
  // A list kind overrides the configured type, since its value is text of open length.
  field.type = listKind ? kFtFullTextW : type;
  field.source = source;
  field.builtinId = -1;
  // A position, not a pointer: the rules and extracts must keep their order for as long as the
  // table is used.
  field.configIndex = configIndex;
  // The configured type can itself be full text, so the flag looks at both; it decides which half
  // of the table the column lands in.
  field.isFullText = listKind || field.type == kFtFullText || field.type == kFtFullTextW;
  field.isDate = field.type == kFtDateTime;
  // Affects the sort order only: units stays empty here, unlike for built-in size columns.
  field.isSize = sizeKind;
  return field;
}

}  // namespace

// Collects regular and full-text columns in two lists and joins them at the end. With the test off
// and two rules, the first of kind entrylist, the built-ins take 0..20, the second rule 21, the
// first rule 22 and "Entry list" 23.
FieldTable BuildFieldTable(const PluginConfig& config) {
  FieldTable regular;
  FieldTable fullText;
  // Picks the list by isFullText, so that flag must be final before the call.
  auto add = [&](FieldDef field) {
    (field.isFullText ? fullText : regular).push_back(std::move(field));
  };

  // No built-in here is full text, so their host index equals builtinId.
  for (int id = 0; id < kBuiltinCount; ++id) {
    const BuiltinColumn& column = kBuiltinColumns[id];
    FieldDef field;
    field.name = column.name;
    field.units = column.isSize ? kSizeUnits : u"";
    field.type = column.type;
    field.source = FieldSource::kBuiltIn;
    field.builtinId = id;
    field.configIndex = -1;
    field.isDate = column.type == kFtDateTime;
    field.isSize = column.isSize;
    add(std::move(field));
  }
  // These two columns take 21 and 22 and push all later ones up by two, so host indexes depend on
  // the settings.
  if (config.TestEnabled) {
    for (const auto& [name, type, index] :
         {std::make_tuple(u"Test result", kFtStringW, kTestResultColumn),
          std::make_tuple(u"Test passed", kFtBoolean, kTestPassedColumn)}) {
      FieldDef field;
      field.name = name;
      field.type = type;
      field.source = FieldSource::kTest;
      field.configIndex = index;
      add(std::move(field));
    }
  }
  // The index is stored because full-text columns move behind the others, which breaks the match
  // between table order and settings order.
  for (std::size_t i = 0; i < config.rules.size(); ++i) {
    const RuleDef& rule = config.rules[i];
    add(ConfiguredColumn(rule.name, rule.type, FieldSource::kRule, static_cast<int>(i),
                         rule.kind == RuleKind::kEntryList, rule.kind == RuleKind::kTotalSize));
  }
  for (std::size_t i = 0; i < config.extracts.size(); ++i) {
    const ExtractDef& extract = config.extracts[i];
    add(ConfiguredColumn(extract.name, extract.type, FieldSource::kExtract, static_cast<int>(i),
                         extract.method == ExtractMethod::kEntryList,
                         extract.method == ExtractMethod::kEntrySize));
  }
  FieldDef entryList;
  entryList.name = u"Entry list";
  entryList.type = kFtFullTextW;
  entryList.source = FieldSource::kBuiltIn;
  // With source kBuiltIn, -1 is what tells this column from the numbered built-ins.
  entryList.builtinId = -1;
  entryList.configIndex = -1;
  entryList.isFullText = true;
  add(std::move(entryList));

  FieldTable table = std::move(regular);
  for (FieldDef& field : fullText) table.push_back(std::move(field));
  return table;
}

// A host counting up from 0 finds the end of the table by the 0 returned. Empty units still write
// a zero byte, so no old buffer content is left to read.
int DescribeField(const FieldTable& table, int fieldIndex, char* name, char* units,
                  int bufferSize) {
  if (fieldIndex < 0 || static_cast<std::size_t>(fieldIndex) >= table.size()) return 0;
  const FieldDef& field = table[static_cast<std::size_t>(fieldIndex)];
  CopyToHostAnsi(field.name, name, bufferSize);
  CopyToHostAnsi(field.units, units, bufferSize);
  return field.type;
}

// Dates and sizes start descending, newest or largest first; an unknown index gets the ascending
// order.
int DefaultSortOrder(const FieldTable& table, int fieldIndex) {
  if (fieldIndex < 0 || static_cast<std::size_t>(fieldIndex) >= table.size()) return 1;
  const FieldDef& field = table[static_cast<std::size_t>(fieldIndex)];
  return field.isDate || field.isSize ? -1 : 1;
}

void CopyToHostAnsi(const std::u16string& text, char* buffer, int bufferSize) {
  // Must precede the subtraction below: a size of 0 would wrap to a huge count.
  if (buffer == nullptr || bufferSize <= 0) return;
  const std::string ansi = WideToAnsi(text);
  // One byte is kept for the zero: "Format" into 4 bytes gives "For".
  const std::size_t count = std::min(static_cast<std::size_t>(bufferSize) - 1, ansi.size());
  if (count > 0) std::memcpy(buffer, ansi.data(), count);
  buffer[count] = '\0';
}

// Copies bytes with memcpy because the buffer may start at an odd address, where a direct char16_t
// store would be invalid. Count is in units, offsets in bytes: after 3 units the zero fills bytes
// 6 and 7.
void WriteHostWide(char* buffer, const char16_t* text, std::size_t count) {
  if (count > 0) std::memcpy(buffer, text, count * sizeof(char16_t));
  const char16_t zero = 0;
  std::memcpy(buffer + count * sizeof(char16_t), &zero, sizeof(zero));
}

// Separators become blanks before the trim, so those at the ends vanish while inner ones stay:
// ".a:b" gives "a b". A name made only of separators ends up empty.
std::u16string SanitizeFieldName(const std::u16string& name) {
  std::u16string result = name;
  for (char16_t& c : result) {
    if (c == u'.' || c == u':' || c == u'|') c = u' ';
  }
  return TrimWhitespace(result);
}

void CopyDetectString(char* buffer, int bufferSize) {
  if (buffer == nullptr || bufferSize <= 0) return;
  // The constant leaves out the zero, which is written separately, so 992 bytes hold the whole
  // text and a smaller buffer may cut it inside a condition.
  const std::size_t count = std::min(static_cast<std::size_t>(bufferSize) - 1, kDetectStringLength);
  std::memcpy(buffer, kDetectString, count);
  buffer[count] = '\0';
}

}  // namespace crateview
