// The whole `zandrel-server check` process run from a benchmark: which
// program, and what one run cost (wall, CPU, page faults, peak memory).
#ifndef ZANDREL_BENCH_CHECK_PROCESS_H
#define ZANDREL_BENCH_CHECK_PROCESS_H

#include <optional>
#include <string>

namespace zandrel::bench {

// The program next to the running benchmark, or the one ZANDREL_SERVER names
// (so one benchmark binary can time two builds side by side).
std::string server_path();

struct CheckRun {
  int exit_code = -1;
  double wall_s = 0;
  double user_s = 0;
  double system_s = 0;
  double peak_bytes = 0;
  double minor_faults = 0;
};

// Runs `check <root> -q` with its affinity limited to `cpus` CPUs of this
// process (0: all of them), its standard output discarded and its standard
// error kept in `err_path`.
CheckRun run_check_process(const std::string& server, const std::string& root, int cpus, const std::string& err_path);

// Why the run is no finished check (its exit code is neither 0 nor 1), with
// what it wrote to `err_path`; none for a finished check.
std::optional<std::string> check_run_failure(const CheckRun& run, const std::string& err_path);

}  // namespace zandrel::bench

#endif  // ZANDREL_BENCH_CHECK_PROCESS_H
