#pragma once
// Loading the installed browser runtime's DLL, found through its installers' registry entries
// (webview2_runtime.h decides which one) and loaded by full path, once per process.

#include "browserview/webview2_com_win.h"

namespace browserview::webview2 {

// The runtime's entry point for making an environment; null, with the log line that says why,
// when no runtime can be used. Loaded on the first call and kept for the process: every later
// view (session windows) uses the same runtime as the browser process already running, also
// after an update has installed a newer one beside it. A failed attempt is tried again by the
// next call. Any thread.
CreateEnvironmentEntry loadRuntime();

}  // namespace browserview::webview2
