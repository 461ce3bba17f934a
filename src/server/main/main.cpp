/*
 * Turns the command line into a single command and runs it, with the exit code as the result.
 * `main` sets up the allocator, the crash hook and the worker pool, checks that the arguments are
 * UTF-8, and has `parse_args` reduce them to a variant that a visitor dispatches. Secrets are
 * wiped from the argument vector between parsing and dispatch, so no command starts with them
 * still in place. The check and lint commands return their code through `main`, while the language
 * server, once its transport is open, ends the process itself.
 */
#include "server/main/main.h"

#include <fmt/format.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>
#include <tbb/task_scheduler_observer.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/allocator.h"
#include "base/threads.h"
#include "base/utf8.h"
#include "server/check/check.h"
#include "server/crash.h"
#include "server/lint_cmd/lint_cmd.h"
#include "server/server.h"
#include "server/protocol/transport.h"

namespace zandrel::main {

namespace {

constexpr std::string_view kLogTarget = "zandrel_server";
// Shared by `WorkerNamer` and `worker_thread_name`, so that both produce the same names.
constexpr std::string_view kWorkerNamePrefix = "zandrel-worker-";

// Every line ends in LF; one more LF follows the last line.
constexpr std::string_view kUsage =
    "zandrel-server - SystemVerilog language server (Zandrel)\n"
    "\n"
    "USAGE:\n"
    "  zandrel-server [--stdio]                      LSP over stdin/stdout (default)\n"
    "  zandrel-server --listen HOST:PORT             LSP over TCP for one client. A token is required:\n"
    "                                                set $ZANDREL_TOKEN (or pass --token T, which is\n"
    "                                                hidden from the process list once read); the\n"
    "                                                client must send \"ZANDREL-TOKEN <T>\\n\" first.\n"
    "  zandrel-server check <dir> [--build FILE] [-q] [--max N] [--log-level LEVEL]\n"
    "                                                Compile a project and print its problems\n"
    "                                                (--build auto: auto-configure;\n"
    "                                                --log-level error|warn|info|debug|trace,\n"
    "                                                default warn, on stderr; debug: how the\n"
    "                                                build file or the folder was read).\n"
    "                                                Queries: --goto/--hover/--refs/--impl/--sig/\n"
    "                                                --complete/--calls F:LINE:COL, --outline F,\n"
    "                                                --fixes F, --hier TOP|- (--max-nodes N,\n"
    "                                                default 2000), --uvm TEST|-,\n"
    "                                                --symbols Q, --expand F:LINE:COL, --files -\n"
    "                                                --queries FILE: one query per line; panics\n"
    "                                                are reported and each query is timed\n"
    "                                                --query-timeout SECS: exit 124 when one\n"
    "                                                query runs longer\n"
    "                                                --fuzz-edits N [--seed S]: make N random\n"
    "                                                edits and compare each incremental update\n"
    "                                                with a full build; print reproducers of\n"
    "                                                differences (exit 1). --fuzz-samples K,\n"
    "                                                --fuzz-findings M, --fuzz-verbose;\n"
    "                                                --fuzz-disk also writes files (use a copy);\n"
    "                                                --fuzz-save DIR saves reproducers as JSON,\n"
    "                                                --fuzz-replay FILE replays one\n"
    "                                                --fuzz-step-budget SECS (CPU, default 5):\n"
    "                                                a slower step is a finding;\n"
    "                                                --fuzz-reduce-limit SECS (default 180)\n"
    "                                                --write-check N [--seed S]: N renames and\n"
    "                                                quick fixes applied like the editor does,\n"
    "                                                each result checked (exit 1 on findings)\n"
    "                                                Exit 2 when the build compiles no source\n"
    "                                                or a self-test finds no file to edit.\n"
    "  zandrel-server lint <dir> [PATH...] [--build FILE] [--config FILE]\n"
    "                 [--rulesets r1,r2] [--rule ID=LEVEL] [--format text|json]\n"
    "                 [--output FILE] [--fail-on error|warning|info|never]\n"
    "                                                Lint a project (Zandrel Lint) with its\n"
    "                                                .zandrel/lint.json files. Exit 0: clean;\n"
    "                                                1: findings at or above --fail-on (default\n"
    "                                                warning) or compile errors; 2: usage or\n"
    "                                                configuration error; 3: internal error;\n"
    "                                                4: analysis incomplete. `lint --help` lists\n"
    "                                                every option; --list-rules, --explain ID,\n"
    "                                                --print-config FILE, --schema.\n"
    "  zandrel-server --version\n"
    "\n"
    "SERVER OPTIONS (with --stdio or --listen; check takes --log-level alone, lint none):\n"
    "  --log FILE          Write the log to FILE instead of stderr\n"
    "  --log-level LEVEL   error | warn | info | debug | trace (default info)\n"
    "\n";

// An index past the end is allowed and gives false, so callers may pass `i + 1` unchecked. A
// following `--option` does not count as a value, but a single dash does: `-` and `-x` are
// accepted.
bool usable_value(const std::vector<std::string>& args, std::size_t i) {
  return i < args.size() && !args[i].empty() && !args[i].starts_with("--");
}

UsageError needs_value(std::string_view option) {
  return UsageError{fmt::format("{}: {} needs a value (see --help)", kProgram, option)};
}

// Without `--log-level` the level is Warn; with it, a missing or unknown name gives Debug. The
// option and the word after it are cut out before the rest is handed on: `dir --log-level info -q`
// has the option at 1 and `erase_end` 3, which leaves `dir -q`. Only the first occurrence is
// removed.
RunCheck check_command(std::vector<std::string> rest) {
  logging::Level level = logging::Level::Warn;
  if (auto at = take_log_level(rest)) {
    level = logging::Level::Debug;
    std::size_t erase_end = *at + 1;
    if (*at + 1 < rest.size()) {
      if (auto named = logging::parse_level(rest[*at + 1])) level = *named;
      erase_end = *at + 2;
    }
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(*at), rest.begin() + static_cast<std::ptrdiff_t>(erase_end));
  }
  return RunCheck{std::move(rest), level};
}

// Names pool threads as they first enter the scheduler, without allocating:
// a thread's heap is made when it first allocates, and made ready for a
// build's allocations by the work that needs it (`allocator::prepare_pool_thread_heap`).
class WorkerNamer : public tbb::task_scheduler_observer {
 public:
  // Callbacks may begin as soon as observation is switched on. That is sound here because `next_`
  // is initialised before the constructor body runs.
  WorkerNamer() { observe(true); }
  void on_scheduler_entry(bool is_worker) override {
    // Threads that merely join the pool keep their own names. A worker can enter the scheduler
    // many times, and the name check stops it from taking a new number on each entry.
    if (!is_worker || threads::has_name()) return;
    char name[threads::kMaxNameBytes + 1];
    // Writes into the stack buffer and cuts off what does not fit. No terminator is added, so the
    // length for `set_name` comes from the returned end pointer.
    const auto end = fmt::format_to_n(name, sizeof name - 1, "{}{}", kWorkerNamePrefix,
                                      next_.fetch_add(1, std::memory_order_relaxed));
    threads::set_name(std::string_view(name, end.out - name));
    allocator::mark_pool_thread();
  }

