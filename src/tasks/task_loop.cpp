/*
 * Runs posted tasks on the thread that is in run(): the queue's wake-up sets a flag under the
 * mutex, and run() waits for it, then drains.
 */
#include "tasks/task_loop.h"

#include <utility>

namespace tasks {

TaskLoop::TaskLoop()
    : queue_([this] {
        {
          std::lock_guard lock(mutex_);
          woken_ = true;
        }
        changed_.notify_one();
        return true;
      }) {}

void TaskLoop::post(std::function<void()> task) { queue_.post(std::move(task)); }

void TaskLoop::run() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return woken_ || closed_; });
      if (closed_) return;
      // Cleared before draining, so a wake-up for a task posted meanwhile survives into the next
      // round.
      woken_ = false;
    }
    queue_.drain();
  }
}

void TaskLoop::close() {
  queue_.close();
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

}  // namespace tasks
