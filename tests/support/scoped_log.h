#pragma once

#include <string>

#include "core/file.h"

namespace testsupport {

// Moves the program's log for as long as it lives and then puts it back where it went before,
// so that a test that opens a log file (start-up does) leaves the log of the tests after it
// alone, and the file is closed before its folder is removed.
class ScopedLogDestination {
 public:
  // Standard error until the code under test opens a log file of its own.
  ScopedLogDestination();
  // The file at `path`, created or truncated; a file that cannot be made fails the test.
  explicit ScopedLogDestination(const std::string& path);
  ~ScopedLogDestination();
  ScopedLogDestination(const ScopedLogDestination&) = delete;
  ScopedLogDestination& operator=(const ScopedLogDestination&) = delete;

 private:
  core::File previous_;
};

}  // namespace testsupport
