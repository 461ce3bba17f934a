#include "check_process.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace zandrel::bench {

std::string server_path() {
  if (const char* named = std::getenv("ZANDREL_SERVER")) return named;
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "zandrel-server").string();
}

namespace {
double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }
}  // namespace

CheckRun run_check_process(const std::string& server, const std::string& root, int cpus, const std::string& err_path) {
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

}  // namespace zandrel::bench
