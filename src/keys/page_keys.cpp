#include "keys/page_keys.h"

#include "core/format.h"

namespace keys {

namespace {

// Runs at document start, before any script of the page, so its listeners are the first of the
// window's capture phase for every key event; in the bridge's world, so what it uses and keeps
// is its own. document.open() drops the listeners of the document and runs the script again:
// the state and the listeners live on this world's window, so they are the same each time.
// The call goes to the page world through the bridge (veskBridge.toPage), an event dispatched at
// once: veskKey runs inside the key event, in the page's order of key events. The keys that come
// here are those of the verdict toPage (key_rules.cpp); the bridge's world and its takers are
// browserview/webkitgtk/webkitgtk_bridge_linux.cpp.
constexpr char kWorldScript[] = R"js((function () {
  "use strict";
  var keys = window.veskKeys;
  if (!keys) {
    // Per key code: the name its key-down went to veskKey under, or false while the page got it.
    var held = Object.create(null);
    // The name the event forwards under, or "" for none. The key decides, as the host's rules
    // go by the key too, so a keyboard whose key codes are its own (a virtual one) still names
    // its keys; where the engine has no name for the key (Tab with Shift) the code does. The
    // engine may give the Meta keys their older names and codes.
    var keyOf = function (event) {
      switch (event.key) {
        case "Tab": return "Tab";
        case "Escape": return "Escape";
        case "Meta": case "OS": case "Super":
          if (event.location === 2) return "MetaRight";
          if (event.location === 1) return "MetaLeft";
          return event.code === "MetaRight" || event.code === "OSRight" ? "MetaRight" : "MetaLeft";
      }
      if (event.key.length === 1) return "";
      switch (event.code) {
        case "Tab": case "Escape": case "MetaLeft": case "MetaRight": return event.code;
        case "OSLeft": return "MetaLeft";
        case "OSRight": return "MetaRight";
        default: return "";
      }
    };
    var nameOf = function (event) {
      var key = keyOf(event);
      if (key === "Tab") return event.altKey ? key : "";
      if (key === "Escape") return event.altKey || event.ctrlKey ? key : "";
      return key;
    };
    // The bridge of the top document, which owns veskKey; a frame's keys go there too, as the
    // host forwards the keys of the window in front, whatever part of its page has the focus.
    // None for a frame the top document's origin keeps out.
    var bridge = function () {
      try {
        return window.top.veskBridge;
      } catch (e) {
        return undefined;
      }
    };
    // A document of another origin gets its keys as any page does: the host neither withholds
    // them nor wants them forwarded there.
    var trusted = function () { return String(self.origin) === ORIGIN && !!bridge(); };
    var send = function (direction, event, name) {
      // The engine may not show a held Meta key in the event's state; the Meta keys are
      // forwarded keys, so which of them is down is known here (a Meta key's own key-down
      // counts it).
      var left = false, right = false;
      for (var code in held) {
        if (held[code] === "MetaLeft") left = true;
        if (held[code] === "MetaRight") right = true;
      }
      if (name === "MetaLeft") left = direction === "down";
      if (name === "MetaRight") right = direction === "down";
      var meta = left || right || event.metaKey;
      var flags = (event.altKey ? "1" : "0") + (event.ctrlKey ? "1" : "0") +
          (event.shiftKey ? "1" : "0") + (meta ? "1" : "0");
      bridge().toPage("key", direction + "\n" + name + "\n" + flags);
    };
    var hide = function (event) {
      event.stopImmediatePropagation();
      event.preventDefault();
    };
    keys = {
      down: function (event) {
        if (!event.isTrusted || !trusted()) return;
        var code = event.code;
        var name = nameOf(event);
        if (name !== "") {
          held[code] = name;
          hide(event);
          send("down", event, name);
          return;
        }
        // An auto-repeat that lost its name (Alt released first): its key-down ends here.
        var forwardedAs = held[code];
        held[code] = false;
        if (typeof forwardedAs === "string") send("up", event, forwardedAs);
      },
      up: function (event) {
        if (!event.isTrusted || !trusted()) return;
        var code = event.code;
        var was = held[code];
        delete held[code];
        var name = typeof was === "string" ? was : was === false ? "" : nameOf(event);
        if (name === "") return;
        hide(event);
        send("up", event, name);
      }
    };
    Object.defineProperty(window, "veskKeys", { value: keys });
    // The host's own key scripts (the key rules' key-ups when the window stops being active)
    // call veskKey in this world, and only in the document they are meant for
    // (webkit_bridge::documentScript); the key goes on to the page world as a forwarded key
    // does. An "up" ends the key here as well, so a key-down after it counts afresh.
    Object.defineProperty(window, "veskKey", {
      value: function (direction, name, modifiers) {
        if ((direction !== "down" && direction !== "up") || typeof name !== "string") return;
        var target = bridge();
        if (!target) return;
        if (direction === "up") {
          for (var code in held) {
            if (held[code] === name) delete held[code];
          }
        }
        var state = modifiers || {};
        target.toPage("key", direction + "\n" + name + "\n" + (state.alt === true ? "1" : "0") +
            (state.ctrl === true ? "1" : "0") + (state.shift === true ? "1" : "0") +
            (state.meta === true ? "1" : "0"));
      }
    });
  }
  window.addEventListener("keydown", keys.down, true);
  window.addEventListener("keyup", keys.up, true);
})();
)js";

// The page world's taker of the bridge's "key" texts ("key\n<direction>\n<name>\n<flags>", on
// the bridge's page event). A page can replace it, and then only its own keys are lost.
constexpr char kPageScript[] = R"js((function () {
  "use strict";
  if (!window.veskKeyTaker) {
    try {
      Object.defineProperty(window, "veskKeyTaker", {
        value: function (event) {
          var text = event.detail;
          if (typeof text !== "string" || text.slice(0, 4) !== "key\n") return;
          var parts = text.split("\n");
          var flags = parts[3];
          var target = window.veskKey;
          if (typeof target !== "function") return;
          target(parts[1], parts[2], {
            alt: flags[0] === "1", ctrl: flags[1] === "1", shift: flags[2] === "1",
            meta: flags[3] === "1"
          });
        }
      });
    } catch (e) {}
  }
  document.addEventListener("vesk-page", window.veskKeyTaker);
})();
)js";

}  // namespace

std::string keyWorldScript(std::string_view origin) {
  std::string script(kWorldScript);
  const std::string placeholder = "ORIGIN";
  script.replace(script.find(placeholder), placeholder.size(), core::format("%q", origin));
  return script;
}

std::string keyPageScript() { return kPageScript; }

}  // namespace keys
