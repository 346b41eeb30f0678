// Temporary folder for tests: created empty under the system's temporary
// folder, removed with its contents when the object goes away (unless
// CRATEVIEW_KEEP_TEST_FOLDERS is 1: then whoever set it removes them). Any test may
// use it; one object belongs to one thread.
#pragma once

#include <filesystem>
#include <string>

namespace crateview::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Full path of `name` inside the folder, in the platform's own form.
  std::u16string FilePath(const std::u16string& name) const;
  // Writes `bytes` to `name` inside the folder, replacing any earlier file,
  // and returns its full path. Throws when the file cannot be written.
  std::u16string WriteFile(const std::u16string& name, const std::string& bytes) const;
  // Creates the sub-folder `name` and returns its full path.
  std::u16string MakeDirectory(const std::u16string& name) const;

 private:
  std::filesystem::path path_;
};

}  // namespace crateview::test
