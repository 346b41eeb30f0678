// Fuzz target: rule, wildcard and regex matching on entry names as archives
// supply them. The first byte holds switches (bit 0: the regex ignores case,
// bits 1-3: the rule kind); the rest, read as text (BytesToText), is a
// pattern line followed by entry names, one per line. The pattern line is
// used as a '|' list of wildcards, as a regular expression and as an exact
// entry name, next to a fixed set of rules and the built-in extracts, and
// every name goes through the rule accounting as a scan would pass it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "model/rule_accounting.h"
#include "config/config.h"
#include "config/rule_regex.h"
#include "config/text_norm.h"
#include "fuzz_text.h"

namespace {

using crateview::ExtractDef;
using crateview::ExtractMethod;
using crateview::RuleDef;
using crateview::RuleKind;

// Enough names to reach the list and count paths; an expression may use its
// whole state budget on every name, so more would only slow the fuzzer down.
constexpr std::size_t kMaxNames = 8;

void Check(bool condition) {
  if (!condition) std::abort();
}

RuleDef MakeRule(const char16_t* patterns, const char16_t* regex, bool ignoreCase, RuleKind kind) {
  RuleDef rule;
  rule.name = u"rule";
  rule.patterns = crateview::SplitPatternList(patterns);
  rule.regexText = regex;
  rule.ignoreCase = ignoreCase;
  rule.regex = crateview::CompileRuleRegex(rule.regexText, ignoreCase);
  rule.kind = kind;
  return rule;
}

// Rules as a settings file would define them.
std::vector<RuleDef> FixedRules() {
  return {
      MakeRule(u"*.class", u"", true, RuleKind::kCount),
      MakeRule(u"META-INF/*|*/README*", u"", true, RuleKind::kEntryList),
      MakeRule(u"", u"(.*/)?[A-Za-z0-9_$]*Tests?\\.class", false, RuleKind::kCount),
      MakeRule(u"*.properties|*.xml", u".*\\.(ya?ml|json|toml)", true, RuleKind::kTotalSize),
      MakeRule(u"?*?/**/?|*.*.*", u"^[^/]+$", true, RuleKind::kFirstName),
      MakeRule(u"*", u"", true, RuleKind::kNewest),
  };
}

bool AnyWildcardMatches(const std::vector<std::u16string>& patterns, const std::u16string& name) {
  for (const std::u16string& pattern : patterns) {
    if (crateview::WildcardMatch(pattern, name)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace crateview;
  if (size < 2) return 0;
  const bool ignoreCase = (data[0] & 1) != 0;
  const RuleKind kind = static_cast<RuleKind>(((data[0] >> 1) & 7) % 6);
  std::u16string pattern;
  std::u16string rest;
  fuzz::SplitKeyAndText(fuzz::BytesToText(data + 1, size - 1), &pattern, &rest);

  std::vector<std::u16string> names;
  for (std::size_t start = 0; start <= rest.size() && names.size() < kMaxNames;) {
    std::size_t end = rest.find(u'\n', start);
    if (end == std::u16string::npos) end = rest.size();
    std::u16string name = rest.substr(start, end - start);
    UseForwardSlashes(name);
    names.push_back(std::move(name));
    start = end + 1;
  }

  static const PluginConfig base = [] {
    PluginConfig fixed = BuiltInConfig();
    fixed.rules = FixedRules();
    return fixed;
  }();
  PluginConfig config = base;
  RuleDef fuzzed;
  fuzzed.name = u"fuzzed";
  fuzzed.patterns = SplitPatternList(pattern);
  fuzzed.regexText = pattern;
  fuzzed.ignoreCase = ignoreCase;
  fuzzed.regex = CompileRuleRegex(pattern, ignoreCase);
  fuzzed.kind = kind;
  config.rules.push_back(fuzzed);
  const std::size_t fuzzedRule = config.rules.size() - 1;
  ExtractDef byPattern;
  byPattern.name = u"by pattern";
  byPattern.entries = SplitPatternList(pattern);
  byPattern.entriesArePatterns = true;
  byPattern.method = ExtractMethod::kEntryList;
  config.extracts.push_back(byPattern);
  ExtractDef byName;
  byName.name = u"by name";
  byName.entries = {pattern};
  byName.method = ExtractMethod::kEntryCount;
  config.extracts.push_back(byName);

  RuleAccounting accounting = CreateRuleAccounting(config);
  accounting.archiveExt = ArchiveExtension(names.front());
  accounting.formatName = u"zip";
  accounting.formatChain = u"zip";
  std::uint64_t expectedCount = 0;
  std::uint64_t time = 0;
  for (const std::u16string& name : names) {
    // A name always matches itself as a pattern ('*' and '?' match
    // themselves), in any case of A-Z, and '*' matches every name.
    Check(WildcardMatch(name, name));
    Check(WildcardMatch(LowerAscii(name), name));
    Check(WildcardMatch(u"*", name));

    // A rule matches by any of its wildcards or else by its expression; the
    // accounting below must count exactly these names.
    if (AnyWildcardMatches(fuzzed.patterns, name) ||
        (fuzzed.regex != nullptr && RegexFullMatch(*fuzzed.regex, name))) {
      ++expectedCount;
    }

    EntryInfo entry;
    entry.name = name;
    entry.isDir = !name.empty() && name.back() == u'/';
    entry.sizeKnown = (name.size() & 1) != 0;
    entry.size = static_cast<std::int64_t>(name.size());
    time = time * 31 + name.size();
    entry.mtimeKnown = true;
    entry.mtime = time;
    AccountEntry(accounting, entry);
  }
  const RuleAccumulator& counted = accounting.ruleAccs[fuzzedRule];
  if (kind == RuleKind::kCount) Check(counted.count == expectedCount);
  if (kind == RuleKind::kExists) Check(counted.matched == (expectedCount > 0));
  if (kind == RuleKind::kFirstName && expectedCount == 0) Check(counted.firstName.empty());

  ScanResult result;
  FinaliseAccounting(accounting, result);
  Check(result.ruleValues.size() == config.rules.size());
  Check(result.extractValues.size() == config.extracts.size());
  return 0;
}
