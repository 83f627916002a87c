// Throughput of the transfer staging: the Base64 decoder beside a plain memory copy, and
// saveChunk (decode and append) beside coreutils' `base64 -d` writing the same data to a file,
// with the system calls of one chunk in steady state. Prints the figures, their ratios and the
// method; goals: the decoder at 2 GB/s of Base64 input or more, saveChunk at 1.5 times
// `base64 -d` or more at 4 KiB, 64 KiB and 1 MiB chunks, at most four system calls per chunk.
// The figures are wall-clock time (`base64 -d` runs in a process of its own), so they mean
// something on a quiet machine only.
//
//   build/linux/bin/transfer_bench [Google Benchmark options; `make bench` passes
//       --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true]
//
// Method. Each round of either side writes a new file of kRoundBytes from kRoundBytes of
// distinct data in Base64 (larger than the processor's caches, so no round decodes the same few
// chunks over and over): saveChunk takes it in chunks of the given size from memory, as a page
// hands them over; `base64 -d` reads it from a file in the page cache, started through sh. The
// peer's process start (sh and `base64 -d` on empty input, writing an empty new file) is
// measured apart, reported, and taken off its time for the ratio. The files of earlier rounds
// are removed outside the timing. The system calls of a chunk are counted with `strace -f -c`
// over two runs of this program with different numbers of chunks (the difference divided by the
// difference in chunks), which takes out everything but the chunks themselves; those of
// `base64 -d` the same way, over its run on the round's input less its run on empty input. The
// time of one empty system call is printed beside them: on a machine where entering the kernel is
// dear, a small chunk costs about its calls times that, whatever the code around them does.
// Beside saveChunk runs its floor: the same open (openat2 beneath a held folder, the same flags),
// write and close per chunk of bytes decoded beforehand, with nothing else around them. No
// design that opens, appends and closes for every chunk can be faster than that floor, so its
// ratio to `base64 -d` is the most such a design can reach on this machine.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "core/base64.h"
#include "transfer/staging.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;
constexpr std::size_t kRoundBytes = 48 * kMiB;
constexpr std::size_t kChunkSizes[] = {4 * kKiB, 64 * kKiB, kMiB};

std::string encode(const std::string& bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += i + 1 < bytes.size() ? alphabet[v >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
  }
  return out;
}

// Base64 text of `decodedSize` random bytes.
const std::string& base64Of(std::size_t decodedSize) {
  static std::map<std::size_t, std::string> made;
  auto found = made.find(decodedSize);
  if (found != made.end()) return found->second;
  std::mt19937_64 random(decodedSize);
  std::string bytes(decodedSize, '\0');
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const std::uint64_t word = random();
    std::memcpy(&bytes[i], &word, 8);
  }
  return made.emplace(decodedSize, encode(bytes)).first->second;
}

// The round's data as chunks of `chunkSize` decoded bytes: each a different piece of it.
std::vector<std::string_view> chunksOf(std::size_t chunkSize) {
  const std::string& text = base64Of(kRoundBytes);
  const std::size_t step = chunkSize / 3 * 4 + (chunkSize % 3 != 0 ? 4 : 0);
  std::vector<std::string_view> chunks;
  for (std::size_t at = 0; at < text.size(); at += step) {
    chunks.push_back(std::string_view(text).substr(at, step));
  }
  return chunks;
}

fs::path scratch() {
  static const fs::path folder =
      fs::temp_directory_path() / ("transfer-bench-" + std::to_string(::getpid()));
  return folder;
}

transfer::StagingSeams seams() {
  return transfer::StagingSeams{
      [] { return (scratch() / "root").string(); },
      [] { return core::LocalTime{2026, 12, 5, 9, 3, 7}; },
      [](const std::vector<std::string>&) -> core::MaybeError { return std::nullopt; },
  };
}

