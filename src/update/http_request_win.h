#pragma once
// One WinHTTP request in the asynchronous mode, as the steps of update/async_exchange.h take
// it, and the WinHTTP functions the update's client calls.
// Windows only; the portable rules are update/http.h and update/async_exchange.h.

#include "core/win32_win.h"
// After windows.h:
#include <winhttp.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "update/async_exchange.h"

namespace update::win {

struct WinHttpApi {
  decltype(&::WinHttpOpen) open;
  decltype(&::WinHttpConnect) connect;
  decltype(&::WinHttpOpenRequest) openRequest;
  decltype(&::WinHttpSetOption) setOption;
  decltype(&::WinHttpSetTimeouts) setTimeouts;
  decltype(&::WinHttpSetStatusCallback) setStatusCallback;
  decltype(&::WinHttpSendRequest) sendRequest;
  decltype(&::WinHttpReceiveResponse) receiveResponse;
  decltype(&::WinHttpQueryHeaders) queryHeaders;
  decltype(&::WinHttpQueryDataAvailable) queryDataAvailable;
  decltype(&::WinHttpReadData) readData;
  decltype(&::WinHttpCloseHandle) closeHandle;
  decltype(&::WinHttpQueryAuthSchemes) queryAuthSchemes;
  decltype(&::WinHttpSetCredentials) setCredentials;

  bool complete() const;
};
const WinHttpApi& winhttp();

struct InternetClose {
  void operator()(HINTERNET handle) const { winhttp().closeHandle(handle); }
};
using InternetHandle = core::win::Owned<InternetClose, HINTERNET>;

struct RequestState;

// WinHTTP's own time-outs for resolving, sending and each step of the body are set this much
// past the deadline: the wait for each step keeps the deadline, and they only end a step that a
// closed request left running.
inline constexpr std::chrono::milliseconds kBackstop{1000};

// Whether WinHTTP has let go of a closed request: until then its callback may still run, so
// the request's parents stay open.
class ClosingWatch {
 public:
  explicit ClosingWatch(std::shared_ptr<RequestState> state) : state_(std::move(state)) {}
  bool closed() const;
  // Waits for it until `until`; whether it came.
  bool waitClosed(Clock::time_point until) const;

 private:
  std::shared_ptr<RequestState> state_;
};

// A request handle of an asynchronous session with our status callback. The per-request state
// that the callback reaches (the result of a step, the read buffer) lives until WinHTTP's last
// callback for the handle (WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING), which may come on a thread
// of WinHTTP's after WinHttpCloseHandle has returned, and until this object has gone.
class WinHttpRequest : public AsyncRequest {
 public:
  // A GET of `target` on `connection`.
  static Result<std::unique_ptr<WinHttpRequest>> open(HINTERNET connection,
                                                      const std::wstring& target, DWORD flags);
  // Closes the request if close() has not.
  ~WinHttpRequest() override;
  WinHttpRequest(const WinHttpRequest&) = delete;
  WinHttpRequest& operator=(const WinHttpRequest&) = delete;

  HINTERNET handle() const { return request_; }
  // Closes the request handle: a step still running ends, its result (if any) comes to nobody.
  // Only the thread that runs the exchange calls this, never while a call on the handle runs.
  ClosingWatch close();

  MaybeError begin(Step step, std::size_t size) override;
  std::optional<StepResult> wait(Clock::time_point until) override;
  void wake() override;
  Result<ResponseHead> head() override;
  std::string_view readBytes() const override;
  void limitStep(std::chrono::milliseconds limit) override;

  // The proxy's user name and password, for answerProxyChallenge; never sent unasked, never to
  // the server.
  void useProxyCredentials(std::wstring user, std::wstring password);
  // Basic only: the scheme the credentials of a proxy address are meant for (libcurl's default
  // too); a proxy that offers none of it is not answered.
  bool answerProxyChallenge() override;

 private:
  WinHttpRequest(HINTERNET request, std::shared_ptr<RequestState> state, DWORD_PTR context,
                 core::win::OwnedHandle woken);

  HINTERNET request_;
  std::shared_ptr<RequestState> state_;
  DWORD_PTR context_;  // what WinHTTP hands the callback: the handle's own reference to state_
  // Set by the skip, on the skipping thread, and never reset: a skipped request's waits end at
  // once. Only the update's thread and the skip use it, never WinHTTP's callback.
  core::win::OwnedHandle woken_;
  std::size_t lastRead_ = 0;
  std::optional<std::pair<std::wstring, std::wstring>> proxyCredentials_;
};

// Request states not yet freed, for the tests: a state lives until HANDLE_CLOSING.
std::size_t liveRequestStates();

}  // namespace update::win
