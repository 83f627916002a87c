#pragma once
// A window title as the page gave it, cut to a length every window system takes. Portable;
// both hosts set their titles through windowTitle().

#include <cstddef>
#include <string>
#include <string_view>

namespace browserview {

// Window systems refuse or choke on very long titles (an X server ends the connection), and a
// page chooses the title.
inline constexpr std::size_t kMaxTitleCharacters = 1024;

// The title a window shows for the text a caller asked for: empty when it holds a NUL (the
// system would cut it there), invalid UTF-8 replaced by U+FFFD, cut after kMaxTitleCharacters
// whole characters.
std::string windowTitle(std::string_view title);

}  // namespace browserview
