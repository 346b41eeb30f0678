// The calling thread's character-set locale while the archive library works.
// libarchive converts entry names through the C runtime locale of the thread
// that calls it, and a host process may be in any locale. The classes here set
// a locale for the calling thread only and restore the thread's previous one
// when they end; the process locale is never touched. Any thread; one object
// per scope, destroyed on the thread that made it.
#pragma once

namespace crateview::platform {

// The locale functions of the C runtime a loaded library converts text
// through. On Windows that is the runtime the library imports (msvcrt.dll,
// the Universal C runtime, ...), which need not be the plug-in's own; a
// library that carries its runtime inside has none that can be reached.
// Elsewhere there is nothing to find: uselocale reaches every library.
struct CRuntimeLocale {
  void* configThreadLocale = nullptr;  // _configthreadlocale
  void* setLocale = nullptr;           // setlocale
  bool Found() const { return configThreadLocale != nullptr && setLocale != nullptr; }
};

// The C runtime among the imports of the loaded library `library` that offers
// both functions; none found when the library has no such import.
CRuntimeLocale FindCRuntimeLocale(void* library);

// For the life of the object, the calling thread converts names in the
// locale the archive library reads them best in:
//  - POSIX: a UTF-8 locale (uselocale), so that names of a declared character
//    set convert; nothing where the system has no UTF-8 locale;
//  - Windows: the system's OEM code page (".OCP") in `runtime`, made the
//    thread's own locale (_configthreadlocale) whatever locale the host set.
//    libarchive then converts names of a declared character set to UTF-16,
//    keeps the stored bytes of other names as they are and decodes them, when
//    asked for UTF-16, in the OEM code page, the code page Windows tools store
//    such names in. Nothing when `runtime` was not found.
class ScopedArchiveThreadLocale {
 public:
  explicit ScopedArchiveThreadLocale(const CRuntimeLocale& runtime);
  ~ScopedArchiveThreadLocale();
  ScopedArchiveThreadLocale(const ScopedArchiveThreadLocale&) = delete;
  ScopedArchiveThreadLocale& operator=(const ScopedArchiveThreadLocale&) = delete;

  // True while the thread runs in the locale this object set.
  bool Active() const { return active_; }

 private:
  bool active_ = false;
  void* previous_ = nullptr;  // POSIX: the thread's locale before
#if defined(_WIN32)
  const CRuntimeLocale runtime_;
  int previousMode_ = 0;         // the thread's _configthreadlocale mode before
  char previousName_[128] = {};  // the thread's LC_CTYPE locale name before
#endif
};

// Windows only: inside an active ScopedArchiveThreadLocale, for the life of
// the object, `runtime` is in the "C" locale on the calling thread, where it
// converts no byte above 0x7F; then the thread's locale before. Does nothing,
// and is not Active, elsewhere or when the locale cannot be set.
class ScopedThreadCLocale {
 public:
  explicit ScopedThreadCLocale(const CRuntimeLocale& runtime);
  ~ScopedThreadCLocale();
  ScopedThreadCLocale(const ScopedThreadCLocale&) = delete;
  ScopedThreadCLocale& operator=(const ScopedThreadCLocale&) = delete;

  bool Active() const { return active_; }

 private:
  bool active_ = false;
#if defined(_WIN32)
  const CRuntimeLocale runtime_;
  char previousName_[128] = {};  // the thread's LC_CTYPE locale name before
#endif
};

}  // namespace crateview::platform
