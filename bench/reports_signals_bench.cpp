// The JSON writers of the signal and register answers on real records: the
// checks and the accesses (both modes) of the most referenced clock of the
// generated corpus, and the register tree of one generated block of 500
// registers. The queries and the tree are built once; each iteration writes
// the JSON value and serializes it. Reports the median time of one write and
// the size of the text.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <boost/json/serialize.hpp>

#include "analysis/ide/checks/query.h"
#include "analysis/ide/drivers/drivers.h"
#include "analysis/ide/registers/registers.h"
#include "analysis/world/world.h"
#include "project/project.h"
#include "server/reports/reports.h"
#include "synthetic_project.h"
#include "written_corpus.h"

namespace {

using namespace zandrel;

// Checks, writes and reads all belong to one chosen clock, and uses is the reference count that
// got it chosen. The world is filled in first, because the three queries run on it.
struct ReportsSignalsInput {
  std::optional<world::World> world;
  checks::ChecksResult checks;
  drivers::Accesses writes;
  drivers::Accesses reads;
  std::size_t uses = 0;
};

// Runs once, on the first call. It scans the declarations for clock-like names, keeps the position
// of the one with the most uses, and then queries that position. A query without an answer aborts
// the run.
const ReportsSignalsInput& reports_signals_input() {
  static const ReportsSignalsInput t = [] {
    ReportsSignalsInput out;
    const bench::WrittenCorpus& corpus = bench::written_corpus("zandrel-reports-signals-bench");
    out.world = world::build_uncancellable(std::make_shared<vfs::Vfs>(), corpus.project);
    const world::World& w = *out.world;
    FileId file = 0;
    std::uint32_t offset = 0;
    bool found_any = false;
    for (const world::SharedUnit& slot : w.units) {
      // Empty slots are skipped, and built-in units can't supply the clock. The counting loop
      // further down skips just the empty slots, so uses inside built-in units still add to a
      // name's total.
      if (!slot || slot->kind == world::UnitKind::BuiltIn) continue;
      for (const ast::Item& item : slot->ast->items) {
        if (item.kind != ast::ItemKind::Variable && item.kind != ast::ItemKind::Net &&
            item.kind != ast::ItemKind::Port)
          continue;
        const std::string_view name = item.name.view();
        // A case-sensitive substring test: "clk_en" passes as well as "clk", while "CLK" does not.
        if (name.find("clk") == std::string_view::npos && name.find("clock") == std::string_view::npos) continue;
        // Uses are summed by name over the units, without resolving which declaration each one
        // means. Two modules that both declare "clk" therefore give the same total for either
        // declaration.
        std::size_t uses = 0;
        for (const world::SharedUnit& other : w.units) {
          if (!other) continue;
          const world::NameUses& by_name = world::name_uses(*other);
          const auto hit = by_name.find(name);
          if (hit != by_name.end()) uses += hit->second.size();
        }
        // The flag lets the first candidate in even with zero uses. After that a strictly larger
        // total is needed, so ties keep the earlier declaration: totals of 4, 9 and 9 select the
        // second one.
        if (!found_any || uses > out.uses) {
          file = item.name_span.file;
          offset = item.name_span.start;
          out.uses = uses;
          found_any = true;
        }
      }
    }
    auto checks = checks::checks_at(w, file, offset);
    // The last argument selects the mode: true asks for the writes, false for the reads.
    auto writes = drivers::accesses(w, file, offset, true);
    auto reads = drivers::accesses(w, file, offset, false);
    if (!checks || !writes || !reads) std::abort();
    out.checks = std::move(*checks);
    out.writes = std::move(*writes);
    out.reads = std::move(*reads);
    return out;
  }();
  return t;
}

// Counts a list level by level: its own length plus that of the lists below. One hit with two
// childless children gives 1 + 2 = 3, and an empty list gives 0.
std::size_t reports_signals_nodes(const std::vector<checks::CheckNode>& nodes) {
  std::size_t n = nodes.size();
  for (const checks::CheckNode& node : nodes) n += reports_signals_nodes(node.children);
  return n;
}
std::size_t reports_signals_nodes(const std::vector<drivers::AccessSite>& sites) {
  std::size_t n = sites.size();
  for (const drivers::AccessSite& site : sites) n += reports_signals_nodes(site.children);
  return n;
}

// Shared loop of the three benchmarks. The callable returns the JSON value to serialize, and nodes
// is passed in ready counted so that counting stays outside the loop.
template <class Write>
void reports_signals_run(benchmark::State& state, std::size_t nodes, Write write) {
  std::vector<double> write_ms;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The timed span covers building the value, serializing it and destroying the temporary value,
    // which ends with this statement.
    const std::string text = boost::json::serialize(write());
    const auto stop = std::chrono::steady_clock::now();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
    write_ms.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
  }
  std::sort(write_ms.begin(), write_ms.end());
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["json_bytes"] = static_cast<double>(bytes);
  // With an even number of samples this takes the upper of the two middle ones: of 4 sorted times,
  // index 2, the third smallest.
  state.counters["median_ms"] = write_ms.empty() ? 0.0 : write_ms[write_ms.size() / 2];
}

