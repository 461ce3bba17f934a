// The lint run: load the project, build one snapshot, decide the files,
// report configuration problems and compile errors, lint the files in
// parallel on the command's pool, merge each file's findings over its
// contexts, apply suppressions, the baseline and the changed lines, and hand
// the findings to the report chosen by `--format`.
//
// Parallel steps keep input order: every task writes its own indexed slot,
// and everything after them runs on the run's thread alone.
#include <fmt/format.h>
#include <sys/stat.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "analysis/disk_fs.h"
#include "analysis/ide/diagnostics/diagnostics.h"
#include "analysis/ide/ide.h"
#include "analysis/lint/baseline.h"
#include "analysis/lint/config/config.h"
#include "analysis/lint/lint.h"
#include "analysis/world/world.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "project/fsx.h"
#include "project/project.h"
#include "server/lint_cmd/changed.h"
#include "server/lint_cmd/lint_cmd.h"
#include "server/lint_cmd/lint_out/lint_out.h"

namespace zandrel::lint_cmd {

namespace {

namespace json = boost::json;
using RunClock = std::chrono::steady_clock;

// Caps both the printed lines and the kept objects. Errors past it are still counted, so 130
// errors give 100 lines and then "30 more compile errors".
constexpr std::size_t kRunMaxCompileLines = 100;
// Shared by all files of the run, not a cap for each file. Only the places stop here; the counts
// in `RunTotals::unknown` go on.
constexpr std::size_t kRunMaxUnknownPlaces = 200;
constexpr std::string_view kRunLimitReason =
    "auto-configuration stopped at its limit of source files: describe the project with a build file";

// Written by length because a string_view need not end in a null byte. The flush after each line
// keeps messages from waiting in the stream's buffer while a long step runs.
void run_print(std::FILE* err, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), err);
  std::fputc('\n', err);
  std::fflush(err);
}

// Whole milliseconds, cut and not rounded: 1.9 ms is 1. The steady clock cannot go backwards, so
// the cast to unsigned meets no negative value.
std::uint64_t run_ms_since(RunClock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(RunClock::now() - start).count());
}

