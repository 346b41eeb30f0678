// Stop-request registry shared by the stop exports and the scans.
#include "host/stop_registry.h"

namespace crateview {

void StopRegistry::RequestStop(const std::u16string& path) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pathCounts_.size() >= kMaxPaths) pathCounts_.clear();
    ++pathCounts_[path];
  }
  stopCount_.fetch_add(1, std::memory_order_seq_cst);
}

CancelSnapshot StopRegistry::TakeCancelSnapshot(const std::u16string& path) const {
  CancelSnapshot snapshot;
  // The global count is read first: a request that lands between the two
  // reads is then either in both or makes the later test take the slow path.
  snapshot.stopCount = stopCount_.load(std::memory_order_seq_cst);
  std::lock_guard<std::mutex> lock(mutex_);
  snapshot.pathStopCount = PathCountLocked(path);
  return snapshot;
}

bool StopRegistry::IsStopRequested(const std::u16string& path,
                                   const CancelSnapshot& snapshot) const {
  if (stopCount_.load(std::memory_order_seq_cst) == snapshot.stopCount) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return PathCountLocked(path) != snapshot.pathStopCount;
}

std::int64_t StopRegistry::PathCountLocked(const std::u16string& path) const {
  auto it = pathCounts_.find(path);
  return it == pathCounts_.end() ? 0 : it->second;
}

StopRegistry& ProcessStopRegistry() {
  static StopRegistry registry;
  return registry;
}

std::u16string LowerCasePath(const std::u16string& path) {
  std::u16string lower = path;
  for (char16_t& c : lower) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return lower;
}

ScanBudget::StopTest StopTestFor(const std::u16string& path) {
  StopRegistry& registry = ProcessStopRegistry();
  return [&registry, path, snapshot = registry.TakeCancelSnapshot(path)] {
    return registry.IsStopRequested(path, snapshot);
  };
}

}  // namespace crateview
