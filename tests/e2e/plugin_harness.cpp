// Plug-in copies, export binding and inspector runs for the end-to-end tests.
#include "plugin_harness.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform/platform.h"
#include "test_support/platform_temp_dir.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves this declaration to the program. posix_spawn gets it below so that the inspector
// inherits this process's environment.
extern char** environ;
#endif

namespace crateview::test {

namespace {

// A file that cannot be opened reads as an empty string, without an error. Binary mode keeps each
// "\r\n" as the program wrote it.
std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::filesystem::path Preferred(const char* path) {
  std::filesystem::path result(path);
  result.make_preferred();
  return result;
}

}  // namespace

std::filesystem::path BuiltPluginPath() { return Preferred(CRATEVIEW_PLUGIN_PATH); }
std::filesystem::path BuiltInspectorPath() { return Preferred(CRATEVIEW_INSPECT_PATH); }

PluginExports LoadPluginExports(const std::filesystem::path& path) {
  PluginExports exports;
  std::string error;
  if (!inspect::LoadPlugin(path.u16string(), &exports, &error)) throw std::runtime_error(error);
  return exports;
}

// The copy keeps the plug-in's file name, so callers need a folder of their own for each fresh
// load.
std::filesystem::path CopyPluginInto(const std::filesystem::path& folder, bool withArchiveLibrary) {
  const std::filesystem::path built = BuiltPluginPath();
  const std::filesystem::path copy = folder / built.filename();
  std::filesystem::copy_file(built, copy, std::filesystem::copy_options::overwrite_existing);
  const std::filesystem::path library = built.parent_path() / "archive.dll";
  // A missing archive.dll is no error: the plug-in is copied alone, so a test that depends on the
  // library has to check for it itself.
  if (withArchiveLibrary && std::filesystem::exists(library)) {
    std::filesystem::copy_file(library, folder / "archive.dll",
                               std::filesystem::copy_options::overwrite_existing);
  }
  return copy;
}

std::vector<ColumnInfo> ListColumns(const PluginExports& plugin) {
  std::vector<ColumnInfo> columns;
  // The limit ends the loop even if a faulty plug-in never answers 0.
  for (int index = 0; index < 10000; ++index) {
    char name[260] = {};
    char units[260] = {};
    // One size is passed for both buffers, so units must not be made smaller than name.
    const int type = plugin.getSupportedField(index, name, units, sizeof(name));
    if (type == 0) break;
    columns.push_back({name, units, type, plugin.getDefaultSortOrder(index)});
  }
  return columns;
}

void SetDefaultIni(const PluginExports& plugin, const std::string& iniName) {
  ContentDefaultParams params = {};
  params.size = sizeof(params);
  params.pluginInterfaceVersionLow = 10;
  params.pluginInterfaceVersionHigh = 2;
  // The struct starts zeroed and its last byte is never written, so an overlong name is cut but
  // still terminated.
  std::strncpy(params.defaultIniName, iniName.c_str(), sizeof(params.defaultIniName) - 1);
  plugin.setDefaultParams(&params);
}

// Output goes to files instead of pipes, so the child cannot block on a full pipe while this
// process waits for it.
ProgramRun RunInspector(const std::vector<std::u16string>& args) {
  TempDir capture;
  const std::filesystem::path outFile = capture.path() / "out.txt";
  const std::filesystem::path errFile = capture.path() / "err.txt";
  const std::filesystem::path program = BuiltInspectorPath();
  ProgramRun run;
  // On Windows descriptors 1 and 2 are redirected in this very process; text still buffered here
  // could otherwise end up in the capture files.
  std::fflush(stdout);
  std::fflush(stderr);
#if defined(_WIN32)
  // _wspawnv joins the arguments with blanks; quote those that need it.
  std::vector<std::wstring> quoted;
  // A path such as C:\my dir\a.rar gets quotes, since the child would otherwise see two arguments;
  // --json passes unchanged.
  auto quote = [](const std::wstring& arg) {
    return arg.find_first_of(L" \t") == std::wstring::npos ? arg : L"\"" + arg + L"\"";
  };
  quoted.push_back(quote(program.wstring()));
  for (const std::u16string& arg : args) {
    quoted.push_back(quote(std::wstring(arg.begin(), arg.end())));
  }
  // These pointers refer into quoted, which must therefore be complete before this loop and stay
  // unchanged until the child has ended.
  std::vector<const wchar_t*> argv;
  for (const std::wstring& arg : quoted) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  const int outFd = _wopen(outFile.wstring().c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY,
                           _S_IREAD | _S_IWRITE);
  const int errFd = _wopen(errFile.wstring().c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY,
                           _S_IREAD | _S_IWRITE);
  // The child inherits descriptors 1 and 2, so they point to the files while it runs and are
  // restored from these duplicates. The switch is process-wide: output of other threads would be
  // captured too.
  const int savedOut = _dup(1);
  const int savedErr = _dup(2);
  _dup2(outFd, 1);
  _dup2(errFd, 2);
  // Waits for the child and returns its exit code, or -1 if it could not be started; this branch
  // does not throw.
  const intptr_t code = _wspawnv(_P_WAIT, program.wstring().c_str(), argv.data());
  _dup2(savedOut, 1);
  _dup2(savedErr, 2);
  _close(savedOut);
  _close(savedErr);
  _close(outFd);
  _close(errFd);
  run.exitCode = static_cast<int>(code);
#else
  std::vector<std::string> utf8;
  utf8.push_back(program.string());
  for (const std::u16string& arg : args) {
    std::string bytes;
    platform::WideToMultiByte(platform::CodePage::kUtf8, arg, &bytes);
    utf8.push_back(bytes);
  }
  // As on Windows, the pointers are taken only once utf8 is complete: a growing vector would move
  // its strings.
  std::vector<char*> argv;
  for (std::string& arg : utf8) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions are carried out in the child, so this process keeps its own standard output and
  // needs no restoring.
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, utf8[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + utf8[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit code and gives -1, which cannot be mistaken for a real
  // one (0 to 255).
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  // The files are read only after the child has ended, when their content is complete.
  run.out = ReadWholeFile(outFile);
  run.err = ReadWholeFile(errFile);
  return run;
}

// "a\r\n\r\nb\n" gives "a", "" and "b": blank lines count, but the final line end adds no further
// line. Empty text gives no lines.
std::vector<std::string> OutputLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::u16string ReadWide(const std::vector<unsigned char>& buffer) {
  std::u16string text;
  // Takes two bytes at a time, so an odd last byte is ignored. Without a terminating zero the text
  // runs to the end of the buffer.
  for (std::size_t i = 0; i + 1 < buffer.size(); i += 2) {
    char16_t c;
    // memcpy reads the unit without relying on the buffer's alignment.
    std::memcpy(&c, &buffer[i], 2);
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

}  // namespace crateview::test
