#pragma once
// A view's browser made anew after its browser process ended: once the old process has gone
// (the environment's word, bounded by kBrowserExitWaitLimit), in attempts with growing pauses,
// and in turn with the process's other windows; crash_recovery.h decides the pauses and whose
// turn it is. Windows: owned by the view of webview2_view_win.h, which it reaches only through
// RemakeHost; what the view does about a failed page process is in process_failure_win.cpp.

#include <functional>
#include <optional>

#include "browserview/crash_recovery.h"
#include "core/win32_win.h"

namespace browserview::win {

// How making a browser ended.
enum class Outcome { ready, failed, notStarted };

// What the remake asks of the view whose browser it makes anew. Owner thread only.
class RemakeHost {
 public:
  // The window whose timers and messages the remake uses (host_window_win.h).
  virtual HWND remakeWindow() const = 0;
  // The window is going: no browser is made for it any more.
  virtual bool remakeRefused() const = 0;
  // A browser on the runtime the process's windows join now; `done` gets the outcome and the
  // failure's code once, and only while the view lives.
  virtual void makeNextBrowser(std::function<void(Outcome, HRESULT)> done) = 0;
  // The browser is there: every start-up script, then the page.
  virtual void browserRemade() = 0;
  // Every attempt failed, or the runtime asked not to try again: the technician decides.
  virtual void remakeGivenUp() = 0;

 protected:
  ~RemakeHost() = default;
};

class BrowserRemake {
 public:
  explicit BrowserRemake(RemakeHost& host) : host_(host) {}
  // A place among the windows making their browser anew goes to the next one.
  ~BrowserRemake();
  BrowserRemake(const BrowserRemake&) = delete;
  BrowserRemake& operator=(const BrowserRemake&) = delete;

  // The environment of the view's browser number `generation` is made; `exitWatched`: it will
  // say when its browser process has gone (older runtimes cannot).
  void environmentMade(unsigned generation, bool exitWatched);
  // After the browser process ended: a new browser once the old process has gone.
  void afterExit();
  // The browser process of the environment made for browser number `generation` has gone.
  void browserExited(unsigned generation);
  // The browser was dropped while its browser process lives on (other windows use it): there is
  // nothing to wait for.
  void oldProcessLivesOn() { oldProcessGone_ = true; }
  // A new browser in the same window when this window's turn among the process's windows has
  // come, in attempts with growing pauses; when every attempt failed the host gives up. A second
  // request while one is under way (a button pressed twice) changes nothing.
  void begin();
  // The window's messages: its turn has come (kRemakeTurn), the wait for the old process is
  // over (kExitWaitTimer), the pause before an attempt is over (kRemakeTimer; false when no
  // remake is under way, so the pause was someone else's).
  void turnStarted(RemakeTurns::Ticket ticket);
  void exitWaitOver();
  bool pauseOver();
  // The window is going: the turn goes to the next window, nothing is waited for.
  void stop();

 private:
  void attempt();
  void makeNow();
  void made(Outcome outcome, HRESULT result);
  void endTurn();

  RemakeHost& host_;
  // Which of the view's browsers the environment was made for, whether it tells when its
  // browser process has gone, and whether it did.
  unsigned environmentGeneration_ = 0;
  bool exitWatched_ = false;
  bool oldProcessGone_ = false;
  // Waiting for that word after the browser process ended; the place among the process's
  // windows that make their browser anew, and the attempt under way.
  bool awaitingExit_ = false;
  std::optional<RemakeTurns::Ticket> turn_;
  int attempt_ = 0;
};

}  // namespace browserview::win
