#pragma once
// The ordered hand-over of work to one thread (BrowserView::post ends here). Wake-ups:
// task_loop.h, the display thread (display/display_thread_linux.h), message_wake_win.h.

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

// Tasks handed from any thread to the one thread that runs them. The queue keeps their order and
// asks that thread to run them through a wake-up of its own kind: a condition variable
// (task_loop.h), the GLib main loop (the display thread), a window message (Windows).
namespace tasks {

class TaskQueue {
 public:
  // Asks the running thread to call drain() soon. Called with the queue's lock held, so it must
  // neither block nor call back into the queue. False when the request could not be made (a
  // full message queue): the next post asks again.
  using Wake = std::function<bool()>;

  explicit TaskQueue(Wake wake);
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  // Any thread; never waits for the running thread. Asks for a wake-up only when none is
  // pending, so a burst of posts costs one. False when the queue is closed: the task is dropped
  // (destroyed before this returns).
  bool post(std::function<void()> task);

  // The running thread, on a wake-up: runs the tasks queued until now, in posting order. Tasks
  // they post form the next batch, with a wake-up of their own. A task that closes the queue is
  // the last to run: the rest of the batch is dropped.
  void drain();

  // Any thread, any number of times. The queued tasks and every later one are dropped (their
  // captures released outside the lock: destroying one may post or close again).
  void close();

  bool closed() const { return closed_.load(std::memory_order_acquire); }

 private:
  const Wake wake_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool wakePending_ = false;
  std::atomic<bool> closed_{false};
};

}  // namespace tasks
