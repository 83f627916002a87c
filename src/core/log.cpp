/*
 * Builds time-stamped lines and writes them to one process-wide sink, which starts as standard
 * error. Writing a line, opening a log file and swapping the sink take the same mutex, so a line
 * goes whole to either the old or the new sink.
 */
#include "core/log.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "core/file.h"

namespace core {
namespace {

struct Logger {
  std::mutex mutex;
  File sink = File::standardError();
};

Logger& logger() {
  static Logger* instance = new Logger;  // never destroyed: threads may log during exit
  return *instance;
}

}  // namespace

std::string formatLogLine(const LocalTime& t, std::string_view message) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  std::string line(stamp);
  line += message;
  // The stamp ends in a space, so back() has a character to look at even when the message is
  // empty.
  if (line.back() != '\n') line += '\n';
  return line;
}

void writeLog(std::string_view message) {
  const std::string line = formatLogLine(localTimeNow(), message);
  Logger& log = logger();
  std::lock_guard lock(log.mutex);
  (void)log.sink.write(line);
}

bool openLogFile(const std::string& path) {
  Result<File> file = File::createTruncated(path, 0666);
  // On failure the sink is left as it was.
  if (!file) return false;
  Logger& log = logger();
  std::lock_guard lock(log.mutex);
  log.sink = std::move(*file);
  return true;
}

File replaceLogSink(File sink) {
  Logger& log = logger();
  std::lock_guard lock(log.mutex);
  std::swap(log.sink, sink);
  return sink;
}

}  // namespace core
