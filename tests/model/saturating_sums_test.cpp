// Sums of entry sizes past 2^64 - 1 stop at the largest value, in the scan
// statistics and in the rule and extract sums, and reach the host's signed
// 64-bit numbers as 2^63 - 1.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "model/entry_stats.h"
#include "model/rule_accounting.h"
#include "model/saturating.h"
#include "test_support/config_defs.h"

namespace crateview {
namespace {

constexpr std::int64_t kMaxSize = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kMaxSum = std::numeric_limits<std::uint64_t>::max();

// The second row reaches the limit without overflowing. The last adds 2^63 - 1 and 2^63 + 1, which
// is 2^64, the smallest sum that no longer fits; a wrapping addition would give 0 there.
TEST(SaturatingSums, AddStopsAtTheLargestValue) {
  const struct {
    std::uint64_t a, b, sum;
  } cases[] = {
      {1, 2, 3},
      {kMaxSum - 1, 1, kMaxSum},
      {kMaxSum, 1, kMaxSum},
      {static_cast<std::uint64_t>(kMaxSize), static_cast<std::uint64_t>(kMaxSize) + 2, kMaxSum},
  };
  for (const auto& c : cases) EXPECT_EQ(SaturatingAdd(c.a, c.b), c.sum) << c.a << " + " << c.b;
}

TEST(SaturatingSums, HostNumbersStopAtTheLargestSignedValue) {
  EXPECT_EQ(ClampToInt64(5), 5);
  EXPECT_EQ(ClampToInt64(static_cast<std::uint64_t>(kMaxSize)), kMaxSize);
  EXPECT_EQ(ClampToInt64(kMaxSum), kMaxSize);
}

TEST(SaturatingSums, TotalsOfHugeEntriesDoNotWrap) {
  PluginConfig config;
  config.extracts = {test::MakeExtract(ExtractMethod::kEntrySize, u"*")};
  config.rules = {test::MakeRule(RuleKind::kTotalSize, u"*")};
  RuleAccounting accounting = CreateRuleAccounting(config);
  ScanResult result;
  // The running sum is 3, then 2^63 + 2, then 2^64 + 1, which no longer fits. The last entry
  // checks that a sum already at the limit stays there; a wrapping sum would end at 2.
  for (std::int64_t size : {std::int64_t{3}, kMaxSize, kMaxSize, std::int64_t{1}}) {
    EntryInfo entry;
    entry.name = u"big";
    entry.sizeKnown = true;
    entry.size = size;
    RecordEntry(accounting, entry, result);
  }
  FinaliseAccounting(accounting, result);
  // The byte total is unsigned and keeps 2^64 - 1, while the rule and extract values below are
  // signed, so the same sum shows there as 2^63 - 1.
  EXPECT_EQ(result.bytes, kMaxSum);
  ASSERT_EQ(result.ruleValues.size(), 1u);
  EXPECT_EQ(result.ruleValues[0].intValue, kMaxSize);
  ASSERT_EQ(result.extractValues.size(), 1u);
  EXPECT_EQ(result.extractValues[0].intValue, kMaxSize);
}

}  // namespace
}  // namespace crateview
