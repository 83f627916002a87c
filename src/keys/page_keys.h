#pragma once
// Linux: the session page's own end of the key capture. The capture lets a withheld key go on
// into the session window in front (the window system never gets it: the window holds the
// system's shortcuts), so the engine delivers it to the page as a DOM key event in one stream
// with the page's other key events. A script of the bridge's own script world, where page
// scripts can neither see nor replace anything, turns it into the page's veskKey call inside
// that event and hides it from the page's own handlers. It names keys by the rules of
// key_rules.h from the DOM event itself (Tab with Alt, Escape with Alt or Ctrl, either Meta key;
// a key-up goes where its key-down went), so it needs nothing from the host while keys arrive.
// The host's own key scripts (key_rules.h: the key-ups when the window stops being active) go
// into that world of the one document they are for and call its `window.veskKey`, which hands
// the key to the page world the same way.

#include <string>
#include <string_view>

namespace keys {

// The script of the bridge's world for a session window whose documents of `origin` (originOf
// form) get the keys; a document of any other origin gets them as any page does.
std::string keyWorldScript(std::string_view origin);

// The page world's part: takes what the world script hands over and calls window.veskKey.
std::string keyPageScript();

}  // namespace keys
