/*
 * Runs shell::runStartup with its steps replaced by lambdas that note each call in one list, then
 * compares the order of the calls, the exit code and the files left in the settings folder. The
 * calls of the fake view go into the same list, so steps and window operations can be ordered
 * against each other. Startup covers the plain sequence, with the window made after the update
 * check. OverlappedStartup adds a step that makes a hidden window while the check runs on another
 * thread, and uses a mutex and a condition variable to force the interleaving each test needs.
 */
#include "shell/startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "core/file.h"
#include "core/path.h"
#include "fake_view.h"
#include "scoped_log.h"
#include "shell/settings.h"
#include "temp_folder.h"

namespace {

class Startup : public testing::Test {
 protected:
  // Only names the settings folder and does not create it, so a test can tell whether start-up
  // did. The step for a hidden view stays unset here, which makes start-up use newView after the
  // check.
  void SetUp() override {
    folder_ = base_.utf8(std::filesystem::path("VeskRemote") / "Techniker");

    steps_.appVersion = "1.2.3";
    steps_.defaultServer = "https://default.example";
    steps_.browserMissingMessage = "Browser fehlt";
    steps_.settingsFolder = [this] {
      calls_.push_back("settingsFolder");
      return folder_;
    };
    steps_.selfUpdate = [this](const std::string& server) {
      calls_.push_back("selfUpdate " + server);
      return updateStarted_;
    };
    steps_.startKeyHook = [this] { calls_.push_back("startKeyHook"); };
    steps_.newView = [this](const std::string& title, unsigned w, unsigned h) {
      calls_.push_back("newView " + title + " " + std::to_string(w) + "x" + std::to_string(h));
      // A null view is how a missing browser is reported. It is spelled out as a typed pointer
      // because both returns of the lambda must have the same type for its return type to be
      // deduced.
      if (browserMissing_) return std::shared_ptr<testsupport::FakeView>();
      auto view = std::make_shared<testsupport::FakeView>();
      view->onCall = [this](const std::string& call) { calls_.push_back(call); };
      return view;
    };
    steps_.bindCommon = [this](const std::shared_ptr<browserview::BrowserView>&,
                               const std::string& server) {
      calls_.push_back("bindCommon " + server);
    };
    steps_.fatal = [this](const std::string& message) { calls_.push_back("fatal " + message); };
  }

  // Puts the program name in front, as in argv, so tests pass just the options.
  int run(std::vector<std::string> args) {
    args.insert(args.begin(), "vesktech");
    return shell::runStartup(args, steps_);
  }
  std::string file(const char* name) const {
    core::Result<std::string> bytes =
        core::readWholeFile(core::joinPath({folder_, name}, shell::pathSeparator()));
    return bytes ? *bytes : "<missing>";
  }

