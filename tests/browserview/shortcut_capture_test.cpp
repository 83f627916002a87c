#include "browserview/shortcut_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scoped_log.h"
#include "temp_folder.h"

namespace {

using browserview::ShortcutCapture;

// A desktop as strict as the real ones: a request is granted only when the desktop lets it
// (`grants`), and the grant is reported from inside the request (X11) or later (`late`, Wayland).
class Desktop final : public browserview::ShortcutHost {
 public:
  bool wants = true;
  bool grants = true;
  bool late = false;
  bool asksUser = false;  // answers later, after asking its user (GNOME)
  ShortcutCapture* capture = nullptr;
  std::string log;  // what the capture did, one word per call
  int pendingRetry = -1;

  bool wanted() override { return wants; }
  void inhibit() override {
    log += "inhibit ";
    if (grants && !late) capture->inhibitedChanged(true);
  }
  void restore() override {
    log += "restore ";
    capture->inhibitedChanged(false);  // the toolkit reports at once
  }
  void releaseHeldKeys() override { log += "release "; }
  void retryIn(int milliseconds) override { pendingRetry = milliseconds; }
  bool answersLater() override { return asksUser; }
  void cancelRetry() override { pendingRetry = -1; }

  std::string take() {
    std::string taken = log;
    log.clear();
    if (!taken.empty()) taken.pop_back();
    return taken;
  }
  // Lets the pending timer run out; false when none was pending.
  bool runRetry() {
    if (pendingRetry < 0) return false;
    pendingRetry = -1;
    capture->retryDue();
    return true;
  }
};

struct ShortcutCaptureTest : testing::Test {
  ShortcutCaptureTest() : logDestination((folder.path() / "log.txt").string()) {
    desktop.capture = &capture;
  }
  std::string logText() { return testsupport::fileContent(folder.path() / "log.txt"); }
  int refusalLines() {
    const std::string text = logText();
    int count = 0;
    for (std::size_t at = text.find(browserview::kShortcutsRefusedLine); at != std::string::npos;
         at = text.find(browserview::kShortcutsRefusedLine, at + 1)) {
      ++count;
    }
    return count;
  }

