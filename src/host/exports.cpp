// The nine functions the file manager calls, and the library entry point.
// Each one converts the host's arguments, forwards to the core and keeps every
// exception inside the plug-in.
#include <cstddef>
#include <string>

#include "config/config.h"
#include "host/content_plugin.h"
#include "host/field_table.h"
#include "host/plugin_state.h"
#include "host/value_request.h"
#include "platform/platform.h"
#include "text/text_convert.h"

using crateview::ContentDefaultParams;

#if defined(_WIN32)
// The host passes wchar_t text to the "W" functions; on Windows that is the
// same 16-bit unit as char16_t.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t is UTF-16 on Windows");

// Stores the module handle and turns off thread notifications; nothing else
// may run under the loader lock.
extern "C" int __stdcall DllMain(void* module, unsigned long reason, void* /*reserved*/) {
  constexpr unsigned long kProcessAttach = 1;
  // Only the process-attach call does any work; a detach falls through to the return, so nothing
  // is released here.
  if (reason == kProcessAttach) {
    crateview::platform::SetModuleHandle(module);
    crateview::platform::DisableThreadNotifications(module);
  }
  // The loader looks at this value only for process attach, where zero would make the load fail.
  return 1;
}
#endif

CRATEVIEW_EXPORT int CRATEVIEW_CALL ContentGetDetectString(char* detectString, int maxLength) {
  // Needs no guard and no initialisation: the copy reads a constant array and allocates nothing,
  // so the host can ask before any settings are loaded.
  crateview::CopyDetectString(detectString, maxLength);
  return 0;
}

CRATEVIEW_EXPORT void CRATEVIEW_CALL ContentSetDefaultParams(ContentDefaultParams* params) {
  try {
    crateview::SetDefaultParams(params);
  } catch (...) {
  }
}

CRATEVIEW_EXPORT int CRATEVIEW_CALL ContentGetSupportedField(int fieldIndex, char* fieldName,
                                                             char* units, int maxLength) {
  try {
    // Must come before the table is read, because until an initialisation has succeeded the field
    // list may be empty or incomplete.
    crateview::EnsureInitialized();
    return crateview::DescribeField(crateview::ProcessState().fields, fieldIndex, fieldName, units,
                                    maxLength);
  } catch (...) {
    // Equals the answer for an index past the table, so a failed initialisation looks like a table
    // without columns; the next call tries again.
    return 0;
  }
}

CRATEVIEW_EXPORT int CRATEVIEW_CALL ContentGetValue(const char* fileName, int fieldIndex,
                                                    int unitIndex, void* fieldValue, int maxLength,
                                                    int flags) {
  if (fileName == nullptr) return crateview::kFtFileError;
  try {
    return crateview::HandleGetValue({crateview::AnsiToWide(fileName, -1), fieldIndex, unitIndex,
                                      fieldValue, maxLength, flags, false});
  } catch (...) {
    return crateview::kFtFileError;
  }
}

CRATEVIEW_EXPORT int CRATEVIEW_CALL ContentGetValueW(const char16_t* fileName, int fieldIndex,
                                                     int unitIndex, void* fieldValue, int maxLength,
                                                     int flags) {
  // Tested outside the try because building a std::u16string from a null pointer is undefined
  // behaviour, which no catch can intercept.
  if (fileName == nullptr) return crateview::kFtFileError;
  try {
    return crateview::HandleGetValue(
        {std::u16string(fileName), fieldIndex, unitIndex, fieldValue, maxLength, flags, true});
  } catch (...) {
    return crateview::kFtFileError;
  }
}

CRATEVIEW_EXPORT void CRATEVIEW_CALL ContentStopGetValue(const char* fileName) {
  if (fileName == nullptr || fileName[0] == '\0') return;
  try {
    // StopGetValue lower-cases the path, so this name and one from ContentStopGetValueW meet under
    // one registry key when they convert to the same text.
    crateview::StopGetValue(crateview::AnsiToWide(fileName, -1), false);
  } catch (...) {
  }
}

CRATEVIEW_EXPORT void CRATEVIEW_CALL ContentStopGetValueW(const char16_t* fileName) {
  if (fileName == nullptr || fileName[0] == u'\0') return;
  try {
    crateview::StopGetValue(std::u16string(fileName), true);
  } catch (...) {
  }
}

CRATEVIEW_EXPORT int CRATEVIEW_CALL ContentGetDefaultSortOrder(int fieldIndex) {
  try {
    crateview::EnsureInitialized();
    return crateview::DefaultSortOrder(crateview::ProcessState().fields, fieldIndex);
  } catch (...) {
    // The same answer DefaultSortOrder gives for an index outside the table.
    return 1;
  }
}

CRATEVIEW_EXPORT void CRATEVIEW_CALL ContentPluginUnloading() {
  try {
    // Does not call EnsureInitialized first: unloading a plug-in that was never used need not read
    // settings or build a cache.
    crateview::PluginUnloading();
  } catch (...) {
  }
}
