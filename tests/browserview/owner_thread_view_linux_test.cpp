// A browser view called from a thread that does not own it ends the process, naming the
// operation; post() and nativeWindow() are for every thread, and every operation from the owner
// goes through. Needs a display (the tests run on a virtual one).

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "browserview/browser_view.h"
#include "browserview/owner_thread.h"

namespace {

using browserview::BrowserView;

// Waits for the thread to end, so what the call captured by reference outlives it, and what it
// wrote can be read afterwards without a lock.
void onForeignThread(const std::function<void()>& call) { std::thread(call).join(); }

// The thread that calls this becomes the owner of the view. The result is null when no display can
// be opened, which SetUp() turns into a skipped test.
std::shared_ptr<BrowserView> makeView() {
  browserview::ViewOptions options;
  options.title = "Vesk Besitzer";
  options.width = 400;
  options.height = 300;
  return browserview::createBrowserView(options);
}

// The operation must be spelled exactly as the check reports it, because the expected death
// message is built from it.
struct ViewCall {
  const char* operation;
  std::function<void(BrowserView&)> call;
};

// The one list of owner-only operations for both tests. An operation missing here is tested
// neither from the foreign thread nor from the owner.
const std::vector<ViewCall>& ownerCalls() {
  static const std::vector<ViewCall> calls = {
      {"BrowserView::addStartupScript", [](BrowserView& v) { v.addStartupScript("1;"); }},
      {"BrowserView::bind",
       [](BrowserView& v) { v.bind("veskF", [](const auto&) { return std::string("1"); }); }},
      {"BrowserView::navigate", [](BrowserView& v) { v.navigate("about:blank"); }},
      {"BrowserView::eval", [](BrowserView& v) { v.eval("1;"); }},
      {"BrowserView::setTitle", [](BrowserView& v) { v.setTitle("Vesk Titel"); }},
      {"BrowserView::restrictCallsToOrigin",
       [](BrowserView& v) { v.restrictCallsToOrigin("https://server:443"); }},
      {"BrowserView::run", [](BrowserView& v) { v.run(); }},
  };
  return calls;
}

class ViewOwnerThreadDeathTest : public testing::Test {
 protected:
  void SetUp() override {
    view_ = makeView();
    // A skip in SetUp() keeps the test body from running, so the tests can use view_ without
    // checking it for null.
    if (!view_) GTEST_SKIP() << "no display to open";
  }
  std::shared_ptr<BrowserView> view_;
};

TEST_F(ViewOwnerThreadDeathTest, EveryOwnerOperationFromAnotherThreadEndsTheProcess) {
  for (const ViewCall& c : ownerCalls()) {
    EXPECT_DEATH(onForeignThread([&] { c.call(*view_); }),
                 std::string(c.operation) + " von einem fremden Thread aufgerufen")
        << c.operation;
  }
}

TEST_F(ViewOwnerThreadDeathTest, OwnerOperationsFromTheOwnerAndPostAndWindowFromAnyThreadGoOn) {
  for (const ViewCall& c : ownerCalls()) {
    // run() is left out: it is the call that works off posted tasks, and the test has to go on and
    // find its task still waiting.
    if (std::string(c.operation) != "BrowserView::run") c.call(*view_);
  }
  browserview::NativeWindow foreignWindow = 0;
  bool ran = false;
  onForeignThread([&] {
    foreignWindow = view_->nativeWindow();
    view_->post([&ran] { ran = true; });
  });
  EXPECT_NE(foreignWindow, 0u);
  // Both threads must see the same window, and the check before it rules out that they merely
  // agree on zero.
  EXPECT_EQ(foreignWindow, view_->nativeWindow());
  EXPECT_FALSE(ran) << "a posted task runs inside run() only";
}

}  // namespace
