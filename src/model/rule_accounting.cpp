// Per-scan accounting of rules and name-only extracts.
#include "model/rule_accounting.h"

#include <algorithm>

#include "config/rule_regex.h"
#include "config/text_norm.h"
#include "model/saturating.h"

namespace crateview {

namespace {

// Whole-text containment ignoring A-Z case; the empty text is never contained.
bool ListContains(const std::vector<std::u16string>& list, const std::u16string& text) {
  if (text.empty()) return false;
  for (const std::u16string& item : list) {
    if (EqualsIgnoreCaseAscii(item, text)) return true;
  }
  return false;
}

// Undated entries are passed over. hasNewest, not a special date, marks the first one taken, so
// zero or negative times work too.
void TakeNewest(RuleAccumulator& acc, const EntryInfo& entry) {
  if (!entry.mtimeKnown) return;
  if (!acc.hasNewest || entry.mtime > acc.newest) {
    acc.newest = entry.mtime;
    acc.hasNewest = true;
  }
}

// An unknown size adds nothing, so a total covers just the entries whose size is known.
std::uint64_t KnownSize(const EntryInfo& entry) {
  return entry.sizeKnown ? static_cast<std::uint64_t>(entry.size) : 0;
}

// With no names collected the value keeps its initial state. The list goes to fullText, unlike the
// first name, which goes to text.
void SetListValue(const RuleAccumulator& acc, FieldValue& value) {
  if (acc.list.empty()) return;
  value.hasValue = true;
  value.fullText = acc.list;
}

void SetFirstNameValue(const RuleAccumulator& acc, FieldValue& value) {
  value.hasValue = !acc.firstName.empty();
  value.text = acc.firstName;
}

void SetNewestValue(const RuleAccumulator& acc, FieldValue& value) {
  value.SetDate(acc.hasNewest ? acc.newest : 0);
}

}  // namespace

// Keeps a pointer to the configuration, which must therefore outlive the accounting and keep its
// rules and extracts unchanged: the accumulators are matched to them by index.
RuleAccounting CreateRuleAccounting(const PluginConfig& config) {
  RuleAccounting accounting;
  accounting.config = &config;
  accounting.ruleAccs.resize(config.rules.size());
  accounting.extractAccs.resize(config.extracts.size());
  return accounting;
}

// Builds the plan on the first call and returns the stored one afterwards. AppliesToArchive reads
// the archive's extension and format from the accounting, so these must be set before that first
// call; later changes would not reach the plan.
const ExtractPlan& PlanExtracts(RuleAccounting& accounting) {
  if (accounting.planned) return accounting.plan;
  accounting.planned = true;
  ExtractPlan& plan = accounting.plan;
  const std::vector<ExtractDef>& extracts = accounting.config->extracts;
  plan.sameTest.resize(extracts.size());
  for (std::size_t i = 0; i < extracts.size(); ++i) {
    const ExtractDef& extract = extracts[i];
    // Finds the first extract with the same pattern list and match mode, stopping at i itself if
    // there is none. For the lists {*.txt}, {*.exe}, {*.txt} sameTest becomes 0, 1, 0.
    std::size_t same = 0;
    while (same < i && (extracts[same].entriesArePatterns != extract.entriesArePatterns ||
                        extracts[same].entries != extract.entries)) {
      ++same;
    }
    plan.sameTest[i] = same;
    // Comes after sameTest is filled, so an extract that does not apply can still be the index
    // that stands for a test shared by later ones.
    if (!AppliesToArchive(extract, accounting)) continue;
    if (!IsDataMethod(extract.method)) {
      plan.nameOnly.push_back(i);
    } else if (i < accounting.extractAccs.size()) {
      // Looks among the data extracts already planned instead of comparing same with i, because
      // the first extract of a test may be name-only or not apply here. dataTests thus gets one
      // extract per distinct test.
      const bool newTest = std::none_of(plan.data.begin(), plan.data.end(),
                                        [&](std::size_t d) { return plan.sameTest[d] == same; });
      if (newTest) plan.dataTests.push_back(i);
      plan.data.push_back(i);
      if (extract.method == ExtractMethod::kClassVersion) plan.classVersion = true;
    }
  }
  return plan;
}

// One matching wildcard is enough; the regex is tried after them. A rule with neither patterns nor
// regex matches nothing.
bool RuleMatches(const RuleDef& rule, const std::u16string& name) {
  for (const std::u16string& pattern : rule.patterns) {
    if (WildcardMatch(pattern, name)) return true;
  }
  return rule.regex != nullptr && RegexFullMatch(*rule.regex, name);
}

// An empty list sets no restriction; when both lists are filled, both must accept the archive. For
// formats, either the format name or the format chain may be the one listed.
bool AppliesToArchive(const ExtractDef& extract, const RuleAccounting& accounting) {
  if (!extract.extensions.empty() && !ListContains(extract.extensions, accounting.archiveExt)) {
    return false;
  }
  if (!extract.formats.empty() && !ListContains(extract.formats, accounting.formatName) &&
      !ListContains(extract.formats, accounting.formatChain)) {
    return false;
  }
  return true;
}

std::u16string ArchiveExtension(const std::u16string& path) {
  const std::size_t dot = path.rfind(u'.');
  if (dot == std::u16string::npos) return std::u16string();
  const std::size_t separator = path.find_last_of(u"\\/");
  // A dot before the last separator belongs to a folder: "a.b\file" has no extension, while
  // "a.b\file.TAR" gives "tar" and "x.tar.gz" gives "gz".
  if (separator != std::u16string::npos && dot < separator) return std::u16string();
  std::u16string extension = path.substr(dot + 1);
  ToLowerAscii(extension);
  return extension;
}

bool MatchesEntry(const ExtractDef& extract, const std::u16string& name) {
  if (extract.entriesArePatterns) {
    for (const std::u16string& pattern : extract.entries) {
      if (WildcardMatch(pattern, name)) return true;
    }
    return false;
  }
  // Without patterns the name must equal the single configured entry exactly, case included, and
  // wildcard characters have no special meaning. An empty list or one of several entries does not
  // match.
  return extract.entries.size() == 1 && extract.entries.front() == name;
}

// Adds one entry to the accumulators of the rules and name-only extracts that match it. Data
// extracts are left out; their values reach the result through acc.value.
void AccountEntry(RuleAccounting& accounting, const EntryInfo& entry) {
  const PluginConfig& config = *accounting.config;
  for (std::size_t i = 0; i < config.rules.size(); ++i) {
    const RuleDef& rule = config.rules[i];
    if (!RuleMatches(rule, entry.name)) continue;
    RuleAccumulator& acc = accounting.ruleAccs[i];
    switch (rule.kind) {
      case RuleKind::kCount:
        ++acc.count;
        break;
      case RuleKind::kTotalSize:
        // Saturating, so a huge total stays at the limit instead of wrapping to a small number.
        acc.totalSize = SaturatingAdd(acc.totalSize, KnownSize(entry));
        break;
      case RuleKind::kNewest:
        TakeNewest(acc, entry);
        break;
      case RuleKind::kEntryList:
        AppendListName(acc.list, acc.listTruncated, entry.name);
        break;
      case RuleKind::kFirstName:
        // An empty firstName means none taken yet, so later matches leave it alone.
        if (acc.firstName.empty()) acc.firstName = entry.name;
        break;
      case RuleKind::kExists:
      default:
        acc.matched = true;
        break;
    }
  }

  const ExtractPlan& plan = PlanExtracts(accounting);
  // Extracts of the same test follow each other as a rule (one pattern list
  // counted and listed): the last test's answer serves them all.
  std::size_t lastTest = config.extracts.size();
  bool lastMatched = false;
  for (const std::size_t i : plan.nameOnly) {
    const ExtractDef& extract = config.extracts[i];
    // The starting value equals no sameTest entry, since those are indexes below the extract
    // count, so the first pass runs the match. With tests 0, 0, 1 MatchesEntry runs twice for
    // three extracts.
    if (plan.sameTest[i] != lastTest) {
      lastTest = plan.sameTest[i];
      lastMatched = MatchesEntry(extract, entry.name);
    }
    if (!lastMatched) continue;
    ExtractAccumulator& acc = accounting.extractAccs[i];
    switch (extract.method) {
      case ExtractMethod::kEntryCount:
        ++acc.count;
        break;
      case ExtractMethod::kEntrySize:
        acc.totalSize = SaturatingAdd(acc.totalSize, KnownSize(entry));
        break;
      case ExtractMethod::kEntryNewest:
        TakeNewest(acc, entry);
        break;
      case ExtractMethod::kEntryList:
        AppendListName(acc.list, acc.listTruncated, entry.name);
        break;
      case ExtractMethod::kFirstName:
        if (acc.firstName.empty()) acc.firstName = entry.name;
        break;
      default:
        break;
    }
  }
}

// Turns the accumulators into result values, index for index with the configuration. Call it after
// the last entry; it leaves the accounting unchanged and replaces earlier values in the result.
void FinaliseAccounting(const RuleAccounting& accounting, ScanResult& result) {
  const PluginConfig& config = *accounting.config;

  result.ruleValues.assign(config.rules.size(), FieldValue());
  for (std::size_t i = 0; i < config.rules.size(); ++i) {
    const RuleAccumulator& acc = accounting.ruleAccs[i];
    FieldValue& value = result.ruleValues[i];
    switch (config.rules[i].kind) {
      case RuleKind::kCount:
        // The counters are unsigned 64-bit while the field takes a signed value, hence the clamp.
        value.SetInteger(ClampToInt64(acc.count));
        break;
      case RuleKind::kTotalSize:
        value.SetInteger(ClampToInt64(acc.totalSize));
        break;
      case RuleKind::kNewest:
        SetNewestValue(acc, value);
        break;
      case RuleKind::kEntryList:
        SetListValue(acc, value);
        break;
      case RuleKind::kFirstName:
        SetFirstNameValue(acc, value);
        break;
      case RuleKind::kExists:
      default:
        value.SetFlag(acc.matched);
        break;
    }
  }

  result.extractValues.assign(config.extracts.size(), FieldValue());
  for (std::size_t i = 0; i < config.extracts.size(); ++i) {
    const ExtractAccumulator& acc = accounting.extractAccs[i];
    FieldValue& value = result.extractValues[i];
    const ExtractMethod method = config.extracts[i].method;
    // A data method has its finished value in the accumulator, so it is taken over whole and the
    // switch below handles just the name-only methods.
    if (IsDataMethod(method)) {
      value = acc.value;
      continue;
    }
    switch (method) {
      case ExtractMethod::kEntryCount:
        // An extract that did not apply to this archive gathered nothing, so its count comes out
        // as 0 just like one without matches.
        value.SetInteger(ClampToInt64(acc.count));
        break;
      case ExtractMethod::kEntrySize:
        value.SetInteger(ClampToInt64(acc.totalSize));
        break;
      case ExtractMethod::kEntryNewest:
        SetNewestValue(acc, value);
        break;
      case ExtractMethod::kEntryList:
        SetListValue(acc, value);
        break;
      case ExtractMethod::kFirstName:
        SetFirstNameValue(acc, value);
        break;
      default:
        break;
    }
  }
}

}  // namespace crateview
