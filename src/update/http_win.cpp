// Windows: the update's HTTP transport (http.h) over WinHTTP's asynchronous requests
// (http_request_win.h); the rules it follows are http.cpp's.

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "update/async_exchange.h"
#include "update/http.h"
#include "update/http_request_win.h"
#include "update/proxy_credentials.h"

namespace update {
namespace {

using core::win::toWide;
using win::ClosingWatch;
using win::InternetHandle;
using win::winhttp;
using win::WinHttpRequest;

Error lastError() { return Error(core::win::errorText(GetLastError())); }

// Milliseconds left until the deadline, as WinHTTP takes them; at least 1.
int remainingMs(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 1, 0x7fffffff));
}

// How long dropping the client waits for WinHTTP to let go of requests closed while a step of
// theirs still ran.
constexpr std::chrono::milliseconds kClosingWait{250};

// The WinHTTP session for one proxy ("host:port"), or for direct connections (empty), in the
// asynchronous mode: no call waits for the network, so the update's own thread waits for a
// step's completion together with the deadline and the skip, and a request is closed only by
// that thread, never from another while a call on it runs (WinHTTP forbids that for
// synchronous requests: the handle value may already be reused). No User-Agent: the requests
// carry no header of the program's own. The proxy is set on the session rather than on each
// request: Wine's WinHTTP honours only that.
HINTERNET openSession(const std::wstring& proxy) {
  const wchar_t* agent = nullptr;
  HINTERNET session =
      proxy.empty() ? winhttp().open(agent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC)
                    : winhttp().open(agent, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                                     WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (session == nullptr) return nullptr;
  // WinHTTP asks for gzip and undoes it itself. Where it cannot (before Windows 8.1, and
  // under Wine), gzip is simply not asked for, so the body still arrives as the file's bytes.
  DWORD decompression = WINHTTP_DECOMPRESSION_FLAG_GZIP;
  winhttp().setOption(session, WINHTTP_OPTION_DECOMPRESSION, &decompression, sizeof decompression);
  return session;
}

class WinHttpTransport : public Transport {
 public:
  ~WinHttpTransport() override {
    const Clock::time_point until = Clock::now() + kClosingWait;
    bool released = false;
    for (Closed& request : closed_) {
      if (!request.closing.waitClosed(until)) {
        // WinHTTP still holds the request (Wine ends a step only when the network does): its
        // connection and session stay open rather than be closed under it. Once, at the end
        // of the update.
        request.connection.release();
        released = true;
      }
    }
    if (released) {
      for (auto& entry : sessions_) entry.second.release();
    }
  }

  MaybeError get(const Exchange& exchange, std::string& location, ResponseSink& sink) override {
    if (!winhttp().complete()) return Error("WinHTTP ist nicht verfügbar");
    dropLetGo();
    std::wstring proxyName;
    std::optional<ProxyCredentials> credentials;
    if (!exchange.proxy.empty()) {
      credentials = proxyCredentials(exchange.proxy);
      const std::optional<Url> proxy = parseUrl(exchange.proxy);
      if (!proxy) return Error("ungültiger Proxy");
      Result<std::wstring> name =
          toWide(proxy->host.find(':') != std::string::npos
                     ? "[" + proxy->host + "]:" + std::to_string(proxy->port)
                     : proxy->host + ":" + std::to_string(proxy->port));
      if (!name) return Error("ungültiger Proxy");
      proxyName = std::move(*name);
    }
    InternetHandle& session = sessions_[proxyName];
    if (session.get() == nullptr) {
      session = InternetHandle(openSession(proxyName));
      if (session.get() == nullptr) return lastError();
    }
    Result<std::wstring> host = toWide(exchange.url.host);
    Result<std::wstring> target = toWide(exchange.url.target);
    if (!host || !target) return Error("ungültige Adresse");
    InternetHandle connection(winhttp().connect(session.get(), host->c_str(),
                                                static_cast<INTERNET_PORT>(exchange.url.port), 0));
    if (connection.get() == nullptr) return lastError();
    const DWORD flags =
        WINHTTP_FLAG_ESCAPE_DISABLE | (exchange.url.scheme == "https" ? WINHTTP_FLAG_SECURE : 0);
    if (Clock::now() >= exchange.deadline) return Error("Zeitüberschreitung");
    Result<std::unique_ptr<WinHttpRequest>> request =
        WinHttpRequest::open(connection.get(), *target, flags);
    if (!request) return std::move(request).error();
    if (credentials) {
      Result<std::wstring> user = toWide(credentials->user);
      Result<std::wstring> password = toWide(credentials->password);
      if (!user || !password) return Error("ungültiger Proxy");
      (*request)->useProxyCredentials(std::move(*user), std::move(*password));
    }
    MaybeError outcome = run(**request, exchange, location, sink);
    ClosingWatch closing = (*request)->close();
    if (!closing.closed()) closed_.push_back(Closed{std::move(closing), std::move(connection)});
    return outcome;
  }

 private:
  // A request closed while WinHTTP still held it, with the connection it came from.
  struct Closed {
    ClosingWatch closing;
    InternetHandle connection;
  };

  static MaybeError run(WinHttpRequest& request, const Exchange& exchange, std::string& location,
                        ResponseSink& sink) {
    DWORD disable = WINHTTP_DISABLE_REDIRECTS;
    winhttp().setOption(request.handle(), WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
    // WinHTTP's own time-outs count per step (resolving, connecting, sending, each read); the
    // deadline is kept by the wait for each step, so they are a backstop past it, except the
    // connection's limit when that ends before the deadline.
    const int left = remainingMs(exchange.deadline);
    const int backstop = static_cast<int>(
        std::min<long long>(static_cast<long long>(left) + win::kBackstop.count(), 0x7fffffff));
    const int connect =
        exchange.connectTimeout.count() < left
            ? static_cast<int>(std::max<long long>(exchange.connectTimeout.count(), 1))
            : backstop;
    if (!winhttp().setTimeouts(request.handle(), backstop, connect, backstop, backstop)) {
      return lastError();
    }
    return runExchange(request, exchange.deadline, location, sink);
  }

  // Closes the connections of requests WinHTTP has let go of since.
  void dropLetGo() {
    std::erase_if(closed_, [](const Closed& request) { return request.closing.closed(); });
  }

  // By proxy. Declared first: dropped last, after the connections made in them.
  std::map<std::wstring, InternetHandle> sessions_;
  std::vector<Closed> closed_;
};

}  // namespace

std::unique_ptr<Transport> newPlatformTransport() { return std::make_unique<WinHttpTransport>(); }

}  // namespace update
