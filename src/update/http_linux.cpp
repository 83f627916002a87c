// Linux: the update's HTTP transport (http.h) over libcurl; the rules it follows (redirects,
// proxies, deadlines) are http.cpp's.

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "core/ascii.h"
#include "update/http.h"
#include "update/libraries_linux.h"

namespace update {
namespace {

// Every call below runs in or under a CurlTransport whose libraries were there when it was made.
const linux_libraries::Libraries& lib() { return *linux_libraries::libraries(); }

// One exchange's state, reached from curl's callbacks.
struct CallbackState {
  CURL* handle;
  std::string& location;
  ResponseSink& sink;
  bool answered = false;
  bool stopped = false;
  bool encoded = false;  // the response's Content-Encoding names a compression

  bool answer() {
    answered = true;
    long code = 0;
    lib().easyGetinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    stopped = !sink.status(static_cast<int>(code));
    if (stopped) return false;
    // With compression the length counts the compressed bytes, not what the sink receives.
    curl_off_t length = -1;
    if (!encoded &&
        lib().easyGetinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0) {
      sink.announced(static_cast<std::uint64_t>(length));
    }
    return true;
  }
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<CallbackState*>(user);
  std::string_view line(data, size * count);
  // Each response (a proxy's CONNECT answer, an interim 100) starts with its status line.
  if (core::startsWithIgnoringAsciiCase(line, "http/")) {
    state.location.clear();
    state.encoded = false;
  }
  if (core::startsWithIgnoringAsciiCase(line, "content-encoding:")) {
    state.encoded = !lengthCountsBody(line.substr(17));
  }
  if (core::startsWithIgnoringAsciiCase(line, "location:")) {
    line.remove_prefix(9);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) {
      line.remove_suffix(1);
    }
    state.location = std::string(line);
  }
  return size * count;
}

size_t onData(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<CallbackState*>(user);
  if (!state.answered && !state.answer()) return 0;
  if (!state.sink.data(std::string_view(data, size * count))) {
    state.stopped = true;
    return 0;
  }
  return size * count;
}

// Ends the multi handle's wait for the network from the skipping thread.
class MultiWaker : public SkipWaker {
 public:
  explicit MultiWaker(CURLM* multi) : multi_(multi) {}
  void wake() override { lib().multiWakeup(multi_); }

 private:
  CURLM* multi_;
};

// Certificates named by SSL_CERT_FILE and SSL_CERT_DIR are trusted besides the system's.
CURLcode addConventionalRoots(CURL*, void* sslContext, void*) {
  X509_STORE* store = lib().SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    lib().X509_STORE_load_file(store, file);
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
    lib().X509_STORE_load_path(store, dir);
  }
  return CURLE_OK;
}

