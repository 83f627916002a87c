#pragma once
// Which key events the program takes away from the system and hands to the session page in
// front, and what it remembers of the keys it has handled. Portable: the Windows hook and the
// Linux capture both feed their events through KeyRules, so every rule is tested on Linux.
// Platform files: hook_win.cpp (Windows) and capture_linux.cpp (Linux); on Linux the session
// page's own script (page_keys.h) carries out the toPage verdict.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "browserview/browser_view.h"

namespace keys {

// Virtual-key codes, message identifiers and the one flag the rules read, in the system
// hook's terms (the Linux capture maps its events onto the same model).
inline constexpr std::uint32_t kVkTab = 9;
inline constexpr std::uint32_t kVkControl = 17;
inline constexpr std::uint32_t kVkEscape = 27;
inline constexpr std::uint32_t kVkLeftWin = 91;
inline constexpr std::uint32_t kVkRightWin = 92;
inline constexpr std::uint32_t kAltDownFlag = 0x20;
inline constexpr std::uintptr_t kKeyDown = 256;
inline constexpr std::uintptr_t kKeyUp = 257;
inline constexpr std::uintptr_t kSysKeyDown = 260;
inline constexpr std::uintptr_t kSysKeyUp = 261;

inline constexpr std::uint32_t kVkShift = 16;
inline constexpr std::uint32_t kVkMenu = 18;  // Alt
inline constexpr std::uint32_t kVkLeftShift = 160;
inline constexpr std::uint32_t kVkRightShift = 161;
inline constexpr std::uint32_t kVkLeftControl = 162;
inline constexpr std::uint32_t kVkRightControl = 163;
inline constexpr std::uint32_t kVkLeftMenu = 164;
inline constexpr std::uint32_t kVkRightMenu = 165;

enum class Verdict : std::uint8_t {
  passOn,    // the system (or on Linux the page) handles the event as usual
  withhold,  // the system never sees the event
  // Linux only (KeyContext::pageForwards): the event goes on into the session page in front,
  // whose start-up script turns it into the veskKey call and hides it from the page's own
  // handlers, so it reaches the page in one stream with the page's other key events.
  toPage,
};

// The modifier keys held with a forwarded key, as a KeyboardEvent of the same key would carry
// them: a modifier key's own key-down counts it as held, its key-up as released.
struct Modifiers {
  bool alt = false;
  bool ctrl = false;
  bool shift = false;
  bool meta = false;
  bool operator==(const Modifiers&) const = default;
};

// The key names pages receive: KeyboardEvent code values.
enum class KeyName : std::uint8_t { none, tab, escape, metaLeft, metaRight };
std::string_view keyNameText(KeyName name);

// The name of one event: Tab with Alt, Escape with Alt or Ctrl, either Windows key.
// `controlDown` is asked only for an Escape without the Alt flag.
template <class ControlDown>
KeyName keyName(std::uint32_t vkCode, std::uint32_t flags, ControlDown&& controlDown) {
  switch (vkCode) {
    case kVkTab:
      return (flags & kAltDownFlag) != 0 ? KeyName::tab : KeyName::none;
    case kVkEscape:
      return (flags & kAltDownFlag) != 0 || controlDown() ? KeyName::escape : KeyName::none;
    case kVkLeftWin:
      return KeyName::metaLeft;
    case kVkRightWin:
      return KeyName::metaRight;
    default:
      return KeyName::none;
  }
}

// "window.veskKey && window.veskKey("down", "Tab", {alt: true, ctrl: false, shift: false,
// meta: false})" and the like.
std::string keyScript(bool down, std::string_view name, Modifiers modifiers);

// Forwards one key event into the view's page: posts the script to the view's thread and
// returns at once.
void sendKey(const std::shared_ptr<browserview::BrowserView>& view, bool down,
             std::string_view name, Modifiers modifiers);

// What the rules ask of the world, only for events of the four keys that can have a name.
struct KeyContext {
  std::function<std::shared_ptr<browserview::BrowserView>()> foregroundSession;
  std::function<bool()> controlDown;  // Ctrl down at this moment
  // The modifier state of the event being decided, where the event carries one (Linux). Null:
  // the rules keep their own from the modifier keys' events of the stream (the hook's view on
  // Windows, where the Alt flag counts as well).
  std::function<Modifiers()> eventModifiers = nullptr;
  // The session page in front is the page the event itself goes to, and its start-up script
  // forwards what it gets (Linux): what is forwarded to that page is the verdict toPage rather
  // than a script, and only pages elsewhere get scripts.
  bool pageForwards = false;
};

// The decisions for one stream of key events, in order. Not thread-safe: one thread (the hook
// thread, the display thread) feeds it.
//
// A key-up goes where its key-down went, so no key stays down anywhere: the key-up of a key-down
// forwarded to a page is forwarded to that same page under the same name and withheld, whatever
// the modifiers and the foreground are by then (only withheld when that page is gone); the
// key-up of a key-down the system got goes to the system. A key-up whose key-down was not seen
// is forwarded and withheld when it has a name and a session window is in front, else passed on.
// A key-down decides afresh by its name and the window in front; when it goes elsewhere than
// the key's last key-down went to a page (an auto-repeat after the foreground moved or Alt was
// released), that page first gets the key's key-up.
class KeyRules {
 public:
  explicit KeyRules(KeyContext context);