void Decoder(benchmark::State& state) {
  const std::string& text = base64Of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    core::Result<std::string> decoded = core::decodeBase64(text);
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(Decoder)->Arg(kMiB)->UseRealTime();

void MemoryCopy(benchmark::State& state) {
  const std::string& text = base64Of(static_cast<std::size_t>(state.range(0)));
  std::string copy(text.size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), text.data(), text.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(MemoryCopy)->Arg(kMiB)->UseRealTime();

// One round: a new file of kRoundBytes in chunks of the given decoded size.
void SaveChunk(benchmark::State& state) {
  const std::vector<std::string_view> chunks = chunksOf(static_cast<std::size_t>(state.range(0)));
  fs::create_directories(scratch());
  transfer::Staging staging(seams());
  const fs::path folder = scratch() / "root" / "20261205-090307-bench";
  int round = 0;
  for (auto _ : state) {
    const std::string name = "round" + std::to_string(round++);
    for (std::string_view chunk : chunks) {
      if (const core::MaybeError error = staging.saveChunk("bench", name, chunk, false);
          error.failed()) {
        state.SkipWithError(error->message().c_str());
        break;
      }
    }
    state.PauseTiming();
    fs::remove(folder / name);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRoundBytes));
  fs::remove_all(scratch() / "root");
}
BENCHMARK(SaveChunk)->Arg(4 * kKiB)->Arg(64 * kKiB)->Arg(kMiB)->UseRealTime()->Unit(
    benchmark::kMillisecond);

// The floor of a chunk: open, write and close of bytes decoded before the timing, each round a
// new file of kRoundBytes as SaveChunk writes.
void ChunkFloor(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const core::Result<std::string> bytes = core::decodeBase64(base64Of(kRoundBytes));
  if (!bytes) {
    state.SkipWithError(bytes.error().message().c_str());
    return;
  }
  fs::create_directories(scratch() / "floor");
  const int root = ::open(scratch().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  int round = 0;
  for (auto _ : state) {
    const std::string name = "floor/round" + std::to_string(round++);
    for (std::size_t at = 0; at < bytes->size(); at += size) {
      open_how how{};
      how.flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
      how.mode = 0644;
      how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
      const int file = static_cast<int>(::syscall(SYS_openat2, root, name.c_str(), &how, sizeof how));
      const std::size_t length = std::min(size, bytes->size() - at);
      const bool written = file >= 0 && ::write(file, bytes->data() + at, length) ==
                                            static_cast<ssize_t>(length);
      if (file >= 0) ::close(file);
      if (!written) {
        state.SkipWithError(std::strerror(errno));
        break;
      }
    }
    state.PauseTiming();
    fs::remove(scratch() / name);
    state.ResumeTiming();
  }
  if (root >= 0) ::close(root);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRoundBytes));
}
BENCHMARK(ChunkFloor)->Arg(4 * kKiB)->Arg(64 * kKiB)->Arg(kMiB)->UseRealTime()->Unit(
    benchmark::kMillisecond);

// `base64 -d` decoding the same amount into a new file each round, through sh; with empty input
// it measures the process start alone.
void runPeer(benchmark::State& state, bool empty) {
  fs::create_directories(scratch());
  const fs::path input = scratch() / "input.b64";
  if (!empty && !fs::exists(input)) std::ofstream(input, std::ios::binary) << base64Of(kRoundBytes);
  int round = 0;
  for (auto _ : state) {
    const fs::path output = scratch() / ("peer" + std::to_string(round++) + ".bin");
    const std::string command = "base64 -d " +
                                (empty ? std::string("/dev/null") : "'" + input.string() + "'") +
                                " > '" + output.string() + "'";
    if (std::system(command.c_str()) != 0) state.SkipWithError("base64 -d failed");
    state.PauseTiming();
    fs::remove(output);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRoundBytes));
}
void CoreutilsBase64(benchmark::State& state) { runPeer(state, false); }
BENCHMARK(CoreutilsBase64)->UseRealTime()->Unit(benchmark::kMillisecond);
void CoreutilsStart(benchmark::State& state) { runPeer(state, true); }
BENCHMARK(CoreutilsStart)->UseRealTime()->Unit(benchmark::kMillisecond);

