// One-time initialisation and the lifecycle entry points of the plug-in.
#include "host/plugin_state.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "cache/result_cache.h"
#include "cache/volume_sets.h"
#include "host/stop_registry.h"
#include "log/debug_log.h"
#include "platform/platform.h"
#include "text/text_convert.h"

namespace crateview {

namespace {

// Characters of the buffer the module file name is read into.
constexpr std::size_t kModuleNameChars = 1040;

// Never destroyed: at process exit the host's other threads are ended
// wherever they were, perhaps inside the cache, and a destructor walking it
// then could crash the exiting host. The system takes the memory back.
PluginState& processState = *new PluginState();

// libstdc++'s std::call_once can hang after the callable threw, so the
// one-time initialisation keeps its own flag and mutex.
std::atomic<bool> initialized{false};
// Held during the whole of InitializePlugin, so late callers wait for a finished state. It is not
// recursive: nothing called from there may call EnsureInitialized.
std::mutex initMutex;

// Separate from initMutex because InitializePlugin reaches LoadDefaultIniName while holding that
// one; a shared mutex would deadlock.
std::mutex defaultIniMutex;
std::u16string defaultIniName;  // guarded by defaultIniMutex

// Runs under initMutex, each step using what earlier ones stored. If it throws, the flag stays
// false and the next caller starts again from the top.
void InitializePlugin() {
  PluginState& state = processState;
  state.pluginDirectory = GetPluginDirectory();

  const std::u16string settingsFile = ChooseSettingsFile(state.pluginDirectory);
  LoadConfig(settingsFile, state.config);
  // Set after the load, so the directory stands whatever LoadConfig did to the settings.
  state.config.pluginDirectory = state.pluginDirectory;
  const PluginConfig& config = state.config;
  // Comes before the first message, so the load messages already follow the configured level.
  SetLogLevelFromConfig(config.DebugLevel);

  LogMessage(3, u"plugin load: pid=%lu plugin dir=\"%ls\"", platform::GetProcessId(),
             ShortenForLog(state.pluginDirectory).c_str());
  LogMessage(3,
             u"config: ini=\"%ls\" (%ls) rules=%zu extracts=%zu MaxEntryBytes=%d "
             u"MaxTotalExtractBytes=%d ScanTimeoutMs=%d MaxEntries=%d CacheEntries=%d "
             u"CacheEvictSeconds=%d CacheMaxMB=%d MaxRegexBytes=%d DebugLevel=%d (effective %d)",
             ShortenForLog(config.iniPath).c_str(),
             config.loaded ? u"loaded" : u"built-in defaults", config.rules.size(),
             config.extracts.size(), config.MaxEntryBytes, config.MaxTotalExtractBytes,
             config.ScanTimeoutMs, config.MaxEntries, config.CacheEntries, config.CacheEvictSeconds,
             config.CacheMaxMB, config.MaxRegexBytes, config.DebugLevel, effectiveLogLevel.load());

  state.volumeSets = std::make_unique<VolumeSetMemo>();
  // Clamping first keeps a negative setting from turning into a huge unsigned limit. The megabytes
  // are widened before the multiplication, as 2048 * 1048576 would overflow a 32-bit int.
  state.cache = std::make_unique<ResultCache>(
      static_cast<std::uint64_t>(std::max(1, config.CacheEntries)), config.CacheEvictSeconds,
      static_cast<std::uint64_t>(std::max(0, config.CacheMaxMB)) * 1048576u);

  // The columns hold positions in config's rules and extracts, so config must not change from here
  // on.
  state.fields = BuildFieldTable(config);
  const std::size_t fullTextCount = static_cast<std::size_t>(std::count_if(
      state.fields.begin(), state.fields.end(), [](const FieldDef& f) { return f.isFullText; }));
  LogMessage(3, u"fields: %zu total, %zu fulltext", state.fields.size(), fullTextCount);
}

}  // namespace

// Gives the object even before initialisation, when settings, table and cache are not filled; call
// EnsureInitialized first.
PluginState& ProcessState() { return processState; }

void EnsureInitialized() {
  // Fast path without the lock; the acquire pairs with the release store below, so a caller seeing
  // true also sees the filled state.
  if (initialized.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(initMutex);
  // Another thread may have finished while this one waited; the mutex already orders the memory,
  // so relaxed is enough.
  if (initialized.load(std::memory_order_relaxed)) return;
  InitializePlugin();
  initialized.store(true, std::memory_order_release);
}

bool IsInitialized() { return initialized.load(std::memory_order_acquire); }

// Drops the separator too: "/opt/x/a" gives "/opt/x", while "/a" and a bare "a" both give an empty
// string.
std::u16string DirectoryOfPath(const std::u16string& path) {
  const std::size_t separator = path.find_last_of(u"\\/");
  if (separator == std::u16string::npos) return std::u16string();
  return path.substr(0, separator);
}

std::u16string GetPluginDirectory() {
  return DirectoryOfPath(platform::GetModuleFileName(kModuleNameChars));
}

void StoreDefaultIniName(const std::u16string& name) {
  std::lock_guard<std::mutex> lock(defaultIniMutex);
  defaultIniName = name;
}

std::u16string LoadDefaultIniName() {
  std::lock_guard<std::mutex> lock(defaultIniMutex);
  return defaultIniName;
}

// The plug-in's own directory wins over the host's default file. Empty means neither exists.
std::u16string ChooseSettingsFile(const std::u16string& pluginDirectory) {
  if (!pluginDirectory.empty()) {
    std::u16string candidate = pluginDirectory;
    candidate += platform::kPathSeparator;
    candidate += u"crateview.ini";
    if (platform::IsExistingFile(candidate)) return candidate;
  }
  const std::u16string hostDefault = LoadDefaultIniName();
  if (!hostDefault.empty() && platform::IsExistingFile(hostDefault)) return hostDefault;
  return std::u16string();
}

// Stores the name before initialising, because ChooseSettingsFile reads it during that one run. A
// later call still replaces the name but does not reload the settings.
void SetDefaultParams(const ContentDefaultParams* params) {
  bool taken = false;
  std::u16string name;
  // A null record or empty name keeps the name stored earlier.
  if (params != nullptr && params->defaultIniName[0] != '\0') {
    // The host's text is meant to be zero-terminated; never read past the field.
    const char* text = params->defaultIniName;
    const void* end = std::memchr(text, '\0', sizeof(params->defaultIniName));
    const std::ptrdiff_t length = end != nullptr
                                      ? static_cast<const char*>(end) - text
                                      : static_cast<std::ptrdiff_t>(sizeof(params->defaultIniName));
    name = AnsiToWide(text, length);
    StoreDefaultIniName(name);
    taken = true;
  }
  EnsureInitialized();
  // Logged only now because the log level comes from the settings just loaded.
  if (taken) {
    LogMessage(3, u"ContentSetDefaultParams: DefaultIniName=\"%ls\"", ShortenForLog(name).c_str());
  }
}

// Does not initialise the plug-in: a stop request alone loads no settings.
void StopGetValue(const std::u16string& path, bool wide) {
  if (path.empty()) return;
  LogMessage(7, wide ? u"ContentStopGetValueW \"%ls\"" : u"ContentStopGetValue \"%ls\"",
             ShortenForLog(path).c_str());
  // Lower-casing makes spellings that differ only in case address the same request; the log keeps
  // the host's spelling.
  ProcessStopRegistry().RequestStop(LowerCasePath(path));
}

void PluginUnloading() {
  LogMessage(3, u"ContentPluginUnloading: clearing cache");
  // The flag is tested before the pointer, as another thread may still be setting it. Only the
  // contents go: the cache object and the flag remain, so later calls work without a new
  // initialisation.
  if (IsInitialized() && processState.cache) processState.cache->ClearCache();
}

}  // namespace crateview