  testsupport::TempFolder folder;
  testsupport::ScopedLogDestination logDestination;
  Desktop desktop;
  ShortcutCapture capture{desktop};
};

TEST_F(ShortcutCaptureTest, CapturesExactlyWhileTheWindowHasTheFocus) {
  capture.focusChanged(true);
  EXPECT_EQ(desktop.take(), "inhibit");
  EXPECT_TRUE(capture.inhibited());
  EXPECT_EQ(desktop.pendingRetry, -1);
  capture.focusChanged(true);  // no change, nothing asked again
  EXPECT_EQ(desktop.take(), "");
  capture.focusChanged(false);
  EXPECT_EQ(desktop.take(), "restore release");
  EXPECT_FALSE(capture.inhibited());
  // Back again: asked anew.
  capture.focusChanged(true);
  EXPECT_EQ(desktop.take(), "inhibit");
  EXPECT_EQ(refusalLines(), 0);
}

TEST_F(ShortcutCaptureTest,
       AWindowThatShouldNotCaptureNeverAsksButStillReleasesKeysWhenItLosesTheFocus) {
  desktop.wants = false;
  capture.focusChanged(true);
  EXPECT_EQ(desktop.take(), "");
  EXPECT_EQ(desktop.pendingRetry, -1);
  capture.focusChanged(false);
  EXPECT_EQ(desktop.take(), "release");
}

TEST_F(ShortcutCaptureTest, ARefusedRequestIsRetriedBoundedlyAndLoggedOnceWhileTheFocusStays) {
  desktop.grants = false;  // a window manager holding its own grab
  capture.focusChanged(true);
  ASSERT_EQ(desktop.take(), "inhibit");
  int attempts = 1;
  while (desktop.runRetry()) {
    if (desktop.take() == "inhibit") ++attempts;
  }
  EXPECT_EQ(attempts, ShortcutCapture::kAttempts);
  EXPECT_EQ(refusalLines(), 1);
  // Focus away and back: the next round retries again, but the window's line stays one.
  capture.focusChanged(false);
  capture.focusChanged(true);
  while (desktop.runRetry()) {
  }
  EXPECT_EQ(refusalLines(), 1);
}

TEST_F(ShortcutCaptureTest, ADesktopThatAsksItsUserIsLoggedWhenItAnswersNotWhenTheRetriesEnd) {
  desktop.asksUser = true;
  desktop.late = true;
  capture.focusChanged(true);
  while (desktop.runRetry()) {
  }
  EXPECT_EQ(refusalLines(), 0) << "the question is still open";
  // The user says no (GDK reports the inactive inhibitor as not inhibited).
  capture.inhibitedChanged(false);
  EXPECT_EQ(refusalLines(), 1);
  EXPECT_FALSE(desktop.runRetry());
  // Asked again at the next focus; this time the user says yes, and later takes it back
  // (Super+Esc): the window's line stays one.
  capture.focusChanged(false);
  capture.focusChanged(true);
  capture.inhibitedChanged(true);
  EXPECT_TRUE(capture.inhibited());
  desktop.take();
  capture.inhibitedChanged(false);
  EXPECT_EQ(desktop.take(), "release");
  EXPECT_EQ(refusalLines(), 1);
}

TEST_F(ShortcutCaptureTest, ARevocationIsTheFirstAnswerWhereTheDesktopAsksItsUser) {
  desktop.asksUser = true;
  desktop.late = true;
  capture.focusChanged(true);
  while (desktop.runRetry()) {
  }
  capture.inhibitedChanged(true);   // granted after the retries ran out
  capture.inhibitedChanged(false);  // Super+Esc
  EXPECT_EQ(refusalLines(), 1);
}

TEST_F(ShortcutCaptureTest, AGrabTheWindowManagerGivesUpWhileTheFocusStaysIsTakenAtTheNextRetry) {
  desktop.grants = false;
  capture.focusChanged(true);
  ASSERT_TRUE(desktop.runRetry());
  desktop.grants = true;  // the switcher's modifier released
  ASSERT_TRUE(desktop.runRetry());
  EXPECT_TRUE(capture.inhibited());
  EXPECT_FALSE(desktop.runRetry());
  EXPECT_EQ(refusalLines(), 0);
}

TEST_F(ShortcutCaptureTest, ALateGrantCounts_AndOneAfterTheFocusLeftIsGivenBack) {
  desktop.late = true;  // the compositor answers later (and may ask the user first)
  capture.focusChanged(true);
  EXPECT_EQ(desktop.take(), "inhibit");
  capture.inhibitedChanged(true);
  EXPECT_TRUE(capture.inhibited());
  EXPECT_FALSE(desktop.runRetry());
  capture.focusChanged(false);
  EXPECT_EQ(desktop.take(), "restore release");
  // A grant that arrives after the window gave its request back is given back at once.
  capture.inhibitedChanged(true);
  EXPECT_EQ(desktop.take(), "restore");
  EXPECT_FALSE(capture.inhibited());
}

TEST_F(ShortcutCaptureTest,
       TheDesktopTakingTheCaptureBackReleasesKeysAndIsLoggedOnceWithoutAskingAgain) {
  capture.focusChanged(true);
  desktop.take();
  capture.inhibitedChanged(false);  // revoked while the window has the focus
  EXPECT_EQ(desktop.take(), "release");
  EXPECT_FALSE(desktop.runRetry());
  EXPECT_EQ(refusalLines(), 1);
  // The next focus asks again; a second revocation adds no line.
  capture.focusChanged(false);
  capture.focusChanged(true);
  capture.inhibitedChanged(false);
  EXPECT_EQ(refusalLines(), 1);
}

TEST_F(ShortcutCaptureTest, AScreenLockerGetsTheKeyboardAndTheCaptureComesBackLater) {
  capture.focusChanged(true);
  desktop.take();
  capture.keyboardWantedElsewhere();
  EXPECT_EQ(desktop.take(), "restore release");
  EXPECT_EQ(desktop.pendingRetry, ShortcutCapture::kStandBackMilliseconds);
  // Standing back: a change of what the window wants, or the toolkit ready to grant, does not
  // ask meanwhile; another sign of the locker starts the time anew.
  capture.wantedChanged();
  capture.askAgain();
  EXPECT_EQ(desktop.take(), "");
  desktop.pendingRetry = -1;
  capture.keyboardWantedElsewhere();
  EXPECT_EQ(desktop.take(), "");
  EXPECT_EQ(desktop.pendingRetry, ShortcutCapture::kStandBackMilliseconds);
  // Nothing took the keyboard (a tooltip of another program): asked again once the time is up.
  ASSERT_TRUE(desktop.runRetry());
  EXPECT_EQ(desktop.take(), "inhibit");
  EXPECT_TRUE(capture.inhibited());
  // The locker grabbed the keyboard: the server moves the focus away, and back when it ends.
  capture.keyboardWantedElsewhere();
  capture.focusChanged(false);
  EXPECT_EQ(desktop.pendingRetry, -1);
  desktop.take();
  capture.focusChanged(true);
  EXPECT_EQ(desktop.take(), "inhibit");
  EXPECT_EQ(refusalLines(), 0);
}

TEST_F(ShortcutCaptureTest, AWindowWithoutCaptureIgnoresOtherProgramsWindows) {
  desktop.wants = false;
  capture.focusChanged(true);
  capture.keyboardWantedElsewhere();
  EXPECT_EQ(desktop.take(), "");
  EXPECT_EQ(desktop.pendingRetry, -1);
}

TEST_F(ShortcutCaptureTest, AChangeOfWhatTheWindowWantsAsksOrGivesBack) {
  capture.focusChanged(true);
  desktop.take();
  desktop.wants = false;  // the page in front is no longer one that may get system keys
  capture.wantedChanged();
  EXPECT_EQ(desktop.take(), "restore release");
  capture.wantedChanged();
  EXPECT_EQ(desktop.take(), "");
  desktop.wants = true;
  capture.wantedChanged();
  EXPECT_EQ(desktop.take(), "inhibit");
  EXPECT_TRUE(capture.inhibited());
  capture.focusChanged(false);
  desktop.take();
  capture.wantedChanged();  // without the focus nothing is asked
  EXPECT_EQ(desktop.take(), "");
}

// Events of one window in order: what reaches its page.
TEST(FocusedKeys, OnlyKeysPressedInTheFocusedWindowReachItsPage) {
  constexpr unsigned kA = 38, kTab = 23, kAlt = 64;
  struct Event {
    const char* what;  // "focus": the window gains or loses the focus; "+"/"-": press/release
    unsigned keycode;
    bool elsewhere;  // the window system has the focus elsewhere
    bool admitted;
  };
  const Event events[] = {
      {"+", kA, false, true},
      {"-", kA, false, true},
      // Alt pressed in another window, the desktop's Alt+Tab comes here: its releases stay out.
      {"focus", 0, false, false},
      {"-", kTab, false, false},
      {"-", kAlt, false, false},
      // A key pressed here goes on as usual, also a second release only once.
      {"+", kTab, false, true},
      {"-", kTab, false, true},
      {"-", kTab, false, false},
      // Pressed here, focus gone before the release: the release is another window's now.
      {"+", kA, false, true},
      {"focus", 0, false, false},
      {"-", kA, false, false},
      // While the window system has the focus elsewhere, nothing reaches the page.
      {"+", kA, true, false},
      {"-", kA, true, false},
      // Key codes beyond the table are let through.
      {"+", 300, false, true},
      {"-", 300, false, true},
  };
  browserview::FocusedKeys keys;
  int index = 0;
  for (const Event& event : events) {
    SCOPED_TRACE(testing::Message() << "event " << index++);
    if (std::string(event.what) == "focus") {
      keys.focusChanged();
      continue;
    }
    EXPECT_EQ(keys.admits(std::string(event.what) == "+", event.keycode, event.elsewhere),
              event.admitted);
  }
}

}  // namespace
