/*
 * Exercises the page functions and the session windows they open, with fake views instead of a
 * browser. bindCommon puts the functions on a view, the tests call them with JSON arguments, and a
 * factory records the windows the bridge asks for. A window opened through veskOpenSession runs on
 * another thread, so its test waits on condition variables for what that thread reports. Windows
 * are found through sessionWindowAt by the number their fake view was built with; the tests use
 * different numbers so that they cannot meet each other's entries.
 */
#include "bridge/page_functions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/session_window.h"
#include "bridge/session_windows.h"
#include "core/json.h"
#include "fake_view.h"

namespace {

using namespace std::chrono_literals;

using testsupport::FakeView;

// Where `prefix` first begins an entry of `calls`; calls.size() when none does.
std::size_t firstCall(const std::vector<std::string>& calls, const std::string& prefix) {
  // rfind with position 0 compares only at the start of the entry, so a prefix further inside does
  // not count.
  std::size_t i = 0;
  while (i < calls.size() && calls[i].rfind(prefix, 0) != 0) ++i;
  return i;
}

// A stand-in for the program's window factory: records each request and hands out prepared
// views (or none), from whichever thread asks.
struct ViewFactory {
  struct Request {
    std::string title;
    unsigned width, height;
  };
  // Guards requests, log and next, which a window's thread and the test may touch at the same
  // time.
  std::mutex mu;
  std::condition_variable changed;
  std::vector<Request> requests;
  std::vector<std::string> log;
  std::shared_ptr<FakeView> next;  // handed out once; null: creation fails

  // The callbacks keep a bare pointer to this factory, so it must outlive every window thread that
  // may still call them.
  bridge::Program program() {
    bridge::Program p;
    p.appVersion = "7.0";
    p.newView = [this](const std::string& title, unsigned width, unsigned height) {
      std::lock_guard<std::mutex> lock(mu);
      requests.push_back({title, width, height});
      changed.notify_all();
      // The result is built before the lock is released, and the move leaves next null: a later
      // request gets no view until a test sets another.
      return std::shared_ptr<browserview::BrowserView>(std::move(next));
    };
    p.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mu);
      log.push_back(line);
      changed.notify_all();
    };
    return p;
  }

  // The condition is checked before waiting, so a request recorded earlier counts. After ten
  // seconds the answer is false, which lets a test fail instead of hanging.
  bool waitForRequests(std::size_t count) {
    std::unique_lock<std::mutex> lock(mu);
    return changed.wait_for(lock, 10s, [&] { return requests.size() >= count; });
  }
};

TEST(BindCommon, VersionScriptQuotesTheVersion) {
  EXPECT_EQ(bridge::versionScript("dev"), R"(window.veskApp = { version: "dev" };)");
  // A raw line break would end the JavaScript string literal, so it has to come out as backslash
  // and n.
  EXPECT_EQ(bridge::versionScript("1.2 \"beta\"\\</script>\n"),
            R"(window.veskApp = { version: "1.2 \"beta\"\\</script>\n" };)");
}

TEST(BindCommon, AddsTheVersionScriptAndThePageFunctionsInOrderForTheServersOriginOnly) {
  auto view = std::make_shared<FakeView>();
  // Binding alone neither opens a window nor logs, so both callbacks can stay empty.
  bridge::bindCommon(view, "https://Srv.example", bridge::Program{"3.1", nullptr, nullptr});
  EXPECT_EQ(view->argumentsOf("addStartupScript"),
            std::vector<std::string>{R"(window.veskApp = { version: "3.1" };)"});
  EXPECT_EQ(view->argumentsOf("bind"), (std::vector<std::string>{"veskOpenSession", "veskSetTitle",
                                                                 "veskSaveChunk", "veskSaveDone"}));
  // The origin is normalised: the host in lower case and the default port of https, 443, written
  // out.
  EXPECT_EQ(view->argumentsOf("restrictCallsToOrigin"),
            std::vector<std::string>{"https://srv.example:443"});
  // The restriction must be in place before the first function exists. If it were missing,
  // firstCall would return the number of calls, which is less than no index, and the check would
  // fail too.
  EXPECT_LT(firstCall(view->calls(), "restrictCallsToOrigin"), firstCall(view->calls(), "bind"));
}

TEST(BindCommon, ServerAddressWithoutAnOriginServesNoDocument) {
  // In turn: no text, no scheme, a scheme other than http and https, and no host.
  for (const char* server : {"", "techniker.example", "ftp://srv", "https://"}) {
    auto view = std::make_shared<FakeView>();
    bridge::bindCommon(view, server, bridge::Program{"dev", nullptr, nullptr});
    // The empty text is no document's origin.
    EXPECT_EQ(view->argumentsOf("restrictCallsToOrigin"), std::vector<std::string>{""}) << server;
  }
}

