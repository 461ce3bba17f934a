// Register models rebuilt from build code: 20 generated register blocks of
// 500 registers each (create, configure, build and add_reg per register).
// `registers::build_model` on every block: time per block and the peak
// resident size while the models are built.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "analysis/ide/registers.h"
#include "analysis/world.h"
#include "project/project.h"
#include "synthetic_project.h"

namespace {

constexpr std::size_t kRegistersBenchBlocks = 20;
constexpr std::size_t kRegistersBenchPerBlock = 500;

struct RegistersBenchInput {
  zandrel::world::World world;
  std::vector<zandrel::world::ItemRef> blocks;
};

const RegistersBenchInput& registers_bench_input() {
  static const RegistersBenchInput input = [] {
    using namespace zandrel;
    const std::string root = (std::filesystem::temp_directory_path() / "zandrel-registers-bench").string();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    if (!bench::write_project(bench::generate_register_blocks(kRegistersBenchBlocks, kRegistersBenchPerBlock), root))
      std::abort();
    project::BuildProgress progress;
    project::Project p = project::load_project(root, std::nullopt, {}, progress);
    if (p.invocations.empty()) std::abort();
    auto loaded = std::make_shared<const world::LoadedProject>(world::build_define_tables(root, std::move(p), {}));
    RegistersBenchInput in{world::build_uncancellable(std::make_shared<vfs::Vfs>(), loaded), {}};
    in.blocks = registers::model_classes(in.world).classes;
    if (in.blocks.size() != kRegistersBenchBlocks) std::abort();
    return in;
  }();
  return input;
}

double registers_bench_status_mb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  return 0;
}

void BM_RegisterBuildModel(benchmark::State& state) {
  const RegistersBenchInput& in = registers_bench_input();
  std::ofstream("/proc/self/clear_refs") << "5";
  const double before = registers_bench_status_mb("VmRSS");
  std::size_t made = 0;
  for (auto _ : state) {
    made = 0;
    for (const zandrel::world::ItemRef& block : in.blocks) {
      const zandrel::registers::RegisterModel m = zandrel::registers::build_model(in.world, block);
      if (m.stop_reason || m.registers.size() != kRegistersBenchPerBlock) state.SkipWithError("model incomplete");
      made += m.registers.size();
      benchmark::DoNotOptimize(m);
    }
  }
  const double peak = registers_bench_status_mb("VmHWM");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * in.blocks.size()));
  state.counters["blocks"] = static_cast<double>(in.blocks.size());
  state.counters["registers"] = static_cast<double>(made);
  state.counters["ms_per_block"] = benchmark::Counter(static_cast<double>(in.blocks.size()) / 1000.0,
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
  state.counters["rss_before_mb"] = before;
  state.counters["peak_over_before_mb"] = peak - before;
}

BENCHMARK(BM_RegisterBuildModel)->Unit(benchmark::kMillisecond);

}  // namespace
