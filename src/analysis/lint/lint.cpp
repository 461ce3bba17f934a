/*
 * Runs a set of lint rules over one file and merges what they report. lint_file and
 * lint_file_with_rules differ in where the rules come from; both go through lint_run, which checks
 * the scope, settles the unit, drops switched-off rules and fetches the facts once for all that
 * remain. Each rule then fills a LintContext of its own, and its contents are moved or added into
 * the shared result. Suppressions and sorting follow once every selected rule has run.
 */
#include "analysis/lint/lint.h"

#include <algorithm>
#include <array>

#include "analysis/lint/facts/facts.h"
#include "analysis/lint/rules/rules.h"
#include "analysis/lint/waivers.h"
#include "analysis/select.h"

namespace zandrel::lint {

namespace {

// Indexed by the numeric value of LintLevel, so the order must match the enum.
constexpr std::array<std::string_view, 5> kLevelNames = {"off", "hint", "info", "warning", "error"};

// The unit to lint in: the given one, else the file's compile context.
std::optional<UnitId> lint_unit_for(const World& world, FileId file, std::optional<UnitId> unit) {
  if (unit) return unit;
  return world::unit_of_file(world, file);
}

// At most one note for the whole run: syntax errors before encrypted code,
// and only when some selected rule reads more than text.
void lint_note_whole_run(const facts::LintFacts& facts, std::span<const rules::Rule* const> selected,
                         FileLintResult& result) {
  const bool reads_syntax = std::any_of(selected.begin(), selected.end(),
                                        [](const rules::Rule* r) { return !r->meta().text_only; });
  if (!reads_syntax) return;
  if (facts.has_syntax_errors)
    result.incomplete.push_back({"lint", "syntax errors in the file"});
  else if (facts.is_protected)
    result.incomplete.push_back({"lint", "encrypted code in the file"});
}

void lint_run_rule(const World& world, FileId file, UnitId unit, const FileScope& scope,
                   const std::shared_ptr<const facts::LintFacts>& facts, const rules::Rule& rule,
                   const RuleSetting& setting, FileLintResult& result) {
  const rules::RuleMeta& meta = rule.meta();
  LintContext context;
  context.world = &world;
  context.facts = facts;
  context.params = setting.params;
  context.meta = &meta;
  context.file = file;
  context.unit = unit;
  context.examples = scope.examples;
  // True when a formatter is named and it is this one; an unset formatter counts as false.
  context.own_formatter = scope.formatter && *scope.formatter == "zandrel";
  context.level = setting.level;

  rule.check(context);

  // The rule ID joins the key, so equal reasons from different rules are counted apart.
  for (const auto& [reason, count] : context.unknown) result.unknown[{meta.id, reason}] += count;
  for (const LintContext::Sample& s : context.samples) result.unknown_samples.push_back({meta.id, s.reason, s.span});
  // A rule stopped early still hands over its findings below; this note marks them as possibly
  // incomplete.
  if (context.stop_reason) result.incomplete.push_back({meta.id, *context.stop_reason});
  result.findings.insert(result.findings.end(), std::make_move_iterator(context.findings.begin()),
                         std::make_move_iterator(context.findings.end()));
}

FileLintResult lint_run(const World& world, FileId file, const FileScope& scope, std::optional<UnitId> given,
                        std::span<const rules::Rule* const> candidates) {
  FileLintResult result;
  // Set before the early returns, so a file that is admitted but has lint disabled, or has no
  // present unit, answers linted as true with no findings.
  result.linted = std::holds_alternative<Linted>(scope.decision);
  if (!result.linted || !scope.enabled) return result;
  const std::optional<UnitId> unit = lint_unit_for(world, file, given);
  if (!unit || world::present_unit(world, *unit) == nullptr) return result;
  result.context = select::context_ref(world, *unit);
  result.unit = unit;

  std::vector<const rules::Rule*> selected;
  for (const rules::Rule* rule : candidates) {
    auto it = scope.rules.find(rule->meta().id);
    // A rule without an entry in the scope is skipped like one set to Off. The lookup in the run
    // loop below relies on this when it dereferences find without a check.
    if (it != scope.rules.end() && it->second.level != LintLevel::Off) selected.push_back(rule);
  }
  // Leaves before the facts are requested, since no rule would read them.
  if (selected.empty()) return result;

  const std::shared_ptr<const facts::LintFacts> facts = facts::file_facts(world, *unit, file);
  // Comes before the rules run so that the whole-run note precedes their own notes.
  lint_note_whole_run(*facts, selected, result);
  for (const rules::Rule* rule : selected)
    lint_run_rule(world, file, *unit, scope, facts, *rule, scope.rules.find(rule->meta().id)->second, result);

  waivers::apply_suppressions(facts->waiver_scan, result.findings);
  // Spans 10-20, 10-15 and 5-30 come out as 5-30, 10-15, 10-20. The stable sort keeps findings
  // with equal span and rule in the order they were reported.
  std::stable_sort(result.findings.begin(), result.findings.end(), [](const Finding& a, const Finding& b) {
    if (a.span.start != b.span.start) return a.span.start < b.span.start;
    if (a.span.end != b.span.end) return a.span.end < b.span.end;
    return a.rule < b.rule;  // bytewise
  });
  return result;
}

}  // namespace

std::string_view level_name(LintLevel level) {
  const auto i = static_cast<std::size_t>(level);
  // A value outside the enum reads as "off" instead of indexing past the table.
  return i < kLevelNames.size() ? kLevelNames[i] : "off";
}

std::optional<LintLevel> level_named(std::string_view name) {
  for (std::size_t i = 0; i < kLevelNames.size(); ++i)
    if (kLevelNames[i] == name) return static_cast<LintLevel>(i);
  return std::nullopt;
}

bool LintContext::step() {
  ++steps;
  // Step 2,000,000 is still allowed and the next one is refused, as is every later one. The first
  // stop reason recorded is kept.
  if (steps > kStepBudget) {
    if (!stop_reason) stop_reason = "budget";
    return false;
  }
  // The flag is read at steps 4096, 8192 and so on, to keep the common step cheap. A rule must
  // stop at the first false: after a cancel seen at step 4096, a call for step 4097 would answer
  // true again.
  if (steps % kCancelPollInterval == 0 && world != nullptr && world->cancel &&
      world->cancel->load(std::memory_order_relaxed)) {
    if (!stop_reason) stop_reason = "cancelled";
    return false;
  }
  return true;
}

FileLintResult lint_file(const World& world, FileId file, const FileScope& scope, std::optional<UnitId> unit) {
  return lint_run(world, file, scope, unit, rules::registry());
}

std::pair<bool, std::uint32_t> waiver_position(const World& world, FileId file, UnitId unit, std::uint32_t offset) {
  const world::SharedSourceFile source = world::source_file(world, file);
  // Without text there is no line to find, so the facts are not requested.
  if (!source || !source->text) return {false, 0};
  return waivers::waiver_line(*source->text, *facts::file_facts(world, unit, file), offset);
}

FileLintResult lint_file_with_rules(const World& world, FileId file, const FileScope& scope,
                                    std::optional<UnitId> unit, std::span<const rules::Rule* const> rules) {
  // The scope still decides: a given rule runs if its ID has an entry there with a level other
  // than Off.
  return lint_run(world, file, scope, unit, rules);
}

}  // namespace zandrel::lint
