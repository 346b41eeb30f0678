// Google Benchmark program over the native plug-in, loaded through its
// exports as a file manager loads it:
//   CachedValue/COLUMN  one request of a column whose result is cached
//   AttributeQuery      the one file-attribute query every request makes
//   Repaint             every column of every file in a folder, all cached
//   Scan/FILE           one uncached full-scan column (the cache is emptied
//                       through ContentPluginUnloading before each request)
//   Walk/FILE           the bare libarchive header walk of the same file
//   WalkNames/FILE      the walk asking each entry's name as the scan does
//   Probe/FILE          one uncached probe column
// Inputs come from the environment (all paths absolute):
//   CRATEVIEW_BENCH_PLUGIN        plug-in (default: crateview.so next to this)
//   CRATEVIEW_BENCH_FILE          archive of the CachedValue runs
//   CRATEVIEW_BENCH_REPAINT_DIR   folder whose files the Repaint run shows
//   CRATEVIEW_BENCH_SCAN_FILES    archives of the Scan and Walk runs, ':' between
//   CRATEVIEW_BENCH_PROBE_FILES   archives of the Probe runs, ':' between
// A run whose input is not set is not registered. Built and run by scripts/bench.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_plugin.h"
#include "header_walk.h"
#include "host/content_plugin.h"
#include "platform/platform.h"

namespace {

using crateview::bench::BenchPlugin;

constexpr int kValueBytes = 4096;
constexpr int kFullTextPieceBytes = 2048;  // a host's full-text piece

BenchPlugin plugin;

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(':', start), text.size());
    if (end > start) items.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

std::string BaseName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

bool IsFullText(int type) {
  return type == crateview::kFtFullText || type == crateview::kFtFullTextW;
}

// One request as a host makes it; full-text columns get their first piece.
int Ask(const std::u16string& path, const crateview::bench::BenchColumn& column, int flags,
        unsigned char* buffer) {
  const int bytes = IsFullText(column.type) ? kFullTextPieceBytes : kValueBytes;
  return plugin.api.getValueW(path.c_str(), column.index, 0, buffer, bytes, flags);
}

bool IsFailure(int result) {
  return result == crateview::kFtDelayed || result == crateview::kFtFileError ||
         result == crateview::kFtNoSuchField;
}

void CachedValue(benchmark::State& state, std::string file, int columnIndex) {
  const std::u16string path = crateview::bench::WideName(file);
  const crateview::bench::BenchColumn& column =
      plugin.columns[static_cast<std::size_t>(columnIndex)];
  std::vector<unsigned char> buffer(kValueBytes);
  if (IsFailure(Ask(path, column, 0, buffer.data()))) {
    state.SkipWithError("the column has no value for this file");
    return;
  }
  for (auto _ : state) {
    const int result = Ask(path, column, crateview::kContentDelayIfSlow, buffer.data());
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
  }
}

// The part of every request a cache cannot save: the attribute query that
// tells whether the file changed, through the plug-in's own platform layer.
void AttributeQuery(benchmark::State& state, std::string file) {
  const std::u16string path = crateview::bench::WideName(file);
  crateview::platform::FileAttributes attributes;
  for (auto _ : state) {
    if (!crateview::platform::GetFileAttributes(path, &attributes)) {
      state.SkipWithError("no attributes");
      break;
    }
    benchmark::DoNotOptimize(attributes);
  }
}

