#include "browserview/crash_recovery.h"

#include <iterator>

#include "core/format.h"

namespace browserview {

CrashAction CrashRecovery::processEnded() {
  const auto now = now_();
  // The message leaves lastReload_ as it is: after a reload at 0 s, an end at 9 s shows it, one at
  // 10 s reloads.
  if (lastReload_ && now - *lastReload_ < kCrashReloadPause) return CrashAction::showMessage;
  lastReload_ = now;
  return CrashAction::reload;
}

void CrashRecovery::reloadedByHand() {
  lastReload_ = now_();
  // A new page: a hang of it is news again.
  lastWait_.reset();
}

bool CrashRecovery::processHangs() { return !lastWait_ || now_() - *lastWait_ >= kHangWaitPause; }

void CrashRecovery::waitedByHand() { lastWait_ = now_(); }

std::optional<std::chrono::milliseconds> remakePause(int attempt, bool oldProcessGone) {
  using std::chrono::milliseconds;
  static constexpr milliseconds kBackOff[] = {milliseconds(500), milliseconds(1000),
                                              milliseconds(2000), milliseconds(4000)};
  if (attempt == 0) return oldProcessGone ? milliseconds(0) : kBackOff[0];
  if (attempt < 0 || attempt > static_cast<int>(std::size(kBackOff))) return std::nullopt;
  return kBackOff[attempt - 1];
}

bool creationMayBeRetried(std::uint32_t code) { return code != kInvalidStateCode; }

RemakeTurns::Ticket RemakeTurns::request(std::function<void(Ticket)> start) {
  std::unique_lock<std::mutex> lock(mutex_);
  const Ticket ticket = next_++;
  if (current_) {
    waiting_.emplace_back(ticket, std::move(start));
    return ticket;
  }
  current_ = ticket;
  lock.unlock();
  start(ticket);
  return ticket;
}

void RemakeTurns::finish(Ticket ticket) {
  std::function<void(Ticket)> start;
  Ticket next = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (current_ != ticket) {
      for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (it->first == ticket) {
          waiting_.erase(it);
          break;
        }
      }
      return;
    }
    current_.reset();
    if (waiting_.empty()) return;
    next = waiting_.front().first;
    current_ = next;
    start = std::move(waiting_.front().second);
    waiting_.pop_front();
  }
  start(next);
}

RemakeTurns& remakeTurns() {
  static RemakeTurns turns;
  return turns;
}

std::string crashReloadLogLine(std::string_view address) {
  return core::format("Seite abgestürzt, wird neu geladen: %q", address);
}

std::string crashAgainLogLine(std::string_view what, std::string_view address) {
  return core::format("%s, wieder gleich nach dem Neuladen: %q", what, address);
}

std::string hangLogLine(std::string_view address) {
  return core::format("Webprozess antwortet nicht: %q", address);
}

}  // namespace browserview
