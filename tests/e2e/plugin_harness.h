// End-to-end helpers: a private copy of the built plug-in (so each test gets
// fresh process-wide plug-in state), its nine exports bound as a file manager
// binds them, and runs of the built inspector with captured output.
// One harness object per test thread.
#pragma once

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "plugin_binding.h"

namespace crateview::test {

// The built plug-in and inspector, in the platform's own path form.
std::filesystem::path BuiltPluginPath();
std::filesystem::path BuiltInspectorPath();

using PluginExports = inspect::PluginExports;

// Loads the library at `path` and binds the exports; throws when the library
// or an export is missing. The library stays loaded until the process ends.
PluginExports LoadPluginExports(const std::filesystem::path& path);

// Copies the built plug-in into `folder` (and archive.dll when it lies next
// to the built plug-in and `withArchiveLibrary` is set); returns the copy.
std::filesystem::path CopyPluginInto(const std::filesystem::path& folder,
                                     bool withArchiveLibrary = false);

struct ColumnInfo {
  std::string name;  // as the host receives it (ANSI)
  std::string units;
  int type = 0;
  int sortOrder = 0;
};
// Asks ContentGetSupportedField for 0, 1, 2, ... until it answers 0.
std::vector<ColumnInfo> ListColumns(const PluginExports& plugin);

// Passes `iniName` (ANSI) as the host's default settings file name.
void SetDefaultIni(const PluginExports& plugin, const std::string& iniName);

struct ProgramRun {
  int exitCode = -1;
  std::string out;  // standard output, bytes as written
  std::string err;  // standard error
};
// Runs the built inspector with `args` and waits for it.
ProgramRun RunInspector(const std::vector<std::u16string>& args);

// A program's output split into lines, without their "\n" or "\r\n".
std::vector<std::string> OutputLines(const std::string& text);

// What the plug-in wrote into a host buffer: UTF-16 text up to its
// terminating zero, or a number or boolean from the buffer's start.
std::u16string ReadWide(const std::vector<unsigned char>& buffer);
template <typename T>
T ReadAs(const std::vector<unsigned char>& buffer) {
  T value;
  std::memcpy(&value, buffer.data(), sizeof(value));
  return value;
}

}  // namespace crateview::test
