#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace browserview {

// The task loop a view's owner thread runs: page calls and posted tasks run there, one at a
// time, in the order they were posted.
class TaskLoop {
 public:
  // Any thread; never waits for the loop. After close() the task is dropped.
  void post(std::function<void()> task);

  // Runs tasks until close(); returns at once when already closed.
  void run();

  // Any thread, any number of times. Queued tasks are dropped (their window is gone); run()
  // returns after the task it is running.
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  bool closed_ = false;
};

}  // namespace browserview