TEST(BindCommon, SessionAddressMustBeginWithTheServersSessionPage) {
  const std::string server = "https://srv.example";
  // An accepted address begins, character for character, with the server address followed by
  // "/session.html?" and holds no NUL. As the path belongs to the prefix, a longer host fails as
  // well: after "srv.example" the slash is expected, and "srv.example.other" has a dot there.
  struct Case {
    // A std::string can carry the NUL case: 33 characters of prefix plus a, NUL and b make the 36
    // given there. Built from the literal alone it would stop at the NUL and become an acceptable
    // address.
    std::string address;
    bool accepted;
  } cases[] = {
      {"https://srv.example/session.html?id=42&t=x", true},
      {"https://srv.example/session.html?", true},                 // the prefix alone
      {"https://srv.example/session.html?a/../../konsole", true},  // passed on unchanged
      {"https://srv.example/session.html", false},                 // without the final "?"
      {"https://srv.example/konsole", false},
      {"https://SRV.example/session.html?id=1", false},  // other letter case
      {"https://srv.example/Session.html?id=1", false},
      {"https://other.example/session.html?id=1", false},
      {"https://srv.example.other/session.html?id=1", false},
      {"https://srv.exampl", false},  // shorter than the prefix
      {"", false},
      {std::string("https://srv.example/session.html?a\0b", 36), false},  // holds a NUL
      {" https://srv.example/session.html?id=1", false},
  };
  for (const Case& c : cases) {
    const core::MaybeError error = bridge::checkSessionAddress(c.address, server);
    if (c.accepted) {
      EXPECT_FALSE(error.failed()) << c.address;
    } else {
      ASSERT_TRUE(error.failed()) << c.address;
      EXPECT_EQ(error->message(), "ungültige Adresse") << c.address;
    }
  }
}