// Changes ASCII letters only. The bytes of other UTF-8 characters lie outside 'A' to 'Z' and pass
// through, so the result does not depend on the locale.
std::string run_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// FNV-1a over 64 bits with the published basis and prime.
std::uint64_t run_fnv1a(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    // Without the cast, a byte above 0x7f would be sign-extended where char is signed and flip the
    // upper bits too, so the same text would give different fingerprints on different platforms.
    hash ^= static_cast<unsigned char>(c);
    // The product is meant to wrap modulo 2^64, which unsigned arithmetic guarantees.
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// {before, invocation, nth, root}: the root relative to the project folder
// with "/" when it lies inside it, else as it stands.
json::value run_context_object(const world::ContextRef& context, std::string_view root) {
  json::object object;
  // A missing `before` is written as null rather than left out, so each context object carries the
  // same four keys.
  object["before"] = context.before ? json::value(*context.before) : json::value(nullptr);
  object["invocation"] = context.invocation_key;
  object["nth"] = context.nth;
  object["root"] = paths::starts_with(context.root, root) ? report_path(root, context.root) : context.root;
  return object;
}

json::object run_incomplete_object(std::string_view path, std::string_view reason, std::string_view rule) {
  return json::object{{"path", path}, {"reason", reason}, {"rule", rule}};
}

// One finding of a file, merged over the contexts that reported it.
struct UniqueFinding {
  // The copy from the first context that reported it. Later contexts add to `contexts` and may
  // clear `suppressed`; they change nothing else here.
  lint::Finding finding;
  // One entry for each report that came with a context; stays empty when the results carried none.
  std::vector<json::value> contexts;
  // The unit of the first result that reported the finding. It goes into the baseline key, with
  // fallbacks chosen in run_file_findings when it is absent.
  std::optional<world::UnitId> unit;
};

// What the run gathers over all files, in file order.
struct RunTotals {
  std::vector<lint_out::ReportFinding> findings;
  std::vector<std::string> linted;
  std::vector<json::value> incomplete;
  // Counts by "rule: reason", summed over files and contexts and held at the 32-bit maximum
  // instead of wrapping.
  std::map<std::string, std::uint32_t> unknown;  // byte order of the key
  std::vector<std::string> unknown_places;
  // Filled only under `--write-baseline`, with the keys of findings that no source suppression
  // covers.
  std::vector<baseline::Fingerprint> baseline_keys;
  // Kept for the whole run. run_lint stores the `--baseline` entry before the first file is
  // merged, and run_file_findings looks the baselines up here.
  BaselineCache baselines;
  // How often each key hash has come up so far, over all files. The count becomes the number after
  // the colon in a fingerprint, so it depends on the order in which files are merged.
  boost::unordered_flat_map<std::uint64_t, std::uint32_t> occurrences;
  std::vector<json::value> first_compile_errors;
  // The full number, also past the cap on `first_compile_errors`.
  std::uint64_t compile_errors = 0;
  std::uint64_t unread_inputs = 0;
  // Number of files whose scope decision is to lint them, after the PATH arguments have narrowed
  // the list.
  std::uint64_t owned = 0;
};

// The configuration problems of every loaded configuration; prints them and
// answers the number of errors.
std::uint64_t run_config_problems(const LintOptions& options, config::LintConfigStore& store,
                                  const disk_fs::FileAccess& disk, std::FILE* err) {
  // The path that `--write-baseline` will create, in the lowered form used below to compare it
  // with the path a configuration names.
  std::optional<std::string> written_baseline;
  if (options.write_baseline)
    written_baseline = run_lower(utf8::lossy(check::strip_verbatim_prefix(*options.write_baseline)));
  std::uint64_t errors = 0;
  for (const config::SharedConfig& config : config::loaded_configs(store)) {
    // A copy, so the problems found by config_without_reason can be appended without touching the
    // shared configuration.
    std::vector<config::ConfigProblem> problems = config->problems;
    for (config::ConfigProblem& problem : config::config_without_reason(store, disk, *config))
      problems.push_back(std::move(problem));
    const std::string_view text = config->text ? std::string_view(*config->text) : std::string_view();
    for (const config::ConfigProblem& problem : problems) {
      bool warning = problem.warning;
      // Picks out the problem that sits exactly on the configuration's baseline entry. The max
      // keeps the span from ending before it starts: start 40 with end 0 is compared as 40 to 40.
      if (!warning && config->baseline && problem.start == config->baseline_start &&
          problem.end == std::max(config->baseline_start, config->baseline_end)) {
        // Such a problem need not stop the run in two cases: `--baseline` takes the place of the
        // configured file, or this run writes that very file. The first baseline of a project can
        // thus be made while lint.json already names it.
        warning = options.baseline.has_value() ||
                  (written_baseline &&
                   *written_baseline == run_lower(utf8::lossy(check::strip_verbatim_prefix(*config->baseline))));
      }
      // Counted after the downgrade, since run_lint stops with exit code 2 on any number above
      // zero.
      if (!warning) ++errors;
      const LineColumn at = line_column(text, problem.start);
      run_print(err, fmt::format("{}:{}:{}: {}: {}", lint_out::printable(problem.file), at.line + 1, at.column + 1,
                                 warning ? "warning" : "error", lint_out::printable(problem.message)));
    }
  }
  return errors;
}

// Step 10: the error problems of every compiled file, printed (the first
// ones) and kept as objects.
void run_compile_errors(const world::World& world, RunTotals& totals, std::FILE* err) {
  const std::vector<FileId> files = world::compiled_files(world);
  std::vector<std::vector<Problem>> errors(files.size());
  tbb::parallel_for(std::size_t{0}, files.size(), [&](std::size_t i) {
    std::vector<Problem> problems = diagnostics::file_problems(world, files[i], true);
    // Dropped inside the task, so the slots hold errors alone and the serial loop below can count
    // them without looking at the severity again.
    std::erase_if(problems, [](const Problem& p) { return p.severity != Severity::Error; });
    errors[i] = std::move(problems);
  });
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string path = world.vfs->path(files[i]);
    for (const Problem& problem : errors[i]) {
      // Counted before the cap is checked, so the total includes the errors that are neither
      // printed nor kept.
      ++totals.compile_errors;
      if (totals.first_compile_errors.size() >= kRunMaxCompileLines) continue;
      // A span that has no range is reported at 0:0, which cannot be mistaken for a real place
      // because those start at 1:1.
      const std::optional<ide::Range> range = ide::span_range(world, problem.span);
      const std::uint64_t line = range ? std::uint64_t{range->start.line} + 1 : 0;
      const std::uint64_t column = range ? std::uint64_t{range->start.character} + 1 : 0;
      run_print(err, fmt::format("{}:{}:{}: error: {}", lint_out::printable(path), line, column,
                                 lint_out::printable(problem.message)));
      totals.first_compile_errors.push_back(json::object{{"code", problem.code},
                                                         {"column", column},
                                                         {"line", line},
                                                         {"message", problem.message},
                                                         {"path", path}});
    }
  }
  if (totals.compile_errors > kRunMaxCompileLines)
    run_print(err, fmt::format("lint: {} more compile errors", totals.compile_errors - kRunMaxCompileLines));
}

