// The compiled-files trees of every unit of the generated corpus, as the
// compiled-files request walks them (one budget for the whole list, a fresh
// visited set per unit): without filter, with the pattern "**.svh", and with
// a plain text that only the sequence headers hold.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "analysis/ide/views/views.h"
#include "analysis/world/world.h"
#include "written_corpus.h"

namespace {

using namespace zandrel;

struct FilesCorpus {
  std::optional<world::World> world;
  std::vector<const world::Unit*> units;
};

const FilesCorpus& files_corpus() {
  static const FilesCorpus c = [] {
    FilesCorpus out;
    const bench::WrittenCorpus& corpus = bench::written_corpus("zandrel-views-bench");
    out.world = world::build_uncancellable(std::make_shared<vfs::Vfs>(), corpus.project);
    for (const world::SharedUnit& u : out.world->units) {
      if (!u || u->kind == world::UnitKind::BuiltIn) continue;
      out.units.push_back(u.get());
    }
    if (out.units.empty()) std::abort();
    return out;
  }();
  return c;
}

std::size_t files_count(const views::FileNode& node) {
  std::size_t n = 1;
  for (const views::FileNode& c : node.children) n += files_count(c);
  return n;
}

// The include maps are built inside the loop: the request builds them too.
void run_file_trees(benchmark::State& state, std::string_view filter) {
  const FilesCorpus& c = files_corpus();
  views::ViewQuery query = views::query_with(views::kCompiledFilesLimits);
  query.filter = filter::compile_pattern(filter);
  const auto shared = std::make_shared<const views::ViewQuery>(std::move(query));
  std::size_t nodes = 0;
  for (auto _ : state) {
    views::WalkBudget budget = views::start_walk(*c.world, shared);
    std::vector<views::FileNode> roots;
    for (const world::Unit* unit : c.units) {
      views::VisitedFiles visited;
      std::optional<views::FileNode> root =
          views::file_tree(*c.world, unit->root, "top", views::include_map(*unit), visited, budget);
      if (root) roots.push_back(std::move(*root));
    }
    nodes = 0;
    for (const views::FileNode& r : roots) nodes += files_count(r);
    benchmark::DoNotOptimize(roots.data());
  }
  state.counters["units"] = static_cast<double>(c.units.size());
  state.counters["nodes"] = static_cast<double>(nodes);
}

void BM_FileTreesWithoutFilter(benchmark::State& state) { run_file_trees(state, ""); }
void BM_FileTreesOfHeaders(benchmark::State& state) { run_file_trees(state, "**.svh"); }
void BM_FileTreesOfAPlainText(benchmark::State& state) { run_file_trees(state, "sequences"); }

BENCHMARK(BM_FileTreesWithoutFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileTreesOfHeaders)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileTreesOfAPlainText)->Unit(benchmark::kMillisecond);

}  // namespace
