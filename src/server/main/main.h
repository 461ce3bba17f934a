// Program entry of zandrel-server: the command line, its three modes (language
// server, `check`, `lint`), the worker pool set-up and the logger.
#ifndef ZANDREL_SERVER_MAIN_MAIN_H
#define ZANDREL_SERVER_MAIN_MAIN_H

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/logging.h"

namespace zandrel::main {

inline constexpr std::string_view kVersion = "0.9.1";
inline constexpr std::string_view kProgram = "zandrel-server";

// The usage text exactly as printed (CR LF line ends plus one final LF).
std::string_view usage_text();

struct ServerOptions {
  std::optional<std::string> log_file;
  logging::Level log_level = logging::Level::Info;
  std::optional<std::string> listen;
  std::optional<std::string> token;
};

// What the command line asks for.
struct ShowHelp {};
struct ShowVersion {};
struct UsageError {
  std::string message;  // the whole line, without the line feed
};
struct RunServer {
  ServerOptions options;
};
struct RunCheck {
  std::vector<std::string> args;  // after `check`, without `--log-level` and its value
  logging::Level log_level;
};
struct RunLint {
  std::vector<std::string> args;  // everything after `lint`
};
using Command = std::variant<ShowHelp, ShowVersion, UsageError, RunServer, RunCheck, RunLint>;

struct ParsedArgs {
  Command command;
  // Positions (in the given list) of every `--token` value, so the caller can
  // erase them from the process's argument vector.
  std::vector<std::size_t> token_positions;
};

// Examines the arguments (without the program path) from left to right.
ParsedArgs parse_args(const std::vector<std::string>& args);

// Overwrites the bytes of the `--token` values in the process's argument
// vector (`positions` index the arguments after the program path).
void erase_token_arguments(char** argv, const std::vector<std::size_t>& positions);

// Position of the first "--log-level" in `args`, when there is one.
std::optional<std::size_t> take_log_level(const std::vector<std::string>& args);

// "zandrel-worker-{index}".
std::string worker_thread_name(std::size_t index);

// Configures the shared worker pool once: 16 MiB stacks, named threads.
void configure_worker_pool();

// The token for the TCP transport: the `--token` value, else ZANDREL_TOKEN when
// set and valid UTF-8; the variable is removed from the environment once read.
// An empty token counts as none.
std::optional<std::string> determine_token(const std::optional<std::string>& from_args);

// Log line "[HH:MM:SS.mmm LEVEL] message\n" for a time given in milliseconds
// since 1970-01-01 UTC (negative counts as 0).
std::string format_log_line(logging::Level level, long long unix_millis, std::string_view message);

// The backend installed by init_logging: a level filter and one output stream.
class Logger : public logging::Backend {
 public:
  Logger(logging::Level level, std::FILE* out) : level_(level), out_(out) {}
  bool enabled(logging::Level level, std::string_view target) const override;
  void log(const logging::Record& record) override;
  void flush() override {}

 private:
  logging::Level level_;
  std::FILE* out_;
};

// Where log lines go for an optional `--log` path. A path on a network host
// (other than the WSL hosts) prints a notice to `notices` and gives standard
// error; a file that cannot be opened gives standard error silently.
struct LogOutput {
  std::FILE* stream;
  std::optional<std::string> path;  // absolute path of the opened log file
};
LogOutput open_log_output(const std::optional<std::string>& path, std::FILE* notices);

// Installs the Logger (first installation wins) and sets the maximum level.
void init_logging(logging::Level level, const std::optional<std::string>& path);

// The log file in use, once one was opened.
std::optional<std::string> log_file_path();

// Server mode's signal set-up: SIGPIPE is ignored, so that a write to a client
// that went away fails with EPIPE instead of ending the process.
void ignore_sigpipe();

// The process entry.
int main(int argc, char** argv);

}  // namespace zandrel::main

#endif  // ZANDREL_SERVER_MAIN_MAIN_H
