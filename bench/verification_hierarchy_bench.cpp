// The verification hierarchy of a generated UVM testbench: an environment
// of 200 agents (driver, monitor and sequencer each, with their ports) and
// two tests that create it. One call models a test from its class (phases,
// build closure, connect-time facts, TLM connection model) and walks it
// into nodes under the caller's limits: the verification-hierarchy request
// (ports on, objects off) for one named test and for every test, and the
// tree view with objects on. Reported as ms per call.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "analysis/ide/views/components.h"
#include "analysis/world/world.h"
#include "written_corpus.h"

namespace {

constexpr std::size_t kVhBenchAgents = 200;

const zandrel::world::World& vh_bench_world() {
  static const zandrel::world::World w = [] {
    const zandrel::bench::WrittenCorpus& corpus =
        zandrel::bench::written_uvm_testbench("zandrel-verification-hierarchy-bench", kVhBenchAgents);
    return zandrel::world::build_uncancellable(std::make_shared<zandrel::vfs::Vfs>(), corpus.project);
  }();
  return w;
}

std::size_t vh_bench_count(const std::vector<zandrel::views::ComponentNode>& nodes) {
  std::size_t n = nodes.size();
  for (const zandrel::views::ComponentNode& node : nodes) n += vh_bench_count(node.children);
  return n;
}

void vh_bench_run(benchmark::State& state, const std::optional<std::string>& selector,
                         std::size_t roots_wanted, zandrel::views::ViewQuery query) {
  using namespace zandrel;
  const world::World& w = vh_bench_world();
  const auto shared = std::make_shared<const views::ViewQuery>(std::move(query));
  std::size_t nodes = 0;
  std::size_t roots = 0;
  for (auto _ : state) {
    const views::VerificationHierarchy h = views::verification_hierarchy(w, selector, shared);
    roots = h.roots.size();
    nodes = vh_bench_count(h.roots);
    benchmark::DoNotOptimize(h.roots.data());
  }
  // Every agent gives at least its monitor, driver and sequencer in each
  // test modelled.
  if (roots != roots_wanted || nodes < roots_wanted * 4 * kVhBenchAgents) std::abort();
  state.counters["nodes"] = static_cast<double>(nodes);
}

void BM_VerificationHierarchyOfOneTest(benchmark::State& state) {
  vh_bench_run(state, "bench_test_a", 1, zandrel::views::query_with(zandrel::views::kHierarchyLimits));
}
BENCHMARK(BM_VerificationHierarchyOfOneTest)->Unit(benchmark::kMillisecond);

void BM_VerificationHierarchyOfBothTests(benchmark::State& state) {
  vh_bench_run(state, "*", 2, zandrel::views::query_with(zandrel::views::kHierarchyLimits));
}
BENCHMARK(BM_VerificationHierarchyOfBothTests)->Unit(benchmark::kMillisecond);

void BM_VerificationHierarchyOfOneTestWithObjects(benchmark::State& state) {
  zandrel::views::ViewQuery query =
      zandrel::views::query_with(zandrel::views::tree_limits(std::nullopt, false));
  query.objects = true;
  vh_bench_run(state, "bench_test_a", 1, std::move(query));
}
BENCHMARK(BM_VerificationHierarchyOfOneTestWithObjects)->Unit(benchmark::kMillisecond);

}  // namespace
