// The cost of the key rules per event, as the hook procedure pays it, beside an empty function
// of the same signature called the same way. Goals: an event of a key without a name within
// 5 ns of the empty call; a named key (the session table's lookup and the post to the window's
// thread included) under 1 µs.
//
//   build/linux/bin/keys_bench [Google Benchmark options, e.g. --benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/session_windows.h"
#include "keys/key_rules.h"
#include "tasks/task_loop.h"

namespace {

// A session window's view whose post is the real task loop, run by a window thread of its own.
class LoopView : public browserview::BrowserView {
 public:
  LoopView() : thread_([this] { loop_.run(); }) {}
  ~LoopView() override {
    loop_.close();
    thread_.join();
  }
  void addStartupScript(std::string) override {}
  void bind(std::string, browserview::BoundFunction) override {}
  void navigate(std::string) override {}
  void run() override {}
  void post(std::function<void()> task) override { loop_.post(std::move(task)); }
  void eval(std::string script) override { evaluated_.fetch_add(script.size()); }
  void setTitle(std::string) override {}
  browserview::NativeWindow nativeWindow() const override { return 0x5E55; }
  void restrictCallsToOrigin(std::string) override {}
  std::shared_ptr<browserview::BrowserView> trustedDocument() override { return nullptr; }

 private:
  tasks::TaskLoop loop_;
  std::atomic<std::size_t> evaluated_{0};
  std::thread thread_;
};

using Decision = int (*)(int, std::uintptr_t, std::uint32_t, std::uint32_t);

[[gnu::noinline]] int emptyDecision(int nCode, std::uintptr_t wParam, std::uint32_t vkCode,
                                    std::uint32_t flags) {
  benchmark::DoNotOptimize(nCode);
  benchmark::DoNotOptimize(wParam);
  benchmark::DoNotOptimize(vkCode);
  benchmark::DoNotOptimize(flags);
  return 0;
}

keys::KeyRules* rules = nullptr;

[[gnu::noinline]] int ruleDecision(int nCode, std::uintptr_t wParam, std::uint32_t vkCode,
                                   std::uint32_t flags) {
  return static_cast<int>(rules->decide(nCode, wParam, vkCode, flags));
}

// Called through a pointer the compiler cannot see through, as the system calls the hook.
void run(benchmark::State& state, Decision decision, std::uint32_t vkCode) {
  Decision volatile target = decision;
  std::uintptr_t wParam = keys::kKeyDown;
  for (auto _ : state) {
    benchmark::DoNotOptimize(target(0, wParam, vkCode, 0));
    wParam ^= keys::kKeyDown ^ keys::kKeyUp;  // key-down and key-up in turn
  }
}

void EmptyCall(benchmark::State& state) { run(state, emptyDecision, 'A'); }

void KeyWithoutName(benchmark::State& state) { run(state, ruleDecision, 'A'); }

void NamedKeyToSessionWindow(benchmark::State& state) {
  run(state, ruleDecision, keys::kVkLeftWin);
}

// Keeps the fastest repetition of each benchmark, in nanoseconds, for the goal lines.
class GoalReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      const double ns = run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations);
      const std::string name = run.run_name.function_name;
      const auto found = best.find(name);
      best[name] = found == best.end() ? ns : std::min(found->second, ns);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> best;
};

}  // namespace

BENCHMARK(EmptyCall);
BENCHMARK(KeyWithoutName);
BENCHMARK(NamedKeyToSessionWindow);

int main(int argc, char** argv) {
  auto session = std::make_shared<LoopView>();
  bridge::registerSessionWindow(session);
  // The session table's own lookup, for the window the session view is in.
  keys::KeyRules keyRules(
      keys::KeyContext{[] { return bridge::sessionWindowAt(0x5E55); }, [] { return false; }});
  rules = &keyRules;
  benchmark::Initialize(&argc, argv);
  GoalReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto& best = reporter.best;
  if (best.count("EmptyCall") && best.count("KeyWithoutName") &&
      best.count("NamedKeyToSessionWindow")) {
    std::printf(
        "method: each decision called through a function pointer on one thread, key-down and "
        "key-up in turn; the named key includes the session table's lookup and the post to a "
        "real task loop on another thread; fastest repetition\n");
    std::printf("unnamed key: %.2f ns beyond the empty call's %.2f ns (goal: 5 ns or less)\n",
                best.at("KeyWithoutName") - best.at("EmptyCall"), best.at("EmptyCall"));
    std::printf("named key: %.0f ns (goal: under 1000 ns)\n", best.at("NamedKeyToSessionWindow"));
  }
  bridge::unregisterSessionWindow(session);
  return 0;
}
