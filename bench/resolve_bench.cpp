// Resolving every recorded reference (every segment of every row) of every
// unit of the generated corpus, on one thread and on all threads. Each unit is
// one task holding its own resolve session, as a per-file query does.
// Reports references per second and the share that resolved.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include "analysis/resolve/resolve.h"
#include "analysis/world/world.h"
#include "project/project.h"
#include "synthetic_project.h"

namespace {

using namespace zandrel;

// The world is optional so that the struct can exist before the world is built; corpus() fills it
// before returning.
struct Corpus {
  std::size_t lines = 0;
  std::size_t references = 0;
  std::optional<world::World> world;
};

const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus out;
    const std::string root = (std::filesystem::temp_directory_path() / "zandrel-resolve-bench").string();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    bench::SyntheticOptions options;
    // This is a lower bound, so the real line count is read back from the generated project.
    options.min_lines = 100000;
    const bench::SyntheticProject generated = bench::generate_project(options);
    out.lines = generated.line_count();
    if (!bench::write_project(generated, root)) std::abort();
    project::BuildProgress progress;
    project::Project p = project::load_project(root, std::nullopt, {}, progress);
    // Stops here if loading found nothing to compile, which would otherwise give figures for an
    // empty world.
    if (p.invocations.empty()) std::abort();
    auto loaded = std::make_shared<const world::LoadedProject>(world::build_define_tables(root, std::move(p), {}));
    out.world = world::build_uncancellable(std::make_shared<vfs::Vfs>(), loaded);
    for (const auto& u : out.world->units) {
      if (u && u->ast) out.references += u->ast->references.size();
    }
    return out;
  }();
  return c;
}

void BM_ResolveAllReferences(benchmark::State& state) {
  const Corpus& c = corpus();
  const world::World& w = *c.world;
  // The limit holds for as long as this object lives, so it must stay in scope around the whole
  // loop.
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
  std::atomic<std::size_t> resolved{0};
  for (auto _ : state) {
    // Reset in each pass, so the share reported comes from the last pass and does not grow with
    // the iterations.
    resolved = 0;
    tbb::parallel_for(std::size_t{1}, w.units.size(), [&](std::size_t id) {
      const auto& slot = w.units[id];
      if (!slot || !slot->ast) return;
      resolve::session_guard guard(w);
      // Counted locally and added to the shared atomic once per unit; an atomic add per reference
      // would make the threads contend.
      std::size_t found = 0;
      const auto unit = static_cast<world::UnitId>(id);
      for (ast::ReferenceId r = 0; r < slot->ast->references.size(); ++r) {
        const auto segments = resolve::resolve_path_segments(w, unit, r);
        // The last segment decides: if a and b of a.b.c resolve but c does not, the reference is
        // not counted.
        if (!segments.empty() && segments.back()) ++found;
      }
      resolved += found;
    });
  }
  state.counters["lines"] = static_cast<double>(c.lines);
  state.counters["references"] = static_cast<double>(c.references);
  state.counters["resolved_share"] =
      c.references ? static_cast<double>(resolved.load()) / static_cast<double>(c.references) : 0.0;
  state.counters["refs_per_s"] = benchmark::Counter(static_cast<double>(state.iterations() * c.references),
                                                    benchmark::Counter::kIsRate);
}

// hardware_concurrency may return 0 when the number is unknown, hence the floor of 1. Wall time is
// used below because the work is spread over several threads.
const auto kAllThreads = static_cast<std::int64_t>(std::max(1u, std::thread::hardware_concurrency()));
BENCHMARK(BM_ResolveAllReferences)->Arg(1)->Arg(kAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
