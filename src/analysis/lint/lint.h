// The lint run of one file: the shared lint records (levels, findings and
// their fixes, a file's lint scope, the per-rule run context with its step
// budget) and `lint::lint_file`, which runs the selected rules of the registry
// over one file of a snapshot and hands back sorted findings, notes on why the
// run may be incomplete and the places the rules could not decide.
//
// Layout: lint.h (this run and its records), facts/facts.h (what the rules share
// about a file and a snapshot), waivers.h (waiver and suppression comments),
// rules/rules.h (the rule interface, registry and reporting).
//
// A run takes no lock of its own: the snapshot is immutable, the facts come
// shared and read-only from the snapshot's lint caches, rules are stateless
// and each `LintContext` belongs to the one thread that runs its rule.
#ifndef ZANDREL_ANALYSIS_LINT_LINT_H
#define ZANDREL_ANALYSIS_LINT_LINT_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/world/world.h"
#include "syntax/span.h"

namespace zandrel::facts {
struct LintFacts;
}

namespace zandrel::rules {
enum class Ruleset : std::uint8_t;
struct RuleMeta;
class Rule;
}  // namespace zandrel::rules

namespace zandrel::config {
struct LintConfigStore;
}
namespace zandrel::disk_fs {
class FileAccess;
}

namespace zandrel::lint {

using world::UnitId;
using world::World;

// Ordered: a higher level is more severe.
enum class LintLevel : std::uint8_t { Off = 0, Hint = 1, Info = 2, Warning = 3, Error = 4 };

// "off", "hint", "info", "warning", "error".
std::string_view level_name(LintLevel level);
// The level of an exact (case-sensitive) name.
std::optional<LintLevel> level_named(std::string_view name);

struct RelatedLocation {
  Span span;
  std::string message;
  friend bool operator==(const RelatedLocation&, const RelatedLocation&) = default;
};

struct LintEdit {
  Span span;  // the bytes to replace
  std::string new_text;
  friend bool operator==(const LintEdit&, const LintEdit&) = default;
};

struct LintFix {
  std::string title;
  std::vector<LintEdit> edits;
  bool preferred = false;  // the fix an editor offers first
  friend bool operator==(const LintFix&, const LintFix&) = default;
};

// One lint finding. `rule` and `subcheck` point at the static texts of the
// rule's metadata; `span` always lies in the linted file.
struct Finding {
  std::string message;
  std::vector<RelatedLocation> related;
  std::vector<LintFix> fixes;
  // The covering waiver or suppression rendered back as text; none when
  // nothing covers the finding.
  std::optional<std::string> suppressed;
  std::string_view rule;
  std::optional<std::string_view> subcheck;
  Span span;
  LintLevel level = LintLevel::Warning;
  friend bool operator==(const Finding&, const Finding&) = default;
};

// Parameter values of one rule, by parameter name.
using ParamValues = std::map<std::string, std::int64_t, std::less<>>;

// Where an effective setting came from. `path` and `offset` (the byte offset
// of the key or entry in that lint.json) are set for `ConfigFile` only.
struct SettingOrigin {
  enum class Kind : std::uint8_t { Default, EditorSettings, CommandLine, ConfigFile };
  Kind kind = Kind::Default;
  std::string path;
  std::uint32_t offset = 0;
  friend bool operator==(const SettingOrigin&, const SettingOrigin&) = default;
};

// The effective setting of one rule for one file.
struct RuleSetting {
  LintLevel level = LintLevel::Off;
  SettingOrigin origin;
  ParamValues params;  // empty unless a configuration gives parameters
  friend bool operator==(const RuleSetting&, const RuleSetting&) = default;
};

// One entry of a lint.json "overrides" list that applied to the file.
struct AppliedOverride {
  std::string config;      // the lint.json that holds it
  std::uint32_t offset = 0;  // of the override object in that file
  std::optional<std::string> reason;
  friend bool operator==(const AppliedOverride&, const AppliedOverride&) = default;
};

// The file is linted; `origin` is the "owned" or "include" entry that admitted it.
struct Linted {
  SettingOrigin origin;
  friend bool operator==(const Linted&, const Linted&) = default;
};
struct NotLinted {
  std::string reason;
  friend bool operator==(const NotLinted&, const NotLinted&) = default;
};
using FileDecision = std::variant<Linted, NotLinted>;

// Why a file is not linted, fixed before its configuration is read.
inline constexpr std::string_view kBuiltInReason = "built in";
// The UVM library is left out unless an "include" entry takes it in; the
// reason says how.
inline constexpr std::string_view kUvmLibraryReason =
    "part of the UVM library: add \"include\": [\".\"] to lint.json to lint it";
inline constexpr std::string_view kOutsideLinkReason = "reached through a link to a folder outside the project";
// Why a file is not linted when no owned folder holds it.
inline constexpr std::string_view kOutsideOwnedReason = "outside the owned folders";

// The lint settings and decision of one file.
struct FileScope {
  std::vector<zandrel::rules::Ruleset> rulesets;
  SettingOrigin rulesets_origin;
  std::vector<AppliedOverride> overrides;  // in the order applied
  std::optional<std::string> baseline;     // resolved against its configuration's folder
  std::optional<std::string> formatter;
  FileDecision decision;
  // One entry per registered rule, by rule ID.
  std::map<std::string, RuleSetting, std::less<>> rules;
  bool enabled = true;    // the caller's settings switch lint on
  bool examples = false;  // the style guide's example exceptions apply
};

struct UnknownSample {
  std::string_view rule;
  std::string_view reason;
  Span span;
  friend bool operator==(const UnknownSample&, const UnknownSample&) = default;
};

// Why findings may be missing: `what` is "lint" (the whole run) or a rule ID.
struct IncompleteNote {
  std::string_view what;
  std::string_view reason;
  friend bool operator==(const IncompleteNote&, const IncompleteNote&) = default;
};

// Steps one rule may take on one file.
inline constexpr std::uint64_t kStepBudget = 2'000'000;
// The cancel flag is read on every step that is a multiple of this.
inline constexpr std::uint64_t kCancelPollInterval = 4096;
// Undecidable places kept as samples per rule run.
inline constexpr std::size_t kMaxUnknownSamples = 20;

// The state of one rule's run over one file. Made fresh for every rule; the
// rule reports into it through `rules::report` and friends.
struct LintContext {
  std::vector<Finding> findings;  // in report order
  struct Sample {
    std::string_view reason;
    Span span;
  };
  std::vector<Sample> samples;  // at most kMaxUnknownSamples
  const World* world = nullptr;
  std::shared_ptr<const facts::LintFacts> facts;  // shared by every rule of the run
  ParamValues params;
  const rules::RuleMeta* meta = nullptr;  // the running rule's static metadata
  // Per reason text, the places the rule could not decide.
  std::map<std::string_view, std::uint32_t> unknown;
  std::uint64_t steps = 0;
  std::optional<std::string_view> stop_reason;  // "budget" or "cancelled"
  FileId file = 0;
  UnitId unit = 0;
  bool examples = false;
  bool own_formatter = false;  // the scope names this product's formatter
  LintLevel level = LintLevel::Warning;

