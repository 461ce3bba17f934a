// The uvm_config_db matching inputs, built cold (every lazy cell and memo
// of the snapshot fresh before each call): the call index of the generated
// corpus (about 200,000 lines over the UVM stand-in), and the component
// paths of every test of the generated testbench of 200 agents (two tests,
// each modelled from its class). Reported as ms per call; the fresh cells
// are made outside the timing. Then the hover on an agent's get of "cfg"
// with the index and the paths built: the median of 50 hovers.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <memory>

#include "analysis/ide/configdb/configdb.h"
#include "analysis/world/world.h"
#include "synthetic_project.h"
#include "written_corpus.h"

namespace {

constexpr std::size_t kConfigDbBenchAgents = 200;

const zandrel::world::World& configdb_bench_corpus_world() {
  static const zandrel::world::World w = [] {
    const zandrel::bench::WrittenCorpus& corpus = zandrel::bench::written_corpus_with_uvm("zandrel-configdb-bench");
    return zandrel::world::build_uncancellable(std::make_shared<zandrel::vfs::Vfs>(), corpus.project);
  }();
  return w;
}

const zandrel::world::World& configdb_bench_testbench_world() {
  static const zandrel::world::World w = [] {
    const zandrel::bench::WrittenCorpus& corpus =
        zandrel::bench::written_uvm_testbench("zandrel-configdb-tests-bench", kConfigDbBenchAgents);
    return zandrel::world::build_uncancellable(std::make_shared<zandrel::vfs::Vfs>(), corpus.project);
  }();
  return w;
}

void BM_ConfigDbCallsCold(benchmark::State& state) {
  using namespace zandrel;
  world::World w = configdb_bench_corpus_world();
  std::size_t found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    world::reset_lazy_cells(w, false);
    state.ResumeTiming();
    const auto index = configdb::calls(w);
    found = index->calls.size();
    benchmark::DoNotOptimize(index.get());
  }
  if (found == 0) std::abort();
  state.counters["calls"] = static_cast<double>(found);
}
BENCHMARK(BM_ConfigDbCallsCold)->Unit(benchmark::kMillisecond);

void BM_ConfigDbTestPathsCold(benchmark::State& state) {
  using namespace zandrel;
  world::World w = configdb_bench_testbench_world();
  std::size_t tests = 0;
  std::size_t classes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    world::reset_lazy_cells(w, false);
    state.ResumeTiming();
    const auto paths = configdb::test_paths(w);
    tests = paths->tests.size();
    classes = tests ? paths->tests.front().paths.size() : 0;
    benchmark::DoNotOptimize(paths.get());
  }
  // Both tests, each with at least a driver, monitor and sequencer class per agent.
  if (tests != 2 || classes < 3 * kConfigDbBenchAgents) std::abort();
  state.counters["classes"] = static_cast<double>(classes);
}
BENCHMARK(BM_ConfigDbTestPathsCold)->Unit(benchmark::kMillisecond);

void BM_ConfigDbHover(benchmark::State& state) {
  using namespace zandrel;
  struct HoverSite {
    world::World world;
    FileId file = 0;
    std::uint32_t offset = 0;
  };
  static const HoverSite site = [] {
    // The generator is deterministic: its first file names the first agent,
    // whose configuration a third test sets for every component under env.
    const bench::SyntheticProject plain = bench::generate_uvm_testbench(kConfigDbBenchAgents);
    const std::string& first = plain.files.at(1).path;
    const std::string agent = first.substr(0, first.find('/'));
    const std::string extra = fmt::format(
        "\n  class bench_cfg_test extends bench_test_a;\n"
        "    {0}_config cfg;\n"
        "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
        "    virtual function void build_phase(uvm_phase phase);\n"
        "      cfg = new(\"cfg\");\n"
        "      uvm_config_db#({0}_config)::set(this, \"env.*\", \"cfg\", cfg);\n"
        "      super.build_phase(phase);\n"
        "    endfunction\n"
        "  endclass\n",
        agent);
    const bench::WrittenCorpus& corpus =
        bench::written_uvm_testbench("zandrel-configdb-hover-bench", kConfigDbBenchAgents, extra);
    HoverSite out{world::build_uncancellable(std::make_shared<vfs::Vfs>(), corpus.project)};
    const std::string call = "::get(this, \"\", \"cfg\", cfg)";
    for (const FileId file : world::compiled_files(out.world)) {
      if (!out.world.vfs->path(file).ends_with(agent + "_components.svh")) continue;
      const auto source = world::source_file(out.world, file);
      const std::size_t at = source ? source->text->find(call) : std::string::npos;
      if (at == std::string::npos) std::abort();
      out.file = file;
      out.offset = static_cast<std::uint32_t>(at + call.find("\"cfg\"") + 1);
    }
    if (out.offset == 0) std::abort();
    // The first hover builds the call index and the test paths.
    if (!configdb::hover(out.world, out.file, out.offset)) std::abort();
    return out;
  }();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::optional<hover::HoverResult> answer = configdb::hover(site.world, site.file, site.offset);
    if (!answer || answer->text.find("matches uvm_test_top.env.*") == std::string::npos) std::abort();
    bytes = answer->text.size();
    benchmark::DoNotOptimize(answer->text.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ConfigDbHover)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(50)->ReportAggregatesOnly(true);

}  // namespace
