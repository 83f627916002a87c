#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace core {

// Joins the elements with `separator` and normalises the result the way the program writes
// paths: no doubled or trailing separators, "." and ".." elements resolved. With '\\' as the
// separator, "/" counts as one too, and a drive ("C:") or UNC ("\\host\share") prefix is kept.
std::string joinPath(std::initializer_list<std::string_view> elements, char separator);
std::string cleanPath(std::string_view path, char separator);

}  // namespace core
