// Linux: the page calls of a WebKitGTK view and the trust of its top document. The bridge's
// script world that carries the calls is webkitgtk_bridge_linux.h; the state is in
// webkitgtk_view_linux.h; the calls' protocol is ../rpc.h.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "browserview/document_view.h"
#include "browserview/rpc.h"
#include "browserview/webkitgtk/webkitgtk_bridge_linux.h"
#include "browserview/webkitgtk/webkitgtk_view_linux.h"
#include "display/display_thread_linux.h"

namespace browserview::webkitgtk {
namespace {

// How many calls of one document onWorldMessage refuses itself, off the owner thread.
constexpr unsigned kEarlyRefusalsPerDocument = 8;

// A message the host does not take: refused through the dispatcher, whose lines are limited to
// one per document; this side sends at most one refusal per document, so a page cannot flood
// the owner thread either. The line is written on the owner thread, in order with the
// document's calls and the start of the next document.
void refuseMessage(ViewState& state, const char* why) {
  if (state.refusalLogged) return;
  state.refusalLogged = true;
  state.loop.post([state = state.shared_from_this(), why] { state->dispatcher.refuse(why); });
}

// The reply of one page call, held by the owner thread's task while the call is answered.
// The reply and its context are engine objects: released on the display thread also when the
// call is never answered (a malformed message, a window closed first, a task loop that ended).
class PendingReply {
 public:
  explicit PendingReply(webkit_bridge::MessageReply reply)
      : reply_(std::make_unique<webkit_bridge::MessageReply>(std::move(reply))) {}
  ~PendingReply() {
    if (reply_ != nullptr) display::post([reply = reply_.release()] { delete reply; });
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  void send(const std::string& text) {  // display thread
    if (reply_ == nullptr) return;
    reply_->send(text);
    reply_.reset();
  }

 private:
  std::unique_ptr<webkit_bridge::MessageReply> reply_;
};

}  // namespace

// A call of the top document, with the origin our own world gives that document. The answer
// goes back as the reply, which WebKit delivers to the document that called or to nobody.
void onWorldMessage(std::optional<webkit_bridge::WorldMessage> message,
                    webkit_bridge::MessageReply reply, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  auto pending = std::make_shared<PendingReply>(std::move(reply));
  if (!message) {
    refuseMessage(*state, "the message is not the bridge's");
    return;
  }
  // A caller the origin alone refuses is answered here and now: the owner thread may still be
  // writing what the document before sent (megabytes of chunks, left behind by a page that went
  // on to another origin), and the refusal needs nothing of it. Its line is still written there,
  // in order with the document's calls. Only a document's first few calls, enough for a page to
  // learn that it may not call: this thread serves every window, and a page that keeps calling
  // waits its turn on its own window's thread as any page does.
  std::optional<rpc::Refusal> refusal;
  if (state->earlyRefusals < kEarlyRefusalsPerDocument) {
    refusal = rpc::refusalByOrigin(message->call, message->origin, state->trust.allowedOrigin());
  }
  if (refusal) {
    ++state->earlyRefusals;
    pending->send(rpc::answerJson(refusal->answer));
    state->loop.post([state = state->shared_from_this(), line = std::move(refusal->line)] {
      state->dispatcher.logOncePerDocument(line);
    });
    return;
  }
  // The call may still wait in the loop when the window closes; the state stays until then.
  state->loop.post([state = state->shared_from_this(), message = std::move(*message), pending] {
    const std::optional<rpc::Answer> answer =
        state->dispatcher.answer(message.call, message.origin);
    if (!answer) return;
    display::post([pending, text = rpc::answerJson(*answer)] { pending->send(text); });
  });
}

namespace {

// The view as document `number` sees it: its scripts go into that document only. The host
// drops a script once it knows of a later document; WebKit runs what it is sent in whatever
// document is shown when the script reaches the page's process, and the document's token keeps
// it out of any later one. The scripts run in the bridge's world, which hands keys on to the
// page world (src/keys/page_keys.cpp).
std::shared_ptr<DocumentView> documentView(const std::shared_ptr<ViewState>& state,
                                           std::uint64_t number, std::string token) {
  std::weak_ptr<ViewState> weak = state;
  return std::make_shared<DocumentView>(
      state->view, windowHandle(*state),
      [weak, number, token = std::move(token)](std::string script) {
        display::post([weak, number, token, script = std::move(script)] {
          const std::shared_ptr<ViewState> shown = weak.lock();
          if (!shown || shown->webView == nullptr || !shown->trust.isShown(number)) return;
          webkit_bridge::evaluateInDocument(shown->webView, token, script);
        });
      });
}

// What our world told of document `number`: the document is trusted if its origin is allowed
// and it is still the one shown.
void identityReported(const std::weak_ptr<ViewState>& weak, std::uint64_t number,
                      std::optional<webkit_bridge::DocumentIdentity> identity) {
  const std::shared_ptr<ViewState> shown = weak.lock();
  if (!shown || !identity || shown->webView == nullptr) return;
  if (shown->trust.originReported(number, identity->origin, [&] {
        return documentView(shown, number, std::move(identity->token));
      })) {
    webkit_bridge::notifyTrustChanged(shown->window);
  }
}

// A new top document is trusted only once our own world has told its origin.
void documentCommitted(ViewState& state) {
  const bool wasTrusted = state.trust.current() != nullptr;
  const std::uint64_t number = state.trust.documentStarted();
  if (wasTrusted) webkit_bridge::notifyTrustChanged(state.window);
  if (state.webView == nullptr) return;
  webkit_bridge::askIdentity(state.webView, [weak = state.weak_from_this(), number](auto identity) {
    identityReported(weak, number, std::move(identity));
  });
}

}  // namespace

void documentGone(ViewState& state) {
  if (state.trust.documentEnded()) webkit_bridge::notifyTrustChanged(state.window);
}

// A new top document: its log limit starts afresh, on both threads. The owner thread learns it
// through its queue, after every message of the document before.
void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* state = static_cast<ViewState*>(data);
  state->refusalLogged = false;
  state->earlyRefusals = 0;
  documentCommitted(*state);
  state->loop.post([state = state->shared_from_this()] { state->dispatcher.documentStarted(); });
}

}  // namespace browserview::webkitgtk