// What makes reports from two contexts one finding: same rule, same span, same message. Level,
// related places and suppression are not compared, so differences there do not split a finding.
struct MergeKey {
  std::string_view rule;
  std::uint32_t start;
  std::uint32_t end;
  std::string_view message;
  friend bool operator==(const MergeKey&, const MergeKey&) = default;
};
struct MergeKeyHash {
  std::size_t operator()(const MergeKey& key) const {
    // Start fills the upper 32 bits and end the lower: 1 and 2 give 0x100000002. It is widened
    // first because shifting a 32-bit value by 32 is undefined. The factor 31 keeps equal rule and
    // message texts from cancelling each other in the xor.
    return static_cast<std::size_t>(run_fnv1a(key.rule) ^ (std::uint64_t{key.start} << 32 | key.end) ^
                                    (run_fnv1a(key.message) * 31));
  }
};

// Step 14 for one file: merge, keys, baseline, fingerprints, records.
void run_file_findings(const world::World& world, const LintOptions& options, std::string_view root, FileId file,
                       const lint::FileScope& scope, std::vector<lint::FileLintResult>& results,
                       const std::optional<changed::ChangedLines>& changes, RunTotals& totals) {
  const std::string path = world.vfs->path(file);
  const std::string rpath = report_path(root, path);

  std::vector<UniqueFinding> unique;
  boost::unordered_flat_map<MergeKey, std::size_t, MergeKeyHash> index;
  std::optional<world::UnitId> first_context_unit;
  bool listed = false;
  for (lint::FileLintResult& result : results) {
    std::optional<json::value> context;
    // The result that lint_file_per_context makes after an exception has no context, so a file
    // whose contexts all failed is not listed as linted. `listed` keeps a file with several
    // contexts from being listed twice.
    if (result.context) {
      if (!listed) {
        totals.linted.push_back(rpath);
        listed = true;
        first_context_unit = result.unit;
      }
      // Built once for each result and copied into every finding that the result reports.
      context = run_context_object(*result.context, root);
    }
    for (lint::Finding& finding : result.findings) {
      const MergeKey key{finding.rule, finding.span.start, finding.span.end, finding.message};
      const auto found = index.find(key);
      if (found != index.end()) {
        UniqueFinding& held = unique[found->second];
        if (context) held.contexts.push_back(*context);
        // One open report is enough to open the merged finding: suppressed in context A but not in
        // B ends up open. It stays suppressed only when each context that reported it suppressed
        // it.
        if (!finding.suppressed) held.finding.suppressed.reset();
        continue;
      }
      UniqueFinding fresh{finding, {}, result.unit};
      if (context) fresh.contexts.push_back(*context);
      unique.push_back(std::move(fresh));
      const lint::Finding& stored = unique.back().finding;
      index.emplace(MergeKey{stored.rule, stored.span.start, stored.span.end, stored.message}, unique.size() - 1);
    }
    for (const auto& [rule_reason, count] : result.unknown) {
      std::uint32_t& total = totals.unknown[fmt::format("{}: {}", rule_reason.first, rule_reason.second)];
      // Saturating sum that tests before adding. With a total of 4294967290 there is room for 5,
      // so a count of 10 sets the total to 4294967295 instead of wrapping to 4.
      total = count > UINT32_MAX - total ? UINT32_MAX : total + count;
    }
    for (const lint::IncompleteNote& note : result.incomplete)
      totals.incomplete.push_back(run_incomplete_object(rpath, note.reason, note.what));
    for (const lint::UnknownSample& sample : result.unknown_samples) {
      // Leaves the loop over samples alone. The counts and the incomplete notes of this result are
      // already stored by then.
      if (totals.unknown_places.size() >= kRunMaxUnknownPlaces) break;
      const std::optional<ide::Range> range = ide::span_range(world, sample.span);
      totals.unknown_places.push_back(fmt::format("{}:{}:{}: {}: {}", rpath,
                                                  range ? std::uint64_t{range->start.line} + 1 : 0,
                                                  range ? std::uint64_t{range->start.character} + 1 : 0,
                                                  sample.rule, sample.reason));
    }
  }

  // Keys before any filter: the baseline to write lists every open finding.
  std::vector<baseline::Fingerprint> keys;
  keys.reserve(unique.size());
  for (const UniqueFinding& u : unique) {
    // Order of choice: the unit that reported the finding, the first unit that linted this file
    // with a context, the file's default unit, and 0 when none of these exists.
    std::optional<world::UnitId> unit = u.unit ? u.unit : first_context_unit;
    if (!unit) unit = world::default_unit_of_file(world, file);
    keys.push_back(baseline::finding_key(world, unit.value_or(0), u.finding, root));
  }
  // Indexes into `unique`, in order. `open_keys` runs parallel to this list, not to `unique`, so
  // any answer about it must be mapped back through `open`.
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < unique.size(); ++i)
    if (!unique[i].finding.suppressed) open.push_back(i);
  std::vector<baseline::Fingerprint> open_keys = keys_at(open, keys);
  // Cloned because `open_keys` is still needed for apply_baseline below.
  if (options.write_baseline)
    for (const baseline::Fingerprint& key : open_keys) totals.baseline_keys.push_back(baseline::clone_key(key));

  // Parallel to `unique`. Findings suppressed in the source are not offered to the baseline and
  // keep false.
  std::vector<bool> in_baseline(unique.size(), false);
  // Refers to the stored baseline instead of copying it. `--baseline` wins over the one from the
  // file's scope; with neither, or with an empty entry, no finding counts as known.
  std::optional<baseline::Baseline>* file_baseline = nullptr;
  if (options.baseline)
    file_baseline = &totals.baselines[""];
  else if (scope.baseline)
    file_baseline = &read_baseline_file(totals.baselines, *scope.baseline);
  if (file_baseline && *file_baseline) {
    const std::vector<bool> flags = baseline::apply_baseline(**file_baseline, open_keys);
    // With open = {0, 2} and flags = {false, true}, finding 2 is marked. The second bound covers
    // an answer shorter than the list.
    for (std::size_t i = 0; i < open.size() && i < flags.size(); ++i) in_baseline[open[i]] = flags[i];
  }

  const bool outside = !paths::starts_with(path, root);
  for (std::size_t i = 0; i < unique.size(); ++i) {
    UniqueFinding& u = unique[i];
    const baseline::Fingerprint& key = keys[i];
    // `around` is left out of the hash and reported separately as the context fingerprint, so a
    // change there alone leaves this hash as it was.
    const std::uint64_t hash =
        run_fnv1a(fmt::format("{}|{}|{}|{}|{}", key.rule, key.subcheck, key.path, key.symbol, key.text));
    // Counted before the changed-lines filter, so a finding keeps its number whether or not its
    // twins are shown. Of three with the same key, where the first lies on an unchanged line, the
    // others are still 2 and 3.
    std::uint32_t& seen = totals.occurrences[hash];
    if (seen < UINT32_MAX) ++seen;
    const std::optional<ide::Range> range = ide::span_range(world, u.finding.span);
    // The filter takes lines counted from one. A finding without a range cannot be placed, so it
    // is kept rather than dropped.
    if (changes && range &&
        !lint_out::in_changed_lines(*changes, path, range->start.line + 1, range->end.line + 1))
      continue;

    lint_out::ReportFinding record;
    // Moving is possible here because the key and the hash were made earlier and the rest of the
    // loop does not read this message again.
    record.message = std::move(u.finding.message);
    record.display_path = path;
    record.report_path = rpath;
    for (const lint::RelatedLocation& related : u.finding.related) {
      const std::optional<ide::Range> related_range = ide::span_range(world, related.span);
      // A related place without a range is left out; the finding itself is still reported.
      if (!related_range) continue;
      const std::string related_path = world.vfs->path(related.span.file);
      record.related.push_back(lint_out::ReportRelated{report_path(root, related_path), *related_range,
                                                       related.message, !paths::starts_with(related_path, root)});
    }
    record.contexts = std::move(u.contexts);
    // The hash is padded to 16 hex digits: hash 0x1f seen for the second time gives
    // "000000000000001f:2".
    record.fingerprint = fmt::format("{:016x}:{}", hash, seen);
    record.context_fingerprint = key.around;
    // The two states exclude each other, as only findings without a source suppression can be
    // marked in `in_baseline`.
    if (u.finding.suppressed)
      record.suppression = lint_out::SuppressionState::in_source(*u.finding.suppressed);
    else if (in_baseline[i])
      record.suppression = lint_out::SuppressionState::baseline();
    record.rule = u.finding.rule;
    record.subcheck = u.finding.subcheck;
    record.range = range;
    record.outside_root = outside;
    record.level = u.finding.level;
    totals.findings.push_back(std::move(record));
  }
}

