// Test helper: sets or removes an environment variable of the test process
// for the lifetime of the object and restores the previous state afterwards.
// Environment changes are process-wide: use from one test thread at a time.
#pragma once

#include <optional>
#include <string>

namespace crateview::test {

class ScopedEnvironmentVariable {
 public:
  // `value` empty optional: the variable is removed.
  ScopedEnvironmentVariable(std::string name, std::optional<std::string> value);
  ~ScopedEnvironmentVariable();
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace crateview::test
