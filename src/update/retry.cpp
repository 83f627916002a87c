/*
 * Loops over a caller's operation, sleeping between calls, and moves out the last call's error.
 */
#include "update/retry.h"

#include <thread>

namespace update {

core::MaybeError retryPassing(const std::function<Attempt()>& attempt, int attempts,
                              std::chrono::milliseconds pause,
                              const std::function<void(std::chrono::milliseconds)>& sleep) {
  for (int done = 1;; ++done) {
    Attempt result = attempt();
    // Tested after the call, so `attempts` of 0 still calls once and 3 gives at most two pauses.
    if (!result.error.failed() || !result.passing || done >= attempts)
      return std::move(result.error);
    if (sleep) {
      sleep(pause);
    } else {
      std::this_thread::sleep_for(pause);
    }
  }
}

}  // namespace update
