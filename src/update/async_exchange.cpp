#include "update/async_exchange.h"

#include <algorithm>
#include <charconv>

namespace update {
namespace {

Error timedOut() { return Error("Zeitüberschreitung"); }
Error cancelled() { return Error("abgebrochen"); }

// A proxy asks for credentials.
constexpr int kProxyAuthenticationRequired = 407;

// Begins `step` and waits for its result, the deadline or the skip's wake-up, whichever comes
// first.
Result<StepResult> runStep(AsyncRequest& request, Step step, std::size_t size,
                           Clock::time_point deadline, const ResponseSink& sink) {
  if (Clock::now() >= deadline) return timedOut();
  if (sink.cancelled()) return cancelled();
  if (MaybeError error = request.begin(step, size); error.failed()) return std::move(error).error();
  for (;;) {
    std::optional<StepResult> result = request.wait(deadline);
    if (result) {
      if (result->step != step) return Error("unerwarteter Abschluss eines HTTP-Schritts");
      if (result->failure) {
        // The client's own time-outs are set to end at the deadline too.
        if (Clock::now() >= deadline) return timedOut();
        return *result->failure;
      }
      return *result;
    }
    if (Clock::now() >= deadline) return timedOut();
    if (sink.cancelled()) return cancelled();
  }
}

}  // namespace

std::optional<std::uint64_t> declaredLength(std::string_view contentLength,
                                            std::string_view contentEncoding) {
  constexpr std::string_view kBlanks = " \t\r\n";
  if (!lengthCountsBody(contentEncoding)) return std::nullopt;
  const std::size_t first = contentLength.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view digits =
      contentLength.substr(first, contentLength.find_last_not_of(kBlanks) - first + 1);
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return length;
}

MaybeError runExchange(AsyncRequest& request, Clock::time_point deadline, std::string& location,
                       ResponseSink& sink) {
  // Registered before the first look at the skip: a skip after that look wakes the wait.
  const SkipSignal::Registration wakeOnSkip(sink.skipSignal(), request);
  // A proxy that asks for credentials is answered once, with the same request sent again; a
  // second 407 goes to the sink like any other status.
  Result<ResponseHead> head = Error("no response");
  for (bool challenged = false;;) {
    for (const Step step : {Step::send, Step::receive}) {
      Result<StepResult> done = runStep(request, step, 0, deadline, sink);
      if (!done) return std::move(done).error();
    }
    head = request.head();
    if (!head) return std::move(head).error();
    if (head->status != kProxyAuthenticationRequired || challenged) break;
    challenged = true;
    if (!request.answerProxyChallenge()) break;
  }
  location = head->location;
  if (!sink.status(head->status)) return cancelled();

  // A body cut short before its declared length is a failure; with compression the length
  // counts the compressed bytes, which the decompressor's own end check covers.
  const std::optional<std::uint64_t> declared =
      declaredLength(head->contentLength, head->contentEncoding);
  if (declared) sink.announced(*declared);
  std::uint64_t received = 0;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    request.limitStep(std::max(left, std::chrono::milliseconds(1)));
    // Only what has arrived: a read of more waits for it, and a server that keeps the connection
    // open after what the sink needs would hold the exchange until the deadline.
    Result<StepResult> available = runStep(request, Step::queryData, 0, deadline, sink);
    if (!available) return std::move(available).error();
    if (available->bytes == 0) break;
    const std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(available->bytes, kReadSize));
    Result<StepResult> read = runStep(request, Step::read, size, deadline, sink);
    if (!read) return std::move(read).error();
    if (read->bytes == 0) break;
    const std::string_view bytes = request.readBytes();
    if (bytes.size() != read->bytes || bytes.size() > size) {
      return Error("unerwarteter Abschluss eines HTTP-Schritts");
    }
    received += bytes.size();
    if (!sink.data(bytes)) return cancelled();
  }
  if (declared && received != *declared) return Error("unvollständige Antwort");
  return std::nullopt;
}

}  // namespace update
