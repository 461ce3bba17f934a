// The class model of a generated UVM test: an environment of 200 agents
// (driver, monitor and sequencer each), built the way the verification
// hierarchy builds a test's model (the root's phases, then the closure of
// build phases). The first test runs on a fresh model context; the second
// test of the same run finds every agent's phase activity in the memo.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "analysis/ide/views/views.h"
#include "analysis/ide/views/components.h"
#include "analysis/world/world.h"
#include "written_corpus.h"

namespace {

using namespace zandrel;

constexpr std::size_t kBenchAgents = 200;

struct ModelCorpus {
  std::optional<world::World> world;
  world::ItemRef test_a;
  world::ItemRef test_b;
};

world::ItemRef model_bench_class(const world::World& w, std::string_view name) {
  for (world::UnitId u = 0; u < w.units.size(); ++u) {
    if (!w.units[u]) continue;
    const auto& items = w.units[u]->ast->items;
    for (ast::ItemId id = 0; id < items.size(); ++id)
      if (items[id].kind == ast::ItemKind::Class && items[id].name == name) return {u, id};
  }
  std::abort();
}

const ModelCorpus& model_corpus() {
  static const ModelCorpus c = [] {
    ModelCorpus out;
    const bench::WrittenCorpus& corpus = bench::written_uvm_testbench("zandrel-class-model-bench", kBenchAgents);
    out.world = world::build_uncancellable(std::make_shared<vfs::Vfs>(), corpus.project);
    out.test_a = model_bench_class(*out.world, "bench_test_a");
    out.test_b = model_bench_class(*out.world, "bench_test_b");
    return out;
  }();
  return c;
}

std::size_t model_bench_count(const views::ComponentModel& node) {
  std::size_t n = 1;
  for (const views::ComponentModel& child : node.children) n += model_bench_count(child);
  return n;
}

views::ComponentModel model_bench_test(const world::World& w, world::ItemRef test, views::ModelContext& context) {
  views::OverrideTable table;
  return views::test_model(w, test, table, context);  // the context leaves objects off: the class closure alone
}

void BM_ClassClosureOfATest(benchmark::State& state) {
  const ModelCorpus& c = model_corpus();
  std::size_t nodes = 0;
  for (auto _ : state) {
    views::ModelContext context;
    nodes = model_bench_count(model_bench_test(*c.world, c.test_a, context));
  }
  if (nodes < 4 * kBenchAgents) std::abort();
  state.counters["components"] = static_cast<double>(nodes);
}
BENCHMARK(BM_ClassClosureOfATest)->Unit(benchmark::kMillisecond);

void BM_ClassClosureOfASecondTest(benchmark::State& state) {
  const ModelCorpus& c = model_corpus();
  std::size_t nodes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    views::ModelContext context;
    model_bench_test(*c.world, c.test_a, context);
    state.ResumeTiming();
    nodes = model_bench_count(model_bench_test(*c.world, c.test_b, context));
  }
  state.counters["components"] = static_cast<double>(nodes);
}
BENCHMARK(BM_ClassClosureOfASecondTest)->Unit(benchmark::kMillisecond);

}  // namespace
