// Fuzz target: the data step end to end over one archive of fuzzer-made
// entries. The first byte picks the entry name, the second where reads start
// failing (255: never); the rest is the entry's data. Small limits make the
// entry and regex cuts happen within the fuzzer's input sizes.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "config/config.h"
#include "extract/data_step.h"
#include "model/rule_accounting.h"

namespace {

class FuzzSource : public crateview::EntryDataSource {
 public:
  FuzzSource(const std::uint8_t* data, std::size_t size, std::size_t failAt)
      : data_(data), size_(size), failAt_(failAt) {}
  std::int64_t Read(void* buffer, std::size_t size) override {
    if (position_ >= failAt_) return -30;
    std::size_t n = std::min({size, size_ - position_, failAt_ - position_});
    if (n > 0) std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    return static_cast<std::int64_t>(n);
  }
  std::u16string ErrorText(std::int64_t) override { return u"read failed"; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t failAt_;
  std::size_t position_ = 0;
};

crateview::PluginConfig MakeConfig() {
  using crateview::ExtractDef;
  using crateview::ExtractMethod;
  crateview::PluginConfig config = crateview::BuiltInConfig();
  config.MaxEntryBytes = 2048;
  config.MaxTotalExtractBytes = 3000;
  config.MaxRegexBytes = 300;
  ExtractDef properties;
  properties.entries = {u"*.properties"};
  properties.entriesArePatterns = true;
  properties.method = ExtractMethod::kPropertiesKey;
  properties.key = u"version";
  config.extracts.push_back(properties);
  ExtractDef regex = properties;
  regex.entries = {u"*.txt"};
  regex.method = ExtractMethod::kRegex;
  regex.key = u"(\\w+)=(.*)$";
  regex.ignoreCase = true;
  config.extracts.push_back(regex);
  return config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace crateview;
  if (size < 2) return 0;
  static const PluginConfig config = MakeConfig();
  static const char16_t* const kNames[] = {u"META-INF/MANIFEST.MF", u"a/B.class",
                                           u"conf/app.properties", u"notes.txt"};
  RuleAccounting accounting = CreateRuleAccounting(config);
  accounting.archiveExt = u"jar";
  accounting.formatName = u"zip";
  accounting.formatChain = u"zip";
  std::int64_t budget = config.MaxTotalExtractBytes;
  ScanResult result;
  EntryInfo entry;
  entry.name = kNames[data[0] % 4];
  const std::size_t failAt = data[1] == 255 ? size : data[1] * 16u;
  // The same data twice: the second entry sees the done marks of the first.
  for (int round = 0; round < 2; ++round) {
    FuzzSource source(data + 2, size - 2, failAt);
    const std::int64_t before = budget;
    const bool stop = RunDataStep(accounting, entry, source, budget, result);
    if (budget < 0 || before - budget > config.MaxEntryBytes) std::abort();
    if (stop != !result.complete) std::abort();
    if (stop) break;
    entry.name = kNames[(data[0] / 4) % 4];
  }
  FinaliseAccounting(accounting, result);
  if (result.extractValues.size() != config.extracts.size()) std::abort();
  return 0;
}
