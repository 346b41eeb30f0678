// Read, skip and seek callbacks over a byte source.
#include "libarchive/archive_input.h"

#include <limits>

namespace crateview {

namespace {

// libarchive's whence values, as in <stdio.h>.
constexpr int kSeekSet = 0;
constexpr int kSeekCur = 1;
constexpr int kSeekEnd = 2;

}  // namespace

ArchiveInput::ArchiveInput(ByteSource& source, const ScanBudget* budget)
    : source_(source), budget_(budget), buffer_(kArchiveBlockSize) {
  // The result decides whether a seek callback is registered and whether Skip moves at all; size_
  // is then the limit for skips and the base for seeks from the end.
  sizeKnown_ = source_.GetSize(&size_);
}

int ArchiveInput::Open(struct archive* a, const std::function<void(struct archive*)>& configure) {
  const ArchiveApi& api = ArchiveLibrary();
  api.archive_read_support_filter_all(a);
  api.archive_read_support_format_all(a);
  api.archive_read_support_format_raw(a);
  // Runs once the formats are enabled and before the open, because libarchive hands read options
  // to the formats already registered.
  if (configure) configure(a);
  // Only a source of known size can seek; without the callback libarchive
  // reads through what it would otherwise seek over.
  if (sizeKnown_) api.archive_read_set_seek_callback(a, &ArchiveInput::Seek);
  // The null arguments are the open and close callbacks: the source is borrowed, so there is
  // nothing to open or close here. `this` comes back to each callback as `self`.
  return api.archive_read_open2(a, this, nullptr, &ArchiveInput::Read, &ArchiveInput::Skip,
                                nullptr);
}

int ArchiveInput::OpenRaw(struct archive* a) {
  const ArchiveApi& api = ArchiveLibrary();
  api.archive_read_support_filter_all(a);
  api.archive_read_support_format_raw(a);
  if (sizeKnown_) api.archive_read_set_seek_callback(a, &ArchiveInput::Seek);
  return api.archive_read_open2(a, this, nullptr, &ArchiveInput::Read, &ArchiveInput::Skip,
                                nullptr);
}

bool ArchiveInput::ReadAside(const std::function<void(ByteSource&)>& read) {
  read(source_);
  // `read` moves the source without touching position_, which therefore still holds the offset
  // libarchive expects next.
  if (source_.Seek(position_)) return true;
  lost_ = true;
  return false;
}

bool ArchiveInput::BudgetSpent() {
  // The first reason sticks: a walk ended by a stop request stays kStopped even if the time limit
  // passes afterwards.
  if (interruption_ != Interruption::kNone) return true;
  if (budget_ == nullptr) return false;
  if (budget_->StopRequested()) {
    interruption_ = Interruption::kStopped;
  } else if (budget_->TimedOut()) {
    interruption_ = Interruption::kTimedOut;
  }
  return interruption_ != Interruption::kNone;
}

ArchiveSSize ArchiveInput::Read(struct archive*, void* self, const void** buffer) {
  auto* input = static_cast<ArchiveInput*>(self);
  if (input->BudgetSpent() || input->lost_) return kArchiveFatal;
  const std::int64_t got = input->source_.Read(input->buffer_.data(), input->buffer_.size());
  if (got < 0) return kArchiveFatal;
  // A read of 0 bytes leaves the position alone and tells libarchive that the input has ended.
  input->position_ += static_cast<std::uint64_t>(got);
  *buffer = input->buffer_.data();
  return static_cast<ArchiveSSize>(got);
}

std::int64_t ArchiveInput::Skip(struct archive*, void* self, std::int64_t request) {
  auto* input = static_cast<ArchiveInput*>(self);
  // 0: "cannot skip", and libarchive reads over the bytes instead, where
  // Read fails once the budget is spent. Never an error code: libarchive
  // subtracts what a skip answers from what is left and asks again, so a
  // negative answer makes it ask for ever.
  if (input->BudgetSpent() || !input->sizeKnown_ || request <= 0) return 0;
  std::uint64_t target = input->position_ + static_cast<std::uint64_t>(request);
  if (target > input->size_ || target < input->position_) target = input->size_;
  if (!input->source_.Seek(target)) return 0;
  const std::uint64_t skipped = target - input->position_;
  input->position_ = target;
  return static_cast<std::int64_t>(skipped);
}

std::int64_t ArchiveInput::Seek(struct archive*, void* self, std::int64_t offset, int whence) {
  auto* input = static_cast<ArchiveInput*>(self);
  if (input->BudgetSpent()) return kArchiveFatal;
  std::int64_t base = 0;
  switch (whence) {
    case kSeekSet:
      base = 0;
      break;
    case kSeekCur:
      base = static_cast<std::int64_t>(input->position_);
      break;
    case kSeekEnd:
      base = static_cast<std::int64_t>(input->size_);
      break;
    default:
      return kArchiveFatal;
  }
  // The first test keeps the addition itself from overflowing; the second rejects targets before
  // the start. With size 1000 and kSeekEnd, offset -22 gives 978, while -1001 gives -1 and fails.
  if ((offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset) ||
      base + offset < 0) {
    return kArchiveFatal;
  }
  const auto target = static_cast<std::uint64_t>(base + offset);
  if (!input->source_.Seek(target)) return kArchiveFatal;
  // Updated only after the source has moved, so a failed seek leaves the recorded position
  // unchanged.
  input->position_ = target;
  return static_cast<std::int64_t>(target);
}

}  // namespace crateview
