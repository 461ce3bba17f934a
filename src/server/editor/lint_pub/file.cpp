// The lint of one file as editor diagnostics: the run under the crash guard,
// the baseline read through the publisher's cache, the order and cap of the
// findings, the notes, and the problems of the lint.json files.
#include <fmt/format.h>

#include <boost/url/parse.hpp>

#include <algorithm>
#include <numeric>
#include <string>
#include <utility>
#include <variant>

#include "analysis/disk_fs.h"
#include "analysis/ide/ide.h"
#include "analysis/lint/baseline.h"
#include "analysis/lint/config/config.h"
#include "analysis/lint/lint.h"
#include "project/fsx.h"
#include "server/crash.h"
#include "server/lint_cmd/lint_cmd.h"
#include "server/editor/lint_pub/lint_pub.h"
#include "server/protocol/protocol.h"

namespace zandrel::lint_pub {

namespace {

// The cached baseline of `path`, read again when its size or last-write time
// changed. No lock is held while the file is read.
std::shared_ptr<const baseline::Baseline> lint_file_baseline(LintPublisher& publisher, const std::string& path) {
  // The stamp is taken before the text is read. If the file changes in between, the entry keeps
  // the older stamp, so the next call sees a difference and reads again instead of keeping
  // outdated content.
  std::optional<BaselineCacheEntry::Stamp> stamp;
  if (const auto meta = fsx::metadata(path)) stamp = BaselineCacheEntry::Stamp{meta->size, meta->modified_ns};
  {
    std::lock_guard guard(publisher.baseline_lock);
    if (const auto it = publisher.baselines.find(path); it != publisher.baselines.end()) {
      // An unreadable or invalid file is not read again while it stays the same.
      if (it->second.stamp == stamp) return it->second.baseline;
      // Changed on disk: the configurations that checked it are stale too.
      publisher.configs_stale.store(true);
    }
  }
  // Stays null when reading or parsing fails. The null is cached with the stamp like a real
  // baseline, and publish_file then treats no finding as accepted.
  std::shared_ptr<const baseline::Baseline> read;
  if (std::optional<std::string> text = disk_fs::read_utf8_text(path)) {
    if (Result<baseline::Baseline> parsed = baseline::read_baseline(*text)) {
      read = std::make_shared<const baseline::Baseline>(std::move(parsed).value());
    }
  }
  std::lock_guard guard(publisher.baseline_lock);
  // Two jobs may read the same path at once, since the lock was released in between. The later one
  // replaces the entry, while each job returns the baseline it read itself.
  publisher.baselines.insert_or_assign(path, BaselineCacheEntry{stamp, read});
  return read;
}

// The diagnostic's severity of a lint level; none for `off`.
std::optional<int> lint_file_severity(lint::LintLevel level) {
  // The numbers are the severities of the Language Server Protocol, where 1 is the most serious.
  // Off leaves the switch without a number, which makes finding_diagnostic drop the finding.
  switch (level) {
    case lint::LintLevel::Error:
      return 1;
    case lint::LintLevel::Warning:
      return 2;
    case lint::LintLevel::Info:
      return 3;
    case lint::LintLevel::Hint:
      return 4;
    case lint::LintLevel::Off:
      break;
  }
  return std::nullopt;
}

}  // namespace

LintPublishResult publish_file(const world::World& world, LintPublisher& publisher,
                               const std::shared_ptr<config::LintConfigStore>& store, FileId file,
                               std::uint64_t limit) {
  LintPublishResult out;
  const disk_fs::Disk disk;
  const lint::FileScope scope = lint::file_decision(world, *store, disk, file);
  if (!std::holds_alternative<lint::Linted>(scope.decision)) return out;
  const lint::FileLintResult result = lint::lint_file(world, file, scope);

  // These pointers refer to elements of result.findings, so result must outlive them and its
  // vector must not change.
  std::vector<const lint::Finding*> visible;
  for (const lint::Finding& finding : result.findings)
    if (!finding.suppressed) visible.push_back(&finding);

  // Runs parallel to visible: the flag at index i belongs to visible[i]. The keys below are pushed
  // in that same order, and the flags that replace this vector are read by the same index.
  std::vector<bool> in_baseline(visible.size(), false);
  // finding_key needs the unit, so without one no baseline is applied and findings keep the
  // severity of their own level. With nothing visible the baseline file isn't read at all.
  if (scope.baseline && result.unit && !visible.empty()) {
    if (const auto accepted = lint_file_baseline(publisher, *scope.baseline)) {
      std::vector<baseline::Fingerprint> keys;
      keys.reserve(visible.size());
      for (const lint::Finding* finding : visible)
        keys.push_back(baseline::finding_key(world, *result.unit, *finding, store->root));
      in_baseline = baseline::apply_baseline_published(*accepted, keys);
    }
  }

  // Findings the baseline lists go last, each group in the run's order.
  std::vector<std::size_t> order(visible.size());
  // Indices are reordered rather than findings, so that in_baseline still matches. With flags
  // {true, false, false} the order becomes {1, 2, 0}; a partition that isn't stable could also
  // swap 1 and 2.
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_partition(order.begin(), order.end(), [&](std::size_t i) { return !in_baseline[i]; });

  // With 5 visible findings and a limit of 3, three slots are taken and hidden becomes 2. A limit
  // of 0 shows nothing and counts every visible finding as hidden.
  const std::uint64_t shown = std::min(limit, kLintDiagnosticCap);
  const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(shown, order.size()));
  for (std::size_t k = 0; k < taken; ++k) {
    const std::size_t i = order[k];
    // A finding without a diagnostic still takes its slot.
    std::optional<boost::json::object> diagnostic = finding_diagnostic(world, *visible[i]);
    if (!diagnostic) continue;
    // Overrides the severity of the finding's own level with hint, whatever that level was.
    if (in_baseline[i]) (*diagnostic)["severity"] = 4;
    out.diagnostics.push_back(std::move(*diagnostic));
  }
  // The comparison comes first because both values are unsigned: subtracting a larger shown would
  // wrap around to a huge count.
  out.hidden = visible.size() > shown ? visible.size() - shown : 0;

