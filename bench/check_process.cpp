#include "check_process.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zandrel::bench {

std::string server_path() {
  if (const char* named = std::getenv("ZANDREL_SERVER")) return named;
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "zandrel-server").string();
}

namespace {
double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// The first `cpus` CPUs of `own`.
cpu_set_t first_cpus(const cpu_set_t& own, int cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  int taken = 0;
  for (int i = 0; i < CPU_SETSIZE && taken < cpus; ++i) {
    if (CPU_ISSET(i, &own)) {
      CPU_SET(i, &set);
      ++taken;
    }
  }
  return set;
}
}  // namespace

CheckRun run_check_process(const std::string& server, const std::string& root, int cpus, const std::string& err_path) {
  // Spawned without a copy of this process's address space (`posix_spawn`
  // shares it until the program starts): a forked child would take page
  // faults on the benchmark's own pages and tear down a copy of its page
  // tables, all of which counts as the check's system time. The child
  // inherits the affinity, so it is narrowed here around the spawn.
  cpu_set_t own;
  CPU_ZERO(&own);
  const bool narrowed = cpus > 0 && ::sched_getaffinity(0, sizeof own, &own) == 0;
  if (narrowed) {
    const cpu_set_t set = first_cpus(own, cpus);
    ::sched_setaffinity(0, sizeof set, &set);
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string check = "check", quiet = "-q";
  std::string program = server, folder = root;
  char* argv[] = {program.data(), check.data(), folder.data(), quiet.data(), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, server.c_str(), &actions, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (narrowed) ::sched_setaffinity(0, sizeof own, &own);
  if (spawned != 0) pid = -1;
  CheckRun r;
  int status = 0;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return r;
  r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.user_s = seconds(usage.ru_utime);
  r.system_s = seconds(usage.ru_stime);
  r.peak_bytes = static_cast<double>(usage.ru_maxrss) * 1024.0;
  r.minor_faults = static_cast<double>(usage.ru_minflt);
  return r;
}

std::optional<std::string> check_run_failure(const CheckRun& run, const std::string& err_path) {
  if (run.exit_code == 0 || run.exit_code == 1) return std::nullopt;
  std::stringstream err;
  err << std::ifstream(err_path).rdbuf();
  return "check exited with " + std::to_string(run.exit_code) + ": " + err.str();
}

}  // namespace zandrel::bench