class CurlTransport : public Transport {
 public:
  CurlTransport() {
    // On the update's thread, while the display opens.
    if (linux_libraries::libraries() == nullptr) return;
    static std::once_flag initialised;
    std::call_once(initialised, [] { lib().globalInit(CURL_GLOBAL_DEFAULT); });
    handle_ = lib().easyInit();
    multi_ = lib().multiInit();
  }
  ~CurlTransport() override {
    if (multi_ != nullptr) lib().multiCleanup(multi_);
    if (handle_ != nullptr) lib().easyCleanup(handle_);
  }
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  MaybeError get(const Exchange& exchange, std::string& location, ResponseSink& sink) override {
    if (linux_libraries::libraries() == nullptr) {
      return Error("libcurl nicht geladen: " + linux_libraries::loadError());
    }
    if (handle_ == nullptr) return Error("curl_easy_init fehlgeschlagen");
    if (multi_ == nullptr) return Error("curl_multi_init fehlgeschlagen");
    // The multi handle keeps the connections across requests; the options start afresh.
    lib().easyReset(handle_);
    CallbackState state{handle_, location, sink};
    const std::string url = exchange.url.text();
    const auto remaining = std::max<long long>(
        1, std::chrono::duration_cast<std::chrono::milliseconds>(exchange.deadline - Clock::now())
               .count());
    lib().easySetopt(handle_, CURLOPT_URL, url.c_str());
    lib().easySetopt(handle_, CURLOPT_PROTOCOLS_STR, "http,https");
    lib().easySetopt(handle_, CURLOPT_FOLLOWLOCATION, 0L);
    lib().easySetopt(handle_, CURLOPT_ACCEPT_ENCODING, "gzip");
    // The proxy decided by our rules, never curl's own reading of the environment.
    lib().easySetopt(handle_, CURLOPT_PROXY, exchange.proxy.c_str());
    lib().easySetopt(handle_, CURLOPT_NOPROXY, "");
    lib().easySetopt(handle_, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining));
    lib().easySetopt(handle_, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<long long>(1, exchange.connectTimeout.count())));
    lib().easySetopt(handle_, CURLOPT_NOSIGNAL, 1L);
    lib().easySetopt(handle_, CURLOPT_SSL_VERIFYPEER, 1L);
    lib().easySetopt(handle_, CURLOPT_SSL_VERIFYHOST, 2L);
    lib().easySetopt(handle_, CURLOPT_SSL_CTX_FUNCTION, addConventionalRoots);
    lib().easySetopt(handle_, CURLOPT_BUFFERSIZE, 256L * 1024);
    lib().easySetopt(handle_, CURLOPT_HEADERFUNCTION, onHeader);
    lib().easySetopt(handle_, CURLOPT_HEADERDATA, &state);
    lib().easySetopt(handle_, CURLOPT_WRITEFUNCTION, onData);
    lib().easySetopt(handle_, CURLOPT_WRITEDATA, &state);
    const MaybeError failure = perform(exchange.deadline, sink);
    if (state.stopped || sink.cancelled()) return Error("abgebrochen");
    if (failure.failed()) return failure;
    // A response without a body.
    if (!state.answered && !state.answer()) return Error("abgebrochen");
    return std::nullopt;
  }

 private:
  // Runs the transfer on the multi handle, whose wait for the network the skip wakes: the
  // transfer ends at the skip, not at curl's next look at it.
  MaybeError perform(Clock::time_point deadline, const ResponseSink& sink) {
    if (const CURLMcode added = lib().multiAddHandle(multi_, handle_); added != CURLM_OK) {
      return Error(lib().multiStrerror(added));
    }
    MultiWaker waker(multi_);
    MaybeError failure;
    {
      const SkipSignal::Registration wakeOnSkip(sink.skipSignal(), waker);
      int running = 1;
      while (running > 0 && !sink.cancelled()) {
        if (const CURLMcode step = lib().multiPerform(multi_, &running); step != CURLM_OK) {
          failure = Error(lib().multiStrerror(step));
          break;
        }
        if (running == 0) break;
        // curl shortens the wait for its own time-outs; the deadline is one of them.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        const int wait = static_cast<int>(std::clamp<long long>(left.count(), 1, 60000));
        if (const CURLMcode polled = lib().multiPoll(multi_, nullptr, 0, wait, nullptr);
            polled != CURLM_OK) {
          failure = Error(lib().multiStrerror(polled));
          break;
        }
      }
      int left = 0;
      while (CURLMsg* message = lib().multiInfoRead(multi_, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == handle_ &&
            message->data.result != CURLE_OK) {
          failure = Error(lib().easyStrerror(message->data.result));
        }
      }
    }
    // Ends a transfer the skip left running; its connection is not kept.
    lib().multiRemoveHandle(multi_, handle_);
    return failure;
  }

  CURL* handle_ = nullptr;
  CURLM* multi_ = nullptr;
};

}  // namespace

std::unique_ptr<Transport> newPlatformTransport() { return std::make_unique<CurlTransport>(); }

}  // namespace update
