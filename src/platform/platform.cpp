// The parts of the platform layer that are the same on every platform.
#include "platform/platform.h"

#include <atomic>
#include <mutex>

#include "platform/platform_internal.h"

namespace crateview::platform {
namespace {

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
    if (Sink()) {
      Sink()(line);
      return;
    }
  }
  WriteSystemDebugOutput(line);
}

void SetDebugOutputSinkForTesting(std::function<void(const std::u16string&)> sink) {
  std::lock_guard<std::mutex> lock(sinkMutex);
  sinkInstalled.store(static_cast<bool>(sink), std::memory_order_release);
  Sink() = std::move(sink);
}

bool IsExistingFile(const std::u16string& path) {
  FileAttributes attributes;
  return GetFileAttributes(path, &attributes) && !attributes.isDirectory;
}

File::~File() { Close(); }

File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = kInvalid; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = kInvalid;
  }
  return *this;
}

}  // namespace crateview::platform
