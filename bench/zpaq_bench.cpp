// Benchmark: the journal reader's scan of one ZPAQ archive, with ZPAQL
// compiled (jit:1) and interpreted (jit:0), against the zpaq tool's own
// listing of the same archive, in the same run. Besides wall-clock time each
// reports "cpu_ms", the CPU time per iteration: the reader's own process, or
// the tool's child processes.
// Archive: $ZPAQ_BENCH_ARCHIVE; tool: $ZPAQ_BENCH_TOOL (default "zpaq").
// Built and run by scripts/bench-zpaq.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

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

// User and system CPU time of this process or of its ended children, in ms.
double CpuMs(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

void ScanZpaqJournal(benchmark::State& state) {
  const std::u16string archive = Wide(Environment("ZPAQ_BENCH_ARCHIVE", ""));
  crateview::PluginConfig config;
  config.ScanTimeoutMs = 600000;
  config.MaxEntries = 10000000;
  config.ZpaqJit = static_cast<std::int32_t>(state.range(0));
  const double cpuBefore = CpuMs(RUSAGE_SELF);
  for (auto _ : state) {
    crateview::ScanResult result = crateview::ScanZpaqJournal(archive, config);
    if (!result.ok || !result.complete) state.SkipWithError("scan failed");
    state.counters["entries"] = static_cast<double>(result.entries);
    state.counters["versions"] = static_cast<double>(result.versions);
    benchmark::DoNotOptimize(result);
  }
  state.counters["cpu_ms"] = (CpuMs(RUSAGE_SELF) - cpuBefore) / state.iterations();
}

void ZpaqToolList(benchmark::State& state) {
  const std::string command = Environment("ZPAQ_BENCH_TOOL", "zpaq") + " list '" +
                              Environment("ZPAQ_BENCH_ARCHIVE", "") + "' >/dev/null 2>&1";
  const double cpuBefore = CpuMs(RUSAGE_CHILDREN);
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("zpaq list failed");
  }
  state.counters["cpu_ms"] = (CpuMs(RUSAGE_CHILDREN) - cpuBefore) / state.iterations();
}

}  // namespace

BENCHMARK(ScanZpaqJournal)->ArgName("jit")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ZpaqToolList)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
