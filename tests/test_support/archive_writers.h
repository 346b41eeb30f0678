// Small archive writers for tests that must run where no archiving tool can be
// started (the Windows build under wine): stored zip, ustar, cpio (newc) and
// gzip with stored deflate blocks, byte by byte. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace crateview::test {

// Unix time used for fixture entries unless a test sets one:
// 2021-03-04 05:06:07 UTC.
constexpr std::int64_t kFixtureTime = 1614834367;

struct FixtureEntry {
  std::string name;  // UTF-8 path inside the archive
  std::string data;
  bool isDir = false;
  std::int64_t mtime = kFixtureTime;  // Unix seconds, UTC
  // Zip only: `data` is written as the entry's deflate stream (method 8),
  // claiming data.size() uncompressed bytes and CRC 0.
  bool rawDeflate = false;
};

// Stored (method 0) zip with an extended-timestamp field per entry, so entry
// times do not depend on the reader's time zone; see rawDeflate.
std::string MakeStoredZip(const std::vector<FixtureEntry>& entries);
// POSIX ustar; names up to 100 bytes.
std::string MakeUstar(const std::vector<FixtureEntry>& entries);
// cpio "newc". The mode comes from isDir alone, so a name ending in '/' with
// isDir false is a regular file as far as the archive says.
std::string MakeCpioNewc(const std::vector<FixtureEntry>& entries);
// gzip member holding `data` in stored deflate blocks.
std::string MakeGzip(const std::string& data);

}  // namespace crateview::test