void Repaint(benchmark::State& state, std::vector<std::string> files) {
  std::vector<std::u16string> paths;
  for (const std::string& file : files) paths.push_back(crateview::bench::WideName(file));
  std::vector<unsigned char> buffer(kValueBytes);
  // Warm-up: every value computed once, as the host's delayed requests do.
  for (const std::u16string& path : paths) {
    for (const auto& column : plugin.columns) {
      const int result = Ask(path, column, 0, buffer.data());
      if (result == crateview::kFtFileError || result == crateview::kFtDelayed) {
        state.SkipWithError("a warm-up request failed");
        return;
      }
    }
  }
  const double requests = static_cast<double>(paths.size() * plugin.columns.size());
  for (auto _ : state) {
    for (const std::u16string& path : paths) {
      for (const auto& column : plugin.columns) {
        const int result = Ask(path, column, crateview::kContentDelayIfSlow, buffer.data());
        if (result == crateview::kFtDelayed) state.SkipWithError("a value was not cached");
        benchmark::DoNotOptimize(result);
      }
    }
  }
  state.counters["files"] = static_cast<double>(paths.size());
  state.counters["columns"] = static_cast<double>(plugin.columns.size());
  state.counters["per_request"] = benchmark::Counter(
      requests, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A request without CONTENT_DELAYIFSLOW after the cache was emptied: the
// whole work of a first look at the file.
void Uncached(benchmark::State& state, std::string file, int columnIndex) {
  const std::u16string path = crateview::bench::WideName(file);
  const crateview::bench::BenchColumn& column =
      plugin.columns[static_cast<std::size_t>(columnIndex)];
  std::vector<unsigned char> buffer(kValueBytes);
  std::string answer;
  for (auto _ : state) {
    state.PauseTiming();
    plugin.api.pluginUnloading();
    state.ResumeTiming();
    const int result = Ask(path, column, 0, buffer.data());
    if (IsFailure(result)) {
      state.SkipWithError("the request failed");
      break;
    }
    benchmark::DoNotOptimize(result);
    answer = crateview::bench::AnswerText(result, buffer.data(), kValueBytes);
  }
  state.SetLabel(column.name + ": " + answer);
}

void Walk(benchmark::State& state, std::string file, bool readNames) {
  std::string error;
  long long entries = 0;
  for (auto _ : state) {
    entries = crateview::bench::WalkHeaders(file, readNames, &error);
    if (entries < 0) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  state.SetLabel("entries: " + std::to_string(entries));
}

int ColumnOrDie(const std::string& name) {
  const int index = crateview::bench::FindColumn(plugin, name);
  if (index < 0) {
    std::fprintf(stderr, "crateview-bench-values: no column \"%s\"\n", name.c_str());
    std::exit(2);
  }
  return index;
}

void RegisterAll() {
  if (const std::string file = Environment("CRATEVIEW_BENCH_FILE"); !file.empty()) {
    for (const char* name : {"Entries", "Format", "Largest entry name", "Scan complete"}) {
      benchmark::RegisterBenchmark((std::string("CachedValue/") + name).c_str(), CachedValue, file,
                                   ColumnOrDie(name));
    }
    benchmark::RegisterBenchmark("AttributeQuery", AttributeQuery, file);
  }
  if (const std::string dir = Environment("CRATEVIEW_BENCH_REPAINT_DIR"); !dir.empty()) {
    std::vector<std::string> files;
    for (const auto& item : std::filesystem::directory_iterator(dir)) {
      if (item.is_regular_file()) files.push_back(item.path().string());
    }
    std::sort(files.begin(), files.end());
    benchmark::RegisterBenchmark("Repaint", Repaint, files)->Unit(benchmark::kMillisecond);
  }
  for (const std::string& file : SplitList(Environment("CRATEVIEW_BENCH_SCAN_FILES"))) {
    benchmark::RegisterBenchmark(("Scan/" + BaseName(file)).c_str(), Uncached, file,
                                 ColumnOrDie("Entries"))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Walk/" + BaseName(file)).c_str(), Walk, file, false)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("WalkNames/" + BaseName(file)).c_str(), Walk, file, true)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  for (const std::string& file : SplitList(Environment("CRATEVIEW_BENCH_PROBE_FILES"))) {
    benchmark::RegisterBenchmark(("Probe/" + BaseName(file)).c_str(), Uncached, file,
                                 ColumnOrDie("Format"))
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");  // as a graphical file manager does
  std::string error;
  if (!crateview::bench::OpenBenchPlugin(Environment("CRATEVIEW_BENCH_PLUGIN"), "", &plugin,
                                         &error)) {
    std::fprintf(stderr, "crateview-bench-values: %s\n", error.c_str());
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  plugin.api.pluginUnloading();
  return 0;
}
