// Environment variables for the log-level tests. Windows keeps the variables
// the system's GetEnvironmentVariableW reads apart from the C runtime's copy,
// so each platform is changed through its own service.
#include "test_support/config_env.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace crateview::test {

namespace {

std::optional<std::string> Get(const std::string& name) {
#ifdef _WIN32
  char buffer[32768];
  SetLastError(0);
  const DWORD length = GetEnvironmentVariableA(name.c_str(), buffer, sizeof buffer);
  if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  if (length >= sizeof buffer) return std::nullopt;
  return std::string(buffer, length);
#else
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
#endif
}

void Set(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
#else
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
#endif
}

}  // namespace

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name,
                                                     std::optional<std::string> value)
    : name_(std::move(name)), previous_(Get(name_)) {
  Set(name_, value);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() { Set(name_, previous_); }

}  // namespace crateview::test
