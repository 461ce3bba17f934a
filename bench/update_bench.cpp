// Incremental update latency over the generated corpus (about 200,000
// lines): one keystroke in an agent package file, one in a leaf class file
// (a transaction class that the package includes), a blank line inserted
// above the shared macro header's defines (later units are rebased, not
// preprocessed again) and a changed body of a macro that every later unit
// sees (later units are preprocessed again). Each case runs 50 updates, each
// from the snapshot the previous one made, alternating two texts of the
// file, and reports the median and the worst update time and how many units
// the last update rebuilt.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/world/update.h"
#include "project/project.h"
#include "synthetic_project.h"
#include "written_corpus.h"

namespace {

using namespace zandrel;

using Corpus = bench::WrittenCorpus;

const Corpus& corpus() { return bench::written_corpus("zandrel-update-bench"); }

// The generated file whose path ends with `suffix`, from the middle of the
// project when several do.
const bench::SyntheticFile& middle_file(const Corpus& c, const std::string& suffix) {
  std::vector<const bench::SyntheticFile*> found;
  for (const auto& f : c.files)
    if (f.path.size() >= suffix.size() && f.path.compare(f.path.size() - suffix.size(), suffix.size(), suffix) == 0)
      found.push_back(&f);
  if (found.empty()) std::abort();
  return *found[found.size() / 2];
}

// Two texts of the edited file: the original and one edited variant.
using MakeEdit = std::string (*)(const std::string&);

std::string keystroke(const std::string& text) {
  // One character typed at the end of the first line (a comment).
  std::string out = text;
  out.insert(out.find('\n'), "x");
  return out;
}

std::string blank_line_above_defines(const std::string& text) {
  std::string out = text;
  out.insert(out.find("`define"), "\n");
  return out;
}

std::string macro_body_changed(const std::string& text) {
  std::string out = text;
  const std::string from = "`define BENCH_WIDTH 32";
  const auto at = out.find(from);
  if (at == std::string::npos) std::abort();
  out.replace(at, from.size(), "`define BENCH_WIDTH 33");
  return out;
}

void run_updates(benchmark::State& state, const std::string& suffix, MakeEdit edit) {
  const Corpus& c = corpus();
  const bench::SyntheticFile& file = middle_file(c, suffix);
  const std::string path = (std::filesystem::path(c.root) / file.path).lexically_normal().string();
  const std::string texts[2] = {edit(file.text), file.text};

  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_shared<vfs::Vfs>();
    world::World current = world::build_uncancellable(store, c.project);
    std::vector<double> ms;
    std::size_t rebuilt = 0;
    int version = 1;
    state.ResumeTiming();
    for (int i = 0; i < 50; ++i) {
      const FileId id = store->set_text(path, std::make_shared<const std::string>(texts[i % 2]), ++version);
      project::BuildProgress progress;
      const std::vector<FileId> changed{id};
      const auto start = std::chrono::steady_clock::now();
      std::optional<world::World> next = world::update(current, changed, progress);
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      if (!next) std::abort();
      rebuilt = 0;
      for (std::size_t u = 0; u < next->units.size(); ++u)
        if (next->units[u] && (u >= current.units.size() || !current.units[u] ||
                               next->units[u]->ast != current.units[u]->ast))
          ++rebuilt;
      current = std::move(*next);
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = (ms[24] + ms[25]) / 2;
    state.counters["worst_ms"] = ms.back();
    state.counters["units_rebuilt"] = static_cast<double>(rebuilt);
    state.counters["units"] = static_cast<double>(current.units.size());
  }
}

void BM_UpdatePackageKeystroke(benchmark::State& state) { run_updates(state, "_pkg.sv", keystroke); }
void BM_UpdateLeafClassKeystroke(benchmark::State& state) { run_updates(state, "_transaction.svh", keystroke); }
void BM_UpdateMacroHeaderMovedDefines(benchmark::State& state) {
  run_updates(state, "bench_common.svh", blank_line_above_defines);
}
void BM_UpdateMacroHeaderChangedBody(benchmark::State& state) {
  run_updates(state, "bench_common.svh", macro_body_changed);
}

BENCHMARK(BM_UpdatePackageKeystroke)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateLeafClassKeystroke)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateMacroHeaderMovedDefines)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateMacroHeaderChangedBody)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
