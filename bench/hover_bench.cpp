// `hover::hover` at 10,000 positions of the generated corpus, drawn with a
// fixed seed over every compiled file (a file by its share of the bytes, then
// a byte offset in it), on one thread, as the editor asks while the mouse
// rests. Reports the 50th and 99th percentile of one call and the share of
// positions that had a hover.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <vector>

#include "analysis/ide/hover.h"
#include "analysis/world.h"
#include "written_corpus.h"

namespace {

struct HoverPosition {
  zandrel::FileId file = 0;
  std::uint32_t offset = 0;
};

struct HoverTarget {
  std::optional<zandrel::world::World> world;
  std::vector<HoverPosition> positions;
};

constexpr std::size_t kHoverPositions = 10'000;
constexpr std::uint64_t kHoverSeed = 0x5eed'4f0e;

const HoverTarget& hover_target() {
  static const HoverTarget t = [] {
    using namespace zandrel;
    HoverTarget out;
    const bench::WrittenCorpus& corpus = bench::written_corpus("zandrel-hover-bench");
    out.world = world::build_uncancellable(std::make_shared<vfs::Vfs>(), corpus.project);
    const world::World& w = *out.world;
    std::vector<FileId> files;
    std::vector<double> sizes;
    for (FileId file : world::compiled_files(w)) {
      const auto source = world::source_file(w, file);
      if (!source || !source->text || source->text->empty() || world::is_builtin_path(w.vfs->path(file))) continue;
      files.push_back(file);
      sizes.push_back(static_cast<double>(source->text->size()));
    }
    if (files.empty()) std::abort();
    std::mt19937_64 random(kHoverSeed);
    std::discrete_distribution<std::size_t> pick_file(sizes.begin(), sizes.end());
    for (std::size_t i = 0; i < kHoverPositions; ++i) {
      const std::size_t f = pick_file(random);
      std::uniform_int_distribution<std::uint32_t> pick_offset(0, static_cast<std::uint32_t>(sizes[f]) - 1);
      out.positions.push_back({files[f], pick_offset(random)});
    }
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
    for (const HoverPosition& p : t.positions) {
      const auto start = std::chrono::steady_clock::now();
      auto answer = zandrel::hover::hover(w, p.file, p.offset);
      const auto stop = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(answer);
      answered += answer.has_value();
      call_us.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
    }
  }
  std::sort(call_us.begin(), call_us.end());
  state.counters["positions"] = static_cast<double>(call_us.size());
  state.counters["answered_share"] = call_us.empty() ? 0.0 : static_cast<double>(answered) / call_us.size();
  state.counters["p50_us"] = call_us.empty() ? 0.0 : call_us[call_us.size() / 2];
  state.counters["p99_us"] = call_us.empty() ? 0.0 : call_us[call_us.size() * 99 / 100];
}

BENCHMARK(BM_HoverAtSeededPositions)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
