#include "update/retry.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace update {
namespace {

using std::chrono::milliseconds;

TEST(RenamePauses, BackOffFromFiftyMillisecondsToASecondOverFiveSeconds) {
  EXPECT_EQ(renamePauses(),
            (std::vector<milliseconds>{milliseconds(50), milliseconds(100), milliseconds(200),
                                       milliseconds(400), milliseconds(800), milliseconds(1000),
                                       milliseconds(1000), milliseconds(1000), milliseconds(450)}));
  const std::vector<milliseconds> pauses = renamePauses();
  EXPECT_EQ(std::accumulate(pauses.begin(), pauses.end(), milliseconds(0)), milliseconds(5000));
}

TEST(RetryPassing, RetriesOnlyPassingErrorsAndOnlyAsOftenAsAllowed) {
  const std::vector<milliseconds> schedule = renamePauses();
  const int attempts = static_cast<int>(schedule.size()) + 1;
  struct Row {
    const char* name;
    std::vector<Attempt> answers;  // one per attempt, in order
    int tries;                     // attempts expected
    const char* error;             // nullptr: success
  };
  const Attempt ok{std::nullopt, false};
  const Attempt busy{core::Error("rename a: The process cannot access the file"), true};
  const Attempt gone{core::Error("rename a: The system cannot find the file specified."), false};
  const Row rows[] = {
      {"at once", {ok}, 1, nullptr},
      {"after two busy", {busy, busy, ok}, 3, nullptr},
      {"a lasting error is not retried", {gone, ok}, 1, gone.error->message().c_str()},
      {"busy then lasting", {busy, gone, ok}, 2, gone.error->message().c_str()},
      {"busy to the last attempt", std::vector<Attempt>(attempts, busy), attempts,
       busy.error->message().c_str()},
      {"free at the last attempt",
       [&] {
         std::vector<Attempt> answers(attempts - 1, busy);
         answers.push_back(ok);
         return answers;
       }(),
       attempts, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int tries = 0;
    std::vector<milliseconds> pauses;
    const core::MaybeError error =
        retryPassing([&] { return row.answers.at(static_cast<size_t>(tries++)); }, schedule,
                     [&](milliseconds pause) { pauses.push_back(pause); });
    EXPECT_EQ(tries, row.tries);
    // The pauses taken are the schedule's first ones, in its order.
    EXPECT_EQ(pauses,
              std::vector<milliseconds>(schedule.begin(), schedule.begin() + (row.tries - 1)));
    if (row.error == nullptr) {
      EXPECT_FALSE(error.failed());
    } else {
      ASSERT_TRUE(error.failed());
      EXPECT_EQ(error->message(), row.error);
    }
  }
}

}  // namespace
}  // namespace update
