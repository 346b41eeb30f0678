// The parts of the platform layer that are the same on every platform.
#include "platform/platform.h"

#include <atomic>
#include <mutex>

#include "platform/platform_internal.h"

namespace crateview::platform {
namespace {

// Sends debug lines to a test sink or the system channel, moves ownership of file handles, and
// maps locale names to OEM code pages. The flag mirrors whether a sink is set, so that ordinary
// logging never takes the mutex.
std::atomic<bool> sinkInstalled{false};
std::mutex sinkMutex;
std::function<void(const std::u16string&)>& Sink() {
  static std::function<void(const std::u16string&)> sink;  // guarded by sinkMutex
  return sink;
}

}  // namespace

void DebugOutput(const std::u16string& line) {
  if (sinkInstalled.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(sinkMutex);
    // Tested again under the lock, because the sink may have been removed after the flag was read.
    // The sink runs with the mutex held, so it must not call DebugOutput or replace itself.
    if (Sink()) {
      Sink()(line);
      return;
    }
  }
  WriteSystemDebugOutput(line);
}

void SetDebugOutputSinkForTesting(std::function<void(const std::u16string&)> sink) {
  std::lock_guard<std::mutex> lock(sinkMutex);
  // Read before the move below, which leaves `sink` in an unspecified state.
  sinkInstalled.store(static_cast<bool>(sink), std::memory_order_release);
  Sink() = std::move(sink);
}

bool IsExistingFile(const std::u16string& path) {
  FileAttributes attributes;
  return GetFileAttributes(path, &attributes) && !attributes.isDirectory;
}

File::~File() { Close(); }

// The source gives up its handle, otherwise both destructors would close it.
File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = kInvalid; }

File& File::operator=(File&& other) noexcept {
  // A self-move would otherwise close the handle and lose it.
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = kInvalid;
  }
  return *this;
}

unsigned OemCodePageOfLocale(const std::string& locale) {
  // The language is the part before the territory, code set and modifier.
  const std::size_t end = locale.find_first_of("_.@");
  const std::string language = locale.substr(0, end);
  std::string territory;
  if (end != std::string::npos && locale[end] == '_') {
    // For "zh_TW.UTF-8", end is 2 and the next separator is at 5, so 5 - 2 - 1 = 2 characters give
    // "TW". With no later separator the length is huge and substr stops at the end of the text.
    territory = locale.substr(end + 1, locale.find_first_of(".@", end) - end - 1);
  }
  struct Language {
    const char* code;
    unsigned oem;
  };
  // Windows' OEM code pages by language.
  static const Language kLanguages[] = {
      {"en", 437}, {"ru", 866}, {"uk", 866}, {"be", 866}, {"bg", 866}, {"de", 850}, {"fr", 850},
      {"es", 850}, {"it", 850}, {"pt", 850}, {"nl", 850}, {"da", 850}, {"sv", 850}, {"nb", 850},
      {"nn", 850}, {"no", 850}, {"fi", 850}, {"is", 850}, {"ca", 850}, {"eu", 850}, {"gl", 850},
      {"ga", 850}, {"af", 850}, {"fo", 850}, {"lb", 850}, {"oc", 850}, {"br", 850}, {"cy", 850},
      {"ja", 932}, {"ko", 949}, {"el", 737}, {"tr", 857}, {"cs", 852}, {"sk", 852}, {"pl", 852},
      {"hu", 852}, {"sl", 852}, {"hr", 852}, {"ro", 852}, {"bs", 852}, {"sq", 852}, {"lt", 775},
      {"lv", 775}, {"et", 775}, {"he", 862}, {"ar", 720},
  };
  if (language == "zh") {
    // Traditional Chinese where it is written so; Simplified elsewhere.
    return territory == "TW" || territory == "HK" || territory == "MO" ? 950 : 936;
  }
  for (const Language& entry : kLanguages) {
    if (language == entry.code) return entry.oem;
  }
  // "C", "POSIX" and an empty name end here too, as no table entry equals them.
  return 0;
}

}  // namespace crateview::platform
