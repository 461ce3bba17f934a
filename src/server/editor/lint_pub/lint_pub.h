// The lint settings the editor gives (the `lint` member of its settings),
// the server's lint publisher (the lint configuration store in use, the cache
// of lint baseline files and the flag that marks cached configurations stale)
// and the lint diagnostics of one file: findings, notes on findings not shown
// or a run that did not finish, and the problems of the lint.json files.
//
// Every diagnostic made here has the source "zandrel-lint". A document's lint
// diagnostics follow its problems and are capped so that both together stay
// within `kLintDiagnosticCap`.
//
// Layout: lint_pub.cpp (settings, the store and the caches), file.cpp
// (the lint of one file and its diagnostics), actions.cpp (the quick
// fixes offered on findings: the rule's own, a waiver, a file suppression).
#ifndef ZANDREL_SERVER_EDITOR_LINT_PUB_LINT_PUB_H
#define ZANDREL_SERVER_EDITOR_LINT_PUB_LINT_PUB_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "analysis/lint/rules/rules.h"
#include "analysis/world/world.h"

namespace boost::json {
class value;
}

// Records of the lint engine, defined there.
namespace zandrel::config {
struct LintConfigStore;
struct LintConfig;
struct ConfigProblem;
}  // namespace zandrel::config
namespace zandrel::baseline {
struct Baseline;
}
namespace zandrel::lint {
struct Finding;
}

namespace zandrel::lint_pub {

// The rulesets belong to the lint rules.
using rules::Ruleset;
using rules::ruleset_name;
using rules::ruleset_named;

// The lint settings of the editor. Equal when `enable` is equal and both
// ruleset lists are absent or hold the same elements in the same order (an
// empty list differs from an absent one).
struct LintClientSettings {
  bool enable = true;
  std::optional<std::vector<Ruleset>> rulesets;
  bool operator==(const LintClientSettings&) const = default;
};

// What was read from one lint baseline file.
struct BaselineCacheEntry {
  // Size and last-write time when the file was read; none when the file
  // system gave no metadata.
  struct Stamp {
    std::uint64_t size = 0;
    std::uint64_t modified_ns = 0;  // since the Unix epoch
    bool operator==(const Stamp&) const = default;
  };
  std::optional<Stamp> stamp;
  // None when the file was unreadable, not UTF-8 or no valid baseline.
  // Shared: matching findings against it copies nothing.
  std::shared_ptr<const baseline::Baseline> baseline;
};

// Baseline paths compared component by component.
struct BaselinePathHash {
  std::size_t operator()(const std::string& path) const;
};
struct BaselinePathEqual {
  bool operator()(const std::string& a, const std::string& b) const;
};

// One per server, shared by the server state, the problem-check jobs and the
// code-action handler. Lock order: `store_lock` before `baseline_lock`.
struct LintPublisher {
  std::mutex store_lock;
  std::shared_ptr<config::LintConfigStore> store;  // none until lint is first enabled
  std::mutex baseline_lock;
  boost::unordered_flat_map<std::string, BaselineCacheEntry, BaselinePathHash, BaselinePathEqual> baselines;
  std::atomic<bool> configs_stale{false};
};

// The lint configuration store to lint with under `settings` for the project
// root `root`; none when lint is switched off. The caller keeps the store for
// the whole job it starts.
std::shared_ptr<config::LintConfigStore> update_settings(LintPublisher& publisher, std::string_view root,
                                                         const LintClientSettings& settings);

// Drops the store's cached configurations (the store itself stays, its
// generation rises) and every cached baseline file, so that the next lint
// reads them again. `configs_stale` stays as it is.
void reset(LintPublisher& publisher);

// ---- Lint diagnostics of one file ------------------------------------------------------

// The lint diagnostics of a document and its problems together stay within
// this; never more lint diagnostics than this either.
inline constexpr std::uint64_t kLintDiagnosticCap = 500;
inline constexpr std::string_view kLintSource = "zandrel-lint";
// The code of every lint note, and of every lint.json problem.
inline constexpr std::string_view kNoteCode = "lint-incomplete";
inline constexpr std::string_view kConfigProblemCode = "lint-config";
// Appended to the documentation address and the rule ID.
inline constexpr std::string_view kDocsSuffix = ".md";
inline constexpr std::string_view kLintFailedNote = "Lint failed on this file (see the Zandrel log)";
// The crash guard's feature name for the lint of one file.
inline constexpr std::string_view kLintFeature = "lint";

// The lint result of one document: the findings shown in display order,
// notes on the run (that it did not finish, or failed) and how many visible
// findings the cap left out.
struct LintPublishResult {
  boost::json::array diagnostics;
  boost::json::array notes;
  std::uint64_t hidden = 0;
};

// Lints one file under `store` and turns at most min(`limit`, the cap)
// visible findings into diagnostics: waived and suppressed findings are
// dropped, findings the file's baseline lists come last with severity hint.
// A file that is not linted gives an empty result. Reads the baseline through
// the publisher's cache; a baseline found changed on disk sets
// `configs_stale`.
LintPublishResult publish_file(const world::World& world, LintPublisher& publisher,
                               const std::shared_ptr<config::LintConfigStore>& store, FileId file,
                               std::uint64_t limit);

// The diagnostic of a finding; none when its span has no editor range, its
// rule is not registered or its level is off. The message carries the rule's
// first style-guide reference, when it has one, in parentheses.
std::optional<boost::json::object> finding_diagnostic(const world::World& world, const lint::Finding& finding);

// An information diagnostic at the start of the file with code
// "lint-incomplete".
boost::json::object note_diagnostic(std::string_view message);

// The result as one list: its diagnostics, then the note on hidden findings
// when there are any (naming the problem limit when `limit_reached`), then
// its notes.
boost::json::array limit_note(LintPublishResult result, bool limit_reached);

// The URI of a lint.json and its problems as diagnostics: those found when it
// was read, then the config-without-reason warnings.
std::pair<std::string, boost::json::array> config_problems(config::LintConfigStore& store,
                                                           const config::LintConfig& config);

// Each problem over the configuration's own text, in order.
boost::json::array config_problems_to_diagnostics(const std::vector<config::ConfigProblem>& problems,
                                                  std::string_view text);
boost::json::object config_problem_diagnostic(const config::ConfigProblem& problem, const span::LineIndex& index,
                                              std::string_view text);

// ---- Quick fixes of findings -------------------------------------------------------------

// The lint quick fixes of the byte range [start, end] of a document, for every
// visible finding that touches it (an empty range at either end of a finding
// selects it), in the lint result's order: the rule's own fixes, then "Waive
// {} here" (once per rule and line of the finding's start, only when the
// result names its unit and the line has a waiver place), then "Turn {} off
// in this file" (once per rule). Findings of the rules about waivers and
// suppressions offer only their own fixes; a rule that is not registered
// offers nothing. Each action is a protocol `CodeAction` of kind "quickfix";
// with `select_reason` the waiver and the suppression carry
// `select_reason_command`. Empty for a file that is not linted or has no text.
// Anything whose workspace edit cannot be built is left out on its own.
std::vector<boost::json::object> code_actions(const world::World& world, config::LintConfigStore& store, FileId file,
                                              std::uint32_t start, std::uint32_t end, bool select_reason);

// The run of spaces and tabs that starts `text` (a form feed or any other
// character ends it).
std::string leading_indent(std::string_view text);

// {title: "Select the reason", command: "zandrel.lint.selectReason",
// arguments: [uri, line]}: lets the editor select the "<reason>" placeholder
// the waiver or suppression just inserted on that 0-based line.
boost::json::object select_reason_command(std::string_view uri, std::uint32_t line);

}  // namespace zandrel::lint_pub

