// Stop requests of the host, per file path, and the snapshot that lets a scan
// notice a stop request that arrived after it began. Any thread may record a
// request or test a snapshot; one registry exists per process. Only paths
// with a running scan are kept: a request for any other path cannot concern
// a scan, since a scan sees only requests that arrive after it began.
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
  StopRegistry() = default;
  StopRegistry(const StopRegistry&) = delete;
  StopRegistry& operator=(const StopRegistry&) = delete;

  // Counts one more stop request for `path` when a scan of it is running,
  // then bumps the process-wide count.
  void RequestStop(const std::u16string& path);
  // The counters as they stand now; taken by a scan when it starts. Marks a
  // scan of `path` as running until the matching EndScan.
  CancelSnapshot TakeCancelSnapshot(const std::u16string& path);
  // The scan that took a snapshot of `path` has ended; the path is forgotten
  // once no scan of it runs.
  void EndScan(const std::u16string& path);
  // True when a stop request for `path` arrived after `snapshot` was taken.
  // Lock-free while no stop request at all has arrived since then.
  bool IsStopRequested(const std::u16string& path, const CancelSnapshot& snapshot) const;
  // Paths with a running scan (for tests and the log).
  std::size_t RunningPaths() const;

 private:
  struct PathState {
    std::int64_t stops = 0;     // requests since the first running scan began
    std::int64_t runningScans = 0;
  };

  mutable std::mutex mutex_;
  std::unordered_map<std::u16string, PathState> paths_;  // guarded by mutex_
  // All requests recorded by this registry; incremented after the map update,
  // so a reader that sees it change finds the new path count in the map.
  std::atomic<std::int64_t> stopCount_{0};
};

// The registry the exports record into and every scan tests.
StopRegistry& ProcessStopRegistry();

// A scan's stop test for the file with lower-cased path `path`: true once a
// stop request for it reached the process registry after this call. The scan
// counts as running until the last copy of the returned test is destroyed.
ScanBudget::StopTest StopTestFor(const std::u16string& path);

// Maps A-Z to a-z and leaves every other code unit as it is.
std::u16string LowerCasePath(const std::u16string& path);

}  // namespace crateview
