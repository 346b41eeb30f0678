// Fuzz target: the ZPAQ journal reader as a whole on in-memory bytes: the
// block and segment walk, libzpaq's decompression of the journal segments,
// the tables and the listing. The input is the archive; a budget of one
// second stands for the scan's time-out.
#include <cstdint>
#include <cstdlib>

#include "config/config.h"
#include "fuzz_config.h"
#include "model/byte_source.h"
#include "model/scan_budget.h"
#include "zpaq/zpaq_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace crateview;
  const PluginConfig& config = fuzz::ReaderConfig();
  MemoryByteSource source(data, size);
  const ScanResult result = ScanZpaqJournal(source, u"fuzz.zpaq", config, MakeScanBudget(config));
  if (result.entries > static_cast<std::uint64_t>(config.MaxEntries)) std::abort();
  if (result.files + result.dirs != result.entries) std::abort();
  return 0;
}
