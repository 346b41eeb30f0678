// Entry point of crateview-inspect. Windows passes the command line as UTF-16
// (wmain), so any file name reaches the plug-in unchanged; elsewhere the
// arguments are UTF-8.
#include <cstddef>
#include <string>
#include <vector>

#include "inspect.h"
#include "platform/platform.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t is UTF-16 on Windows");

int wmain(int argc, wchar_t** argv) {
  // Output is UTF-8 with bare line feeds, whether it goes to a console or a pipe.
  SetConsoleOutputCP(CP_UTF8);
  _setmode(_fileno(stdout), _O_BINARY);
  std::vector<std::u16string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(reinterpret_cast<const char16_t*>(argv[i]));
  return crateview::inspect::RunInspector(args);
}
#else
#include <cstring>

int main(int argc, char** argv) {
  std::vector<std::u16string> args;
  for (int i = 1; i < argc; ++i) {
    std::u16string arg;
    crateview::platform::MultiByteToWide(crateview::platform::CodePage::kUtf8, argv[i],
                                         std::strlen(argv[i]), false, &arg);
    args.push_back(std::move(arg));
  }
  return crateview::inspect::RunInspector(args);
}
#endif
