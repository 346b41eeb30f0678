// The file manager's content-plugin interface as this plug-in implements it:
// the nine exported functions, their calling convention, the field types,
// result codes and request flag, and the host's default-parameters record.
// Shared by the plug-in and the inspector.
#pragma once

#include <cstdint>

#include "config/field_types.h"

#if defined(_WIN32)
#define CRATEVIEW_CALL __stdcall
#define CRATEVIEW_EXPORT extern "C" __declspec(dllexport)
#else
#define CRATEVIEW_CALL
#define CRATEVIEW_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace crateview {

// Host result codes and the request flag of the content-plugin interface.
constexpr int kFtDelayed = 0;
constexpr int kFtNoSuchField = -1;
constexpr int kFtFileError = -2;
constexpr int kFtFieldEmpty = -3;
constexpr int kContentDelayIfSlow = 1;

// What ContentSetDefaultParams receives; only defaultIniName is read.
struct ContentDefaultParams {
  std::int32_t size;
  std::uint32_t pluginInterfaceVersionLow;
  std::uint32_t pluginInterfaceVersionHigh;
  char defaultIniName[260];  // zero-terminated, ANSI code page
};

// Host text of the "W" functions: 16-bit code units on every platform.
using HostWideChar = char16_t;

}  // namespace crateview

// Export signatures, also used by the inspector to type what it looks up.
extern "C" {
typedef int(CRATEVIEW_CALL* ContentGetDetectStringFn)(char* detectString, int maxLength);
typedef int(CRATEVIEW_CALL* ContentGetSupportedFieldFn)(int fieldIndex, char* fieldName,
                                                        char* units, int maxLength);
typedef int(CRATEVIEW_CALL* ContentGetValueFn)(const char* fileName, int fieldIndex, int unitIndex,
                                               void* fieldValue, int maxLength, int flags);
typedef int(CRATEVIEW_CALL* ContentGetValueWFn)(const char16_t* fileName, int fieldIndex,
                                                int unitIndex, void* fieldValue, int maxLength,
                                                int flags);
typedef void(CRATEVIEW_CALL* ContentSetDefaultParamsFn)(crateview::ContentDefaultParams* params);
typedef void(CRATEVIEW_CALL* ContentPluginUnloadingFn)();
typedef void(CRATEVIEW_CALL* ContentStopGetValueFn)(const char* fileName);
typedef void(CRATEVIEW_CALL* ContentStopGetValueWFn)(const char16_t* fileName);
typedef int(CRATEVIEW_CALL* ContentGetDefaultSortOrderFn)(int fieldIndex);
}
