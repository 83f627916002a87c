#pragma once
// How a page calls a function of the host, shared by every browser engine backend.
//
// The page side: a start-up script per bound name defines window[name] as a function that
// returns a Promise. It sends one JSON text {"id":<n>,"doc":"<document>","name":"<name>",
// "args":[...]} to the host; ids count up per document, shared by all names, and "doc" is a
// random id of the document, which a top document also posts once as it starts, before any
// page script runs, as its greeting {"hello":"<document>","origin":"<self.origin>"}. The host
// answers by evaluating a script that settles the promise of that id in that document: resolved
// with the result's JSON value (null when there is none), or rejected with the error's message text
// (a string, not an Error object). A document drops answers that name another document; the hosts
// themselves send an answer only into the document that called. A call made in a frame is rejected
// at once in the page with kCallNotAllowed: only top documents may call, and an engine may not even
// deliver a frame's message to the host, which would leave its promise unsettled.
//
// Where each host receives calls: WebView2View::onMessage (webview2/webview2_view_win.cpp) and
// onWorldMessage (webkitgtk/webkitgtk_page_calls_linux.cpp), both into Dispatcher::answer below.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browserview/browser_view.h"
#include "browserview/owner_thread.h"
#include "core/error.h"
#include "core/json.h"

namespace browserview::rpc {

// The rejection text for a call with too few or too many arguments.
inline constexpr char kArgumentsMismatch[] = "function arguments mismatch";
// The rejection text for a call from a document the functions are not meant for.
inline constexpr char kCallNotAllowed[] = "Aufruf von dieser Seite nicht erlaubt";
// Why a page message that is not a text (a page can post any value) is refused.
inline constexpr char kNotAText[] = "the message is not a text";

// The origin of an absolute http(s) address as "scheme://host:port": scheme and host in lower
// case, the default port written out, user information dropped. nullopt for anything else
// (another scheme, no host, a bad port), which matches no origin.
std::optional<std::string> originOf(std::string_view url);

// JavaScript that defines window[name]. postExpression is the platform's function that takes
// the message text, e.g. "window.chrome.webview.postMessage"; it is called as a method, so
// `this` stays right.
std::string bindingScript(std::string_view name, std::string_view postExpression);

// One decoded page message.
struct Call {
  std::uint64_t id = 0;
  std::string document;  // the sending document's id; empty when the message names none
  std::string name;
  std::vector<core::JsonValue> args;
};
// Fails for anything but an object with a whole-number id (0 to 2^53-1, as a page's counter
// can hold it), a string name and an args array; a "doc" member must be a text of at most 64
// bytes.
core::Result<Call> parseCall(std::string_view message);

// The host's answer to one call: resolve with the JSON `text`, or reject with the text.
struct Answer {
  std::uint64_t id = 0;
  bool ok = false;
  std::string text;
  std::string document;  // Call::document of the call
};
// The script that settles the answer's promise in its document.
std::string settleScript(const Answer& answer);
// The answer as one JSON object {"id":<n>,"ok":<bool>,"text":"<text>","doc":"<document>"}, for
// a backend whose answers reach the page as data rather than as a script.
std::string answerJson(const Answer& answer);

// A call refused for its caller's origin alone, as Dispatcher::answer refuses it, and the line
// the dispatcher logs for it once per document (Dispatcher::logOncePerDocument). Read without
// the dispatcher, on whichever thread receives the messages: a backend whose owner thread may
// still be busy with the calls of the document before (a page that sent megabytes and left)
// answers such a refusal at once instead of behind them. nullopt for every message the
// dispatcher must see: a greeting, a malformed message, a caller of the allowed origin (any
// caller while none is set), and a message longer than kMaxEarlyRefusal, which is not read
// off the owner thread.
struct Refusal {
  Answer answer;
  std::string line;
};
inline constexpr std::size_t kMaxEarlyRefusal = 64 * 1024;
std::optional<Refusal> refusalByOrigin(std::string_view message, std::string_view callerOrigin,
                                       const std::optional<std::string>& allowedOrigin);

// A top document's greeting, {"hello":"<document>","origin":"<origin>"}, which its binding
// script posts once as it starts, before any page script runs: the document's id
// (Call::document of its calls) and its self.origin ("null" for an opaque one), or nullopt for
// any other message. The dispatcher drops greetings unanswered; a backend that needs them
// (WebView2View::onMessage) takes them first: the id for inDocumentScript and for
// Dispatcher::documentGreeted, the origin for greetedOrigin.
struct Greeting {
  std::string document;
  std::string origin;
};
std::optional<Greeting> greetingOf(std::string_view message);

// The origin (originOf form) a document has by its greeting's origin and the origin of the
// address its messages come from (the engine's, originOf form): the origin when both name the
// same, else "null", which no allowed origin matches.
std::string greetedOrigin(std::string_view greeting, const std::optional<std::string>& source);

// A script that runs `script` (statements) only in the document of id `document`: the engine
// runs a script in whatever document is shown when it gets there, so a script meant for a
// document that has just been replaced does nothing in the next one.
std::string inDocumentScript(std::string_view document, std::string_view script);

// Scripts that settle the promise of call `id` of the document `document` (Call::document). A
// result that is not valid JSON rejects instead.
std::string resolveScript(std::uint64_t id, std::string_view resultJson,
                          std::string_view document = {});
std::string rejectScript(std::uint64_t id, std::string_view errorText,
                         std::string_view document = {});

// The bound functions of one view, and what every backend does with the page's messages. It
// belongs to the thread that made it (the view's owner thread); every member must be called
// there (checked, see owner_thread.h).
class Dispatcher {
 public:
  // `log` receives the lines the dispatcher writes; by default the program's log.
  explicit Dispatcher(std::function<void(const std::string&)> log = nullptr);

