// What every design hierarchy request spends before it walks a body: the
// elaboration context of the snapshot (generate index, defparams, bind
// tables with the ancestors of their holders) and the design tops, over the
// generated corpus.
#include <benchmark/benchmark.h>

#include <memory>

#include "analysis/ide/elab.h"
#include "analysis/ide/views.h"
#include "analysis/world.h"
#include "written_corpus.h"

namespace {

const zandrel::world::World& elab_context_bench_world() {
  static const zandrel::world::World w = [] {
    const zandrel::bench::WrittenCorpus& corpus = zandrel::bench::written_corpus("zandrel-elab-context-bench");
    return zandrel::world::build_uncancellable(std::make_shared<zandrel::vfs::Vfs>(), corpus.project);
  }();
  return w;
}

void BM_NewContextAndDesignTops(benchmark::State& state) {
  const zandrel::world::World& w = elab_context_bench_world();
  std::size_t tops = 0;
  std::size_t constructs = 0;
  for (auto _ : state) {
    zandrel::elab::ElabContext ctx = zandrel::elab::new_context(w);
    const std::vector<zandrel::world::ItemRef> found = zandrel::views::design_tops(w);
    tops = found.size();
    constructs = 0;
    for (const auto& [scope, list] : ctx.generate_index) constructs += list.size();
    benchmark::DoNotOptimize(ctx);
  }
  state.counters["tops"] = static_cast<double>(tops);
  state.counters["generate_constructs"] = static_cast<double>(constructs);
}

BENCHMARK(BM_NewContextAndDesignTops)->Unit(benchmark::kMillisecond);

void BM_DesignTopsComputed(benchmark::State& state) {
  // Without the build's -top line every instance is resolved to find the tops.
  zandrel::world::World w = zandrel::world::plain_copy(elab_context_bench_world());
  auto loaded = std::make_shared<zandrel::world::LoadedProject>(*w.project);
  for (auto& invocation : loaded->project.invocations) invocation.tops.clear();
  w.project = loaded;
  std::size_t tops = 0;
  for (auto _ : state) {
    tops = zandrel::views::design_tops(w).size();
    benchmark::DoNotOptimize(tops);
  }
  state.counters["tops"] = static_cast<double>(tops);
}

BENCHMARK(BM_DesignTopsComputed)->Unit(benchmark::kMillisecond);

}  // namespace
