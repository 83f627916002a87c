/*
 * Reads the variable's old value before setting the new one and writes it back on destruction; a
 * failure of either write fails the running test.
 */
#include "scoped_environment.h"

#include <gtest/gtest.h>

namespace testsupport {

// previous_ is read using name_, which must therefore stay declared first.
ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name,
                                                     const std::optional<std::string>& value)
    : name_(std::move(name)), previous_(platform::environmentVariable(name_)) {
  if (!platform::setEnvironmentVariable(name_, value)) ADD_FAILURE() << "cannot set " << name_;
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
  if (!platform::setEnvironmentVariable(name_, previous_)) {
    ADD_FAILURE() << "cannot give " << name_ << " its value back";
  }
}

}  // namespace testsupport
