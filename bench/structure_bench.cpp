// The outline of the largest file of the generated corpus (with a stand-in
// of the UVM base classes, so that its classes have bases) and of the
// corpus's largest class, with the structure request's default budget; and
// the whole structure answer of the largest file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "analysis/ide/structure/structure.h"
#include "analysis/world/world.h"
#include "written_corpus.h"

namespace {

using namespace zandrel;

struct OutlineTarget {
  std::optional<world::World> world;
  FileId file = 0;
  std::size_t bytes = 0;
  world::UnitId unit = 0;
  // The class with the longest text, in the file that names it.
  world::ItemRef largest_class;
  FileId class_file = 0;
};

constexpr std::size_t kBudget = 20000;

const OutlineTarget& outline_target() {
  static const OutlineTarget t = [] {
    OutlineTarget out;
    const bench::WrittenCorpus& corpus = bench::written_corpus_with_uvm("zandrel-structure-bench");
    out.world = world::build_uncancellable(std::make_shared<vfs::Vfs>(), corpus.project);
    const world::World& w = *out.world;
    const bench::LargestFile largest = bench::largest_compiled_file(w);
    out.file = largest.file;
    out.bytes = largest.bytes;
    const std::optional<world::UnitId> unit = world::unit_of_file(w, out.file);
    if (!unit) std::abort();
    out.unit = *unit;
    std::uint32_t widest = 0;
    for (const world::SharedUnit& u : w.units) {
      if (!u || u->kind == world::UnitKind::BuiltIn || !u->ast) continue;
      for (ast::ItemId id = 0; id < u->ast->items.size(); ++id) {
        const ast::Item& item = u->ast->items[id];
        if (item.kind != ast::ItemKind::Class || item.span.file != item.name_span.file) continue;
        if (item.span.end - item.span.start > widest) {
          widest = item.span.end - item.span.start;
          out.largest_class = {u->id, id};
          out.class_file = item.name_span.file;
        }
      }
    }
    if (widest == 0) std::abort();
    return out;
  }();
  return t;
}

std::size_t count_nodes(const std::vector<structure::StructureNode>& nodes) {
  std::size_t n = nodes.size();
  for (const structure::StructureNode& node : nodes) n += count_nodes(node.children);
  return n;
}

void BM_OutlineOfLargestFile(benchmark::State& state) {
  const OutlineTarget& t = outline_target();
  std::size_t nodes = 0;
  for (auto _ : state) {
    structure::OutlineContext context(*t.world, t.unit, t.file, kBudget);
    std::vector<structure::StructureNode> out;
    for (ast::ItemId id : world::unit(*t.world, t.unit).ast->items_of_file(t.file)) {
      std::vector<structure::StructureNode> made = structure::outline(context, id);
      std::move(made.begin(), made.end(), std::back_inserter(out));
    }
    nodes = count_nodes(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["file_bytes"] = static_cast<double>(t.bytes);
  state.counters["nodes"] = static_cast<double>(nodes);
}

void BM_OutlineOfLargestClass(benchmark::State& state) {
  const OutlineTarget& t = outline_target();
  std::size_t nodes = 0;
  for (auto _ : state) {
    structure::OutlineContext context(*t.world, t.largest_class.unit, t.class_file, kBudget);
    const std::vector<structure::StructureNode> out = structure::outline(context, t.largest_class.item);
    nodes = count_nodes(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["nodes"] = static_cast<double>(nodes);
}

// The structure request of an open structure view, asked again after every
// edit: outline, includes, defines and inactive code of the largest file.
void BM_FileStructureOfLargestFile(benchmark::State& state) {
  const OutlineTarget& t = outline_target();
  std::size_t nodes = 0;
  for (auto _ : state) {
    const structure::FileStructure s = structure::file_structure(*t.world, t.file, std::nullopt, kBudget);
    nodes = count_nodes(s.nodes);
    benchmark::DoNotOptimize(s.nodes.data());
  }
  state.counters["file_bytes"] = static_cast<double>(t.bytes);
  state.counters["nodes"] = static_cast<double>(nodes);
}

BENCHMARK(BM_OutlineOfLargestFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutlineOfLargestClass)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FileStructureOfLargestFile)->Unit(benchmark::kMillisecond);

}  // namespace
