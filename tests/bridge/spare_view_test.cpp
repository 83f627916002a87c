#include "bridge/spare_view.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/session_window.h"
#include "bridge/session_windows.h"
#include "fake_view.h"

namespace {

using namespace std::chrono_literals;
using testsupport::FakeView;

constexpr char kServer[] = "https://srv";

// The spare's window as its thread runs it: a loop that runs what is posted until the test
// closes the window.
struct SpareWindow {
  std::shared_ptr<FakeView> view;
  std::atomic<bool> closed{false};
  std::atomic<bool> looping{false};
  std::atomic<bool> loopEnded{false};
  std::vector<std::string> seenAtNavigate;  // the spare's thread only

  explicit SpareWindow(browserview::NativeWindow window)
      : view(std::make_shared<FakeView>(window)) {
    view->onRun = [this] {
      looping = true;
      while (!closed) {
        view->runPosted();
        std::this_thread::sleep_for(2ms);
      }
      view->runPosted();
      loopEnded = true;
    };
    view->onNavigate = [this] {
      seenAtNavigate.push_back(
          bridge::sessionWindowAt(view->nativeWindow()) == view ? "in table" : "not in table");
    };
  }
};

template <class Condition>
bool eventually(const Condition& condition) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(2ms)) {
    if (condition()) return true;
  }
  return condition();
}

struct SpareFactory {
  std::mutex mu;
  std::vector<std::shared_ptr<FakeView>> next;
  int requests = 0;
  std::atomic<int> prepared{0};

  bridge::Program program() {
    bridge::Program p;
    p.appVersion = "7.0";
    p.newView = [](const std::string&, unsigned, unsigned) {
      ADD_FAILURE() << "a session window made when asked while a spare was ready";
      return std::shared_ptr<browserview::BrowserView>();
    };
    p.newSpareView = [this](const std::string& title, unsigned width, unsigned height) {
      EXPECT_EQ(title, bridge::kSessionWindowTitle);
      EXPECT_EQ(width, bridge::kSessionWindowWidth);
      EXPECT_EQ(height, bridge::kSessionWindowHeight);
      std::lock_guard<std::mutex> lock(mu);
      ++requests;
      if (next.empty()) return std::shared_ptr<browserview::BrowserView>();
      std::shared_ptr<browserview::BrowserView> view = next.front();
      next.erase(next.begin());
      return view;
    };
    p.prepareSession = [this](browserview::BrowserView&, const std::string& origin) {
      EXPECT_EQ(origin, "https://srv:443");
      ++prepared;
    };
    return p;
  }
};

TEST(SpareSession, IsEquippedHiddenAndOutOfTheTableUntilTakenThenShowsThePageAsASession) {
  EXPECT_FALSE(bridge::takeSpareSession("https://srv/session.html?a", kServer)) << "none made yet";

  SpareFactory factory;
  SpareWindow spare(601);
  factory.next.push_back(spare.view);
  const bridge::Program program = factory.program();
  bridge::prepareSpareSession(kServer, program);
  bridge::prepareSpareSession(kServer, program);  // one on its way already
  ASSERT_TRUE(eventually([&] { return bridge::spareSessionReady() && spare.looping; }));
  EXPECT_EQ(factory.requests, 1);

  // Equipped like every session window before its first page: page functions and the key
  // capture's part; not navigated, not in the session table (so no system keys).
  const std::vector<std::string> binds = spare.view->argumentsOf("bind");
  EXPECT_EQ(binds, (std::vector<std::string>{"veskOpenSession", "veskSetTitle", "veskSaveChunk",
                                             "veskSaveDone"}));
  EXPECT_EQ(spare.view->argumentsOf("restrictCallsToOrigin"),
            std::vector<std::string>{"https://srv:443"});
  EXPECT_EQ(factory.prepared, 1);
  EXPECT_TRUE(spare.view->argumentsOf("navigate").empty());
  EXPECT_EQ(bridge::sessionWindowAt(601), nullptr);

  // Only for the server it was made for, and only once.
  EXPECT_FALSE(bridge::takeSpareSession("https://other/session.html?a", "https://other"));
  EXPECT_TRUE(bridge::takeSpareSession("https://srv/session.html?a", kServer));
  EXPECT_FALSE(bridge::spareSessionReady());
  EXPECT_FALSE(bridge::takeSpareSession("https://srv/session.html?b", kServer));

  // On its own thread: into the table before its page, then the page.
  ASSERT_TRUE(eventually([&] { return !spare.view->argumentsOf("navigate").empty(); }));
  EXPECT_EQ(spare.view->argumentsOf("navigate"),
            std::vector<std::string>{"https://srv/session.html?a"});
  EXPECT_EQ(bridge::sessionWindowAt(601), spare.view);

  // Closed by the technician: out of the table as every session window.
  spare.closed = true;
  ASSERT_TRUE(eventually([&] { return spare.loopEnded.load(); }));
  EXPECT_TRUE(eventually([&] { return bridge::sessionWindowAt(601) == nullptr; }));
  EXPECT_EQ(spare.seenAtNavigate, std::vector<std::string>{"in table"});
}

TEST(SpareSession, OneThatCannotBeMadeLeavesTheNextSessionToBeMadeWhenAsked) {
  SpareFactory factory;  // hands out no view
  const bridge::Program program = factory.program();
  bridge::prepareSpareSession(kServer, program);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> lock(factory.mu);
    return factory.requests == 1;
  }));
  EXPECT_FALSE(bridge::spareSessionReady());
  EXPECT_FALSE(bridge::takeSpareSession("https://srv/session.html?a", kServer));

  // And the next try makes one.
  SpareWindow spare(602);
  {
    std::lock_guard<std::mutex> lock(factory.mu);
    factory.next.push_back(spare.view);
  }
  ASSERT_TRUE(eventually([&] {
    bridge::prepareSpareSession(kServer, program);
    return bridge::spareSessionReady();
  }));
  EXPECT_TRUE(bridge::takeSpareSession("https://srv/session.html?c", kServer));
  ASSERT_TRUE(eventually([&] { return !spare.view->argumentsOf("navigate").empty(); }));
  spare.closed = true;
  ASSERT_TRUE(eventually([&] { return spare.loopEnded.load(); }));
}

}  // namespace
