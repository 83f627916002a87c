#include "update/retry.h"

#include <gtest/gtest.h>

#include <vector>

namespace update {
namespace {

TEST(RetryPassing, RetriesOnlyPassingErrorsAndOnlyAsOftenAsAllowed) {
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
      {"busy to the last attempt", std::vector<Attempt>(kRenameAttempts, busy), kRenameAttempts,
       busy.error->message().c_str()},
      {"free at the last attempt",
       [&] {
         std::vector<Attempt> answers(kRenameAttempts - 1, busy);
         answers.push_back(ok);
         return answers;
       }(),
       kRenameAttempts, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int tries = 0;
    std::vector<std::chrono::milliseconds> pauses;
    const core::MaybeError error = retryPassing(
        [&] { return row.answers.at(static_cast<size_t>(tries++)); }, kRenameAttempts, kRenamePause,
        [&](std::chrono::milliseconds pause) { pauses.push_back(pause); });
    EXPECT_EQ(tries, row.tries);
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(static_cast<size_t>(row.tries - 1),
                                                             std::chrono::milliseconds(100)));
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
