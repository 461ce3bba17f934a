// Automatic configuration of the generated corpus written to disk: the folder
// walk, the parallel summaries of every source and the compile order, with
// the worker pool limited to one thread and with all threads.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <thread>

#include <tbb/global_control.h>

#include "project/auto.h"
#include "synthetic_project.h"

namespace {

// The corpus, written once per process below the temporary folder.
const std::string& corpus_root() {
  static const std::string root = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "zandrel-auto-bench").string();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    zandrel::bench::SyntheticOptions options;
    options.min_lines = 200000;
    if (!zandrel::bench::write_project(zandrel::bench::generate_project(options), dir)) std::abort();
    return dir;
  }();
  return root;
}

void BM_AutoConfigure(benchmark::State& state) {
  const std::string& root = corpus_root();
  const auto threads = static_cast<std::size_t>(state.range(0));
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  std::size_t files = 0;
  for (auto _ : state) {
    zandrel::project::BuildProgress progress;
    auto inv = zandrel::autocfg::configure(root, {}, progress);
    files = static_cast<std::size_t>(progress.total.load());
    benchmark::DoNotOptimize(inv.files.data());
  }
  state.counters["sources"] = static_cast<double>(files);
  state.counters["threads"] = static_cast<double>(threads);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files));
}
BENCHMARK(BM_AutoConfigure)
    ->Arg(1)
    ->Arg(static_cast<std::int64_t>(std::max(1u, std::thread::hardware_concurrency())))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
