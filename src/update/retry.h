#pragma once
// Retrying a file operation that another program holds up for a moment (a virus scanner or an
// indexer that opens a fresh file briefly, for a second or more on a busy machine).

#include <chrono>
#include <functional>
#include <vector>

#include "core/error.h"

namespace update {

struct Attempt {
  core::MaybeError error;
  bool passing = false;  // the error may go away by itself: try again
};

// The pauses between the attempts at a rename: doubling from 50 ms, at most a second each, 5 s
// in all, so a short hold costs little and a scanner's longer one is still waited out.
std::vector<std::chrono::milliseconds> renamePauses();

// Runs `attempt` until it succeeds, fails for good, or every pause is used up (one attempt more
// than pauses); the last error when none succeeded.
core::MaybeError retryPassing(
    const std::function<Attempt()>& attempt,
    const std::vector<std::chrono::milliseconds>& pauses = renamePauses(),
    const std::function<void(std::chrono::milliseconds)>& sleep = nullptr);

}  // namespace update
