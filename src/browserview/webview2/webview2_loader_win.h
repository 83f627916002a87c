#pragma once
// Loading the installed browser runtime's DLL, found through its installers' registry entries
// (../runtime_folder.h, the loader's portable part, decides which one) and loaded by full
// path, once per process. Windows only: part of the Windows host, whose view is
// webview2_view_win.h.

#include "browserview/webview2/webview2_com_win.h"

namespace browserview::webview2 {

// How loadRuntime treats a runtime it loaded before.
enum class RuntimeSearch {
  // Keep it: the view joins the browser process that runs on it.
  keepLoaded,
  // Look in the registry again (no browser of the process is alive, so none is joined): a
  // runtime updated meanwhile is loaded beside the old one and used from then on.
  again,
};

// The runtime's entry point for making an environment; null, with the log line that says why,
// when no runtime can be used. Loaded on the first call and kept for the process: every later
// view (session windows) uses the same runtime as the browser process already running, also
// after an update has installed a newer one beside it. A failed attempt is tried again by the
// next call; a search again that finds nothing usable keeps the loaded runtime. The channels
// are searched in the order WEBVIEW2_RELEASE_CHANNEL_PREFERENCE asks for. Any thread.
CreateEnvironmentEntry loadRuntime(RuntimeSearch search = RuntimeSearch::keepLoaded);

}  // namespace browserview::webview2
