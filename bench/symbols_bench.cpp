// The outline requests of one file and the symbol search box over the whole
// generated corpus: document symbols and folding ranges of the largest
// corpus file (asked whenever the editor shows a file), and workspace
// symbols for "uvt" (matches across every unit, limited to 500 answers) and
// "class:" (a kind filter: every class, limited to 500) as the search box
// asks them on every keystroke.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>

#include "analysis/ide/ide.h"
#include "analysis/ide/symbols.h"
#include "analysis/world/world.h"
#include "written_corpus.h"

namespace {

using namespace zandrel;

struct SymbolsTarget {
  std::optional<world::World> world;
  FileId file = 0;
  std::size_t bytes = 0;
};

const SymbolsTarget& symbols_target() {
  static const SymbolsTarget t = [] {
    SymbolsTarget out;
    const bench::WrittenCorpus& corpus = bench::written_corpus("zandrel-symbols-bench");
    out.world = world::build_uncancellable(std::make_shared<vfs::Vfs>(), corpus.project);
    const world::World& w = *out.world;
    const bench::LargestFile largest = bench::largest_compiled_file(w);
    out.file = largest.file;
    out.bytes = largest.bytes;
    return out;
  }();
  return t;
}

void BM_DocumentSymbolsOfLargestFile(benchmark::State& state) {
  const SymbolsTarget& t = symbols_target();
  std::size_t count = 0;
  for (auto _ : state) {
    auto symbols = symbols::document_symbols(*t.world, t.file);
    count = symbols.size();
    benchmark::DoNotOptimize(symbols);
  }
  state.counters["file_bytes"] = static_cast<double>(t.bytes);
  state.counters["top_symbols"] = static_cast<double>(count);
}

void BM_FoldingRangesOfLargestFile(benchmark::State& state) {
  const SymbolsTarget& t = symbols_target();
  std::size_t count = 0;
  for (auto _ : state) {
    auto ranges = ide::folding_ranges(*t.world, t.file);
    count = ranges.size();
    benchmark::DoNotOptimize(ranges);
  }
  state.counters["file_bytes"] = static_cast<double>(t.bytes);
  state.counters["ranges"] = static_cast<double>(count);
}

void run_search(benchmark::State& state, const char* query) {
  const SymbolsTarget& t = symbols_target();
  std::size_t count = 0;
  for (auto _ : state) {
    auto found = symbols::workspace_symbols(*t.world, query, 500);
    count = found.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["answers"] = static_cast<double>(count);
  state.counters["units"] = static_cast<double>(t.world->units.size());
}

void BM_WorkspaceSymbolsUvt(benchmark::State& state) { run_search(state, "uvt"); }
void BM_WorkspaceSymbolsClassPrefix(benchmark::State& state) { run_search(state, "class:"); }

BENCHMARK(BM_DocumentSymbolsOfLargestFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FoldingRangesOfLargestFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorkspaceSymbolsUvt)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorkspaceSymbolsClassPrefix)->Unit(benchmark::kMicrosecond);

}  // namespace
