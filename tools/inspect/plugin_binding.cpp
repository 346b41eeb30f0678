// Plug-in loading through the platform layer's library functions.
#include "plugin_binding.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/platform.h"

namespace crateview::inspect {

namespace {

std::string ToUtf8(const std::u16string& text) {
  std::string out;
  platform::WideToMultiByte(platform::CodePage::kUtf8, text, &out);
  return out;
}

// Fn is deduced from the field that receives the address, and the cast goes unchecked: a name
// paired with a field of another signature still compiles and goes wrong only when called. A
// missing symbol leaves the field null and names the export in `error`.
template <typename Fn>
bool Bind(void* library, const char* name, Fn* out, std::string* error) {
  *out = reinterpret_cast<Fn>(platform::FindLibrarySymbol(library, name));
  if (*out == nullptr) {
    *error = std::string("the plug-in does not export ") + name;
    return false;
  }
  return true;
}

}  // namespace

// _WIN64 is tested first because 64-bit Windows defines _WIN32 as well; in the other order a
// 64-bit build would look for the 32-bit name.
const char16_t* DefaultPluginFileName() {
#if defined(_WIN64)
  return u"crateview.wdx64";
#elif defined(_WIN32)
  return u"crateview.wdx";
#else
  return u"crateview.so";
#endif
}

std::u16string DefaultPluginPath() {
  const std::u16string self = platform::GetModuleFileName(4096);
  const std::size_t separator = self.find_last_of(u"\\/");
  // Keeps the separator, so the file name can be appended directly: in C:\tools\a.exe the last one
  // is at index 8, and the first 9 characters, C:\tools\, remain. Without a separator the result
  // is the bare file name.
  std::u16string path =
      separator == std::u16string::npos ? std::u16string() : self.substr(0, separator + 1);
  return path + DefaultPluginFileName();
}

bool LoadPlugin(const std::u16string& path, PluginExports* exports, std::string* error) {
  platform::FileAttributes attributes;
  if (!platform::GetFileAttributes(path, &attributes) || attributes.isDirectory) {
    *error = "plug-in not found: " + ToUtf8(path);
    return false;
  }
  std::uint32_t code = 0;
  void* library = platform::LoadLibraryByPath(path, &code);
  if (library == nullptr) {
    *error = "cannot load plug-in " + ToUtf8(path) + " (error " + std::to_string(code) + ")";
    return false;
  }
  // The chain stops at the first export that is missing, so `error` names that one. Fields bound
  // before it stay set and later ones are untouched, so after false `exports` may be half filled.
  return Bind(library, "ContentGetDetectString", &exports->getDetectString, error) &&
         Bind(library, "ContentGetSupportedField", &exports->getSupportedField, error) &&
         Bind(library, "ContentGetValue", &exports->getValue, error) &&
         Bind(library, "ContentGetValueW", &exports->getValueW, error) &&
         Bind(library, "ContentSetDefaultParams", &exports->setDefaultParams, error) &&
         Bind(library, "ContentPluginUnloading", &exports->pluginUnloading, error) &&
         Bind(library, "ContentStopGetValue", &exports->stopGetValue, error) &&
         Bind(library, "ContentStopGetValueW", &exports->stopGetValueW, error) &&
         Bind(library, "ContentGetDefaultSortOrder", &exports->getDefaultSortOrder, error);
}

#if defined(_WIN32)
std::vector<std::u16string> ProgramArguments(int argc, wchar_t** argv) {
  // The cast below reads each wchar_t as one char16_t, which needs equal sizes.
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t is UTF-16 on Windows");
  std::vector<std::u16string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(reinterpret_cast<const char16_t*>(argv[i]));
  return args;
}
#else
std::vector<std::u16string> ProgramArguments(int argc, char** argv) {
  std::vector<std::u16string> args;
  for (int i = 1; i < argc; ++i) {
    std::u16string arg;
    platform::MultiByteToWide(platform::CodePage::kUtf8, argv[i], std::strlen(argv[i]), false,
                              &arg);
    args.push_back(std::move(arg));
  }
  return args;
}
#endif

}  // namespace crateview::inspect
