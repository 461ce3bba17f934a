// `hover::hover` at 10,000 positions of the generated corpus, drawn with a
// fixed seed over every compiled file (a file by its share of the bytes, then
// a byte offset in it), on one thread, as the editor asks while the mouse
// rests. Reports the 50th and 99th percentile of one call and the share of
// positions that had a hover.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "analysis/ide/hover/hover.h"
#include "analysis/world/world.h"
#include "seeded_positions.h"
#include "written_corpus.h"

namespace {

struct HoverTarget {
  std::optional<zandrel::world::World> world;
  std::vector<zandrel::bench::SeededOffset> positions;
};

constexpr std::size_t kHoverPositions = 10'000;
constexpr std::uint64_t kHoverSeed = 0x5eed'4f0e;

const HoverTarget& hover_target() {
  static const HoverTarget t = [] {
    using namespace zandrel;
    HoverTarget out;
    const bench::WrittenCorpus& corpus = bench::written_corpus("zandrel-hover-bench");
    out.world = world::build_uncancellable(std::make_shared<vfs::Vfs>(), corpus.project);
    out.positions = bench::seeded_offsets(*out.world, kHoverPositions, kHoverSeed);
    return out;
  }();
  return t;
}

void BM_HoverAtSeededPositions(benchmark::State& state) {
  const HoverTarget& t = hover_target();
  const zandrel::world::World& w = *t.world;
  std::vector<double> call_us;
  call_us.reserve(t.positions.size());
  std::size_t answered = 0;
  for (auto _ : state) {
    call_us.clear();
    answered = 0;
    for (const zandrel::bench::SeededOffset& p : t.positions) {
      const auto start = std::chrono::steady_clock::now();
      auto answer = zandrel::hover::hover(w, p.file, p.offset);
      const auto stop = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(answer);
      answered += answer.has_value();
      call_us.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
    }
  }
  state.counters["positions"] = static_cast<double>(call_us.size());
  state.counters["answered_share"] = call_us.empty() ? 0.0 : static_cast<double>(answered) / call_us.size();
  zandrel::bench::set_percentiles(state, call_us, {50, 99});
}

BENCHMARK(BM_HoverAtSeededPositions)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
