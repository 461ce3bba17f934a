// The uvm_config_db matching inputs, built cold (every lazy cell and memo
// of the snapshot fresh before each call): the call index of the generated
// corpus (about 200,000 lines over the UVM stand-in), and the component
// paths of every test of the generated testbench of 200 agents (two tests,
// each modelled from its class). Reported as ms per call; the fresh cells
// are made outside the timing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "analysis/ide/configdb.h"
#include "analysis/world.h"
#include "written_corpus.h"

namespace {

constexpr std::size_t kConfigDbBenchAgents = 200;

const zandrel::world::World& configdb_bench_corpus_world() {
  static const zandrel::world::World w = [] {
    const zandrel::bench::WrittenCorpus& corpus = zandrel::bench::written_corpus_with_uvm("zandrel-configdb-bench");
    return zandrel::world::build_uncancellable(std::make_shared<zandrel::vfs::Vfs>(), corpus.project);
  }();
  return w;
}

const zandrel::world::World& configdb_bench_testbench_world() {
  static const zandrel::world::World w = [] {
    const zandrel::bench::WrittenCorpus& corpus =
        zandrel::bench::written_uvm_testbench("zandrel-configdb-tests-bench", kConfigDbBenchAgents);
    return zandrel::world::build_uncancellable(std::make_shared<zandrel::vfs::Vfs>(), corpus.project);
  }();
  return w;
}

void BM_ConfigDbCallsCold(benchmark::State& state) {
  using namespace zandrel;
  world::World w = configdb_bench_corpus_world();
  std::size_t found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    world::reset_lazy_cells(w, false);
    state.ResumeTiming();
    const auto index = configdb::calls(w);
    found = index->calls.size();
    benchmark::DoNotOptimize(index.get());
  }
  if (found == 0) std::abort();
  state.counters["calls"] = static_cast<double>(found);
}
BENCHMARK(BM_ConfigDbCallsCold)->Unit(benchmark::kMillisecond);

void BM_ConfigDbTestPathsCold(benchmark::State& state) {
  using namespace zandrel;
  world::World w = configdb_bench_testbench_world();
  std::size_t tests = 0;
  std::size_t classes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    world::reset_lazy_cells(w, false);
    state.ResumeTiming();
    const auto paths = configdb::test_paths(w);
    tests = paths->tests.size();
    classes = tests ? paths->tests.front().paths.size() : 0;
    benchmark::DoNotOptimize(paths.get());
  }
  // Both tests, each with at least a driver, monitor and sequencer class per agent.
  if (tests != 2 || classes < 3 * kConfigDbBenchAgents) std::abort();
  state.counters["classes"] = static_cast<double>(classes);
}
BENCHMARK(BM_ConfigDbTestPathsCold)->Unit(benchmark::kMillisecond);

}  // namespace
