// Three editor features over the generated corpus, on one thread, each as its
// request asks it: the semantic tokens of the largest file (asked again after
// every edit), the inlay hints of the last 100 lines of that file (the
// visible range of an editor scrolled to the end), and the incoming calls of
// the function whose name is used most across the corpus.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <string>

#include <boost/unordered/unordered_flat_map.hpp>

#include "analysis/ide/calls.h"
#include "analysis/ide/hints.h"
#include "analysis/ide/semantic_tokens.h"
#include "analysis/world/world.h"
#include "written_corpus.h"

namespace {

using namespace zandrel;

struct EditorTarget {
  std::optional<world::World> world;
  FileId file = 0;
  std::size_t bytes = 0;
  std::uint32_t hint_start = 0;
  std::uint32_t hint_end = 0;
  world::ItemRef callee;
  std::size_t callee_uses = 0;
};

// Of the functions and tasks whose names have the most reference sites over
// all units (constructors left out), the one with the most callers.
void pick_callee(EditorTarget& t) {
  const world::World& w = *t.world;
  boost::unordered_flat_map<std::string, std::size_t> uses;
  for (const world::SharedUnit& u : w.units)
    if (u && u->kind != world::UnitKind::BuiltIn)
      for (const auto& [name, list] : world::name_uses(*u)) uses[std::string(name.view())] += list.size();
  std::vector<std::pair<std::size_t, world::ItemRef>> candidates;
  boost::unordered_flat_map<std::string, bool> named;
  for (world::UnitId id = 1; id < w.units.size(); ++id) {
    const world::Unit* u = world::present_unit(w, id);
    if (!u || !u->ast) continue;
    for (ast::ItemId item = 0; item < u->ast->items.size(); ++item) {
      const ast::Item& it = u->ast->items[item];
      if ((it.kind != ast::ItemKind::Function && it.kind != ast::ItemKind::Task) || it.name.view() == "new") continue;
      const auto found = uses.find(std::string(it.name.view()));
      if (found == uses.end() || !named.emplace(found->first, true).second) continue;
      candidates.push_back({found->second, world::ItemRef{id, item}});
    }
  }
  std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  if (candidates.size() > 40) candidates.resize(40);
  std::size_t best = 0;
  for (const auto& [count, ref] : candidates) {
    const std::size_t callers = calls::incoming_calls(w, ref.unit, ref.item).size();
    if (callers > best || t.callee_uses == 0) {
      best = callers;
      t.callee = ref;
      t.callee_uses = count;
    }
  }
}

const EditorTarget& editor_target() {
  static const EditorTarget t = [] {
    EditorTarget out;
    const bench::WrittenCorpus& corpus = bench::written_corpus_with_uvm("zandrel-editor-features-bench");
    out.world = world::build_uncancellable(std::make_shared<vfs::Vfs>(), corpus.project);
    const world::World& w = *out.world;
    const bench::LargestFile largest = bench::largest_compiled_file(w);
    out.file = largest.file;
    out.bytes = largest.bytes;
    const auto source = world::source_file(w, out.file);
    const span::LineIndex& index = world::init_line_index(*source);
    const std::uint32_t lines = index.line_count();
    out.hint_start = index.line_starts[lines > 100 ? lines - 100 : 0];
    out.hint_end = static_cast<std::uint32_t>(out.bytes);
    pick_callee(out);
    if (out.callee_uses == 0) std::abort();
    return out;
  }();
  return t;
}

void BM_SemanticTokensOfLargestFile(benchmark::State& state) {
  const EditorTarget& t = editor_target();
  std::size_t tokens = 0;
  for (auto _ : state) {
    const auto answer = ide::semantic_tokens(*t.world, t.file);
    tokens = answer.size();
    benchmark::DoNotOptimize(answer.data());
  }
  state.counters["file_bytes"] = static_cast<double>(t.bytes);
  state.counters["tokens"] = static_cast<double>(tokens);
}

void BM_InlayHintsOfLast100Lines(benchmark::State& state) {
  const EditorTarget& t = editor_target();
  std::size_t hints = 0;
  for (auto _ : state) {
    const auto answer = hints::inlay_hints(*t.world, t.file, t.hint_start, t.hint_end, {});
    hints = answer.size();
    benchmark::DoNotOptimize(answer.data());
  }
  state.counters["hints"] = static_cast<double>(hints);
}

void BM_IncomingCallsOfMostUsedFunction(benchmark::State& state) {
  const EditorTarget& t = editor_target();
  std::size_t callers = 0;
  for (auto _ : state) {
    const auto answer = calls::incoming_calls(*t.world, t.callee.unit, t.callee.item);
    callers = answer.size();
    benchmark::DoNotOptimize(answer.data());
  }
  state.counters["name_uses"] = static_cast<double>(t.callee_uses);
  state.counters["callers"] = static_cast<double>(callers);
}

BENCHMARK(BM_SemanticTokensOfLargestFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InlayHintsOfLast100Lines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IncomingCallsOfMostUsedFunction)->Unit(benchmark::kMillisecond);

}  // namespace
