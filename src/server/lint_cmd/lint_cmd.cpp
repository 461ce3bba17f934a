// The lint command's driver: the usage, the order in which the modes are
// tried, the writing of a mode's text, and the dedicated worker pool of a
// lint run.
#include "server/lint_cmd/lint_cmd.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "analysis/disk_fs.h"
#include "analysis/lint/config/config.h"
#include "analysis/lint/lint.h"
#include "analysis/vfs/vfs.h"
#include "analysis/world/world.h"
#include "server/check/check.h"
#include "server/crash.h"
#include "server/reports/reports.h"

namespace zandrel::lint_cmd {

namespace {

void cmd_print(std::FILE* err, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), err);
  std::fputc('\n', err);
  std::fflush(err);
}

// Whether the path names a symbolic link; a path that does not exist or
// cannot be examined is none.
bool cmd_is_link(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool cmd_is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The file's scope as a lint run of the folder decides it: when the folder
// holds a project that reads the file, with the reasons its snapshot fixes
// before any configuration is read (part of the UVM library, reached through
// a link out of the project); otherwise from the configurations alone. A
// project that does not load is no error here: the report is about the
// configuration.
lint::FileScope cmd_file_scope(const LintOptions& options, const std::string& folder, const std::string& file,
                               config::LintConfigStore& store, const disk_fs::Disk& disk) {
  if (std::FILE* quiet = std::fopen("/dev/null", "w"); quiet != nullptr) {
    const project::BuildVariables env(options.env.begin(), options.env.end());
    Result<check::ProjectLoad> load = check::load_project("lint", folder, options.build, env, quiet);
    std::fclose(quiet);
    if (load) {
      const world::World world = world::build_uncancellable(std::make_shared<vfs::Vfs>(), load->project);
      if (const std::optional<FileId> id = world.vfs->lookup(file))
        return lint::file_decision(world, store, disk, *id);
    }
  }
  return config::decide_file(store, disk, file);
}

// Whether two paths name one regular file (the same device and inode).
bool cmd_same_file(const std::string& a, const std::string& b) {
  struct stat first {}, second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && S_ISREG(first.st_mode) &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The configuration report of `--print-config` FILE, for the folder `dir` or
// ".": 3 when the text cannot be written, else 2 when a loaded configuration
// holds a problem that is not a warning, else 0.
int cmd_print_config(const LintOptions& options, const config::LintSettings& settings, const check::Console& console) {
  const std::string folder = check::strip_verbatim_prefix(options.dir.value_or("."));
  const std::string file = check::strip_verbatim_prefix(*options.print_config);
  std::optional<std::string> config_file;
  if (options.config) config_file = check::strip_verbatim_prefix(*options.config);
  const std::shared_ptr<config::LintConfigStore> store = config::new_store(folder, settings, config_file);
  const disk_fs::Disk disk;
  const lint::FileScope scope = cmd_file_scope(options, folder, file, *store, disk);
  const std::string text = print_config(*store, file, scope, disk);
  if (options.output) {
    // The report never replaces the file it describes or a configuration it read.
    std::vector<std::string> read = {file};
    if (config_file) read.push_back(*config_file);
    for (const config::SharedConfig& loaded : config::loaded_configs(*store)) read.push_back(loaded->path);
    for (const std::string& path : read) {
      if (!cmd_same_file(*options.output, path)) continue;
      cmd_print(console.err, fmt::format("lint: --output {} is a file the configuration report reads: nothing was "
                                         "written; choose another file",
                                         *options.output));
      return 2;
    }
  }
  if (write_output(options, text, console) != 0) return 3;
  for (const config::SharedConfig& loaded : config::loaded_configs(*store))
    for (const config::ConfigProblem& problem : loaded->problems)
      if (!problem.warning) return 2;
  return 0;
}

// Writes the pieces that `produce` hands its sink to the `--output` file,
// whose folder is made first as `--output-sarif` and `--write-baseline` make
// theirs, or to the output stream. A failure names the file (or the stream)
// and the system's reason, and answers 3; else 0.
int cmd_write_pieces(const LintOptions& options, const check::Console& console,
                     const std::function<bool(const lint_out::ReportSink&)>& produce) {
  const auto fail = [&](std::string_view error) {
    const std::string target = options.output
                                   ? fmt::format("the output {}", lint_out::printable(*options.output))
                                   : std::string("the standard output");
    cmd_print(console.err, fmt::format("lint: cannot write {}: {}", target, lint_out::printable(error)));
    return 3;
  };
  std::FILE* file = console.out;
  if (options.output) {
    if (Result<void> folder = create_parent_folder(*options.output); !folder) return fail(folder.error());
    file = std::fopen(options.output->c_str(), "wb");
    if (file == nullptr) return fail(std::strerror(errno));
  }
  int write_errno = 0;
  const bool written = produce([&](std::string_view piece) {
    if (std::fwrite(piece.data(), 1, piece.size(), file) == piece.size()) return true;
    write_errno = errno;
    return false;
  });
  const int finished = options.output ? std::fclose(file) : std::fflush(file);
  if (finished != 0) return fail(std::strerror(errno));
  if (!written) return fail(std::strerror(write_errno));
  return 0;
}

}  // namespace

int write_output(const LintOptions& options, std::string_view text, const check::Console& console) {
  return cmd_write_pieces(options, console, [&](const lint_out::ReportSink& sink) { return sink(text); });
}

int write_report(const LintOptions& options, const RunOutcome& outcome, const check::Console& console) {
  return cmd_write_pieces(options, console,
                          [&](const lint_out::ReportSink& sink) { return stream_report(options, outcome, sink); });
}

config::LintSettings command_line_settings(const LintOptions& options) {
  config::LintSettings settings = config::default_settings();
  settings.rule_levels = options.rule_levels;
  if (options.rulesets) {
    settings.forced_rulesets = *options.rulesets;
    settings.rulesets_origin.kind = lint::SettingOrigin::Kind::CommandLine;
  }
  return settings;
}

int run_in_pool(std::uint64_t jobs, const std::function<int()>& run, std::FILE* err) {
  if (jobs > static_cast<std::uint64_t>(INT_MAX)) {
    cmd_print(err, fmt::format("lint: cannot start {} threads: too many threads", jobs));
    return 3;
  }
  const int slots = jobs == 0 ? tbb::info::default_concurrency() : static_cast<int>(jobs);
  std::unique_ptr<tbb::global_control> workers;
  std::unique_ptr<tbb::task_arena> arena;
  try {
    // No slot is kept for the calling thread: it only waits, so every slot
    // is a worker, and the process must allow that many beside it.
    workers = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                    static_cast<std::size_t>(slots) + 1);
    arena = std::make_unique<tbb::task_arena>(slots, 0);
    arena->initialize();
  } catch (const std::exception& e) {
    cmd_print(err, fmt::format("lint: cannot start {} threads: {}", jobs, e.what()));
    return 3;
  }
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool failed = false;
  int code = 3;
  // Enqueued, not executed: `execute` would run the whole lint on this
  // thread, whose stack is not a worker's.
  arena->enqueue([&] {
    int answer = 3;
    bool escaped = false;
    try {
      answer = run();
    } catch (...) {
      crash::panic_hook(std::current_exception());
      escaped = true;
    }
    const std::lock_guard lock(mutex);
    code = answer;
    failed = escaped;
    done = true;
    finished.notify_one();
  });
  {
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return done; });
  }
  arena.reset();
  if (failed) {
    cmd_print(err, "lint: internal error (see the message above)");
    return 3;
  }
  return code;
}

