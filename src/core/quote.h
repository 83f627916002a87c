#pragma once
// Go-style %q quoting and control escapes for outside text in log lines and errors
// (printable table in printable_table.inc, made by tools/gen_printable_table.py).

#include <string>
#include <string_view>

namespace core {

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool isPrintable(char32_t rune);

// The text as a double-quoted literal the way Go's %q writes it: backslash before " and \,
// \a \b \f \n \r \t \v, \xHH for other control bytes and for each byte of invalid UTF-8,
// \uHHHH or \UHHHHHHHH for other non-printable characters; printable ones stay as they are.
std::string quote(std::string_view text);

// The text with its control characters (below U+0020, U+007F) and the line and paragraph
// separators U+2028 and U+2029 written as the escapes of quote(), and nothing else changed: for
// outside text in a log line, which must not start a line of its own or reach a terminal as a
// command.
std::string escapeControls(std::string_view text);

}  // namespace core
