#pragma once
// Whether a keyboard hook set anew found the one before it still being called, and when that is
// worth a log line. Portable, so the rules are tested on Linux; the Windows hook feeds it.
//
// Windows removes a low-level hook that answered too slowly without telling its program, so a
// removal can only be seen from outside: the new hook goes in front of the old one, which stays
// in the chain behind it as a witness. The next event the new hook passes on travels down the
// chain; a witness still installed is called from within that pass-on, a removed one is not.
// Limits: another program's hook that sits between ours and withholds that one event makes a
// live witness look removed (one needless line at most); the answer comes only with the first
// event passed on after the renewal, so it can be late, and nothing is known while no key is
// typed. The silent removal is the LowLevelKeyboardProc documentation's (Windows 7 and later);
// key_hook_win_tests stand in for it by removing the hook themselves.

#include <chrono>
#include <optional>

namespace keys {

class HookWitness {
 public:
  // A new hook went in front. True: the one it replaces stays as the witness. False: a witness
  // is waiting already, and the replaced hook (itself only just set) can go at once.
  bool renewed();

  // At the start of every call of the hook procedure. True for a call made from within our own
  // pass-on: that is the witness, which only passes the event on.
  bool enter();
  void leave();

  // After the outermost call passed its event on: nullopt while no witness waits, else whether
  // the witness was called (it can be removed now).
  std::optional<bool> passedOn();

 private:
  int depth_ = 0;
  bool waiting_ = false;
  bool called_ = false;
};

// "Tastatur-Hook neu gesetzt" at most once per minute: a hook that keeps timing out on a
// loaded machine must not fill the log.
class RenewalLog {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kInterval = std::chrono::minutes(1);

  // True when the line is to be written now for a witness that was (not) still called.
  bool shouldLog(bool witnessCalled, Clock::time_point now);

 private:
  std::optional<Clock::time_point> lastLogged_;
};

}  // namespace keys