// Why a run lints no file: the reason of every file when they share one
// that the configuration's ownership does not explain (the UVM library, an
// exclude), else the advice on ownership.
std::string run_nothing_linted_reason(const std::vector<lint::FileScope>& scopes) {
  // Set by the first reason and cleared for good by a linted file or a different reason. Two files
  // excluded for the same reason yield that reason; two different reasons, or no scopes at all,
  // yield the general advice.
  std::optional<std::string_view> shared;
  for (const lint::FileScope& scope : scopes) {
    const auto* not_linted = std::get_if<lint::NotLinted>(&scope.decision);
    if (not_linted == nullptr || (shared && *shared != not_linted->reason)) {
      shared.reset();
      break;
    }
    shared = not_linted->reason;
  }
  if (shared && *shared != lint::kOutsideOwnedReason) return std::string(*shared);
  return "no project file is owned: check \"owned\", \"exclude\" and the paths given";
}

// Why a build that compiles no file lints nothing: the build file named (an
// empty one as such), or the folder that automatic configuration found
// without sources. The build problems printed before tell what was missed.
std::string run_no_source_reason(const project::Project& project) {
  if (!project.build_file)
    return fmt::format("automatic configuration found no SystemVerilog source in the folder {}",
                       lint_out::printable(project.root));
  const std::optional<std::string> text = disk_fs::read_text(*project.build_file);
  // A file that cannot be read and one that holds nothing but blanks, tabs and line ends are both
  // reported as empty.
  const bool empty = !text || text->find_first_not_of(" \t\r\n") == std::string::npos;
  return fmt::format("the build file {} {}", lint_out::printable(*project.build_file),
                     empty ? "is empty" : "compiles no source file");
}

