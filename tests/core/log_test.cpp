#include "core/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/file.h"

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

// The log is process-wide; this test moves it to a file of its own and leaves it there.
TEST(Log, LinesOfManyThreadsNeverInterleave) {
  const auto path =
      std::filesystem::temp_directory_path() /
      ("vesk-log-test-" + std::to_string(testing::UnitTest::GetInstance()->random_seed()) + ".log");
  const std::u8string u8 = path.u8string();
  const std::string file(u8.begin(), u8.end());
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

}  // namespace
