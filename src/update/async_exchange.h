#pragma once
// One GET over a client whose operations complete later, on a thread of the client's own
// (WinHTTP in its asynchronous mode): the order of the steps, the deadline, the skip, and what
// each way of ending reads. Only the thread that runs the exchange begins steps; the deadline
// and the skip end the wait for a step, never the step itself, so the request is closed by that
// same thread once runExchange has returned.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "update/http.h"
#include "update/skip_signal.h"

namespace update {

enum class Step { send, receive, queryData, read };

struct StepResult {
  Step step = Step::send;
  std::uint64_t bytes = 0;         // queryData: bytes available; read: bytes read (0: the end)
  std::optional<Error> failure{};  // the client's text of a failed step
};

struct ResponseHead {
  int status = 0;
  std::string location;
  std::string contentLength;    // as the response names it; empty when it names none
  std::string contentEncoding;  // likewise
};

// One request of the platform's client. Steps run one at a time: a step is begun only once the
// one before it has completed. As a waker it is told of the skip, on the skipping thread.
class AsyncRequest : public SkipWaker {
 public:
  virtual ~AsyncRequest() = default;
  // Begins `step`; a read takes at most `size` bytes. An error: the step did not begin.
  virtual MaybeError begin(Step step, std::size_t size) = 0;
  // The result of the step begun last, once it has completed, or nothing when `until` came
  // first or wake() was called (the step then still runs). A wake is kept: from then on every
  // wait without a result returns at once.
  virtual std::optional<StepResult> wait(Clock::time_point until) = 0;
  // Any thread: ends the wait running now, and every later one that finds no result.
  void wake() override = 0;
  // After the receive step.
  virtual Result<ResponseHead> head() = 0;
  // The bytes of the read that completed last.
  virtual std::string_view readBytes() const = 0;
  // The proxy answered 407: where the client has credentials for it and the proxy takes a
  // scheme they answer, they are set for the next send, to the proxy only; whether they were.
  virtual bool answerProxyChallenge() { return false; }
  // How long the client itself lets the next step of the body wait for the network.
  virtual void limitStep(std::chrono::milliseconds) {}
};

// The most one read takes; only what has arrived is read, so a read never waits for more.
inline constexpr std::size_t kReadSize = 256 * 1024;

// Runs the steps of one exchange: the request out, the head in (`location` receives its
// Location, before `sink.status`), then the body to `sink` until it ends. Outcomes: the deadline
// "Zeitüberschreitung", a skip or a sink that stops "abgebrochen", a body shorter or longer than
// its declared length "unvollständige Antwort", a failed step the client's own text. Each wait
// lasts until the step completes, the deadline comes or the sink's skip signal wakes `request`;
// nothing is looked at in between.
MaybeError runExchange(AsyncRequest& request, Clock::time_point deadline, std::string& location,
                       ResponseSink& sink);

// A Content-Length the sink can check: decimal digits only, blanks around them allowed.
std::optional<std::uint64_t> declaredLength(std::string_view contentLength,
                                            std::string_view contentEncoding);

}  // namespace update
