#pragma once
// The technician's wish to skip the update: a flag any thread may ask, and a wake-up for a
// thread that meanwhile waits for something else (the network), so a skip ends that wait at
// once instead of at the next look.

#include <atomic>
#include <mutex>
#include <vector>

namespace update {

// Told when the skip comes, on the skipping thread: it must return at once and take no lock
// that the waiting thread holds while it waits.
class SkipWaker {
 public:
  virtual void wake() = 0;

 protected:
  ~SkipWaker() = default;
};

class SkipSignal {
 public:
  SkipSignal() = default;
  SkipSignal(const SkipSignal&) = delete;
  SkipSignal& operator=(const SkipSignal&) = delete;

  // Any thread: sets the flag, then wakes every waker registered now. Once only; later calls
  // change nothing.
  void raise();
  bool raised() const { return raised_.load(); }

  // While it lives, its waker is woken when the skip comes; at once, on the registering thread,
  // when it has already come. Dropping it waits for a wake running on another thread, so the
  // waker may go right after.
  class Registration {
   public:
    Registration() = default;
    Registration(const SkipSignal* signal, SkipWaker& waker);
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

   private:
    const SkipSignal* signal_ = nullptr;
    SkipWaker* waker_ = nullptr;
  };

 private:
  // Registering observes the signal without changing it: a const signal takes wakers too.
  mutable std::mutex mutex_;
  mutable std::vector<SkipWaker*> wakers_;  // under mutex_
  std::atomic<bool> raised_{false};
};

}  // namespace update
