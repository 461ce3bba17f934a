// Why a file is compiled the way it is: the compile-context report of a path
// (the units that read it, their roles, include chains, the current and saved
// choice, the build's skip patterns that match it), the explanation of one
// unit's view of a file (invocation settings, macros, includes with the files
// they hide, inactive lines, same-named rivals, problem counts), and two
// small include queries (how one directive was resolved, who includes a file).
// Every list is bounded so that answers stay small on huge projects.
#ifndef ZANDREL_ANALYSIS_IDE_CONTEXT_CONTEXT_H
#define ZANDREL_ANALYSIS_IDE_CONTEXT_CONTEXT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/ide/ide.h"
#include "analysis/select.h"
#include "analysis/world/world.h"

namespace zandrel::context {

inline constexpr std::string_view kLogTarget = "zandrel_server::context";

using world::UnitId;
using world::World;

// A file URI and a 0-based line.
struct LineLocation {
  std::string uri;
  std::uint32_t line = 0;
  friend bool operator==(const LineLocation&, const LineLocation&) = default;
};

// The location of a span's start; none for a span without a file, a file of
// the built-in folder, or a file whose line cannot be computed.
std::optional<LineLocation> line_location(const World& world, const Span& span);

// The preprocessing settings of a unit: those of its invocation, else those
// of the first invocation; empty when the project has no invocation.
const preproc::IncludeSettings& unit_settings(const World& world, const world::Unit& unit);

// ---- Report ----

struct ContextEntry {
  std::int64_t invocation = 0;
  std::string mode;
  std::string_view root_role;
  std::string root;  // file URI
  // (1-based position of the root in the invocation's file list, list length)
  std::optional<std::pair<std::uint32_t, std::uint32_t>> order;
  bool is_root = false;
  std::uint64_t ordinal = 0;
  bool chosen = false;
  std::vector<LineLocation> chain;  // from the root file's directive down
  bool chain_cut = false;
  friend bool operator==(const ContextEntry&, const ContextEntry&) = default;
};

struct SkipMatch {
  std::uint64_t invocation = 0;
  std::string pattern;
  friend bool operator==(const SkipMatch&, const SkipMatch&) = default;
};

// ---- Explanation ----

// Why an include step or a duplicate's default was decided.
inline constexpr std::string_view kReasonAbsolute = "absolute";
inline constexpr std::string_view kReasonFolder = "folder";
inline constexpr std::string_view kReasonIncdir = "incdir";
inline constexpr std::string_view kReasonRoot = "root";
inline constexpr std::string_view kReasonFirstCompiled = "first compiled";
inline constexpr std::string_view kReasonNearestCopy = "nearest copy";
inline constexpr std::string_view kReasonOwnUnit = "this compilation unit's own";

struct InvocationSummary {
  std::uint64_t index = 0;
  std::string mode;
  bool auto_configured = false;  // "auto"
  std::uint64_t top_files = 0;
  std::vector<project::Define> defines;  // the first 200
  std::uint64_t defines_total = 0;
  std::vector<std::string> undefines;  // the first 200
  std::vector<std::string> incdirs;    // the first 200
  std::uint64_t incdirs_total = 0;
  std::uint64_t lib_dirs = 0;
  std::uint64_t lib_files = 0;
  friend bool operator==(const InvocationSummary&, const InvocationSummary&) = default;
};

// One distinct definition (or the absence of one) seen by a file's references.
struct MacroState {
  bool defined = false;
  std::optional<LineLocation> at;
  bool command_line = false;
  bool predefined = false;
  std::optional<std::string> params;  // "(a, b=1)"
  std::string value;                  // the first 120 characters of the body, "…" when cut
  std::uint64_t count = 0;
  friend bool operator==(const MacroState&, const MacroState&) = default;
};

struct MacroUsage {
  std::string name;
  bool used = false;       // expanded in the file
  bool tested = false;     // referred to otherwise, not as an undef name
  bool undefined = false;  // named by an undef directive in the file
  std::vector<MacroState> seen;  // at most 20, in order of first reference
  std::uint64_t states_cut = 0;
  friend bool operator==(const MacroUsage&, const MacroUsage&) = default;
};

struct IncludeStep {
  std::uint32_t line = 0;
  std::string text;
  std::optional<std::string> resolved;  // file URI
  bool entered = false;
  std::optional<std::string_view> step;  // a kReason* include text
  std::optional<std::pair<std::uint32_t, std::string>> incdir;  // (1-based number, folder)
  std::vector<std::string> shadowed;  // file URIs, at most 200
  friend bool operator==(const IncludeStep&, const IncludeStep&) = default;
};

struct Duplicate {
  std::string_view kind;
  std::string name;
  LineLocation here;
  std::vector<LineLocation> others;  // at most 20
  std::uint64_t others_total = 0;
  std::optional<LineLocation> default_location;  // "default"
  std::string_view rule;
  friend bool operator==(const Duplicate&, const Duplicate&) = default;
};

struct PreprocessingProblem {
  std::string code;
  std::uint32_t line = 0;
  std::string message;
  friend bool operator==(const PreprocessingProblem&, const PreprocessingProblem&) = default;
};

struct ContextDetail {
  std::optional<InvocationSummary> invocation;
  std::vector<MacroUsage> macros;
  std::uint64_t macros_total = 0;
  std::vector<IncludeStep> includes;
  std::uint64_t includes_total = 0;
  bool probes_cut = false;
  std::uint32_t inactive_lines = 0;
  std::vector<Duplicate> duplicates;
  bool duplicates_cut = false;
  std::vector<std::pair<std::string, std::uint64_t>> problem_counts;  // count descending, then code
  bool problems_capped = false;
  std::vector<PreprocessingProblem> preprocessing;
  friend bool operator==(const ContextDetail&, const ContextDetail&) = default;
};

// The limits of an explanation.
inline constexpr std::size_t kMaxListed = 200;        // defines, undefines, incdirs, duplicates, shadowed
inline constexpr std::size_t kMaxMacroNames = 500;
inline constexpr std::size_t kMaxMacroStates = 20;
inline constexpr std::size_t kMaxIncludeSteps = 500;
inline constexpr std::size_t kMaxProbes = 2000;
inline constexpr std::size_t kMaxOthers = 20;
inline constexpr std::size_t kMaxProblems = 500;
inline constexpr std::size_t kMaxPreprocessing = 50;

// How `file` is compiled in `unit`. The unit must exist.
ContextDetail context_explanation(const World& world, UnitId unit, FileId file);

// One state of a macro: `definition` null for the undefined state.
MacroState macro_entry(const World& world, const MacroDefPtr& definition, std::uint64_t count);

// ---- Report ----

struct ContextReport {
  std::string uri;
  bool known = false;
  bool auto_configured = false;  // "auto"
  std::optional<std::string> build_file;
  std::vector<ContextEntry> contexts;  // the first 100 units
  std::uint64_t contexts_total = 0;
  select::ContextState choice = select::ContextState::Default;
  std::optional<ContextEntry> chosen_context;  // a chosen unit past the first 100
  std::optional<select::UnavailableContext> unavailable;
  std::vector<SkipMatch> skip_matches;
  std::optional<ContextDetail> detail;
  friend bool operator==(const ContextReport&, const ContextReport&) = default;
};

inline constexpr std::size_t kMaxEntries = 100;
inline constexpr std::size_t kMaxChain = 64;

// The report of a path; `known` tells whether the store knows it, and `file`
// is its id then (ignored otherwise).
ContextReport compile_contexts(const World& world, std::string_view path, bool known, FileId file);

ContextEntry context_entry(const World& world, UnitId unit, FileId file, std::uint64_t ordinal, bool has_choice,
                           UnitId chosen_unit);

// ---- Include queries ----

struct IncludeResolution {
  std::string name;
  std::string text;  // Markdown sentence
  std::optional<std::string> target;
  Span span;
  friend bool operator==(const IncludeResolution&, const IncludeResolution&) = default;
};

// How the include directive at `offset` of `file` was resolved; none when the
// offset is not on a directive that a unit recorded.
std::optional<IncludeResolution> include_resolution(const World& world, FileId file, std::uint32_t offset);

// The directives that include `file`, each once, in unit then record order.
std::vector<ide::Location> including_files(const World& world, FileId file);

}  // namespace zandrel::context

#endif  // ZANDREL_ANALYSIS_IDE_CONTEXT_CONTEXT_H
