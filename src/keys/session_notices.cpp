#include "keys/session_notices.h"

#include <algorithm>

#include "core/format.h"

namespace keys {
namespace {

constexpr std::chrono::milliseconds kFirstPause{250};
constexpr std::chrono::milliseconds kLongestPause{8000};
// 0.25 + 0.5 + 1 + 2 + 4 + 8 × 6 s: a session service still starting at logon has long been up.
constexpr int kMostFailures = 12;

}  // namespace

std::optional<std::chrono::milliseconds> sessionNoticeRetryPause(int failures) {
  if (failures < 1 || failures >= kMostFailures) return std::nullopt;
  std::chrono::milliseconds pause = kFirstPause;
  for (int i = 1; i < failures && pause < kLongestPause; ++i) pause *= 2;
  return std::min(pause, kLongestPause);
}

std::string sessionNoticesLateLine(int failures) {
  return core::format("Sitzungsmeldungen nach %d Fehlversuchen erhalten", failures);
}

std::string sessionNoticesRefusedLine(std::string_view why) {
  return core::format(
      "Sitzungsmeldungen nicht möglich (gehaltene Tasten enden bei einer Sperre nicht): %s", why);
}

}  // namespace keys
