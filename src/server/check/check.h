// The `check` command: compiles one project from the command line, prints its
// statistics and problems, and answers queries given as options or read from
// a queries file, each under an optional time limit.
//
// Layout: args.cpp (the command line), load.cpp (the project load
// shared with `lint`), run.cpp (the normal run, the query loop and its
// watchdog), problems.cpp (the problem pass), queries.cpp (the
// query runner and the navigation queries), queries_signals.cpp (calls,
// accesses and checks), queries_files.cpp (outline, structure, fixes,
// symbols, files, compile contexts), format.cpp (the formatter
// queries), views.cpp (design hierarchy, UVM testbench, register
// models), check_forms.{h,cpp} (the display forms
// every query prints with), check.cpp (the driver, its top-level guard, the
// replay of a fuzz reproducer, the write check's and the update fuzzer's
// modes).
#ifndef ZANDREL_SERVER_CHECK_CHECK_H
#define ZANDREL_SERVER_CHECK_CHECK_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "project/project.h"
#include "server/check/forms.h"
#include "syntax/format/format.h"
#include "syntax/span.h"

namespace zandrel::world {
struct World;
struct LoadedProject;
}  // namespace zandrel::world
namespace zandrel::drivers {
struct AccessSite;
struct Accesses;
}  // namespace zandrel::drivers
namespace zandrel::checks {
struct CheckNode;
struct ChecksResult;
}  // namespace zandrel::checks
namespace zandrel::symbols {
struct DocumentSymbol;
}  // namespace zandrel::symbols
namespace zandrel::structure {
struct StructureNode;
struct FileStructure;
}  // namespace zandrel::structure
namespace zandrel::views {
struct ComponentNode;
struct VerificationHierarchy;
}  // namespace zandrel::views
namespace zandrel::registers {
struct RegisterModel;
}  // namespace zandrel::registers
namespace zandrel::ide {
struct ViewNode;
}  // namespace zandrel::ide
namespace zandrel::fuzz {
struct ApplyHooks;
const ApplyHooks& real_operations();
}  // namespace zandrel::fuzz

