// The probe of what the bound libarchive compares of stored RAR 4 data.
#include "libarchive/stored_crc_probe.h"

#include <atomic>
#include <cstddef>
#include <mutex>

#include "base/crc32.h"
#include "base/format_family.h"
#include "libarchive/archive_input.h"
#include "libarchive/archive_library.h"
#include "log/debug_log.h"
#include "model/byte_source.h"

namespace crateview {
namespace {

// RAR 4 block types and flags.
constexpr unsigned char kMainHead = 0x73;
constexpr unsigned char kFileHead = 0x74;
constexpr unsigned char kEndHead = 0x7B;
// The block has data after its header (ADD_SIZE, a file's packed size).
constexpr std::uint16_t kLongBlock = 0x8000;
constexpr unsigned char kMethodStored = 0x30;
constexpr unsigned char kHostUnix = 3;
constexpr std::uint32_t kRegularFileMode = 0100644;

constexpr char kProbeData[] = "crateview probe";
constexpr std::size_t kProbeDataSize = sizeof(kProbeData) - 1;

void PutLe16(std::vector<unsigned char>& out, std::uint16_t value) {
  out.push_back(static_cast<unsigned char>(value));
  out.push_back(static_cast<unsigned char>(value >> 8));
}

void PutLe32(std::vector<unsigned char>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<unsigned char>(value >> shift));
  }
}

// A block header: the low 16 bits of the CRC-32 of everything after them,
// then type, flags, size and `fields`.
void PutBlock(std::vector<unsigned char>& out, unsigned char type, std::uint16_t flags,
              const std::vector<unsigned char>& fields) {
  std::vector<unsigned char> body;
  body.push_back(type);
  PutLe16(body, flags);
  PutLe16(body, static_cast<std::uint16_t>(7 + fields.size()));
  body.insert(body.end(), fields.begin(), fields.end());
  PutLe16(out, static_cast<std::uint16_t>(Crc32(body.data(), body.size())));
  out.insert(out.end(), body.begin(), body.end());
}

void PutStoredFile(std::vector<unsigned char>& out, const char* name, std::uint32_t dataCrc) {
  std::vector<unsigned char> fields;
  PutLe32(fields, kProbeDataSize);  // packed size
  PutLe32(fields, kProbeDataSize);  // unpacked size
  fields.push_back(kHostUnix);
  PutLe32(fields, dataCrc);
  PutLe32(fields, 0x5A210000);  // DOS time: 2025-01-01 00:00:00
  fields.push_back(20);         // version needed: RAR 2.0
  fields.push_back(kMethodStored);
  std::size_t nameSize = 0;
  while (name[nameSize] != '\0') ++nameSize;
  PutLe16(fields, static_cast<std::uint16_t>(nameSize));
  PutLe32(fields, kRegularFileMode);
  fields.insert(fields.end(), name, name + nameSize);
  PutBlock(out, kFileHead, kLongBlock, fields);
  out.insert(out.end(), kProbeData, kProbeData + kProbeDataSize);
}

// How reading one entry's data to its end went.
enum class EntryRead { kWhole, kFailed, kOther };

EntryRead ReadEntry(const ArchiveApi& api, struct archive* a) {
  struct archive_entry* entry = nullptr;
  const int header = api.archive_read_next_header(a, &entry);
  if (header != kArchiveOk) return EntryRead::kOther;
  std::size_t total = 0;
  // The data is one small block; the bound keeps a misbehaving library from
  // holding the caller.
  for (int blocks = 0; blocks < 64; ++blocks) {
    const void* data = nullptr;
    std::size_t size = 0;
    std::int64_t offset = 0;
    const int status = api.archive_read_data_block(a, &data, &size, &offset);
    if (status == kArchiveEof) {
      return total == kProbeDataSize ? EntryRead::kWhole : EntryRead::kOther;
    }
    if (status == kArchiveFailed || status == kArchiveFatal) return EntryRead::kFailed;
    if (status != kArchiveOk && status != kArchiveWarn) return EntryRead::kOther;
    total += size;
  }
  return EntryRead::kOther;
}

bool Measure() {
  const std::vector<unsigned char> bytes = Rar4StoredCrcProbeArchive();
  MemoryByteSource source(bytes.data(), bytes.size());
  ArchiveInput input(source, nullptr);
  const ArchiveApi& api = ArchiveLibrary();
  ArchiveHandle handle(api.archive_read_new());
  struct archive* a = handle.get();
  if (a == nullptr || input.Open(a) != kArchiveOk) return false;
  // The intact file reads whole; the other one fails only where its data ends.
  if (ReadEntry(api, a) != EntryRead::kWhole) return false;
  if ((api.archive_format(a) & kFormatFamilyMask) != kFormatFamilyRar) return false;
  return ReadEntry(api, a) == EntryRead::kFailed;
}

std::mutex probeMutex;
// The binding count the verdict was measured for, plus one (0: none yet).
std::atomic<unsigned> measuredFor{0};
std::atomic<bool> compares{false};

}  // namespace

std::vector<unsigned char> Rar4StoredCrcProbeArchive() {
  std::vector<unsigned char> out = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
  PutBlock(out, kMainHead, 0, std::vector<unsigned char>(6, 0));
  const std::uint32_t crc = Crc32(kProbeData, kProbeDataSize);
  PutStoredFile(out, "intact", crc);
  PutStoredFile(out, "changed", crc ^ 1);
  PutBlock(out, kEndHead, 0, {});
  return out;
}

bool LibraryComparesRar4StoredCrc() {
  if (!archiveLibraryAvailable) return false;
  const unsigned binding = ArchiveLibraryBindingCount() + 1;
  if (measuredFor.load(std::memory_order_acquire) == binding) {
    return compares.load(std::memory_order_relaxed);
  }
  std::lock_guard<std::mutex> lock(probeMutex);
  if (measuredFor.load(std::memory_order_relaxed) != binding) {
    const bool measured = Measure();
    LogMessage(4, u"libarchive %ls the CRC-32 of stored RAR 4 entries",
               measured ? u"compares" : u"does not compare");
    compares.store(measured, std::memory_order_relaxed);
    measuredFor.store(binding, std::memory_order_release);
  }
  return compares.load(std::memory_order_relaxed);
}

}  // namespace crateview
