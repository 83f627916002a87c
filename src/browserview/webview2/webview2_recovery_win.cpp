// Windows: a view's browser made anew after its browser process ended (webview2_recovery_win.h);
// the pauses and the turns are crash_recovery.h's.

#include "browserview/webview2/webview2_recovery_win.h"

#include <chrono>
#include <optional>

#include "browserview/webview2/host_window_win.h"
#include "browserview/webview2/webview2_com_helpers_win.h"

namespace browserview::win {

BrowserRemake::~BrowserRemake() {
  if (turn_) remakeTurns().finish(*turn_);
}

void BrowserRemake::environmentMade(unsigned generation, bool exitWatched) {
  environmentGeneration_ = generation;
  oldProcessGone_ = false;
  exitWatched_ = exitWatched;
}

void BrowserRemake::afterExit() {
  // The runtime reports the browser's end before its processes have all gone and released the
  // user data folder; the documentation gives the two events no order. Where the environment
  // can say when they have gone, wait for that (bounded); else the first pause stands in.
  if (exitWatched_ && !oldProcessGone_ &&
      SetTimer(host_.remakeWindow(), kExitWaitTimer,
               static_cast<UINT>(std::chrono::milliseconds(kBrowserExitWaitLimit).count()),
               nullptr) != 0) {
    awaitingExit_ = true;
    return;
  }
  begin();
}

void BrowserRemake::browserExited(unsigned generation) {
  // The word of an environment given up since is no news about the current one.
  if (generation != environmentGeneration_) return;
  oldProcessGone_ = true;
  if (!awaitingExit_) return;  // it came first: the report of the end finds it
  awaitingExit_ = false;
  KillTimer(host_.remakeWindow(), kExitWaitTimer);
  begin();
}

void BrowserRemake::exitWaitOver() {
  if (!awaitingExit_) return;
  // No word from the runtime: go on as though it could not tell.
  awaitingExit_ = false;
  begin();
}

void BrowserRemake::begin() {
  if (turn_ || host_.remakeRefused()) return;
  attempt_ = 0;
  // The turn's start may run on another window's thread: it only tells this window, through
  // its queue (the view is not touched there). A window gone by then ended its turn already.
  const HWND window = host_.remakeWindow();
  turn_ = remakeTurns().request([window](RemakeTurns::Ticket ticket) {
    PostMessageW(window, kRemakeTurn, 0, static_cast<LPARAM>(ticket));
  });
}

void BrowserRemake::turnStarted(RemakeTurns::Ticket ticket) {
  if (turn_ == ticket) attempt();
}

bool BrowserRemake::pauseOver() {
  if (!turn_) return false;
  makeNow();
  return true;
}

void BrowserRemake::attempt() {
  const std::optional<std::chrono::milliseconds> pause = remakePause(attempt_, oldProcessGone_);
  if (!pause) {
    endTurn();
    host_.remakeGivenUp();
    return;
  }
  if (pause->count() == 0 || SetTimer(host_.remakeWindow(), kRemakeTimer,
                                      static_cast<UINT>(pause->count()), nullptr) == 0) {
    makeNow();
  }
}

void BrowserRemake::makeNow() {
  // The host hands the outcome only while the view (and with it this object) lives.
  host_.makeNextBrowser([this](Outcome outcome, HRESULT result) { made(outcome, result); });
}

void BrowserRemake::made(Outcome outcome, HRESULT result) {
  if (outcome == Outcome::ready) {
    endTurn();
    host_.browserRemade();
    return;
  }
  // An entry point that refuses to start, or the runtime's word not to try again: the
  // technician decides.
  if (outcome == Outcome::notStarted || !creationMayBeRetried(webview2::code(result))) {
    endTurn();
    host_.remakeGivenUp();
    return;
  }
  ++attempt_;
  attempt();
}

void BrowserRemake::endTurn() {
  if (!turn_) return;
  const RemakeTurns::Ticket ticket = *turn_;
  turn_.reset();
  KillTimer(host_.remakeWindow(), kRemakeTimer);
  remakeTurns().finish(ticket);
}

void BrowserRemake::stop() {
  endTurn();
  awaitingExit_ = false;
}

}  // namespace browserview::win
