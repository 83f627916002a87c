#pragma once
// The program's log: standard error, then techniker.log once the settings folder is known.
// Platform files: log_linux.cpp, log_win.cpp (the local time).

#include <string>
#include <string_view>

#include "core/file.h"
#include "core/format.h"

namespace core {

struct LocalTime {
  int year, month, day, hour, minute, second;
};

// "YYYY/MM/DD HH:MM:SS message" and one line feed, unless the message already ends with one.
std::string formatLogLine(const LocalTime& time, std::string_view message);

// Writes one line to the log: standard error until openLogFile succeeds, then the file.
// The time is taken before the lock, each line is a single unbuffered write, and write errors
// are ignored. Callable from any thread.
void writeLog(std::string_view message);

// Creates or truncates the log file; on success every further line goes there. The file stays
// open until the process ends.
bool openLogFile(const std::string& path);

// Hands every further line to `sink` and returns where the lines went until now, so that a test
// can move the log and put it back.
File replaceLogSink(File sink);

template <class... Args>
void logf(std::string_view fmt, const Args&... args) {
  writeLog(format(fmt, args...));
}

// Supplied by the platform file.
LocalTime localTimeNow();

}  // namespace core
