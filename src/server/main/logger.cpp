// The log backend: one time-stamped line per record, written whole under a lock
// to standard error or to the `--log` file.
#include <cstdio>
#include <filesystem>
#include <mutex>

#include <chrono>

#include "project/netpath.h"
#include "server/main/main.h"

namespace zandrel::main {

namespace {
std::mutex g_write_lock;
std::once_flag g_log_path_once;
// Stays empty while the log goes to standard error. It is written at most once and read without a
// lock, so readers must come after `init_logging`.
std::optional<std::string> g_log_path;
}  // namespace

// The time is the UTC time of day without a date: 3,723,045 ms is second 3723, shown as
// 01:02:03.045. Negative input becomes 0 first, because `%` would otherwise give negative fields.
std::string format_log_line(logging::Level level, long long unix_millis, std::string_view message) {
  if (unix_millis < 0) unix_millis = 0;
  long long second_of_day = (unix_millis / 1000) % 86400;
  int millis = static_cast<int>(unix_millis % 1000);
  return fmt::format("[{:02}:{:02}:{:02}.{:03} {:<5}] {}\n", second_of_day / 3600, second_of_day / 60 % 60,
                     second_of_day % 60, millis, logging::level_name(level), message);
}

// The target plays no part: only the threshold decides, and a record marked Off is refused however
// it compares.
bool Logger::enabled(logging::Level level, std::string_view) const {
  return level != logging::Level::Off && level <= level_;
}

void Logger::log(const logging::Record& record) {
  if (!enabled(record.level, record.target)) return;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  long long millis = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  // The line is built before the lock is taken, so threads wait for each other only during the
  // write.
  std::string line = format_log_line(record.level, millis, record.message);
  std::lock_guard lock(g_write_lock);
  // Errors are ignored: a lost log line must not disturb the program.
  (void)std::fwrite(line.data(), 1, line.size(), out_);
  (void)std::fflush(out_);
}

LogOutput open_log_output(const std::optional<std::string>& path, std::FILE* notices) {
  if (!path) return {stderr, std::nullopt};
  std::optional<std::string> host = netpath::unc_host(*path);
  // A WSL host is let through here, but the path must still pass the device check below.
  if (host && netpath::is_wsl_host(*host)) host.reset();
  if (!host) host = netpath::device_host(*path);
  if (host) {
    std::string notice = fmt::format("not logging to a file on {}: logging here instead\n", *host);
    (void)std::fwrite(notice.data(), 1, notice.size(), notices);
    (void)std::fflush(notices);
    return {stderr, std::nullopt};
  }
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(*path, ec);
  // The absolute form keeps the reported path valid after a change of directory; if it cannot be
  // worked out, the path is used as given.
  std::string full = ec ? *path : absolute.string();
  std::FILE* file = std::fopen(full.c_str(), "a");
  if (file == nullptr) return {stderr, std::nullopt};
  return {file, full};
}

void init_logging(logging::Level level, const std::optional<std::string>& path) {
  // A backend is installed once per process; later calls only change the level.
  if (logging::backend() == nullptr) {
    LogOutput out = open_log_output(path, stderr);
    if (logging::set_backend(std::make_unique<Logger>(level, out.stream))) {
      if (out.path) std::call_once(g_log_path_once, [&] { g_log_path = out.path; });
    } else if (out.stream != stderr) {
      // Another thread installed its backend first, so the file opened here is closed; `stderr` is
      // shared and stays open.
      std::fclose(out.stream);
    }
  }
  logging::set_max_level(level);
}

std::optional<std::string> log_file_path() { return g_log_path; }

}  // namespace zandrel::main
