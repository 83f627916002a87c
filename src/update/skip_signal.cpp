#include "update/skip_signal.h"

#include <algorithm>

namespace update {

void SkipSignal::raise() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (raised_.exchange(true)) return;
  for (SkipWaker* waker : wakers_) waker->wake();
}

SkipSignal::Registration::Registration(const SkipSignal* signal, SkipWaker& waker)
    : signal_(signal), waker_(&waker) {
  if (signal_ == nullptr) return;
  std::lock_guard<std::mutex> lock(signal_->mutex_);
  // Under the lock: a raise either sees this waker or has set the flag before it is read here.
  signal_->wakers_.push_back(waker_);
  if (signal_->raised_.load()) waker_->wake();
}

SkipSignal::Registration::~Registration() {
  if (signal_ == nullptr) return;
  std::lock_guard<std::mutex> lock(signal_->mutex_);
  std::erase(signal_->wakers_, waker_);
}

}  // namespace update
