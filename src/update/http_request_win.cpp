#include "update/http_request_win.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

namespace update::win {

bool WinHttpApi::complete() const {
  return open && connect && openRequest && setOption && setTimeouts && setStatusCallback &&
         sendRequest && receiveResponse && queryHeaders && queryDataAvailable && readData &&
         closeHandle && queryAuthSchemes && setCredentials;
}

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
        systemFunction<decltype(&::WinHttpSetStatusCallback)>(dll, "WinHttpSetStatusCallback"),
        systemFunction<decltype(&::WinHttpSendRequest)>(dll, "WinHttpSendRequest"),
        systemFunction<decltype(&::WinHttpReceiveResponse)>(dll, "WinHttpReceiveResponse"),
        systemFunction<decltype(&::WinHttpQueryHeaders)>(dll, "WinHttpQueryHeaders"),
        systemFunction<decltype(&::WinHttpQueryDataAvailable)>(dll, "WinHttpQueryDataAvailable"),
        systemFunction<decltype(&::WinHttpReadData)>(dll, "WinHttpReadData"),
        systemFunction<decltype(&::WinHttpCloseHandle)>(dll, "WinHttpCloseHandle"),
        systemFunction<decltype(&::WinHttpQueryAuthSchemes)>(dll, "WinHttpQueryAuthSchemes"),
        systemFunction<decltype(&::WinHttpSetCredentials)>(dll, "WinHttpSetCredentials")};
  }();
  return api;
}

namespace {
std::atomic<std::size_t> liveStates{0};
}  // namespace

std::size_t liveRequestStates() { return liveStates.load(); }

// What a request shares with WinHTTP's callback, which runs on a thread of WinHTTP's or inside
// a call of the update's thread. The callback only records and signals: it calls no WinHTTP
// function and closes nothing.
struct RequestState {
  RequestState() { ++liveStates; }
  ~RequestState() { --liveStates; }
  RequestState(const RequestState&) = delete;
  RequestState& operator=(const RequestState&) = delete;

  HINTERNET request = nullptr;  // set before the callback is; then only read
  core::win::OwnedHandle changed{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  std::vector<char> buffer = std::vector<char>(kReadSize);  // written by WinHTTP during a read
  std::mutex mutex;
  Step running = Step::send;         // under mutex
  std::optional<StepResult> result;  // under mutex
  bool closing = false;              // under mutex: HANDLE_CLOSING has come
};

namespace {

std::optional<Step> stepOfApi(DWORD_PTR api) {
  switch (api) {
    case API_SEND_REQUEST:
      return Step::send;
    case API_RECEIVE_RESPONSE:
      return Step::receive;
    case API_QUERY_DATA_AVAILABLE:
      return Step::queryData;
    case API_READ_DATA:
      return Step::read;
    default:
      return std::nullopt;
  }
}

// The context value is a heap copy of the state's shared_ptr: the handle's own reference,
// dropped with its last callback.
void CALLBACK onStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID information,
                       DWORD length) {
  auto* reference = reinterpret_cast<std::shared_ptr<RequestState>*>(context);
  if (reference == nullptr) return;
  RequestState& state = **reference;
  // Handle values are reused as soon as WinHTTP has let one go; the context tells whose it is,
  // and only the request itself carries our callback.
  if (handle != state.request) return;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    switch (status) {
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        state.result = StepResult{Step::send};
        break;
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        state.result = StepResult{Step::receive};
        break;
      case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        state.result = StepResult{Step::queryData, *static_cast<const DWORD*>(information)};
        break;
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        state.result = StepResult{Step::read, length};
        break;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
        const auto* failed = static_cast<const WINHTTP_ASYNC_RESULT*>(information);
        state.result = StepResult{stepOfApi(failed->dwResult).value_or(state.running), 0,
                                  Error(core::win::errorText(failed->dwError))};
        break;
      }
      case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
        state.closing = true;
        break;
      default:
        return;
    }
    SetEvent(state.changed.get());
  }
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) delete reference;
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

Error lastError() { return Error(core::win::errorText(GetLastError())); }

}  // namespace

bool ClosingWatch::closed() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->closing;
}

bool ClosingWatch::waitClosed(Clock::time_point until) const {
  for (;;) {
    if (closed()) return true;
    const auto now = Clock::now();
    if (now >= until) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    WaitForSingleObject(state_->changed.get(),
                        static_cast<DWORD>(std::min<long long>(left, 60000)));
  }
}

