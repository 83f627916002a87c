#include "browserview/crash_recovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace browserview {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using TimePoint = std::chrono::steady_clock::time_point;

// A clock the test moves by hand; it starts far from the zero point so "never reloaded" cannot
// be mistaken for "reloaded at time zero".
struct FakeClock {
  TimePoint now = TimePoint() + std::chrono::hours(1000);
  CrashRecovery::Clock clock() {
    return [this] { return now; };
  }
};

TEST(CrashRecovery, FirstCrashReloads) {
  FakeClock clock;
  CrashRecovery recovery(clock.clock());
  EXPECT_EQ(recovery.processEnded(), CrashAction::reload);
}

TEST(CrashRecovery, SecondCrashDecidedByTheTimeSinceTheLastReload) {
  struct {
    const char* what;
    milliseconds after;
    CrashAction expected;
  } cases[] = {
      {"at once", milliseconds(0), CrashAction::showMessage},
      {"just under the pause", seconds(10) - milliseconds(1), CrashAction::showMessage},
      {"exactly the pause", seconds(10), CrashAction::reload},
      {"long after", seconds(3600), CrashAction::reload},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    CrashRecovery recovery(clock.clock());
    ASSERT_EQ(recovery.processEnded(), CrashAction::reload);
    clock.now += c.after;
    EXPECT_EQ(recovery.processEnded(), c.expected);
  }
}

TEST(CrashRecovery, ShownMessageDoesNotStartANewPause) {
  // Crash, reload, crash at 5 s (message), and the page is left alone; the pause counts from the
  // reload, not from the message, so a crash at 11 s reloads.
  FakeClock clock;
  CrashRecovery recovery(clock.clock());
  ASSERT_EQ(recovery.processEnded(), CrashAction::reload);
  clock.now += seconds(5);
  ASSERT_EQ(recovery.processEnded(), CrashAction::showMessage);
  clock.now += seconds(6);
  EXPECT_EQ(recovery.processEnded(), CrashAction::reload);
}

TEST(CrashRecovery, ReloadByHandStartsThePauseAfresh) {
  FakeClock clock;
  CrashRecovery recovery(clock.clock());
  ASSERT_EQ(recovery.processEnded(), CrashAction::reload);
  clock.now += seconds(2);
  ASSERT_EQ(recovery.processEnded(), CrashAction::showMessage);
  clock.now += seconds(60);
  recovery.reloadedByHand();
  clock.now += seconds(3);
  EXPECT_EQ(recovery.processEnded(), CrashAction::showMessage)
      << "died again right after the button";
  clock.now += seconds(60);
  recovery.reloadedByHand();
  clock.now += seconds(10);
  EXPECT_EQ(recovery.processEnded(), CrashAction::reload);
}

TEST(CrashRecovery, ReloadByHandWithoutAnyCrashCounts) {
  // "Neu laden" on a page that stopped responding: a crash right after it shows the message.
  FakeClock clock;
  CrashRecovery recovery(clock.clock());
  recovery.reloadedByHand();
  clock.now += seconds(1);
  EXPECT_EQ(recovery.processEnded(), CrashAction::showMessage);
}