 private:
  // Several workers may enter at once; the atomic increment gives each its own number, and relaxed
  // order is enough because no other data depends on it.
  std::atomic<std::size_t> next_{0};
};

}  // namespace

// Process-lifetime pool settings (see configure_worker_pool).
tbb::global_control* g_pool_stack = nullptr;
tbb::task_scheduler_observer* g_pool_namer = nullptr;

std::string_view usage_text() { return kUsage; }

// Gives the index of the option itself, not of its value, and does not check that a value follows.
// `check_command` relies on this to erase both.
std::optional<std::size_t> take_log_level(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i)
    if (args[i] == "--log-level") return i;
  return std::nullopt;
}

// Reads from left to right and stops at the first word that settles the command, so anything after
// `--version` or `--help` is not looked at. `check` and `lint` take all remaining words unparsed.
// With no arguments, or with server options alone, the result is `RunServer`.
ParsedArgs parse_args(const std::vector<std::string>& args) {
  ParsedArgs out{RunServer{}, {}};
  // Refers into the variant, so it is valid only while `RunServer` is the active alternative.
  // `finish` replaces that alternative, which is why each call to it is returned at once.
  ServerOptions& opts = std::get<RunServer>(out.command).options;
  auto finish = [&](Command c) {
    // Only the command is replaced: server options read so far are dropped, but `token_positions`
    // survives. A token is therefore still erased when a later argument turns out to be unknown.
    out.command = std::move(c);
    return out;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-V" || a == "--version") return finish(ShowVersion{});
    if (a == "-h" || a == "--help") return finish(ShowHelp{});
    if (a == "check") return finish(check_command({args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end()}));
    if (a == "lint") return finish(RunLint{{args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end()}});
    if (a == "--stdio") continue;
    if (a == "--log") {
      // Takes the next word whatever it looks like; as the last argument, `--log` has no effect.
      if (i + 1 < args.size()) opts.log_file = args[++i];
      continue;
    }
    if (a == "--log-level") {
      // Resets the level first, so a missing or unknown name means Info even after an earlier
      // valid one: `--log-level debug --log-level nope` ends at Info.
      opts.log_level = logging::Level::Info;
      if (i + 1 < args.size()) {
        if (auto named = logging::parse_level(args[++i])) opts.log_level = *named;
      }
      continue;
    }
    if (a == "--listen") {
      if (!usable_value(args, i + 1)) return finish(needs_value("--listen"));
      opts.listen = args[++i];
      continue;
    }
    if (a == "--token") {
      if (!usable_value(args, i + 1)) return finish(needs_value("--token"));
      opts.token = args[++i];
      // After the increment, `i` is the index of the value, not of `--token`. Each repeat is
      // recorded, so all the values are erased although only the last is used.
      out.token_positions.push_back(i);
      continue;
    }
    return finish(UsageError{fmt::format("{}: unknown argument '{}' (see --help)", kProgram, a)});
  }
  return out;
}

