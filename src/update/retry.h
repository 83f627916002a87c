#pragma once
// Retrying a file operation that another program holds up for a moment (a virus scanner or an
// indexer that opens a fresh file briefly).

#include <chrono>
#include <functional>

#include "core/error.h"

namespace update {

struct Attempt {
  core::MaybeError error;
  bool passing = false;  // the error may go away by itself: try again
};

inline constexpr int kRenameAttempts = 10;
inline constexpr std::chrono::milliseconds kRenamePause{100};

// Runs `attempt` until it succeeds, fails for good, or `attempts` are used up, with `pause`
// between attempts; the last error when none succeeded.
core::MaybeError retryPassing(
    const std::function<Attempt()>& attempt, int attempts = kRenameAttempts,
    std::chrono::milliseconds pause = kRenamePause,
    const std::function<void(std::chrono::milliseconds)>& sleep = nullptr);

}  // namespace update
