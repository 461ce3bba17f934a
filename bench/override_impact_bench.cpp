// The factory override hover on the generated UVM testbench of 200 agents
// (the one the component tree benchmark models), with one more test that
// overrides the first agent's driver by a subclass before the base test
// builds the environment. Three tests are modeled: cold, each hover starts
// from an empty test memo; warm, the memo holds the models of an earlier
// hover. Reported in ms per hover.
#include <benchmark/benchmark.h>

#include <fmt/core.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "analysis/ide/override_impact/override_impact.h"
#include "analysis/world/world.h"
#include "synthetic_project.h"
#include "written_corpus.h"

namespace {

constexpr std::size_t kImpactBenchAgents = 200;

struct ImpactBenchInput {
  std::optional<zandrel::world::World> world;
  zandrel::FileId file = 0;
  std::uint32_t offset = 0;
};

const ImpactBenchInput& impact_bench_input() {
  static const ImpactBenchInput input = [] {
    using namespace zandrel;
    // The generator is deterministic: its first file names the first agent.
    const bench::SyntheticProject plain = bench::generate_uvm_testbench(kImpactBenchAgents);
    const std::string& first = plain.files.at(1).path;
    const std::string agent = first.substr(0, first.find('/'));
    const std::string extra = fmt::format(
        "\n  class bench_fast_driver extends {0}_driver;\n"
        "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
        "  endclass\n"
        "  class bench_override_test extends bench_test_a;\n"
        "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
        "    virtual function void build_phase(uvm_phase phase);\n"
        "      set_type_override_by_type({0}_driver::get_type(), bench_fast_driver::get_type());\n"
        "      super.build_phase(phase);\n"
        "    endfunction\n"
        "  endclass\n",
        agent);
    const bench::WrittenCorpus& corpus =
        bench::written_uvm_testbench("zandrel-override-impact-bench", kImpactBenchAgents, extra);
    ImpactBenchInput out;
    out.world = world::build_uncancellable(std::make_shared<vfs::Vfs>(), corpus.project);
    for (const FileId file : world::compiled_files(*out.world)) {
      if (!out.world->vfs->path(file).ends_with("bench_tb_pkg.sv")) continue;
      const auto source = world::source_file(*out.world, file);
      const std::size_t at = source->text->find("set_type_override_by_type");
      if (at == std::string::npos) std::abort();
      out.file = file;
      out.offset = static_cast<std::uint32_t>(at + 4);
    }
    if (out.offset == 0) std::abort();
    return out;
  }();
  return input;
}

// The hover must list the overridden driver of the first agent.
void impact_bench_check(const std::optional<zandrel::hover::HoverResult>& answer) {
  if (!answer || answer->text.find("\n\nChanges (1):") == std::string::npos) std::abort();
}

void BM_OverrideImpactHoverCold(benchmark::State& state) {
  using namespace zandrel;
  const ImpactBenchInput& input = impact_bench_input();
  for (auto _ : state) {
    state.PauseTiming();
    world::World fresh = world::plain_copy(*input.world);
    fresh.override_memo = std::make_shared<world::Guarded<world::OverrideMemo>>();
    state.ResumeTiming();
    const auto answer = override_impact::impact_hover(fresh, input.file, input.offset);
    impact_bench_check(answer);
    benchmark::DoNotOptimize(answer->text.data());
  }
}
BENCHMARK(BM_OverrideImpactHoverCold)->Unit(benchmark::kMillisecond);

void BM_OverrideImpactHoverWarm(benchmark::State& state) {
  using namespace zandrel;
  const ImpactBenchInput& input = impact_bench_input();
  world::World warm = world::plain_copy(*input.world);
  warm.override_memo = std::make_shared<world::Guarded<world::OverrideMemo>>();
  impact_bench_check(override_impact::impact_hover(warm, input.file, input.offset));
  for (auto _ : state) {
    const auto answer = override_impact::impact_hover(warm, input.file, input.offset);
    impact_bench_check(answer);
    benchmark::DoNotOptimize(answer->text.data());
  }
  state.counters["models"] = static_cast<double>(warm.override_memo->value->tests.size());
  state.counters["nodes"] = static_cast<double>(warm.override_memo->value->nodes);
}
BENCHMARK(BM_OverrideImpactHoverWarm)->Unit(benchmark::kMillisecond);

}  // namespace