// Positions count from the first real argument, while `argv` starts with the program name, hence
// the `+ 1`: for `--token T` the position is 1 and the value is `argv[2]`. Parsing must have
// copied the value before this runs.
void erase_token_arguments(char** argv, const std::vector<std::size_t>& positions) {
  for (std::size_t pos : positions) {
    char* value = argv[pos + 1];
    // Overwrites in place up to the terminator, so the string keeps its length and the
    // neighbouring arguments are untouched.
    std::memset(value, 'x', std::strlen(value));
  }
}

// Without this, writing to a pipe or socket whose reader has gone would kill the process; now the
// write fails with an error that can be handled.
void ignore_sigpipe() { std::signal(SIGPIPE, SIG_IGN); }

std::string worker_thread_name(std::size_t index) { return fmt::format("{}{}", kWorkerNamePrefix, index); }

// Must run before the pool creates its threads, since a thread's stack size is fixed at creation.
// Repeated calls do nothing.
void configure_worker_pool() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Both live for the rest of the process (never destroyed, so that pool
    // threads still running at exit find them): the stack size applies to every
    // pool thread, the observer names each one on its first task.
    g_pool_stack = new tbb::global_control(tbb::global_control::thread_stack_size, 16 * threads::kMiB);
    g_pool_namer = new WorkerNamer();
  });
}

// The command line wins over the environment, but the variable is removed in either case. An
// environment value that is not UTF-8 is ignored, and an empty token counts as none. Call it
// before other threads use the environment, because `unsetenv` can race with their reads.
std::optional<std::string> determine_token(const std::optional<std::string>& from_args) {
  std::optional<std::string> token = from_args;
  if (const char* env = std::getenv("ZANDREL_TOKEN")) {
    // Copied first, because the pointer from `getenv` may not be used after `unsetenv`.
    std::string value = env;
    // The server's own secret is not left for build files or child processes to read.
    unsetenv("ZANDREL_TOKEN");
    if (!token && utf8::is_valid(value)) token = std::move(value);
  }
  if (token && token->empty()) token.reset();
  return token;
}

