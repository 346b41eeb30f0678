// Stop requests of the host, per file path, and the snapshot that lets a scan
// notice a stop request that arrived after it began. Any thread may record a
// request or test a snapshot; one registry exists per process.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "model/scan_budget.h"
#include "model/scan_result.h"

namespace crateview {

// Paths are given in lower-cased form (LowerCasePath) to every operation.
class StopRegistry {
 public:
  // The map is emptied before a new path is recorded once it holds this many.
  static constexpr std::size_t kMaxPaths = 4096;

  StopRegistry() = default;
  StopRegistry(const StopRegistry&) = delete;
  StopRegistry& operator=(const StopRegistry&) = delete;

  // Counts one more stop request for `path`, then bumps the process-wide count.
  void RequestStop(const std::u16string& path);
  // The counters as they stand now; taken by a scan when it starts.
  CancelSnapshot TakeCancelSnapshot(const std::u16string& path) const;
  // True when a stop request for `path` arrived after `snapshot` was taken.
  // Lock-free while no stop request at all has arrived since then.
  bool IsStopRequested(const std::u16string& path, const CancelSnapshot& snapshot) const;

 private:
  std::int64_t PathCountLocked(const std::u16string& path) const;

  mutable std::mutex mutex_;
  std::unordered_map<std::u16string, std::int64_t> pathCounts_;  // guarded by mutex_
  // All requests recorded by this registry; incremented after the map update,
  // so a reader that sees it change finds the new path count in the map.
  std::atomic<std::int64_t> stopCount_{0};
};

// The registry the exports record into and every scan tests.
StopRegistry& ProcessStopRegistry();

// A scan's stop test for the file with lower-cased path `path`: true once a
// stop request for it reached the process registry after this call.
ScanBudget::StopTest StopTestFor(const std::u16string& path);

// Maps A-Z to a-z and leaves every other code unit as it is.
std::u16string LowerCasePath(const std::u16string& path);

}  // namespace crateview
