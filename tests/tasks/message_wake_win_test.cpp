// The task queue as a window's thread runs it: woken by a private message to a window whose
// procedure drains the queue. A message-only window stands for the browser view's window.
#include "tasks/message_wake_win.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tasks/task_queue.h"

namespace {

constexpr UINT kRunTasks = WM_APP + 0x56;
constexpr wchar_t kClass[] = L"VeskTaskWakeTest";

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kRunTasks) {
    auto* queue = reinterpret_cast<tasks::TaskQueue*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (queue != nullptr) queue->drain();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

class MessageWake : public testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kClass;
    RegisterClassExW(&windowClass);  // fails harmlessly when a test before made it
  }
  void TearDown() override {
    if (window_ != nullptr) DestroyWindow(window_);
  }
  void makeWindow() {
    window_ = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window_, nullptr);
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&queue_));
  }
  // The wake-up messages waiting in this thread's queue, taken out.
  int takeWakeUps() {
    int count = 0;
    MSG message;
    while (PeekMessageW(&message, window_, kRunTasks, kRunTasks, PM_REMOVE)) ++count;
    return count;
  }
  // Handles messages until `done`; false when none came for a while.
  template <class Done>
  bool pumpUntil(const Done& done) {
    MSG message;
    for (int idle = 0; !done();) {
      if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        idle = 0;
        DispatchMessageW(&message);
      } else if (++idle > 5000) {
        return false;
      } else {
        Sleep(1);
      }
    }
    return true;
  }

  HWND window_ = nullptr;  // read by the wake-up at each post
  tasks::TaskQueue queue_{tasks::messageWake(window_, kRunTasks)};
};

TEST_F(MessageWake, NoWindowYetMeansNoWakeUpAndTheNextPostAsksAgain) {
  int ran = 0;
  queue_.post([&ran] { ++ran; });  // before the window: nothing is posted anywhere
  MSG message;
  EXPECT_FALSE(PeekMessageW(&message, nullptr, kRunTasks, kRunTasks, PM_NOREMOVE))
      << "a null window must not turn into a thread message";
  makeWindow();
  queue_.post([&ran] { ++ran; });
  EXPECT_EQ(takeWakeUps(), 1);
  queue_.drain();
  EXPECT_EQ(ran, 2);
}

TEST_F(MessageWake, PostsOfSeveralThreadsRunOnTheWindowsThreadInEachThreadsOrder) {
  makeWindow();
  constexpr int kPosters = 4, kTasks = 250;
  std::vector<std::vector<int>> seen(kPosters);  // touched on this thread only
  std::vector<DWORD> threads;
  std::vector<std::thread> posters;
  for (int poster = 0; poster < kPosters; ++poster) {
    posters.emplace_back([&, poster] {
      for (int task = 0; task < kTasks; ++task) {
        queue_.post([&, poster, task] {
          seen[poster].push_back(task);
          threads.push_back(GetCurrentThreadId());
        });
      }
    });
  }
  for (auto& poster : posters) poster.join();
  // Nobody handled the queue meanwhile: one wake-up stands for every task. Taken out of the
  // window's queue here, so it is answered here as the window procedure would.
  EXPECT_EQ(takeWakeUps(), 1);
  queue_.drain();
  // The next wake-up goes the whole way through the window's message queue.
  bool last = false;
  queue_.post([&last] { last = true; });
  ASSERT_TRUE(pumpUntil([&] { return last; })) << "the wake-up of the last post never came";
  for (int poster = 0; poster < kPosters; ++poster) {
    ASSERT_EQ(seen[poster].size(), static_cast<std::size_t>(kTasks)) << poster;
    for (int task = 0; task < kTasks; ++task) EXPECT_EQ(seen[poster][task], task) << poster;
  }
  for (DWORD id : threads) EXPECT_EQ(id, GetCurrentThreadId());
}

TEST_F(MessageWake, AfterCloseAWakeUpStillQueuedRunsNothing) {
  makeWindow();
  bool ran = false;
  queue_.post([&ran] { ran = true; });
  queue_.close();
  EXPECT_FALSE(queue_.post([&ran] { ran = true; }));
  // The wake-up posted before close() is still in the window's queue: handle it.
  MSG message;
  int handled = 0;
  while (PeekMessageW(&message, window_, 0, 0, PM_REMOVE)) {
    DispatchMessageW(&message);
    ++handled;
  }
  EXPECT_EQ(handled, 1);
  EXPECT_FALSE(ran);
}

}  // namespace
