// Throughput of the transfer staging: the Base64 decoder beside a plain memory copy, and
// saveChunk (decode and append) beside coreutils' `base64 -d` writing the same data to a file.
// Prints the figures and their ratios; goals: the decoder at 2 GB/s of Base64 input or more,
// saveChunk at 1.5 times `base64 -d` or more. The figures are wall-clock time (`base64 -d` runs
// in a process of its own), so they mean something on a quiet machine only.
//
//   build/linux/bin/transfer_bench [Google Benchmark options, e.g. --benchmark_repetitions=5]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "core/base64.h"
#include "transfer/staging.h"

namespace {

namespace fs = std::filesystem;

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
  for (char& c : bytes) c = static_cast<char>(random());
  return made.emplace(decodedSize, encode(bytes)).first->second;
}

fs::path scratch() {
  static const fs::path folder =
      fs::temp_directory_path() / ("transfer-bench-" + std::to_string(::getpid()));
  return folder;
}

constexpr std::size_t kMiB = 1024 * 1024;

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

// Chunks of the given decoded size appended to one file, started anew every 256 MiB so the
// disk is not filled.
void SaveChunk(benchmark::State& state) {
  const std::string& text = base64Of(static_cast<std::size_t>(state.range(0)));
  fs::create_directories(scratch());
  transfer::Staging staging(transfer::StagingSeams{
      [] { return (scratch() / "root").string(); },
      [] { return core::LocalTime{2026, 12, 5, 9, 3, 7}; },
      [](const std::vector<std::string>&) -> core::MaybeError { return std::nullopt; },
  });
  std::size_t written = 0;
  int file = 0;
  for (auto _ : state) {
    if (written > 256 * kMiB) {
      state.PauseTiming();
      fs::remove_all(scratch() / "root");
      written = 0;
      ++file;
      state.ResumeTiming();
    }
    const core::MaybeError error =
        staging.saveChunk("bench", "file" + std::to_string(file), text, false);
    if (error) state.SkipWithError(error->message().c_str());
    written += text.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  fs::remove_all(scratch() / "root");
}
BENCHMARK(SaveChunk)->Arg(64 * 1024)->Arg(kMiB)->UseRealTime();

// coreutils decoding 64 MiB of the same kind of data into a file, process start included.
void CoreutilsBase64(benchmark::State& state) {
  const std::string& text = base64Of(static_cast<std::size_t>(state.range(0)));
  fs::create_directories(scratch());
  const fs::path input = scratch() / "input.b64";
  std::ofstream(input, std::ios::binary) << text;
  const std::string command =
      "base64 -d '" + input.string() + "' > '" + (scratch() / "output.bin").string() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("base64 -d failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(CoreutilsBase64)->Arg(64 * kMiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each run's rate, so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // With repetitions, the median stands for the benchmark.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      const auto rate = run.counters.find("bytes_per_second");
      if (rate != run.counters.end() && !run.error_occurred) {
        rates[run.run_name.str()] = rate->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  fs::remove_all(scratch());

  const auto rate = [&](const std::string& name) {
    const auto found = reporter.rates.find(name);
    return found == reporter.rates.end() ? 0.0 : found->second;
  };
  const double decoder = rate("Decoder/1048576/real_time");
  const double copy = rate("MemoryCopy/1048576/real_time");
  const double coreutils = rate("CoreutilsBase64/67108864/real_time");
  std::printf("\nBase64 input per second (MB = 10^6 bytes):\n");
  std::printf("  decoder            %9.0f MB/s  (goal: 2000 MB/s or more)\n", decoder / 1e6);
  std::printf("  memory copy        %9.0f MB/s  decoder / copy = %.2f\n", copy / 1e6,
              copy > 0 ? decoder / copy : 0.0);
  std::printf("  base64 -d          %9.0f MB/s\n", coreutils / 1e6);
  for (const char* name : {"SaveChunk/65536", "SaveChunk/1048576"}) {
    const double save = rate(std::string(name) + "/real_time");
    std::printf("  %-18s %9.0f MB/s  / base64 -d = %.2f  (goal: 1.5 or more)\n", name, save / 1e6,
                coreutils > 0 ? save / coreutils : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}
