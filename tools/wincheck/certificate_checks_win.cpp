/*
 * Checks on Windows that a server with a certificate nobody vouches for is refused by three
 * clients: plain WinHTTP, the update client and the browser view. A local TLS server lives for the
 * whole run, and its counters of handshakes and served pages tell a refusal from a connection that
 * never arrived. The two refusals are measured first, then one fetch with the certificate's errors
 * ignored shows that the server works, and last the window check runs against the same server.
 * Each of the three named checks gets its entry on every path, as passed, failed or skipped, so a
 * missing server or Wine never makes one vanish silently.
 */
#include "certificate_checks_win.h"

#include <windows.h>
//
#include <winhttp.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "browserview/binding.h"
#include "browserview/browser_view.h"
#include "browserview/navigation_policy.h"
#include "browserview/rpc.h"
#include "check_view_win.h"
#include "core/win32_win.h"
#include "tls_server_win.h"
#include "update/http.h"

namespace wincheck {
namespace {

using namespace std::chrono_literals;

// The page calls as soon as it runs: if it ran, it was shown.
constexpr char kUntrustedPage[] =
    "<!doctype html><title>wincheck Zertifikat</title>"
    "<script>window.wincheckSeen('geladen')</script>";

struct CloseInternet {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using OwnedInternet = core::win::Owned<CloseInternet, HINTERNET>;

// A failed step returns before the headers are read, so with `error` set, `status` is 0 and `body`
// empty.
struct Fetched {
  DWORD error = 0;  // of the step that failed; 0: none did
  DWORD status = 0;
  std::string body;
};

// One GET with plain WinHTTP. `ignoreCertificate`: the certificate's errors are let through,
// which only this check does, to show that behind the refusal stands a working server.
Fetched fetch(unsigned short port, bool ignoreCertificate) {
  Fetched result;
  // Reads the error while the handles are still open: the return value is built before their
  // destructors run, so WinHttpCloseHandle can't overwrite the code. Call it directly after the
  // failing function, with nothing in between.
  const auto failed = [&result] {
    result.error = GetLastError();
    return result;
  };
  const OwnedInternet session(WinHttpOpen(L"wincheck", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                          WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session.valid()) return failed();
  WinHttpSetTimeouts(session.get(), 10000, 10000, 10000, 10000);
  const OwnedInternet connection(WinHttpConnect(session.get(), L"127.0.0.1", port, 0));
  if (!connection.valid()) return failed();
  const OwnedInternet request(WinHttpOpenRequest(connection.get(), L"GET", L"/", nullptr,
                                                 WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                 WINHTTP_FLAG_SECURE));
  if (!request.valid()) return failed();
  if (ignoreCertificate) {
    // These flags hold for this request handle only and must be set before the send, since the
    // handshake happens there.
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                  SECURITY_FLAG_IGNORE_CERT_DATE_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
    if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags))
      return failed();
  }
  if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                          0, 0, 0) ||
      !WinHttpReceiveResponse(request.get(), nullptr)) {
    return failed();
  }
  // With WINHTTP_QUERY_FLAG_NUMBER the status arrives as a DWORD, not as text. Should the query
  // fail, `status` stays 0, which the caller doesn't take for 200.
  DWORD size = sizeof result.status;
  WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &result.status, &size, WINHTTP_NO_HEADER_INDEX);
  char buffer[4096];
  DWORD got = 0;
  // The size is tested before each read, so the body can exceed the limit by one buffer: at 65535
  // bytes another 4096 may still come, 69631 in all. A failing read ends the loop like the end of
  // the data and leaves `error` at 0; the caller notices a cut body by comparing it with the whole
  // page.
  while (result.body.size() < 65536 &&
         WinHttpReadData(request.get(), buffer, sizeof buffer, &got) && got > 0) {
    result.body.append(buffer, got);
  }
  return result;
}

std::string errorName(DWORD error) {
  if (error == ERROR_WINHTTP_SECURE_FAILURE) return "ERROR_WINHTTP_SECURE_FAILURE";
  return "Fehler " + std::to_string(error) + " " + core::win::errorText(error);
}

// Takes any status code and keeps the body until it reaches 65536 bytes, then answers false. The
// skip signal is handed out but never raised here, so a download ends by its own result.
class Collector : public update::ResponseSink {
 public:
  bool status(int code) override {
    status_ = code;
    return true;
  }
  bool data(std::string_view chunk) override {
    body_.append(chunk);
    return body_.size() < 65536;
  }
  const update::SkipSignal* skipSignal() const override { return &skip_; }
  int status_ = 0;

 private:
  std::string body_;
  update::SkipSignal skip_;
};

