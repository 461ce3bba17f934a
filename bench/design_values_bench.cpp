// The values across the design hierarchy over the generated corpus: the
// first `instance_values` of a snapshot (the whole design elaborated from
// every top, with the peak resident size it reaches and the records it
// keeps), and one hover section once the memo is stored.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "analysis/ide/elab/elab.h"
#include "analysis/world/world.h"
#include "written_corpus.h"

namespace {

const zandrel::world::World& design_values_bench_world() {
  static const zandrel::world::World w = [] {
    const zandrel::bench::WrittenCorpus& corpus = zandrel::bench::written_corpus("zandrel-design-values-bench");
    return zandrel::world::build_uncancellable(std::make_shared<zandrel::vfs::Vfs>(), corpus.project);
  }();
  return w;
}

// A "VmHWM"/"VmRSS" figure of this process in megabytes; 0 when unreadable.
double design_values_status_mb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  return 0;
}

void BM_FirstInstanceValues(benchmark::State& state) {
  using namespace zandrel;
  const world::World& base = design_values_bench_world();
  std::size_t records = 0;
  bool complete = false;
  double peak = 0, before = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A copy for changed units: its memo slot is empty, as in a new snapshot.
    const world::World w = world::copy_with_fresh_caches(base);
    std::ofstream("/proc/self/clear_refs") << "5";
    before = design_values_status_mb("VmRSS");
    state.ResumeTiming();
    const std::shared_ptr<const elab::ValuesMemo> memo = elab::instance_values(w);
    state.PauseTiming();
    peak = std::max(peak, design_values_status_mb("VmHWM"));
    if (!memo) std::abort();
    records = 0;
    for (const auto& [key, list] : memo->instances) records += list.size();
    complete = memo->complete;
    state.ResumeTiming();
  }
  state.counters["records"] = static_cast<double>(records);
  state.counters["complete"] = complete ? 1.0 : 0.0;
  state.counters["rss_before_mb"] = before;
  state.counters["peak_rss_mb"] = peak;
}

BENCHMARK(BM_FirstInstanceValues)->Unit(benchmark::kMillisecond);

// The hover section of the parameter of the corpus's most often instantiated
// design element, with the memo already stored.
void BM_HoverAfterMemo(benchmark::State& state) {
  using namespace zandrel;
  const world::World& w = design_values_bench_world();
  const std::shared_ptr<const elab::ValuesMemo> memo = elab::instance_values(w);
  if (!memo) std::abort();
  std::optional<world::ItemRef> parameter;
  std::size_t most = 0;
  for (const auto& [name, elements] : w.indexes->design_elements) {
    const world::ItemRef& e = elements.front();
    const auto found = memo->instances.find(elab::prototype_key(w, e));
    if (found == memo->instances.end() || found->second.size() <= most) continue;
    const auto params = elab::collect_parameters(w, e.unit, e.item);
    if (params.empty()) continue;
    most = found->second.size();
    parameter = world::ItemRef{e.unit, params.front()};
  }
  if (!parameter) std::abort();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::optional<std::string> text = elab::hover_design_values(w, parameter->unit, parameter->item);
    if (!text) std::abort();
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["instances"] = static_cast<double>(most);
  state.counters["section_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_HoverAfterMemo)->Unit(benchmark::kMicrosecond);

}  // namespace
