// The normal check run: one full build, its statistics and problems, the
// queued queries (each under the watchdog's time limit), and the exit code.
#include <fmt/core.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>

#include "analysis/vfs/vfs.h"
#include "analysis/world/world.h"
#include "base/allocator.h"
#include "base/logging.h"
#include "base/panic.h"
#include "base/paths.h"
#include "server/check/check.h"

namespace zandrel::check {

namespace {

void write_stream(std::FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }

void write_line(std::FILE* stream, std::string_view text) {
  write_stream(stream, text);
  std::fputc('\n', stream);
}

void count_code(ProblemTally& tally, std::string_view code) {
  for (auto& [name, n] : tally.codes) {
    if (name == code) {
      ++n;
      return;
    }
  }
  tally.codes.emplace_back(std::string(code), 1);
}

}  // namespace

std::string failure_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const panic::InternalError& e) {
    return e.message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return {};
  }
}

std::string_view severity_name(Severity severity) {
  switch (severity) {
    case Severity::Error:
      return "Error";
    case Severity::Warning:
      return "Warning";
    case Severity::Info:
      return "Info";
  }
  return "Hint";
}

std::string problem_line(std::string_view path, std::optional<span::Position> start, const Problem& problem) {
  const std::uint32_t line = start ? start->line + 1 : 0;
  const std::uint32_t column = start ? start->character + 1 : 0;
  // The message may already begin with its code; it is then not repeated.
  const bool prefix = !problem.code.empty() && !std::string_view(problem.message).starts_with(problem.code);
  return fmt::format("{}:{}:{}: {}: {}{}", path, line, column, severity_name(problem.severity),
                     prefix ? fmt::format("{}: ", problem.code) : std::string(), problem.message);
}

void tally_file_problems(std::string_view path, std::span<const Problem> problems, bool quiet, std::uint64_t max,
                         const StartOf& start_of, ProblemTally& tally, std::FILE* out) {
  const std::size_t kept = std::min(problems.size(), kProblemsPerFile);
  for (std::size_t i = 0; i < kept; ++i) {
    const Problem& p = problems[i];
    count_code(tally, p.code);
    if (p.severity == Severity::Error) ++tally.errors;
    if (p.severity == Severity::Warning) ++tally.warnings;
    if (quiet || tally.lines >= max) continue;
    write_line(out, problem_line(path, start_of(p.span), p));
    ++tally.lines;
  }
  // The dropped problems are neither counted nor printed, but an error among
  // them still fails the run.
  for (std::size_t i = kept; i < problems.size(); ++i)
    if (problems[i].severity == Severity::Error) tally.dropped_error = true;
}

std::string summary_line(const ProblemTally& tally, std::uint64_t diagnostics_ms) {
  auto codes = tally.codes;
  std::stable_sort(codes.begin(), codes.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  std::string list = "[";
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (i > 0) list += ", ";
    list += fmt::format("(\"{}\", {})", codes[i].first, codes[i].second);
  }
  list += "]";
  return fmt::format("zandrel check: {} errors, {} warnings ({} ms for diagnostics) {}", tally.errors,
                     tally.warnings, diagnostics_ms, list);
}

int normal_exit_code(const ProblemTally& tally, std::uint64_t blocking_build_problems) {
  return tally.errors + blocking_build_problems > 0 || tally.dropped_error ? kExitProblems : kExitClean;
}

void query_watchdog(std::shared_ptr<CurrentQuery> current, std::uint64_t limit_secs, Console console) {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard hold(current->lock);
    if (current->label.empty()) continue;
    const auto elapsed = std::chrono::steady_clock::now() - current->started;
    const auto secs = elapsed.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    if (static_cast<std::uint64_t>(secs) < limit_secs) continue;
    // What the query printed so far comes out before the timeout line; the
    // lock stays held so that no other query starts meanwhile.
    std::fflush(console.out);
    write_line(console.err, fmt::format("zandrel check: query timeout after {} s: {}", limit_secs, current->label));
    std::fflush(console.err);
    std::_Exit(kExitQueryTimeout);
  }
}

void run_query_loop(std::span<const Query> queries, bool guarded, std::uint64_t timeout_secs, const Console& console,
                    const std::function<void(const Query&)>& run_one) {
  auto current = std::make_shared<CurrentQuery>();
  if (timeout_secs > 0 && !queries.empty())
    std::thread(query_watchdog, current, timeout_secs, console).detach();

  for (const Query& q : queries) {
    {
      std::lock_guard hold(current->lock);
      current->label = fmt::format("{} {}", q.option, q.value);
      current->started = std::chrono::steady_clock::now();
    }
    if (!guarded) {
      run_one(q);
      continue;
    }
    const auto start = std::chrono::steady_clock::now();
    try {
      run_one(q);
    } catch (...) {
      const std::string text = failure_text(std::current_exception());
      write_line(console.out, fmt::format("!! internal error: {}", text));
      std::fflush(console.out);
      write_line(console.err, fmt::format("zandrel check: internal error in {} {}: {}", q.option, q.value, text));
    }
    write_line(console.out, fmt::format("-- {} ms", whole_ms(std::chrono::steady_clock::now() - start)));
  }

  std::lock_guard hold(current->lock);
  current->label.clear();
}

namespace {
// Keeps a snapshot for the rest of the process, which ends next: tearing a
// large one down (every row and list of its trees) would only add to the
// check's time. A leak checker could not follow what it holds (token texts
// keep their pointers packed with their lengths), so a sanitized build
// tears it down after all.
#if defined(__SANITIZE_ADDRESS__)
void leave_to_process_end(std::unique_ptr<const world::World> world) { world.reset(); }
#else
const world::World* g_left_to_process_end = nullptr;
void leave_to_process_end(std::unique_ptr<const world::World> world) { g_left_to_process_end = world.release(); }
#endif
}  // namespace

int run_normal_check(const ProjectLoad& load, const CheckOptions& options, const Console& console) {
  // Nothing edits this world: the build keeps no token lists for updates.
  auto store = std::make_shared<vfs::Vfs>();
  auto built = std::make_unique<const world::World>(
      world::build_uncancellable(store, load.project, world::BuildSettings{.edits_follow = false}));
  const world::World& world = *built;
  // The reading and parsing threads' heaps keep what the build let go of,
  // which the checks that follow, on other threads, would not reuse.
  allocator::return_free_memory();

  const world::WorldStatistics stats = world::statistics(world);
  write_line(console.err,
             fmt::format("zandrel check: {} top files, {} files, {} declarations, {} macros, {} packages, {} classes, "
                         "{} design elements; config {} ms, build {} ms",
                         stats.top_files, stats.files, stats.declarations, stats.macros, stats.packages, stats.classes,
                         stats.modules, load.config_ms, stats.build_ms));

  const std::uint64_t blocking = print_build_problems(load.project->project, console.err);

  const auto diagnostics_start = std::chrono::steady_clock::now();
  ProblemTally tally;
  report_problems(world, options, tally, console.out);
  std::fflush(console.out);
  write_line(console.err, summary_line(tally, whole_ms(std::chrono::steady_clock::now() - diagnostics_start)));

  run_query_loop(options.queries, options.queries_from_file, options.query_timeout, console,
                 [&](const Query& q) { run_queries(world, q.option, q.value, options.max_nodes, console.out, console.err); });
  std::fflush(console.out);
  if (console.process_ends) leave_to_process_end(std::move(built));
  return normal_exit_code(tally, blocking);
}

}  // namespace zandrel::check
