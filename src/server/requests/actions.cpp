// The code-action handler: the actions offered for a range of a document,
// gathered from their sources in a fixed order and written as the
// protocol's `CodeAction` records.
//
// The sources are asked once each: the fixes of the problems that touch the
// whole range first, then the lint fixes of the findings there (when the job
// got a lint configuration store), then the rewrites offered at the range's
// start (the
// class's pure virtual methods to implement, then the connection rewrites of
// the instance there). Both rewrite sources are computed before either is
// used. An action survives only when its kind is asked for, every edit
// outside the request's own document lands in a file the user may edit
// (`ide::in_workspace`), and its edits convert into a workspace edit; a
// dropped action never costs the others their place.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "analysis/ide/actions.h"
#include "analysis/ide/ide.h"
#include "analysis/ide/instances/instances.h"
#include "analysis/ide/overrides/overrides.h"
#include "base/panic.h"
#include "server/crash.h"
#include "server/loop/diagnostics.h"
#include "server/editor/lint_pub/lint_pub.h"
#include "server/protocol/protocol.h"
#include "server/shared.h"
#include "server/dispatch/spawn.h"
#include "server/protocol/transport.h"

namespace zandrel::server {

namespace json = boost::json;

namespace {

// Whether the `only` list of a request admits an action kind; no list admits
// every kind.
bool actions_kind_wanted(const std::optional<std::vector<std::string>>& only, std::string_view kind) {
  if (!only) return true;
  return std::any_of(only->begin(), only->end(),
                     [&](const std::string& requested) { return code_action_kind_admits(requested, kind); });
}

// Whether every edit stays in the request's document or in a file the user
// may edit. The membership test reads the disk, so each other file is asked
// once.
template <class Edits, class SpanOf>
bool actions_edits_allowed(const world::World& world, FileId request_file, const Edits& edits, SpanOf span_of) {
  std::vector<FileId> allowed;
  for (const auto& edit : edits) {
    const FileId file = span_of(edit).file;
    if (file == request_file || std::find(allowed.begin(), allowed.end(), file) != allowed.end()) continue;
    if (!ide::in_workspace(world, file)) return false;
    allowed.push_back(file);
  }
  return true;
}

std::vector<ide::SpanEdit> actions_span_edits(const std::vector<instances::SourceEdit>& edits) {
  std::vector<ide::SpanEdit> out;
  out.reserve(edits.size());
  for (const instances::SourceEdit& edit : edits) out.emplace_back(edit.span, edit.new_text);
  return out;
}

const Span& actions_source_span(const instances::SourceEdit& edit) { return edit.span; }
const Span& actions_pair_span(const ide::SpanEdit& edit) { return edit.first; }

// Appends the rewrite action when its edits convert.
void actions_add_rewrite(const world::World& world, std::string title, std::vector<ide::SpanEdit> edits,
                         json::array& out) {
  std::optional<ide::WorkspaceEdit> edit = ide::workspace_edit(world, std::move(edits));
  if (!edit) return;
  CodeAction action;
  action.title = std::move(title);
  action.kind = kRewriteKind;
  action.edit = std::move(*edit);
  out.push_back(code_action_to_json(action));
}

// The actions of a resolved range [low, high] whose start, the cursor, is
// `cursor`, in their order.
json::array actions_for_range(const world::World& world, FileId file, std::uint32_t low, std::uint32_t high,
                              std::uint32_t cursor, const std::optional<std::vector<std::string>>& only,
                              const CodeActionContext& context) {
  json::array out;
  if (actions_kind_wanted(only, kQuickFixKind)) {
    for (const actions::QuickFix& fix : actions::quick_fixes(world, file, low, high)) {
      if (!actions_edits_allowed(world, file, fix.edits, &actions_source_span)) continue;
      if (std::optional<json::object> action = problem_for_code_action(world, fix)) out.push_back(std::move(*action));
    }
    if (context.lint_store) {
      // A failing lint is logged and costs only the lint fixes, as it costs
      // a document only its lint diagnostics.
      std::optional<std::vector<json::object>> lint_actions = crash::guard(lint_pub::kLintFeature, nullptr, [&] {
        return lint_pub::code_actions(world, *context.lint_store, file, low, high, context.select_reason);
      });
      if (lint_actions)
        for (json::object& action : *lint_actions) out.push_back(std::move(action));
    }
  }
  if (actions_kind_wanted(only, kRewriteKind)) {
    std::optional<overrides::ImplementAction> implement = overrides::implement_actions(world, file, cursor);
    std::vector<instances::RewriteAction> connections = instances::connection_actions(world, file, cursor);
    if (implement && actions_edits_allowed(world, file, implement->edits, &actions_pair_span))
      actions_add_rewrite(world, std::move(implement->title), std::move(implement->edits), out);
    for (instances::RewriteAction& action : connections) {
      if (!actions_edits_allowed(world, file, action.edits, &actions_source_span)) continue;
      actions_add_rewrite(world, std::move(action.title), actions_span_edits(action.edits), out);
    }
  }
  return out;
}

}  // namespace

bool code_action_kind_admits(std::string_view requested, std::string_view kind) {
  if (requested.empty() || requested == kind) return true;
  return kind.size() > requested.size() && kind.starts_with(requested) && kind[requested.size()] == '.';
}

std::optional<json::object> problem_for_code_action(const world::World& world, const actions::QuickFix& fix) {
  std::optional<ide::WorkspaceEdit> edit = ide::workspace_edit(world, actions_span_edits(fix.edits));
  if (!edit) return std::nullopt;
  CodeAction action;
  action.title = fix.title;
  action.kind = kQuickFixKind;
  action.diagnostic = problem_to_diagnostic(world, fix.diagnostic);
  action.edit = std::move(*edit);
  action.preferred = fix.preferred;
  return code_action_to_json(action);
}

HandlerOutcome handle_code_action(std::string_view method, const ClientSender& client, CodeActionParams params,
                                  CodeActionContext context, std::shared_ptr<const world::World> snapshot) {
  return guarded_answer(method, client, [&]() -> json::value {
    ZCHECK(snapshot != nullptr, "request without a snapshot");
    const world::World& world = *snapshot;
    const std::optional<std::pair<FileId, std::uint32_t>> start =
        document_position(world, params.text_document.uri, params.range.start.line, params.range.start.character);
    if (!start) return nullptr;
    const FileId file = start->first;
    // The start resolved, so the file has a text and the end clamps into it.
    const std::optional<std::uint32_t> end =
        ide::position_offset(world, file, params.range.end.line, params.range.end.character);
    ZCHECK(end.has_value(), "the range's end has no offset in a text its start was found in");
    // Problems are looked for over the whole range, also one sent end first;
    // rewrites look only at its start, the cursor.
    const std::uint32_t low = std::min(start->second, *end);
    const std::uint32_t high = std::max(start->second, *end);
    const std::optional<std::vector<std::string>> only = std::move(params.only);
    params = {};
    return actions_for_range(world, file, low, high, start->second, only, context);
  });
}

}  // namespace zandrel::server