namespace zandrel::server {

// Reads the member "lint" of the editor settings object. Never fails: any
// shape other than the expected one gives the default (enabled, no rulesets).
lint_pub::LintClientSettings lint_settings_from_json(const boost::json::value& value);

// Whether the path names a file with the extension "json" (exactly) lying
// directly in a folder named ".zandrel" (exactly): a lint or format
// configuration file.
bool is_config_json_path(std::string_view path);

// What a problem check hands to the lint of each file.
struct LintContextRef {
  std::shared_ptr<config::LintConfigStore> store;  // none: lint is off
  std::shared_ptr<const world::World> world;
  std::shared_ptr<lint_pub::LintPublisher> publisher;
  // Runs inside the guarded lint of each file, before it; tests use it to
  // make the lint fail.
  std::function<void(FileId)> before_lint;
};

// The lint diagnostics of a document that already holds `used` diagnostics:
// empty when lint is off; when the lint failed, only the note that says so.
lint_pub::LintPublishResult lint_one_file(const LintContextRef& context, FileId file, std::uint64_t used);

// `lint_pub::publish_file` under the crash guard ("lint"), which only logs:
// no internal-error report reaches the editor. None when it failed.
std::optional<lint_pub::LintPublishResult> run_lint(const LintContextRef& context, FileId file,
                                                    std::uint64_t limit);

}  // namespace zandrel::server

#endif  // ZANDREL_SERVER_EDITOR_LINT_PUB_LINT_PUB_H
