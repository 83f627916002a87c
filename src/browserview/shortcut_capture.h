#pragma once
// When one window asks the desktop for its system shortcuts (Alt+Tab and the like) and when it
// gives them back, decided from what the window system says. Portable, so every rule is tested
// without a desktop; the Linux host (system_keys_linux.cpp) feeds it and carries out its
// commands.
//
// The window captures exactly while it has the keyboard focus: focus in asks, focus out gives
// back and ends every key the page holds. The toolkit's word decides whether the window captures
// (a request may be refused: a window manager still grabs the keyboard while its switcher
// closes, a compositor asks the user first or does not implement it), so a request that is not
// granted is made again a bounded number of times while the focus stays, and a window that is
// refused or loses the capture while it has the focus says so once in the log.

#include <bitset>
#include <string_view>

namespace browserview {

// The log line of a window whose desktop keeps its shortcuts.
inline constexpr std::string_view kShortcutsRefusedLine =
    "Systemtasten werden vom Desktop nicht freigegeben";

// The log line, once per process, of a desktop that acts on a bare Windows key despite the
// capture: KWin's modifier-only shortcut sees the key through any grab on X11.
inline constexpr std::string_view kSuperKeptLine =
    "Die Windows-Taste bleibt beim Desktop (KWin): eine Fensterregel \"Globale Kurzbefehle "
    "ignorieren\" für vesktech gibt sie frei";

// Whether the window manager of that name (_NET_WM_NAME of its check window) keeps a bare
// Windows key while a window captures.
bool keepsBareSuper(std::string_view windowManager);

// What the host does for one window. All calls come on the host's thread, from inside one of
// ShortcutCapture's methods.
class ShortcutHost {
 public:
  virtual ~ShortcutHost() = default;
  // Whether this window should capture now (a session window in front whose page may get them).
  virtual bool wanted() = 0;
  virtual void inhibit() = 0;                  // ask the desktop for its shortcuts
  virtual void restore() = 0;                  // give them back (no harm when not asked)
  virtual void releaseHeldKeys() = 0;          // every key the pages hold gets its "up"
  virtual void retryIn(int milliseconds) = 0;  // one timer: replaces a pending one
  virtual void cancelRetry() = 0;
  // Whether the desktop answers a request later, after it may have asked its user (a Wayland
  // compositor with the inhibit protocol): then every answer comes as inhibitedChanged(), also a
  // refusal (false while not inhibited), and no answer yet means the question is still open.
  virtual bool answersLater() { return false; }
};

class ShortcutCapture {
 public:
  // A request not granted is made again this often, this far apart (a window manager holds its
  // grab until the switcher's modifier is released).
  static constexpr int kAttempts = 20;
  static constexpr int kRetryMilliseconds = 250;
  // How long the capture stands back when a program that takes the keyboard as screen lockers do
  // may be starting, counted from its last sign: longer than lockers keep trying to grab it
  // (up to about a second).
  static constexpr int kStandBackMilliseconds = 2000;

  explicit ShortcutCapture(ShortcutHost& host) : host_(host) {}

  // The window gained or lost the real keyboard focus.
  void focusChanged(bool focused);
  // The toolkit's word: the window now captures (true) or no longer does; where the desktop
  // answers later (ShortcutHost::answersLater), false while not inhibited is its refusal.
  void inhibitedChanged(bool inhibited);
  // The timer of retryIn() ran out.
  void retryDue();
  // The toolkit may grant now what it did not (its focused state came late): ask at once, unless
  // the window stands back.
  void askAgain();
  // Another program asks for the whole keyboard the ways screen lockers do (it makes or shows a
  // window past the window manager, or takes the focus from every window): give the keyboard
  // back and stand back until the window gets the focus again, which is what a locker that got
  // the keyboard and let it go again does to it. Where nothing took the keyboard after all,
  // ask again once the window has stood back that long without another sign.
  void keyboardWantedElsewhere();
  // What the window wants may have changed (the page in front, its trust): ask or give back.
  void wantedChanged();

  bool focused() const { return focused_; }
  bool inhibited() const { return inhibited_; }

 private:
  void request();
  void giveBack();
  void refused();

  ShortcutHost& host_;
  bool focused_ = false;
  bool inhibited_ = false;  // the toolkit's word
  bool requested_ = false;  // asked and not given back
  bool standingBack_ = false;
  int attempts_ = 0;
  bool refusalLogged_ = false;  // once per window
};

// Which key events of one window reach its page (and the key capture), by the window's focus.
// Keys that arrive while the window system has the focus elsewhere come through a grab of ours
// that is about to go: they were typed for another window. A release whose press the window has
// not seen since it gained the focus ends a key pressed elsewhere (the tail of the desktop's own
// Alt+Tab, say). Keys are told apart by their hardware key code.
class FocusedKeys {
 public:
  // The window gained or lost the focus: no key counts as pressed in it any more.
  void focusChanged() { pressed_.reset(); }

  bool admits(bool pressed, unsigned keycode, bool focusElsewhere) {
    if (focusElsewhere) return false;
    if (keycode >= pressed_.size()) return true;
    if (pressed) {
      pressed_.set(keycode);
      return true;
    }
    const bool seen = pressed_.test(keycode);
    pressed_.reset(keycode);
    return seen;
  }

 private:
  std::bitset<256> pressed_;
};

}  // namespace browserview
