#include "keys/key_rules.h"

#include <array>
#include <initializer_list>
#include <string>
#include <utility>

#include "browserview/document_view.h"
#include "core/format.h"

namespace keys {

std::string_view keyNameText(KeyName name) {
  switch (name) {
    case KeyName::tab:
      return "Tab";
    case KeyName::escape:
      return "Escape";
    case KeyName::metaLeft:
      return "MetaLeft";
    case KeyName::metaRight:
      return "MetaRight";
    case KeyName::none:
      break;
  }
  return {};
}

std::string keyScript(bool down, std::string_view name, Modifiers modifiers) {
  const auto word = [](bool held) { return held ? "true" : "false"; };
  return core::format("window.veskKey && window.veskKey(%q, %q, ", down ? "down" : "up", name) +
         "{alt: " + word(modifiers.alt) + ", ctrl: " + word(modifiers.ctrl) +
         ", shift: " + word(modifiers.shift) + ", meta: " + word(modifiers.meta) + "})";
}

namespace {

// A posted task runs only inside the view's run(), on the window's thread, while the view is
// alive; a window closed before it runs drops it. So the task needs no reference of its own.
void postScript(const std::shared_ptr<browserview::BrowserView>& view, std::string script) {
  view->post([target = view.get(), script = std::move(script)] { target->eval(script); });
}

constexpr std::size_t kModifierCombinations = 16;

std::size_t combinationOf(Modifiers modifiers) {
  return (modifiers.alt ? 1u : 0u) | (modifiers.ctrl ? 2u : 0u) | (modifiers.shift ? 4u : 0u) |
         (modifiers.meta ? 8u : 0u);
}

// The scripts of the four names with every modifier state, made once: formatting is the
// dearest part of a named event.
const std::string& scriptOf(bool down, KeyName name, Modifiers modifiers) {
  using Table = std::array<std::array<std::array<std::string, kModifierCombinations>, 5>, 2>;
  static const Table* const scripts = [] {
    auto* made = new Table;
    for (int state = 0; state < 2; ++state) {
      for (int index = 1; index < 5; ++index) {
        for (std::size_t held = 0; held < kModifierCombinations; ++held) {
          const Modifiers combination{(held & 1u) != 0, (held & 2u) != 0, (held & 4u) != 0,
                                      (held & 8u) != 0};
          (*made)[state][index][held] =
              keyScript(state == 1, keyNameText(static_cast<KeyName>(index)), combination);
        }
      }
    }
    return made;
  }();
  return (*scripts)[down ? 1 : 0][static_cast<std::size_t>(name)][combinationOf(modifiers)];
}

// The hook's own path: the task (a pointer and a script of the table) fits in the task's own
// storage, so posting it allocates nothing beyond what the queue itself needs.
void sendKey(const std::shared_ptr<browserview::BrowserView>& view, bool down, KeyName name,
             Modifiers modifiers) {
  view->post(
      [target = view.get(), script = &scriptOf(down, name, modifiers)] { target->eval(*script); });
}

// The bit of a modifier key among the held ones.
std::uint32_t modifierBit(std::uint32_t vkCode) {
  if (vkCode >= kVkShift && vkCode <= kVkMenu) return 1u << (vkCode - kVkShift);
  if (vkCode >= kVkLeftShift && vkCode <= kVkRightMenu) return 1u << (3 + vkCode - kVkLeftShift);
  if (vkCode == kVkLeftWin || vkCode == kVkRightWin) return 1u << (9 + vkCode - kVkLeftWin);
  return 0;
}

bool anyHeld(std::uint32_t held, std::initializer_list<std::uint32_t> codes) {
  for (std::uint32_t code : codes) {
    if ((held & modifierBit(code)) != 0) return true;
  }
  return false;
}

}  // namespace

void sendKey(const std::shared_ptr<browserview::BrowserView>& view, bool down,
             std::string_view name, Modifiers modifiers) {
  postScript(view, keyScript(down, name, modifiers));
}

KeyRules::KeyRules(KeyContext context) : context_(std::move(context)) {}

KeyRules::Held KeyRules::held(std::uint32_t vkCode) const {
  return vkCode < heldKeys_.size() ? heldKeys_[vkCode].state : Held::none;
}

std::shared_ptr<browserview::BrowserView> KeyRules::heldBy(std::uint32_t vkCode) const {
  if (vkCode >= heldKeys_.size() || heldKeys_[vkCode].state != Held::forwarded) return nullptr;
  return heldKeys_[vkCode].view.lock();
}

void KeyRules::noteModifier(std::uintptr_t wParam, std::uint32_t vkCode) {
  const std::uint32_t bit = modifierBit(vkCode);
  if (wParam == kKeyDown || wParam == kSysKeyDown) {
    heldModifiers_ |= bit;
  } else if (wParam == kKeyUp || wParam == kSysKeyUp) {
    heldModifiers_ &= ~bit;
  }
}

Modifiers KeyRules::seenModifiers(std::uint32_t flags) const {
  const std::uint32_t held = heldModifiers_;
  return Modifiers{
      (flags & kAltDownFlag) != 0 || anyHeld(held, {kVkMenu, kVkLeftMenu, kVkRightMenu}),
      anyHeld(held, {kVkControl, kVkLeftControl, kVkRightControl}),
      anyHeld(held, {kVkShift, kVkLeftShift, kVkRightShift}),
      anyHeld(held, {kVkLeftWin, kVkRightWin})};
}

Modifiers KeyRules::eventModifiers(std::uint32_t flags) const {
  return context_.eventModifiers ? context_.eventModifiers() : seenModifiers(flags);
}

// The page that got the key's key-down gets its key-up, if the page is still there.
bool KeyRules::releaseForwarded(HeldKey& key, const browserview::BrowserView* here,
                                std::uint32_t flags) {
  const auto view = key.view.lock();
  const bool pageEndsIt = context_.pageForwards && view != nullptr && view.get() == here;
  if (view != nullptr && !pageEndsIt) sendKey(view, false, key.name, eventModifiers(flags));
  key = HeldKey{};
  return !pageEndsIt;
}

void KeyRules::releaseAll() {
  for (std::uint32_t vkCode = 0; vkCode < heldKeys_.size(); ++vkCode) {
    HeldKey& key = heldKeys_[vkCode];
    if (key.state != Held::forwarded) continue;
    // The "up" tells the page the key is no longer held, as the key's own key-up would: a
    // Windows key released this way is not among the modifiers of its own "up".
    const std::uint32_t held = heldModifiers_;
    heldModifiers_ &= ~modifierBit(vkCode);
    releaseForwarded(key);
    heldModifiers_ = held;
    key.state = Held::released;
  }
}

void KeyRules::forget(const std::weak_ptr<browserview::BrowserView>& view) {
  for (HeldKey& key : heldKeys_) {
    if (key.state != Held::forwarded) continue;
    // Compared by owner, so the view is never locked here: this thread takes no reference of
    // it. A key held by one of its documents (document_view.h) is the view's too; locking the
    // document's view is harmless, since it holds the view only weakly.
    bool ofThisView = !key.view.owner_before(view) && !view.owner_before(key.view);
    if (!ofThisView) {
      const auto holder = key.view.lock();
      const auto* document = dynamic_cast<const browserview::DocumentView*>(holder.get());
      ofThisView = document != nullptr && document->belongsTo(view);
    }
    if (!ofThisView) continue;
    key = HeldKey{};
    key.state = Held::released;
  }
}

Verdict KeyRules::decideNamedKey(std::uintptr_t wParam, std::uint32_t vkCode, std::uint32_t flags) {
  const bool down = wParam == kKeyDown || wParam == kSysKeyDown;
  const bool up = wParam == kKeyUp || wParam == kSysKeyUp;
  if (!down && !up) return Verdict::passOn;
  if (vkCode == kVkLeftWin || vkCode == kVkRightWin) noteModifier(wParam, vkCode);
  HeldKey& key = heldKeys_[vkCode];
  const auto name = [&] {
    return keyName(vkCode, flags,
                   [this] { return context_.controlDown && context_.controlDown(); });
  };
  const auto foreground = [this] {
    return context_.foregroundSession ? context_.foregroundSession() : nullptr;
  };
  // The modifiers a forward of this event carries. An Escape named without the Alt flag was
  // named because Ctrl was down, whatever the stream showed of it.
  const auto modifiers = [&](KeyName named) {
    Modifiers state = eventModifiers(flags);
    if (named == KeyName::escape && (flags & kAltDownFlag) == 0) state.ctrl = true;
    return state;
  };
  // The page the event itself goes to, where that page forwards its own keys.
  std::shared_ptr<browserview::BrowserView> here;
  if (context_.pageForwards) here = foreground();
  // Forwards the event to the page in front: by the page's own script where it is the page the
  // event goes to, else by a script of ours.
  const auto forward = [&](const std::shared_ptr<browserview::BrowserView>& view, KeyName named) {
    // toPage: the page's own end, keys/page_keys.cpp, makes the event the veskKey call in the
    // bridge's world (browserview/webkitgtk/webkitgtk_bridge_linux.cpp hands it to the page).
    if (context_.pageForwards) return Verdict::toPage;
    sendKey(view, down, named, modifiers(named));
    return Verdict::withhold;
  };

  if (up) {
    switch (key.state) {
      case Held::forwarded:
        return releaseForwarded(key, here.get(), flags) ? Verdict::withhold : Verdict::toPage;
      case Held::passedOn:
        key = HeldKey{};
        return Verdict::passOn;
      case Held::released:
        key = HeldKey{};
        return Verdict::withhold;
      case Held::none:
        break;
    }
    const KeyName named = name();
    if (named == KeyName::none) return Verdict::passOn;
    if (auto view = context_.pageForwards ? here : foreground()) return forward(view, named);
    return Verdict::passOn;
  }

  const KeyName named = name();
  std::shared_ptr<browserview::BrowserView> view;
  if (named != KeyName::none) view = context_.pageForwards ? here : foreground();
  // A key that goes somewhere else now (an auto-repeat after the foreground or the modifiers
  // changed) first ends its key-down on the page that had it.
  if (key.state == Held::forwarded && (view == nullptr || key.view.lock() != view)) {
    releaseForwarded(key, here.get(), flags);
  }
  if (view == nullptr) {
    key = HeldKey{Held::passedOn, KeyName::none, {}};
    return Verdict::passOn;
  }
  const Verdict verdict = forward(view, named);
  key = HeldKey{Held::forwarded, named, view};
  return verdict;
}

}  // namespace keys
