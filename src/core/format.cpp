/*
 * Expands printf-like formats from typed arguments, so a verb that does not suit its argument
 * cannot misread memory: the argument's own type decides between text and number, and the verb
 * only picks quoting or hexadecimal.
 */
#include "core/format.h"

#include <cstdio>

#include "core/quote.h"

namespace core {
namespace {

std::string numberText(const FormatArg& arg, char verb) {
  char buffer[32];
  // Signed values were widened to 64 bits with their sign, so an int of -1 prints as sixteen f
  // digits.
  if (verb == 'x') {
    // Callers pass codes such as HRESULTs as unsigned values.
    std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(arg.number()));
  } else if (arg.isSigned()) {
    std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(arg.number()));
  } else {
    std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(arg.number()));
  }
  return buffer;
}

std::string argumentText(const FormatArg& arg, char verb) {
  if (arg.isText()) return verb == 'q' ? quote(arg.text()) : std::string(arg.text());
  return numberText(arg, verb);
}

}  // namespace

std::string formatArgs(std::string_view format, std::initializer_list<FormatArg> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    // A single percent sign at the very end is copied as it is.
    if (format[i] != '%' || i + 1 == format.size()) {
      out += format[i];
      continue;
    }
    ++i;
    if (format[i] == '%') {
      out += '%';
      continue;
    }
    const bool zeroPad = format[i] == '0';
    if (zeroPad) ++i;
    size_t width = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      width = width * 10 + static_cast<size_t>(format[i] - '0');
      ++i;
    }
    if (i == format.size()) break;
    const char verb = format[i];
    if (next == args.end()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    std::string text = argumentText(*next++, verb);
    // Pads on the left and never cuts: 255 under %08x becomes 000000ff.
    if (text.size() < width) text.insert(0, width - text.size(), zeroPad ? '0' : ' ');
    out += text;
  }
  return out;
}

}  // namespace core
