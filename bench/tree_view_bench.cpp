// The tree request's four views at the default budget (20,000 nodes), each
// answer written as the client gets it (keys sorted, serialized): the design
// tree and the compiled files of the generated corpus, the verification tree
// of every test of the generated UVM testbench (200 agents), and the register
// tree of a generated block of 2,000 registers, once with the model built in
// every request and once from the register-model cache. Reports the median
// time of one request in ms and the size of its JSON text.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/json/serialize.hpp>

#include "analysis/ide/registers/registers.h"
#include "analysis/world/world.h"
#include "project/project.h"
#include "server/dispatch/spawn.h"
#include "synthetic_project.h"
#include "written_corpus.h"

namespace zandrel {
namespace {

std::shared_ptr<const world::World> tree_bench_world(std::shared_ptr<const world::LoadedProject> project) {
  world::World built = world::build_uncancellable(std::make_shared<vfs::Vfs>(), std::move(project));
  built.spare_word = 1;
  return std::make_shared<const world::World>(std::move(built));
}

const std::shared_ptr<const world::World>& tree_bench_corpus() {
  static const std::shared_ptr<const world::World> w =
      tree_bench_world(bench::written_corpus("zandrel-tree-view-bench").project);
  return w;
}

const std::shared_ptr<const world::World>& tree_bench_testbench() {
  static const std::shared_ptr<const world::World> w =
      tree_bench_world(bench::written_uvm_testbench("zandrel-tree-view-uvm-bench", 200).project);
  return w;
}

const std::shared_ptr<const world::World>& tree_bench_registers() {
  static const std::shared_ptr<const world::World> w = [] {
    const std::string dir = (std::filesystem::temp_directory_path() / "zandrel-tree-view-registers-bench").string();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (!bench::write_project(bench::generate_register_blocks(1, 2000), dir)) std::abort();
    project::BuildProgress progress;
    project::Project p = project::load_project(dir, std::nullopt, {}, progress);
    return tree_bench_world(
        std::make_shared<const world::LoadedProject>(world::build_define_tables(dir, std::move(p), {})));
  }();
  return w;
}

// Runs the request; `fresh_cache` empties the register-model cache first.
void tree_bench_run(benchmark::State& state, const std::shared_ptr<const world::World>& w, const char* view,
                    bool fresh_cache) {
  auto [client, client_rx] = channel::unbounded<message::Message>();
  auto cache = std::make_shared<server::RegisterTopCache<registers::RegisterModel>>();
  std::vector<double> ms;
  std::size_t bytes = 0;
  for (auto _ : state) {
    if (fresh_cache) cache->clear();
    const auto start = std::chrono::steady_clock::now();
    server::HandlerOutcome outcome =
        server::handle_tree("zandrel/tree", client, server::TreeParams{.view = view}, cache, w);
    auto* success = std::get_if<server::HandlerOutcome::Success>(&outcome.outcome);
    if (success == nullptr || !success->value) std::abort();
    Result<boost::json::value> written = server::write_result(std::move(*success->value));
    if (!written.ok()) std::abort();
    const std::string text = boost::json::serialize(written.value());
    const auto stop = std::chrono::steady_clock::now();
    bytes = text.size();
    // Every view of these projects has something to show.
    if (text.find("\"roots\":[]") != std::string::npos) std::abort();
    ms.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms.empty() ? 0.0 : ms[ms.size() / 2];
  state.counters["json_bytes"] = static_cast<double>(bytes);
}

void BM_TreeDesign(benchmark::State& state) { tree_bench_run(state, tree_bench_corpus(), "design", false); }
void BM_TreeCompiledFiles(benchmark::State& state) { tree_bench_run(state, tree_bench_corpus(), "files", false); }
void BM_TreeVerification(benchmark::State& state) {
  tree_bench_run(state, tree_bench_testbench(), "verification", false);
}
// range(0): 1 builds the model in every request, 0 takes it from the cache.
void BM_TreeRegisters(benchmark::State& state) {
  tree_bench_run(state, tree_bench_registers(), "registers", state.range(0) != 0);
}

BENCHMARK(BM_TreeDesign)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeCompiledFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeVerification)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeRegisters)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zandrel
