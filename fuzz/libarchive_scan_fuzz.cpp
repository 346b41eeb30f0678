// Fuzz target: the libarchive scan on in-memory bytes through the plug-in's
// own read callbacks: every format and filter libarchive bids on, the entry
// records, the rule accounting and the data step of the built-in extracts
// (the input is named a jar, a zip or neither, by its size).
// Debian's libarchive is loaded from the program's folder, where the build
// links it as archive.dll.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/config.h"
#include "fuzz_config.h"
#include "extract/data_step.h"
#include "fuzz_archive_library.h"
#include "libarchive/archive_walk.h"
#include "model/byte_source.h"
#include "model/scan_budget.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  crateview::fuzz::LoadArchiveLibraryBesideProgram();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace crateview;
  const PluginConfig& config = fuzz::ReaderConfig();
  MemoryByteSource source(data, size);
  std::int64_t extractBytesLeft = config.MaxTotalExtractBytes;
  const EntryDataHook dataStep = [&](RuleAccounting& accounting, const EntryInfo& entry,
                                     EntryDataSource& entryData, ScanResult& result) {
    return RunDataStep(accounting, entry, entryData, extractBytesLeft, result);
  };
  // The built-in Java extracts run only for jar and zip names; the input's
  // size picks one of them or a name that no extension-bound column takes.
  static const char16_t* const kNames[] = {u"fuzz.jar", u"fuzz.zip", u"fuzz.bin"};
  const std::u16string name = kNames[size % 3];
  LibarchiveWalk walk = WalkWithLibarchive(source, name, config, MakeScanBudget(config), dataStep);
  if (walk.end != ReadEnd::kNotOpened) FinaliseAccounting(walk.accounting, walk.result);
  if (walk.result.entries > static_cast<std::uint64_t>(config.MaxEntries)) std::abort();
  return 0;
}