  // Only the first reason is reported, so a run that was cut short in several places still adds a
  // single note.
  if (!result.incomplete.empty()) {
    const lint::IncompleteNote& first = result.incomplete.front();
    out.notes.push_back(note_diagnostic(fmt::format(
        "Lint did not finish checking this file ({}: {}); some findings may be missing", first.what, first.reason)));
  }
  return out;
}

// Used by publish_file for the published list and by code_actions for the diagnostic attached to a
// quick fix, so a change here shows up in both.
std::optional<boost::json::object> finding_diagnostic(const world::World& world, const lint::Finding& finding) {
  const rules::RuleMeta* meta = rules::find_rule(finding.rule);
  if (meta == nullptr) return std::nullopt;
  const std::optional<int> severity = lint_file_severity(finding.level);
  if (!severity) return std::nullopt;
  const std::optional<ide::Range> range = ide::span_range(world, finding.span);
  if (!range) return std::nullopt;

  boost::json::object out;
  out["code"] = meta->id;
  const std::string href = fmt::format("{}{}{}", lint_cmd::kDocsBase, meta->id, kDocsSuffix);
  // The link is optional: if the composed address doesn't parse as a URI, the diagnostic goes out
  // without it.
  if (boost::urls::parse_uri(href)) out["codeDescription"] = boost::json::object{{"href", href}};
  out["message"] = meta->guide.empty() ? finding.message : fmt::format("{} ({})", finding.message, meta->guide[0]);
  out["range"] = server::range_to_json(*range);
  boost::json::array related;
  for (const lint::RelatedLocation& r : finding.related) {
    // A related place without an editor location is skipped on its own. If none is left, the
    // member is omitted rather than sent as an empty array.
    if (const std::optional<ide::Location> location = ide::span_location(world, r.span)) {
      related.push_back(boost::json::object{{"location", server::location_to_json(*location)}, {"message", r.message}});
    }
  }
  if (!related.empty()) out["relatedInformation"] = std::move(related);
  out["severity"] = *severity;
  out["source"] = kLintSource;
  return out;
}

