#include "transfer/transfer_folders.h"

#include "transfer/names.h"

namespace transfer {
namespace {

// No element holds a '/': the staging names refuse it on every system.
std::string key(std::span<const std::string> elements) { return joinElements(elements, '/'); }

}  // namespace

void TransferFolders::forget() {
  {
    std::lock_guard<std::mutex> lock(knownMu_);
    known_.clear();
  }
  access_.drop();
}

core::MaybeError TransferFolders::createFolders(std::span<const std::string> elements) {
  if (core::MaybeError error = access_.createFolders(elements); error.failed()) {
    // The root itself may be gone: the next call checks it afresh.
    forget();
    return error;
  }
  std::lock_guard<std::mutex> lock(knownMu_);
  for (std::size_t count = 1; count <= elements.size(); ++count) {
    known_.insert(key(elements.first(count)));
  }
  return std::nullopt;
}

core::Result<bool> TransferFolders::createNewFolder(const std::string& name) {
  core::Result<bool> made = access_.createNewFolder(name);
  if (!made) {
    forget();
    return made;
  }
  if (*made) {
    std::lock_guard<std::mutex> lock(knownMu_);
    known_.insert(name);
  }
  return made;
}

core::MaybeError TransferFolders::createParentFolders(std::span<const std::string> elements) {
  if (elements.size() < 2) return std::nullopt;
  const std::span<const std::string> parents = elements.first(elements.size() - 1);
  const std::string parentsKey = key(parents);
  {
    std::lock_guard<std::mutex> lock(knownMu_);
    if (known_.count(parentsKey) > 0) return std::nullopt;
  }
  return createFolders(parents);
}

core::MaybeError TransferFolders::appendToFile(std::span<const std::string> elements,
                                               std::string_view data) {
  core::Result<core::File> file = access_.openAppending(elements);
  if (!file) {
    // Most likely a folder on the way is gone or is no folder now: start afresh at the next call.
    forget();
    return file.error();
  }
  return file->append(data);
}

}  // namespace transfer
