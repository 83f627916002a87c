#include "keys/page_keys.h"

#include "core/format.h"

namespace keys {

namespace {

// Runs at document start, before any script of the page, so its listeners are the first of the
// window's capture phase for every key event. What it calls at event time it takes now, before
// the page can replace a built-in, and its state lives in its closure only.
constexpr char kScript[] = R"js((() => {
  "use strict";
  const forwards = location.origin === ORIGIN;
  const apply = Reflect.apply;
  const getter = (type, name) => Object.getOwnPropertyDescriptor(type.prototype, name).get;
  const codeOf = getter(KeyboardEvent, "code");
  const altOf = getter(KeyboardEvent, "altKey");
  const ctrlOf = getter(KeyboardEvent, "ctrlKey");
  const shiftOf = getter(KeyboardEvent, "shiftKey");
  const metaOf = getter(KeyboardEvent, "metaKey");
  const stop = Event.prototype.stopImmediatePropagation;
  const prevent = Event.prototype.preventDefault;
  const listen = EventTarget.prototype.addEventListener;
  const page = window;
  // Per key code: true while its key-down went to veskKey, false while the page got it.
  const held = Object.create(null);

  // The name the event forwards under, or "" for none. The engine may give the Meta keys their
  // older codes. No array, iterator or other built-in the page could replace is used once keys
  // arrive.
  const nameOf = (event, code) => {
    switch (code) {
      case "Tab": return apply(altOf, event, []) ? "Tab" : "";
      case "Escape": return apply(altOf, event, []) || apply(ctrlOf, event, []) ? "Escape" : "";
      case "MetaLeft": case "OSLeft": return "MetaLeft";
      case "MetaRight": case "OSRight": return "MetaRight";
      default: return "";
    }
  };
  const heldName = (code) =>
    code === "OSLeft" ? "MetaLeft" : code === "OSRight" ? "MetaRight" : code;
  const send = (direction, event, name) => {
    if (!forwards) return;
    const target = page.veskKey;
    if (typeof target !== "function") return;
    // The engine may not show a held Meta key in the event's state; the Meta keys are forwarded
    // keys, so which of them is down is known here (a Meta key's own key-down counts it).
    let left = held.MetaLeft === true || held.OSLeft === true;
    let right = held.MetaRight === true || held.OSRight === true;
    if (name === "MetaLeft") left = direction === "down";
    if (name === "MetaRight") right = direction === "down";
    const modifiers = {
      alt: apply(altOf, event, []),
      ctrl: apply(ctrlOf, event, []),
      shift: apply(shiftOf, event, []),
      meta: left || right || (name === "Tab" || name === "Escape") && apply(metaOf, event, []),
    };
    apply(target, page, [direction, name, modifiers]);
  };
  const hide = (event) => {
    apply(stop, event, []);
    apply(prevent, event, []);
  };

  apply(listen, page, ["keydown", (event) => {
    if (!event.isTrusted) return;  // an own property no page script can redefine
    const code = apply(codeOf, event, []);
    const name = nameOf(event, code);
    if (name !== "") {
      held[code] = true;
      hide(event);
      send("down", event, name);
      return;
    }
    // An auto-repeat that lost its name (Alt released first): its forwarded key-down ends here.
    const wasForwarded = held[code] === true;
    held[code] = false;
    if (wasForwarded) send("up", event, heldName(code));
  }, true]);

  apply(listen, page, ["keyup", (event) => {
    if (!event.isTrusted) return;
    const code = apply(codeOf, event, []);
    const was = held[code];
    delete held[code];
    if (was === false || (was !== true && nameOf(event, code) === "")) return;
    hide(event);
    send("up", event, heldName(code));
  }, true]);
})();
)js";

}  // namespace

std::string pageKeyScript(std::string_view origin) {
  std::string script(kScript);
  const std::string placeholder = "ORIGIN";
  script.replace(script.find(placeholder), placeholder.size(), core::format("%q", origin));
  return script;
}

}  // namespace keys
