#pragma once
// Printf-style formatting of log lines and error texts (%s, %v, %q, %d, %x).

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/error.h"

namespace core {

// One argument of format(): a text (an Error gives its message) or an integer.
class FormatArg {
 public:
  FormatArg(std::string_view text) : text_(text), isText_(true) {}
  FormatArg(const std::string& text) : text_(text), isText_(true) {}
  FormatArg(const char* text) : text_(text), isText_(true) {}
  FormatArg(const Error& error) : text_(error.message()), isText_(true) {}
  template <std::integral T>
  FormatArg(T number)
      : number_(static_cast<std::int64_t>(number)),
        isText_(false),
        isSigned_(std::is_signed_v<T>) {}

  std::string_view text() const { return text_; }
  bool isText() const { return isText_; }
  std::int64_t number() const { return number_; }
  bool isSigned() const { return isSigned_; }

 private:
  std::string_view text_;
  std::int64_t number_ = 0;
  bool isText_;
  bool isSigned_ = false;
};

// printf-style formatting with the verbs the program uses: %s and %v (text), %q (quoted text),
// %d (decimal), %x (hexadecimal, lower case; with width and 0 flag as in %08x) and %%.
std::string formatArgs(std::string_view format, std::initializer_list<FormatArg> args);

template <class... Args>
std::string format(std::string_view fmt, const Args&... args) {
  return formatArgs(fmt, {FormatArg(args)...});
}

}  // namespace core
