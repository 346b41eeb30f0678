// libarchive's input: the callbacks through which it reads an archive from a
// byte source (the platform layer's file, or memory). Reads and skips poll
// the scan budget and fail once it is spent, so a stop request or the
// time-out ends a walk within one block even in the middle of a long entry.
// One input serves one read handle on one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "libarchive/archive_library.h"
#include "model/byte_source.h"
#include "model/scan_budget.h"

namespace crateview {

class ArchiveInput {
 public:
  enum class Interruption { kNone, kStopped, kTimedOut };

  // `source` must outlive the input, and the input the read handle it opens
  // (declare the input before the ArchiveHandle). Without a budget nothing
  // interrupts the reads.
  ArchiveInput(ByteSource& source, const ScanBudget* budget);
  ArchiveInput(const ArchiveInput&) = delete;
  ArchiveInput& operator=(const ArchiveInput&) = delete;

  // Enables every filter and format (raw included) on the new handle `a`,
  // calls `configure` with it (read options) when given, and opens it over
  // this input. Returns the library's result code.
  int Open(struct archive* a, const std::function<void(struct archive*)>& configure = {});
  // The same with the raw format alone: the handle delivers the decompressed
  // stream of the compression filters as one entry.
  int OpenRaw(struct archive* a);

  // Lets `read` read the source anywhere (other headers of the archive), then
  // moves the source back to where libarchive's next read continues. False
  // when it cannot be moved back; the input then fails its next read.
  bool ReadAside(const std::function<void(ByteSource&)>& read);

  // Polls the budget; once it is spent, remembers why and answers true from
  // then on.
  bool BudgetSpent();
  Interruption interruption() const { return interruption_; }

 private:
  static ArchiveSSize CRATEVIEW_ARCHIVE_CALL Read(struct archive* a, void* self,
                                                  const void** buffer);
  static std::int64_t CRATEVIEW_ARCHIVE_CALL Skip(struct archive* a, void* self,
                                                  std::int64_t request);
  static std::int64_t CRATEVIEW_ARCHIVE_CALL Seek(struct archive* a, void* self,
                                                  std::int64_t offset, int whence);

  ByteSource& source_;
  const ScanBudget* budget_;
  std::vector<unsigned char> buffer_;
  std::uint64_t position_ = 0;  // offset of the next byte a read delivers
  std::uint64_t size_ = 0;
  bool sizeKnown_ = false;
  Interruption interruption_ = Interruption::kNone;
  bool lost_ = false;  // the source could not be moved back after ReadAside
};

}  // namespace crateview
