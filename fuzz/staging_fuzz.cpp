// saveChunk with arbitrary ids and names: every file and folder it makes lies inside a staging
// folder under the staging root, whatever the page sends.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "transfer/staging.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kStamp = "20261205-090307-";

struct Sandbox;
Sandbox& sandbox();

struct Sandbox {
  fs::path base;
  fs::path root;
  Sandbox() {
    const char* chosen = std::getenv("VESK_FUZZ_SANDBOX");
    base = chosen != nullptr
               ? fs::path(chosen)
               : fs::temp_directory_path() / ("vesk-fuzz-" + std::to_string(getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "inside");
    root = base / "inside" / "root";
    // Gone when the process ends normally (libFuzzer's own end may skip this); a crash leaves
    // it for a look.
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(sandbox().base, ignored);
    });
  }
};

Sandbox& sandbox() {
  static Sandbox instance;
  return instance;
}

transfer::Staging& staging() {
  static transfer::Staging instance(transfer::StagingSeams{
      [] { return sandbox().root.string(); },
      [] { return core::LocalTime{2026, 12, 5, 9, 3, 7}; },
      [](const std::vector<std::string>&) -> core::MaybeError { return std::nullopt; },
  });
  return instance;
}

[[noreturn]] void escaped(const fs::path& path, const std::string& id, const std::string& name) {
  std::fprintf(stderr, "made outside a staging folder: %s (id %s, name %s)\n", path.c_str(),
               id.c_str(), name.c_str());
  std::abort();
}

// Everything below the sandbox must be the root, a staging folder in it, or below one of those.
void checkTree(const std::string& id, const std::string& name) {
  const Sandbox& box = sandbox();
  for (const auto& entry : fs::directory_iterator(box.base)) {
    if (entry.path() != box.base / "inside") escaped(entry.path(), id, name);
  }
  for (const auto& entry : fs::directory_iterator(box.base / "inside")) {
    if (entry.path() != box.root) escaped(entry.path(), id, name);
  }
  if (!fs::exists(box.root)) return;
  for (const auto& entry : fs::directory_iterator(box.root)) {
    const std::string folder = entry.path().filename().string();
    if (folder.rfind(kStamp, 0) != 0 || !entry.is_directory() || entry.is_symlink()) {
      escaped(entry.path(), id, name);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const bool isDir = input.ConsumeBool();
  const bool finish = input.ConsumeBool();
  const std::string id = input.ConsumeRandomLengthString(64);
  const std::string name = input.ConsumeRandomLengthString(256);
  const std::string chunk = input.ConsumeRemainingBytesAsString();

  staging().saveChunk(id, name, chunk, isDir);
  checkTree(id, name);
  if (finish) staging().saveDone(id);

  // Keep the root small so each run stays quick; transfers then make their folders anew.
  static unsigned runs = 0;
  if (++runs % 500 == 0) fs::remove_all(sandbox().root);
  return 0;
}
