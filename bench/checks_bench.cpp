// The checks query on the most referenced clock of the generated corpus (the
// port, net or variable whose name holds "clk" or "clock" and occurs most
// often in recorded references), on one thread. Reports the time of one query,
// the nodes of the answer and its limits.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "analysis/ide/checks/query.h"
#include "analysis/world/world.h"
#include "written_corpus.h"

namespace {

using namespace zandrel;

// Picks one clock-like name from the written corpus and times the checks query at its declaration.
// The first call of checks_clock() builds the world, scans its units for candidates and stores the
// winner's file and offset beside that world, which must stay alive because the position refers to
// it. The benchmark then repeats the same query, takes its own time stamps around each call and
// derives the median and worst time from them.
struct ChecksClock {
  std::optional<world::World> world;
  FileId file = 0;
  std::uint32_t offset = 0;
  std::size_t uses = 0;
};

const ChecksClock& checks_clock() {
  static const ChecksClock t = [] {
    ChecksClock out;
    const bench::WrittenCorpus& corpus = bench::written_corpus("zandrel-checks-bench");
    out.world = world::build_uncancellable(std::make_shared<vfs::Vfs>(), corpus.project);
    const world::World& w = *out.world;
    bool found_any = false;
    for (const world::SharedUnit& slot : w.units) {
      // Built-in units offer no candidates, though the count below still includes references
      // recorded in them.
      if (!slot || slot->kind == world::UnitKind::BuiltIn) continue;
      for (const ast::Item& item : slot->ast->items) {
        if (item.kind != ast::ItemKind::Variable && item.kind != ast::ItemKind::Net &&
            item.kind != ast::ItemKind::Port)
          continue;
        const std::string_view name = item.name.view();
        // The match is case-sensitive and takes any part of the name: "clk_div" passes, "CLK" does
        // not.
        if (name.find("clk") == std::string_view::npos && name.find("clock") == std::string_view::npos) continue;
        // Uses are summed by name over all units, so two ports both called "clk" share one total.
        std::size_t uses = 0;
        for (const world::SharedUnit& other : w.units) {
          if (!other) continue;
          const world::NameUses& by_name = world::name_uses(*other);
          const auto found = by_name.find(name);
          if (found != by_name.end()) uses += found->second.size();
        }
        // The flag lets the first candidate win even with zero uses. After that only a higher
        // count replaces it, so a tie keeps the earlier one: counts 3, 7, 7 select the second.
        if (!found_any || uses > out.uses) {
          out.file = item.name_span.file;
          out.offset = item.name_span.start;
          out.uses = uses;
          found_any = true;
        }
      }
    }
    return out;
  }();
  return t;
}

void BM_ChecksOfTheMostReferencedClock(benchmark::State& state) {
  const ChecksClock& t = checks_clock();
  const world::World& w = *t.world;
  std::vector<double> query_ms;
  std::size_t nodes = 0;
  std::size_t limits = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto answer = checks::checks_at(w, t.file, t.offset);
    const auto stop = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(answer);
    nodes = answer ? answer->hits.size() : 0;
    limits = answer ? answer->limits.size() : 0;
    query_ms.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
  }
  std::sort(query_ms.begin(), query_ms.end());
  state.counters["uses"] = static_cast<double>(t.uses);
  state.counters["top_nodes"] = static_cast<double>(nodes);
  state.counters["limits"] = static_cast<double>(limits);
  // For an even number of samples this is the upper of the two middle values: with four, index 2.
  state.counters["median_ms"] = query_ms.empty() ? 0.0 : query_ms[query_ms.size() / 2];
  state.counters["worst_ms"] = query_ms.empty() ? 0.0 : query_ms.back();
}

BENCHMARK(BM_ChecksOfTheMostReferencedClock)->Unit(benchmark::kMillisecond);

}  // namespace
