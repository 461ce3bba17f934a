// The `lint` command: its command line, the choice of one of six modes (the
// JSON Schema of lint.json, the rule pages, the rule list, the explanation
// of a rule, the configuration report, the lint run) and the texts of the
// modes that describe the rules.
//
// Messages for the user go to the error stream, one line each beginning
// "lint: "; a mode's text goes to the `--output` file, replaced whole, or to
// the output stream.
//
// Layout: lint_cmd.cpp (the driver, the mode order, output and the worker
// pool), args.cpp (the command line), rules.cpp (rule
// list, rule pages, explanation, rule JSON), files.cpp (choosing the
// files to lint and the findings that the baseline may match),
// config.cpp (the JSON Schema of lint.json, the configuration report
// and positions in configuration texts), run.cpp (the lint run's
// steps), report.cpp (its outputs, the SARIF file, summary and
// exit code),
// baseline.cpp (writing the baseline through a temporary file).
#ifndef ZANDREL_SERVER_LINT_CMD_LINT_CMD_H
#define ZANDREL_SERVER_LINT_CMD_LINT_CMD_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/json/object.hpp>

#include "analysis/lint/baseline.h"
#include "analysis/lint/lint.h"
#include "analysis/lint/rules/rules.h"
#include "analysis/vfs/vfs.h"
#include "base/result.h"
#include "server/check/check.h"
#include "server/lint_cmd/lint_out/lint_out.h"

namespace zandrel::config {
struct LintSettings;
struct LintConfigStore;
struct StyleGuideRule;
}  // namespace zandrel::config

namespace zandrel::disk_fs {
class FileAccess;
}

