#include "browserview/crash_recovery.h"

#include <gtest/gtest.h>

#include <chrono>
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

}  // namespace
}  // namespace browserview