namespace zandrel::check {

inline constexpr std::string_view kLogTarget = "zandrel_server::check";

// Exit codes of the command.
inline constexpr int kExitClean = 0;
inline constexpr int kExitProblems = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitQueryTimeout = 124;
// A failure escaped a mode.
inline constexpr int kExitInternalError = 101;

inline constexpr std::string_view kUsageLine =
    "usage: zandrel-server check <dir> [--build FILE] [-q] [--max N] [--goto F:L:C] ...";

// Where the command writes: results to `out`, status and errors to `err`.
struct Console {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  // Set by the program's entry point when the process ends right after the
  // check: the normal check then leaves its snapshot to the process's end
  // instead of tearing it down.
  bool process_ends = false;
};

// One queued query: the option as written (e.g. "--goto") and its value.
struct Query {
  std::string option;
  std::string value;
  friend bool operator==(const Query&, const Query&) = default;
};

// The parsed command line.
struct CheckOptions {
  std::string folder;
  bool quiet = false;
  std::uint64_t max = 200;  // problem lines printed over the whole run
  std::uint64_t max_nodes = 2000;
  std::optional<std::string> build;  // a build file, or "auto"
  project::BuildVariables env;
  std::vector<Query> queries;
  bool queries_from_file = false;
  std::uint64_t query_timeout = 0;  // seconds; 0: no limit
  std::uint64_t seed = 1;
  std::uint64_t fuzz_edits = 0;
  std::uint64_t fuzz_samples = 6;
  std::uint64_t fuzz_findings = 5;  // never 0
  bool fuzz_disk = false;
  bool fuzz_verbose = false;
  std::optional<std::string> fuzz_save;
  std::optional<std::string> fuzz_replay;
  std::uint64_t fuzz_step_budget = 5;     // seconds of CPU per step; 0: none
  std::uint64_t fuzz_reduce_limit = 180;  // seconds per reduction; 0: none
  std::uint64_t write_check = 0;
};

// ---- Command line (args.cpp) ----

// Decimal digits with one optional leading "+", within 64 bits; none for an
// empty text, a lone sign, a minus sign, any other character or an overflow.
std::optional<std::uint64_t> parse_number(std::string_view text);

// The arguments after `check`, left to right. On failure the error is the one
// line to print on standard error; the exit code is then 2.
Result<CheckOptions> parse_check_args(const std::vector<std::string>& args);

// The queries of a queries file's text: one per line, "#" lines and empty
// lines skipped, the option cut from its value at the first white space.
std::vector<Query> parse_queries_text(std::string_view text);

// ---- Project load (load.cpp) ----

// A loaded project and the milliseconds its loader took.
struct ProjectLoad {
  std::shared_ptr<const world::LoadedProject> project;
  std::uint64_t config_ms = 0;
};

// Restricts network paths to the allowed hosts, checks the folder, loads the
// build description (a build file, "auto" for automatic configuration, or the
// folder's own choice) and prepares it for the snapshot build. A failure has
// been printed on `err` as "{caller}: {message}"; its text is the message
// printed and the command ends with exit code 2.
Result<ProjectLoad> load_project(std::string_view caller, std::string_view folder,
                                 const std::optional<std::string>& build, const project::BuildVariables& env,
                                 std::FILE* err = stderr);

// The hosts that `load_project` allows: the comma-separated list `listed`
// (none when the variable is unset), then the host of the folder and of the
// build path.
std::vector<std::string> allowed_hosts(const std::optional<std::string>& listed, std::string_view folder,
                                       const std::optional<std::string>& build);

// Whether a build-file problem means that an input of the build was not read.
bool build_problem_text(const project::BuildProblem& problem);

// "{file}:{line}: build config: {message}" (line counted from 1): how every
// command names a problem of the build description.
std::string build_problem_line(const project::BuildProblem& problem);

// Prints `build_problem_line` of each of the project's build-file problems
// on `err`, in order; answers how many of them are blocking
// (`build_problem_text`).
std::uint64_t print_build_problems(const project::Project& project, std::FILE* err);

// The line that names why a project with no source to compile is no project
// to check: "{build file}:1: build config: the build file names no source
// file", or for automatic configuration "{folder}: build config: automatic
// configuration found no SystemVerilog source in the folder (...)". None
// when an invocation names a file or a library, or when a blocking build
// problem already tells why the sources are missing.
std::optional<std::string> no_source_line(const project::Project& project);

// The canonical form of a path without the verbatim prefix that canonical
// forms may carry; the path unchanged when it cannot be canonicalised.
std::string strip_verbatim_prefix(std::string_view path);

// The prefix rule of `strip_verbatim_prefix` alone, on a text.
std::string drop_verbatim_prefix(std::string_view text);

// The network host that the canonical path names, lower-cased.
std::optional<std::string> path_host(std::string_view path);

// Whether a `--build` value asks for automatic configuration: "auto" compared
// as a path (a trailing separator makes no difference; case matters).
bool is_auto_build(std::string_view build);

// ---- Normal run (run.cpp) ----

// The running query, shared between the run and its watchdog. An empty label
// means that no query runs.
struct CurrentQuery {
  std::mutex lock;
  std::string label;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// The watchdog's body: every 200 ms, ends the process with exit code 124 when
// the running query has run for `limit_secs` whole seconds, after flushing
// `console.out` and printing the timeout line on `console.err`.
[[noreturn]] void query_watchdog(std::shared_ptr<CurrentQuery> current, std::uint64_t limit_secs, Console console);

// Runs every query in order through `run_one`. Starts the watchdog first when
// `timeout_secs` is above 0 and there is a query. With `guarded` (a queries
// file was read) every query runs under a panic guard and is timed.
void run_query_loop(std::span<const Query> queries, bool guarded, std::uint64_t timeout_secs, const Console& console,
                    const std::function<void(const Query&)>& run_one);

// The counts of a normal run's problem pass.
struct ProblemTally {
  std::uint64_t errors = 0;
  std::uint64_t warnings = 0;
  std::uint64_t lines = 0;  // problem lines printed
  // Set when an Error was among the problems dropped beyond a file's first 500.
  bool dropped_error = false;
  std::vector<std::pair<std::string, std::uint64_t>> codes;  // in first-seen order
};

// Problems a file contributes to the counts and the lines.
inline constexpr std::size_t kProblemsPerFile = 500;

// "Error", "Warning", "Info".
std::string_view severity_name(Severity severity);

// "{path}:{line}:{col}: {severity}: {code prefix}{message}"; `start` is the
// 0-based start of the problem's span (line and col print as 0 without one).
std::string problem_line(std::string_view path, std::optional<span::Position> start, const Problem& problem);

// Counts one file's problems (its first 500) and prints the lines of those
// that the limits allow. `start_of` gives the 0-based start of a span.
using StartOf = std::function<std::optional<span::Position>(const Span&)>;
void tally_file_problems(std::string_view path, std::span<const Problem> problems, bool quiet, std::uint64_t max,
                         const StartOf& start_of, ProblemTally& tally, std::FILE* out);

// "zandrel check: {} errors, {} warnings ({} ms for diagnostics) [(\"CODE\", n), ...]".
std::string summary_line(const ProblemTally& tally, std::uint64_t diagnostics_ms);

// 0, or 1 when there was an error problem or a blocking build-file problem.
int normal_exit_code(const ProblemTally& tally, std::uint64_t blocking_build_problems);

// Paths compared component by component (the kind, then the name's bytes).
bool path_less(std::string_view a, std::string_view b);

// The problem pass of the normal run (problems.cpp): every compiled
// file in path order, its problems counted and printed into `tally`.
void report_problems(const world::World& world, const CheckOptions& options, ProblemTally& tally, std::FILE* out);

// The normal check: build, statistics, build-file problems, problem lines,
// summary, queries; returns the exit code.
int run_normal_check(const ProjectLoad& load, const CheckOptions& options, const Console& console = {});

// The text a caught failure carries: a panic's message, an exception's text,
// or nothing.
std::string failure_text(const std::exception_ptr& error);

// ---- Queries (queries.cpp) ----

// A position "F:L:C" (line and column from 1; 0 stays 0 here).
struct QueryPosition {
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  friend bool operator==(const QueryPosition&, const QueryPosition&) = default;
};

// Splits at the last two colons; none when there are fewer, or when the line
// or column is not a 32-bit number with an optional leading "+".
std::optional<QueryPosition> parse_position(std::string_view value);

// Answers one query on `out`: the header "== {option} {value}", then the
// query's answer; the timing lines of some queries go to `err`.
void run_queries(const world::World& world, std::string_view option, std::string_view value, std::uint64_t max_nodes,
                 std::FILE* out = stdout, std::FILE* err = stderr);

// ---- Query answers (queries_signals.cpp, queries_files.cpp) ----
// Each prints below the header that `run_queries` wrote. The position
// queries get the file and byte offset of their position; the file queries
// get the option's value.

void print_calls(const world::World& world, FileId file, std::uint32_t offset, std::FILE* out);
void print_drivers(const world::World& world, FileId file, std::uint32_t offset, std::FILE* out);
void print_loads(const world::World& world, FileId file, std::uint32_t offset, std::FILE* out);
void print_checks(const world::World& world, FileId file, std::uint32_t offset, std::FILE* out);

void print_outline(const world::World& world, std::string_view value, std::FILE* out);
// The timing line "structure: {} ms" goes to `err`.
void print_structure(const world::World& world, std::string_view value, std::FILE* out, std::FILE* err = stderr);
void print_fixes(const world::World& world, std::string_view value, std::FILE* out);
void print_symbols(const world::World& world, std::string_view value, std::FILE* out);
void print_files(const world::World& world, std::FILE* out);
// The timing line "context: {} ms" goes to `err`.
void print_context(const world::World& world, std::string_view value, std::FILE* out, std::FILE* err = stderr);

// The texts those answers are made of, each line ending in a line feed.

// "{name} ({kind}) {mode}: {n} sites, {ms} ms, limits [...], notes [...]",
// then the sites at depth 1.
std::string accesses_text(const drivers::Accesses& accesses, std::uint64_t ms);
// A site at depth d (indented two spaces per level): "{group} {label}", then
// " in {process}", " @{context}" and " ({notes joined by "; "})" where
// present, " | ", the URL's last segment and ":{line}"; a second line with
// the detail four spaces deeper; the children at depth d + 1.
std::string access_site_text(const drivers::AccessSite& site, std::size_t depth);

// "{name} ({kind}): {n} hits, {ms} ms, limits [...], notes [...]", then the
// nodes at depth 1.
std::string checks_text(const checks::ChecksResult& result, std::uint64_t ms);
// A node at depth d: "{group} {kind} [{form}] {label or -}", the notes, " | ",
// the file name and line as for a site; the detail line; the children.
std::string check_node_text(const checks::CheckNode& node, std::size_t depth);

// "{indent}{name} [{KIND}] {detail}" per symbol, children below their parent.
std::string outline_text(const std::vector<symbols::DocumentSymbol>& symbols, std::size_t depth);

// "status {}, context {} (+{}), incomplete {}" then the nodes at depth 0.
std::string structure_text(const structure::FileStructure& structure);
// "{indent}{name} [{kind}] {parts}" per node: detail, mark and "from {base}"
// where present, joined by " · ".
std::string structure_nodes_text(const std::vector<structure::StructureNode>& nodes, std::size_t depth);

// ---- Formatter queries (format.cpp) ----

// The formatter settings of the queries: `--format` and `--format-twice`
// format with the first; `--format-check` with both, the first one first.
inline constexpr format::FormatOptions kFormatFirstSetting{
    .indent_size = 2,
    .continuation_indent = 1,
    .max_blank_lines = 0,
    .preprocessor_indent = format::PreprocessorIndent::Keep,
    .use_tabs = false,
    .indent_case_items = true,
    .list_indent = format::ListIndent::Indent,
    .trim_trailing_whitespace = true,
};
inline constexpr format::FormatOptions kFormatSecondSetting{
    .indent_size = 4,
    .continuation_indent = 2,
    .max_blank_lines = 1,
    .preprocessor_indent = format::PreprocessorIndent::Indent,
    .use_tabs = true,
    .indent_case_items = false,
    .list_indent = format::ListIndent::Align,
    .trim_trailing_whitespace = true,
};
inline constexpr std::array<format::FormatOptions, 2> kFormatCheckSettings{kFormatFirstSetting, kFormatSecondSetting};

// `--format`: the file's text formatted with the first setting, printed as
// it stands (no line feed added); "refused" when the formatter refuses it.
// The value names a file the store holds, looked up as written.
void print_format(const world::World& world, std::string_view value, std::FILE* out);

// `--format-twice`: formats the file twice with the first setting and shows
// where the second pass still changes the result (`second_pass_text`);
// "refused" or "second refused" when a pass is refused.
void print_format_twice(const world::World& world, std::string_view value, std::FILE* out);

// Per line i where `once` and `twice` differ (below the smaller line count;
// lines split at every line feed, carriage returns kept): for j from i - 3
// (not below 0) to i, "{j+1:>6} orig {input line j quoted}" and
// "{j+1:>6} one  {once line j quoted}", then "{i+1:>6} two  {twice line i
// quoted}" and "--". A line the input lacks shows as "".
std::string second_pass_text(std::string_view input, std::string_view once, std::string_view twice);

// The formatter that `--format-check` runs: the settings in order, and the
// verified formatting (`format::format_text` outside tests).
struct FormatCheckHooks {
  using FormatFn = std::optional<std::vector<format::LineEdit>> (*)(std::string_view, const format::FormatOptions&);
  std::span<const format::FormatOptions> settings = kFormatCheckSettings;
  FormatFn format_text = format::format_text;
};

// The number of re-indentation samples a value of ZANDREL_FORMAT_SAMPLES
// asks for: a number as `parse_number` reads it; 0 when unset or not one.
std::uint64_t format_samples(const char* value);

// `--format-check`: every compiled file (the built-in package aside, in path
// order) formatted with each setting and once more with its own result;
// refusals and results that a second pass still changes are named, the
// re-indentations of the first setting sampled (at most `samples` lines over
// the whole run), then the summary line "format: {} files, {} KB, ...".
void print_format_check(const world::World& world, std::uint64_t samples, std::FILE* out,
                        const FormatCheckHooks& hooks = {});

// ---- Name census (census.cpp) ----

// Identifier tokens of active code (outside directives, macro definitions,
// inactive and protected regions) that are neither a declaration's name nor
// a reference site, with the same construct around them: the innermost item
// of the syntax tree and the forms of the tokens on either side.
struct CensusGroup {
  std::string construct;  // the innermost item's kind name
  std::string context;    // "{before} _ {after}"
  std::string reason;     // why such a name is no use of a declaration; empty: unexplained
  std::string sample;     // "{path}:{line}:{column} ({name})" of the first one
  std::uint64_t count = 0;
};

// The names of references that resolve to nothing, by why: a first name;
// a member of a type that is known and has no such member; a member of
// what has no known type, or one that rests on a guessed binding; a member
// after a name that resolves to nothing itself.
struct CensusUnresolvedCounts {
  std::uint64_t names = 0;
  std::uint64_t known_type_members = 0;
  std::uint64_t unknown_type_members = 0;
  std::uint64_t after_unresolved = 0;
  std::uint64_t total() const { return names + known_type_members + unknown_type_members + after_unresolved; }
};

struct NameCensus {
  std::uint64_t identifiers = 0;  // identifier tokens of active code
  // Of them, neither a declaration nor a reference that resolves: the
  // unresolved names count here too, in groups of their own.
  std::uint64_t unnamed = 0;
  std::uint64_t unexplained_groups = 0;
  CensusUnresolvedCounts unresolved;
  // Names of references that the language gives and declares nowhere (an
  // array's `size`, a string's `len`, `randomize`): no gap, counted apart.
  std::uint64_t builtin_names = 0;
  std::vector<CensusGroup> groups;  // largest first, then by construct and context
};

// The census of every compiled file outside the built-in folder.
NameCensus name_census(const world::World& world);

// "census: {} identifiers, {} neither declaration nor reference, {} groups,
// {} unexplained", then per group "{count:>7} {construct} [{context}]
// {reason or UNEXPLAINED} | {sample}", then "census: {} unresolved: {} names
// not found, {} members of a known type not found, {} members of an unknown
// type, {} members after a name not found; {} built-in names".
std::string census_text(const NameCensus& census);

// `--census`: `census_text` of the World.
void print_census(const world::World& world, std::FILE* out);

// ---- View queries (views.cpp) ----
// Each prints below the header that `run_queries` wrote; a value of "" or
// "-" asks `--hier` for every design top and `--uvm` for the configured
// test (every test when the build names none).

// `--hier`: the instance trees as one pretty JSON array, then a line feed;
// `max_nodes` is the walk's node limit.
void print_hierarchy(const world::World& world, std::string_view value, std::uint64_t max_nodes, std::FILE* out);
// `--uvm`: `verification_text`; the timing line "uvm: {} ms" goes to `err`.
void print_uvm(const world::World& world, std::string_view value, std::FILE* out, std::FILE* err = stderr);
// `--uvm-tests`: the tree of each test class in name order, objects shown
// only for the value "objects"; one line "uvm-tests: {test} {} ms" per test
// goes to `err`.
void print_uvm_tests(const world::World& world, std::string_view value, std::FILE* out, std::FILE* err = stderr);
// `--registers`: `register_summary_line` of each block class named `value`
// (every class for "" and "*").
void print_registers(const world::World& world, std::string_view value, std::FILE* out);
// `--regtree`: `register_tree_lines` of the tree of the block that
// `registers::find_block` chooses for `value`; nothing without block classes.
void print_register_tree(const world::World& world, std::string_view value, std::FILE* out);

// A span in its largest unit of s, ms, µs and ns that it holds whole (ns
// below 1 µs): "1.5ms", "2s", "1.000001ms", "0ns"; the remainder's digits
// down to the nanosecond without trailing zeros. A negative span reads 0.
std::string duration_text(std::chrono::nanoseconds span);

// "tests: {names joined by " "} (configured: {test or -})", the hint line
// when there is one, then `component_tree_text` of the roots at depth 0.
std::string verification_text(const views::VerificationHierarchy& hierarchy);
// "{indent}{name} : {class} [{kind}]" and " {connection}" when present, per
// node, two spaces deeper per level, children below their parent.
std::string component_tree_text(const std::vector<views::ComponentNode>& nodes, std::size_t depth);
// "{indent}{name}#{dup} : {class} [{kind}] ...", the "#{dup}" only with a
// duplicate number and " ..." only on a truncated node.
std::string test_tree_text(const std::vector<views::ComponentNode>& nodes, std::size_t depth);

// The register and memory nodes of a register tree (the entries in maps),
// and how many of them show an address.
struct RegisterEntryCounts {
  std::uint64_t entries = 0;
  std::uint64_t addressed = 0;
};
RegisterEntryCounts register_entry_counts(const ide::ViewNode& root);
// "{class}: {} blocks, {} maps, {} registers ({} entries in maps, {} with an
// address), {} fields; {duration}", then ", cut at the {reason} limit" for a
// model that stopped early, and a line feed.
std::string register_summary_line(std::string_view class_name, const registers::RegisterModel& model,
                                  const RegisterEntryCounts& entries, std::uint64_t fields,
                                  std::chrono::nanoseconds build_time);
// The lines of a JSON text (split at line feeds, a carriage return before
// one dropped) without those holding `"uri"` or `def_uri`, at most the first
// 60 of them, each ending in a line feed.
std::string register_tree_lines(std::string_view json);

// ---- Driver (check.cpp) ----

// The replay of the reproducer file of `--fuzz-replay` against the loaded
// project: its differences one per line on `out` (exit code 1), "the
// reproducer shows no difference" on `err` (0), or the file's error on `err`
// (2). `hooks` are the edits' seam, the real operations outside tests.
int run_replay(const ProjectLoad& load, const CheckOptions& options, const Console& console = {},
               const fuzz::ApplyHooks& hooks = fuzz::real_operations());

// What the self-test modes report while they run: each line on `err`,
// followed by a line break.
std::function<void(std::string_view)> progress_printer(const Console& console);

// The write check of `--write-check`: its progress and its summary line on
// `err` (and that no file could be edited, when the build compiles none of
// the folder), then "finding: {}" and "note: {}" lines on `out`; exit code 1
// with findings, else 0.
int run_write_check(const ProjectLoad& load, const CheckOptions& options, const Console& console = {});

// The update fuzzer of `--fuzz-edits`: its progress and its summary line on
// `err`, then per finding its line on `err` and its report on `out`; exit
// code 1 with findings, else 0. `hooks` as for `run_replay`.
int run_fuzz(const ProjectLoad& load, const CheckOptions& options, const Console& console = {},
             const fuzz::ApplyHooks& hooks = fuzz::real_operations());

// Runs `mode`. A failure that escapes it prints "zandrel check: internal
// error: {text}" on `err` and answers `kExitInternalError`.
int run_guarded(const Console& console, const std::function<int()>& mode);

// The arguments after `check` (without `--log-level`); returns the exit code.
int check_main(const std::vector<std::string>& args, const Console& console = {});

}  // namespace zandrel::check

#endif  // ZANDREL_SERVER_CHECK_CHECK_H