  Verdict decide(int nCode, std::uintptr_t wParam, std::uint32_t vkCode, std::uint32_t flags) {
    // Every event of the desktop comes here: anything but the four keys and the modifier keys
    // costs these tests.
    if (nCode != 0) return Verdict::passOn;
    if (!mayHaveName(vkCode)) {
      if (isModifierKey(vkCode)) noteModifier(wParam, vkCode);
      return Verdict::passOn;
    }
    return decideNamedKey(wParam, vkCode, flags);
  }

  // The modifier state the rules have seen in their stream, with the Alt flag of an event.
  Modifiers seenModifiers(std::uint32_t flags) const;

  // Ends every key a page holds: each key-down forwarded to a page gets its key-up there now
  // (when the page is still there), and the key's own key-up, should it still come here later,
  // is withheld without being forwarded. For the moments after which key-ups may never come
  // here: the session window lost the focus, the desktop switched or locked, the capture was
  // set anew. Keys the system got are left as they are. Same thread as decide().
  void releaseAll();

  // The view's window has closed: the rules keep no reference to it from now on. Its keys are
  // ended without a key-up (the page is gone), and their own key-ups, should they still come,
  // are withheld, as after releaseAll(). Same thread as decide().
  void forget(const std::weak_ptr<browserview::BrowserView>& view);

  // What is remembered of one key: where its last key-down went (`released`: to a page that
  // has had its key-up from releaseAll()).
  enum class Held : std::uint8_t { none, forwarded, passedOn, released };
  Held held(std::uint32_t vkCode) const;
  // The page a held key went to (null when none, or when that page is gone).
  std::shared_ptr<browserview::BrowserView> heldBy(std::uint32_t vkCode) const;

  static bool mayHaveName(std::uint32_t vkCode) {
    return vkCode == kVkTab || vkCode == kVkEscape || vkCode == kVkLeftWin || vkCode == kVkRightWin;
  }
  // Shift, Ctrl and Alt, the generic codes and the left and right ones (the Windows keys have
  // names, so they are seen on the named path).
  static bool isModifierKey(std::uint32_t vkCode) {
    return vkCode - kVkShift <= kVkMenu - kVkShift ||
           vkCode - kVkLeftShift <= kVkRightMenu - kVkLeftShift;
  }

 private:
  struct HeldKey {
    Held state = Held::none;
    KeyName name = KeyName::none;  // the name the key-down was forwarded under
    std::weak_ptr<browserview::BrowserView> view;
  };

  Verdict decideNamedKey(std::uintptr_t wParam, std::uint32_t vkCode, std::uint32_t flags);
  // Ends the key on the page its key-down went to; false when that is the page the event goes to
  // and that page ends it itself (KeyContext::pageForwards).
  bool releaseForwarded(HeldKey& key, const browserview::BrowserView* here = nullptr,
                        std::uint32_t flags = 0);
  void noteModifier(std::uintptr_t wParam, std::uint32_t vkCode);
  Modifiers eventModifiers(std::uint32_t flags) const;

  KeyContext context_;
  // One bit for each modifier key down in the stream, by its place among the modifier codes.
  std::uint32_t heldModifiers_ = 0;
  // `heldKeys`, indexed by virtual-key code: a fixed table, so looking a key up never allocates.
  std::array<HeldKey, 256> heldKeys_{};
};

}  // namespace keys
