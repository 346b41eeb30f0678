// Temporary folder for tests.
#include "test_support/platform_temp_dir.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

namespace crateview::test {

// A name joins a random number with a counter shared by all objects of the process, so two objects
// differ even if the random numbers repeat.
TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate =
        base / ("crateview-test-" + std::to_string(random()) + "-" + std::to_string(counter++));
    std::error_code error;
    // Returns false for a folder that already exists, so a taken name leads to the next attempt
    // and path_ is never a folder made by someone else.
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  // The sanitizer builds' runner removes the folders once the program has
  // exited: the leak check at exit must still find libraries copied here.
  const char* keep = std::getenv("CRATEVIEW_KEEP_TEST_FOLDERS");
  if (keep != nullptr && std::string(keep) == "1") return;
  // The overload with an error code keeps a failed removal from throwing out of the destructor,
  // which would end the test program.
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

std::u16string TempDir::FilePath(const std::u16string& name) const {
  // `name` must be relative: joining an absolute path would replace path_ instead of extending it.
  return (path_ / std::filesystem::path(name)).u16string();
}

std::u16string TempDir::WriteFile(const std::u16string& name, const std::string& bytes) const {
  const std::filesystem::path file = path_ / std::filesystem::path(name);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the check that follows catches a failed open, write or flush
  // alike.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return file.u16string();
}

std::u16string TempDir::MakeDirectory(const std::u16string& name) const {
  const std::filesystem::path folder = path_ / std::filesystem::path(name);
  std::filesystem::create_directories(folder);
  return folder.u16string();
}

}  // namespace crateview::test
