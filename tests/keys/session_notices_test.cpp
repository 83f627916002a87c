#include "keys/session_notices.h"

#include <gtest/gtest.h>

#include <vector>

namespace keys {
namespace {

using std::chrono::milliseconds;

// The session service comes up within about a minute of the logon: the pauses double from a
// quarter second to 8 s and stop after that minute, so a failure is reported in the end.
TEST(SessionNotices, TriedAgainWithGrowingPausesForAboutAMinuteThenGivenUp) {
  std::vector<milliseconds> pauses;
  milliseconds total{0};
  int failures = 1;
  for (; failures < 100; ++failures) {
    const std::optional<milliseconds> pause = sessionNoticeRetryPause(failures);
    if (!pause) break;
    pauses.push_back(*pause);
    total += *pause;
  }
  ASSERT_GE(pauses.size(), 6u);
  EXPECT_EQ(
      std::vector<milliseconds>(pauses.begin(), pauses.begin() + 6),
      (std::vector<milliseconds>{milliseconds(250), milliseconds(500), milliseconds(1000),
                                 milliseconds(2000), milliseconds(4000), milliseconds(8000)}));
  for (const milliseconds pause : pauses) EXPECT_LE(pause, milliseconds(8000));
  EXPECT_GE(total, milliseconds(50000));
  EXPECT_LE(total, milliseconds(70000));
  EXPECT_EQ(sessionNoticeRetryPause(0), std::nullopt);
  EXPECT_EQ(sessionNoticeRetryPause(failures + 1), std::nullopt);
}

}  // namespace
}  // namespace keys
