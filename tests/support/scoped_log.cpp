/*
 * Swaps the log sink on construction and puts the replaced one back on destruction. A log file
 * that cannot be created is reported as a test failure and standard error takes its place, so the
 * swap happens either way.
 */
#include "scoped_log.h"

#include <gtest/gtest.h>

#include "core/log.h"

namespace testsupport {
namespace {

core::File fileOrStandardError(const std::string& path) {
  core::Result<core::File> file = core::File::createTruncated(path, 0600);
  if (file) return std::move(*file);
  ADD_FAILURE() << "log file " << path << ": " << file.error().message();
  return core::File::standardError();
}

}  // namespace

ScopedLogDestination::ScopedLogDestination()
    : previous_(core::replaceLogSink(core::File::standardError())) {}

ScopedLogDestination::ScopedLogDestination(const std::string& path)
    : previous_(core::replaceLogSink(fileOrStandardError(path))) {}

ScopedLogDestination::~ScopedLogDestination() { core::replaceLogSink(std::move(previous_)); }

}  // namespace testsupport
