/*
 * Checks TaskQueue on a single thread, with CountingWake in place of a real wake-up and drain()
 * called by hand. The tests fix when post() asks for a wake-up: once until a drain uses it up, and
 * again after one that failed. They also fix which tasks one drain runs, and that close() releases
 * what dropped tasks hold.
 */
#include "tasks/task_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using tasks::TaskQueue;

// A wake-up that only counts; the test plays the running thread and drains by hand.
struct CountingWake {
  int requested = 0;
  // What the wake-up reports: false says it could not be made, so no drain can be expected from
  // it.
  bool answer = true;
  TaskQueue::Wake wake() {
    // Captures this counter by pointer, so the counter has to outlive the queue's use of it.
    // `answer` is read at each request, so a test can change it midway.
    return [this] {
      ++requested;
      return answer;
    };
  }
};

TEST(TaskQueue, ABurstOfPostsAsksForOneWakeUpAndADrainRunsItInOrder) {
  CountingWake counter;
  TaskQueue queue(counter.wake());
  std::vector<int> ran;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(queue.post([&ran, i] { ran.push_back(i); }));
  EXPECT_EQ(counter.requested, 1);
  EXPECT_TRUE(ran.empty()) << "posting never runs a task";
  queue.drain();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
  // The wake-up was used up by the drain: the next post asks again.
  queue.post([&ran] { ran.push_back(5); });
  EXPECT_EQ(counter.requested, 2);
  queue.drain();
  EXPECT_EQ(ran.back(), 5);
  queue.drain();  // nothing queued: nothing runs
  EXPECT_EQ(ran.size(), 6u);
}

TEST(TaskQueue, AWakeUpThatCouldNotBeMadeIsAskedForAgainByTheNextPost) {
  CountingWake counter;
  counter.answer = false;
  TaskQueue queue(counter.wake());
  queue.post([] {});
  queue.post([] {});
  // The first request failed and left no wake-up pending, so the second post asked as well.
  EXPECT_EQ(counter.requested, 2);
  counter.answer = true;
  queue.post([] {});
  queue.post([] {});
  // Of these two posts only the first asks, 2 + 1 = 3; its wake-up is then pending and covers the
  // other.
  EXPECT_EQ(counter.requested, 3);
}

TEST(TaskQueue, ATaskPostedByATaskRunsInTheNextBatchWithAWakeUpOfItsOwn) {
  CountingWake counter;
  TaskQueue queue(counter.wake());
  std::vector<int> ran;
  queue.post([&] {
    ran.push_back(1);
    queue.post([&] { ran.push_back(3); });
  });
  queue.post([&] { ran.push_back(2); });
  queue.drain();
  // The task posted during the drain is not added to the running batch, so a task that keeps
  // posting cannot hold the drain for ever.
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  // One request covers the two posts before the drain; the other comes from the post inside it and
  // brings the thread back for that task.
  EXPECT_EQ(counter.requested, 2);
  queue.drain();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(TaskQueue, CloseDropsQueuedAndLaterTasksAndReleasesTheirCaptures) {
  CountingWake counter;
  TaskQueue queue(counter.wake());
  bool ran = false;
  auto queued = std::make_shared<int>(0);
  std::weak_ptr<int> queuedWatch = queued;
  queue.post([&ran, queued] { ran = true; });
  // The queue now holds the last reference, so the expiry below proves that close() destroyed the
  // task.
  queued.reset();
  queue.close();
  queue.close();  // harmless twice
  EXPECT_TRUE(queue.closed());
  EXPECT_TRUE(queuedWatch.expired());

  auto later = std::make_shared<int>(0);
  std::weak_ptr<int> laterWatch = later;
  EXPECT_FALSE(queue.post([&ran, later] { ran = true; }));
  later.reset();
  EXPECT_TRUE(laterWatch.expired());
  queue.drain();
  EXPECT_FALSE(ran);
  // The one request belongs to the post made before close().
  EXPECT_EQ(counter.requested, 1) << "a closed queue asks for no wake-up";
}

TEST(TaskQueue, ATaskThatClosesTheQueueIsTheLastOfItsBatchToRun) {
  CountingWake counter;
  TaskQueue queue(counter.wake());
  std::vector<int> ran;
  auto capture = std::make_shared<int>(0);
  std::weak_ptr<int> watch = capture;
  queue.post([&] {
    ran.push_back(1);
    queue.close();
    ran.push_back(2);  // the running task finishes
  });
  queue.post([&ran, capture] { ran.push_back(3); });
  capture.reset();
  // Both tasks are in the batch when the first one closes the queue, so close() has to stop the
  // running batch too.
  queue.drain();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_TRUE(watch.expired()) << "the dropped rest of the batch keeps what it captured";
}

}  // namespace
