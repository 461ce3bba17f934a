// The served component tree of a generated UVM test: an environment of 200
// agents (driver, monitor and sequencer each, with their ports), modelled
// once with objects on as the verification hierarchy models a test, then
// walked into nodes under the tree request's default limits; once without
// and once with the test's TLM connection model. Reported as nodes/s.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "analysis/ide/views/components.h"
#include "analysis/world/world.h"
#include "written_corpus.h"

namespace {

constexpr std::size_t kTreeBenchAgents = 200;

struct TreeBenchModel {
  std::optional<zandrel::world::World> world;
  zandrel::views::ModelContext context;
  zandrel::views::ComponentModel root;
  zandrel::views::OverrideTable table;
  std::optional<zandrel::tlm::TlmModel> tlm;
};

zandrel::world::ItemRef tree_bench_class(const zandrel::world::World& w, std::string_view name) {
  for (zandrel::world::UnitId u = 0; u < w.units.size(); ++u) {
    if (!w.units[u]) continue;
    const auto& items = w.units[u]->ast->items;
    for (zandrel::ast::ItemId id = 0; id < items.size(); ++id)
      if (items[id].kind == zandrel::ast::ItemKind::Class && items[id].name == name) return {u, id};
  }
  std::abort();
}

TreeBenchModel& tree_bench_model() {
  // Built in place: the connection model is made over this very tree.
  static const std::unique_ptr<TreeBenchModel> m = [] {
    using namespace zandrel;
    auto made = std::make_unique<TreeBenchModel>();
    TreeBenchModel& out = *made;
    const bench::WrittenCorpus& corpus = bench::written_uvm_testbench("zandrel-component-tree-bench", kTreeBenchAgents);
    out.world = world::build_uncancellable(std::make_shared<vfs::Vfs>(), corpus.project);
    const world::ItemRef test = tree_bench_class(*out.world, "bench_test_a");
    out.context.objects = true;
    out.root.name = "uvm_test_top";
    out.root.path = "uvm_test_top";
    out.root.kind = "test";
    out.root.created = test;
    out.root.requested = test;
    out.root.path_exact = true;
    out.root.certain = true;
    views::ModelRun run{out.table, 0, {world::item(*out.world, test.unit, test.item).name_span}};
    views::class_phases(*out.world, out.root, run, out.context);
    views::class_closure(*out.world, out.root, run, out.context);
    views::attach_default_sequences(*out.world, out.root);
    out.tlm = tlm::connection_model(*out.world, out.root, out.context);
    return made;
  }();
  return *m;
}

std::size_t tree_bench_count(const std::vector<zandrel::views::ComponentNode>& nodes) {
  std::size_t n = nodes.size();
  for (const zandrel::views::ComponentNode& node : nodes) n += tree_bench_count(node.children);
  return n;
}

void tree_bench_walk(benchmark::State& state, bool with_tlm) {
  using namespace zandrel;
  TreeBenchModel& m = tree_bench_model();
  views::ViewQuery query = views::query_with(views::tree_limits(std::nullopt, false));
  query.objects = true;
  const auto shared = std::make_shared<const views::ViewQuery>(std::move(query));
  std::size_t nodes = 0;
  std::size_t total = 0;
  for (auto _ : state) {
    views::WalkBudget budget = views::start_walk(*m.world, shared);
    views::ParentMarks marks;
    views::ClassStack sequences;
    const std::vector<views::ComponentNode> tree = views::component_tree(*m.world, m.root, {}, budget, marks, m.context,
                                                                         m.table, sequences, with_tlm ? &*m.tlm : nullptr);
    nodes = tree_bench_count(tree);
    total += nodes;
    benchmark::DoNotOptimize(tree.data());
  }
  // Every agent gives at least its monitor, driver and sequencer.
  if (nodes < 4 * kTreeBenchAgents) std::abort();
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["nodes/s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}

void BM_ComponentTreeWithObjects(benchmark::State& state) { tree_bench_walk(state, false); }
BENCHMARK(BM_ComponentTreeWithObjects)->Unit(benchmark::kMillisecond);

void BM_ComponentTreeWithObjectsAndConnections(benchmark::State& state) { tree_bench_walk(state, true); }
BENCHMARK(BM_ComponentTreeWithObjectsAndConnections)->Unit(benchmark::kMillisecond);

}  // namespace
