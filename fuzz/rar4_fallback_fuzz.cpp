// Fuzz target: the RAR 4 fallback as a whole on in-memory bytes: the header
// walk, the rule accounting of what it lists and the adoption rule against a
// failed scan. Every input is given the RAR 4 signature.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/config.h"
#include "fuzz_config.h"
#include "model/byte_source.h"
#include "model/scan_budget.h"
#include "rar4/rar4_fallback.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace crateview;
  const PluginConfig& config = fuzz::ReaderConfig();
  static const std::uint8_t kSignature[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
  std::vector<std::uint8_t> bytes(kSignature, kSignature + sizeof kSignature);
  bytes.insert(bytes.end(), data, data + size);
  MemoryByteSource source(bytes.data(), bytes.size());
  ScanResult failed;
  failed.ok = true;
  failed.complete = false;
  failed.error = u"failed";
  failed.entries = size > 0 ? data[0] % 4 : 0;
  const std::uint64_t failedEntries = failed.entries;
  const bool adopted = Rar4Fallback(source, u"fuzz.rar", config, MakeScanBudget(config), failed);
  if (adopted && (failed.entries < failedEntries || failed.entries == 0)) std::abort();
  if (!adopted && failed.error != u"failed") std::abort();
  if (failed.entries > static_cast<std::uint64_t>(config.MaxEntries)) std::abort();
  return 0;
}
