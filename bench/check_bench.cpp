// The whole `zandrel-server check` process on the generated corpus (about
// 200,000 lines): wall time from start to exit and the process's peak
// resident size, with the process held to one CPU (so its worker pool has one
// thread) and with every CPU of this process. The program is looked up next
// to this benchmark, or named by ZANDREL_SERVER.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "check_process.h"
#include "synthetic_project.h"

namespace {

using namespace zandrel;

struct Corpus {
  std::string root;
  std::size_t lines = 0;
};

const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus out;
    out.root = (std::filesystem::temp_directory_path() / "zandrel-check-bench").string();
    std::error_code ec;
    std::filesystem::remove_all(out.root, ec);
    bench::SyntheticOptions options;
    options.min_lines = 200000;
    const bench::SyntheticProject generated = bench::generate_project(options);
    out.lines = generated.line_count();
    if (!bench::write_project(generated, out.root)) std::abort();
    return out;
  }();
  return c;
}


void BM_CheckProcess(benchmark::State& state) {
  const Corpus& c = corpus();
  const std::string server = bench::server_path();
  const int cpus = static_cast<int>(state.range(0));
  const std::string err_path = c.root + ".stderr.txt";
  double peak = 0;
  for (auto _ : state) {
    const bench::CheckRun r = bench::run_check_process(server, c.root, cpus, err_path);
    if (const std::optional<std::string> failed = bench::check_run_failure(r, err_path)) {
      state.SkipWithError(failed->c_str());
      return;
    }
    state.SetIterationTime(r.wall_s);
    peak = std::max(peak, r.peak_bytes / (1024.0 * 1024.0));
  }
  state.counters["peak_rss_mb"] = peak;
  state.counters["lines"] = static_cast<double>(c.lines);
  state.counters["lines_per_s"] =
      benchmark::Counter(static_cast<double>(c.lines) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.SetLabel(cpus == 0 ? "all threads" : std::to_string(cpus) + " thread(s)");
}

BENCHMARK(BM_CheckProcess)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
