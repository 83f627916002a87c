#include "browserview/rpc.h"

#include <exception>
#include <utility>

#include "core/ascii.h"
#include "core/format.h"
#include "core/log.h"

namespace browserview::rpc {
namespace {

// The page's table of calls waiting for an answer, made by the first binding script of a
// document and shared by all names. JSON.stringify turns undefined arguments into null; a value
// it cannot write (a cycle, a BigInt) rejects the call in the page without reaching the host.
// Call ids restart in every document, so each document also gets a random id of its own that
// travels with its calls and their answers: an answer meant for a document that is gone (a
// reload while a call was running) names another document and is dropped. A top document
// greets the host with that id and its origin once, before any page script could post, so
// that the host knows which document is shown and whether it is the server's before it takes a
// call, and so that scripts the host sends of its own (keys) can name the document too
// (inDocument): the engine runs such a script in whatever document is shown when it gets
// there, which may already be the next one. The table is frozen before any page
// script runs, so a page cannot take over what it does with another document's answers.
constexpr std::string_view kScriptHead = R"js((function () {
  var NOT_ALLOWED = "Aufruf von dieser Seite nicht erlaubt";
  var rpc = window.veskRpc;
  if (!rpc) {
    var pending = {};
    var next = 1;
    var greeted = false;
    // Read before any page script runs: what the engine says this document's origin is ("null"
    // for an opaque one), for the greeting.
    var origin = String(self.origin);
    var documentId = (function () {
      var bytes = new Uint8Array(16);
      window.crypto.getRandomValues(bytes);
      var text = "";
      for (var i = 0; i < bytes.length; i++) text += (bytes[i] + 256).toString(16).slice(1);
      return text;
    })();
    rpc = {
      start: function (name, args, post) {
        return new Promise(function (resolve, reject) {
          if (window.top !== window) {
            reject(NOT_ALLOWED);
            return;
          }
          var id = next++;
          var message;
          try {
            message = JSON.stringify({ id: id, doc: documentId, name: name, args: args });
          } catch (e) {
            reject(String(e));
            return;
          }
          pending[id] = { resolve: resolve, reject: reject };
          try {
            post(message);
          } catch (e) {
            delete pending[id];
            reject(String(e));
          }
        });
      },
      settle: function (id, ok, text, doc) {
        if (doc !== documentId) return;
        var call = pending[id];
        if (!call) return;
        delete pending[id];
        if (!ok) {
          call.reject(text);
          return;
        }
        var value;
        try {
          value = JSON.parse(text);
        } catch (e) {
          call.reject(String(e));
          return;
        }
        call.resolve(value);
      },
      inDocument: function (doc, script) {
        if (doc === documentId) script();
      },
      greet: function (post) {
        if (greeted || window.top !== window) return;
        greeted = true;
        try {
          post(JSON.stringify({ hello: documentId, origin: origin }));
        } catch (e) {}
      }
    };
    Object.freeze(rpc);
    Object.defineProperty(window, "veskRpc", { value: rpc });
  }
  var name = )js";

constexpr std::string_view kScriptMiddle = R"js(;
  var post = function (message) {
    )js";

constexpr std::string_view kScriptTail = R"js((message);
  };
  window[name] = function () {
    return rpc.start(name, Array.prototype.slice.call(arguments), post);
  };
  rpc.greet(post);
})();
)js";

constexpr std::uint64_t kMaxSafeInteger = (std::uint64_t{1} << 53) - 1;

core::Result<std::uint64_t> callId(const core::JsonValue& value) {
  const auto invalid = [&] {
    return core::Error(
        core::format("call id is not a whole number: %s",
                     value.kind == core::JsonValue::Kind::number ? value.text : "not a number"));
  };
  if (value.kind != core::JsonValue::Kind::number || value.text.empty() || value.text.size() > 16) {
    return invalid();
  }
  std::uint64_t id = 0;
  for (const char c : value.text) {
    if (c < '0' || c > '9') return invalid();
    id = id * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (id > kMaxSafeInteger) return invalid();
  return id;
}

Answer answerOf(std::uint64_t id, bool ok, std::string_view text, std::string_view document) {
  return Answer{id, ok, std::string(text), std::string(document)};
}

// The line for a caller outside the allowed origin, or nullopt when the caller may call.
// Only the origin: the rest of an address may carry a page's secrets.
std::optional<std::string> originRefusalLine(std::string_view callerOrigin,
                                             const std::optional<std::string>& allowedOrigin) {
  if (!allowedOrigin) return std::nullopt;
  const std::optional<std::string> origin = originOf(callerOrigin);
  if (origin && *origin == *allowedOrigin) return std::nullopt;
  return core::format("%s: %q", kCallNotAllowed, origin.value_or(""));
}

// A page's document id is 32 hexadecimal digits; a little room for other senders, no more.
constexpr std::size_t kMaxDocumentId = 64;
// self.origin: a scheme, a host name (at most 253 characters) and a port.
constexpr std::size_t kMaxOrigin = 300;

}  // namespace

