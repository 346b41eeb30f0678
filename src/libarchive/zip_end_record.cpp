// The search for a zip archive's end of central directory record.
#include "libarchive/zip_end_record.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/byte_order.h"

namespace crateview {

// Loads the tail in one read and scans it backward in memory, so the signature nearest the end is
// tested first; the early returns leave the default kUnreadable.
ZipEndRecord FindZipEndRecord(ByteSource& source, bool lastIfNoneEnds) {
  ZipEndRecord result;
  std::uint64_t fileSize = 0;
  if (!source.GetSize(&fileSize) || fileSize < kZipEndSize) return result;
  const std::uint64_t tailSize =
      std::min<std::uint64_t>(fileSize, kZipEndSize + kZipMaxCommentSize);
  std::vector<unsigned char> tail(static_cast<std::size_t>(tailSize));
  if (!ReadExactlyAt(source, fileSize - tailSize, tail.data(), tail.size())) return result;
  // One past the last offset where a whole record fits, since the loop decrements before use: a
  // 22-byte tail gives 1 and tests only offset 0.
  std::size_t end = tail.size() - kZipEndSize + 1;
  std::size_t last = tail.size();
  bool found = false;
  while (end-- > 0) {
    if (Le32(&tail[end]) != kZipEndSignature) continue;
    if (last == tail.size()) last = end;
    // With a 100-byte tail and a signature at 70, the comment size must be 8.
    if (Le16(&tail[end + kZipEndCommentSize]) == tail.size() - end - kZipEndSize) {
      found = true;
      break;
    }
  }
  if (!found && lastIfNoneEnds && last != tail.size()) {
    // The exhausted loop has wrapped `end` past zero, so it must be replaced before it indexes the
    // tail.
    end = last;
    found = true;
  }
  if (!found) {
    result.search = ZipEndRecord::Search::kMissing;
    return result;
  }
  result.search = ZipEndRecord::Search::kFound;
  result.offset = fileSize - tailSize + end;
  std::memcpy(result.bytes, &tail[end], kZipEndSize);
  return result;
}

}  // namespace crateview
