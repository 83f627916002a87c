#pragma once
// A thread that only runs tasks: the owner thread of a Linux browser view.

#include <condition_variable>
#include <functional>
#include <mutex>

#include "tasks/task_queue.h"

namespace tasks {

// A thread that does nothing but run tasks: a task queue whose wake-up is a condition variable.
// A Linux browser view's owner thread runs one; page calls and posted tasks run there, one at a
// time, in the order they were posted.
class TaskLoop {
 public:
  TaskLoop();

  // Any thread; never waits for the loop. After close() the task is dropped.
  void post(std::function<void()> task);

  // Runs tasks until close(); returns at once when already closed.
  void run();

  // Any thread, any number of times. Queued tasks are dropped (their window is gone); run()
  // returns after the task it is running.
  void close();

 private:
  // Taken inside the queue's lock (by the wake-up), never the other way round.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool woken_ = false;
  bool closed_ = false;
  TaskQueue queue_;
};

}  // namespace tasks
