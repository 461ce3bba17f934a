// The method body scan over every class method of the generated corpus (with
// the UVM stand-in, so that calls resolve), as the UVM model walks them: one
// model context per pass, so every method is scanned once per pass and every
// creator function examined once; connect calls wanted. Reports methods/s
// and tokens/s.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/ide/views/views.h"
#include "analysis/resolve/session.h"
#include "analysis/world/world.h"
#include "written_corpus.h"

namespace {

using namespace zandrel;

struct ScanCorpus {
  std::optional<world::World> world;
  std::vector<world::ItemRef> methods;
  std::size_t tokens = 0;
};

const ScanCorpus& scan_corpus() {
  static const ScanCorpus c = [] {
    ScanCorpus out;
    const bench::WrittenCorpus& corpus = bench::written_corpus_with_uvm("zandrel-method-scan-bench");
    out.world = world::build_uncancellable(std::make_shared<vfs::Vfs>(), corpus.project);
    views::ModelContext context;
    for (world::UnitId u = 0; u < out.world->units.size(); ++u) {
      const world::SharedUnit& unit = out.world->units[u];
      if (!unit || unit->kind == world::UnitKind::BuiltIn) continue;
      const auto& items = unit->ast->items;
      for (ast::ItemId id = 0; id < items.size(); ++id) {
        if (items[id].kind != ast::ItemKind::Function && items[id].kind != ast::ItemKind::Task) continue;
        if (!resolve::enclosing_class(*out.world, u, id)) continue;
        out.methods.push_back({u, id});
        out.tokens += views::body_tokens(*out.world, {u, id}, context).size();
      }
    }
    if (out.methods.empty()) std::abort();
    return out;
  }();
  return c;
}

void BM_ScanEveryClassMethod(benchmark::State& state) {
  const ScanCorpus& c = scan_corpus();
  std::size_t findings = 0;
  for (auto _ : state) {
    views::ModelContext context;
    for (const world::ItemRef& m : c.methods)
      findings += views::creations_in(*c.world, m.unit, m.item, context)->findings.size();
  }
  benchmark::DoNotOptimize(findings);
  const auto passes = static_cast<double>(state.iterations());
  state.counters["methods"] = static_cast<double>(c.methods.size());
  state.counters["methods/s"] =
      benchmark::Counter(passes * static_cast<double>(c.methods.size()), benchmark::Counter::kIsRate);
  state.counters["tokens/s"] = benchmark::Counter(passes * static_cast<double>(c.tokens), benchmark::Counter::kIsRate);
  state.counters["findings/pass"] = static_cast<double>(findings) / passes;
}
BENCHMARK(BM_ScanEveryClassMethod)->Unit(benchmark::kMillisecond);

}  // namespace
