// saveChunk with arbitrary ids and names: every file and folder it makes lies inside a staging
// folder under the staging root, whatever the page sends.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "transfer/staging.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kStamp = "20261205-090307-";
constexpr std::size_t kMaxName = 128;
// A name of kMaxName characters climbs at most kMaxName / 3 folders, so the root sits deeper
// than that below the sandbox and every folder on the way is watched.
constexpr int kLevels = kMaxName / 3 + 4;

struct Sandbox;
Sandbox& sandbox();

struct Sandbox {
  fs::path base;
  std::vector<fs::path> levels;  // base, then each folder on the way down to the root's parent
  std::vector<fs::file_time_type> seen;
  fs::path root;

  Sandbox() {
    const char* chosen = std::getenv("VESK_FUZZ_SANDBOX");
    base = chosen != nullptr
               ? fs::path(chosen)
               : fs::temp_directory_path() / ("vesk-fuzz-" + std::to_string(getpid()));
    fs::remove_all(base);
    fs::path level = base;
    for (int i = 0; i < kLevels; ++i) {
      levels.push_back(level);
      level /= "d";
    }
    fs::create_directories(levels.back());
    root = levels.back() / "root";
    for (const fs::path& watched : levels) seen.push_back(fs::last_write_time(watched));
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

// Every folder on the way to the root holds only the next one, and the root holds only staging
// folders. A folder on the way is listed only when its modification time says it changed.
// The time, then "-" and the id; a folder whose plain name was taken (by an id that differs only
// in letter case, or by the id's earlier transfer) has "~" and a number between the two.
bool isStagingFolderName(const std::string& folder) {
  const std::string_view time = std::string_view(kStamp).substr(0, 15);
  if (folder.rfind(time, 0) != 0 || folder.size() <= time.size()) return false;
  std::size_t at = time.size();
  if (folder[at] == '~') {
    const std::size_t digits = folder.find_first_not_of("0123456789", at + 1);
    if (digits == at + 1 || digits == std::string::npos) return false;
    at = digits;
  }
  return folder[at] == '-';
}

void checkTree(const std::string& id, const std::string& name) {
  Sandbox& box = sandbox();
  for (std::size_t i = 0; i < box.levels.size(); ++i) {
    const fs::file_time_type modified = fs::last_write_time(box.levels[i]);
    if (modified == box.seen[i]) continue;
    box.seen[i] = modified;
    const fs::path allowed = i + 1 < box.levels.size() ? box.levels[i + 1] : box.root;
    for (const auto& entry : fs::directory_iterator(box.levels[i])) {
      if (entry.path() != allowed) escaped(entry.path(), id, name);
    }
  }
  if (!fs::exists(box.root)) return;
  for (const auto& entry : fs::directory_iterator(box.root)) {
    const std::string folder = entry.path().filename().string();
    if (!isStagingFolderName(folder) || !entry.is_directory() || entry.is_symlink()) {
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
  const std::string name = input.ConsumeRandomLengthString(kMaxName);
  const std::string chunk = input.ConsumeRemainingBytesAsString();

  // Refusals are expected for most inputs; what matters is that nothing lands outside staging.
  (void)staging().saveChunk(id, name, chunk, isDir);
  checkTree(id, name);
  if (finish) (void)staging().saveDone(id);

  // Keep the root small so each run stays quick; transfers then make their folders anew.
  static unsigned runs = 0;
  if (++runs % 500 == 0) fs::remove_all(sandbox().root);
  return 0;
}
