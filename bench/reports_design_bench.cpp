// The JSON writers of the design hierarchy on real records: the hierarchy of
// the generated corpus, walked once with the request's limits, its tops
// repeated until the list holds the request's full node budget (the corpus
// alone gives fewer), written as the protocol value (built and key-sorted as
// a response is) and as the check command's pretty text. Reports the nodes
// written and the size of the text.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include <boost/json/value.hpp>

#include "analysis/ide/views/views.h"
#include "analysis/world/world.h"
#include "server/reports/reports.h"
#include "server/dispatch/spawn.h"
#include "written_corpus.h"

namespace {

using namespace zandrel;

struct ReportsDesignInput {
  std::optional<world::World> world;
  std::vector<views::DesignNode> tops;
  std::size_t nodes = 0;
};

std::size_t reports_design_count(const std::vector<views::DesignNode>& nodes) {
  std::size_t n = nodes.size();
  for (const views::DesignNode& node : nodes) n += reports_design_count(node.children);
  return n;
}

const ReportsDesignInput& reports_design_input() {
  static const ReportsDesignInput t = [] {
    ReportsDesignInput out;
    const bench::WrittenCorpus& corpus = bench::written_corpus("zandrel-reports-design-bench");
    out.world = world::build_uncancellable(std::make_shared<vfs::Vfs>(), corpus.project);
    const views::DesignTree tree =
        views::design_hierarchy(*out.world, std::nullopt, views::query_with(views::kHierarchyLimits));
    if (reports_design_count(tree.tops) == 0) std::abort();
    for (std::size_t i = 0; out.nodes < views::kHierarchyLimits.max_nodes; ++i) {
      const views::DesignNode& top = tree.tops[i % tree.tops.size()];
      out.nodes += 1 + reports_design_count(top.children);
      out.tops.push_back(top);
    }
    return out;
  }();
  return t;
}

// The design-hierarchy answer: the value of every top (argument 0), and
// with the response writer's check and key sort after it (argument 1).
void BM_DesignHierarchyToValue(benchmark::State& state) {
  const ReportsDesignInput& input = reports_design_input();
  for (auto _ : state) {
    Result<boost::json::array> value = reports::symbol_node_to_value(input.tops);
    if (!value) std::abort();
    if (state.range(0) == 0) {
      benchmark::DoNotOptimize(value->size());
      continue;
    }
    Result<boost::json::value> wire = server::write_result(boost::json::value(std::move(*value)));
    if (!wire) std::abort();
    benchmark::DoNotOptimize(wire->as_array().size());
  }
  state.counters["nodes"] = static_cast<double>(input.nodes);
}

BENCHMARK(BM_DesignHierarchyToValue)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The check command's text of the same tops.
void BM_DesignHierarchyToText(benchmark::State& state) {
  const ReportsDesignInput& input = reports_design_input();
  std::size_t bytes = 0;
  for (auto _ : state) {
    reports::TextWriter writer;
    reports::symbol_entry(writer, input.tops);
    bytes = writer.text().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["nodes"] = static_cast<double>(input.nodes);
  state.counters["text_mb"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}

BENCHMARK(BM_DesignHierarchyToText)->Unit(benchmark::kMillisecond);

}  // namespace
