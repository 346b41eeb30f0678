// Per-thread locales for the archive library: uselocale on POSIX systems, the
// library's own C runtime (per-thread locale) on Windows.
#include "platform/thread_locale.h"

#include <locale.h>

#if defined(_WIN32)
#include <windows.h>

#include <cstdio>
#include <cstring>
#endif

namespace crateview::platform {

#if defined(_WIN32)

namespace {

using ConfigThreadLocaleFn = int(__cdecl*)(int);
using SetLocaleFn = char*(__cdecl*)(int, const char*);

ConfigThreadLocaleFn ConfigOf(const CRuntimeLocale& runtime) {
  return reinterpret_cast<ConfigThreadLocaleFn>(runtime.configThreadLocale);
}
SetLocaleFn SetOf(const CRuntimeLocale& runtime) {
  return reinterpret_cast<SetLocaleFn>(runtime.setLocale);
}

// Copies the thread's LC_CTYPE locale name into `name` (the runtime's buffer
// changes with the next call); false when there is none or it does not fit.
template <std::size_t N>
bool CopyThreadCType(const CRuntimeLocale& runtime, char (&name)[N]) {
  const char* current = SetOf(runtime)(LC_CTYPE, nullptr);
  if (current == nullptr || std::strlen(current) >= N) return false;
  std::snprintf(name, N, "%s", current);
  return true;
}

CRuntimeLocale LocaleFunctionsOf(HMODULE module) {
  CRuntimeLocale found;
  if (module == nullptr) return found;
  found.configThreadLocale =
      reinterpret_cast<void*>(GetProcAddress(module, "_configthreadlocale"));
  found.setLocale = reinterpret_cast<void*>(GetProcAddress(module, "setlocale"));
  return found.Found() ? found : CRuntimeLocale();
}

}  // namespace

CRuntimeLocale FindCRuntimeLocale(void* library) {
  // The import directory of the loaded image: every module named there is
  // loaded already, so looking at it loads nothing.
  const auto* base = static_cast<const unsigned char*>(library);
  if (base == nullptr) return {};
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return {};
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE ||
      nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT) {
    return {};
  }
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return {};
  for (const auto* entry =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       entry->Name != 0; ++entry) {
    const char* name = reinterpret_cast<const char*>(base + entry->Name);
    CRuntimeLocale found = LocaleFunctionsOf(GetModuleHandleA(name));
    // The Universal C runtime is imported through API sets, whose names a
    // system may not resolve as module names; their functions live in
    // ucrtbase.dll.
    if (!found.Found() && _strnicmp(name, "api-ms-win-crt-", 15) == 0) {
      found = LocaleFunctionsOf(GetModuleHandleA("ucrtbase.dll"));
    }
    if (found.Found()) return found;
  }
  return {};
}

ScopedArchiveThreadLocale::ScopedArchiveThreadLocale(const CRuntimeLocale& runtime)
    : runtime_(runtime) {
  if (!runtime_.Found()) return;
  const int previousMode = ConfigOf(runtime_)(_ENABLE_PER_THREAD_LOCALE);
  if (previousMode != _ENABLE_PER_THREAD_LOCALE && previousMode != _DISABLE_PER_THREAD_LOCALE) {
    return;
  }
  previousMode_ = previousMode;
  const bool named = CopyThreadCType(runtime_, previousName_);
  // A thread locale of the host's that cannot be named again is left alone.
  if ((!named && previousMode == _ENABLE_PER_THREAD_LOCALE) ||
      SetOf(runtime_)(LC_CTYPE, ".OCP") == nullptr) {
    ConfigOf(runtime_)(previousMode_);
    return;
  }
  active_ = true;
}

ScopedArchiveThreadLocale::~ScopedArchiveThreadLocale() {
  if (!active_) return;
  if (previousName_[0] != '\0') SetOf(runtime_)(LC_CTYPE, previousName_);
  ConfigOf(runtime_)(previousMode_);
}

ScopedThreadCLocale::ScopedThreadCLocale(const CRuntimeLocale& runtime) : runtime_(runtime) {
  if (!runtime_.Found() || !CopyThreadCType(runtime_, previousName_)) return;
  active_ = SetOf(runtime_)(LC_CTYPE, "C") != nullptr;
}

ScopedThreadCLocale::~ScopedThreadCLocale() {
  if (active_) SetOf(runtime_)(LC_CTYPE, previousName_);
}

#else

namespace {

// Made once and kept for the life of the process: a locale object may be in
// use by any thread, so it is never freed. Null when the system has none.
locale_t Utf8Locale() {
  static const locale_t utf8 = [] {
    static const char* const kNames[] = {"C.UTF-8", "C.utf8", "en_US.UTF-8"};
    for (const char* name : kNames) {
      if (locale_t made = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0))) return made;
    }
    return static_cast<locale_t>(0);
  }();
  return utf8;
}

}  // namespace

CRuntimeLocale FindCRuntimeLocale(void*) { return {}; }

ScopedArchiveThreadLocale::ScopedArchiveThreadLocale(const CRuntimeLocale&) {
  const locale_t utf8 = Utf8Locale();
  if (utf8 == static_cast<locale_t>(0)) return;
  // uselocale answers LC_GLOBAL_LOCALE (not null) when the thread followed
  // the process locale, so a non-null previous_ always means "restore".
  const locale_t previous = uselocale(utf8);
  if (previous != static_cast<locale_t>(0)) {
    previous_ = previous;
    active_ = true;
  }
}

ScopedArchiveThreadLocale::~ScopedArchiveThreadLocale() {
  if (active_) uselocale(static_cast<locale_t>(previous_));
}

ScopedThreadCLocale::ScopedThreadCLocale(const CRuntimeLocale&) {}
ScopedThreadCLocale::~ScopedThreadCLocale() = default;

#endif

}  // namespace crateview::platform