namespace zandrel::lint_cmd {

// The identity of the tool in reports.
inline constexpr std::string_view kToolName = "zandrel";
inline constexpr std::string_view kToolVersion = "0.9.1";
// Where the rule pages are published; a page is this address, the rule ID
// and ".md".
inline constexpr std::string_view kDocsBase = "https://github.com/zandrel-dev/zandrel/blob/main/docs/lint/";
// The project's home, named by the SARIF log's tool driver.
inline constexpr std::string_view kInformationUri = "https://github.com/zandrel-dev/zandrel";
// The published JSON schema that a SARIF log names.
inline constexpr std::string_view kSarifSchema = "https://json.schemastore.org/sarif-2.1.0.json";
// The style guide whose references the rules carry.
inline constexpr std::string_view kStyleGuideUrl =
    "https://github.com/wuxo-dev/sv-uvm-style-guide/blob/main/STYLE_GUIDE.md";

// Printed when the command line cannot be used, and for -h.
inline constexpr std::string_view USAGE =
    "usage: zandrel lint <dir> [PATH...] [--build FILE] [--env K=V] [--config FILE]\n"
    "         [--rulesets r1,r2] [--rule ID=LEVEL]... [--format text|json|sarif|junit|github]\n"
    "         [--output FILE] [--fail-on error|warning|info|hint|never] [--all-contexts] [--jobs N]\n"
    "         [--output-sarif FILE] [--baseline FILE] [--write-baseline FILE]\n"
    "         [--changed-since REF [--changed-exact]]\n"
    "         [--allow-incomplete] [--no-fail-on-compile-errors] [--show-suppressed] [--stats]\n"
    "       zandrel lint --list-rules [--format text|json|md]\n"
    "       zandrel lint --explain ID\n"
    "       zandrel lint --print-config FILE [<dir>] [--config FILE] [--rulesets ...] [--rule ...]";

// `fail_on` of `--fail-on never`; other values are `lint::LintLevel` numbers.
inline constexpr std::uint8_t kFailNever = 255;

// The parsed command line. A path option given twice keeps the later value;
// `--rule` and `--env` accumulate.
struct LintOptions {
  std::optional<std::string> dir;
  std::vector<std::string> paths;
  std::optional<std::string> build;
  std::map<std::string, std::string> env;
  std::optional<std::string> config;
  std::optional<std::vector<rules::Ruleset>> rulesets;
  // The rules' own IDs, also for a style-guide reference given on the line.
  std::vector<std::pair<std::string, lint::LintLevel>> rule_levels;
  std::string format = "text";
  std::optional<std::string> output;
  std::uint8_t fail_on = static_cast<std::uint8_t>(lint::LintLevel::Warning);
  bool all_contexts = false;
  std::uint64_t jobs = 0;  // 0: the pool's default size
  std::optional<std::string> output_sarif;
  std::optional<std::string> baseline;
  std::optional<std::string> write_baseline;
  std::optional<std::string> changed_since;
  bool changed_exact = false;
  bool allow_incomplete = false;
  bool fail_on_compile_errors = true;
  bool show_suppressed = false;
  bool stats = false;
  bool list_rules = false;
  std::optional<std::string> explain;
  std::optional<std::string> print_config;
  bool schema = false;
  std::optional<std::string> docs;
  friend bool operator==(const LintOptions&, const LintOptions&) = default;
};

// What the command line asks for: the options, the usage (-h, --help), or a
// failure with its message (without "lint: ").
struct ShowUsage {};
struct ParseFailure {
  std::string message;
};
using Parsed = std::variant<LintOptions, ShowUsage, ParseFailure>;

// Reads the arguments from the first; the first failure stops.
Parsed parse_options(std::span<const std::string> args);

// The command: the arguments after `lint`; answers the exit code.
int lint_main(const std::vector<std::string>& args);
int lint_main(const std::vector<std::string>& args, const check::Console& console);

// Replaces the `--output` file's content with `text` (its folder made when
// missing), or writes it to the output stream. A failure prints "lint: cannot
// write the output {path}: {}" (or "the standard output") and answers 3;
// else 0.
int write_output(const LintOptions& options, std::string_view text, const check::Console& console);
struct RunOutcome;
// The run's report (`stream_report`) written as `write_output` writes a
// text, piece by piece as it is made.
int write_report(const LintOptions& options, const RunOutcome& outcome, const check::Console& console);

// The settings of the command line: the defaults with `--rule` levels and a
// `--rulesets` choice.
config::LintSettings command_line_settings(const LintOptions& options);

// Runs `run` on a worker of a dedicated pool of `jobs` threads (0: the
// default size) while the calling thread waits, and answers its exit code. A
// pool that cannot start prints "lint: cannot start {} threads: {}" and
// answers 3; a failure escaping `run` is reported by the panic hook, then
// "lint: internal error (see the message above)" is printed and 3 answered.
int run_in_pool(std::uint64_t jobs, const std::function<int()>& run, std::FILE* err);

// ---- Rules ----
// The rule list in a format: "json" (the rule objects), "md" (a table), any
// other the text columns. Ends with a line feed.
std::string list_rules(std::string_view format);
// Writes one page per rule and README.md into `dir`, created with its
// parents. A failure prints "lint: cannot write the rule pages in {}: {}" and
// answers 3; else 0.
int write_rule_pages(const std::string& dir, std::FILE* err);
// The page of one rule, as `write_rule_pages` writes it.
std::string rule_page(const rules::RuleMeta& rule);
// The rules whose ID equals `text` or whose style-guide references hold it,
// in registry order; exact and case-sensitive.
std::vector<const rules::RuleMeta*> matching_rules(std::string_view text);
// The explanation of every matching rule, one block each; none when no rule
// matches.
std::optional<std::string> explain_rule(std::string_view id);
// The JSON object of a rule, keys in byte order: defaultLevel, docs, guide,
// id, params, rulesets, subchecks, summary, why.
boost::json::object rule_to_json(const rules::RuleMeta& rule);
// The address of a rule's page.
std::string rule_docs_address(std::string_view id);

// ---- Files and findings of a run ----
// Removes, in place and keeping the order of the rest, every file whose
// path in `store` lies in the built-in folder (compared component by
// component: "/__zandrel_builtin__x/a.sv" stays). Built-in files are never
// linted and so never reported.
void drop_builtin_paths(std::vector<FileId>& files, vfs::Vfs& store);

// The ascending indices in [start, end) of the findings that carry no waiver
// or suppression text: the only findings the baseline may match. The range is
// cut to the list's end; an empty range gives none.
std::vector<std::size_t> unsuppressed_findings(std::span<const lint::Finding> findings, std::size_t start,
                                               std::size_t end);

// ---- Configuration tooling ----
// The zero-based line (line feeds before the offset) and column (characters,
// not bytes, since the last line feed) of a byte offset. The offset is first
// cut to the text's length and moved back to the start of its character.
struct LineColumn {
  std::size_t line = 0;
  std::size_t column = 0;
  friend bool operator==(const LineColumn&, const LineColumn&) = default;
};
LineColumn line_column(std::string_view text, std::size_t offset);

// The texts of loaded configuration files by their paths (exact text).
using ConfigTexts = std::map<std::string, std::shared_ptr<const std::string>, std::less<>>;
// The zero-based line of `offset` in the text of the configuration `path`;
// 0 when the map does not hold it.
std::uint32_t config_position(const ConfigTexts& texts, std::string_view path, std::uint32_t offset);

// The rules of the style guide, each with its category: a view of the one
// table the configuration reader checks IDs against.
std::span<const config::StyleGuideRule> style_guide();

// The lowest minimum and highest maximum of the parameter `name` over the
// rules that list the style-guide ID `guide_id` (each rule counted once),
// starting from `start`: the intersection of their ranges. Signed.
std::pair<std::int64_t, std::int64_t> parameter_bounds(std::span<const rules::RuleMeta> rules,
                                                       std::string_view guide_id, std::string_view name,
                                                       std::pair<std::int64_t, std::int64_t> start);

// The JSON Schema (draft-07) of .zandrel/lint.json: every rule ID and every
// style-guide ID is a key of "rules" with its level and parameters. Objects
// are printed with sorted keys (`reports::sorted_text`).
boost::json::object config_schema();

// The configuration report of one file: the configurations that govern it,
// the problems of every loaded configuration, the decision, rulesets,
// overrides, examples, every rule's level, parameters and origin, and the
// count of style-guide rules that no lint rule checks. `file` is canonical;
// `scope` is its `config::decide_file` answer over the same store. Reads the
// configuration chain through `files` (the disk in the 3-argument form).
std::string print_config(config::LintConfigStore& store, std::string_view file, const lint::FileScope& scope,
                         const disk_fs::FileAccess& files);
std::string print_config(config::LintConfigStore& store, std::string_view file, const lint::FileScope& scope);

// ---- The lint run (run.cpp, report.cpp) ----

// Test seams of a run.
struct RunHooks {
  // Called on the worker before each lint of a file in one context; a throw
  // stands for a failure inside the lint engine.
  std::function<void(FileId)> before_lint;
  // The process id in the names of temporary files; none: the process's own.
  std::optional<std::uint64_t> process_id;
};

// Lints the project in `folder` (as typed) with the command line's settings:
// loads it, names the problems of its build file (as `check` does, and in
// the SARIF log), reports configuration problems, refuses an output that
// would replace a file the run reads, reports compile errors, lints the
// selected files on the calling pool, applies suppressions, the baseline and
// the changed-lines filter, writes the report and the summary, and answers
// the exit code 0 to 4. Runs on a worker of the command's pool.
int run_lint(const LintOptions& options, std::string_view folder, config::LintSettings settings,
             const check::Console& console, const RunHooks& hooks = {});

// One lint of the file per entry of `contexts` (no unit: the engine chooses
// the file's unit), in order. A failure inside one lint ends that entry
// alone: its result is empty but for the incomplete note ("lint", "internal
// error").
std::vector<lint::FileLintResult> lint_file_per_context(const world::World& world, FileId file,
                                                        const lint::FileScope& scope,
                                                        std::vector<std::optional<world::UnitId>> contexts,
                                                        const RunHooks& hooks = {});

// "zandrel 0.9.1", the writer named in a baseline file.
std::string tool_version();
// Why a file that gave no bytes cannot serve as a baseline.
std::string_view unreadable_reason();
// The text when the bytes are UTF-8, else the error "not UTF-8".
Result<std::string> text_from_bytes(std::string bytes);
// The baseline of a text, or the reader's error text.
Result<baseline::Baseline> parse_baseline_text(std::string text);
// Baselines read by a run, by path; none records a file that could not be
// read, was not UTF-8 or was no baseline. The empty path holds `--baseline`.
using BaselineCache = std::map<std::string, std::optional<baseline::Baseline>, std::less<>>;
// The cached baseline of `path`, read and cached on first use; failures are
// cached as none without a message.
std::optional<baseline::Baseline>& read_baseline_file(BaselineCache& cache, std::string_view path);
// Whether an incomplete object has the reason "internal error".
bool has_internal_error(std::span<const boost::json::value> incomplete);
// The path relative to `root` when `root` is a component prefix of it, else
// the whole path; invalid UTF-8 replaced, every "\" written as "/".
std::string report_path(std::string_view root, std::string_view path);
// The canonical path of each file, without the verbatim prefix, in order.
std::vector<std::string> file_labels(std::span<const FileId> files, const world::World& world);
// `check::strip_verbatim_prefix` of the path.
std::string canonical_owned(std::string path);
// The JUnit compile case: one "{path}:{line}:{column}: error: {message}" line
// per first compile error, then "{n} build inputs not read" when some were
// not read; the count is the unread inputs plus the compile error total.
lint_out::CompileCase compile_problem_text(std::span<const boost::json::value> first, std::uint64_t unread,
                                           std::uint64_t total);
// The compact JSON texts of the values, joined by a line feed.
std::string join_display(std::span<const boost::json::value> values);
// Copies of the keys at the indices, in order.
std::vector<baseline::Fingerprint> keys_at(std::span<const std::size_t> indices,
                                           std::span<const baseline::Fingerprint> keys);

// ---- Writing the baseline (baseline.cpp) ----

// Creates the path's parent folder with all its missing ancestors; nothing
// to do when the path has no parent. The error is the system's text.
Result<void> create_parent_folder(std::string_view path);
// The name of attempt `attempt` of a temporary file for `target`:
// ".{name}.{pid}.{attempt}.tmp" in the target's folder, the name as text
// with invalid sequences replaced (empty when the path has none).
std::string temp_file_path(std::string_view target, std::uint64_t pid, std::uint32_t attempt);
// Writes `bytes` to a fresh temporary file next to `target` (created
// exclusively; a taken name moves to the next of 100 attempts, any other
// failure to create answers at once), flushes it to the disk and renames it
// onto the target. On a failure after creation the temporary file is
// removed and the target left as it was. All 100 names taken: "no free
// temporary name".
Result<void> create_temp_file(std::string_view target, std::string_view bytes, std::uint64_t pid);
// The id of this process.
std::uint64_t current_process_id();
// The pretty text of a baseline file, ended by a line feed.
std::string baseline_text(const baseline::BaselineFile& file);
// Step 16 of a run with `--write-baseline`: with an incomplete analysis
// prints that nothing is written and answers 0 (the run goes on and answers
// 4); else writes the open keys' entries and prints the count, or prints the
// failure and answers 3.
int write_baseline(const LintOptions& options, std::vector<baseline::Fingerprint> keys, bool complete,
                   std::uint64_t pid, std::FILE* err);

// What a lint run gathered, handed to its outputs.
struct RunOutcome {
  std::vector<lint_out::ReportFinding> findings;
  std::vector<std::string> linted;            // report paths, in the order linted
  std::vector<boost::json::value> incomplete;  // {path, reason, rule}
  std::map<std::string, std::uint32_t> unknown;  // "{rule}: {reason}" → count
  std::vector<std::string> unknown_places;     // at most 200
  std::vector<boost::json::value> first_compile_errors;  // at most 100
  std::vector<lint_out::ToolNotification> build_problems;  // every build-file problem, in order
  std::string root;                            // the project folder
  std::uint64_t compile_errors = 0;
  std::uint64_t unread_inputs = 0;
  std::uint64_t owned = 0;
  std::uint64_t build_ms = 0;
  std::uint64_t lint_ms = 0;
  std::uint64_t config_hash = 0;
  bool complete = true;
  bool internal_error = false;
};

// The JSON report: compile, complete, config, files, findings, incomplete,
// tool, unknown, version.
boost::json::object json_report(const RunOutcome& outcome);
// The report of `options.format` handed to `sink` in pieces: the text, JSON
// and SARIF reports finding by finding, the others as one text. The bytes
// are those of `report_text`. False when the sink refused a piece.
bool stream_report(const LintOptions& options, const RunOutcome& outcome, const lint_out::ReportSink& sink);
// "zandrel lint: {} finding(s) (…), …; compile: {} errors…".
std::string summary_line(const RunOutcome& outcome);
// The `--stats` lines, each ended by a line feed.
std::string stats_lines(const RunOutcome& outcome);
// The report text of `options.format`.
std::string report_text(const LintOptions& options, const RunOutcome& outcome);
// The SARIF log of the findings as pretty text with sorted keys and a final
// line feed; the folder's file URL, with one "/" at its end, is the base of
// the relative locations.
std::string sarif_text(std::span<const lint_out::ReportFinding> findings, std::string_view folder, bool complete,
                       std::span<const lint_out::ToolNotification> notifications = {});
// The same text handed to `sink` in pieces; false when it refused one.
bool stream_sarif_text(std::span<const lint_out::ReportFinding> findings, std::string_view folder, bool complete,
                       std::span<const lint_out::ToolNotification> notifications, const lint_out::ReportSink& sink);
// Replaces the whole content of the file at `path` (created when missing,
// written in place) with `sarif_text`. The error is the system's text.
Result<void> write_sarif_file(std::string_view path, std::span<const lint_out::ReportFinding> findings,
                              std::string_view folder, bool complete,
                              std::span<const lint_out::ToolNotification> notifications = {});
// The run's last steps: the report through `write_report` (3 on failure, no
// summary), the `--output-sarif` file (a failure prints "lint: cannot write
// {path}: {error}" and answers 3, no summary), the summary and statistics,
// the internal-error line, and the exit code.
int finish_run(const LintOptions& options, const RunOutcome& outcome, const check::Console& console);

}  // namespace zandrel::lint_cmd

#endif  // ZANDREL_SERVER_LINT_CMD_LINT_CMD_H
