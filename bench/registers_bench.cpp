// Register models rebuilt from build code: 20 generated register blocks of
// 500 registers each (create, configure, build and add_reg per register).
// `registers::build_model` on every block: time per block and the peak
// resident size while the models are built; the block tree of every model
// (nodes per second); the register at every second byte address of every
// model (lookups per second).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "analysis/ide/registers/registers.h"
#include "analysis/world/world.h"
#include "project/project.h"
#include "synthetic_project.h"

namespace {

// Both sizes also serve as expected results: setup aborts unless it finds exactly 20 model
// classes, and a model without exactly 500 registers marks the build benchmark as failed. Changing
// a size here moves those checks with it.
constexpr std::size_t kRegistersBenchBlocks = 20;
constexpr std::size_t kRegistersBenchPerBlock = 500;

// The block references come from a query on this same world, and the benchmarks pass the two back
// together, so they are kept as a pair.
struct RegistersBenchInput {
  zandrel::world::World world;
  std::vector<zandrel::world::ItemRef> blocks;
};

// The static local builds the input on the first call and hands out the same object afterwards.
// The benchmarks call this before their timing loop, which keeps generating, loading and compiling
// the project out of the measurements.
const RegistersBenchInput& registers_bench_input() {
  static const RegistersBenchInput input = [] {
    using namespace zandrel;
    const std::string root = (std::filesystem::temp_directory_path() / "zandrel-registers-bench").string();
    std::error_code ec;
    // Clears what an earlier run left behind, so that the project loaded below holds just the
    // blocks written now. The error code overload reports a failure without throwing.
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

// Reads one field of the Linux process status in MB. For "VmRSS:   2048 kB" the text after the
// colon goes to stod, which skips the blanks and stops at the unit, giving 2048 / 1024 = 2.0. The
// result is 0 if the file can't be opened or lacks the field.
double registers_bench_status_mb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  return 0;
}

void BM_RegisterBuildModel(benchmark::State& state) {
  const RegistersBenchInput& in = registers_bench_input();
  // On Linux, writing 5 here resets the peak resident size to the current one. It has to follow
  // the input setup, or the peak read after the loop would include the memory used for loading the
  // project. The temporary stream is flushed and closed at the end of this statement, before the
  // next reading.
  std::ofstream("/proc/self/clear_refs") << "5";
  const double before = registers_bench_status_mb("VmRSS");
  std::size_t made = 0;
  for (auto _ : state) {
    // Reset in each iteration, so the counter reports one pass, 20 * 500 = 10000 registers,
    // however often the loop runs.
    made = 0;
    for (const zandrel::world::ItemRef& block : in.blocks) {
      const zandrel::registers::RegisterModel m = zandrel::registers::build_model(in.world, block);
      if (m.stop_reason || m.registers.size() != kRegistersBenchPerBlock) state.SkipWithError("model incomplete");
      made += m.registers.size();
      benchmark::DoNotOptimize(m);
    }
  }
  const double peak = registers_bench_status_mb("VmHWM");
  // items_per_second: blocks built per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * in.blocks.size()));
  state.counters["blocks"] = static_cast<double>(in.blocks.size());
  state.counters["registers"] = static_cast<double>(made);
  state.counters["rss_before_mb"] = before;
  state.counters["peak_over_before_mb"] = peak - before;
}

BENCHMARK(BM_RegisterBuildModel)->Unit(benchmark::kMillisecond);

// Kept apart from the input so that the build benchmark, registered first, doesn't start with a
// finished set of models already in memory.
const std::vector<zandrel::registers::RegisterModel>& registers_bench_models() {
  static const std::vector<zandrel::registers::RegisterModel> models = [] {
    const RegistersBenchInput& in = registers_bench_input();
    std::vector<zandrel::registers::RegisterModel> out;
    for (const zandrel::world::ItemRef& block : in.blocks) out.push_back(zandrel::registers::build_model(in.world, block));
    return out;
  }();
  return models;
}

std::size_t registers_bench_node_count(const zandrel::ide::ViewNode& node) {
  std::size_t n = 1;
  for (const auto& c : node.children) n += registers_bench_node_count(c);
  return n;
}

void BM_RegisterBlockTree(benchmark::State& state) {
  const RegistersBenchInput& in = registers_bench_input();
  const auto& models = registers_bench_models();
  std::size_t nodes = 0;
  for (auto _ : state) {
    nodes = 0;
    for (const auto& m : models) {
      const auto tree = zandrel::registers::block_tree(in.world, m, 1'000'000);
      nodes += registers_bench_node_count(tree.root);
      benchmark::DoNotOptimize(tree);
    }
  }
  // One node per register is the minimum, 10000 in one pass. The test is a lower bound because the
  // count also includes each tree's root.
  if (nodes < kRegistersBenchBlocks * kRegistersBenchPerBlock) state.SkipWithError("tree incomplete");
  state.counters["nodes"] = static_cast<double>(nodes);
  // The node count belongs to one pass. This flag multiplies it by the iterations before dividing
  // by the time, which gives a true rate.
  state.counters["nodes_per_s"] =
      benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_RegisterBlockTree)->Unit(benchmark::kMillisecond);

void BM_RegisterAtAddress(benchmark::State& state) {
  const RegistersBenchInput& in = registers_bench_input();
  const auto& models = registers_bench_models();
  std::size_t lookups = 0, hits = 0;
  for (auto _ : state) {
    lookups = hits = 0;
    for (const auto& m : models) {
      // Every register's word address, and one byte inside it.
      for (zandrel::wide::U128 a = 0; a < kRegistersBenchPerBlock * 4; a += 2) {
        const auto found = zandrel::registers::register_at(in.world, m, a);
        ++lookups;
        hits += found.size();
      }
    }
  }
  // Each model is asked for addresses 0 to 1998 in steps of 2, so 1000 lookups, two per four-byte
  // register: 4 and 6 both belong to the second one. With one hit expected per lookup, the totals
  // must agree.
  if (hits != lookups) state.SkipWithError("addresses missed");
  state.counters["lookups"] = static_cast<double>(lookups);
  state.counters["lookups_per_s"] =
      benchmark::Counter(static_cast<double>(lookups), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_RegisterAtAddress)->Unit(benchmark::kMillisecond);

}  // namespace
