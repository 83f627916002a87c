#include "clipboard/clipboard_thread.h"

#include <future>
#include <thread>

namespace clipboard {

std::shared_ptr<ClipboardThread> ClipboardThread::start(WindowMaker makeWindow,
                                                        WindowDestroyer destroyWindow) {
  std::shared_ptr<ClipboardThread> self(new ClipboardThread());
  std::promise<void> ready;
  std::future<void> readyFuture = ready.get_future();
  // The thread shares the object with the caller and ends by itself after close(); nobody
  // waits for its end.
  std::thread([self, ready = std::move(ready), makeWindow = std::move(makeWindow),
               destroyWindow = std::move(destroyWindow)]() mutable {
    self->hwnd_ = makeWindow();
    ready.set_value();
    self->serve(destroyWindow);
  }).detach();
  readyFuture.wait();
  return self;
}

void ClipboardThread::serve(const WindowDestroyer& destroyWindow) {
  for (;;) {
    std::function<void()> call;
    {
      std::unique_lock<std::mutex> lock(mu_);
      changed_.wait(lock, [this] { return quit_ || reqs_ != nullptr; });
      if (quit_) break;
      call = std::move(reqs_);
      reqs_ = nullptr;
      ++taken_;
    }
    changed_.notify_all();
    call();
  }
  if (hwnd_ != 0) destroyWindow(hwnd_);
}

core::MaybeError ClipboardThread::doWork(Work work) {
  // One slot for the result, so the thread never waits for the caller when it delivers it.
  auto result = std::make_shared<std::promise<core::MaybeError>>();
  std::future<core::MaybeError> resultFuture = result->get_future();
  {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait(lock, [this] { return quit_ || reqs_ == nullptr; });
    if (quit_) return core::Error("geschlossen");
    reqs_ = [work = std::move(work), result] { result->set_value(work()); };
    const std::uint64_t ticket = ++offered_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return quit_ || taken_ >= ticket; });
    if (taken_ < ticket) {
      reqs_ = nullptr;  // withdrawn: the thread stopped before taking it
      changed_.notify_all();
      return core::Error("geschlossen");
    }
  }
  return resultFuture.get();
}

void ClipboardThread::close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (quit_) return;
    quit_ = true;
  }
  changed_.notify_all();
}

}  // namespace clipboard
