/*
 * Follows one GET through its redirects until a final response reaches the caller's sink. Each hop
 * is its own exchange on the transport, seen through a filter that holds back a redirect, and its
 * Location is resolved against the current address. One deadline, fixed at the start, spans all
 * hops.
 */
#include "update/http.h"

#include <algorithm>
#include <optional>

#include "core/ascii.h"

namespace update {
namespace {

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Passes the final response on and swallows the body of a redirect.
class RedirectFilter : public ResponseSink {
 public:
  RedirectFilter(ResponseSink& inner, const std::string& location)
      : inner_(inner), location_(location) {}

  // The transport must have filled the location before this call. A redirect status without a
  // Location goes to the sink as the final response.
  bool status(int code) override {
    if (isRedirect(code) && !location_.empty()) {
      redirected_ = true;
      return false;
    }
    return inner_.status(code);
  }
  bool data(std::string_view chunk) override { return inner_.data(chunk); }
  void announced(std::uint64_t total) override { inner_.announced(total); }
  // Without this forwarding the base class would answer null, and a skip could not wake the
  // transport's wait.
  const SkipSignal* skipSignal() const override { return inner_.skipSignal(); }
  bool cancelled() const override { return inner_.cancelled(); }
  bool redirected() const { return redirected_; }

 private:
  ResponseSink& inner_;
  const std::string& location_;
  bool redirected_ = false;
};

}  // namespace

HttpClient::HttpClient(std::unique_ptr<Transport> transport, ProxyEnvironment proxies,
                       std::chrono::milliseconds timeout)
    : transport_(std::move(transport)), proxies_(std::move(proxies)), timeout_(timeout) {}

MaybeError HttpClient::get(std::string_view address, ResponseSink& sink) {
  const Clock::time_point deadline = Clock::now() + timeout_;
  std::optional<Url> url = parseUrl(address);
  if (!url) return Error("ungültige Adresse");
  for (int redirects = 0;; ++redirects) {
    if (sink.cancelled()) return Error("abgebrochen");
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return Error("Zeitüberschreitung");
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // With 12 s left, the connect limit is 12 s instead of 30.
    Exchange exchange{*url, proxyFor(*url, proxies_), deadline,
                      std::min<std::chrono::milliseconds>(kConnectTimeout, remaining)};
    std::string location;
    RedirectFilter filter(sink, location);
    MaybeError error = transport_->get(exchange, location, filter);
    // Tested before the error is used: the filter ends a redirect by returning false, which the
    // transport reports as a failure the caller must not see.
    if (!filter.redirected()) return error;
    // Counted from 0, so ten redirects are followed and the eleventh fails.
    if (redirects == kMaxRedirects) return Error("zu viele Weiterleitungen");
    std::optional<Url> next = resolveReference(*url, location);
    if (!next) return Error("ungültige Adresse");
    // The program file and its hash would travel unprotected from there on.
    if (url->scheme == "https" && next->scheme != "https") {
      return Error("Weiterleitung von https auf http abgelehnt");
    }
    url = std::move(next);
  }
}

bool lengthCountsBody(std::string_view contentEncoding) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const std::size_t first = contentEncoding.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return true;
  const std::size_t last = contentEncoding.find_last_not_of(kBlanks);
  // For " Identity\r\n" first is 1 and last is 8, so the eight letters match; "identity, gzip"
  // does not.
  return core::equalsIgnoringAsciiCase(contentEncoding.substr(first, last - first + 1), "identity");
}

}  // namespace update
