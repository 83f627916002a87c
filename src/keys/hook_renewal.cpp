#include "keys/hook_renewal.h"

namespace keys {

bool HookWitness::renewed() {
  if (waiting_) return false;
  waiting_ = true;
  called_ = false;
  return true;
}

bool HookWitness::enter() {
  ++depth_;
  if (depth_ == 1) return false;
  called_ = true;
  return true;
}

void HookWitness::leave() { --depth_; }

std::optional<bool> HookWitness::passedOn() {
  if (!waiting_ || depth_ != 1) return std::nullopt;
  waiting_ = false;
  return called_;
}

bool RenewalLog::shouldLog(bool witnessCalled, Clock::time_point now) {
  if (witnessCalled) return false;
  if (lastLogged_ && now - *lastLogged_ < kInterval) return false;
  lastLogged_ = now;
  return true;
}

}  // namespace keys
