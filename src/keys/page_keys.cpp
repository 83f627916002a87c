#include "keys/page_keys.h"

#include "core/format.h"

namespace keys {

namespace {

// Runs at document start, before any script of the page, so its listeners are the first of the
// window's capture phase for every key event; in the bridge's world, so what it uses and keeps
// is its own. document.open() drops the listeners of the document and runs the script again:
// the state and the listeners live on this world's window, so they are the same each time.
// The call goes to the page world through the bridge (veskBridge.toPage), an event dispatched at
// once: veskKey runs inside the key event, in the page's order of key events.
constexpr char kWorldScript[] = R"js((function () {
  "use strict";
  var keys = window.veskKeys;
  if (!keys) {
    // Per key code: true while its key-down went to veskKey, false while the page got it.
    var held = Object.create(null);
    // The name the event forwards under, or "" for none. The engine may give the Meta keys
    // their older codes.
    var nameOf = function (event) {
      switch (event.code) {
        case "Tab": return event.altKey ? "Tab" : "";
        case "Escape": return event.altKey || event.ctrlKey ? "Escape" : "";
        case "MetaLeft": case "OSLeft": return "MetaLeft";
        case "MetaRight": case "OSRight": return "MetaRight";
        default: return "";
      }
    };
    var heldName = function (code) {
      return code === "OSLeft" ? "MetaLeft" : code === "OSRight" ? "MetaRight" : code;
    };
    var send = function (direction, event, name) {
      if (String(self.origin) !== ORIGIN || !window.veskBridge) return;
      // The engine may not show a held Meta key in the event's state; the Meta keys are
      // forwarded keys, so which of them is down is known here (a Meta key's own key-down
      // counts it).
      var left = held.MetaLeft === true || held.OSLeft === true;
      var right = held.MetaRight === true || held.OSRight === true;
      if (name === "MetaLeft") left = direction === "down";
      if (name === "MetaRight") right = direction === "down";
      var meta = left || right || event.metaKey;
      var flags = (event.altKey ? "1" : "0") + (event.ctrlKey ? "1" : "0") +
          (event.shiftKey ? "1" : "0") + (meta ? "1" : "0");
      window.veskBridge.toPage("key", direction + "\n" + name + "\n" + flags);
    };
    var hide = function (event) {
      event.stopImmediatePropagation();
      event.preventDefault();
    };
    keys = {
      down: function (event) {
        if (!event.isTrusted) return;
        var code = event.code;
        var name = nameOf(event);
        if (name !== "") {
          held[code] = true;
          hide(event);
          send("down", event, name);
          return;
        }
        // An auto-repeat that lost its name (Alt released first): its key-down ends here.
        var wasForwarded = held[code] === true;
        held[code] = false;
        if (wasForwarded) send("up", event, heldName(code));
      },
      up: function (event) {
        if (!event.isTrusted) return;
        var code = event.code;
        var was = held[code];
        delete held[code];
        if (was === false || (was !== true && nameOf(event) === "")) return;
        hide(event);
        send("up", event, heldName(code));
      }
    };
    Object.defineProperty(window, "veskKeys", { value: keys });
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
