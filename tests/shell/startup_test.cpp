#include "shell/startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "core/file.h"
#include "core/path.h"
#include "shell/settings.h"

namespace {

class RecordingView : public browserview::BrowserView {
 public:
  explicit RecordingView(std::vector<std::string>& calls) : calls_(calls) {}
  void addStartupScript(std::string) override { calls_.push_back("addStartupScript"); }
  void bind(std::string name, browserview::BoundFunction) override {
    calls_.push_back("bind " + name);
  }
  void navigate(std::string url) override { calls_.push_back("navigate " + url); }
  void run() override { calls_.push_back("run"); }
  void post(std::function<void()>) override {}
  void eval(std::string) override {}
  void setTitle(std::string) override {}
  browserview::NativeWindow nativeWindow() const override { return 1; }
  void restrictCallsToOrigin(std::string origin) override { allowedOrigin = std::move(origin); }
  std::string allowedOrigin;

 private:
  std::vector<std::string>& calls_;
};

class Startup : public testing::Test {
 protected:
  void SetUp() override {
    const auto base =
        std::filesystem::temp_directory_path() /
        ("vesk-startup-" + std::to_string(testing::UnitTest::GetInstance()->random_seed()) + "-" +
         testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(base);
    const std::u8string u8 = (base / "VeskRemote" / "Techniker").u8string();
    folder_ = std::string(u8.begin(), u8.end());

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
      return browserMissing_ ? nullptr : std::make_shared<RecordingView>(calls_);
    };
    steps_.bindCommon = [this](const std::shared_ptr<browserview::BrowserView>&,
                               const std::string& server) {
      calls_.push_back("bindCommon " + server);
    };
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

  std::string folder_;
  std::vector<std::string> calls_;
  bool updateStarted_ = false;
  bool browserMissing_ = false;
  shell::StartupSteps steps_;
};

TEST_F(Startup, RunsTheStepsInOrderAndOpensTheConsole) {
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
  for (const std::string& call : calls_) EXPECT_NE(call.rfind("bindCommon", 0), 0u);
}

TEST_F(Startup, CommandLineProblemsTouchNothing) {
  EXPECT_EQ(run({"-help"}), 0);
  EXPECT_EQ(run({"-nope"}), 2);
  EXPECT_EQ(run({"-server"}), 2);
  EXPECT_TRUE(calls_.empty());
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(folder_)));
}

}  // namespace