  // Counts one step of the rule and answers whether it may go on. A rule
  // told no returns at once; what it reported before stays.
  bool step();
};

// What `lint_file` answers for one file.
struct FileLintResult {
  std::vector<Finding> findings;  // sorted by span start, span end, rule ID bytes
  std::vector<UnknownSample> unknown_samples;  // rule by rule in run order
  std::vector<IncompleteNote> incomplete;      // a "lint" note, if any, comes first
  std::optional<world::ContextRef> context;    // the compile context linted in
  std::optional<UnitId> unit;
  std::map<std::pair<std::string_view, std::string_view>, std::uint32_t> unknown;  // (rule, reason)
  bool linted = false;
};

// The scope of a file of the snapshot under the store's configurations: a
// built-in file, a file of the UVM library or one that a folder link leads
// out of the project comes with its fixed reason, which `config::decide_file`
// keeps for a file inside the owned folders.
FileScope file_decision(const World& world, config::LintConfigStore& store, const disk_fs::FileAccess& files,
                        FileId file);

// Runs the rules of the registry that the scope does not switch off over the
// file, in the given unit or else the file's compile context. Safe to call
// concurrently for different files.
FileLintResult lint_file(const World& world, FileId file, const FileScope& scope,
                         std::optional<UnitId> unit = std::nullopt);

// Where a waiver comment for a finding that starts at `offset` goes: the
// start of the offset's line, and whether a waiver placed there covers the
// offset (false, and the line start meaningless, when the snapshot has no
// text for the file).
std::pair<bool, std::uint32_t> waiver_position(const World& world, FileId file, UnitId unit, std::uint32_t offset);

// The same run with the given rules in place of the registry. Each rule's
// setting is looked up in the scope under its metadata's ID. For tests.
FileLintResult lint_file_with_rules(const World& world, FileId file, const FileScope& scope,
                                    std::optional<UnitId> unit, std::span<const rules::Rule* const> rules);

}  // namespace zandrel::lint

#endif  // ZANDREL_ANALYSIS_LINT_LINT_H
