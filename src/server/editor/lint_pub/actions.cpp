// The quick fixes offered on lint findings: the fixes the rule proposes, a
// waiver comment at the finding's waiver place and a suppression of the rule
// for the whole file.
//
// The inserted comments hold the placeholder "<reason>" for the user to
// replace; an editor that understands the select-reason command gets it on
// those two actions so that it can select the placeholder right away.
#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "analysis/disk_fs.h"
#include "analysis/ide/ide.h"
#include "analysis/lint/config/config.h"
#include "analysis/lint/lint.h"
#include "server/editor/lint_pub/lint_pub.h"
#include "server/protocol/protocol.h"
#include "server/server.h"

namespace zandrel::lint_pub {

namespace {

// The rules about waivers and suppressions themselves: a waiver or a
// suppression of their findings would only add to what they report.
bool actions_rule_about_comments(std::string_view rule) {
  return rule.starts_with("waiver-") || rule.starts_with("suppression-");
}

// The 0-based line holding `offset`.
std::uint32_t actions_line_of(const span::LineIndex& index, std::uint32_t offset) {
  const auto& starts = index.line_starts;
  const auto after = std::upper_bound(starts.begin(), starts.end(), offset);
  return after == starts.begin() ? 0 : static_cast<std::uint32_t>(after - starts.begin() - 1);
}

// One action inserting `text` at `offset` of the file; none when no
// workspace edit can be built for it.
std::optional<boost::json::object> actions_insertion(const world::World& world, FileId file, std::uint32_t offset,
                                                     std::string text, std::string title,
                                                     const std::optional<boost::json::object>& diagnostic) {
  std::vector<ide::SpanEdit> edits;
  edits.emplace_back(Span{file, offset, offset}, std::move(text));
  std::optional<ide::WorkspaceEdit> edit = ide::workspace_edit(world, std::move(edits));
  if (!edit) return std::nullopt;
  server::CodeAction action;
  action.title = std::move(title);
  action.kind = server::kQuickFixKind;
  action.diagnostic = diagnostic;
  action.edit = std::move(*edit);
  return server::code_action_to_json(action);
}

}  // namespace

std::vector<boost::json::object> code_actions(const world::World& world, config::LintConfigStore& store, FileId file,
                                              std::uint32_t start, std::uint32_t end, bool select_reason) {
  std::vector<boost::json::object> out;
  const disk_fs::Disk disk;
  const lint::FileScope scope = lint::file_decision(world, store, disk, file);
  if (!std::holds_alternative<lint::Linted>(scope.decision)) return out;
  const world::SharedSourceFile source = world::source_file(world, file);
  if (!source || !source->text) return out;
  const span::LineIndex& lines = world::init_line_index(*source);
  const std::string_view text = *source->text;
  const std::string uri = ide::file_url(world::store_path(world, file));
  // The same run as the file's diagnostics, so that the actions match them.
  const lint::FileLintResult result = lint::lint_file(world, file, scope);

  std::vector<std::pair<std::string_view, std::uint32_t>> waived_lines;  // (rule, line of the finding's start)
  std::vector<std::string_view> suppressed_rules;
  for (const lint::Finding& finding : result.findings) {
    if (finding.suppressed) continue;
    if (finding.span.start > end || finding.span.end < start) continue;
    const rules::RuleMeta* meta = rules::find_rule(finding.rule);
    if (meta == nullptr) continue;
    const std::optional<boost::json::object> diagnostic = finding_diagnostic(world, finding);

    for (const lint::LintFix& fix : finding.fixes) {
      std::vector<ide::SpanEdit> edits;
      edits.reserve(fix.edits.size());
      for (const lint::LintEdit& e : fix.edits) edits.emplace_back(e.span, e.new_text);
      std::optional<ide::WorkspaceEdit> edit = ide::workspace_edit(world, std::move(edits));
      if (!edit) continue;
      server::CodeAction action;
      action.title = fix.title;
      action.kind = server::kQuickFixKind;
      action.diagnostic = diagnostic;
      action.edit = std::move(*edit);
      action.preferred = fix.preferred;
      out.push_back(server::code_action_to_json(action));
    }
    if (actions_rule_about_comments(meta->id)) continue;

    if (result.unit) {
      const std::uint32_t line = actions_line_of(lines, finding.span.start);
      const auto [covers, at] = lint::waiver_position(world, file, *result.unit, finding.span.start);
      const std::pair<std::string_view, std::uint32_t> place{meta->id, line};
      if (covers && at <= text.size() &&
          std::find(waived_lines.begin(), waived_lines.end(), place) == waived_lines.end()) {
        waived_lines.push_back(place);
        const std::string_view id = meta->guide.empty() ? meta->id : meta->guide.front();
        std::string comment = leading_indent(text.substr(at));
        comment.append("// ").append(id).append(" waived: <reason>\n");
        std::string title = "Waive ";
        title.append(id).append(" here");
        if (auto action = actions_insertion(world, file, at, std::move(comment), std::move(title), diagnostic)) {
          if (select_reason) (*action)["command"] = select_reason_command(uri, line);
          out.push_back(std::move(*action));
        }
      }
    }

    if (std::find(suppressed_rules.begin(), suppressed_rules.end(), meta->id) == suppressed_rules.end()) {
      suppressed_rules.push_back(meta->id);
      std::string comment = "// zandrel-lint: disable-file=";
      comment.append(meta->id).append(" <reason>\n");
      std::string title = "Turn ";
      title.append(meta->id).append(" off in this file");
      if (auto action = actions_insertion(world, file, 0, std::move(comment), std::move(title), diagnostic)) {
        if (select_reason) (*action)["command"] = select_reason_command(uri, 0);
        out.push_back(std::move(*action));
      }
    }
  }
  return out;
}

std::string leading_indent(std::string_view text) {
  // Spaces and tabs are single bytes that never occur inside a longer UTF-8
  // sequence, so a byte scan stops at the first other character.
  const std::size_t n = text.find_first_not_of(" \t");
  return std::string(text.substr(0, n == std::string_view::npos ? text.size() : n));
}

boost::json::object select_reason_command(std::string_view uri, std::uint32_t line) {
  boost::json::object out;
  out["title"] = "Select the reason";
  out["command"] = server::kSelectReasonCommand;
  out["arguments"] = boost::json::array{boost::json::string(uri), line};
  return out;
}

}  // namespace zandrel::lint_pub