  // A later function of the same name replaces the earlier one.
  void add(std::string name, BoundFunction fn);

  // Binding a name: adds the function and returns the start-up script that gives later
  // documents window[name] (bindingScript over the backend's postExpression). The backend adds
  // that script the way it adds any other.
  std::string bind(std::string name, BoundFunction fn, std::string_view postExpression);

  // Only documents whose address has this origin (originOf form) may call from now on.
  void restrictToOrigin(std::string origin);

  // The view's top document was replaced: the log limit of the next one starts afresh, and
  // (with requireGreeting) the next one has not greeted yet.
  void documentStarted();

  // From now on a call is taken only from the document that greeted since the last
  // documentStarted(), and only when it names that document; any other is refused with
  // kCallNotAllowed. For a backend whose engine cannot say which document sent a message.
  void requireGreeting();
  // The current top document greeted with this id (Greeting::document).
  void documentGreeted(std::string document);

  // Decodes one page message of the document whose origin is callerOrigin, calls its function
  // and returns the script that settles the page's promise. Both hosts pass the origin as their
  // engine tells it (Linux: the bridge world's self.origin; Windows: originOf of the message's
  // source address); it is compared in originOf form. A call from a document outside the
  // allowed origin is refused with kCallNotAllowed. A malformed message is logged as
  // "invalid RPC message: %v" and gets no answer (nullopt).
  std::optional<std::string> handle(std::string_view message, std::string_view callerOrigin);
  // The same, with the answer as data (settleScript or answerJson make it the page's).
  std::optional<Answer> answer(std::string_view message, std::string_view callerOrigin);

  // A page message as the engine delivers it: nullopt when it was not a text, which is refused
  // (kNotAText) and gets no answer; a text goes on as in handle().
  std::optional<std::string> receive(std::optional<std::string_view> message,
                                     std::string_view callerOrigin);

  // Logs "invalid RPC message: <why>" for a message the backend does not hand on, under the
  // same limit as the dispatcher's own lines.
  void refuse(std::string_view why);

  // Logs a line about the current document's messages; one per document, so a page cannot
  // flood the log.
  void logOncePerDocument(const std::string& line);

 private:
  OwnerThread owner_;
  std::function<void(const std::string&)> log_;
  std::map<std::string, BoundFunction, std::less<>> functions_;
  std::optional<std::string> allowedOrigin_;
  bool loggedForDocument_ = false;
  bool greetingRequired_ = false;
  std::optional<std::string> greetedDocument_;
};

}  // namespace browserview::rpc
