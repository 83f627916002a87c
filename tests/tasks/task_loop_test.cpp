/*
 * Checks that TaskLoop runs tasks in posting order on the thread that calls run(), until close()
 * ends it. Where the order must be exact, the test posts first and runs the loop on its own
 * thread; the tests about threads use a separate runner. Weak pointers show when a dropped task
 * lets go of what it captured.
 */
#include "tasks/task_loop.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using tasks::TaskLoop;

TEST(TaskLoop, RunsTasksOfEveryPosterOnTheLoopThreadInPostingOrder) {
  TaskLoop loop;
  constexpr int kPosters = 4, kTasks = 200;
  // Needs no lock: only tasks on the loop thread write here, and this thread reads after joining
  // the runner.
  std::vector<std::vector<int>> seen(kPosters);
  std::vector<std::thread::id> threads;
  std::vector<std::thread> posters;
  for (int poster = 0; poster < kPosters; ++poster) {
    posters.emplace_back([&, poster] {
      for (int task = 0; task < kTasks; ++task) {
        loop.post([&, poster, task] {
          seen[poster].push_back(task);
          threads.push_back(std::this_thread::get_id());
        });
      }
    });
  }
  // Started while the posters may still be at work, so that posts also meet a loop already
  // running.
  std::thread runner([&] { loop.run(); });
  for (auto& poster : posters) poster.join();
  // Posted after every other task, so it runs last.
  loop.post([&] { loop.close(); });
  // Read before join(), after which get_id() no longer names the thread.
  const std::thread::id runnerId = runner.get_id();
  runner.join();

  for (int poster = 0; poster < kPosters; ++poster) {
    ASSERT_EQ(seen[poster].size(), static_cast<std::size_t>(kTasks)) << poster;
    // Only the order within one poster is fixed, 0 to 199; how the posters mix is left open.
    for (int task = 0; task < kTasks; ++task) EXPECT_EQ(seen[poster][task], task) << poster;
  }
  for (const auto& id : threads) EXPECT_EQ(id, runnerId);
}

TEST(TaskLoop, TaskPostedByATaskRunsAfterItInTheSameLoop) {
  TaskLoop loop;
  std::vector<int> order;
  loop.post([&] {
    loop.post([&] {
      order.push_back(3);
      loop.close();
    });
    order.push_back(1);
  });
  // Already queued when run() starts, so it comes before the task that the first one posts: 1, 2,
  // 3.
  loop.post([&] { order.push_back(2); });
  loop.run();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(TaskLoop, CloseEndsRunAfterTheCurrentTaskAndDropsTheRest) {
  TaskLoop loop;
  auto capture = std::make_shared<int>(0);
  std::weak_ptr<int> watch = capture;
  std::vector<int> ran;
  loop.post([&] {
    ran.push_back(1);
    loop.close();
    ran.push_back(2);  // the running task finishes
  });
  loop.post([&, capture] { ran.push_back(3); });
  // Leaves the queued task as the only owner, so that `watch` expires just when that task is
  // destroyed.
  capture.reset();
  loop.run();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_TRUE(watch.expired()) << "a dropped task keeps what it captured";
}

TEST(TaskLoop, AfterCloseTasksAreDroppedAndRunReturnsAtOnce) {
  TaskLoop loop;
  loop.close();
  loop.close();  // harmless twice
  bool ran = false;
  auto capture = std::make_shared<int>(0);
  std::weak_ptr<int> watch = capture;
  loop.post([&ran, capture] { ran = true; });
  capture.reset();
  // Checked before run(): the closed loop has to drop the task at the post, not when it is next
  // run.
  EXPECT_TRUE(watch.expired());
  loop.run();
  EXPECT_FALSE(ran);
}

TEST(TaskLoop, CloseFromAnotherThreadWakesAnIdleLoop) {
  TaskLoop loop;
  std::mutex mutex;
  bool started = false;
  loop.post([&] {
    std::lock_guard lock(mutex);
    started = true;
  });
  std::thread runner([&] { loop.run(); });
  // Once the first task has run, the loop waits for more; close must end that wait.
  for (;;) {
    // Locked anew in each round, so that the task can take the mutex in between and set `started`.
    std::lock_guard lock(mutex);
    if (started) break;
  }
  loop.close();
  runner.join();
  EXPECT_TRUE(started);
}

}  // namespace
