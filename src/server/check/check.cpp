// The driver of the check command: parse, load, run one mode, exit code.
#include <fmt/core.h>

#include <chrono>
#include <exception>

#include "server/check/check.h"
#include "server/check/fuzz/fuzz.h"
#include "server/check/writes/writes.h"

namespace zandrel::check {

namespace {

// Turns the arguments after `check` into a process exit code. Control enters at `check_main`,
// which works inside `run_guarded`: it parses the arguments, loads the project, rejects one
// without sources, then hands the same load and options to one mode. Each mode copies its settings
// into its engine's own options, runs it, prints what came back and maps it to an exit code. The
// modes share no state beyond the `Console` streams, where status lines go to `err` and findings
// to `out`.
void check_write_line(std::FILE* to, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), to);
  std::fputc('\n', to);
}

}  // namespace

// The returned function holds a copy of the `err` pointer, not a reference to `console`, so it may
// outlive the `Console` object but not the open stream.
std::function<void(std::string_view)> progress_printer(const Console& console) {
  return [err = console.err](std::string_view line) { check_write_line(err, line); };
}

// The exit code is settled last: a run with nothing to edit answers 2 even if findings were
// printed, otherwise findings give 1 and none give 0.
int run_fuzz(const ProjectLoad& load, const CheckOptions& options, const Console& console,
             const fuzz::ApplyHooks& hooks) {
  fuzz::FuzzOptions fuzz_options;
  fuzz_options.edits = options.fuzz_edits;
  fuzz_options.seed = options.seed;
  fuzz_options.samples = options.fuzz_samples;
  fuzz_options.findings = options.fuzz_findings;
  fuzz_options.verbose = options.fuzz_verbose;
  fuzz_options.disk = options.fuzz_disk;
  fuzz_options.save = options.fuzz_save;
  // The command line counts in seconds, the fuzzer in milliseconds: the default 5 becomes 5000. A
  // 0 stays 0 and so still means no limit.
  fuzz_options.step_budget_ms = options.fuzz_step_budget * 1000;
  fuzz_options.reduce_limit_ms = options.fuzz_reduce_limit * 1000;

  // The steady clock keeps the figure right when the system time is changed during the run. The
  // cast below cuts to whole seconds, so 2.9 s prints as 2.
  const auto started = std::chrono::steady_clock::now();
  const fuzz::FuzzSummary summary = fuzz::fuzz_main(load.project, fuzz_options, progress_printer(console), hooks);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();

  std::string kinds;
  for (const auto& [kind, count] : summary.kinds) {
    // The separator goes before every entry but the first, so two kinds read "a 3, b 2" and an
    // empty tally leaves "()" in the summary line.
    if (!kinds.empty()) kinds += ", ";
    kinds += fmt::format("{} {}", kind, count);
  }
  check_write_line(console.err,
                   fmt::format("zandrel check: fuzz seed {}: {} edits in {} steps, {} finding(s), {} s ({})",
                               options.seed, summary.edits, summary.steps, summary.findings.size(), seconds, kinds));
  if (summary.steps > 0)
    check_write_line(console.err, fmt::format("zandrel check: fuzz CPU time per kind: {}", fuzz::step_times_text(summary)));
  for (const fuzz::FuzzFinding& finding : summary.findings) {
    // `front()` on an empty vector is undefined, so a finding without differences gets an empty
    // text here; its report is still printed.
    const std::string first = finding.differences.empty() ? std::string() : finding.differences.front();
    check_write_line(console.err, fmt::format("zandrel check: fuzz finding at step {}: {}", finding.turn, first));
    check_write_line(console.out, finding.report);
  }
  // A run that tested nothing is no pass.
  if (summary.nothing_to_edit) return kExitUsage;
  return summary.findings.empty() ? kExitClean : kExitProblems;
}

