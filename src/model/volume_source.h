// The volumes of a multi-volume set read as one file: their bytes one after
// the other, in the order given. Volumes are opened when a read first needs
// them and stay open (up to a bound) for the rest of the operation, so each
// volume is opened once however the reader seeks. A source belongs to one
// reader on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "model/byte_source.h"
#include "platform/platform.h"

namespace crateview {

class VolumeSource : public ByteSource {
 public:
  struct Volume {
    std::u16string path;
    std::uint64_t size = 0;  // bytes, as seen when the set was found
  };

  // Volumes beyond this many open at once are closed, least recently read
  // first (a set of thousands of volumes stays within the handle limits).
  static constexpr std::size_t kMaxOpenVolumes = 128;

  explicit VolumeSource(std::vector<Volume> volumes);
  VolumeSource(const VolumeSource&) = delete;
  VolumeSource& operator=(const VolumeSource&) = delete;

  // The sum of the volume sizes given.
  bool GetSize(std::uint64_t* size) override;
  // Reads within one volume at a time. A volume that has shrunk since ends
  // the joined bytes where it ends (0 from then on); one that cannot be
  // opened or read fails the read.
  std::int64_t Read(void* buffer, std::size_t size) override;
  bool Seek(std::uint64_t offset) override;
  bool NextVolumeStart(std::uint64_t offset, std::uint64_t* start) override;

  // How many times a volume file was opened, for tests and benchmarks.
  std::uint64_t Opens() const { return opens_; }

 private:
  struct OpenVolume {
    std::size_t index = 0;
    platform::File file;
    std::uint64_t position = 0;  // where the file stands, within the volume
  };
  // The open volume `index`, opening it (and closing the least recently used
  // one beyond the bound) when needed; null when it cannot be opened.
  OpenVolume* Acquire(std::size_t index);

  std::vector<Volume> volumes_;
  std::vector<std::uint64_t> starts_;  // offset of each volume in the joined bytes
  std::uint64_t total_ = 0;
  std::uint64_t position_ = 0;
  std::uint64_t end_;  // the joined bytes end here (before total_ when a volume shrank)
  std::list<OpenVolume> open_;  // most recently read first
  std::uint64_t opens_ = 0;
};

}  // namespace crateview