void BM_ChecksToJsonOfTheMostReferencedClock(benchmark::State& state) {
  const ReportsSignalsInput& t = reports_signals_input();
  state.counters["uses"] = static_cast<double>(t.uses);
  reports_signals_run(state, reports_signals_nodes(t.checks.hits), [&] { return reports::checks_to_json(t.checks.hits); });
}

// A nonzero argument selects the writes and zero the reads, so the registration with 1 and then 0
// reports the writes first.
void BM_AccessesToJsonOfTheMostReferencedClock(benchmark::State& state) {
  const ReportsSignalsInput& t = reports_signals_input();
  const drivers::Accesses& answer = state.range(0) != 0 ? t.writes : t.reads;
  state.counters["uses"] = static_cast<double>(t.uses);
  reports_signals_run(state, reports_signals_nodes(answer.sites), [&] { return reports::accesses_to_json(answer.sites); });
}

// Starts at 1 for the node itself, since a tree is passed here by its root and not as a list.
std::size_t reports_register_nodes(const ide::ViewNode& node) {
  std::size_t n = 1;
  for (const ide::ViewNode& child : node.children) n += reports_register_nodes(child);
  return n;
}

void BM_RegisterNodeToJsonOfAGeneratedBlock(benchmark::State& state) {
  // The library may call a benchmark function several times while it settles the iteration count.
  // The static keeps the project from being generated and loaded again each time.
  static const ide::ViewNode root = [] {
    const std::string dir = (std::filesystem::temp_directory_path() / "zandrel-reports-registers-bench").string();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (!bench::write_project(bench::generate_register_blocks(1, 500), dir)) std::abort();
    project::BuildProgress progress;
    project::Project p = project::load_project(dir, std::nullopt, {}, progress);
    auto loaded = std::make_shared<const world::LoadedProject>(world::build_define_tables(dir, std::move(p), {}));
    // Static as well, so the world stays alive after the lambda has returned the tree built from
    // it.
    static const world::World w = world::build_uncancellable(std::make_shared<vfs::Vfs>(), loaded);
    const registers::BlockChoice choice = registers::find_block(w, std::nullopt);
    if (!choice.block) std::abort();
    const registers::RegisterModel model = registers::build_model(w, *choice.block);
    return registers::block_tree(w, model, 1'000'000).root;
  }();
  reports_signals_run(state, reports_register_nodes(root), [&] { return reports::register_node_to_json(root); });
}

BENCHMARK(BM_ChecksToJsonOfTheMostReferencedClock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AccessesToJsonOfTheMostReferencedClock)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegisterNodeToJsonOfAGeneratedBlock)->Unit(benchmark::kMillisecond);

}  // namespace
