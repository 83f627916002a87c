#pragma once
// The clipboard's file-list formats, built from the paths alone.
// Windows' formats: fileDropPayload and dropEffectPayload (clipboard_win.cpp). Linux' formats:
// uriList and copiedFilesList (clipboard_linux.cpp). Portable, so both are tested everywhere.

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace clipboard {

// Both systems: "keine Dateien" for an empty list, "invalid argument" when a path holds a NUL;
// none otherwise.
core::MaybeError checkPaths(const std::vector<std::string>& paths);

// Windows: the file-drop block: a 20-byte header (list offset 20, point 0/0, not client area, wide
// names), each path in UTF-16LE with a NUL, and one more NUL closing the list.
core::Result<std::string> fileDropPayload(const std::vector<std::string>& paths);

// Windows: the drop effect "copy" (1) as four little-endian bytes.
std::string dropEffectPayload();

// Linux: a file URI for an absolute path: "file://" and the path with every byte outside the
// unreserved characters and "/" percent-encoded.
std::string fileUri(std::string_view path);
// Linux: text/uri-list, one URI per line, each line ending in CR LF.
std::string uriList(const std::vector<std::string>& paths);
// Linux: x-special/gnome-copied-files, "copy", then one URI per line, no line break at the end.
std::string copiedFilesList(const std::vector<std::string>& paths);

}  // namespace clipboard
