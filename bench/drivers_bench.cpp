// The accesses query on the 100 most referenced signals (variables, nets and
// ports, ranked by how often their name occurs in recorded references) of the
// generated corpus, on one thread, in both modes. Reports the median and the
// worst time of one query and how many answers hit a limit.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "analysis/ide/drivers/drivers.h"
#include "analysis/world/world.h"
#include "written_corpus.h"

namespace {

using namespace zandrel;

// One candidate signal. The file and offset mark the first character of its declared name and go
// unchanged into drivers::accesses; the use count serves only to rank the candidates.
struct DriversSignal {
  FileId file = 0;
  std::uint32_t offset = 0;
  std::size_t uses = 0;
};

struct DriversTarget {
  std::optional<world::World> world;
  std::vector<DriversSignal> signals;
};

// Built on the first call and kept for the whole process, so both modes query the same world and
// the same signals, and the build stays outside the timed loop.
const DriversTarget& drivers_target() {
  static const DriversTarget t = [] {
    DriversTarget out;
    const bench::WrittenCorpus& corpus = bench::written_corpus("zandrel-drivers-bench");
    out.world = world::build_uncancellable(std::make_shared<vfs::Vfs>(), corpus.project);
    const world::World& w = *out.world;
    boost::unordered_flat_set<world::DeclKey, world::DeclKeyHash> seen;
    for (const world::SharedUnit& slot : w.units) {
      if (!slot || slot->kind == world::UnitKind::BuiltIn) continue;
      for (const ast::Item& item : slot->ast->items) {
        if (item.kind != ast::ItemKind::Variable && item.kind != ast::ItemKind::Net &&
            item.kind != ast::ItemKind::Port)
          continue;
        // The key is where the name is written, so a declaration that turns up in several units is
        // ranked once. Without it, one signal could fill several of the 100 places.
        if (item.name.empty() || !seen.insert({item.name_span.file, item.name_span.start}).second) continue;
        // Uses are matched by name text, not by resolved declaration: if two modules each declare
        // a clk and the name has 500 recorded uses in total, both signals rank with 500.
        std::size_t uses = 0;
        for (const world::SharedUnit& other : w.units) {
          if (!other) continue;
          const world::NameUses& by_name = world::name_uses(*other);
          const auto found = by_name.find(item.name.view());
          if (found != by_name.end()) uses += found->second.size();
        }
        out.signals.push_back({item.name_span.file, item.name_span.start, uses});
      }
    }
    // The stable sort leaves equal counts in unit and item order, so the cut at 100 does not
    // depend on how the sort treats ties.
    std::stable_sort(out.signals.begin(), out.signals.end(),
                     [](const DriversSignal& a, const DriversSignal& b) { return a.uses > b.uses; });
    if (out.signals.size() > 100) out.signals.resize(100);
    return out;
  }();
  return t;
}

void BM_AccessesOfTheMostReferencedSignals(benchmark::State& state) {
  const DriversTarget& t = drivers_target();
  const world::World& w = *t.world;
  const bool writes = state.range(0) != 0;
  std::vector<double> query_ms;
  std::size_t limited = 0;
  std::size_t sites = 0;
  for (auto _ : state) {
    // Both counts restart with each pass and so describe the last one, while query_ms keeps the
    // times of all passes.
    limited = 0;
    sites = 0;
    for (const DriversSignal& s : t.signals) {
      const auto start = std::chrono::steady_clock::now();
      const auto answer = drivers::accesses(w, s.file, s.offset, writes);
      const auto stop = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(answer);
      // A query without an answer adds no sites or limits, but its time is still recorded below.
      if (answer) {
        limited += !answer->limits.empty();
        sites += answer->sites.size();
      }
      query_ms.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
    }
  }
  std::sort(query_ms.begin(), query_ms.end());
  state.counters["signals"] = static_cast<double>(t.signals.size());
  state.counters["sites"] = static_cast<double>(sites);
  state.counters["limited"] = static_cast<double>(limited);
  // For an even number of samples this is the upper of the two middle ones: of 100 times, index
  // 50, the 51st smallest.
  state.counters["median_ms"] = query_ms.empty() ? 0.0 : query_ms[query_ms.size() / 2];
  state.counters["worst_ms"] = query_ms.empty() ? 0.0 : query_ms.back();
}

BENCHMARK(BM_AccessesOfTheMostReferencedSignals)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