// A visible control of the window (our load-failure message's) showing exactly `text`.
bool showsText(HWND window, const std::wstring& text) {
  struct Search {
    const std::wstring* text;
    bool found;
  } search = {&text, false};
  // The callback has to be a lambda without captures to convert to a Windows function pointer, so
  // its state travels through the LPARAM. The pointer to the local `search` stays valid because
  // EnumChildWindows returns only after the last callback.
  EnumChildWindows(
      window,
      [](HWND child, LPARAM value) -> BOOL {
        auto* search = reinterpret_cast<Search*>(value);
        // Holds 511 characters and the terminator; a longer control text is cut and can't equal a
        // message of 512 characters or more.
        wchar_t shown[512] = {};
        GetWindowTextW(child, shown, 512);
        if (IsWindowVisible(child) && *search->text == shown) search->found = true;
        // FALSE ends the enumeration, so the search stops at the first match.
        return !search->found;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Wine is asked about before the server, so there the check is skipped even when the server failed
// to start.
void checkWindow(const KeyCheckReport& report, UntrustedTlsServer& server) {
  const char* const name = "Unbekanntes Zertifikat: eigene Meldung, nichts vertraut";
  if (report.underWine) {
    report.skip(name, "braucht die echte Browser-Laufzeit");
    return;
  }
  if (!server.running()) {
    report.check(name, false, "kein HTTPS-Server: " + server.failure());
    return;
  }
  std::shared_ptr<browserview::BrowserView> view =
      openCheckView("wincheck-zertifikat", "wincheck Zertifikat");
  if (!view) {
    report.check(name, false, "keine Ansicht");
    return;
  }
  PageReports seen;
  seen.bindTo(view, "wincheckSeen");
  // The untrusted server is the window's own server here: had the page been shown, it would
  // have been trusted, so nothing trusted proves the refusal.
  view->restrictCallsToOrigin(browserview::rpc::originOf(server.address("/")).value_or(""));
  const HWND window = reinterpret_cast<HWND>(view->nativeWindow());
  // Both baselines must be taken before navigate(): the earlier fetches have already raised the
  // handshake count, and the log may hold older refusals. Only the growth counts, for example from
  // 3 handshakes to 4.
  const int handshakesBefore = server.handshakesBegun();
  const size_t loggedBefore = logLines(report.logPath, "Zertifikat abgelehnt: ").size();
  view->navigate(server.address("/"));
  const std::wstring message = core::win::wideText(browserview::kCertificateText);
  const bool shown = pumpUntil([&] { return showsText(window, message); }, 20000);
  // Time for a page that got through after all to call.
  pump(2000);
  const std::vector<std::string> logged = logLines(report.logPath, "Zertifikat abgelehnt: ");
  const bool called = !seen.all().empty();
  const bool trusted = view->trustedDocument() != nullptr;
  const bool reached = server.handshakesBegun() > handshakesBefore;
  const bool newLine = logged.size() > loggedBefore;
  // The reasons go from worst to mildest: if the page ran and the message is missing too, "die
  // Seite lief" is reported. `logged.back()` is reached only when `newLine` holds, so the list
  // isn't empty there.
  report.check(name, shown && newLine && !called && !trusted && reached,
               called     ? "die Seite lief"
               : trusted  ? "ein Dokument gilt als vertraut"
               : !reached ? "die Laufzeit kam nicht beim Server an"
               : !shown   ? "keine eigene Meldung im Fenster"
               : !newLine ? "keine Zeile im Protokoll"
                          : "Meldung gezeigt, " + logged.back());
  closeView(view);
}

}  // namespace

void checkUntrustedCertificate(const KeyCheckReport& report) {
  const char* const refused = "WinHTTP lehnt unbekanntes Zertifikat ab";
  const char* const real = "HTTPS-Server von wincheck antwortet";
  UntrustedTlsServer server(kUntrustedPage);
  if (!server.running()) {
    const std::string why = "kein HTTPS-Server: " + server.failure();
    // Both names get an entry here; checkWindow then adds the third.
    for (const char* name : {refused, real}) {
      if (report.underWine) {
        report.skip(name, "Wine: " + why);
      } else {
        report.check(name, false, why);
      }
    }
    checkWindow(report, server);
    return;
  }

  // Plain WinHTTP and the update's own client, each as it comes.
  const Fetched plain = fetch(server.port(), false);
  update::HttpClient client(update::newPlatformTransport(), {}, 20s);
  Collector sink;
  const core::MaybeError updateError = client.get(server.address("/tech/version"), sink);
  // One handshake for each of the two clients. This count and pagesServed() must be read before
  // the lenient fetch below, which begins another handshake and gets the page served.
  const bool reached = server.handshakesBegun() >= 2;
  const bool refusedAll = plain.error == ERROR_WINHTTP_SECURE_FAILURE && updateError.failed() &&
                          server.pagesServed() == 0;

  // The same server with the certificate's errors let through: its page comes, so the refusal
  // above was the certificate's, not a broken server's.
  const Fetched lenient = fetch(server.port(), true);
  // Comparing the whole body shows that the answer came from this server and arrived complete.
  const bool serves = lenient.error == 0 && lenient.status == 200 && lenient.body == kUntrustedPage;
  // Wine alone is no reason to skip: if the lenient fetch gets the page there, both checks are
  // judged as on Windows.
  if (report.underWine && !serves) {
    // Wine's Schannel cannot be a TLS server (Wine 8 answers AcceptSecurityContext with
    // SEC_E_UNSUPPORTED_FUNCTION): then the client's refusal would show nothing.
    const std::string why = "Wines Schannel kann nicht TLS-Server sein: " +
                            (server.lastHandshakeError().empty() ? errorName(lenient.error)
                                                                 : server.lastHandshakeError());
    report.skip(refused, why);
    report.skip(real, why);
  } else {
    // Passes only if both clients refused, no page was served and both handshakes were seen; a
    // client that failed before reaching the server would prove nothing about the certificate.
    report.check(
        refused, refusedAll && reached,
        "WinHTTP: " +
            (plain.error == 0 ? "Status " + std::to_string(plain.status) : errorName(plain.error)) +
            "; Update: " +
            (updateError.failed() ? updateError->message() : std::string("geladen")) +
            (reached ? "" : "; der Server sah keinen Handshake"));
    report.check(real, serves,
                 lenient.error != 0 ? errorName(lenient.error)
                                    : "Status " + std::to_string(lenient.status) + ", " +
                                          std::to_string(lenient.body.size()) +
                                          " Bytes, Schlüssel " + server.keyKind());
  }
  checkWindow(report, server);
}

}  // namespace wincheck