int lint_main(const std::vector<std::string>& args) { return lint_main(args, check::Console{}); }

int lint_main(const std::vector<std::string>& args, const check::Console& console) {
  Parsed parsed = parse_options(args);
  if (std::holds_alternative<ShowUsage>(parsed)) {
    cmd_print(console.err, USAGE);
    return 0;
  }
  if (const ParseFailure* failure = std::get_if<ParseFailure>(&parsed)) {
    cmd_print(console.err, fmt::format("lint: {}", failure->message));
    cmd_print(console.err, USAGE);
    return 2;
  }
  const LintOptions& options = std::get<LintOptions>(parsed);

  for (const std::optional<std::string>* path : {&options.output, &options.output_sarif, &options.write_baseline}) {
    if (*path && cmd_is_link(**path)) {
      cmd_print(console.err, fmt::format("lint: {} is a symbolic link: give the file itself", **path));
      return 2;
    }
  }
  if (options.schema) return write_output(options, reports::sorted_text(config_schema()) + "\n", console);
  if (options.docs) return write_rule_pages(*options.docs, console.err);
  if (options.list_rules) return write_output(options, list_rules(options.format), console);
  if (options.explain) {
    const std::optional<std::string> text = explain_rule(*options.explain);
    if (!text) {
      cmd_print(console.err, fmt::format("lint: no rule {} (see --list-rules)", *options.explain));
      return 2;
    }
    return write_output(options, *text, console);
  }

  // Handed to the configuration report and the run.
  const config::LintSettings settings = command_line_settings(options);
  if (options.config && !cmd_is_regular_file(*options.config)) {
    cmd_print(console.err, fmt::format("lint: cannot read the configuration {}", *options.config));
    return 2;
  }
  if (options.print_config) return cmd_print_config(options, settings, console);
  if (!options.dir) {
    cmd_print(console.err, USAGE);
    return 2;
  }
  const std::string folder = *options.dir;
  return run_in_pool(
      options.jobs, [&] { return run_lint(options, folder, settings, console); }, console.err);
}

}  // namespace zandrel::lint_cmd
