// The parts of the platform layer that are the same on every platform.
#include "platform/platform.h"

namespace crateview::platform {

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