TEST(BindCommon, OpenSessionStartsTheWindowOnAThreadOfItsOwnWithoutWaiting) {
  ViewFactory factory;
  auto view = std::make_shared<FakeView>();
  bridge::bindCommon(view, "https://srv.example", factory.program());
  // The first window cannot be created: the call has succeeded all the same.
  core::Result<std::string> first =
      view->call("veskOpenSession", R"(["https://srv.example/session.html?a=1"])");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, "null");
  // The request comes from the window's thread, possibly after the call has returned.
  ASSERT_TRUE(factory.waitForRequests(1));
  {
    // The call has already answered, so the failure shows only in the log. That line is written
    // after the request was recorded and needs a wait of its own.
    std::unique_lock<std::mutex> lock(factory.mu);
    ASSERT_TRUE(factory.changed.wait_for(lock, 10s, [&] { return !factory.log.empty(); }));
    EXPECT_EQ(factory.log,
              std::vector<std::string>{"Sitzungsfenster konnte nicht erstellt werden"});
    // The three escaped bytes are an en dash in UTF-8.
    EXPECT_EQ(factory.requests[0].title, "Vesk Viruve \xE2\x80\x93 Sitzung");
    EXPECT_EQ(factory.requests[0].width, 1400u);
    EXPECT_EQ(factory.requests[0].height, 900u);
  }

  // The second window's loop holds its thread until the test lets it go: the call returns
  // while that window still runs, and from another thread than the page's.
  std::mutex gateMu;
  // gateMu guards running, release and windowThread. The window's thread uses them by reference,
  // so it has to be let through the gate before they go out of scope.
  std::condition_variable gateChanged;
  bool running = false, release = false;
  std::thread::id windowThread;
  auto session = std::make_shared<FakeView>(77);
  session->onRun = [&] {
    std::unique_lock<std::mutex> lock(gateMu);
    running = true;
    windowThread = std::this_thread::get_id();
    gateChanged.notify_all();
    // Waiting gives gateMu up, so the test can see running and later set release.
    gateChanged.wait(lock, [&] { return release; });
  };
  {
    std::lock_guard<std::mutex> lock(factory.mu);
    // The test keeps its own reference, so it can still read the recorded calls once the window
    // has closed.
    factory.next = session;
  }
  ASSERT_TRUE(view->call("veskOpenSession", R"(["https://srv.example/session.html?b=2"])").ok());
  {
    std::unique_lock<std::mutex> lock(gateMu);
    ASSERT_TRUE(gateChanged.wait_for(lock, 10s, [&] { return running; }));
    EXPECT_TRUE(windowThread != std::this_thread::get_id());
  }
  // The gate holds the loop open here, so the window cannot have left the table yet.
  EXPECT_EQ(bridge::sessionWindowAt(77), session);
  // The session window got the same bridge, bound to the same server.
  EXPECT_EQ(session->argumentsOf("navigate"),
            std::vector<std::string>{"https://srv.example/session.html?b=2"});
  EXPECT_EQ(session->argumentsOf("addStartupScript"),
            std::vector<std::string>{R"(window.veskApp = { version: "7.0" };)"});
  EXPECT_EQ(session->argumentsOf("restrictCallsToOrigin"),
            std::vector<std::string>{"https://srv.example:443"});
  EXPECT_EQ(session->argumentsOf("bind").size(), 4u);
  {
    std::lock_guard<std::mutex> lock(gateMu);
    release = true;
    gateChanged.notify_all();
  }
  // Leaving the table signals nothing, so the test polls: 1000 rounds of 10 ms allow about ten
  // seconds, and the loop stops as soon as the entry is gone.
  for (int i = 0; i < 1000 && bridge::sessionWindowAt(77) != nullptr; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(bridge::sessionWindowAt(77), nullptr);

  // Refused addresses open nothing.
  const core::Result<std::string> refused =
      view->call("veskOpenSession", R"(["https://srv.example/konsole"])");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "ungültige Adresse");
  // Gives a window started by mistake time to reach the factory; without the pause the count could
  // be read too early and pass.
  std::this_thread::sleep_for(50ms);
  std::lock_guard<std::mutex> lock(factory.mu);
  // The two are the window that could not be created and the one held at the gate.
  EXPECT_EQ(factory.requests.size(), 2u);
}

TEST(SessionWindow, IsInTheTableFromBeforeItsPageLoadsUntilItsLoopEndsAnyWay) {
  ViewFactory factory;
  auto view = std::make_shared<FakeView>(501);
  std::vector<std::string> seen;
  // The page may call its functions as soon as it loads, so the table entry and all four bindings
  // must exist by now. Capturing view by reference keeps the view from owning itself through its
  // own callback.
  view->onNavigate = [&] {
    seen.push_back(std::string("navigate ") +
                   (bridge::sessionWindowAt(501) == view ? "in" : "out"));
    seen.push_back("bound " + std::to_string(view->argumentsOf("bind").size()));
  };
  view->onRun = [&] {
    seen.push_back(std::string("run ") + (bridge::sessionWindowAt(501) == view ? "in" : "out"));
  };
  factory.next = view;
  // Called directly, it runs the loop on this thread and returns only after the loop ends, so seen
  // and the factory can be read without a lock.
  bridge::openSessionWindow("https://srv/session.html?x", "https://srv", factory.program());
  EXPECT_EQ(seen, (std::vector<std::string>{"navigate in", "bound 4", "run in"}));
  EXPECT_EQ(bridge::sessionWindowAt(501), nullptr);
  EXPECT_TRUE(factory.log.empty());

  // A loop that ends abnormally still takes the window out of the table.
  auto failing = std::make_shared<FakeView>(502);
  failing->onRun = [&] {
    EXPECT_EQ(bridge::sessionWindowAt(502), failing);
    throw std::runtime_error("loop ended");
  };
  factory.next = failing;
  // The exception has to reach the caller, so the table entry must be removed while the stack
  // unwinds, not just after a normal return.
  EXPECT_THROW(
      bridge::openSessionWindow("https://srv/session.html?y", "https://srv", factory.program()),
      std::runtime_error);
  EXPECT_EQ(bridge::sessionWindowAt(502), nullptr);
}

TEST(BindCommon, SetTitleChangesTheTitleThroughThePostedQueue) {
  auto view = std::make_shared<FakeView>();
  bridge::bindCommon(view, "https://srv", bridge::Program{"dev", nullptr, nullptr});
  core::Result<std::string> result = view->call("veskSetTitle", R"(["Sitzung 7"])");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, "null");
  EXPECT_EQ(view->argumentsOf("setTitle"), std::vector<std::string>{});  // not before the task runs
  // One call posts exactly one task.
  EXPECT_EQ(view->runPosted(), 1u);
  EXPECT_EQ(view->argumentsOf("setTitle"), std::vector<std::string>{"Sitzung 7"});
  ASSERT_TRUE(view->call("veskSetTitle", "[null]").ok());
  view->runPosted();
  EXPECT_EQ(view->argumentsOf("setTitle"), (std::vector<std::string>{"Sitzung 7", ""}));
}

TEST(BindCommon, TransferFunctionsCheckTheirArgumentsBeforeStaging) {
  auto view = std::make_shared<FakeView>();
  bridge::bindCommon(view, "https://srv", bridge::Program{"dev", nullptr, nullptr});
  const core::Result<std::string> tooFew =
      view->call("veskSaveChunk", R"(["id", "a.txt", "QQ=="])");
  ASSERT_FALSE(tooFew.ok());
  EXPECT_EQ(tooFew.error().message(), "function arguments mismatch");
  // The text "true" is not taken for the boolean expected in fourth place.
  const core::Result<std::string> stringAsDir =
      view->call("veskSaveChunk", R"(["id", "a.txt", "QQ==", "true"])");
  EXPECT_FALSE(stringAsDir.ok());
  const core::Result<std::string> badName =
      view->call("veskSaveChunk", R"(["id", "../a.txt", "QQ==", false])");
  ASSERT_FALSE(badName.ok());
  EXPECT_EQ(badName.error().message(), R"(ungültiger Dateiname "../a.txt")");
  // The address itself would be accepted, so only the surplus argument can cause the refusal.
  const core::Result<std::string> openTooMany =
      view->call("veskOpenSession", R"(["https://srv/session.html?", 1])");
  ASSERT_FALSE(openTooMany.ok());
  EXPECT_EQ(openTooMany.error().message(), "function arguments mismatch");
}

}  // namespace