  // Start-up opens its log file in the settings folder: the log goes back where it was, and the
  // file is closed, before the folder is removed.
  testsupport::TempFolder base_{"startup"};
  testsupport::ScopedLogDestination log_;
  std::string folder_;
  std::vector<std::string> calls_;
  bool updateStarted_ = false;
  bool browserMissing_ = false;
  shell::StartupSteps steps_;
};

TEST_F(Startup, RunsTheStepsInOrderAndOpensTheConsole) {
  // The trailing slash is gone from the first use of the address on, and the console is the
  // address with /konsole added. The fake view's run() returns at once, so start-up comes back
  // with 0.
  EXPECT_EQ(run({"-server", "https://srv.example/"}), 0);
  const std::vector<std::string> expected = {"settingsFolder",
                                             "selfUpdate https://srv.example",
                                             "startKeyHook",
                                             "newView Vesk Viruve Techniker 1280x860",
                                             "bindCommon https://srv.example",
                                             "navigate https://srv.example/konsole",
                                             "run"};
  EXPECT_EQ(calls_, expected);
  EXPECT_EQ(file("config.json"), R"({"server":"https://srv.example"})");
  const std::string log = file("techniker.log");
  // The searched text begins with the space before the message, so the test does not depend on
  // what the log writes ahead of it.
  EXPECT_NE(log.find(" Vesk Viruve Techniker 1.2.3, Server https://srv.example\n"),
            std::string::npos)
      << log;
}

TEST_F(Startup, ControlCharactersOfTheAddressCannotForgeALogLine) {
  EXPECT_EQ(run({"-server", "https://srv.example\n2026/12/05 09:00:00 forged\x1b[2J\u2028"}), 0);
  const std::string log = file("techniker.log");
  EXPECT_NE(log.find(" Vesk Viruve Techniker 1.2.3, Server https://srv.example\\n2026/12/05 "
                     "09:00:00 forged\\x1b[2J\\u2028\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("\n2026/12/05 09:00:00 forged"), std::string::npos) << log;
  // The address itself is used as it is.
  EXPECT_EQ(calls_.at(1),
            "selfUpdate https://srv.example\n2026/12/05 09:00:00 forged\x1b[2J\u2028");
}

TEST_F(Startup, StartedUpdateEndsStartUpBeforeAnyWindow) {
  updateStarted_ = true;
  EXPECT_EQ(run({}), 0);
  // A check that answers true ends start-up with 0 at that point: no key hook is started and no
  // view is made.
  const std::vector<std::string> expected = {"settingsFolder",
                                             "selfUpdate https://default.example"};
  EXPECT_EQ(calls_, expected);
  EXPECT_EQ(file("config.json"), "<missing>");
}

TEST_F(Startup, MissingBrowserShowsTheErrorBox) {
  browserMissing_ = true;
  EXPECT_EQ(run({}), 1);
  ASSERT_FALSE(calls_.empty());
  EXPECT_EQ(calls_.back(), "fatal Browser fehlt");
  // rfind with position 0 can match at the very beginning only, so a result of 0 means that the
  // call starts with "bindCommon".
  for (const std::string& call : calls_) EXPECT_NE(call.rfind("bindCommon", 0), 0u);
}

// The engine's developer tools, its context menu and the toolkit's inspector are the
// developer's: a release build (every one names its version) keeps them shut.
TEST(ProgramViewOptions, OnlyADevelopmentBuildKeepsTheDebugger) {
  // The version must be exactly "dev": another letter case, a suffix or an empty version leaves
  // the debugger off.
  for (const char* version : {"1.0", "2.0.1", "Dev", "dev-1", ""}) {
    EXPECT_FALSE(shell::programViewOptions("T", 10, 10, version).debug) << version;
  }
  EXPECT_TRUE(shell::programViewOptions("T", 10, 10, "dev").debug);
}

TEST_F(Startup, CommandLineProblemsTouchNothing) {
  EXPECT_EQ(run({"-help"}), 0);
  EXPECT_EQ(run({"-nope"}), 2);
  EXPECT_EQ(run({"-server"}), 2);
  // The list is not cleared between the runs, so this one check covers all three. Not even the
  // settings folder is asked for.
  EXPECT_TRUE(calls_.empty());
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(folder_)));
}

// The main window made while the check runs: the steps are called from two threads, so every
// call is noted under a lock.
class OverlappedStartup : public Startup {
 protected:
  // Replaces the check and newView of the base fixture, so the base must be set up first, and adds
  // newHiddenView, which makes start-up overlap the two.
  void SetUp() override {
    Startup::SetUp();
    steps_.selfUpdate = [this](const std::string& server) {
      // note() locks mu_ itself and the mutex is not recursive, so it has to be called before the
      // lock below. While the lock is held, entries are added to calls_ directly.
      note("check asked " + server);
      // Decided only once the window is being made: the two run at the same time.
      std::unique_lock<std::mutex> lock(mu_);
      // Waiting releases mu_, which lets newHiddenView take it. The flag covers a window made
      // before the wait began. If start-up did not overlap the two, the time limit ends the wait
      // and the different entry fails the test where it would otherwise hang.
      const bool overlapped =
          changed_.wait_for(lock, std::chrono::seconds(10), [this] { return viewMade_; });
      calls_.push_back(overlapped ? "check decided" : "check decided without a window");
      return updateStarted_;
    };
    steps_.newHiddenView = [this](const std::string& title, unsigned w, unsigned h) {
      std::shared_ptr<testsupport::FakeView> view;
      if (!browserMissing_) {
        view = std::make_shared<testsupport::FakeView>();
        view->onCall = [this](const std::string& call) { note(call); };
      }
      std::lock_guard<std::mutex> lock(mu_);
      calls_.push_back("newHiddenView " + title + " " + std::to_string(w) + "x" +
                       std::to_string(h));
      viewMade_ = true;
      // The fixture keeps only a weak pointer, so it does not hold the view alive and a test can
      // see whether start-up let go of it.
      view_ = view;
      changed_.notify_all();
      return view;
    };
    // Noted without the size, and always answers null: it is here so that a fall back to the
    // visible window shows up in the list.
    steps_.newView = [this](const std::string& title, unsigned, unsigned) {
      std::lock_guard<std::mutex> lock(mu_);
      calls_.push_back("newView " + title);
      return std::shared_ptr<browserview::BrowserView>();
    };
  }
  void note(const std::string& call) {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(call);
  }

  std::mutex mu_;
  std::condition_variable changed_;
  bool viewMade_ = false;
  std::weak_ptr<testsupport::FakeView> view_;
};

TEST_F(OverlappedStartup, TheMainWindowIsMadeHiddenWhileTheCheckRunsAndShownOnlyAfterIt) {
  EXPECT_EQ(run({"-server", "https://srv.example/"}), 0);
  // The check and the window's making in either order, both before anything else.
  ASSERT_GE(calls_.size(), 3u);
  // Entry 0 is settingsFolder. The next two come from different threads in no fixed order, so they
  // are sorted before the comparison. "check decided" cannot be among them, because the check
  // waits for the flag that is set under the same lock as the window's entry.
  std::vector<std::string> firstTwo(calls_.begin() + 1, calls_.begin() + 3);
  std::sort(firstTwo.begin(), firstTwo.end());
  EXPECT_EQ(firstTwo, (std::vector<std::string>{"check asked https://srv.example",
                                                "newHiddenView Vesk Viruve Techniker 1280x860"}));
  const std::vector<std::string> rest(calls_.begin() + 3, calls_.end());
  EXPECT_EQ(rest, (std::vector<std::string>{"check decided", "startKeyHook",
                                            "bindCommon https://srv.example",
                                            "navigate https://srv.example/konsole", "run"}));
}

TEST_F(OverlappedStartup, TheBrowserStartsOnABlankPageWhileTheCheckIsStillOut) {
  bool browserStarted = false;
  steps_.startBrowser = [&](browserview::BrowserView&) {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back("startBrowser");
    browserStarted = true;
    changed_.notify_all();
  };
  // Decided only once the browser has started: a slow server.
  steps_.selfUpdate = [&](const std::string&) {
    // The check holds its answer back until startBrowser has run. Had start-up waited for the
    // answer first, the wait would time out and note the other text, which the search for "check
    // decided" below does not find.
    std::unique_lock<std::mutex> lock(mu_);
    const bool started =
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return browserStarted; });
    calls_.push_back(started ? "check decided" : "check decided before the browser started");
    return false;
  };
  EXPECT_EQ(run({}), 0);
  const auto started = std::find(calls_.begin(), calls_.end(), "startBrowser");
  const auto decided = std::find(calls_.begin(), calls_.end(), "check decided");
  const auto shown =
      std::find(calls_.begin(), calls_.end(), "navigate https://default.example/konsole");
  ASSERT_NE(started, calls_.end());
  ASSERT_NE(decided, calls_.end());
  EXPECT_LT(started, decided);
  EXPECT_LT(decided, shown);
}

