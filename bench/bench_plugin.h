// What the bench programs share: the native plug-in loaded and set up through
// its exports as a file manager does, its column table, and a text form of an
// answer. Set up once on the main thread; the exports may then be called from
// any thread.
#pragma once

#include <string>
#include <vector>

#include "plugin_binding.h"

namespace crateview::bench {

struct BenchColumn {
  int index = 0;
  std::string name;  // as the plug-in reports it (ANSI; ASCII for built-in columns)
  int type = 0;
};

struct BenchPlugin {
  inspect::PluginExports api;
  std::vector<BenchColumn> columns;
};

// Loads the plug-in at `pluginPath` (empty: crateview.so next to this
// program), hands it `iniName` as the host's default settings file and reads
// its column table. False with `error` set when the plug-in cannot be bound.
bool OpenBenchPlugin(const std::string& pluginPath, const std::string& iniName, BenchPlugin* plugin,
                     std::string* error);

// Index of the column called `name`, or -1.
int FindColumn(const BenchPlugin& plugin, const std::string& name);

// UTF-8 to the host's 16-bit text.
std::u16string WideName(const std::string& utf8);

// The answer of a value request (`result` and the buffer it filled) as text.
std::string AnswerText(int result, const void* buffer, int bufferBytes);

}  // namespace crateview::bench
