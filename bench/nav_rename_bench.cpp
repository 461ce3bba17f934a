// References to and a rename of the most used class method of the generated
// corpus, on one thread: the whole-design searches behind "find all
// references" and "rename symbol". Each iteration is one request as the
// server runs it (its own resolve session); reports the sites found and the
// number of text edits of the rename.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>

#include "analysis/ide/nav/nav.h"
#include "analysis/resolve/resolve.h"
#include "analysis/world/world.h"
#include "written_corpus.h"

namespace {

using namespace zandrel;

struct MethodTarget {
  std::optional<world::World> world;
  Span name;  // the method's declaration name
  std::size_t uses = 0;
};

const MethodTarget& method_target() {
  static const MethodTarget t = [] {
    MethodTarget out;
    const bench::WrittenCorpus& corpus = bench::written_corpus_with_uvm("zandrel-nav-rename-bench");
    out.world = world::build_uncancellable(std::make_shared<vfs::Vfs>(), corpus.project);
    const world::World& w = *out.world;
    const resolve::session_guard session(w);
    // Uses per method prototype, counted over every unit's occurrence index.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::pair<std::size_t, Span>> counts;
    for (world::UnitId id = 1; id < w.units.size(); ++id) {
      const world::Unit* u = w.units[id].get();
      if (!u || !u->ast) continue;
      for (const auto& [name, uses] : world::name_uses(*u)) {
        for (const world::NameUse& use : uses) {
          const auto found = resolve::resolve_path(w, id, u->ast->references[use.reference], use.segment);
          if (!found) continue;
          const world::ItemRef p = resolve::prototype_of(w, found->unit, found->item);
          const ast::Item& item = world::item(w, p.unit, p.item);
          if (!resolve::is_subroutine_or_constraint(item.kind) || !item.has_parent() || item.name == "new" ||
              !resolve::is_class_kind(world::item(w, p.unit, item.parent).kind))
            continue;
          auto& entry = counts[{item.name_span.file, item.name_span.start}];
          ++entry.first;
          entry.second = item.name_span;
        }
      }
    }
    for (const auto& [key, entry] : counts)
      if (entry.first > out.uses) {
        out.uses = entry.first;
        out.name = entry.second;
      }
    if (out.uses == 0) std::abort();
    return out;
  }();
  return t;
}

void BM_ReferencesOfMostUsedMethod(benchmark::State& state) {
  const MethodTarget& t = method_target();
  std::size_t sites = 0;
  for (auto _ : state) {
    const auto found = nav::references(*t.world, t.name.file, t.name.start, true);
    sites = found.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["uses_counted"] = static_cast<double>(t.uses);
  state.counters["sites"] = static_cast<double>(sites);
}
BENCHMARK(BM_ReferencesOfMostUsedMethod)->Unit(benchmark::kMillisecond);

void BM_RenameOfMostUsedMethod(benchmark::State& state) {
  const MethodTarget& t = method_target();
  std::size_t edits = 0;
  bool refused = false;
  for (auto _ : state) {
    auto answer = nav::rename(*t.world, t.name.file, t.name.start, "renamed_method");
    refused = !answer;
    edits = 0;
    if (answer)
      for (const auto& doc : answer->document_changes) edits += doc.edits.size();
    benchmark::DoNotOptimize(answer);
  }
  state.counters["edits"] = static_cast<double>(edits);
  state.counters["refused"] = refused ? 1.0 : 0.0;
}
BENCHMARK(BM_RenameOfMostUsedMethod)->Unit(benchmark::kMillisecond);

}  // namespace
