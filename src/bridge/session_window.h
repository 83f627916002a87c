#pragma once
// A session window: a window of its own on a thread of its own, from creation to close.

#include <memory>
#include <string>

#include "bridge/page_functions.h"
#include "browserview/browser_view.h"

namespace bridge {

// The title a session window starts with (an EN DASH between the two parts).
inline constexpr char kSessionWindowTitle[] = "Vesk Viruve \u2013 Sitzung";
inline constexpr unsigned kSessionWindowWidth = 1400;
inline constexpr unsigned kSessionWindowHeight = 900;
inline constexpr char kSessionWindowFailed[] = "Sitzungsfenster konnte nicht erstellt werden";

// Runs one session window on the calling thread, a new one that does nothing else: creates the
// window, equips it (bindCommon with the same server), enters it in the session table while it
// is open, loads url and runs the window until it is closed. Returns at once, after one log
// line, when no window can be created.
void openSessionWindow(const std::string& url, const std::string& server, const Program& program);

// What every session window gets before its first navigation, the spare made ahead too: the
// page functions (bindCommon with the same server) and the key capture's part.
void equipSessionWindow(const std::shared_ptr<browserview::BrowserView>& view,
                        const std::string& server, const Program& program);

// Keeps a window in the session table from construction until it is destroyed, and lets the key
// capture forget it then. Made and destroyed on the window's own thread.
class SessionRegistration {
 public:
  explicit SessionRegistration(std::shared_ptr<browserview::BrowserView> view);
  ~SessionRegistration();
  SessionRegistration(const SessionRegistration&) = delete;
  SessionRegistration& operator=(const SessionRegistration&) = delete;

 private:
  std::shared_ptr<browserview::BrowserView> view_;
};

}  // namespace bridge
