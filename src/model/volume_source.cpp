// The joined bytes of a set's volumes.
#include "model/volume_source.h"

#include <algorithm>
#include <utility>

namespace crateview {

// Each start is the sum of the sizes before it: sizes 100, 0 and 50 give starts 0, 100, 100 and a
// total of 150. The starts therefore never decrease, which the binary searches below depend on.
VolumeSource::VolumeSource(std::vector<Volume> volumes) : volumes_(std::move(volumes)) {
  starts_.reserve(volumes_.size());
  for (const Volume& volume : volumes_) {
    starts_.push_back(total_);
    total_ += volume.size;
  }
  end_ = total_;
}

bool VolumeSource::GetSize(std::uint64_t* size) {
  *size = total_;
  return true;
}

// No file is touched here and any offset is accepted; Read returns 0 for one at or past the end.
bool VolumeSource::Seek(std::uint64_t offset) {
  position_ = offset;
  return true;
}

// Strictly after `offset`: with starts 0, 100 and 150, offset 100 gives 150. From 150 on it
// returns false and leaves `*start` alone.
bool VolumeSource::NextVolumeStart(std::uint64_t offset, std::uint64_t* start) {
  const auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
  if (after == starts_.end()) return false;
  *start = *after;
  return true;
}

VolumeSource::OpenVolume* VolumeSource::Acquire(std::size_t index) {
  for (auto it = open_.begin(); it != open_.end(); ++it) {
    if (it->index != index) continue;
    if (it != open_.begin()) open_.splice(open_.begin(), open_, it);
    return &open_.front();
  }
  OpenVolume volume;
  volume.index = index;
  ++opens_;
  if (!volume.file.Open(volumes_[index].path, /*sequential=*/true)) return nullptr;
  // Dropped only after the new file has opened, so a failed open costs no volume that is already
  // open.
  if (open_.size() >= kMaxOpenVolumes) open_.pop_back();
  open_.push_front(std::move(volume));
  return &open_.front();
}

std::int64_t VolumeSource::Read(void* buffer, std::size_t size) {
  if (size == 0 || position_ >= end_) return 0;
  // The volume holding position_: the last one starting at or before it
  // (volumes of size 0 are passed over).
  const auto after = std::upper_bound(starts_.begin(), starts_.end(), position_);
  // The first start is 0, so the search never returns begin() and the subtraction cannot wrap.
  // With sizes 100, 0 and 50, position 100 gives index 2, past the empty volume.
  const std::size_t index = static_cast<std::size_t>(after - starts_.begin()) - 1;
  const std::uint64_t within = position_ - starts_[index];
  const std::uint64_t left = volumes_[index].size - within;
  OpenVolume* volume = Acquire(index);
  if (volume == nullptr) return -1;
  if (volume->position != within) {
    if (!volume->file.Seek(within)) return -1;
    volume->position = within;
  }
  // A read stops at the volume's border, so callers can get fewer bytes than asked before the end.
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
  const std::int64_t got = volume->file.Read(buffer, wanted);
  if (got < 0) return -1;
  if (got == 0) {
    // Shorter than when the set was found: the joined bytes end here.
    end_ = position_;
    return 0;
  }
  volume->position += static_cast<std::uint64_t>(got);
  position_ += static_cast<std::uint64_t>(got);
  return got;
}

}  // namespace crateview
