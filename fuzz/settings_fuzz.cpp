// Fuzz target: the settings file, from INI text to configuration. The input
// is written to a file and read by LoadConfig as the plug-in's initialisation
// reads it; the columns are then built from what it yielded. The limits must
// come out inside their clamps whatever the file says.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/config.h"
#include "config/settings.h"
#include "host/field_table.h"
#include "platform/platform.h"

namespace {

// Where the inputs are written; both files are removed when the target ends.
struct SettingsFiles {
  std::filesystem::path paths[2];
  SettingsFiles() {
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    const std::string stem =
        "crateview_settings_fuzz_" + std::to_string(crateview::platform::GetProcessId());
    paths[0] = folder / (stem + "_0.ini");
    paths[1] = folder / (stem + "_1.ini");
  }
  ~SettingsFiles() {
    std::error_code ignored;
    for (const std::filesystem::path& path : paths) std::filesystem::remove(path, ignored);
  }
};

// The INI reader keeps the text of the file it read last and reads it again
// only when its size or last-write time changed. Two inputs of one size can
// be written within one tick of the file-system clock, so the inputs take
// turns between two files and every LoadConfig reads what was just written.
std::u16string WriteSettings(const std::uint8_t* data, std::size_t size) {
  static const SettingsFiles files;
  static unsigned turn = 0;
  turn ^= 1;
  const std::filesystem::path& path = files.paths[turn];
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  file.close();
  if (!file) std::abort();
  return path.u16string();
}

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace crateview;
  const std::u16string path = WriteSettings(data, size);
  PluginConfig config;
  Check(LoadConfig(path, config));
  Check(config.loaded);
  Check(config.MaxEntryBytes >= 1 && config.MaxEntryBytes <= 16777216);
  Check(config.MaxTotalExtractBytes >= config.MaxEntryBytes);
  Check(config.ScanTimeoutMs >= 1);
  Check(config.MaxEntries >= 1);
  Check(config.CacheEntries >= 1);
  Check(config.CacheEvictSeconds >= 0);
  Check(config.CacheMaxMB >= 0);
  Check(config.MaxRegexBytes >= 1);
  Check(config.DebugLevel >= 0 && config.DebugLevel <= 9);
  Check(config.rules.size() <= static_cast<std::size_t>(kMaxDefinitionsPerSection));
  Check(config.extracts.size() <= static_cast<std::size_t>(kMaxDefinitionsPerSection));
  // A rule may select nothing ("Pattern=|" keeps it with no pattern and no
  // expression); it must still have a name to show as a column.
  for (const RuleDef& rule : config.rules) Check(!rule.name.empty());

  const FieldTable table = BuildFieldTable(config);
  char name[64];
  char units[64];
  for (std::size_t i = 0; i < table.size(); ++i) {
    Check(DescribeField(table, static_cast<int>(i), name, units, sizeof name) != 0);
  }
  return 0;
}
