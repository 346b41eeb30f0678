// Entry point of crateview-stress: Windows passes the arguments as UTF-16,
// elsewhere they are UTF-8.
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "stress.h"

#if defined(_WIN32)
static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t is UTF-16 on Windows");

int wmain(int argc, wchar_t** argv) {
  std::vector<std::u16string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(reinterpret_cast<const char16_t*>(argv[i]));
  return crateview::stress::RunStress(args);
}
#else
int main(int argc, char** argv) {
  std::vector<std::u16string> args;
  for (int i = 1; i < argc; ++i) {
    std::u16string arg;
    crateview::platform::MultiByteToWide(crateview::platform::CodePage::kUtf8, argv[i],
                                         std::strlen(argv[i]), false, &arg);
    args.push_back(std::move(arg));
  }
  return crateview::stress::RunStress(args);
}
#endif