TEST_F(OverlappedStartup, ACheckDecidedBeforeTheWindowLeavesTheBlankPageOut) {
  steps_.startBrowser = [this](browserview::BrowserView&) { note("startBrowser"); };
  bool checkReturned = false;
  steps_.selfUpdate = [&](const std::string&) {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back("check decided");
    checkReturned = true;
    changed_.notify_all();
    return false;
  };
  // The window is made once the check has returned (a near server): its answer is there by the
  // time start-up asks, a moment after the call returned.
  const auto makeHidden = steps_.newHiddenView;
  steps_.newHiddenView = [&, makeHidden](const std::string& title, unsigned w, unsigned h) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      changed_.wait_for(lock, std::chrono::seconds(10), [&] { return checkReturned; });
    }
    // The flag is set while the check is still inside its lambda, so the pause gives its thread
    // time to return and hand over the answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return makeHidden(title, w, h);
  };
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(std::find(calls_.begin(), calls_.end(), "startBrowser"), calls_.end());
  EXPECT_NE(std::find(calls_.begin(), calls_.end(), "navigate https://default.example/konsole"),
            calls_.end());
}

TEST_F(OverlappedStartup, AnUpdateRestartsBeforeTheWindowShowsAndDropsIt) {
  updateStarted_ = true;
  EXPECT_EQ(run({}), 0);
  // As the last entry, this shows that nothing was done to the window after the answer.
  EXPECT_EQ(calls_.back(), "check decided");
  for (const std::string& call : calls_) {
    EXPECT_EQ(call.rfind("navigate", 0), std::string::npos) << call;
    EXPECT_NE(call, "run");
    EXPECT_NE(call, "startKeyHook");
  }
  EXPECT_TRUE(view_.expired()) << "the window made meanwhile is dropped unseen";
}

TEST_F(OverlappedStartup, AMissingBrowserShowsTheErrorBoxOnceTheCheckHasDecided) {
  browserMissing_ = true;
  EXPECT_EQ(run({}), 1);
  EXPECT_EQ(calls_.back(), "fatal Browser fehlt");
  const auto decided = std::find(calls_.begin(), calls_.end(), "check decided");
  const auto fatal = std::find(calls_.begin(), calls_.end(), "fatal Browser fehlt");
  // The window has already failed by the time the check is allowed to decide, yet the error box
  // must wait for the answer. If the decision were missing, decided would be the end of the list
  // and the comparison would fail.
  EXPECT_LT(decided, fatal);
  // The exact text matches because this fixture's newView notes no size. A failed hidden window
  // must not lead to a second try with a visible one.
  EXPECT_EQ(std::find(calls_.begin(), calls_.end(), "newView Vesk Viruve Techniker"), calls_.end());
}

}  // namespace
