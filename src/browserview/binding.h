#pragma once
// Typed page-callable functions: bind(view, "veskSaveChunk", saveChunk) reads the parameter and
// result types off the C++ function, so no bound function decodes JSON by hand.
//
// Parameters: std::string (a JSON string; null arrives as "") and bool (true/false; null arrives
// as false). Another JSON type rejects the call with the decoder's message and the function is
// not called; a wrong number of arguments rejects with "function arguments mismatch".
// Results: void (null), bool, integers, std::string, JsonText (ready JSON), core::MaybeError
// (null or a rejection) and core::Result<T> of any of these.

#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "browserview/browser_view.h"
#include "browserview/rpc.h"
#include "core/error.h"
#include "core/format.h"
#include "core/json.h"

namespace browserview {

// A result that is already JSON text.
struct JsonText {
  std::string json;
};

namespace binding_detail {

inline std::string_view kindName(core::JsonValue::Kind kind) {
  switch (kind) {
    case core::JsonValue::Kind::null:
      return "null";
    case core::JsonValue::Kind::boolean:
      return "bool";
    case core::JsonValue::Kind::number:
      return "number";
    case core::JsonValue::Kind::string:
      return "string";
    case core::JsonValue::Kind::array:
      return "array";
    case core::JsonValue::Kind::object:
      return "object";
  }
  return "value";
}

inline core::Error typeError(const core::JsonValue& value, std::size_t index,
                             std::string_view type) {
  return core::Error(core::format("json: cannot unmarshal %s into argument %d of type %s",
                                  kindName(value.kind), index + 1, type));
}

template <class T>
struct Argument {
  static_assert(sizeof(T) == 0, "page-callable parameters are std::string or bool");
};

template <>
struct Argument<std::string> {
  // The text is moved out: a chunk's is megabytes long.
  static core::Result<std::string> decode(core::JsonValue& value, std::size_t index) {
    if (value.kind == core::JsonValue::Kind::null) return std::string();
    if (value.kind != core::JsonValue::Kind::string) return typeError(value, index, "string");
    return std::move(value.text);
  }
};

template <>
struct Argument<bool> {
  static core::Result<bool> decode(core::JsonValue& value, std::size_t index) {
    if (value.kind == core::JsonValue::Kind::null) return false;
    if (value.kind != core::JsonValue::Kind::boolean) return typeError(value, index, "bool");
    return value.boolean;
  }
};

inline std::string toJson(bool value) { return value ? "true" : "false"; }
inline std::string toJson(const std::string& value) { return core::encodeJsonString(value); }
inline std::string toJson(const char* value) { return core::encodeJsonString(value); }
inline std::string toJson(const JsonText& value) { return value.json; }
template <std::integral T>
requires(!std::same_as<T, bool>) std::string toJson(T value) { return std::to_string(value); }

template <class R>
struct Outcome {
  template <class F, class Tuple>
  static core::Result<std::string> call(F& fn, Tuple&& args) {
    return toJson(std::apply(fn, std::forward<Tuple>(args)));
  }
};

template <>
struct Outcome<void> {
  template <class F, class Tuple>
  static core::Result<std::string> call(F& fn, Tuple&& args) {
    std::apply(fn, std::forward<Tuple>(args));
    return std::string("null");
  }
};

template <>
struct Outcome<core::MaybeError> {
  template <class F, class Tuple>
  static core::Result<std::string> call(F& fn, Tuple&& args) {
    core::MaybeError error = std::apply(fn, std::forward<Tuple>(args));
    if (error.failed()) return std::move(error).error();
    return std::string("null");
  }
};

template <class T>
struct Outcome<core::Result<T>> {
  template <class F, class Tuple>
  static core::Result<std::string> call(F& fn, Tuple&& args) {
    core::Result<T> result = std::apply(fn, std::forward<Tuple>(args));
    if (!result) return result.error();
    return toJson(*result);
  }
};

template <class... Params>
using DecodedArgs = std::tuple<std::remove_cvref_t<Params>...>;

// Decodes every argument in order; the first one of a wrong type is the error.
template <class... Params, std::size_t... I>
core::MaybeError decodeAll(std::vector<core::JsonValue>& args, DecodedArgs<Params...>& out,
                           std::index_sequence<I...>) {
  core::MaybeError error;
  [[maybe_unused]] const auto one = [&](auto& target, std::size_t index) {
    if (error.failed()) return;
    using T = std::remove_cvref_t<decltype(target)>;
    core::Result<T> decoded = Argument<T>::decode(args[index], index);
    if (decoded) {
      target = std::move(*decoded);
    } else {
      error = decoded.error();
    }
  };
  (one(std::get<I>(out), I), ...);
  return error;
}

template <class R, class... Params>
BoundFunction wrap(std::function<R(Params...)> fn) {
  return
      [fn = std::move(fn)](std::vector<core::JsonValue> args) mutable -> core::Result<std::string> {
        if (args.size() != sizeof...(Params)) return core::Error(rpc::kArgumentsMismatch);
        DecodedArgs<Params...> decoded;
        core::MaybeError error =
            decodeAll<Params...>(args, decoded, std::index_sequence_for<Params...>{});
        if (error.failed()) return std::move(error).error();
        return Outcome<R>::call(fn, std::move(decoded));
      };
}

}  // namespace binding_detail

// A BoundFunction over a typed function (a function pointer, a lambda, any callable whose
// signature std::function can deduce).
template <class F>
BoundFunction makeBoundFunction(F fn) {
  return binding_detail::wrap(std::function(std::move(fn)));
}

template <class F>
void bind(BrowserView& view, std::string name, F fn) {
  view.bind(std::move(name), makeBoundFunction(std::move(fn)));
}

template <class F>
void bind(const std::shared_ptr<BrowserView>& view, std::string name, F fn) {
  bind(*view, std::move(name), std::move(fn));
}

}  // namespace browserview
