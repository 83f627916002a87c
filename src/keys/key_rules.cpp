#include "keys/key_rules.h"

#include <array>
#include <string>
#include <utility>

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

std::string keyScript(bool down, std::string_view name) {
  return core::format("window.veskKey && window.veskKey(%q, %q)", down ? "down" : "up", name);
}

namespace {

// A posted task runs only inside the view's run(), on the window's thread, while the view is
// alive; a window closed before it runs drops it. So the task needs no reference of its own.
void postScript(const std::shared_ptr<browserview::BrowserView>& view, std::string script) {
  view->post([target = view.get(), script = std::move(script)] { target->eval(script); });
}

// The scripts of the four names, made once: formatting is the dearest part of a named event.
const std::string& scriptOf(bool down, KeyName name) {
  static const auto scripts = [] {
    std::array<std::array<std::string, 5>, 2> made;
    for (int state = 0; state < 2; ++state) {
      for (int index = 1; index < 5; ++index) {
        made[state][index] = keyScript(state == 1, keyNameText(static_cast<KeyName>(index)));
      }
    }
    return made;
  }();
  return scripts[down ? 1 : 0][static_cast<std::size_t>(name)];
}

// The hook's own path: the task (a pointer and a script of the table) fits in the task's own
// storage, so posting it allocates nothing beyond what the queue itself needs.
void sendKey(const std::shared_ptr<browserview::BrowserView>& view, bool down, KeyName name) {
  view->post([target = view.get(), script = &scriptOf(down, name)] { target->eval(*script); });
}

}  // namespace

void sendKey(const std::shared_ptr<browserview::BrowserView>& view, bool down,
             std::string_view name) {
  postScript(view, keyScript(down, name));
}

KeyRules::KeyRules(KeyContext context) : context_(std::move(context)) {}

KeyRules::Held KeyRules::held(std::uint32_t vkCode) const {
  return vkCode < heldKeys_.size() ? heldKeys_[vkCode].state : Held::none;
}

std::shared_ptr<browserview::BrowserView> KeyRules::heldBy(std::uint32_t vkCode) const {
  if (vkCode >= heldKeys_.size() || heldKeys_[vkCode].state != Held::forwarded) return nullptr;
  return heldKeys_[vkCode].view.lock();
}

// The page that got the key's key-down gets its key-up, if the page is still there.
void KeyRules::releaseForwarded(HeldKey& key) {
  if (auto view = key.view.lock()) sendKey(view, false, key.name);
  key = HeldKey{};
}

void KeyRules::releaseAll() {
  for (HeldKey& key : heldKeys_) {
    if (key.state != Held::forwarded) continue;
    releaseForwarded(key);
    key.state = Held::released;
  }
}

void KeyRules::forget(const std::weak_ptr<browserview::BrowserView>& view) {
  for (HeldKey& key : heldKeys_) {
    // Compared by owner, so the view is never locked here: this thread takes no reference.
    if (key.state != Held::forwarded || key.view.owner_before(view) ||
        view.owner_before(key.view)) {
      continue;
    }
    key = HeldKey{};
    key.state = Held::released;
  }
}

Verdict KeyRules::decideNamedKey(std::uintptr_t wParam, std::uint32_t vkCode, std::uint32_t flags) {
  const bool down = wParam == kKeyDown || wParam == kSysKeyDown;
  const bool up = wParam == kKeyUp || wParam == kSysKeyUp;
  if (!down && !up) return Verdict::passOn;
  HeldKey& key = heldKeys_[vkCode];
  const auto name = [&] {
    return keyName(vkCode, flags,
                   [this] { return context_.controlDown && context_.controlDown(); });
  };
  const auto foreground = [this] {
    return context_.foregroundSession ? context_.foregroundSession() : nullptr;
  };

  if (up) {
    switch (key.state) {
      case Held::forwarded:
        releaseForwarded(key);
        return Verdict::withhold;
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
    if (auto view = foreground()) {
      sendKey(view, false, named);
      return Verdict::withhold;
    }
    return Verdict::passOn;
  }

  const KeyName named = name();
  std::shared_ptr<browserview::BrowserView> view;
  if (named != KeyName::none) view = foreground();
  // A key that goes somewhere else now (an auto-repeat after the foreground or the modifiers
  // changed) first ends its key-down on the page that had it.
  if (key.state == Held::forwarded && (view == nullptr || key.view.lock() != view)) {
    releaseForwarded(key);
  }
  if (view == nullptr) {
    key = HeldKey{Held::passedOn, KeyName::none, {}};
    return Verdict::passOn;
  }
  sendKey(view, true, named);
  key = HeldKey{Held::forwarded, named, view};
  return Verdict::withhold;
}

}  // namespace keys
