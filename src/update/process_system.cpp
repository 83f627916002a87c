// What the real UpdateSystem (self_update.h) of both systems shares: the HTTP client, the hash,
// the program file and reading files.

#include "core/file.h"
#include "core/log.h"
#include "update/http.h"
#include "update/self_update.h"

namespace update {

// The proxy settings are fetched anew for each client.
std::unique_ptr<HttpClient> ProcessSystemBase::newHttpClient(std::chrono::milliseconds timeout) {
  return std::make_unique<HttpClient>(newPlatformTransport(), ProxyEnvironment::fromProcess(),
                                      timeout);
}

std::unique_ptr<Sha256> ProcessSystemBase::newSha256() { return newPlatformSha256(); }

Result<std::string> ProcessSystemBase::programFile() { return core::programPath(); }

MaybeError ProcessSystemBase::readFile(const std::string& path,
                                       const std::function<void(std::string_view)>& chunk) {
  // chunk has no result to pass on, so the wrapper answers true for every piece.
  return core::readFileChunks(path, [&](std::string_view piece) {
    chunk(piece);
    return true;
  });
}

void ProcessSystemBase::log(const std::string& line) { core::writeLog(line); }

}  // namespace update
