/*
 * Fills rule and extract definitions directly from arguments, splitting pattern lists with the
 * configuration code's own function, so tests need no settings file.
 */
#include "test_support/config_defs.h"

#include "config/rule_regex.h"
#include "config/text_norm.h"

namespace crateview::test {

RuleDef MakeRule(RuleKind kind, const std::u16string& patterns, const std::u16string& regex,
                 bool ignoreCase) {
  RuleDef rule;
  rule.name = u"rule";
  rule.patterns = SplitPatternList(patterns);
  rule.regexText = regex;
  rule.ignoreCase = ignoreCase;
  // Compiled from the same text and case flag stored above, so the three fields agree; an empty
  // regex is passed on too.
  rule.regex = CompileRuleRegex(regex, ignoreCase);
  rule.kind = kind;
  return rule;
}

ExtractDef MakeExtract(ExtractMethod method, const std::u16string& patterns,
                       std::vector<std::u16string> extensions,
                       std::vector<std::u16string> formats) {
  ExtractDef extract;
  extract.name = u"extract";
  extract.entries = SplitPatternList(patterns);
  // Marks the split list as patterns to match.
  extract.entriesArePatterns = true;
  extract.method = method;
  extract.extensions = std::move(extensions);
  extract.formats = std::move(formats);
  return extract;
}

}  // namespace crateview::test