// A call that names no document gets an answer that names none, which no page of ours takes.
std::string settleScript(const Answer& answer) {
  std::string script = "window.veskRpc && window.veskRpc.settle(" + std::to_string(answer.id) +
                       ", " + (answer.ok ? "true" : "false") + ", " +
                       core::encodeJsonString(answer.text);
  if (!answer.document.empty()) script += ", " + core::encodeJsonString(answer.document);
  return script + ");";
}

std::string answerJson(const Answer& answer) {
  return "{\"id\":" + std::to_string(answer.id) + ",\"ok\":" + (answer.ok ? "true" : "false") +
         ",\"text\":" + core::encodeJsonString(answer.text) +
         ",\"doc\":" + core::encodeJsonString(answer.document) + "}";
}

std::optional<std::string> originOf(std::string_view url) {
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::nullopt;
  const std::string scheme = core::asciiLowered(url.substr(0, schemeEnd));
  std::string_view defaultPort;
  if (scheme == "http") defaultPort = "80";
  if (scheme == "https") defaultPort = "443";
  if (defaultPort.empty()) return std::nullopt;

  // Browsers end the authority at a backslash too for these schemes.
  std::string_view authority = url.substr(schemeEnd + 3);
  authority = authority.substr(0, authority.find_first_of("/\\?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  if (port.empty()) port = defaultPort;
  unsigned long number = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<unsigned long>(c - '0');
    if (number > 65535) return std::nullopt;
  }
  return scheme + "://" + core::asciiLowered(host) + ":" + std::to_string(number);
}

std::string bindingScript(std::string_view name, std::string_view postExpression) {
  std::string script;
  script.reserve(kScriptHead.size() + kScriptMiddle.size() + kScriptTail.size() + name.size() +
                 postExpression.size() + 8);
  script += kScriptHead;
  script += core::encodeJsonString(name);
  script += kScriptMiddle;
  script += postExpression;
  script += kScriptTail;
  return script;
}

core::Result<Call> parseCall(std::string_view message) {
  core::Result<core::JsonValue> document = core::parseJsonDocument(message);
  if (!document) return document.error();
  if (document->kind != core::JsonValue::Kind::object) {
    return core::Error("the message is not a JSON object");
  }
  const core::JsonValue* id = nullptr;
  const core::JsonValue* name = nullptr;
  const core::JsonValue* documentId = nullptr;
  core::JsonValue* args = nullptr;
  // As with any JSON object read here, a later member of the same key wins.
  for (auto& [key, value] : document->members) {
    if (key == "id") id = &value;
    if (key == "name") name = &value;
    if (key == "args") args = &value;
    if (key == "doc") documentId = &value;
  }
  if (id == nullptr) return core::Error("the message has no call id");
  core::Result<std::uint64_t> number = callId(*id);
  if (!number) return number.error();
  if (name == nullptr || name->kind != core::JsonValue::Kind::string) {
    return core::Error("the message names no function");
  }
  if (args == nullptr || args->kind != core::JsonValue::Kind::array) {
    return core::Error("the message has no argument array");
  }
  if (documentId != nullptr && (documentId->kind != core::JsonValue::Kind::string ||
                                documentId->text.size() > kMaxDocumentId)) {
    return core::Error("the message's document id is not a short text");
  }
  Call call;
  call.id = *number;
  if (documentId != nullptr) call.document = documentId->text;
  call.name = name->text;
  call.args = std::move(args->items);
  return call;
}

std::optional<Greeting> greetingOf(std::string_view message) {
  // A greeting is short; anything long is a call (or nothing) and is parsed as one.
  if (message.size() > kMaxDocumentId + kMaxOrigin + 32) return std::nullopt;
  core::Result<core::JsonValue> document = core::parseJsonDocument(message);
  if (!document || document->kind != core::JsonValue::Kind::object ||
      document->members.size() != 2) {
    return std::nullopt;
  }
  const core::JsonValue* hello = nullptr;
  const core::JsonValue* origin = nullptr;
  for (const auto& [key, value] : document->members) {
    if (key == "hello") hello = &value;
    if (key == "origin") origin = &value;
  }
  if (hello == nullptr || hello->kind != core::JsonValue::Kind::string || hello->text.empty() ||
      hello->text.size() > kMaxDocumentId) {
    return std::nullopt;
  }
  if (origin == nullptr || origin->kind != core::JsonValue::Kind::string || origin->text.empty() ||
      origin->text.size() > kMaxOrigin) {
    return std::nullopt;
  }
  return Greeting{hello->text, origin->text};
}

std::string greetedOrigin(std::string_view greeting, const std::optional<std::string>& source) {
  const std::optional<std::string> origin = originOf(greeting);
  if (!origin || !source || *origin != *source) return "null";
  return *origin;
}

std::optional<Refusal> refusalByOrigin(std::string_view message, std::string_view callerOrigin,
                                       const std::optional<std::string>& allowedOrigin) {
  if (message.size() > kMaxEarlyRefusal) return std::nullopt;
  std::optional<std::string> line = originRefusalLine(callerOrigin, allowedOrigin);
  if (!line || greetingOf(message)) return std::nullopt;
  core::Result<Call> call = parseCall(message);
  if (!call) return std::nullopt;
  return Refusal{answerOf(call->id, false, kCallNotAllowed, call->document), std::move(*line)};
}

std::string inDocumentScript(std::string_view document, std::string_view script) {
  return "window.veskRpc && window.veskRpc.inDocument(" + core::encodeJsonString(document) +
         ", function () {\n" + std::string(script) + ";\n});";
}

std::string resolveScript(std::uint64_t id, std::string_view resultJson,
                          std::string_view document) {
  return settleScript(
      answerOf(id, true, resultJson.empty() ? std::string_view("null") : resultJson, document));
}

std::string rejectScript(std::uint64_t id, std::string_view errorText, std::string_view document) {
  return settleScript(answerOf(id, false, errorText, document));
}

Dispatcher::Dispatcher(std::function<void(const std::string&)> log) : log_(std::move(log)) {
  if (!log_) log_ = [](const std::string& line) { core::writeLog(line); };
}

void Dispatcher::add(std::string name, BoundFunction fn) {
  owner_.check("rpc::Dispatcher::add");
  functions_.insert_or_assign(std::move(name), std::move(fn));
}

std::string Dispatcher::bind(std::string name, BoundFunction fn, std::string_view postExpression) {
  owner_.check("rpc::Dispatcher::bind");
  std::string script = bindingScript(name, postExpression);
  add(std::move(name), std::move(fn));
  return script;
}

void Dispatcher::restrictToOrigin(std::string origin) {
  owner_.check("rpc::Dispatcher::restrictToOrigin");
  allowedOrigin_ = std::move(origin);
}

void Dispatcher::documentStarted() {
  owner_.check("rpc::Dispatcher::documentStarted");
  loggedForDocument_ = false;
  greetedDocument_.reset();
}

void Dispatcher::requireGreeting() {
  owner_.check("rpc::Dispatcher::requireGreeting");
  greetingRequired_ = true;
}

void Dispatcher::documentGreeted(std::string document) {
  owner_.check("rpc::Dispatcher::documentGreeted");
  greetedDocument_ = std::move(document);
}

void Dispatcher::logOncePerDocument(const std::string& line) {
  owner_.check("rpc::Dispatcher::logOncePerDocument");
  if (loggedForDocument_) return;
  loggedForDocument_ = true;
  log_(line);
}

void Dispatcher::refuse(std::string_view why) {
  logOncePerDocument(core::format("invalid RPC message: %s", why));
}

std::optional<std::string> Dispatcher::receive(std::optional<std::string_view> message,
                                               std::string_view callerOrigin) {
  if (!message) {
    owner_.check("rpc::Dispatcher::receive");
    refuse(kNotAText);
    return std::nullopt;
  }
  return handle(*message, callerOrigin);
}

std::optional<std::string> Dispatcher::handle(std::string_view message,
                                              std::string_view callerOrigin) {
  owner_.check("rpc::Dispatcher::handle");
  std::optional<Answer> settled = answer(message, callerOrigin);
  if (!settled) return std::nullopt;
  return settleScript(*settled);
}

std::optional<Answer> Dispatcher::answer(std::string_view message, std::string_view callerOrigin) {
  owner_.check("rpc::Dispatcher::answer");
  // A document's greeting asks nothing: the backend that needs it has taken it already.
  if (greetingOf(message)) return std::nullopt;
  core::Result<Call> call = parseCall(message);
  if (!call) {
    logOncePerDocument(core::format("invalid RPC message: %v", call.error()));
    return std::nullopt;
  }
  const auto reject = [&](std::string_view text) {
    return answerOf(call->id, false, text, call->document);
  };
  // A call of a document that has not greeted (or of another one than greeted) is one the
  // host cannot place: whose it is, and so whether it may run, is not known.
  if (greetingRequired_ && (!greetedDocument_ || call->document != *greetedDocument_)) {
    logOncePerDocument(
        core::format("%s: the calling document did not greet the host", kCallNotAllowed));
    return reject(kCallNotAllowed);
  }
  // The allowed origin is the server's, set by bridge::bindCommon (src/bridge/page_functions.cpp);
  // the keys go only to that origin too (keys::prepareSessionView).
  if (const std::optional<std::string> line = originRefusalLine(callerOrigin, allowedOrigin_)) {
    logOncePerDocument(*line);
    return reject(kCallNotAllowed);
  }
  const auto found = functions_.find(call->name);
  if (found == functions_.end()) {
    return reject(core::format("unbekannte Funktion %q", call->name));
  }
  // A copy: the function may bind further names while it runs.
  const BoundFunction fn = found->second;
  try {
    core::Result<std::string> result = fn(std::move(call->args));
    if (!result) return reject(result.error().message());
    return answerOf(call->id, true, result->empty() ? std::string_view("null") : *result,
                    call->document);
  } catch (const std::exception& e) {
    // Nothing is thrown across the seam to the page: the failure becomes the rejection text.
    return reject(e.what());
  }
}

}  // namespace browserview::rpc
