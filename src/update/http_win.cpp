#include "core/win32_win.h"
// After windows.h:
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <cwchar>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "update/http.h"

namespace update {
namespace {

using core::win::errorText;
using core::win::toWide;

struct WinHttpApi {
  decltype(&::WinHttpOpen) open;
  decltype(&::WinHttpConnect) connect;
  decltype(&::WinHttpOpenRequest) openRequest;
  decltype(&::WinHttpSetOption) setOption;
  decltype(&::WinHttpSetTimeouts) setTimeouts;
  decltype(&::WinHttpSendRequest) sendRequest;
  decltype(&::WinHttpReceiveResponse) receiveResponse;
  decltype(&::WinHttpQueryHeaders) queryHeaders;
  decltype(&::WinHttpQueryDataAvailable) queryDataAvailable;
  decltype(&::WinHttpReadData) readData;
  decltype(&::WinHttpCloseHandle) closeHandle;

  bool complete() const {
    return open && connect && openRequest && setOption && setTimeouts && sendRequest &&
           receiveResponse && queryHeaders && queryDataAvailable && readData && closeHandle;
  }
};

const WinHttpApi& winhttp() {
  static const WinHttpApi api = [] {
    const wchar_t* dll = L"winhttp.dll";
    using core::win::systemFunction;
    return WinHttpApi{
        systemFunction<decltype(&::WinHttpOpen)>(dll, "WinHttpOpen"),
        systemFunction<decltype(&::WinHttpConnect)>(dll, "WinHttpConnect"),
        systemFunction<decltype(&::WinHttpOpenRequest)>(dll, "WinHttpOpenRequest"),
        systemFunction<decltype(&::WinHttpSetOption)>(dll, "WinHttpSetOption"),
        systemFunction<decltype(&::WinHttpSetTimeouts)>(dll, "WinHttpSetTimeouts"),
        systemFunction<decltype(&::WinHttpSendRequest)>(dll, "WinHttpSendRequest"),
        systemFunction<decltype(&::WinHttpReceiveResponse)>(dll, "WinHttpReceiveResponse"),
        systemFunction<decltype(&::WinHttpQueryHeaders)>(dll, "WinHttpQueryHeaders"),
        systemFunction<decltype(&::WinHttpQueryDataAvailable)>(dll, "WinHttpQueryDataAvailable"),
        systemFunction<decltype(&::WinHttpReadData)>(dll, "WinHttpReadData"),
        systemFunction<decltype(&::WinHttpCloseHandle)>(dll, "WinHttpCloseHandle")};
  }();
  return api;
}

struct InternetClose {
  void operator()(HINTERNET handle) const { winhttp().closeHandle(handle); }
};
using InternetHandle = core::win::Owned<InternetClose, HINTERNET>;

Error lastError() { return Error(errorText(GetLastError())); }

// Owns a request handle and closes it at the deadline from a thread of its own, whatever call
// on it is waiting then: WinHTTP's own time-outs count per step (resolving, connecting,
// sending, each read), so together they could outlast the deadline. Closing a request handle
// is WinHTTP's documented way to end a call that waits on it; the call then fails. A sink that
// is cancelled ends the exchange the same way, within a tenth of a second.
class DeadlineGuard {
 public:
  DeadlineGuard(HINTERNET request, Clock::time_point deadline, const ResponseSink& sink)
      : request_(request) {
    if (request_ == nullptr) return;
    watcher_ = std::thread([this, deadline, &sink] {
      std::unique_lock<std::mutex> lock(mutex_);
      for (;;) {
        const Clock::time_point wake =
            std::min(deadline, Clock::now() + std::chrono::milliseconds(100));
        if (changed_.wait_until(lock, wake, [this] { return done_; })) return;
        if (Clock::now() >= deadline) break;
        if (sink.cancelled()) {
          cancelled_ = true;
          break;
        }
      }
      expired_ = true;
      winhttp().closeHandle(request_);
    });
  }
  ~DeadlineGuard() {
    if (watcher_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
      }
      changed_.notify_all();
      watcher_.join();
    }
    if (request_ != nullptr && !expired_) winhttp().closeHandle(request_);
  }
  DeadlineGuard(const DeadlineGuard&) = delete;
  DeadlineGuard& operator=(const DeadlineGuard&) = delete;

  HINTERNET get() const { return request_; }
  bool expired() {
    std::lock_guard<std::mutex> lock(mutex_);
    return expired_;
  }
  // The error of a failed call: the time-out once the deadline closed the handle.
  Error failure() {
    const DWORD code = GetLastError();
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_) return Error("abgebrochen");
    return expired_ ? Error("Zeitüberschreitung") : Error(errorText(code));
  }

 private:
  HINTERNET request_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;       // under mutex_
  bool expired_ = false;    // under mutex_; read alone once the watcher has ended; the handle
                            // is closed
  bool cancelled_ = false;  // under mutex_: closed because the sink was cancelled
  std::thread watcher_;
};

// Milliseconds left until the deadline, as WinHTTP takes them; at least 1.
int remainingMs(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 1, 0x7fffffff));
}

std::wstring header(HINTERNET request, DWORD query) {
  DWORD size = 0;
  winhttp().queryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                         &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!winhttp().queryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                              WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  value.resize(size / sizeof(wchar_t));
  return value;
}

