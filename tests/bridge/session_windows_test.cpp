/*
 * Checks the process-wide table that finds a session window's view by its native window number:
 * first entry by entry on one thread, then with threads registering, removing and looking up at
 * once. The table outlives each test, so counts are compared with the one taken at the start, and
 * each test removes what it registered.
 */
#include "bridge/session_windows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fake_view.h"

namespace {

using testsupport::FakeView;

TEST(SessionWindows, EachWindowHasItsOwnEntryAndLeavesOnlyItsOwn) {
  auto first = std::make_shared<FakeView>(0x1001);
  auto second = std::make_shared<FakeView>(0x1002);
  const std::size_t before = bridge::sessionWindowCount();
  bridge::registerSessionWindow(first);
  bridge::registerSessionWindow(second);
  EXPECT_EQ(bridge::sessionWindowCount(), before + 2);
  EXPECT_EQ(bridge::sessionWindowAt(0x1001), first);
  EXPECT_EQ(bridge::sessionWindowAt(0x1002), second);
  EXPECT_EQ(bridge::sessionWindowAt(0x1003), nullptr);
  EXPECT_EQ(bridge::sessionWindowAt(0), nullptr);  // no window in front

  bridge::unregisterSessionWindow(first);
  EXPECT_EQ(bridge::sessionWindowAt(0x1001), nullptr);
  EXPECT_EQ(bridge::sessionWindowAt(0x1002), second);
  bridge::unregisterSessionWindow(first);  // absent: nothing happens
  EXPECT_EQ(bridge::sessionWindowCount(), before + 1);

  // The same window again replaces the entry.
  auto again = std::make_shared<FakeView>(0x1002);
  bridge::registerSessionWindow(again);
  EXPECT_EQ(bridge::sessionWindowAt(0x1002), again);
  // Removal goes by window number, not by view: second was already replaced by again, yet
  // unregistering it empties entry 0x1002.
  bridge::unregisterSessionWindow(second);
  EXPECT_EQ(bridge::sessionWindowAt(0x1002), nullptr);
  EXPECT_EQ(bridge::sessionWindowCount(), before);
}

// Session threads come and go while the key path looks up for every key: every lookup finds
// either nothing or the view of exactly that window, and the table ends empty.
TEST(SessionWindows, ConcurrentRegistrationUnregistrationAndLookup) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 2000;
  const std::size_t before = bridge::sessionWindowCount();
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::atomic<long> found{0};
  std::vector<std::shared_ptr<FakeView>> views;
  // Filled before any thread starts and not changed afterwards, so the threads read the vector
  // without a lock. The numbers run from 0x2000 to 0x2005.
  for (int t = 0; t < kThreads; ++t) views.push_back(std::make_shared<FakeView>(0x2000 + t));

  std::vector<std::thread> lookers;
  for (int l = 0; l < 2; ++l) {
    lookers.emplace_back([&] {
      while (!done.load()) {
        for (int t = 0; t < kThreads; ++t) {
          const auto view = bridge::sessionWindowAt(0x2000 + t);
          // Finding nothing is a valid outcome, as the window's thread may be between two rounds.
          if (view == nullptr) continue;
          ++found;
          if (view->nativeWindow() != static_cast<browserview::NativeWindow>(0x2000 + t)) ++wrong;
        }
      }
    });
  }
  std::vector<std::thread> sessions;
  for (int t = 0; t < kThreads; ++t) {
    sessions.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        bridge::registerSessionWindow(views[t]);
        // No other thread registers or removes this number, so the view just entered must be
        // found, in each of the 6 × 2000 rounds.
        if (bridge::sessionWindowAt(0x2000 + t) != views[t]) ++wrong;
        bridge::unregisterSessionWindow(views[t]);
      }
    });
  }
  // The session threads are joined before done is set, so the lookups go on until the last
  // removal.
  for (auto& s : sessions) s.join();
  done = true;
  for (auto& l : lookers) l.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(bridge::sessionWindowCount(), before);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(bridge::sessionWindowAt(0x2000 + t), nullptr);
}

}  // namespace
