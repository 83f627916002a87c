#pragma once
// A session window: a window of its own on a thread of its own, from creation to close.

#include <string>

#include "bridge/page_functions.h"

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

}  // namespace bridge
