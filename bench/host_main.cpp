// crateview-bench-host: the smallest file manager. Loads the native plug-in
// through its nine exports, asks one column of one file the way a host asks
// once a delayed value is due (no CONTENT_DELAYIFSLOW: a scan column runs the
// full scan, a probe column the probe) and prints the answer. One process per
// request, so a timed run covers what a first look at an archive costs.
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_plugin.h"
#include "host/content_plugin.h"
#include "platform/platform.h"

namespace {

constexpr int kValueBytes = 4096;

const char kUsage[] =
    "usage: crateview-bench-host [--plugin PATH] [--ini FILE] [--column NAME] FILE\n"
    "  asks column NAME (default Entries) of FILE once, without CONTENT_DELAYIFSLOW\n";

}  // namespace

int main(int argc, char** argv) {
  // The locale of the environment, as a graphical file manager sets it up;
  // libarchive converts entry names according to it.
  std::setlocale(LC_ALL, "");
  std::string pluginPath;
  std::string iniName;
  std::string columnName = "Entries";
  std::string file;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--plugin" || arg == "--ini" || arg == "--column") && i + 1 < argc) {
      std::string& target = arg == "--plugin" ? pluginPath : arg == "--ini" ? iniName : columnName;
      target = argv[++i];
    } else if (file.empty() && !arg.empty() && arg[0] != '-') {
      file = arg;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (file.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  crateview::bench::BenchPlugin plugin;
  std::string error;
  if (!crateview::bench::OpenBenchPlugin(pluginPath, iniName, &plugin, &error)) {
    std::fprintf(stderr, "crateview-bench-host: %s\n", error.c_str());
    return 2;
  }
  const int column = crateview::bench::FindColumn(plugin, columnName);
  if (column < 0) {
    std::fprintf(stderr, "crateview-bench-host: no column \"%s\"\n", columnName.c_str());
    return 2;
  }

  // A file manager passes full paths.
  std::u16string path = crateview::bench::WideName(file);
  std::u16string fullPath;
  if (crateview::platform::GetFullPath(path, &fullPath)) path = fullPath;
  std::vector<unsigned char> buffer(kValueBytes);
  const int result = plugin.api.getValueW(path.c_str(), column, 0, buffer.data(), kValueBytes, 0);
  std::printf("%s: %s\n", columnName.c_str(),
              crateview::bench::AnswerText(result, buffer.data(), kValueBytes).c_str());
  plugin.api.pluginUnloading();
  return result == crateview::kFtFileError || result == crateview::kFtNoSuchField ? 1 : 0;
}
