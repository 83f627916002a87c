#include "update_proxy_check_win.h"

#include <chrono>
#include <string>
#include <vector>

#include "loopback_listener_win.h"
#include "update/http.h"

namespace wincheck {
namespace {

using namespace std::chrono_literals;
using testsupport::LoopbackListener;

class Collector : public update::ResponseSink {
 public:
  bool status(int code) override {
    status_ = code;
    return true;
  }
  bool data(std::string_view chunk) override {
    body.append(chunk);
    return true;
  }
  const update::SkipSignal* skipSignal() const override { return &skip_; }
  std::string body;
  int status_ = 0;

 private:
  update::SkipSignal skip_;
};

bool holds(const std::string& head, const std::string& lowerName) {
  std::string lower = head;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.find("\r\n" + lowerName + ":") != std::string::npos;
}

}  // namespace

void checkUpdateProxyAndGzip(const KeyCheckReport& report) {
  {
    LoopbackListener proxy;
    proxy.answer(LoopbackListener::Answer::proxyAskingCredentials);
    proxy.expectProxyCredentials("techniker:geh@im");
    update::ProxyEnvironment proxies;
    proxies.httpProxy = "http://techniker:geh%40im@127.0.0.1:" + std::to_string(proxy.port());
    update::HttpClient client(update::newPlatformTransport(), proxies, 20s);
    Collector sink;
    const core::MaybeError error = client.get("http://update.invalid/tech/version", sink);
    const std::vector<std::string> heads = proxy.heads();
    bool serverCredentials = false;
    for (const std::string& head : heads) serverCredentials |= holds(head, "authorization");
    const bool passed = !error.failed() && sink.status_ == 200 &&
                        sink.body == LoopbackListener::wholeBody() && !serverCredentials &&
                        !heads.empty() && holds(heads.back(), "proxy-authorization");
    report.check("Update über Proxy mit Anmeldung", passed,
                 (error.failed() ? error->message() : "Status " + std::to_string(sink.status_)) +
                     ", " + std::to_string(heads.size()) + " Anfragen an den Proxy" +
                     (serverCredentials ? ", Anmeldung für einen Server gesendet" : ""));
  }
  {
    LoopbackListener server;
    server.answer(LoopbackListener::Answer::gzipWithLength);
    update::HttpClient client(update::newPlatformTransport(), {}, 20s);
    Collector sink;
    const core::MaybeError error = client.get(server.url("/tech/version"), sink);
    const std::vector<std::string> heads = server.heads();
    const bool asked = !heads.empty() && holds(heads.back(), "accept-encoding") &&
                       heads.back().find("gzip") != std::string::npos;
    const bool whole = !error.failed() && sink.body == LoopbackListener::gzipText();
    const std::string detail = (error.failed() ? error->message() : std::string("fertig")) + ", " +
                               std::to_string(sink.body.size()) + " Bytes" +
                               (asked ? ", gzip angefragt" : ", gzip nicht angefragt");
    if (report.underWine && !asked) {
      // Wine's WinHTTP cannot undo gzip, so the client does not ask for it there.
      report.skip("Update mit gzip und Content-Length", "Wine entpackt kein gzip; " + detail);
    } else {
      report.check("Update mit gzip und Content-Length", whole && asked, detail);
    }
  }
}

}  // namespace wincheck
