// Per-scan accounting of rules and name-only extracts, shared by the three
// scanners (libarchive walk, RAR 4 header walker, ZPAQ journal reader). It
// also holds the accumulators in which the data step leaves the values of
// data extracts. One RuleAccounting per scan, used by the scan's thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/config.h"
#include "model/scan_result.h"

namespace crateview {

struct RuleAccumulator {
  bool matched = false;  // data extracts: done
  bool hasNewest = false;
  std::uint64_t count = 0;
  std::uint64_t totalSize = 0;
  std::uint64_t newest = 0;  // file time
  std::u16string firstName;
  std::u16string list;  // names, each followed by U+000A
  bool listTruncated = false;
};

struct ExtractAccumulator : RuleAccumulator {
  FieldValue value;  // data extracts: the value found
};

// The extracts that can apply to one archive (AppliesToArchive, which depends
// on the archive alone), and which of them test entry names alike, so that a
// scan decides both once instead of for every entry.
struct ExtractPlan {
  std::vector<std::size_t> nameOnly;   // name-only extracts that apply, in definition order
  std::vector<std::size_t> data;       // data extracts that apply, in definition order
  std::vector<std::size_t> dataTests;  // one extract of `data` per distinct entry test
  bool classVersion = false;           // `data` holds a class-version extract
  // Per extract of the configuration: the first extract whose entry test
  // (MatchesEntry) is the same.
  std::vector<std::size_t> sameTest;
};

struct RuleAccounting {
  const PluginConfig* config = nullptr;  // outlives the accounting
  std::vector<RuleAccumulator> ruleAccs;
  std::vector<ExtractAccumulator> extractAccs;
  // Set before the first entry is accounted, and left as they are after it.
  std::u16string archiveExt;
  std::u16string formatName;
  std::u16string formatChain;
  // Made by PlanExtracts at the first entry.
  bool planned = false;
  ExtractPlan plan;
};

RuleAccounting CreateRuleAccounting(const PluginConfig& config);
// The accounting's plan, made on the first call from the configuration, the
// accumulators and the archive's extension and format names.
const ExtractPlan& PlanExtracts(RuleAccounting& accounting);
void AccountEntry(RuleAccounting& accounting, const EntryInfo& entry);
void FinaliseAccounting(const RuleAccounting& accounting, ScanResult& result);
bool RuleMatches(const RuleDef& rule, const std::u16string& name);
bool AppliesToArchive(const ExtractDef& extract, const RuleAccounting& accounting);
// The file extension of `path`, lower-cased (A-Z); empty when none.
std::u16string ArchiveExtension(const std::u16string& path);
// Wildcard patterns ignoring case, or one exact name, case included.
bool MatchesEntry(const ExtractDef& extract, const std::u16string& name);

}  // namespace crateview
