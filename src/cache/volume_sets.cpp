// Remembered volume sets.
#include "cache/volume_sets.h"

#include <chrono>
#include <utility>

#include "config/text_norm.h"

namespace crateview {

VolumeSetMemo::VolumeSetMemo(Clock nowNanos)
    : now_(nowNanos ? std::move(nowNanos) : Clock([] {
        return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
      })) {}

VolumePlace VolumeSetMemo::Find(const std::u16string& path, const std::u16string& lowerPath,
                                const FileIdentity& identity) {
  VolumePlace known;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = sets_.find(lowerPath);
    if (it != sets_.end()) known = it->second;
  }
  const std::int64_t now = now_();
  if (known.set) {
    const VolumeSet& set = *known.set;
    const VolumeFile& self = set.volumes[known.index];
    const std::size_t missing = set.FirstMissing();
    bool same = self.present && self.size == identity.fileSize &&
                self.lastWriteTime == identity.lastWriteTime &&
                (set.opener == known.index || LooksAsFound(set.volumes[set.opener])) &&
                (missing == set.volumes.size() || LooksAsFound(set.volumes[missing]));
    // Once a second, every volume and the name after the last: a volume
    // changed in the middle, or one added at the end, makes a new set.
    if (same && now - known.lookedAt->load() >= kRecheckNanos) {
      for (const VolumeFile& volume : set.volumes) same = same && LooksAsFound(volume);
      same = same && !NextNamePresent(set);
      if (same) known.lookedAt->store(now);
    }
    if (same) return known;
  }
  bool readAlone = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = alone_.find(lowerPath);
    if (it != alone_.end() && it->second.identity.fileSize == identity.fileSize &&
        it->second.identity.lastWriteTime == identity.lastWriteTime) {
      if (!known.set && now - it->second.lookedAt < kRecheckNanos) return VolumePlace();
      readAlone = false;
    }
  }
  VolumeSet found = FindVolumeSet(path, readAlone);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!found.IsSet()) {
    sets_.erase(lowerPath);
    if (alone_.size() >= kMaxRemembered) alone_.clear();
    alone_[lowerPath] = {identity, now};
    return VolumePlace();
  }
  alone_.erase(lowerPath);
  // One record for the whole set, each present volume remembered with its
  // own place.
  if (sets_.size() + found.volumes.size() > kMaxRemembered) sets_.clear();
  VolumePlace answer;
  answer.index = found.requested;
  answer.set = std::make_shared<const VolumeSet>(std::move(found));
  answer.lookedAt = std::make_shared<std::atomic<std::int64_t>>(now);
  const VolumeSet& set = *answer.set;
  for (std::size_t i = 0; i < set.volumes.size(); ++i) {
    if (set.volumes[i].present) {
      sets_[LowerAscii(set.volumes[i].path)] = {answer.set, i, answer.lookedAt};
    }
  }
  return answer;
}

void SetCacheKey(const VolumeSet& set, std::u16string* lowerPath, FileIdentity* identity) {
  // A line feed: no file name holds one on Windows, and no path the host
  // passes ends in one.
  *lowerPath = LowerAscii(set.volumes[set.opener].path) + u"\n(volumes)";
  std::uint64_t total = 0;
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a over every volume's state
  const auto mix = [&hash](std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
      hash ^= (value >> (8 * i)) & 0xFF;
      hash *= 1099511628211ull;
    }
  };
  for (const VolumeFile& volume : set.volumes) {
    mix(volume.present ? 1 : 0);
    mix(volume.size);
    mix(volume.lastWriteTime);
    total += volume.present ? volume.size : 0;
  }
  identity->fileSize = total;
  identity->lastWriteTime = hash;
}

}  // namespace crateview
