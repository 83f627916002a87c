#pragma once
// Checking a page's file names for the staging (relativeStagingPath, isPlainElement), the same
// rules on both systems. The entry point is staging.h.

#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace transfer {

// Whether `element` may be one element of a path inside a staging folder. Refused: empty, "."
// and "..", the characters : * ? " < > | and slashes, control characters below U+0020, a
// trailing dot or blank, and the Windows device names (CON, PRN, AUX, NUL, COM0-9, LPT0-9,
// CONIN$, CONOUT$, in any letter case, with superscript digits, with an extension). The last
// ones would name a device or another file than the one asked for on Windows; the same rules
// hold on every system so a page meets the same answers everywhere.
bool isPlainElement(std::string_view element);

// The page's relative name ('/' or '\\' between elements) as a relative path whose elements are
// joined by `separator`, or the error "ungültiger Dateiname %q" with the name as given except
// that every backslash shows as '/'.
core::Result<std::string> relativeStagingPath(std::string_view name, char separator);

// The elements joined by `separator`; empty for none.
std::string joinElements(std::span<const std::string> elements, char separator);
// `root` and the elements below it, each after one separator (none doubled after a root that
// ends in one); the full paths that file-system errors name.
std::string pathBelow(const std::string& root, std::span<const std::string> elements,
                      char separator);

// The error for an invalid name or transfer id.
core::Error invalidName(std::string_view shown);

}  // namespace transfer