TEST(CrashRecovery, HangShowsTheMessageUnlessTheTechnicianChoseToWaitLately) {
  struct {
    const char* what;
    milliseconds after;
    bool shown;
  } cases[] = {
      {"reported again at once", milliseconds(0), false},
      {"reported again a few seconds later", seconds(5), false},
      {"just under the pause", seconds(30) - milliseconds(1), false},
      {"exactly the pause", seconds(30), true},
      {"long after", seconds(3600), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    CrashRecovery recovery(clock.clock());
    ASSERT_TRUE(recovery.processHangs()) << "a first report shows the message";
    recovery.waitedByHand();
    clock.now += c.after;
    EXPECT_EQ(recovery.processHangs(), c.shown);
  }
}

TEST(CrashRecovery, ReloadByHandEndsTheWait) {
  // Waiting, then "Neu laden" after all: the new page hanging is shown at once.
  FakeClock clock;
  CrashRecovery recovery(clock.clock());
  recovery.waitedByHand();
  clock.now += seconds(2);
  ASSERT_FALSE(recovery.processHangs());
  recovery.reloadedByHand();
  clock.now += seconds(1);
  EXPECT_TRUE(recovery.processHangs());
}

TEST(CrashRecovery, HangsAndCrashesAreDecidedApart) {
  // Waiting for a hanging page does not count as a reload: the page dying then reloads.
  FakeClock clock;
  CrashRecovery recovery(clock.clock());
  recovery.waitedByHand();
  clock.now += seconds(1);
  EXPECT_EQ(recovery.processEnded(), CrashAction::reload);
}

TEST(CrashRecovery, LogLineQuotesTheAddress) {
  EXPECT_EQ(crashReloadLogLine("http://127.0.0.1:8080/session?id=1"),
            "Seite abgestürzt, wird neu geladen: \"http://127.0.0.1:8080/session?id=1\"");
  EXPECT_EQ(crashReloadLogLine("http://x/\"a\"\n"),
            "Seite abgestürzt, wird neu geladen: \"http://x/\\\"a\\\"\\n\"");
}

TEST(BrowserRemake, PausesGrowFromHalfASecondAndEndAfterFiveAttempts) {
  const auto pauses = [](bool gone) {
    std::vector<std::optional<milliseconds>> seen;
    for (int attempt = 0; attempt <= 6; ++attempt) seen.push_back(remakePause(attempt, gone));
    return seen;
  };
  EXPECT_EQ(pauses(true), (std::vector<std::optional<milliseconds>>{
                              milliseconds(0), milliseconds(500), milliseconds(1000),
                              milliseconds(2000), milliseconds(4000), std::nullopt, std::nullopt}));
  EXPECT_EQ(pauses(false),
            (std::vector<std::optional<milliseconds>>{
                milliseconds(500), milliseconds(500), milliseconds(1000), milliseconds(2000),
                milliseconds(4000), std::nullopt, std::nullopt}));
  EXPECT_EQ(remakePause(-1, true), std::nullopt);
}

TEST(BrowserRemake, OnlyTheInvalidStateAnswerForbidsAnotherAttempt) {
  struct {
    std::uint32_t code;
    bool retried;
  } cases[] = {{0x8007139F, false},  // HRESULT_FROM_WIN32(ERROR_INVALID_STATE)
               {0x800700AA, true},   // the user data folder still in use
               {0x80004004, true},   // aborted
               {0x8000FFFF, true},
               {0x0000139F, true}};  // the bare Win32 code is no HRESULT
  for (const auto& c : cases) {
    EXPECT_EQ(creationMayBeRetried(c.code), c.retried) << std::hex << c.code;
  }
}

TEST(BrowserRemake, WindowsTakeTurnsOneAtATimeInTheOrderTheyAsked) {
  RemakeTurns turns;
  std::vector<int> started;
  const RemakeTurns::Ticket first =
      turns.request([&](RemakeTurns::Ticket) { started.push_back(1); });
  EXPECT_EQ(started, std::vector<int>{1}) << "no turn under way: it starts at once";
  const RemakeTurns::Ticket second =
      turns.request([&](RemakeTurns::Ticket) { started.push_back(2); });
  const RemakeTurns::Ticket third =
      turns.request([&](RemakeTurns::Ticket) { started.push_back(3); });
  const RemakeTurns::Ticket fourth =
      turns.request([&](RemakeTurns::Ticket) { started.push_back(4); });
  EXPECT_EQ(started, std::vector<int>{1}) << "the others wait";
  // A window closed while waiting gives up its place; finishing it again changes nothing.
  turns.finish(third);
  turns.finish(third);
  EXPECT_EQ(started, std::vector<int>{1});
  turns.finish(second);  // not its turn yet: withdrawn as well
  EXPECT_EQ(started, std::vector<int>{1});
  turns.finish(first);
  EXPECT_EQ(started, (std::vector<int>{1, 4}));
  turns.finish(first);  // an old ticket does not end the current turn
  const RemakeTurns::Ticket fifth =
      turns.request([&](RemakeTurns::Ticket) { started.push_back(5); });
  EXPECT_EQ(started, (std::vector<int>{1, 4}));
  turns.finish(fourth);
  EXPECT_EQ(started, (std::vector<int>{1, 4, 5}));
  turns.finish(fifth);
  turns.request([&](RemakeTurns::Ticket) { started.push_back(6); });
  EXPECT_EQ(started, (std::vector<int>{1, 4, 5, 6}));
}

TEST(BrowserRemake, AStartRunsWithoutTheLockAndMayUseTheTurnsAgain) {
  // A start hands its work on; it may ask for another turn or end an old one from inside.
  RemakeTurns turns;
  std::vector<int> started;
  RemakeTurns::Ticket second = 0;
  const RemakeTurns::Ticket first =
      turns.request([&](RemakeTurns::Ticket) { started.push_back(1); });
  second = turns.request([&](RemakeTurns::Ticket mine) {
    started.push_back(2);
    EXPECT_EQ(mine, second) << "the start is told its own ticket";
    turns.request([&](RemakeTurns::Ticket) { started.push_back(3); });
    turns.finish(mine);
  });
  turns.finish(first);
  EXPECT_EQ(started, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace browserview
