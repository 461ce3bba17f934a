// The verification hierarchy of a generated UVM testbench (enough agents for
// about 20,000 nodes, objects and ports on, no walk limit in the way), built
// once, then written: to the JSON value, to the wire text of a response
// (value, the response writer's key sort, serialization) and to the pretty
// text of the check command. Reported in ms with the node count.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <boost/json.hpp>

#include "analysis/ide/views/components.h"
#include "analysis/world/world.h"
#include "server/reports/reports.h"
#include "server/dispatch/spawn.h"
#include "written_corpus.h"

namespace {

// About 20,000 nodes from 3340 agents is roughly six per agent. The minimum below leaves some
// slack, yet still catches a hierarchy that lost a good part of its nodes.
constexpr std::size_t kUvmJsonBenchAgents = 3340;
constexpr std::size_t kUvmJsonBenchMinNodes = 19000;

// Holds no world: the one the hierarchy is built from is local to the builder and gone once that
// returns. A benchmark that has to query the world would need it stored here too.
struct UvmJsonBenchInput {
  zandrel::views::VerificationHierarchy hierarchy;
  std::size_t nodes = 0;
};

// Adds the length of this list to the counts of the lists below it, so passing the roots counts
// the whole hierarchy.
std::size_t uvm_json_bench_count(const std::vector<zandrel::views::ComponentNode>& nodes) {
  std::size_t n = nodes.size();
  for (const zandrel::views::ComponentNode& node : nodes) n += uvm_json_bench_count(node.children);
  return n;
}

const UvmJsonBenchInput& uvm_json_bench_input() {
  static const UvmJsonBenchInput input = [] {
    using namespace zandrel;
    const bench::WrittenCorpus& corpus = bench::written_uvm_testbench("zandrel-reports-uvm-bench", kUvmJsonBenchAgents);
    const world::World w = world::build_uncancellable(std::make_shared<vfs::Vfs>(), corpus.project);
    views::ViewQuery query = views::query_with(views::WalkLimits{10000000, 10000000, 10000000});
    // Has to be set before the query is moved into the shared constant object that the walk
    // receives.
    query.objects = true;
    UvmJsonBenchInput out;
    out.hierarchy =
        views::verification_hierarchy(w, "bench_test_a", std::make_shared<const views::ViewQuery>(std::move(query)));
    out.nodes = uvm_json_bench_count(out.hierarchy.roots);
    // A hierarchy that came out too small would make the writers look fast, so the run prints the
    // count it got and stops.
    if (out.nodes < kUvmJsonBenchMinNodes) {
      std::fprintf(stderr, "only %zu nodes\n", out.nodes);
      std::abort();
    }
    return out;
  }();
  return input;
}

// Zero bytes means that no text was produced, and the counter is then left out. The value
// benchmark passes 0 for this reason.
void uvm_json_bench_counters(benchmark::State& state, std::size_t bytes) {
  state.counters["nodes"] = static_cast<double>(uvm_json_bench_input().nodes);
  if (bytes != 0) state.counters["bytes"] = static_cast<double>(bytes);
}

// Measures the conversion that the other two benchmarks also repeat in their loops. Subtracting
// this time from theirs estimates what sorting, serializing or pretty printing adds.
void BM_VerificationHierarchyToValue(benchmark::State& state) {
  const UvmJsonBenchInput& input = uvm_json_bench_input();
  for (auto _ : state) {
    zandrel::Result<boost::json::object> value = zandrel::reports::verification_hierarchy_to_json(input.hierarchy);
    if (!value) std::abort();
    benchmark::DoNotOptimize(value->size());
  }
  uvm_json_bench_counters(state, 0);
}
BENCHMARK(BM_VerificationHierarchyToValue)->Unit(benchmark::kMillisecond);

void BM_VerificationHierarchyToWireText(benchmark::State& state) {
  const UvmJsonBenchInput& input = uvm_json_bench_input();
  std::size_t bytes = 0;
  for (auto _ : state) {
    zandrel::Result<boost::json::object> value = zandrel::reports::verification_hierarchy_to_json(input.hierarchy);
    if (!value) std::abort();
    // The value is moved in, so the time contains no copy of the tree. It must not be read after
    // this point.
    zandrel::Result<boost::json::value> written = zandrel::server::write_result(std::move(*value));
    if (!written) std::abort();
    const std::string text = boost::json::serialize(*written);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  uvm_json_bench_counters(state, bytes);
}
BENCHMARK(BM_VerificationHierarchyToWireText)->Unit(benchmark::kMillisecond);

void BM_VerificationHierarchyToPrettyText(benchmark::State& state) {
  const UvmJsonBenchInput& input = uvm_json_bench_input();
  std::size_t bytes = 0;
  for (auto _ : state) {
    zandrel::Result<boost::json::object> value = zandrel::reports::verification_hierarchy_to_json(input.hierarchy);
    if (!value) std::abort();
    // Prints the converted object directly, without going through the response writer as the wire
    // text does.
    const std::string text = zandrel::reports::value_text(*value);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  uvm_json_bench_counters(state, bytes);
}
BENCHMARK(BM_VerificationHierarchyToPrettyText)->Unit(benchmark::kMillisecond);

}  // namespace
