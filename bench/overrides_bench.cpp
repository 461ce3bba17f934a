// `overrides::implement_actions` with the cursor inside classes of the
// generated corpus, one call per class (up to 2,000 classes, each at the
// middle of its span), on one thread: the editor asks for code actions on
// every cursor move, so one call must stay well below a frame. Reports the
// 50th and 99th percentile of one call and how many calls offered an action.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "analysis/ide/overrides/overrides.h"
#include "analysis/world/world.h"
#include "seeded_positions.h"
#include "written_corpus.h"

namespace {

struct ClassCursor {
  zandrel::FileId file = 0;
  std::uint32_t offset = 0;
};

struct OverridesTarget {
  std::optional<zandrel::world::World> world;
  std::vector<ClassCursor> cursors;
};

constexpr std::size_t kMaxClassCursors = 2'000;

const OverridesTarget& overrides_target() {
  static const OverridesTarget t = [] {
    namespace z = zandrel;
    OverridesTarget out;
    const z::bench::WrittenCorpus& corpus = z::bench::written_corpus("zandrel-overrides-bench");
    out.world = z::world::build_uncancellable(std::make_shared<z::vfs::Vfs>(), corpus.project);
    const z::world::World& w = *out.world;
    for (z::world::UnitId u = 1; u < w.units.size() && out.cursors.size() < kMaxClassCursors; ++u) {
      const z::world::Unit* unit = z::world::present_unit(w, u);
      if (!unit) continue;
      for (const z::ast::Item& item : unit->ast->items) {
        if (item.kind != z::ast::ItemKind::Class || item.span.end <= item.span.start) continue;
        if (z::world::is_builtin_path(w.vfs->path(item.span.file))) continue;
        out.cursors.push_back({item.span.file, item.span.start + (item.span.end - item.span.start) / 2});
        if (out.cursors.size() >= kMaxClassCursors) break;
      }
    }
    if (out.cursors.empty()) std::abort();
    return out;
  }();
  return t;
}

void BM_ImplementActionsInClasses(benchmark::State& state) {
  const OverridesTarget& t = overrides_target();
  const zandrel::world::World& w = *t.world;
  std::vector<double> call_us;
  call_us.reserve(t.cursors.size());
  std::size_t offered = 0;
  for (auto _ : state) {
    call_us.clear();
    offered = 0;
    for (const ClassCursor& c : t.cursors) {
      const auto start = std::chrono::steady_clock::now();
      auto answer = zandrel::overrides::implement_actions(w, c.file, c.offset);
      const auto stop = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(answer);
      offered += answer.has_value();
      call_us.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
    }
  }
  state.counters["cursors"] = static_cast<double>(call_us.size());
  state.counters["offered"] = static_cast<double>(offered);
  zandrel::bench::set_percentiles(state, call_us, {50, 99});
}

BENCHMARK(BM_ImplementActionsInClasses)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
