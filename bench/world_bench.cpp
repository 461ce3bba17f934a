// The full build of the generated corpus (about 200,000 lines) read from disk:
// with a fresh file store each time (cold: every file read and lexed again)
// and with one store kept across builds (warm: texts and tokens cached), on
// one thread and on all threads. Reports wall time, the memory a build adds
// (the snapshot, and with a cold store every text and token list) and the
// process's peak resident size.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <thread>

#include <tbb/global_control.h>

#include "analysis/world/world.h"
#include "project/project.h"
#include "synthetic_project.h"

namespace {

using namespace zandrel;

struct Corpus {
  std::string root;
  std::size_t lines = 0;
  std::shared_ptr<const world::LoadedProject> project;
};

// The corpus, written and loaded once per process.
const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus out;
    out.root = (std::filesystem::temp_directory_path() / "zandrel-world-bench").string();
    std::error_code ec;
    std::filesystem::remove_all(out.root, ec);
    bench::SyntheticOptions options;
    options.min_lines = 200000;
    const bench::SyntheticProject generated = bench::generate_project(options);
    out.lines = generated.line_count();
    if (!bench::write_project(generated, out.root)) std::abort();
    project::BuildProgress progress;
    project::Project p = project::load_project(out.root, std::nullopt, {}, progress);
    if (p.invocations.empty()) std::abort();
    out.project = std::make_shared<const world::LoadedProject>(world::build_define_tables(out.root, std::move(p), {}));
    return out;
  }();
  return c;
}

// Bytes handed out by the allocator and not yet freed.
double allocated_mb() { return static_cast<double>(::mallinfo2().uordblks) / (1024.0 * 1024.0); }

double peak_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void run_build(benchmark::State& state, bool warm) {
  const Corpus& c = corpus();
  const auto threads = static_cast<std::size_t>(state.range(0));
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  auto store = std::make_shared<vfs::Vfs>();
  if (warm) (void)world::build_uncancellable(store, c.project);
  std::size_t units = 0;
  double held_mb = 0;
  for (auto _ : state) {
    if (!warm) {
      state.PauseTiming();
      store = std::make_shared<vfs::Vfs>();
      state.ResumeTiming();
    }
    const double before = allocated_mb();
    std::optional<world::World> w = world::build(store, c.project, std::make_shared<project::BuildProgress>());
    held_mb = allocated_mb() - before;
    if (!w) std::abort();
    units = w->units.size();
    state.PauseTiming();
    w.reset();
    state.ResumeTiming();
  }
  state.counters["lines"] = static_cast<double>(c.lines);
  state.counters["units"] = static_cast<double>(units);
  state.counters["threads"] = static_cast<double>(threads);
  state.counters["held_MB"] = held_mb;
  state.counters["peak_rss_MB"] = peak_mb();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c.lines));
}

void BM_WorldBuildCold(benchmark::State& state) { run_build(state, false); }
void BM_WorldBuildWarm(benchmark::State& state) { run_build(state, true); }

const auto kAllThreads = static_cast<std::int64_t>(std::max(1u, std::thread::hardware_concurrency()));

BENCHMARK(BM_WorldBuildCold)->Arg(1)->Arg(kAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WorldBuildWarm)->Arg(1)->Arg(kAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
