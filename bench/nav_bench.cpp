// Navigation over the generated corpus, compiled after a small stand-in of
// the UVM class library (the corpus's classes extend its classes), on one
// thread and without a resolve session (as the editor's requests and the
// check command ask):
// - `nav::implementations` on the name of the base class with the most
//   derived classes (the subclass index is pre-filtered by name, every
//   candidate confirmed by resolution);
// - `nav::find_file` by name (a relative path that names no file under the
//   project root, so that the search over the compiled files answers).
// Each reports the mean time of one call in milliseconds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/ide/nav/nav.h"
#include "analysis/resolve/resolve.h"
#include "analysis/world/world.h"
#include "project/project.h"
#include "synthetic_project.h"
#include "written_corpus.h"

namespace {

using namespace zandrel;

struct NavTarget {
  std::optional<world::World> world;
  world::ItemRef base;          // the class with the most derived classes
  std::size_t derived = 0;      // how many
  std::string name_request;     // a file's last two components, upper-cased
};

const NavTarget& nav_target() {
  static const NavTarget t = [] {
    NavTarget out;
    const bench::WrittenCorpus& corpus = bench::written_corpus_with_uvm("zandrel-nav-bench");
    const std::string last = corpus.files.back().path;  // "dir/file.sv"
    out.world = world::build_uncancellable(std::make_shared<vfs::Vfs>(), corpus.project);
    const world::World& w = *out.world;
    resolve::session_guard session(w);  // the search for the base class only
    for (const world::SharedUnit& unit : w.units) {
      if (!unit || unit->kind == world::UnitKind::BuiltIn) continue;
      for (ast::ItemId id = 0; id < unit->ast->items.size(); ++id) {
        if (!resolve::is_class_kind(unit->ast->items[id].kind)) continue;
        if (w.indexes->subclasses.find(unit->ast->items[id].name.view()) == w.indexes->subclasses.end()) continue;
        const std::size_t n = nav::derived_classes(w, unit->id, id).size();
        if (n > out.derived) {
          out.derived = n;
          out.base = world::ItemRef{unit->id, id};
        }
      }
    }
    if (out.derived == 0) std::abort();
    for (char c : last) out.name_request.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    out.name_request = "elsewhere/" + out.name_request;
    return out;
  }();
  return t;
}

template <class Call>
void time_calls(benchmark::State& state, Call call) {
  double total_ms = 0;
  std::size_t calls = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto answer = call();
    total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ++calls;
    benchmark::DoNotOptimize(answer);
  }
  state.counters["mean_ms"] = calls == 0 ? 0.0 : total_ms / calls;
}

void BM_ImplementationsOfTheWidestBaseClass(benchmark::State& state) {
  const NavTarget& t = nav_target();
  const world::World& w = *t.world;
  const ast::Item& base = world::item(w, t.base.unit, t.base.item);
  std::size_t found = 0;
  time_calls(state, [&] {
    auto answer = nav::implementations(w, base.name_span.file, base.name_span.start);
    found = answer.size();
    return answer;
  });
  state.counters["derived"] = static_cast<double>(t.derived);
  state.counters["locations"] = static_cast<double>(found);
}

void BM_FindFileByName(benchmark::State& state) {
  const NavTarget& t = nav_target();
  const world::World& w = *t.world;
  std::size_t found = 0;
  time_calls(state, [&] {
    auto answer = nav::find_file(w, t.name_request, std::nullopt);
    found = answer.size();
    return answer;
  });
  state.counters["compiled_files"] = static_cast<double>(world::compiled_files(w).size());
  state.counters["found"] = static_cast<double>(found);
}

BENCHMARK(BM_ImplementationsOfTheWidestBaseClass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindFileByName)->Unit(benchmark::kMillisecond);

}  // namespace
