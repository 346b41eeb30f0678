// Process-wide state of the plug-in and its one-time initialisation: the
// configuration, the column table, the result cache and the plug-in folder.
// Everything here is written only inside InitializePlugin and read without
// locks by any thread once EnsureInitialized has returned.
#pragma once

#include <memory>
#include <string>

#include "config/config.h"
#include "host/content_plugin.h"
#include "host/field_table.h"

namespace crateview {

class ResultCache;
class VolumeSetMemo;

struct PluginState {
  std::u16string pluginDirectory;  // without trailing separator; empty when unknown
  PluginConfig config;
  FieldTable fields;
  std::unique_ptr<ResultCache> cache;  // internally synchronised
  std::unique_ptr<VolumeSetMemo> volumeSets;  // internally synchronised
};

// The state; complete only after EnsureInitialized has returned.
PluginState& ProcessState();

// Runs InitializePlugin once per process. Concurrent callers wait for it. When
// it throws, the exception passes on and the next call tries again.
void EnsureInitialized();
bool IsInitialized();

// The plug-in module's folder: its file name read into a buffer of 1040
// characters, up to the last '\' or '/'. Empty when the name cannot be read,
// fills the buffer, or has no separator.
std::u16string GetPluginDirectory();
std::u16string DirectoryOfPath(const std::u16string& path);

// Host's default settings file name, guarded by its own lock.
void StoreDefaultIniName(const std::u16string& name);
std::u16string LoadDefaultIniName();

// crateview.ini in `pluginDirectory` when it is a file, else the host's
// default settings file when it is one, else empty.
std::u16string ChooseSettingsFile(const std::u16string& pluginDirectory);

// What the exports do beyond argument checks and exception guards.
void SetDefaultParams(const ContentDefaultParams* params);
void StopGetValue(const std::u16string& path, bool wide);
void PluginUnloading();

}  // namespace crateview
