/*
 * Runs start-up with its steps replaced by functions that append to calls_, so their order can be
 * compared as one list. The fake view reports to the same list, which places its navigate and run
 * among the steps. The settings file and the log are real and land in a temporary folder. Two
 * flags choose the early ends: an update that has started and a browser that is missing.
 */
#include "shell/startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "core/file.h"
#include "core/path.h"
#include "fake_view.h"
#include "scoped_log.h"
#include "shell/settings.h"
#include "temp_folder.h"

namespace {

// The steps read the flags and folder_ through this when start-up calls them, so a test may set a
// flag at any point before run().
class Startup : public testing::Test {
 protected:
  void SetUp() override {
    // Only the path is made here, not the folder, so a test can tell from its existence whether
    // start-up touched the disk.
    folder_ = base_.utf8(std::filesystem::path("VeskRemote") / "Techniker");

    steps_.appVersion = "1.2.3";
    steps_.defaultServer = "https://default.example";
    steps_.browserMissingMessage = "Browser fehlt";
    steps_.settingsFolder = [this] {
      calls_.push_back("settingsFolder");
      return folder_;
    };
    // Returning true tells start-up that an update is under way and that it should end.
    steps_.selfUpdate = [this](const std::string& server) {
      calls_.push_back("selfUpdate " + server);
      return updateStarted_;
    };
    steps_.startKeyHook = [this] { calls_.push_back("startKeyHook"); };
    steps_.newView = [this](const std::string& title, unsigned w, unsigned h) {
      calls_.push_back("newView " + title + " " + std::to_string(w) + "x" + std::to_string(h));
      // An empty pointer stands for a browser that cannot be made. It is spelled with its type
      // because both returns of the lambda must have the same one.
      if (browserMissing_) return std::shared_ptr<testsupport::FakeView>();
      auto view = std::make_shared<testsupport::FakeView>();
      view->onCall = [this](const std::string& call) { calls_.push_back(call); };
      return view;
    };
    // Binds nothing on the view, so no "bind" entries appear in calls_.
    steps_.bindCommon = [this](const std::shared_ptr<browserview::BrowserView>&,
                               const std::string& server) {
      calls_.push_back("bindCommon " + server);
    };
    // Returns to start-up, which lets the test see the exit code that follows.
    steps_.fatal = [this](const std::string& message) { calls_.push_back("fatal " + message); };
  }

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
  EXPECT_EQ(run({"-server", "https://srv.example/"}), 0);
  // The slash at the end of the given address is gone before the first step that uses it, so the
  // console address has a single slash before "konsole".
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
  // The search begins at the space before the title, so whatever precedes it on the log line is
  // left open.
  EXPECT_NE(log.find(" Vesk Viruve Techniker 1.2.3, Server https://srv.example\n"),
            std::string::npos)
      << log;
}

TEST_F(Startup, ControlCharactersOfTheAddressCannotForgeALogLine) {
  // The line break, the escape character and U+2028 must reach the log as visible escapes. The
  // doubled backslashes in the expected text below stand for single ones in the file.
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
  // Without -server the default is used but not written to config.json.
  EXPECT_EQ(run({}), 0);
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
  // rfind() with position 0 can match only at the start, so a result other than 0 means the entry
  // does not begin with "bindCommon".
  for (const std::string& call : calls_) EXPECT_NE(call.rfind("bindCommon", 0), 0u);
}

// Help and errors must end start-up before it even asks for the settings folder.
TEST_F(Startup, CommandLineProblemsTouchNothing) {
  EXPECT_EQ(run({"-help"}), 0);
  EXPECT_EQ(run({"-nope"}), 2);
  EXPECT_EQ(run({"-server"}), 2);
  EXPECT_TRUE(calls_.empty());
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(folder_)));
}

}  // namespace
