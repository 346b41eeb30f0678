// What an archive test found: the verdict shown in the "Test result" and
// "Test passed" columns. A record is filled by one thread, handed over by
// move, and only read after that (the result cache shares it).
#pragma once

#include <cstdint>
#include <string>

namespace crateview {

enum class TestVerdict : std::int32_t {
  kNotArchive = 0,     // nothing to test: the columns stay empty
  kPassed,             // all data read, every stored checksum matched
  kPassedNoChecksums,  // all data read; the format keeps no data checksums
  kDamaged,            // `entry` (may be empty) and `message` say where and what
  kEncryptedSkipped,   // encrypted entries left out (no password), the rest passed;
                       // encryptedEntries 0: encrypted headers, nothing was read
  kUnfinished,         // `stop` says which limit came first
  kHeadersOnly,        // only the block headers could be read (RAR 4 header walker)
  kNotChecked,         // some data could not be checked at all: `notChecked` says why;
                       // the rest was read and no damage was found in it
  kIncomplete,         // a volume of the set is missing: `message` says which
};

enum class NotCheckedReason : std::int32_t {
  kNone = 0,
  kUnsupportedMethod,  // `method` names it; `uncheckedEntries` entries use it
  kOutOfMemory,        // the reader could not get the memory the data needs
  // A limit of the reading library, not damage (a dictionary or a nesting of
  // compressions larger than it takes, a method or a field it does not
  // know): `message` gives its words, `entry` the entry (may be empty).
  kLibraryLimit,
  // The set's first volume is missing (`message` names it): nothing was read.
  kFirstVolumeMissing,
};

enum class TestStop : std::int32_t {
  kNone = 0,
  kTimedOut,
  kByteLimit,
  kStopped,  // a stop request of the host; such a result is never cached
};

struct TestResult {
  TestVerdict verdict = TestVerdict::kNotArchive;
  TestStop stop = TestStop::kNone;
  std::u16string entry;  // first damaged entry, or the data block of a ZPAQ journal
  // The damage lies in the header that follows `entry` (empty: the first one),
  // so the damaged entry's own name could not be read.
  bool inHeaderAfter = false;
  std::u16string message;            // the reading library's own words about the damage
  // kDamaged: where in the archive (the joined bytes of a set) the damaged
  // data lies, when the headers tell; and the volume of a set that holds it,
  // "volume 3 of 8 (movie.part03.rar)", or empty.
  bool damageOffsetKnown = false;
  std::uint64_t damageOffset = 0;
  std::u16string volume;
  bool fileError = false;            // the file could not be opened (kNotArchive then)
  bool headerChecksumsOnly = false;  // tar: the header checksums were checked
  std::uint64_t entries = 0;         // entries whose data was read through
  std::uint64_t encryptedEntries = 0;
  std::uint64_t bytes = 0;  // decompressed bytes read
  NotCheckedReason notChecked = NotCheckedReason::kNone;  // with kNotChecked
  std::u16string method;               // kUnsupportedMethod: the method's name
  std::uint64_t uncheckedEntries = 0;  // kUnsupportedMethod: entries left unread
  // kPassed: entries (or streams) whose data was read but stored no checksum
  // to compare; 0 when every one did.
  std::uint64_t entriesWithoutChecksum = 0;

  bool cancelled() const { return stop == TestStop::kStopped; }
};

// "Test passed": true only for kPassed and kPassedNoChecksums (kNotChecked is
// not passed: part of the data was never compared with anything).
bool TestPassed(const TestResult& result);

// "Test result": the verdict in words for users; empty for kNotArchive.
std::u16string TestVerdictText(const TestResult& result);

}  // namespace crateview