// The WinHTTP session for one proxy ("host:port"), or for direct connections (empty). No
// User-Agent: the requests carry no header of the program's own. The proxy is set on the session
// rather than on each request: Wine's WinHTTP honours only that.
HINTERNET openSession(const std::wstring& proxy) {
  const wchar_t* agent = nullptr;
  HINTERNET session = proxy.empty()
                          ? winhttp().open(agent, WINHTTP_ACCESS_TYPE_NO_PROXY,
                                           WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)
                          : winhttp().open(agent, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                                           WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) return nullptr;
  // WinHTTP asks for gzip and undoes it itself. Where it cannot (before Windows 8.1, and
  // under Wine), gzip is simply not asked for, so the body still arrives as the file's bytes.
  DWORD decompression = WINHTTP_DECOMPRESSION_FLAG_GZIP;
  winhttp().setOption(session, WINHTTP_OPTION_DECOMPRESSION, &decompression, sizeof decompression);
  return session;
}

class WinHttpTransport : public Transport {
 public:
  MaybeError get(const Exchange& exchange, std::string& location, ResponseSink& sink) override {
    const WinHttpApi& api = winhttp();
    if (!api.complete()) return Error("WinHTTP ist nicht verfügbar");
    std::wstring proxyName;
    if (!exchange.proxy.empty()) {
      const std::optional<Url> proxy = parseUrl(exchange.proxy);
      if (!proxy) return Error("ungültiger Proxy");
      Result<std::wstring> name =
          toWide(proxy->host.find(':') != std::string::npos
                     ? "[" + proxy->host + "]:" + std::to_string(proxy->port)
                     : proxy->host + ":" + std::to_string(proxy->port));
      if (!name) return Error("ungültiger Proxy");
      proxyName = std::move(*name);
    }
    std::unique_ptr<InternetHandle>& session = sessions_[proxyName];
    if (!session || session->get() == nullptr) {
      session = std::make_unique<InternetHandle>(openSession(proxyName));
      if (session->get() == nullptr) return lastError();
    }
    Result<std::wstring> host = toWide(exchange.url.host);
    Result<std::wstring> target = toWide(exchange.url.target);
    if (!host || !target) return Error("ungültige Adresse");
    InternetHandle connection(api.connect(session->get(), host->c_str(),
                                          static_cast<INTERNET_PORT>(exchange.url.port), 0));
    if (connection.get() == nullptr) return lastError();
    const DWORD flags =
        WINHTTP_FLAG_ESCAPE_DISABLE | (exchange.url.scheme == "https" ? WINHTTP_FLAG_SECURE : 0);
    if (Clock::now() >= exchange.deadline) return Error("Zeitüberschreitung");
    DeadlineGuard request(api.openRequest(connection.get(), L"GET", target->c_str(), nullptr,
                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags),
                          exchange.deadline, sink);
    if (request.get() == nullptr) return lastError();

    DWORD disable = WINHTTP_DISABLE_REDIRECTS;
    api.setOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
    const int left = remainingMs(exchange.deadline);
    const int connect =
        static_cast<int>(std::min<long long>(left, exchange.connectTimeout.count()));
    if (!api.setTimeouts(request.get(), left, std::max(connect, 1), left, left))
      return request.failure();

    if (!api.sendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                         0, 0, 0) ||
        !api.receiveResponse(request.get(), nullptr)) {
      return request.failure();
    }
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!api.queryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return request.failure();
    }
    location = core::win::fromWide(header(request.get(), WINHTTP_QUERY_LOCATION));
    if (!sink.status(static_cast<int>(status))) return Error("abgebrochen");

    // A body cut short before its declared length is a failure; with compression the length
    // counts the compressed bytes, which the decompressor's own end check covers.
    const std::wstring lengthText = header(request.get(), WINHTTP_QUERY_CONTENT_LENGTH);
    const std::wstring encoding = header(request.get(), WINHTTP_QUERY_CONTENT_ENCODING);
    const bool checkLength =
        !lengthText.empty() && lengthCountsBody(core::win::fromWide(encoding));
    const unsigned long long declared =
        checkLength ? std::wcstoull(lengthText.c_str(), nullptr, 10) : 0;
    if (checkLength) sink.announced(declared);
    unsigned long long received = 0;
    std::vector<char> buffer(256 * 1024);
    for (;;) {
      if (Clock::now() >= exchange.deadline) return Error("Zeitüberschreitung");
      DWORD timeout = static_cast<DWORD>(remainingMs(exchange.deadline));
      api.setOption(request.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
      // Only what has arrived: a read of more waits for it, and a server that keeps the
      // connection open after what the sink needs would hold the exchange until the deadline.
      DWORD available = 0;
      if (!api.queryDataAvailable(request.get(), &available)) return request.failure();
      if (available == 0) break;
      DWORD read = 0;
      if (!api.readData(request.get(), buffer.data(),
                        std::min(available, static_cast<DWORD>(buffer.size())), &read)) {
        return request.failure();
      }
      if (read == 0) break;
      received += read;
      if (!sink.data(std::string_view(buffer.data(), read))) return Error("abgebrochen");
    }
    // A body that seemed to end when the deadline or a cancel closed the request.
    if (request.expired()) return request.failure();
    if (checkLength && received != declared) return Error("unvollständige Antwort");
    return std::nullopt;
  }

 private:
  // By proxy.
  std::map<std::wstring, std::unique_ptr<InternetHandle>> sessions_;
};

}  // namespace

std::unique_ptr<Transport> newPlatformTransport() { return std::make_unique<WinHttpTransport>(); }

}  // namespace update
