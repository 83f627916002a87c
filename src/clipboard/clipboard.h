#pragma once
// Received files on the clipboard as files. Platform files: clipboard_win.cpp (on a clipboard
// thread of its own, clipboard_thread.h) and clipboard_linux.cpp (on the display thread).

#include <string>
#include <vector>

#include "core/error.h"

namespace clipboard {

// Puts the files and folders on the clipboard the way a file manager's Copy does, in the order
// given, replacing everything that was there. On Windows the clipboard work runs on a clipboard
// thread of its own (clipboard_thread.h), on Linux on the display thread; either way any thread
// may call this, and it returns once the clipboard holds the list or the hand-over failed.
// Errors: "keine Dateien" for an empty list, "invalid argument" for a path holding a NUL, and the
// clipboard's own failures.
core::MaybeError SetFilesOnClipboard(const std::vector<std::string>& paths);

}  // namespace clipboard
