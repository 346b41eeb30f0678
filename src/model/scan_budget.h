// What one scan may spend: the host's stop request for its file, a deadline
// and an entry limit. The caller makes one per scan; the readers and the data
// step poll it on the scan's thread. Readers learn of stops and time-outs only
// through it, never from process-wide state.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "config/config.h"

namespace crateview {

class ScanBudget {
 public:
  using Clock = std::chrono::steady_clock;
  // True once the host asked to stop this scan. Called on the scan's thread;
  // must be cheap, it runs before every entry and on every read.
  using StopTest = std::function<bool()>;

  // The deadline is `timeoutMs` from now; an empty `stopTest` never stops.
  ScanBudget(std::int32_t timeoutMs, std::uint64_t maxEntries, StopTest stopTest = StopTest());

  bool StopRequested() const { return stopTest_ && stopTest_(); }
  bool TimedOut() const { return Clock::now() > deadline_; }
  std::uint64_t MaxEntries() const { return maxEntries_; }
  std::int32_t TimeoutMs() const { return timeoutMs_; }
  // Milliseconds since the budget was made (or renewed).
  long long ElapsedMs() const;

  // The same stop request and entry limit with a full time-out counted from
  // now: for a second reader that gets a walk of its own after the first gave up.
  ScanBudget Renewed() const;

 private:
  std::int32_t timeoutMs_;
  std::uint64_t maxEntries_;
  StopTest stopTest_;
  Clock::time_point start_;
  Clock::time_point deadline_;
};

// A budget with the configured time-out (ScanTimeoutMs) and entry limit
// (MaxEntries).
ScanBudget MakeScanBudget(const PluginConfig& config,
                          ScanBudget::StopTest stopTest = ScanBudget::StopTest());

}  // namespace crateview
