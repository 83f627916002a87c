#pragma once
// Windows: the clipboard thread and its window (used by clipboard_win.cpp); portable, so its
// hand-over is tested on Linux. The portable entry point is clipboard.h.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "core/error.h"

namespace clipboard {

// One clipboard thread and what it owns. The clipboard belongs to a window and the window to the
// thread that made it, so everything that touches them runs on this one thread: it makes its
// window when it starts, runs the calls handed to it one at a time, and destroys the window when
// it is told to stop.
class ClipboardThread {
 public:
  using Work = std::function<core::MaybeError()>;
  using WindowMaker = std::function<std::uintptr_t()>;
  using WindowDestroyer = std::function<void(std::uintptr_t)>;

  // Starts the thread and returns once it has tried to make its window (`makeWindow`, run on
  // the thread; 0 when that failed). `destroyWindow` runs on the thread as it ends, for a
  // window other than 0.
  static std::shared_ptr<ClipboardThread> start(WindowMaker makeWindow,
                                                WindowDestroyer destroyWindow);

  // Hands `work` to the thread and returns its error. The hand-over completes only when the
  // thread takes the call; if the thread is told to stop before that, the work does not run
  // and the result is "geschlossen".
  core::MaybeError doWork(Work work);

  // Tells the thread to stop; a call it is running is finished first. Returns at once; a second
  // call has no further effect.
  void close();

  // The thread's window; only the work on the thread uses it.
  std::uintptr_t hwnd() const { return hwnd_; }

  ClipboardThread(const ClipboardThread&) = delete;
  ClipboardThread& operator=(const ClipboardThread&) = delete;

 private:
  ClipboardThread() = default;
  void serve(const WindowDestroyer& destroyWindow);

  std::mutex mu_;
  std::condition_variable changed_;
  std::function<void()> reqs_;  // the call on offer; the queue has no buffer beyond it
  std::uint64_t offered_ = 0;   // calls put on offer so far
  std::uint64_t taken_ = 0;     // calls the thread has taken so far
  bool quit_ = false;           // set once, never reset
  std::uintptr_t hwnd_ = 0;     // written before the thread reports ready
};

}  // namespace clipboard
