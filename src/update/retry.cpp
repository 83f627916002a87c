#include "update/retry.h"

#include <algorithm>
#include <thread>

namespace update {

std::vector<std::chrono::milliseconds> renamePauses() {
  using std::chrono::milliseconds;
  constexpr milliseconds kFirst{50}, kLongest{1000}, kTotal{5000};
  std::vector<milliseconds> pauses;
  milliseconds total{0};
  for (milliseconds pause = kFirst; total < kTotal; pause = std::min(pause * 2, kLongest)) {
    pauses.push_back(std::min(pause, kTotal - total));
    total += pauses.back();
  }
  return pauses;
}

core::MaybeError retryPassing(const std::function<Attempt()>& attempt,
                              const std::vector<std::chrono::milliseconds>& pauses,
                              const std::function<void(std::chrono::milliseconds)>& sleep) {
  for (std::size_t done = 0;; ++done) {
    Attempt result = attempt();
    if (!result.error.failed() || !result.passing || done >= pauses.size()) {
      return std::move(result.error);
    }
    if (sleep) {
      sleep(pauses[done]);
    } else {
      std::this_thread::sleep_for(pauses[done]);
    }
  }
}

}  // namespace update
