/*
 * Checks that ClipboardThread runs work on the thread that made its window, hands the work's
 * result back to the caller, and refuses work once closed. startThread supplies the two callbacks
 * that make and destroy the window, and both write to a shared WindowLog. The tests use promises
 * and futures instead of sleeps to fix the order of events between threads.
 */
#include "clipboard/clipboard_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

// Records what the thread did with its window.
struct WindowLog {
  std::mutex mu;
  std::thread::id madeOn;
  std::vector<std::uintptr_t> destroyed;
  // A promise can be set only once, so a second destroy call would throw in the callback.
  std::promise<void> destroyedSignal;
};

// Both callbacks hold the log by shared_ptr, so it stays valid for as long as the thread keeps
// them.
std::shared_ptr<clipboard::ClipboardThread> startThread(const std::shared_ptr<WindowLog>& log,
                                                        std::uintptr_t window) {
  return clipboard::ClipboardThread::start(
      [log, window] {
        std::lock_guard<std::mutex> lock(log->mu);
        log->madeOn = std::this_thread::get_id();
        return window;
      },
      [log](std::uintptr_t destroyed) {
        std::lock_guard<std::mutex> lock(log->mu);
        log->destroyed.push_back(destroyed);
        log->destroyedSignal.set_value();
      });
}

TEST(ClipboardThread, RunsWorkOnItsOwnThreadAndDestroysItsWindowAfterClose) {
  auto log = std::make_shared<WindowLog>();
  std::future<void> destroyed = log->destroyedSignal.get_future();
  auto thread = startThread(log, 0x1234);
  EXPECT_EQ(thread->hwnd(), 0x1234u);

  std::thread::id ranOn;
  EXPECT_FALSE(thread
                   ->doWork([&]() -> core::MaybeError {
                     ranOn = std::this_thread::get_id();
                     return std::nullopt;
                   })
                   .failed());
  EXPECT_EQ(thread->doWork([] { return core::MaybeError(core::Error("kaputt")); })->message(),
            "kaputt");
  EXPECT_EQ(ranOn, log->madeOn);
  EXPECT_NE(ranOn, std::this_thread::get_id());

  thread->close();
  thread->close();  // harmless
  // The test does not count on close() having waited for the window to go; without this wait the
  // log could still be empty.
  destroyed.wait();
  // The callback sets the signal while holding the mutex, so taking it here also waits until the
  // callback has let go.
  std::lock_guard<std::mutex> lock(log->mu);
  EXPECT_EQ(log->destroyed, std::vector<std::uintptr_t>{0x1234});
}

TEST(ClipboardThread, WorkHandedOverAfterCloseDoesNotRun) {
  auto log = std::make_shared<WindowLog>();
  auto thread = startThread(log, 0);  // no window: nothing to destroy
  thread->close();
  bool ran = false;
  const core::MaybeError result = thread->doWork([&]() -> core::MaybeError {
    ran = true;
    return std::nullopt;
  });
  ASSERT_TRUE(result.failed());
  EXPECT_EQ(result->message(), "geschlossen");
  EXPECT_FALSE(ran);
}

TEST(ClipboardThread, CloseWhileWorkRunsLetsItFinishAndRefusesTheNext) {
  auto log = std::make_shared<WindowLog>();
  auto thread = startThread(log, 7);
  std::promise<void> started, proceed;
  std::future<void> startedFuture = started.get_future();
  std::shared_future<void> proceedFuture = proceed.get_future().share();
  std::future<core::MaybeError> first = std::async(std::launch::async, [&] {
    return thread->doWork([&]() -> core::MaybeError {
      started.set_value();
      proceedFuture.wait();
      return core::Error("fertig");
    });
  });
  // Only from here on is the first work certain to be running, which is the state close() has to
  // meet.
  startedFuture.wait();
  // A second caller waits to hand its work over while the first runs; close() refuses it.
  std::atomic<bool> secondRan{false};
  std::future<core::MaybeError> second = std::async(std::launch::async, [&] {
    return thread->doWork([&]() -> core::MaybeError {
      secondRan = true;
      return std::nullopt;
    });
  });
  // close() has to return while the first work is still blocked: that work is released only by the
  // next line, so a close() that waited for it would hang the test.
  thread->close();
  proceed.set_value();
  EXPECT_EQ(first.get()->message(), "fertig");
  // The second caller may already be waiting or may arrive only after close(); both ways must end
  // in the same refusal.
  EXPECT_EQ(second.get()->message(), "geschlossen");
  EXPECT_FALSE(secondRan);
}

}  // namespace
