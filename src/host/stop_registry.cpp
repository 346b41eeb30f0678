// Stop-request registry shared by the stop exports and the scans.
#include "host/stop_registry.h"

#include <memory>
#include <utility>

namespace crateview {

void StopRegistry::RequestStop(const std::u16string& path) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = paths_.find(path);
    if (found != paths_.end()) ++found->second.stops;
  }
  stopCount_.fetch_add(1, std::memory_order_seq_cst);
}

CancelSnapshot StopRegistry::TakeCancelSnapshot(const std::u16string& path) {
  CancelSnapshot snapshot;
  // The global count is read first: a request that lands between the two
  // reads is then either in both or makes the later test take the slow path.
  snapshot.stopCount = stopCount_.load(std::memory_order_seq_cst);
  std::lock_guard<std::mutex> lock(mutex_);
  PathState& state = paths_[path];
  ++state.runningScans;
  snapshot.pathStopCount = state.stops;
  return snapshot;
}

void StopRegistry::EndScan(const std::u16string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = paths_.find(path);
  if (found != paths_.end() && --found->second.runningScans <= 0) paths_.erase(found);
}

bool StopRegistry::IsStopRequested(const std::u16string& path,
                                   const CancelSnapshot& snapshot) const {
  if (stopCount_.load(std::memory_order_seq_cst) == snapshot.stopCount) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = paths_.find(path);
  return found != paths_.end() && found->second.stops != snapshot.pathStopCount;
}

std::size_t StopRegistry::RunningPaths() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return paths_.size();
}

StopRegistry& ProcessStopRegistry() {
  // Never destroyed, like the rest of the plug-in's state (plugin_state.cpp).
  static StopRegistry& registry = *new StopRegistry();
  return registry;
}

std::u16string LowerCasePath(const std::u16string& path) {
  std::u16string lower = path;
  for (char16_t& c : lower) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return lower;
}

namespace {

// One running scan of a path in the process registry, from its snapshot
// until the last copy of its stop test goes.
class RunningScan {
 public:
  RunningScan(StopRegistry& registry, std::u16string path)
      : registry_(registry), path_(std::move(path)), snapshot_(registry_.TakeCancelSnapshot(path_)) {}
  ~RunningScan() { registry_.EndScan(path_); }
  RunningScan(const RunningScan&) = delete;
  RunningScan& operator=(const RunningScan&) = delete;

  bool StopRequested() const { return registry_.IsStopRequested(path_, snapshot_); }

 private:
  StopRegistry& registry_;
  const std::u16string path_;
  const CancelSnapshot snapshot_;
};

}  // namespace

ScanBudget::StopTest StopTestFor(const std::u16string& path) {
  auto scan = std::make_shared<const RunningScan>(ProcessStopRegistry(), path);
  return [scan] { return scan->StopRequested(); };
}

}  // namespace crateview
