#pragma once
// Joining and cleaning paths for either system's separator, and Windows' long-path form.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// Joins the elements with `separator` and normalises the result the way the program writes
// paths: no doubled or trailing separators, "." and ".." elements resolved. With '\\' as the
// separator, "/" counts as one too, and a drive ("C:") or UNC ("\\host\share") prefix is kept.
std::string joinPath(std::initializer_list<std::string_view> elements, char separator);
std::string cleanPath(std::string_view path, char separator);

// The form of an absolute Windows path that reaches past MAX_PATH: "C:\a" becomes "\\?\C:\a" and
// "\\host\share\a" becomes "\\?\UNC\host\share\a". Windows takes that form literally (no "/" for
// "\", no "." or ".." resolved), so the path is cleaned first. A path already in that form or in
// the device form ("\\.\"), and one that is not absolute, are returned unchanged. The literal
// reading is the Win32 documentation's ("Naming Files, Paths, and Namespaces").
std::string extendedWindowsPath(std::string_view path);

// The folders that creating `path` with its parents may have to make, from the top down: every
// prefix of the Windows path below its volume. The volume is the drive ("C:"), the server and
// share of a UNC path ("\\host\share"), or either of them in the "\\?\" form; no part of it can
// be made as a folder.
std::vector<std::string> windowsFoldersToCreate(std::string_view path);

}  // namespace core
