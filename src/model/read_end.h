// How one reader's pass over an archive ended: the single value a reader
// hands up with its listing or its check, from which the caller decides
// whether the result stands and whether another reader may take over.
#pragma once

namespace crateview {

enum class ReadEnd : unsigned char {
  // The archive could not be read at all (the file, the library, a handle);
  // the result says why and is final.
  kNotOpened,
  // Read to the archive's end.
  kComplete,
  // A stop request, the time-out or a limit ended the pass; what was read
  // stands, and the result says which.
  kInterrupted,
  // The format reader gave up before the first header: nothing was listed.
  kFailedAtStart,
  // The format reader (or the data step) gave up after at least one header;
  // what was listed before stands.
  kFailedAfterHeader,
};

// Whether what a pass read stands as the file's answer: everything but a
// failure before any header, and unless another reader took over then.
inline bool ReadStands(ReadEnd end) {
  return end != ReadEnd::kNotOpened && end != ReadEnd::kFailedAtStart;
}

inline bool ReadFailed(ReadEnd end) {
  return end == ReadEnd::kFailedAtStart || end == ReadEnd::kFailedAfterHeader;
}

}  // namespace crateview
