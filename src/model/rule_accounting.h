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

struct RuleAccounting {
  const PluginConfig* config = nullptr;  // outlives the accounting
  std::vector<RuleAccumulator> ruleAccs;
  std::vector<ExtractAccumulator> extractAccs;
  std::u16string archiveExt;
  std::u16string formatName;
  std::u16string formatChain;
};

RuleAccounting CreateRuleAccounting(const PluginConfig& config);
void AccountEntry(RuleAccounting& accounting, const EntryInfo& entry);
void FinaliseAccounting(const RuleAccounting& accounting, ScanResult& result);
bool RuleMatches(const RuleDef& rule, const std::u16string& name);
bool AppliesToArchive(const ExtractDef& extract, const RuleAccounting& accounting);
// The file extension of `path`, lower-cased (A-Z); empty when none.
std::u16string ArchiveExtension(const std::u16string& path);
// Wildcard patterns ignoring case, or one exact name, case included.
bool MatchesEntry(const ExtractDef& extract, const std::u16string& name);

}  // namespace crateview
