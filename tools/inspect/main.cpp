// Entry point of crateview-inspect. Windows passes the command line as UTF-16
// (wmain), so any file name reaches the plug-in unchanged; elsewhere the
// arguments are UTF-8.
#include "inspect.h"
#include "plugin_binding.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  // Output is UTF-8 with bare line feeds, whether it goes to a console or a pipe.
  SetConsoleOutputCP(CP_UTF8);
  _setmode(_fileno(stdout), _O_BINARY);
  return crateview::inspect::RunInspector(crateview::inspect::ProgramArguments(argc, argv));
}
#else
int main(int argc, char** argv) {
  return crateview::inspect::RunInspector(crateview::inspect::ProgramArguments(argc, argv));
}
#endif
