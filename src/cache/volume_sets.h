// The multi-volume set each requested file belongs to, remembered per file
// version so that a request for a volume of a known set costs a look at the
// set's opening volume (and at its first missing one), not at every volume.
// Every member may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "cache/result_cache.h"
#include "scan/volume_set.h"

namespace crateview {

// A file's set and its place in it (an index into the set's volumes).
struct VolumePlace {
  std::shared_ptr<const VolumeSet> set;  // null: the file belongs to no set
  std::size_t index = 0;
  // When every volume of the set was last looked at (steady clock
  // nanoseconds), shared by the set's volumes.
  std::shared_ptr<std::atomic<std::int64_t>> lookedAt;
};

class VolumeSetMemo {
 public:
  // Monotonic clock in nanoseconds; empty: steady_clock (tests pass their
  // own).
  using Clock = std::function<std::int64_t()>;
  explicit VolumeSetMemo(Clock nowNanos = {});
  VolumeSetMemo(const VolumeSetMemo&) = delete;
  VolumeSetMemo& operator=(const VolumeSetMemo&) = delete;

  // The set of the file at `path` (`lowerPath` and `identity` as the request
  // read them). A remembered set is answered while the file itself, the
  // opening volume and the first missing volume look as they did when it was
  // found, and every volume (and the name after the last) did at the last
  // look, at most kRecheckNanos ago; otherwise it is found again.
  VolumePlace Find(const std::u16string& path, const std::u16string& lowerPath,
                   const FileIdentity& identity);

  // Remembered sets past this many are all forgotten at once.
  static constexpr std::size_t kMaxRemembered = 16384;

 private:
  const Clock now_;
  std::mutex mutex_;
  // Keyed by the lower-cased path of a volume; guarded by mutex_.
  std::unordered_map<std::u16string, VolumePlace> sets_;
  // Files found to be no volume: the version whose headers were read (they
  // are not read again), and when the names around it were last looked at
  // (steady clock nanoseconds; looked at again after kRecheckNanos, so a
  // second volume copied in beside a file is seen within that time).
  struct Alone {
    FileIdentity identity;
    std::int64_t lookedAt = 0;
  };
  static constexpr std::int64_t kRecheckNanos = 1000000000;
  std::unordered_map<std::u16string, Alone> alone_;  // guarded by mutex_
};

// The cache key of a whole set: the opening volume's lower-cased path with a
// mark no file name has, and an identity made of every volume's.
void SetCacheKey(const VolumeSet& set, std::u16string* lowerPath, FileIdentity* identity);

}  // namespace crateview
