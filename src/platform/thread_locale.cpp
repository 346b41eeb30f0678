// Per-thread UTF-8 locale: uselocale on POSIX systems, nothing on Windows.
#include "platform/thread_locale.h"

#if !defined(_WIN32)
#include <locale.h>
#endif

namespace crateview::platform {

#if defined(_WIN32)

ScopedUtf8ThreadLocale::ScopedUtf8ThreadLocale() = default;
ScopedUtf8ThreadLocale::~ScopedUtf8ThreadLocale() = default;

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

ScopedUtf8ThreadLocale::ScopedUtf8ThreadLocale() {
  const locale_t utf8 = Utf8Locale();
  if (utf8 == static_cast<locale_t>(0)) return;
  // uselocale answers LC_GLOBAL_LOCALE (not null) when the thread followed
  // the process locale, so a non-null previous_ always means "restore".
  const locale_t previous = uselocale(utf8);
  if (previous != static_cast<locale_t>(0)) previous_ = previous;
}

ScopedUtf8ThreadLocale::~ScopedUtf8ThreadLocale() {
  if (previous_ != nullptr) uselocale(static_cast<locale_t>(previous_));
}

#endif

}  // namespace crateview::platform
