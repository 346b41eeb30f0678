// A gzip file inflated member after member through zlib, for the archive
// test: libarchive's gzip filter compares neither the CRC-32 nor the length
// (ISIZE) that ends every member, and only inflating finds where a member
// ends. zlib compares both at the end of each member. Members follow one
// another for as long as the next bytes start another member (magic and
// the deflate method); whatever else follows the last member is left
// unread, as gzip -t and libarchive leave it. One reader, one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/byte_source.h"
#include "model/scan_budget.h"

namespace crateview {

// Whether the bytes at the start of `source` begin a gzip member; leaves the
// source at its start (when it can be moved there).
bool StartsWithGzipMember(ByteSource& source);

class GzipMembers {
 public:
  enum class Failure {
    kNone,
    kDamaged,      // error() says what, in which member
    kOutOfMemory,  // zlib could not get its state
    kReadError,    // the source failed
    kBudget,       // the budget ran out (the budget says why)
  };

  // Reads `source` from its start. `source` and `budget` must outlive the
  // reader; the budget (may be null) is polled before every read of the
  // source.
  GzipMembers(ByteSource& source, const ScanBudget* budget);
  ~GzipMembers();
  GzipMembers(const GzipMembers&) = delete;
  GzipMembers& operator=(const GzipMembers&) = delete;

  // The next block of decompressed data, valid until the next call: its size;
  // 0 after the last member (every member's CRC-32 and length matched); -1
  // on a failure (failure(), error()).
  std::int64_t Next(const void** block);

  Failure failure() const { return failure_; }
  const std::u16string& error() const { return error_; }
  // Members whose CRC-32 and length were compared (all of them after Next
  // answered 0).
  std::uint64_t members() const { return members_; }
  // Bytes after the last member that start no member (answered after the
  // end).
  bool trailingBytes() const { return trailing_; }

 private:
  struct Stream;
  bool Refill();
  std::int64_t Fail(Failure failure, std::u16string text);

  ByteSource& source_;
  const ScanBudget* budget_;
  std::unique_ptr<Stream> stream_;
  std::vector<unsigned char> input_;
  std::vector<unsigned char> output_;
  bool eof_ = false;        // the source has no more bytes
  bool memberEnded_ = false;  // the last inflate ended a member
  bool done_ = false;
  bool trailing_ = false;
  std::uint64_t members_ = 0;
  Failure failure_ = Failure::kNone;
  std::u16string error_;
};

}  // namespace crateview
