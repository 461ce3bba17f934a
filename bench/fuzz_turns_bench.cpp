// Turns per second of a whole update-fuzzer run (`fuzz::fuzz_main`): each
// turn makes its changes, applies them through one incremental update, makes
// a full build of the same texts and compares the two worlds. On the FIFO
// example and on the generated corpus (about 200,000 lines), in a task arena
// of one thread and in one of every thread this process may use. The
// projects are loaded as the check command loads them, outside the timing;
// the run's preparation (its start state and first full build) is inside.
#include <benchmark/benchmark.h>

#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "server/check/check.h"
#include "server/check/fuzz/fuzz.h"
#include "synthetic_project.h"

namespace {

using namespace zandrel;

struct TurnsProject {
  std::string name;
  std::shared_ptr<const world::LoadedProject> project;
  std::uint64_t edits = 0;  // per run: a run of the corpus costs a full build per turn
};

std::shared_ptr<const world::LoadedProject> turns_load(const std::string& root) {
  Result<check::ProjectLoad> load = check::load_project("fuzz_turns_bench", root, std::nullopt, {}, stderr);
  if (!load) std::abort();
  return load->project;
}

const TurnsProject& turns_fifo() {
  static const TurnsProject p{"examples/fifo", turns_load(ZANDREL_EXAMPLES "/fifo"), 400};
  return p;
}

const TurnsProject& turns_corpus() {
  static const TurnsProject p = [] {
    const std::string root = (std::filesystem::temp_directory_path() / "zandrel-fuzz-turns-bench").string();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    if (!bench::write_project(bench::generate_project(), root)) std::abort();
    return TurnsProject{"generated corpus", turns_load(root), 24};
  }();
  return p;
}

// Arg 0: the project (0 the FIFO example, 1 the corpus); arg 1: the arena's
// threads (0: every thread).
void BM_FuzzTurns(benchmark::State& state) {
  // The pool threads get the stack the program gives them.
  static const tbb::global_control stack(tbb::global_control::thread_stack_size, 16 << 20);
  const TurnsProject& p = state.range(0) == 0 ? turns_fifo() : turns_corpus();
  const int threads =
      state.range(1) == 0 ? tbb::this_task_arena::max_concurrency() : static_cast<int>(state.range(1));
  tbb::task_arena arena(threads);
  fuzz::FuzzOptions options;
  options.edits = p.edits;
  options.seed = 1;
  std::uint64_t turns = 0;
  std::uint64_t edits = 0;
  std::size_t findings = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    fuzz::FuzzSummary summary;
    arena.execute([&] { summary = fuzz::fuzz_main(p.project, options, [](std::string_view) {}); });
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(took);
    seconds += took;
    turns += summary.steps;
    edits += summary.edits;
    findings += summary.findings.size();
  }
  if (findings != 0 || turns == 0) {
    state.SkipWithError(findings != 0 ? "the run met findings" : "the run made no turns");
    return;
  }
  // Rates over the wall time (a rate counter would divide by this thread's
  // CPU time, which misses the pool's work).
  state.counters["turns"] = static_cast<double>(turns);
  state.counters["turns_per_s"] = static_cast<double>(turns) / seconds;
  state.counters["edits_per_s"] = static_cast<double>(edits) / seconds;
  state.SetLabel(p.name + ", " + std::to_string(threads) + " thread(s)");
}
BENCHMARK(BM_FuzzTurns)
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace
