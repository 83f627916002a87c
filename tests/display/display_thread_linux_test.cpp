/*
 * Exercises the display thread's two entry points: posting, which queues a task and returns, and
 * invoking, which returns after the task has run. The tests use an empty invoke as a barrier: once
 * it returns, the posts made before it have run and their results can be read without a lock.
 */
#include "display/display_thread_linux.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

class DisplayThread : public testing::Test {
 protected:
  // Skipping in the set-up keeps the test body from running where no display can be opened.
  void SetUp() override {
    if (!display::available()) GTEST_SKIP() << "no display to open";
  }
};

TEST_F(DisplayThread, InvokeRunsOnTheDisplayThreadAndWaitsForTheTask) {
  EXPECT_FALSE(display::onDisplayThread());
  bool onDisplay = false;
  std::thread::id ranOn;
  display::invoke([&] {
    onDisplay = display::onDisplayThread();
    ranOn = std::this_thread::get_id();
  });
  EXPECT_TRUE(onDisplay);
  EXPECT_NE(ranOn, std::this_thread::get_id());
}

TEST_F(DisplayThread, PostsFromSeveralThreadsRunInEachThreadsOrderOnOneThread) {
  constexpr int kPosters = 3, kTasks = 300;
  std::vector<std::vector<int>> seen(kPosters);  // touched on the display thread only
  std::vector<std::thread::id> threads;
  std::vector<std::thread> posters;
  for (int poster = 0; poster < kPosters; ++poster) {
    posters.emplace_back([&, poster] {
      for (int task = 0; task < kTasks; ++task) {
        // The indices are copied because the loops move on before the task runs. The vectors are
        // captured by reference and stay alive until the barrier below has passed.
        display::post([&, poster, task] {
          seen[poster].push_back(task);
          threads.push_back(std::this_thread::get_id());
        });
      }
    });
  }
  for (auto& poster : posters) poster.join();
  display::invoke([] {});  // queued behind every post above

  std::thread::id displayId;
  display::invoke([&] { displayId = std::this_thread::get_id(); });
  for (int poster = 0; poster < kPosters; ++poster) {
    ASSERT_EQ(seen[poster].size(), static_cast<std::size_t>(kTasks));
    for (int task = 0; task < kTasks; ++task) EXPECT_EQ(seen[poster][task], task);
  }
  for (const auto& id : threads) EXPECT_EQ(id, displayId);
}

TEST_F(DisplayThread, InvokeFromATaskOnTheDisplayThreadRunsAtOnce) {
  std::vector<int> order;
  display::invoke([&] {
    order.push_back(1);
    // The outer task occupies the display thread, so queueing this one and waiting for it would
    // never end.
    display::invoke([&] { order.push_back(2); });
    order.push_back(3);
  });
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(DisplayThread, PostNeverWaitsForTheDisplayThread) {
  // The display thread is held inside a task; posting more must still return.
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false, held = false;
  display::post([&] {
    std::unique_lock lock(mutex);
    held = true;
    changed.notify_all();
    // Waiting gives up the mutex, which lets the test thread see held and later set release.
    changed.wait(lock, [&] { return release; });
  });
  {
    std::unique_lock lock(mutex);
    // Without this wait the posts below could run before the thread is held, and the test would
    // prove nothing.
    changed.wait(lock, [&] { return held; });
  }
  int ran = 0;
  // If posting waited, this loop would hang, since release is set only after it.
  for (int i = 0; i < 100; ++i) display::post([&] { ++ran; });
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  display::invoke([] {});
  EXPECT_EQ(ran, 100);
}

}  // namespace
