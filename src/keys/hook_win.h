#pragma once
// The Windows key hook's thread body, apart from startKeyHook so a test can run it with a hook
// type and rules of its own.

#include <functional>

#include "keys/key_rules.h"

namespace keys {

// Installs a system-wide hook of `hookType` whose procedure feeds `rules`, on the calling
// thread, and then waits in GetMessageW for as long as it returns neither 0 nor -1; Windows
// calls the hook procedure there. A failed installation writes "Tastatur-Hook nicht möglich:"
// with the system's message text to the log and returns. `installed` is told the outcome of
// the installation, on this thread, before the wait. One hook thread at a time per process;
// `rules` must outlive the thread.
void runKeyHookThread(int hookType, KeyRules& rules,
                      const std::function<void(bool installed)>& installed = {});

}  // namespace keys
