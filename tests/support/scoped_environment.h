#pragma once

#include <optional>
#include <string>

namespace testsupport {

// Sets (or, with nullopt, removes) one environment variable of this process for as long as it
// lives, then gives it back the value it had, or removes it again when it had none. Texts are
// UTF-8.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(std::string name, const std::optional<std::string>& value);
  ~ScopedEnvironmentVariable();
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

namespace platform {
// Supplied by scoped_environment_linux.cpp and scoped_environment_win.cpp.
std::optional<std::string> environmentVariable(const std::string& name);
bool setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value);
}  // namespace platform

}  // namespace testsupport
