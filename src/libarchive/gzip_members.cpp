// gzip members through zlib's inflate.
#include "libarchive/gzip_members.h"

#include <zlib.h>

#include <cstring>

#include "base/decimal_text.h"

namespace crateview {

namespace {

// Compressed bytes read from the source at a time, and decompressed bytes
// handed out per block.
constexpr std::size_t kInputSize = 256 * 1024;
constexpr std::size_t kOutputSize = 128 * 1024;
// A member starts with the magic bytes and the method byte of deflate, the
// only one gzip defines (RFC 1952).
constexpr unsigned char kMemberStart[3] = {0x1F, 0x8B, 0x08};
// zlib's window bits for a gzip wrapper alone (15 + 16).
constexpr int kGzipWindowBits = 31;

std::u16string Widen(const char* text) {
  std::u16string out;
  for (; text != nullptr && *text != '\0'; ++text) {
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
  }
  return out;
}

}  // namespace

struct GzipMembers::Stream {
  z_stream z{};
  bool initialised = false;
  ~Stream() {
    if (initialised) inflateEnd(&z);
  }
};

bool StartsWithGzipMember(ByteSource& source) {
  unsigned char head[sizeof kMemberStart] = {};
  const bool member = source.Seek(0) &&
                      source.Read(head, sizeof head) == static_cast<std::int64_t>(sizeof head) &&
                      std::memcmp(head, kMemberStart, sizeof head) == 0;
  return source.Seek(0) && member;
}

GzipMembers::GzipMembers(ByteSource& source, const ScanBudget* budget)
    : source_(source), budget_(budget), stream_(new Stream) {}

GzipMembers::~GzipMembers() = default;

std::int64_t GzipMembers::Fail(Failure failure, std::u16string text) {
  failure_ = failure;
  error_ = std::move(text);
  return -1;
}

// Moves the unread input to the front and reads more after it. False when
// nothing more could be read (eof_ then says whether the source ended).
bool GzipMembers::Refill() {
  z_stream& z = stream_->z;
  if (eof_) return false;
  if (budget_ != nullptr && (budget_->StopRequested() || budget_->TimedOut())) {
    Fail(Failure::kBudget, std::u16string());
    return false;
  }
  const std::size_t kept = z.avail_in;
  if (kept > 0 && z.next_in != input_.data()) std::memmove(input_.data(), z.next_in, kept);
  const std::int64_t got = source_.Read(input_.data() + kept, input_.size() - kept);
  if (got < 0) {
    Fail(Failure::kReadError, u"the file could not be read");
    return false;
  }
  if (got == 0) eof_ = true;
  z.next_in = input_.data();
  z.avail_in = static_cast<uInt>(kept + static_cast<std::size_t>(got));
  return got > 0;
}

std::int64_t GzipMembers::Next(const void** block) {
  if (failure_ != Failure::kNone) return -1;
  if (done_) return 0;
  z_stream& z = stream_->z;
  if (!stream_->initialised) {
    input_.resize(kInputSize);
    output_.resize(kOutputSize);
    if (!source_.Seek(0)) return Fail(Failure::kReadError, u"the file could not be read");
    z.next_in = input_.data();
    z.avail_in = 0;
    const int code = inflateInit2(&z, kGzipWindowBits);
    if (code == Z_MEM_ERROR) return Fail(Failure::kOutOfMemory, std::u16string());
    if (code != Z_OK) return Fail(Failure::kDamaged, u"gzip: " + Widen(z.msg));
    stream_->initialised = true;
  }
  for (;;) {
    if (memberEnded_) {
      // Another member follows only where its first bytes do.
      while (z.avail_in < sizeof kMemberStart && !eof_) {
        if (!Refill() && failure_ != Failure::kNone) return -1;
      }
      if (z.avail_in == 0) {
        done_ = true;
        return 0;
      }
      if (z.avail_in < sizeof kMemberStart ||
          std::memcmp(z.next_in, kMemberStart, sizeof kMemberStart) != 0) {
        trailing_ = true;
        done_ = true;
        return 0;
      }
      if (inflateReset(&z) != Z_OK) return Fail(Failure::kDamaged, u"gzip: " + Widen(z.msg));
      memberEnded_ = false;
    }
    if (z.avail_in == 0 && !Refill()) {
      if (failure_ != Failure::kNone) return -1;
      return Fail(Failure::kDamaged, u"the gzip file ends inside member " +
                                         DecimalText(members_ + 1));
    }
    z.next_out = output_.data();
    z.avail_out = static_cast<uInt>(output_.size());
    const int code = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = output_.size() - z.avail_out;
    switch (code) {
      case Z_STREAM_END:
        // zlib compared the member's CRC-32 and length before it said so.
        ++members_;
        memberEnded_ = true;
        break;
      case Z_OK:
      case Z_BUF_ERROR:
        break;
      case Z_MEM_ERROR:
        return Fail(Failure::kOutOfMemory, std::u16string());
      default: {
        const std::u16string member = u" of member " + DecimalText(members_ + 1);
        const char* message = z.msg != nullptr ? z.msg : "";
        if (std::strcmp(message, "incorrect data check") == 0) {
          return Fail(Failure::kDamaged,
                      u"gzip data CRC-32" + member + u" does not match the stored one");
        }
        if (std::strcmp(message, "incorrect length check") == 0) {
          return Fail(Failure::kDamaged,
                      u"gzip data length" + member + u" does not match the stored one");
        }
        return Fail(Failure::kDamaged, u"gzip data" + member + u": " + Widen(message));
      }
    }
    if (produced > 0) {
      *block = output_.data();
      return static_cast<std::int64_t>(produced);
    }
  }
}

}  // namespace crateview