// The build problems as the SARIF log's notifications.
std::vector<lint_out::ToolNotification> run_build_notifications(const project::Project& project,
                                                                std::string_view root) {
  std::vector<lint_out::ToolNotification> out;
  for (const project::BuildProblem& problem : project.problems) {
    // The build problem counts lines from zero, the notification from one.
    out.push_back(lint_out::ToolNotification{report_path(root, problem.file), !paths::starts_with(problem.file, root),
                                             problem.line + 1, problem.message, check::build_problem_text(problem)});
  }
  return out;
}

// A regular file's place on the disk: two spellings of one file (relative,
// through "..", a hard link) meet here.
struct RunDiskFile {
  // An inode number is unique within one file system only, so the device has to be compared as
  // well.
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const RunDiskFile&, const RunDiskFile&) = default;
};

std::optional<RunDiskFile> run_disk_file(const std::string& path) {
  struct stat info {};
  // stat follows symbolic links, so a link to an input is recognized as that input. A missing
  // path, a directory or a device such as /dev/null gives no value and therefore matches nothing.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return RunDiskFile{info.st_dev, info.st_ino};
}

// A file the run reads, and what it is to the run.
struct RunInput {
  RunDiskFile file;
  // Used as the middle of the refusal message. It is a view, and the callers below pass string
  // literals, which outlive the list.
  std::string_view what;
  // Marks the inputs that `--write-baseline` may replace; the other outputs are refused for these
  // too.
  bool baseline = false;
};