// The cost of entering the kernel at all: a system call that does nothing, so that the time of
// a chunk can be read against the number of its calls.
void SystemCall(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(::syscall(SYS_getppid));
}
BENCHMARK(SystemCall)->UseRealTime()->Unit(benchmark::kMillisecond);  // the reporter reads ms

// Keeps each run's time per round and rate, so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // With repetitions, the median stands for the benchmark.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      if (run.error_occurred) continue;
      seconds[run.run_name.str()] = run.GetAdjustedRealTime() / 1e3;  // reported in ms
      const auto rate = run.counters.find("bytes_per_second");
      if (rate != run.counters.end()) rates[run.run_name.str()] = rate->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
  std::map<std::string, double> seconds;
};

// The hidden mode strace runs: `count` chunks of `size` to one file after one to start it.
int countChunks(std::size_t size, int count) {
  fs::create_directories(scratch());
  transfer::Staging staging(seams());
  const std::string& text = base64Of(size);
  int failures = 0;
  for (int i = 0; i <= count; ++i)
    failures += staging.saveChunk("count", "f", text, false).failed() ? 1 : 0;
  fs::remove_all(scratch());
  return failures == 0 ? 0 : 1;
}

// The system calls (and failed ones) of the whole run of `command`, from strace -f -c.
std::optional<std::pair<long, long>> tracedCommand(const std::string& command,
                                                   const std::string& tag) {
  const std::string report = scratch().string() + "-strace-" + tag;
  const std::string traced = "strace -f -c -o '" + report + "' " + command + " >/dev/null 2>&1";
  if (std::system(traced.c_str()) != 0) return std::nullopt;
  std::ifstream in(report);
  std::string line;
  std::optional<std::pair<long, long>> total;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    if (words.size() >= 5 && words.back() == "total") {
      total = {std::stol(words[3]), words.size() == 6 ? std::stol(words[4]) : 0};
    }
  }
  fs::remove(report);
  return total;
}

// The system calls of the whole run of `count` chunks of this program's hidden mode.
std::optional<std::pair<long, long>> tracedCalls(const std::string& self, std::size_t size,
                                                 int count) {
  return tracedCommand(
      "'" + self + "' --count-chunks=" + std::to_string(size) + ":" + std::to_string(count),
      std::to_string(count));
}

