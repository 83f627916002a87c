#include "tasks/task_queue.h"

#include <utility>

namespace tasks {

TaskQueue::TaskQueue(Wake wake) : wake_(std::move(wake)) {}

bool TaskQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (closed()) return false;  // the task goes when this returns, after the lock
  tasks_.push_back(std::move(task));
  if (!wakePending_) wakePending_ = wake_();
  return true;
}

void TaskQueue::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(tasks_);
    wakePending_ = false;
  }
  for (std::function<void()>& task : batch) {
    if (closed()) break;
    task();
  }
}

void TaskQueue::close() {
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(mutex_);
  closed_.store(true, std::memory_order_release);
  dropped.swap(tasks_);
  // `dropped` is destroyed after the lock is released (declared before it).
}

}  // namespace tasks
