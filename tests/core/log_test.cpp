#include "core/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/file.h"
#include "scoped_log.h"
#include "temp_folder.h"

namespace {

TEST(LogLine, DateTimePrefixAndExactlyOneLineFeed) {
  const core::LocalTime t{2026, 3, 7, 9, 5, 1};
  EXPECT_EQ(core::formatLogLine(t, "Hallo"), "2026/03/07 09:05:01 Hallo\n");
  EXPECT_EQ(core::formatLogLine(t, "schon mit Umbruch\n"),
            "2026/03/07 09:05:01 schon mit Umbruch\n");
  EXPECT_EQ(core::formatLogLine(t, ""), "2026/03/07 09:05:01 \n");
  EXPECT_EQ(core::formatLogLine({2026, 12, 31, 23, 59, 59}, "a\r\nb"),
            "2026/12/31 23:59:59 a\r\nb\n");
}

// The log is process-wide; this test moves it to a file of its own and then puts it back.
TEST(Log, LinesOfManyThreadsNeverInterleave) {
  testsupport::TempFolder folder("log");
  const std::string file = folder.utf8("techniker.log");
  testsupport::ScopedLogDestination destination;
  ASSERT_TRUE(core::openLogFile(file));

  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        core::logf("thread %d line %d %s", t, i, std::string(100, 'x'));
    });
  }
  for (std::thread& thread : threads) thread.join();

  core::Result<std::string> content = core::readWholeFile(file);
  ASSERT_TRUE(content.ok());
  const std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} thread (\d) line (\d+) x{100})");
  std::istringstream lines(*content);
  std::vector<int> nextLine(kThreads, 0);
  std::string text;
  int count = 0;
  while (std::getline(lines, text)) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, line)) << text;
    const int thread = std::stoi(match[1]);
    EXPECT_EQ(std::stoi(match[2]), nextLine[thread]++);  // each thread's lines stay in order
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

// A test that moves the log leaves it where it found it: the lines after it go there again.
TEST(Log, AMovedLogGoesBackWhereItWas) {
  testsupport::TempFolder folder("log");
  const std::string outer = folder.utf8("outer.log"), inner = folder.utf8("inner.log");
  {
    testsupport::ScopedLogDestination outerDestination(outer);
    core::logf("before");
    {
      testsupport::ScopedLogDestination innerDestination(inner);
      core::logf("inside");
      // What the code under test opens is dropped with the scope as well.
      ASSERT_TRUE(core::openLogFile(folder.utf8("opened.log")));
      core::logf("opened");
    }
    core::logf("after");
  }
  core::logf("not in any of them");
  const auto lines = [](const std::string& path) {
    std::vector<std::string> messages;
    const core::Result<std::string> content = core::readWholeFile(path);
    std::istringstream text(content ? *content : "<missing>");
    for (std::string line; std::getline(text, line);) messages.push_back(line.substr(20));
    return messages;
  };
  EXPECT_EQ(lines(outer), (std::vector<std::string>{"before", "after"}));
  EXPECT_EQ(lines(inner), (std::vector<std::string>{"inside"}));
  EXPECT_EQ(lines(folder.utf8("opened.log")), (std::vector<std::string>{"opened"}));
}

}  // namespace