boost::json::object note_diagnostic(std::string_view message) {
  boost::json::object out;
  out["code"] = kNoteCode;
  out["message"] = message;
  out["range"] = server::range_to_json(ide::Range{});
  out["severity"] = 3;
  out["source"] = kLintSource;
  return out;
}

// Takes the result by value so that the arrays can be moved out of it. Moving the diagnostics
// leaves hidden and notes intact for the steps below.
boost::json::array limit_note(LintPublishResult result, bool limit_reached) {
  boost::json::array out = std::move(result.diagnostics);
  if (result.hidden > 0) {
    out.push_back(note_diagnostic(
        limit_reached
            ? fmt::format("Lint: {} findings in this file are not shown (the problem limit, zandrel.maxProblems, is "
                          "reached)",
                          result.hidden)
            : fmt::format("Lint: {} more findings in this file are not shown", result.hidden)));
  }
  for (boost::json::value& note : result.notes) out.push_back(std::move(note));
  return out;
}

std::pair<std::string, boost::json::array> config_problems(config::LintConfigStore& store,
                                                           const config::LintConfig& config) {
  // A copy, because config is const and the warnings found now are added to this answer only, not
  // to the stored configuration.
  std::vector<config::ConfigProblem> problems = config.problems;
  const disk_fs::Disk disk;
  for (config::ConfigProblem& p : config::config_without_reason(store, disk, config)) problems.push_back(std::move(p));
  // The view points into config's own string and is valid only as long as config is. A
  // configuration without text is treated as empty text.
  const std::string_view text = config.text ? std::string_view(*config.text) : std::string_view();
  return {ide::file_url(config.path), config_problems_to_diagnostics(problems, text)};
}

boost::json::array config_problems_to_diagnostics(const std::vector<config::ConfigProblem>& problems,
                                                  std::string_view text) {
  // Built once and shared by the whole list. The index, the text and the problems' offsets must
  // belong to the same content, or the ranges point to the wrong places.
  const span::LineIndex index = span::line_index(text);
  boost::json::array out;
  for (const config::ConfigProblem& p : problems) out.push_back(config_problem_diagnostic(p, index, text));
  return out;
}

boost::json::object config_problem_diagnostic(const config::ConfigProblem& problem, const span::LineIndex& index,
                                              std::string_view text) {
  boost::json::object out;
  out["code"] = kConfigProblemCode;
  out["message"] = problem.message;
  out["range"] = server::range_to_json(
      ide::Range{span::position_at(index, text, problem.start), span::position_at(index, text, problem.end)});
  // A warning gets 2 and any other problem 1, on the same scale as lint_file_severity.
  out["severity"] = problem.warning ? 2 : 1;
  out["source"] = kLintSource;
  return out;
}

}  // namespace zandrel::lint_pub

namespace zandrel::server {

// Dereferences the world and the publisher without a check, and publish_file does the same with
// the store, so the caller must make sure that all three are set, as lint_one_file does.
std::optional<lint_pub::LintPublishResult> run_lint(const LintContextRef& context, FileId file,
                                                    std::uint64_t limit) {
  // No sink: a failed lint is logged, and the document says so in a note.
  return crash::guard(lint_pub::kLintFeature, nullptr, [&] {
    // The hook is optional, and calling an empty std::function would throw.
    if (context.before_lint) context.before_lint(file);
    return lint_pub::publish_file(*context.world, *context.publisher, context.store, file, limit);
  });
}

lint_pub::LintPublishResult lint_one_file(const LintContextRef& context, FileId file, std::uint64_t used) {
  if (!context.store || !context.world || !context.publisher) return {};
  // With 480 diagnostics used, 20 remain. At 500 or more the limit is 0, tested first because the
  // unsigned subtraction would wrap. The file is still linted then, so that hidden can tell how
  // many findings were left out.
  const std::uint64_t limit = used >= lint_pub::kLintDiagnosticCap ? 0 : lint_pub::kLintDiagnosticCap - used;
  if (std::optional<lint_pub::LintPublishResult> result = run_lint(context, file, limit)) return std::move(*result);
  lint_pub::LintPublishResult failed;
  failed.notes.push_back(lint_pub::note_diagnostic(lint_pub::kLintFailedNote));
  return failed;
}

}  // namespace zandrel::server
