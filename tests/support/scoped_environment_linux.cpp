/*
 * Implements the two platform functions with the C library's environment calls.
 */
#include <cstdlib>

#include "scoped_environment.h"

namespace testsupport::platform {

std::optional<std::string> environmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  // Copied, since a later change to the environment may overwrite the text getenv() points to.
  return std::string(value);
}

bool setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
  return (value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str())) == 0;
}

}  // namespace testsupport::platform
