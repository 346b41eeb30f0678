// The [Rules] section: rule kinds, host field types and rule definitions.
#include "config/rule_defs.h"

#include "config/settings.h"
#include "config/text_norm.h"

namespace crateview {

namespace {

// Reads the numbered definitions of the [Rules] section into RuleDef records and holds the tables
// that turn setting text into rule kinds and host field types. Both parsers share Lookup, which
// folds the text, takes the first equal row and otherwise returns the caller's fallback.
// ReadRuleSection compiles each expression while loading, so a rule carries its compiled form from
// then on.
constexpr char16_t kRulesSection[] = u"Rules";

struct NamedValue {
  const char16_t* name;
  int value;
};

// kExists has no row because it is the fallback of ParseRuleKind. A new name must be lower case
// here, or the folded text can never equal it.
constexpr NamedValue kRuleKinds[] = {
    {u"count", static_cast<int>(RuleKind::kCount)},
    {u"totalsize", static_cast<int>(RuleKind::kTotalSize)},
    {u"size", static_cast<int>(RuleKind::kTotalSize)},
    {u"newest", static_cast<int>(RuleKind::kNewest)},
    {u"entrylist", static_cast<int>(RuleKind::kEntryList)},
    {u"list", static_cast<int>(RuleKind::kEntryList)},
    {u"firstname", static_cast<int>(RuleKind::kFirstName)},
    {u"first", static_cast<int>(RuleKind::kFirstName)},
};

// ft_date, ft_time, ft_multiplechoice, ft_string and ft_fulltext are never
// produced.
constexpr NamedValue kFieldTypes[] = {
    {u"boolean", kFtBoolean},
    {u"bool", kFtBoolean},
    {u"numeric", kFtNumeric64},
    {u"numeric64", kFtNumeric64},
    {u"numeric_64", kFtNumeric64},
    {u"number", kFtNumeric64},
    {u"numeric32", kFtNumeric32},
    {u"numeric_32", kFtNumeric32},
    {u"float", kFtNumericFloating},
    {u"numericfloating", kFtNumericFloating},
    {u"numeric_floating", kFtNumericFloating},
    {u"datetime", kFtDateTime},
    {u"date", kFtDateTime},
    {u"string", kFtStringW},
    {u"stringw", kFtStringW},
    {u"text", kFtStringW},
    {u"fulltext", kFtFullTextW},
    {u"fulltextw", kFtFullTextW},
};

// Taking the array by reference lets N be deduced and keeps the range loop possible; a pointer
// parameter would lose the length.
template <std::size_t N>
int Lookup(const NamedValue (&table)[N], const std::u16string& text, int fallback) {
  const std::u16string name = LowerAscii(TrimWhitespace(text));
  for (const NamedValue& entry : table) {
    if (name == entry.name) return entry.value;
  }
  return fallback;
}

}  // namespace

RuleKind ParseRuleKind(const std::u16string& text) {
  // The cast back is valid because the rows of kRuleKinds and the fallback all come from RuleKind.
  return static_cast<RuleKind>(Lookup(kRuleKinds, text, static_cast<int>(RuleKind::kExists)));
}

int ParseFieldType(const std::u16string& text) { return Lookup(kFieldTypes, text, kFtStringW); }

void ReadRuleSection(const std::u16string& file, std::vector<RuleDef>& rules) {
  int count = ReadIniInt(file, kRulesSection, u"Count", 0);
  if (count > kMaxDefinitionsPerSection) count = kMaxDefinitionsPerSection;
  for (int n = 1; n <= count; ++n) {
    RuleDef rule;
    rule.name = ReadNumberedValue(file, kRulesSection, n, u"Name");
    const std::u16string patternText = ReadNumberedValue(file, kRulesSection, n, u"Pattern");
    rule.regexText = ReadNumberedValue(file, kRulesSection, n, u"RegexPattern");
    // One of the two selectors is enough, and when both are given both are stored.
    if (rule.name.empty() || (patternText.empty() && rule.regexText.empty())) continue;
    rule.patterns = SplitPatternList(patternText);
    // Has to be read before the next step, since case folding is built into the compiled
    // expression and cannot be changed later.
    rule.ignoreCase = ReadIniInt(file, kRulesSection, NumberedKey(n, u"IgnoreCase"), 1) != 0;
    // Null for an empty expression and for one that does not compile. The rule is appended either
    // way, so code using `regex` must test it first.
    rule.regex = CompileRuleRegex(rule.regexText, rule.ignoreCase);
    rule.kind = ParseRuleKind(ReadNumberedValue(file, kRulesSection, n, u"Kind"));
    rule.type = ParseFieldType(ReadNumberedValue(file, kRulesSection, n, u"Type"));
    rules.push_back(std::move(rule));
  }
}

}  // namespace crateview
