// Benchmark: the journal reader's scan of one ZPAQ archive against the zpaq
// tool's own listing of the same archive, in the same run.
// Archive: $ZPAQ_BENCH_ARCHIVE; tool: $ZPAQ_BENCH_TOOL (default "zpaq").
// Built and run by scripts/bench-zpaq.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "zpaq/zpaq_scan.h"

namespace {

std::string Environment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

std::u16string Wide(const std::string& text) {
  return std::u16string(text.begin(), text.end());  // the script passes ASCII paths
}

void ScanZpaqJournal(benchmark::State& state) {
  const std::u16string archive = Wide(Environment("ZPAQ_BENCH_ARCHIVE", ""));
  crateview::PluginConfig config;
  config.ScanTimeoutMs = 600000;
  config.MaxEntries = 10000000;
  for (auto _ : state) {
    crateview::ScanResult result = crateview::ScanZpaqJournal(archive, config);
    if (!result.ok || !result.complete) state.SkipWithError("scan failed");
    state.counters["entries"] = static_cast<double>(result.entries);
    state.counters["versions"] = static_cast<double>(result.versions);
    benchmark::DoNotOptimize(result);
  }
}

void ZpaqToolList(benchmark::State& state) {
  const std::string command = Environment("ZPAQ_BENCH_TOOL", "zpaq") + " list '" +
                              Environment("ZPAQ_BENCH_ARCHIVE", "") + "' >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("zpaq list failed");
  }
}

}  // namespace

BENCHMARK(ScanZpaqJournal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ZpaqToolList)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
