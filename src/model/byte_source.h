// Where the binary readers (ZPAQ journal, RAR 4 headers) take their bytes
// from: a file through the platform layer, or a block of memory for tests and
// fuzzing. A source belongs to one reader on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace crateview {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual bool GetSize(std::uint64_t* size) = 0;
  // Bytes read (0 at the end), or -1 on failure.
  virtual std::int64_t Read(void* buffer, std::size_t size) = 0;
  // Moves to an absolute offset; false on failure.
  virtual bool Seek(std::uint64_t offset) = 0;
  // For the volumes of a set read as one: where the volume after the one
  // holding `offset` begins. False for a single file and past the last
  // volume.
  virtual bool NextVolumeStart(std::uint64_t offset, std::uint64_t* start) {
    (void)offset;
    (void)start;
    return false;
  }
};

class FileByteSource : public ByteSource {
 public:
  FileByteSource() = default;
  FileByteSource(const FileByteSource&) = delete;
  FileByteSource& operator=(const FileByteSource&) = delete;

  // Opens an existing file for shared reading; `sequential` is a read-ahead hint.
  bool Open(const std::u16string& path, bool sequential = false) {
    return file_.Open(path, sequential);
  }
  bool GetSize(std::uint64_t* size) override { return file_.GetSize(size); }
  std::int64_t Read(void* buffer, std::size_t size) override { return file_.Read(buffer, size); }
  bool Seek(std::uint64_t offset) override { return file_.Seek(offset); }

 private:
  platform::File file_;
};

// One archive file, opened once for one operation (probe, listing or check)
// and read by whichever reader takes it. The head, the first kHeadSize bytes,
// is read at the open: the readers' bids look at it, and reads within it are
// served from memory, so the probe and the reader's first block cost no
// second read. Seeks are remembered and done on the file only when a read
// needs them, so moving back to the start is free.
class OpenedFile : public ByteSource {
 public:
  static constexpr std::size_t kHeadSize = 65536;

  OpenedFile() = default;
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  // Opens an existing file for shared reading and reads its head;
  // `sequential` is a read-ahead hint. False when it cannot be opened or its
  // first bytes cannot be read.
  bool Open(const std::u16string& path, bool sequential = false);
  // Reads `joined` (the volumes of a set as one file) instead of a file; false
  // when its first bytes cannot be read.
  bool Open(std::unique_ptr<ByteSource> joined);
  // Up to kHeadSize bytes from the start: the whole file when it is smaller.
  const std::uint8_t* head() const { return head_.data(); }
  std::size_t headSize() const { return head_.size(); }

  bool GetSize(std::uint64_t* size) override;
  std::int64_t Read(void* buffer, std::size_t size) override;
  bool Seek(std::uint64_t offset) override;
  bool NextVolumeStart(std::uint64_t offset, std::uint64_t* start) override {
    return joined_ && joined_->NextVolumeStart(offset, start);
  }

 private:
  bool ReadHead();
  std::int64_t RawRead(void* buffer, std::size_t size);
  bool RawSeek(std::uint64_t offset);

  platform::File file_;
  std::unique_ptr<ByteSource> joined_;  // read instead of file_ when set
  std::vector<std::uint8_t> head_;
  std::uint64_t position_ = 0;      // offset of the next byte Read delivers
  std::uint64_t filePosition_ = 0;  // where the file itself stands
  std::uint64_t size_ = 0;
  bool sizeKnown_ = false;
};

// `data` must outlive the source.
class MemoryByteSource : public ByteSource {
 public:
  MemoryByteSource(const void* data, std::size_t size)
      : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}

  bool GetSize(std::uint64_t* size) override;
  std::int64_t Read(void* buffer, std::size_t size) override;
  bool Seek(std::uint64_t offset) override;

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

// Reads up to `size` bytes at `offset` of `source`, in as many reads as it
// takes; fewer only at the end of the source or where a read fails. The
// number read; 0 when the seek fails.
std::size_t ReadAt(ByteSource& source, std::uint64_t offset, void* buffer, std::size_t size);
// True when the seek succeeded and all `size` bytes at `offset` were read.
bool ReadExactlyAt(ByteSource& source, std::uint64_t offset, void* buffer, std::size_t size);

}  // namespace crateview