// Refuses, before anything is written, an output (`--output`,
// `--output-sarif`, `--write-baseline`) that would replace a file the run
// reads (a source, an input of the build, a lint configuration, a baseline)
// or that another output names. `--write-baseline` may name a baseline the
// run reads: that is how a baseline is brought up to date. Prints the
// refusal and answers false.
bool run_outputs_spare_inputs(const LintOptions& options, const world::World& world, const project::Project& project,
                              const config::LintConfigStore& store, std::span<const lint::FileScope> scopes,
                              std::FILE* err) {
  struct Output {
    std::string_view option;
    // Points into the options, so an unset option stays visible as an empty optional.
    const std::optional<std::string>* path;
    bool may_replace_baseline;
  };
  const Output outputs[] = {{"--output", &options.output, false},
                            {"--output-sarif", &options.output_sarif, false},
                            {"--write-baseline", &options.write_baseline, true}};
  bool any = false;
  for (const Output& output : outputs) any = any || output.path->has_value();
  // Without an output there is nothing to protect, and the stat of every input is saved.
  if (!any) return true;

  std::vector<RunInput> inputs;
  const auto add = [&](const std::string& path, std::string_view what, bool baseline = false) {
    if (const std::optional<RunDiskFile> file = run_disk_file(path)) inputs.push_back(RunInput{*file, what, baseline});
  };
  // Takes every compiled file, including those that the PATH arguments or the configuration leave
  // out of the lint.
  for (const FileId file : world::compiled_files(world)) add(world.vfs->path(file), "a source file of the project");
  for (const std::string& input : project.inputs)
    add(input, project.build_file && paths::equivalent(input, *project.build_file)
                   ? "the build file"
                   : "an input of the build (an argument file, a compile log or .gitignore)");
  for (const config::SharedConfig& config : config::loaded_configs(store)) add(config->path, "a lint configuration");
  // Added by its option as well as through the store, so it is covered even if the store did not
  // load it. A double entry does no harm.
  if (options.config) add(*options.config, "a lint configuration");
  if (options.baseline) add(*options.baseline, "the baseline given with --baseline", true);
  for (const lint::FileScope& scope : scopes)
    if (scope.baseline) add(*scope.baseline, "the baseline that lint.json names", true);

  const auto refuse = [&](std::string_view option, const std::string& path, std::string_view why) {
    // Gives back false so that the checks below can print and leave in one statement.
    run_print(err, fmt::format("lint: {} {} {}: nothing was written; choose another file", option,
                               lint_out::printable(path), why));
    return false;
  };
  for (std::size_t i = 0; i < std::size(outputs); ++i) {
    const Output& output = outputs[i];
    if (!*output.path) continue;
    const std::string& path = **output.path;
    // An output that does not exist yet has no place on the disk and cannot be one of the inputs.
    if (const std::optional<RunDiskFile> file = run_disk_file(path)) {
      for (const RunInput& input : inputs) {
        // Skips this entry, not the file: a path that is both a baseline and, say, a source file
        // is still refused through its other entry.
        if (input.file != *file || (input.baseline && output.may_replace_baseline)) continue;
        return refuse(output.option, path, fmt::format("is {}, which the run reads", input.what));
      }
    }
    // Looks at earlier outputs only, which tests each pair once: second with first, then third
    // with first and second. Paths are compared instead of inodes because the outputs may not
    // exist yet.
    for (std::size_t j = 0; j < i; ++j) {
      if (!*outputs[j].path) continue;
      // Absolute first: a relative path without an existing part would
      // otherwise stay as written ("same.txt" against "./same.txt").
      const auto normal = [](const std::string& text) {
        std::error_code failed;
        std::filesystem::path out = std::filesystem::absolute(text, failed);
        // Resolves links in the part of the path that exists and normalizes the rest as text. A
        // failure gives an empty path, which the test below treats as no match.
        if (!failed) out = std::filesystem::weakly_canonical(out, failed);
        return failed ? std::filesystem::path() : out;
      };
      const std::filesystem::path here = normal(path);
      if (!here.empty() && here == normal(**outputs[j].path))
        return refuse(output.option, path, fmt::format("is the file that {} writes", outputs[j].option));
    }
  }
  return true;
}

}  // namespace

// Gives one result for each context, in the same order. Failures are turned into results here
// because an exception leaving the task would make parallel_for cancel the remaining files and
// throw in run_lint.
std::vector<lint::FileLintResult> lint_file_per_context(const world::World& world, FileId file,
                                                        const lint::FileScope& scope,
                                                        std::vector<std::optional<world::UnitId>> contexts,
                                                        const RunHooks& hooks) {
  std::vector<lint::FileLintResult> results;
  results.reserve(contexts.size());
  for (const std::optional<world::UnitId>& unit : contexts) {
    try {
      // Inside the try, so a hook that throws is handled like a lint that throws.
      if (hooks.before_lint) hooks.before_lint(file);
      results.push_back(lint::lint_file(world, file, scope, unit));
    } catch (...) {
      lint::FileLintResult failed;
      // The note ends up in `RunTotals::incomplete`, so the run is not reported as complete
      // although the other contexts and files went through.
      failed.incomplete.push_back(lint::IncompleteNote{"lint", "internal error"});
      results.push_back(std::move(failed));
    }
  }
  return results;
}