int run_write_check(const ProjectLoad& load, const CheckOptions& options, const Console& console) {
  writes::WriteCheckOptions write_options;
  write_options.count = options.write_check;
  write_options.seed = options.seed;
  // The write check has no verbose option of its own in `CheckOptions`; it shares the fuzzer's.
  write_options.verbose = options.fuzz_verbose;

  const auto started = std::chrono::steady_clock::now();
  const writes::WriteCheckResult result = writes::write_check(load.project, write_options, progress_printer(console));
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();

  check_write_line(console.err,
                   fmt::format("zandrel check: write check seed {}: {} renames, {} refused, {} quick fixes, {} "
                               "finding(s), {} note(s), {} s",
                               options.seed, result.renames, result.refused, result.quick_fixes,
                               result.findings.size(), result.notes.size(), seconds));
  // Tested before the findings, since an empty findings list would otherwise end as exit code 0.
  // The message ends in a colon only when lines about unedited files follow it.
  if (result.nothing_to_edit) {
    check_write_line(console.err,
                     fmt::format("zandrel check: write check: no file could be edited: the build compiles no file of "
                                 "the folder {}{}",
                                 load.project->root, result.unedited.empty() ? "" : ":"));
    for (const std::string& line : fuzz::unedited_lines(result.unedited)) check_write_line(console.err, line);
    // A run that tested nothing is no pass.
    return kExitUsage;
  }
  for (const std::string& finding : result.findings) check_write_line(console.out, fmt::format("finding: {}", finding));
  // Notes are printed for information only; a run with notes and no findings still exits with 0.
  for (const std::string& note : result.notes) check_write_line(console.out, fmt::format("note: {}", note));
  return result.findings.empty() ? kExitClean : kExitProblems;
}

int run_replay(const ProjectLoad& load, const CheckOptions& options, const Console& console,
               const fuzz::ApplyHooks& hooks) {
  // Two layers to tell apart: a failed `Result` means that the reproducer gave no answer (exit
  // code 2), while a successful one with an empty list means that no difference showed (0).
  const Result<std::vector<std::string>> differences =
      fuzz::read_reproducer(load.project, options.fuzz_replay.value_or(""), hooks);
  if (!differences) {
    std::string line = fmt::format("check: {}\n", differences.error());
    std::fwrite(line.data(), 1, line.size(), console.err);
    return kExitUsage;
  }
  if (differences->empty()) {
    constexpr std::string_view kNone = "zandrel check: the reproducer shows no difference\n";
    std::fwrite(kNone.data(), 1, kNone.size(), console.err);
    return kExitClean;
  }
  for (const std::string& difference : *differences) {
    std::fwrite(difference.data(), 1, difference.size(), console.out);
    std::fputc('\n', console.out);
  }
  return kExitProblems;
}

// The mode's own exit code passes through unchanged. The handler catches every C++ exception type,
// so callers get a code instead of an exception.
int run_guarded(const Console& console, const std::function<int()>& mode) {
  try {
    return mode();
  } catch (...) {
    std::string line = fmt::format("zandrel check: internal error: {}\n", failure_text(std::current_exception()));
    // Results still in the buffer of `out` are pushed out before the error line, so they come
    // first when both streams lead to the same place.
    std::fflush(console.out);
    std::fwrite(line.data(), 1, line.size(), console.err);
    return kExitInternalError;
  }
}

int check_main(const std::vector<std::string>& args, const Console& console) {
  // Capturing by reference is fine because `run_guarded` calls the lambda before it returns, while
  // `args` and `console` are still alive.
  return run_guarded(console, [&] {
    Result<CheckOptions> parsed = parse_check_args(args);
    if (!parsed) {
      std::string line = parsed.error() + "\n";
      std::fwrite(line.data(), 1, line.size(), console.err);
      return kExitUsage;
    }
    // Refers into `parsed`, which therefore has to live until the chosen mode has returned.
    const CheckOptions& options = *parsed;

    Result<ProjectLoad> load = load_project("check", options.folder, options.build, options.env, console.err);
    // `load_project` has already printed the reason on `err`, so only the exit code is left to
    // give.
    if (!load) return kExitUsage;
    // A folder with nothing to compile is the wrong folder or a broken build
    // file, never a clean project.
    if (const std::optional<std::string> empty = no_source_line(load->project->project)) {
      // The count of blocking problems is not needed here, as this path ends with exit code 2
      // either way.
      print_build_problems(load->project->project, console.err);
      check_write_line(console.err, *empty);
      return kExitUsage;
    }

    // Exactly one mode runs; the self-test modes are answered, never replaced
    // by the normal check.
    if (options.fuzz_replay) return run_replay(*load, options, console);
    if (options.write_check > 0 || options.fuzz_edits > 0) {
      // A self-test over a build that could not read its inputs tested
      // little or nothing: its build problems come first, as the normal
      // check prints them, and a blocking one fails the run.
      const std::uint64_t blocking = print_build_problems(load->project->project, console.err);
      const int code =
          options.write_check > 0 ? run_write_check(*load, options, console) : run_fuzz(*load, options, console);
      // Blocking build problems only turn a 0 into a 1. A 1 or 2 from the mode is kept, so a run
      // that could edit nothing still answers 2.
      return blocking > 0 && code == kExitClean ? kExitProblems : code;
    }
    return run_normal_check(*load, options, console);
  });
}

}  // namespace zandrel::check
