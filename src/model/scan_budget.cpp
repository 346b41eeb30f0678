// Deadlines and stop tests of one scan.
#include "model/scan_budget.h"

#include <utility>

namespace crateview {

// One clock reading at construction gives both the start of the elapsed time and the base of the
// deadline, so the two agree. The deadline is computed from start_, which must therefore stay
// declared before deadline_.
ScanBudget::ScanBudget(std::int32_t timeoutMs, std::uint64_t maxEntries, StopTest stopTest)
    : timeoutMs_(timeoutMs),
      maxEntries_(maxEntries),
      stopTest_(std::move(stopTest)),
      start_(Clock::now()),
      deadline_(start_ + std::chrono::milliseconds(timeoutMs)) {}

long long ScanBudget::ElapsedMs() const {
  return static_cast<long long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count());
}

// The stop test is copied, not moved, so this budget stays usable.
ScanBudget ScanBudget::Renewed() const { return ScanBudget(timeoutMs_, maxEntries_, stopTest_); }

ScanBudget MakeScanBudget(const PluginConfig& config, ScanBudget::StopTest stopTest) {
  return ScanBudget(config.ScanTimeoutMs, static_cast<std::uint64_t>(config.MaxEntries),
                    std::move(stopTest));
}

}  // namespace crateview
