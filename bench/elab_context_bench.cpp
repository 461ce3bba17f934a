// What every design hierarchy request spends before it walks a body: the
// elaboration context of the snapshot (generate index, defparams, bind
// tables with the ancestors of their holders) and the design tops, over the
// generated corpus; and the instance walk below those tops (instances per
// second), as the values across the design run it.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/ide/elab/elab.h"
#include "analysis/ide/views/views.h"
#include "analysis/world/world.h"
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
    // The index maps a scope to a list of constructs, so the total is the sum of the list sizes.
    // This small sum is inside the timed loop.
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
  // The project is held through a shared pointer, so copying the world is not enough. The tops are
  // cleared in a separate copy of the project, and w is then pointed at it; the world the other
  // benchmarks use keeps its tops.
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

// Prepares the walk by hand for each top: sets its name and key, binds its parameters, records it
// as an instance, and lets walk_scope go down from there. The records of all tops gather in
// walk.instances, grouped by declaration key.
void BM_InstanceWalk(benchmark::State& state) {
  using namespace zandrel;
  const world::World& w = elab_context_bench_world();
  const std::vector<world::ItemRef> tops = views::design_tops(w);
  std::size_t instances = 0;
  bool complete = true;
  for (auto _ : state) {
    // The context and the walk are new in each iteration, so no records carry over and each pass
    // covers the whole design again.
    elab::ElabContext ctx = elab::new_context(w);
    elab::InstanceWalk walk(ctx);
    for (const world::ItemRef& top : tops) {
      const std::string name(world::item(w, top.unit, top.item).name.view());
      const elab::DeclarationKey key = elab::prototype_key(w, top);
      walk.segments = {name};
      // The top is entered and its key set before bind_parameters, which is handed this context
      // and the path segments.
      elab::enter_top(ctx, top);
      ctx.top_keys = {key};
      const elab::BoundParameters bound =
          elab::bind_parameters(ctx, std::nullopt, top, elab::root_environment(), walk.segments, {});
      // The top gets a record of its own, so the final count includes the tops as well as the
      // instances that walk_scope adds below them.
      walk.instances[key].push_back(elab::InstanceRecord{name, bound.env, true});
      // The entry pairs the declaration with a fingerprint of its parameters, and it has to be in
      // place before walk_scope goes below the top.
      walk.recursion.emplace_back(key, elab::parameter_fingerprint(bound.params));
      walk.entered.push_back(elab::EnteredInstance{bound.env, key, top.unit, top.item, 1});
      elab::walk_scope(walk, top.unit, top.item, bound.env, name, true);
      // These three describe the path to the current top. Left in place, they would make the next
      // top look as if it were nested in this one. The instances are kept, because they are
      // counted over all tops.
      walk.recursion.clear();
      walk.entered.clear();
      walk.segments.clear();
    }
    instances = 0;
    for (const auto& [k, records] : walk.instances) instances += records.size();
    complete = walk.complete;
  }
  // Multiplying the last count by the iterations is exact as long as each pass finds the same
  // number, and every pass walks the same unchanged world.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * instances));
  state.counters["instances"] = static_cast<double>(instances);
  state.counters["complete"] = complete ? 1.0 : 0.0;
}

BENCHMARK(BM_InstanceWalk)->Unit(benchmark::kMillisecond);

}  // namespace