// Returns 2 when the run stops before it has a result, 3 when the baseline could not be written,
// and otherwise what finish_run decides. The steps share indexes: `scopes` runs parallel to
// `files`, and `results` parallel to `selected`.
int run_lint(const LintOptions& options, std::string_view folder, config::LintSettings settings,
             const check::Console& console, const RunHooks& hooks) {
  std::FILE* err = console.err;
  // 1-3: the project and its snapshot.
  const RunClock::time_point start = RunClock::now();
  const project::BuildVariables env(options.env.begin(), options.env.end());
  Result<check::ProjectLoad> load = check::load_project("lint", folder, options.build, env, err);
  if (!load) return 2;
  const project::Project& project = load->project->project;
  // The build problems, as `check` prints them: a list that could not be
  // read or a directive that was not understood is named before anything
  // else, also when the run stops early for want of files.
  for (const project::BuildProblem& problem : project.problems)
    run_print(err, lint_out::printable(check::build_problem_line(problem)));
  const world::World world = world::build_uncancellable(std::make_shared<vfs::Vfs>(), load->project);
  // Covers loading the project as well as building the snapshot, since `start` was taken before
  // both.
  const std::uint64_t build_ms = run_ms_since(start);
  const std::string root = load->project->root;

  // 4: the configurations and the file list.
  std::optional<std::string> config_file;
  if (options.config) config_file = check::strip_verbatim_prefix(*options.config);
  const std::shared_ptr<config::LintConfigStore> store = config::new_store(root, std::move(settings), config_file);
  const disk_fs::Disk disk;
  std::vector<FileId> files = world::compiled_files(world);
  drop_builtin_paths(files, *world.vfs);
  // This order carries through to the findings and to the occurrence numbers in their
  // fingerprints, so it must not depend on the order in which the world holds its files.
  std::stable_sort(files.begin(), files.end(), [&](FileId a, FileId b) {
    return check::path_less(world.vfs->path(a), world.vfs->path(b));
  });
  if (files.empty()) {
    run_print(err, fmt::format("lint: no file to lint ({})", run_no_source_reason(project)));
    return 2;
  }

  // 5: PATH arguments.
  if (!options.paths.empty()) {
    std::vector<std::string> wanted;
    for (const std::string& path : options.paths) wanted.push_back(check::strip_verbatim_prefix(path));
    // All paths are checked for existence before any is matched. The message shows the path as the
    // user typed it, which works because `wanted` keeps the indexes of `options.paths`.
    for (std::size_t i = 0; i < wanted.size(); ++i)
      if (!fsx::metadata(wanted[i])) {
        run_print(err, fmt::format("lint: {} does not exist", lint_out::printable(options.paths[i])));
        return 2;
      }
    const std::vector<std::string> labels = file_labels(files, world);
    std::vector<bool> keep(files.size(), false);
    for (std::size_t p = 0; p < wanted.size(); ++p) {
      bool any = false;
      // Runs through all files without stopping, as one folder may hold many. Marking instead of
      // collecting means that a folder and a file inside it, both given, select the file once.
      for (std::size_t f = 0; f < files.size(); ++f)
        if (paths::starts_with(labels[f], wanted[p])) keep[f] = any = true;
      // Each argument must match something by itself; a hit by another argument does not excuse
      // it.
      if (!any) {
        run_print(err, fmt::format("lint: {} holds no file of the project", lint_out::printable(options.paths[p])));
        return 2;
      }
    }
    // Collected in file order, so the order of the arguments has no influence on the report.
    std::vector<FileId> kept;
    for (std::size_t f = 0; f < files.size(); ++f)
      if (keep[f]) kept.push_back(files[f]);
    files = std::move(kept);
  }

  // 6-7: scopes, then the problems of the configurations they loaded.
  std::vector<lint::FileScope> scopes;
  scopes.reserve(files.size());
  // From here on `files` must keep its length and order, because scopes[i] belongs to files[i].
  for (const FileId file : files) scopes.push_back(lint::file_decision(world, *store, disk, file));
  if (const std::uint64_t errors = run_config_problems(options, *store, disk, err); errors > 0) {
    run_print(err, fmt::format("lint: {} problem(s) in the lint configuration", errors));
    return 2;
  }
  // Needs the scopes, which name the baselines in use, and has to come before the first write.
  if (!run_outputs_spare_inputs(options, world, project, *store, scopes, err)) return 2;

  // 8: the files to lint.
  std::vector<std::size_t> selected;
  // Holds indexes rather than file ids, so that both the file and its scope can be reached from
  // one entry.
  for (std::size_t i = 0; i < files.size(); ++i)
    if (std::holds_alternative<lint::Linted>(scopes[i].decision)) selected.push_back(i);
  RunTotals totals;
  totals.owned = selected.size();
  if (selected.empty()) {
    run_print(err, fmt::format("lint: no file to lint ({})", run_nothing_linted_reason(scopes)));
    return 2;
  }

  // 9-10: unread build inputs and compile errors.
  for (const project::BuildProblem& problem : project.problems)
    if (check::build_problem_text(problem)) ++totals.unread_inputs;
  run_compile_errors(world, totals, err);

  // 11: the lint, one task per file, results in file order.
  const RunClock::time_point lint_start = RunClock::now();
  // Sized before the tasks start. Growing it inside them would move the slots that other tasks are
  // writing to.
  std::vector<std::vector<lint::FileLintResult>> results(selected.size());
  tbb::parallel_for(std::size_t{0}, selected.size(), [&](std::size_t i) {
    const FileId file = files[selected[i]];
    std::vector<std::optional<world::UnitId>> contexts;
    if (options.all_contexts) {
      for (const world::UnitId unit : world::units_containing_file(world, file)) {
        const world::SharedUnit& u = world.units.at(unit);
        // Empty unit slots and built-in units are passed over. If no other unit contains the file,
        // the list stays empty and the file gets no results.
        if (u && u->kind != world::UnitKind::BuiltIn) contexts.emplace_back(unit);
      }
    } else {
      // A single entry without a unit, so lint_file is called once for the file with no context
      // chosen here.
      contexts.emplace_back(std::nullopt);
    }
    results[i] = lint_file_per_context(world, file, scopes[selected[i]], std::move(contexts), hooks);
  });
  const std::uint64_t lint_ms = run_ms_since(lint_start);

  // 12-13: the changed lines and the command line's baseline.
  std::optional<changed::ChangedLines> changes;
  if (options.changed_since) {
    Result<changed::ChangedLines> lines = changed::changed_lines(root, *options.changed_since, options.changed_exact);
    // Stops the run instead of going on without the filter, which would report findings on
    // unchanged lines as well.
    if (!lines) {
      run_print(err, fmt::format("lint: --changed-since: {}", lint_out::printable(lines.error())));
      return 2;
    }
    changes = std::move(*lines);
  }
  if (options.baseline) {
    std::optional<std::string> bytes = disk_fs::read_text(*options.baseline);
    // Starts as the error for an unreadable file and is replaced once bytes are there, by the
    // error of the text conversion or the result of the parser. One message below then serves all
    // three failures.
    Result<baseline::Baseline> read = make_error(std::string(unreadable_reason()));
    if (bytes) {
      Result<std::string> text = text_from_bytes(std::move(*bytes));
      read = text ? parse_baseline_text(std::move(*text)) : Result<baseline::Baseline>(make_error(text.error()));
    }
    if (!read) {
      run_print(err, fmt::format("lint: the baseline {}: {}", lint_out::printable(*options.baseline),
                                 lint_out::printable(read.error())));
      return 2;
    }
    // Has to be stored before step 14: run_file_findings looks it up with `[]`, which would
    // otherwise insert an empty entry and treat every finding as new.
    totals.baselines[""] = std::move(*read);
  }

  // 14: per file, in order.
  bool limit_reached = false;
  for (const project::BuildInvocation& invocation : project.invocations)
    limit_reached = limit_reached || invocation.limit_reached;
  // Added before any file is merged, so it stands first in the list and by itself makes the run
  // incomplete.
  if (limit_reached) totals.incomplete.push_back(run_incomplete_object("", kRunLimitReason, "build"));
  for (std::size_t i = 0; i < selected.size(); ++i) {
    // One file after the other, since each call adds to the same totals and the occurrence numbers
    // follow the file order.
    run_file_findings(world, options, root, files[selected[i]], scopes[selected[i]], results[i], changes, totals);
    // Swapping with a temporary releases the memory at once, while clear() would keep the capacity
    // until the end of the run.
    std::vector<lint::FileLintResult>().swap(results[i]);
  }

  // 15-20: completeness, counts, report, summary, exit code.
  RunOutcome outcome;
  // This and the next line read the list before it is moved into the outcome below.
  outcome.complete = totals.incomplete.empty();
  outcome.internal_error = has_internal_error(totals.incomplete);
  outcome.build_ms = build_ms;
  outcome.lint_ms = lint_ms;
  outcome.config_hash = config::configuration_hash(*store);
  outcome.root = root;
  outcome.findings = std::move(totals.findings);
  outcome.linted = std::move(totals.linted);
  outcome.incomplete = std::move(totals.incomplete);
  outcome.unknown = std::move(totals.unknown);
  outcome.unknown_places = std::move(totals.unknown_places);
  outcome.first_compile_errors = std::move(totals.first_compile_errors);
  outcome.build_problems = run_build_notifications(project, root);
  outcome.compile_errors = totals.compile_errors;
  outcome.unread_inputs = totals.unread_inputs;
  outcome.owned = totals.owned;

  // 16: the baseline of the open keys.
  if (write_baseline(options, std::move(totals.baseline_keys), outcome.complete,
                     hooks.process_id.value_or(current_process_id()), err) != 0)
    return 3;
  // Reached only when write_baseline answered 0; after a failure the run ends without passing its
  // outcome on to the report.
  return finish_run(options, outcome, console);
}

}  // namespace zandrel::lint_cmd
