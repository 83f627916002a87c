#pragma once
// Failures as values: Error, Result<T> and MaybeError, used by every subsystem.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace core {

// A failure as a value: one message text and nothing else.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  bool operator==(const Error&) const = default;

 private:
  std::string message_;
};

// The outcome of an operation that has no value: nothing, or the Error that happened. It has no
// conversion to bool on purpose: `if (x)` means success for Result, and a MaybeError says which
// it asks for (failed()). A caller that does not care writes `(void)` with the reason beside it.
class [[nodiscard]] MaybeError {
 public:
  MaybeError() = default;
  MaybeError(std::nullopt_t) {}
  MaybeError(Error error) : error_(std::move(error)) {}

  bool failed() const { return error_.has_value(); }

  // The error; only when failed().
  const Error& error() const& { return *error_; }
  Error&& error() && { return std::move(*error_); }
  const Error& operator*() const& { return *error_; }
  Error&& operator*() && { return std::move(*error_); }
  const Error* operator->() const { return &*error_; }
  bool operator==(const MaybeError&) const = default;

 private:
  std::optional<Error> error_;
};

// A value or the Error that prevented it. `if (result)` asks for success.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const Error& error() const& { return std::get<1>(state_); }
  Error&& error() && { return std::get<1>(std::move(state_)); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(value()); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace core