Result<std::unique_ptr<WinHttpRequest>> WinHttpRequest::open(HINTERNET connection,
                                                             const std::wstring& target,
                                                             DWORD flags) {
  const WinHttpApi& api = winhttp();
  auto state = std::make_shared<RequestState>();
  if (!state->changed.valid()) return lastError();
  core::win::OwnedHandle woken(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!woken.valid()) return lastError();
  auto reference = std::make_unique<std::shared_ptr<RequestState>>(state);
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(reference.get());
  // WinHttpCloseHandle promises HANDLE_CLOSING for a handle "created with a non-NULL context
  // value". Whether a value set after WinHttpOpenRequest counts is not said, so the connection
  // (which gets no callback of ours) carries it too, for the request to be created with it.
  if (!api.setOption(connection, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
    return lastError();
  }
  InternetHandle request(api.openRequest(connection, L"GET", target.c_str(), nullptr,
                                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (request.get() == nullptr) return lastError();
  state->request = request.get();
  if (!api.setOption(request.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
    return lastError();  // no callback is set yet: closing it calls nothing of ours
  }
  if (api.setStatusCallback(request.get(), &onStatus,
                            WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                            0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    return lastError();
  }
  // From here on the handle owns `reference`: the callback drops it with HANDLE_CLOSING.
  reference.release();
  return std::unique_ptr<WinHttpRequest>(
      new WinHttpRequest(request.release(), std::move(state), context, std::move(woken)));
}

WinHttpRequest::WinHttpRequest(HINTERNET request, std::shared_ptr<RequestState> state,
                               DWORD_PTR context, core::win::OwnedHandle woken)
    : request_(request), state_(std::move(state)), context_(context), woken_(std::move(woken)) {}

WinHttpRequest::~WinHttpRequest() {
  (void)close();
  if (proxyCredentials_) {
    SecureZeroMemory(proxyCredentials_->second.data(),
                     proxyCredentials_->second.size() * sizeof(wchar_t));
  }
}

void WinHttpRequest::useProxyCredentials(std::wstring user, std::wstring password) {
  proxyCredentials_.emplace(std::move(user), std::move(password));
}

bool WinHttpRequest::answerProxyChallenge() {
  if (!proxyCredentials_ || request_ == nullptr) return false;
  DWORD supported = 0, first = 0, target = 0;
  // Synchronous even in the asynchronous mode: it reads the head already received.
  if (!winhttp().queryAuthSchemes(request_, &supported, &first, &target)) return false;
  if (target != WINHTTP_AUTH_TARGET_PROXY || (supported & WINHTTP_AUTH_SCHEME_BASIC) == 0) {
    return false;
  }
  return winhttp().setCredentials(request_, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                                  proxyCredentials_->first.c_str(),
                                  proxyCredentials_->second.c_str(), nullptr) != FALSE;
}

ClosingWatch WinHttpRequest::close() {
  if (request_ != nullptr) {
    // Closing an asynchronous request is WinHTTP's documented way to end a step still running
    // on it; after the close no thread may use the handle. Whether another thread may close it
    // while this one is inside a call on it is not said, so neither the skip nor the deadline
    // closes anything: they end the wait for the step, and this thread closes the handle
    // between calls.
    winhttp().closeHandle(request_);
    request_ = nullptr;
  }
  return ClosingWatch(state_);
}

MaybeError WinHttpRequest::begin(Step step, std::size_t size) {
  if (request_ == nullptr) return Error("Anfrage geschlossen");
  {
    // Not held across the call: WinHTTP may complete the step inside it, on this thread.
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->running = step;
    state_->result.reset();
  }
  const WinHttpApi& api = winhttp();
  BOOL begun = FALSE;
  switch (step) {
    case Step::send:
      begun = api.sendRequest(request_, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                              0, 0, context_);
      break;
    case Step::receive:
      begun = api.receiveResponse(request_, nullptr);
      break;
    case Step::queryData:
      // In the asynchronous mode the count comes with the callback only.
      begun = api.queryDataAvailable(request_, nullptr);
      break;
    case Step::read:
      begun = api.readData(request_, state_->buffer.data(),
                           static_cast<DWORD>(std::min(size, state_->buffer.size())), nullptr);
      break;
  }
  return begun ? MaybeError() : MaybeError(lastError());
}

std::optional<StepResult> WinHttpRequest::wait(Clock::time_point until) {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      if (state_->result) {
        StepResult result = std::move(*state_->result);
        state_->result.reset();
        if (result.step == Step::read && !result.failure) {
          lastRead_ = static_cast<std::size_t>(std::min<std::uint64_t>(result.bytes, kReadSize));
        }
        return result;
      }
    }
    const auto now = Clock::now();
    if (now >= until) return std::nullopt;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    // A completion, the skip or the deadline, whichever comes first. The step's event comes
    // first in the array: with both set, the completion is taken.
    const HANDLE events[] = {state_->changed.get(), woken_.get()};
    const DWORD woke = WaitForMultipleObjects(2, events, FALSE,
                                              static_cast<DWORD>(std::min<long long>(left, 60000)));
    if (woke == WAIT_OBJECT_0 + 1) return std::nullopt;
    if (woke == WAIT_FAILED) {
      // Not to be waited out in a loop: the step fails with the system's text.
      const Error failure = lastError();
      std::lock_guard<std::mutex> lock(state_->mutex);
      return StepResult{state_->running, 0, failure};
    }
  }
}

void WinHttpRequest::wake() { SetEvent(woken_.get()); }

Result<ResponseHead> WinHttpRequest::head() {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!winhttp().queryHeaders(request_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                              WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                              WINHTTP_NO_HEADER_INDEX)) {
    return lastError();
  }
  ResponseHead head;
  head.status = static_cast<int>(status);
  head.location = core::win::fromWide(header(request_, WINHTTP_QUERY_LOCATION));
  head.contentLength = core::win::fromWide(header(request_, WINHTTP_QUERY_CONTENT_LENGTH));
  head.contentEncoding = core::win::fromWide(header(request_, WINHTTP_QUERY_CONTENT_ENCODING));
  return head;
}

std::string_view WinHttpRequest::readBytes() const {
  return std::string_view(state_->buffer.data(), lastRead_);
}

void WinHttpRequest::limitStep(std::chrono::milliseconds limit) {
  DWORD timeout =
      static_cast<DWORD>(std::clamp<long long>((limit + kBackstop).count(), 1, 0x7fffffff));
  winhttp().setOption(request_, WINHTTP_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
}

}  // namespace update::win
