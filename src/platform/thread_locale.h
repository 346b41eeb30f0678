// The calling thread's character-set locale while the archive library works.
// libarchive converts entry names through the locale of the thread that calls
// it; a host process often stays in the "C" locale, in which names outside
// ASCII cannot be converted. ScopedUtf8ThreadLocale gives only the calling
// thread a UTF-8 locale and restores the thread's previous one when it ends;
// the process locale is never touched. Any thread; one object per scope.
#pragma once

namespace crateview::platform {

// Does nothing on Windows, where libarchive converts through the code-page
// functions and the plug-in reads the wide names, and nothing where the system
// has no UTF-8 locale.
class ScopedUtf8ThreadLocale {
 public:
  ScopedUtf8ThreadLocale();
  ~ScopedUtf8ThreadLocale();
  ScopedUtf8ThreadLocale(const ScopedUtf8ThreadLocale&) = delete;
  ScopedUtf8ThreadLocale& operator=(const ScopedUtf8ThreadLocale&) = delete;

  // True while the thread runs in the UTF-8 locale this object set.
  bool Active() const { return previous_ != nullptr; }

 private:
  void* previous_ = nullptr;  // the thread's locale before; null when inactive
};

}  // namespace crateview::platform
