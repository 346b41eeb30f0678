// Loads a content plug-in by path and looks up its nine exports, the way a
// file manager binds it. The inspector's only link to the plug-in; the bound
// functions may be called from any thread, as the plug-in allows.
#pragma once

#include <string>
#include <vector>

#include "host/content_plugin.h"

namespace crateview::inspect {

struct PluginExports {
  ContentGetDetectStringFn getDetectString = nullptr;
  ContentGetSupportedFieldFn getSupportedField = nullptr;
  ContentGetValueFn getValue = nullptr;
  ContentGetValueWFn getValueW = nullptr;
  ContentSetDefaultParamsFn setDefaultParams = nullptr;
  ContentPluginUnloadingFn pluginUnloading = nullptr;
  ContentStopGetValueFn stopGetValue = nullptr;
  ContentStopGetValueWFn stopGetValueW = nullptr;
  ContentGetDefaultSortOrderFn getDefaultSortOrder = nullptr;
};

// False with `error` naming the missing file or export. The library stays
// loaded for the life of the process.
bool LoadPlugin(const std::u16string& path, PluginExports* exports, std::string* error);

// File name of the plug-in as this build makes it: crateview.so,
// crateview.wdx64 or crateview.wdx.
const char16_t* DefaultPluginFileName();

// That file in the folder of the running program: where a host finds the
// plug-in when it is given none.
std::u16string DefaultPluginPath();

// A program's arguments after its name, as UTF-16: as Windows passes them
// to wmain, or converted from UTF-8 elsewhere.
#if defined(_WIN32)
std::vector<std::u16string> ProgramArguments(int argc, wchar_t** argv);
#else
std::vector<std::u16string> ProgramArguments(int argc, char** argv);
#endif

}  // namespace crateview::inspect