namespace {

// Returns only when the transport cannot be opened, with 1; otherwise it leaves through
// `quick_exit`. Logging is set up before the first log line, and the token is settled before
// `transport::open` needs it.
int run_server(const ServerOptions& options) {
  ignore_sigpipe();
  init_logging(options.log_level, options.log_file);
  std::optional<std::string> token = determine_token(options.token);
  Result<transport::Transport> opened = transport::open(options.listen, token);
  if (!opened) {
    std::fprintf(stderr, "%s: %s\n", kProgram.data(), opened.error().c_str());
    return 1;
  }
  ZLOG_INFO("zandrel-server {} started (pid {})", kVersion, getpid());
  transport::Transport transport = std::move(opened).value();
  // Only the connection is moved into the server; the rest of the transport stays here for
  // `finish` once the main loop has ended.
  Result<void> served = server::run(std::move(transport.connection), server::ServerHooks{});
  int code = 0;
  if (!served) {
    ZLOG_ERROR("server error: {}", served.error());
    code = 1;
  }
  transport::finish(std::move(transport));
  ZLOG_INFO("zandrel-server exiting");
  // Detached build, update and scan threads may still run: the process ends
  // without running static destructors under them.
  if (logging::Backend* log = logging::backend()) log->flush();
  // `quick_exit` does not flush C streams, so buffered output would be lost without this.
  std::fflush(nullptr);
  std::quick_exit(code);
}

}  // namespace

// Set-up comes first, ahead of the argument copies and of any pool work. Exit code 2 covers both
// an argument that is not UTF-8 and a usage error.
int main(int argc, char** argv) {
  allocator::configure();
  crash::install_panic_hook();
  configure_worker_pool();

  std::vector<std::string> args;
  // `argc` may be 0, and `argc - 1` would then turn into a huge size.
  args.reserve(argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (!utf8::is_valid(a)) {
      // The raw bytes cannot be printed as text, so a lossy copy is shown in the message.
      std::string shown = utf8::lossy(a);
      std::fprintf(stderr, "zandrel: an argument is not UTF-8 text: %s\n", shown.c_str());
      return 2;
    }
    args.emplace_back(a);
  }

  ParsedArgs parsed = parse_args(args);
  // The token has been copied: erase it from the argument vector so that the
  // process list no longer shows it.
  erase_token_arguments(argv, parsed.token_positions);

  // The branch is chosen at compile time for each alternative, and the last `else` takes
  // `RunServer`. A new command type without its own branch would land there and fail to compile
  // unless it had a fitting `options` member.
  return std::visit(
      [&](auto& cmd) -> int {
        using T = std::decay_t<decltype(cmd)>;
        if constexpr (std::is_same_v<T, ShowVersion>) {
          std::string line = fmt::format("{} {}\n", kProgram, kVersion);
          std::fwrite(line.data(), 1, line.size(), stdout);
          std::fflush(stdout);
          return 0;
        } else if constexpr (std::is_same_v<T, ShowHelp>) {
          std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
          std::fflush(stdout);
          return 0;
        } else if constexpr (std::is_same_v<T, UsageError>) {
          std::fprintf(stderr, "%s\n", cmd.message.c_str());
          return 2;
        } else if constexpr (std::is_same_v<T, RunCheck>) {
          // Check and lint pass no path, so their log goes to standard error and standard output
          // stays free of log lines.
          init_logging(cmd.log_level, std::nullopt);
          return check::check_main(cmd.args, check::Console{.process_ends = true});
        } else if constexpr (std::is_same_v<T, RunLint>) {
          init_logging(logging::Level::Warn, std::nullopt);
          return lint_cmd::lint_main(cmd.args);
        } else {
          return run_server(cmd.options);
        }
      },
      parsed.command);
}

}  // namespace zandrel::main
