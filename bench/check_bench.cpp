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
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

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

std::string server_path() {
  if (const char* named = std::getenv("ZANDREL_SERVER")) return named;
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "zandrel-server").string();
}

struct ProcessRun {
  int exit_code = -1;
  double seconds = 0;
  double peak_mb = 0;
};

// Runs `check <root> -q` with its affinity limited to `cpus` CPUs (0: all),
// its standard output discarded and its standard error kept in `err_path`.
ProcessRun run_check(const std::string& server, const std::string& root, int cpus, const std::string& err_path) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (cpus > 0) {
      cpu_set_t own;
      CPU_ZERO(&own);
      ::sched_getaffinity(0, sizeof own, &own);
      cpu_set_t set;
      CPU_ZERO(&set);
      int taken = 0;
      for (int i = 0; i < CPU_SETSIZE && taken < cpus; ++i) {
        if (CPU_ISSET(i, &own)) {
          CPU_SET(i, &set);
          ++taken;
        }
      }
      ::sched_setaffinity(0, sizeof set, &set);
    }
    const int null_fd = ::open("/dev/null", O_WRONLY);
    const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(null_fd, 1);
    ::dup2(err_fd, 2);
    ::execl(server.c_str(), server.c_str(), "check", root.c_str(), "-q", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ProcessRun r;
  int status = 0;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return r;
}

void BM_CheckProcess(benchmark::State& state) {
  const Corpus& c = corpus();
  const std::string server = server_path();
  const int cpus = static_cast<int>(state.range(0));
  const std::string err_path = c.root + ".stderr.txt";
  double peak = 0;
  for (auto _ : state) {
    const ProcessRun r = run_check(server, c.root, cpus, err_path);
    // 0 or 1 are the answers of a finished check; anything else is a failure.
    if (r.exit_code != 0 && r.exit_code != 1) {
      std::stringstream err;
      err << std::ifstream(err_path).rdbuf();
      state.SkipWithError(("check exited with " + std::to_string(r.exit_code) + ": " + err.str()).c_str());
      return;
    }
    state.SetIterationTime(r.seconds);
    peak = std::max(peak, r.peak_mb);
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
