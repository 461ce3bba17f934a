// The design hierarchy and the compiled-files view over the generated
// corpus: one walk with the request's limits and one without limits (wall
// time, nodes per second, the peak resident size the walk reaches).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "analysis/ide/views/views.h"
#include "analysis/world/world.h"
#include "written_corpus.h"

namespace {

// Both benchmarks walk one shared World, built on the first call and kept for the process, so they
// must ask for it before their timing loop or the build would be measured. Each iteration resets
// the kernel's peak-memory mark, makes one view, then with the clock paused reads the new peak and
// counts the nodes. The counters are set after the loop from the last node count and the highest
// peak.
const zandrel::world::World& hierarchy_bench_world() {
  static const zandrel::world::World w = [] {
    const zandrel::bench::WrittenCorpus& corpus = zandrel::bench::written_corpus("zandrel-design-hierarchy-bench");
    return zandrel::world::build_uncancellable(std::make_shared<zandrel::vfs::Vfs>(), corpus.project);
  }();
  return w;
}

// Matches the field name with its colon at the start of a line and lets stod skip the padding and
// stop before the unit: "VmHWM:  2048 kB" gives 2.0. Gives 0 if the file can't be read or has no
// such field.
double hierarchy_bench_status_mb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  return 0;
}

// Counts siblings first, then descendants: two tops with three leaf children each give 2 + 3 + 3 =
// 8.
std::size_t hierarchy_bench_count(const std::vector<zandrel::views::DesignNode>& nodes) {
  std::size_t n = nodes.size();
  for (const auto& node : nodes) n += hierarchy_bench_count(node.children);
  return n;
}

std::size_t hierarchy_bench_count(const std::vector<zandrel::views::FileNode>& nodes) {
  std::size_t n = nodes.size();
  for (const auto& node : nodes) n += hierarchy_bench_count(node.children);
  return n;
}

// Argument 0: the request's limits; 1: no limits.
void BM_DesignHierarchy(benchmark::State& state) {
  using namespace zandrel;
  const world::World& w = hierarchy_bench_world();
  // Argument 1 still passes kMatchLimit as the second limit; only the first and third are lifted.
  const views::ViewQuery query = views::query_with(
      state.range(0) == 0 ? views::kHierarchyLimits
                          : views::WalkLimits{views::kNoLimit, views::kMatchLimit, views::kNoLimit});
  std::size_t nodes = 0;
  double peak = 0;
  for (auto _ : state) {
    // Writing 5 resets VmHWM to the current resident size. The temporary stream closes at the end
    // of this statement, so the reset lands before the walk starts. The peak still includes the
    // World's own memory.
    std::ofstream("/proc/self/clear_refs") << "5";
    const views::DesignTree tree = views::design_hierarchy(w, std::nullopt, query);
    state.PauseTiming();
    peak = std::max(peak, hierarchy_bench_status_mb("VmHWM"));
    nodes = hierarchy_bench_count(tree.tops);
    if (nodes == 0) std::abort();
    state.ResumeTiming();
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  // Each iteration walks the same tree, so last count times iterations is the total: 5,000 nodes
  // over 10 iterations in 2 s reports 25,000 per second.
  state.counters["nodes_per_s"] =
      benchmark::Counter(static_cast<double>(nodes) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["peak_rss_mb"] = peak;
}

BENCHMARK(BM_DesignHierarchy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CompiledFilesView(benchmark::State& state) {
  using namespace zandrel;
  const world::World& w = hierarchy_bench_world();
  // Unlike the hierarchy benchmark, argument 1 lifts all three limits here.
  const views::ViewQuery query = views::query_with(
      state.range(0) == 0 ? views::kCompiledFilesLimits
                          : views::WalkLimits{views::kNoLimit, views::kNoLimit, views::kNoLimit});
  std::size_t nodes = 0;
  double peak = 0;
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const views::CompiledFiles files = views::compiled_files_view(w, query);
    state.PauseTiming();
    peak = std::max(peak, hierarchy_bench_status_mb("VmHWM"));
    nodes = hierarchy_bench_count(files.trees);
    // An empty view aborts the run, so it can't be reported as a fast one.
    if (nodes == 0) std::abort();
    state.ResumeTiming();
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["nodes_per_s"] =
      benchmark::Counter(static_cast<double>(nodes) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["peak_rss_mb"] = peak;
}

BENCHMARK(BM_CompiledFilesView)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
