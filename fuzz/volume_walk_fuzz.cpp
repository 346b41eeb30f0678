// Fuzz target: the header walks that cross the volumes of a set read as one
// (the RAR 4 and RAR 5 walks, which go on past an end block into the next
// volume, and the zip header check, which counts offsets per disk) over
// in-memory bytes cut into up to eight volumes where the input says.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "libarchive/rar5_end.h"
#include "libarchive/zip_headers.h"
#include "model/byte_source.h"
#include "model/scan_budget.h"
#include "rar4/rar4_walker.h"

namespace {

// One block of memory with volume boundaries at `starts`.
class MemoryVolumes : public crateview::ByteSource {
 public:
  MemoryVolumes(const std::vector<std::uint8_t>& bytes, std::vector<std::uint64_t> starts)
      : memory_(bytes.data(), bytes.size()), starts_(std::move(starts)) {}
  bool GetSize(std::uint64_t* size) override { return memory_.GetSize(size); }
  std::int64_t Read(void* buffer, std::size_t size) override {
    return memory_.Read(buffer, size);
  }
  bool Seek(std::uint64_t offset) override { return memory_.Seek(offset); }
  bool NextVolumeStart(std::uint64_t offset, std::uint64_t* start) override {
    for (std::uint64_t s : starts_) {
      if (s > offset) {
        *start = s;
        return true;
      }
    }
    return false;
  }

 private:
  crateview::MemoryByteSource memory_;
  std::vector<std::uint64_t> starts_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte: how many boundaries (0 to 7) and which signature leads;
  // the boundaries are the next bytes, as 16-bit offsets.
  const unsigned cuts = data[0] & 0x07;
  const unsigned kind = (data[0] >> 3) % 3;
  std::size_t at = 1;
  std::vector<std::uint64_t> starts;
  for (unsigned i = 0; i < cuts && at + 2 <= size; ++i, at += 2) {
    starts.push_back(static_cast<std::uint64_t>(data[at]) | (data[at + 1] << 8));
  }
  std::sort(starts.begin(), starts.end());
  static const std::uint8_t kRar4[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
  static const std::uint8_t kRar5[8] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
  std::vector<std::uint8_t> bytes;
  if (kind == 0) bytes.assign(kRar4, kRar4 + sizeof kRar4);
  if (kind == 1) bytes.assign(kRar5, kRar5 + sizeof kRar5);
  bytes.insert(bytes.end(), data + at, data + size);
  const crateview::ScanBudget budget(10000, 100000);
  MemoryVolumes source(bytes, starts);
  bool complete = false;
  std::u16string error;
  std::size_t seen = 0;
  crateview::WalkRar4Source(
      source, [&](const crateview::Rar4EntryInfo&) { return ++seen < 100000; }, &complete, &error);
  std::vector<crateview::HeaderDataChecksum> files;
  crateview::FindRar5End(source, budget, &files);
  crateview::CheckZipHeaders(source, budget, 850);
  return 0;
}