// The system calls `base64 -d` makes for 4 KiB of decoded output: its run over the round's input
// less its run over empty input, through sh as the benchmark starts it.
std::optional<double> peerCallsPer4KiB() {
  const fs::path input = scratch() / "input.b64";
  fs::create_directories(scratch());
  if (!fs::exists(input)) std::ofstream(input, std::ios::binary) << base64Of(kRoundBytes);
  const auto run = [&](const std::string& from, const std::string& tag) {
    return tracedCommand(
        "sh -c \"base64 -d '" + from + "' > '" + (scratch() / "traced.bin").string() + "'\"", tag);
  };
  const auto full = run(input.string(), "peer");
  const auto empty = run("/dev/null", "peer-empty");
  if (!full || !empty) return std::nullopt;
  return static_cast<double>(full->first - empty->first) / (kRoundBytes / (4 * kKiB));
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::size_t size = 0;
    int count = 0;
    if (std::sscanf(argv[i], "--count-chunks=%zu:%d", &size, &count) == 2) {
      return countChunks(size, count);
    }
  }
  const std::string self = fs::canonical("/proc/self/exe").string();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  fs::remove_all(scratch());
  const std::optional<double> peerCalls = peerCallsPer4KiB();
  fs::remove_all(scratch());

  const auto get = [](const std::map<std::string, double>& table, const std::string& name) {
    const auto found = table.find(name);
    return found == table.end() ? 0.0 : found->second;
  };
  const double decoder = get(reporter.rates, "Decoder/1048576/real_time");
  const double copy = get(reporter.rates, "MemoryCopy/1048576/real_time");
  const double peer = get(reporter.seconds, "CoreutilsBase64/real_time");
  const double start = get(reporter.seconds, "CoreutilsStart/real_time");
  const double round = static_cast<double>(kRoundBytes);
  std::printf("\nBase64 input per second (MB = 10^6 bytes):\n");
  std::printf("  decoder            %9.0f MB/s  (goal: 2000 MB/s or more)\n", decoder / 1e6);
  std::printf("  memory copy        %9.0f MB/s  decoder / copy = %.2f\n", copy / 1e6,
              copy > 0 ? decoder / copy : 0.0);
  std::printf("\nDecoded bytes written per second, a new %zu MiB file per round:\n",
              kRoundBytes / kMiB);
  std::printf("  base64 -d          %9.0f MB/s  with its process start (%.1f ms per round)\n",
              peer > 0 ? round / peer / 1e6 : 0.0, start * 1e3);
  const double peerAlone = peer - start;
  std::printf("  base64 -d          %9.0f MB/s  without it: the yardstick\n",
              peerAlone > 0 ? round / peerAlone / 1e6 : 0.0);
  for (std::size_t size : kChunkSizes) {
    const std::string name = "SaveChunk/" + std::to_string(size);
    const double ours = get(reporter.seconds, name + "/real_time");
    const double ratio = ours > 0 && peerAlone > 0 ? peerAlone / ours : 0.0;
    std::printf("  saveChunk %4zu KiB %9.0f MB/s  / base64 -d = %.2f  (goal: 1.5 or more)\n",
                size / kKiB, ours > 0 ? round / ours / 1e6 : 0.0, ratio);
  }
  std::printf("The floor: open, write and close alone per chunk, nothing decoded:\n");
  for (std::size_t size : kChunkSizes) {
    const double floor = get(reporter.seconds, "ChunkFloor/" + std::to_string(size) + "/real_time");
    std::printf("  floor     %4zu KiB %9.0f MB/s  / base64 -d = %.2f  (ceiling of saveChunk: the "
                "most a chunk per open reaches here)\n",
                size / kKiB, floor > 0 ? round / floor / 1e6 : 0.0,
                floor > 0 && peerAlone > 0 ? peerAlone / floor : 0.0);
  }
  std::printf("\nSystem calls per chunk in steady state (strace -c):\n");
  for (std::size_t size : kChunkSizes) {
    const auto few = tracedCalls(self, size, 50);
    const auto many = tracedCalls(self, size, 250);
    if (!few || !many) {
      std::printf("  saveChunk %4zu KiB  not counted: strace is missing or failed\n", size / kKiB);
      continue;
    }
    std::printf("  saveChunk %4zu KiB %6.2f calls, %.2f failing  (goal: 4 or fewer)\n", size / kKiB,
                static_cast<double>(many->first - few->first) / 200.0,
                static_cast<double>(many->second - few->second) / 200.0);
  }
  const double call = get(reporter.seconds, "SystemCall/real_time");
  std::printf("  base64 -d          %6.2f calls per 4 KiB of output, for comparison\n",
              peerCalls.value_or(0.0));
  std::printf("  one empty system call: %.2f us (the floor of a chunk is its calls times this)\n",
              call * 1e6);
  std::printf(
      "\nmethod: a new %zu MiB file per round from distinct random data on both sides; saveChunk "
      "from memory in chunks, base64 -d from a page-cached file through sh, its process start "
      "(sh + base64 -d on empty input) measured apart and taken off; the floor opens (openat2 "
      "beneath a held folder), writes and closes per chunk with nothing decoded; medians when "
      "repeated (in shuffled order under make bench); "
      "calls counted by strace -f -c over runs of 50 and 250 chunks\n",
      kRoundBytes / kMiB);
  benchmark::Shutdown();
  return 0;
}
