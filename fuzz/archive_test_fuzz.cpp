// Fuzz target: the archive test on in-memory bytes: libarchive's read of
// every entry's data, gzip members inflated by zlib, the RAR 5 header walk
// and its stored-data checksums, the zip end record and header check. The
// decompressed bytes are bounded, so a bomb ends the run as the byte limit.
// Debian's libarchive is loaded from the program's folder, where the build
// links it as archive.dll.
#include <cstdint>
#include <cstdlib>

#include "fuzz_archive_library.h"
#include "fuzz_config.h"
#include "libarchive/archive_check.h"
#include "model/byte_source.h"
#include "model/scan_budget.h"
#include "model/verdict.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  crateview::fuzz::LoadArchiveLibraryBesideProgram();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace crateview;
  constexpr std::uint64_t kMaxBytes = 16 << 20;
  MemoryByteSource source(data, size);
  const ScanBudget budget(10000, 100000);
  const LibarchiveTest test = TestWithLibarchive(source, budget, kMaxBytes, 0);
  // Every verdict has its words; a passed one read no more than the limit.
  if (test.result.verdict != TestVerdict::kNotArchive && TestVerdictText(test.result).empty()) {
    std::abort();
  }
  if (TestPassed(test.result) && test.result.bytes > kMaxBytes) std::abort();
  return 0;
}
