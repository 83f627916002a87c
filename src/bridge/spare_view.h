#pragma once
// The spare session window: one window per process made ahead, hidden, with the page functions
// and the key capture's scripts already in it (like every session window), so that the next
// veskOpenSession shows its page at once. Made once a page has loaded and the program is idle,
// never during start-up; taken by the next session, then made anew the same way. It is in no
// session table, gets no system key and no page of the server before it is taken; one whose
// page process ends while it waits is made anew; it ends with the process. Portable; the hosts'
// part is browserview/spare_view.h.

#include <string>

#include "bridge/page_functions.h"
#include "browserview/browser_view.h"

namespace bridge {

// Makes the spare for the server on a thread of its own, unless one is ready or on its way or
// the program makes no spares (Program::newSpareView null). A spare that cannot be made is
// given up without a log line: the next session window is then made when asked, and logs.
void prepareSpareSession(const std::string& server, const Program& program);

// prepareSpareSession once the view's next page has loaded and the program is idle.
void prepareSpareAfterLoad(browserview::BrowserView& view, const std::string& server,
                           const Program& program);

// Hands the address to the spare made for this server: true when one was ready; it then shows
// the page as a session window like any other (in the session table from now on, until it
// closes) and the next spare follows once that page has loaded. False: none was ready, and
// nothing changed.
bool takeSpareSession(const std::string& url, const std::string& server);

// Whether a spare is ready to be taken (for tests).
bool spareSessionReady();

}  // namespace bridge
