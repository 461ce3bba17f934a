// Handlers of the requests about the name under the cursor: definition (and
// declaration), type definition, implementations, references, document
// highlights, the files including a document, prepare rename and rename,
// hover and macro expansion.
//
// Each turns the document and position into a file and byte offset of its
// snapshot, calls one analysis and writes its answer as the protocol's
// records. A document or position that does not resolve answers null (the
// including-files request: an empty list). The analyses' lists reach the
// client in their order, unsorted and uncapped; only the highlights drop
// spans of other files and spans without a range.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "analysis/ide/context/context.h"
#include "analysis/ide/hover/hover.h"
#include "analysis/ide/ide.h"
#include "analysis/ide/nav/nav.h"
#include "base/panic.h"
#include "server/crash.h"
#include "server/protocol/protocol.h"
#include "server/shared.h"
#include "server/dispatch/spawn.h"
#include "server/protocol/transport.h"

namespace zandrel::server {

namespace json = boost::json;

namespace {

// `hover::expand_macro`'s depth for "every level" and for one level.
constexpr std::int64_t kExpandAllLevels = -1;
constexpr std::int64_t kExpandOneLevel = 1;

using NavPosition = std::pair<FileId, std::uint32_t>;

std::optional<NavPosition> nav_position(const std::shared_ptr<const world::World>& snapshot,
                                        const TextDocumentIdentifier& document, const Position& position) {
  ZCHECK(snapshot != nullptr, "request without a snapshot");
  return document_position(*snapshot, document.uri, position.line, position.character);
}

// A position request answered by a list of locations.
using LocationAnalysis = std::vector<ide::Location> (*)(const world::World&, FileId, std::uint32_t);

HandlerOutcome nav_locations(std::string_view method, const ClientSender& client, TextDocumentPositionParams params,
                             const std::shared_ptr<const world::World>& snapshot, LocationAnalysis analysis) {
  return guarded_answer(method, client, [&]() -> json::value {
    const std::optional<NavPosition> at = nav_position(snapshot, params.text_document, params.position);
    params = {};
    if (!at) return nullptr;
    return locations_to_json(analysis(*snapshot, at->first, at->second));
  });
}

}  // namespace

// ---- Navigation -----------------------------------------------------------------------

HandlerOutcome handle_definition(std::string_view method, const ClientSender& client, DefinitionParams params,
                                 NoContext, std::shared_ptr<const world::World> snapshot) {
  return nav_locations(method, client, std::move(params), snapshot, &nav::definition);
}

HandlerOutcome handle_type_definition(std::string_view method, const ClientSender& client,
                                      TypeDefinitionParams params, NoContext,
                                      std::shared_ptr<const world::World> snapshot) {
  return nav_locations(method, client, std::move(params), snapshot, &nav::type_definition);
}

HandlerOutcome handle_implementation(std::string_view method, const ClientSender& client,
                                     ImplementationParams params, NoContext,
                                     std::shared_ptr<const world::World> snapshot) {
  return nav_locations(method, client, std::move(params), snapshot, &nav::implementations);
}

HandlerOutcome handle_references(std::string_view method, const ClientSender& client, ReferenceParams params,
                                 NoContext, std::shared_ptr<const world::World> snapshot) {
  return guarded_answer(method, client, [&]() -> json::value {
    const std::optional<NavPosition> at = nav_position(snapshot, params.text_document, params.position);
    const bool include_declaration = params.include_declaration;
    params = {};
    if (!at) return nullptr;
    return locations_to_json(nav::references(*snapshot, at->first, at->second, include_declaration));
  });
}

HandlerOutcome handle_document_highlight(std::string_view method, const ClientSender& client,
                                         DocumentHighlightParams params, NoContext,
                                         std::shared_ptr<const world::World> snapshot) {
  return guarded_answer(method, client, [&]() -> json::value {
    const std::optional<NavPosition> at = nav_position(snapshot, params.text_document, params.position);
    params = {};
    if (!at) return nullptr;
    json::array out;
    for (const Span& span : nav::document_highlights(*snapshot, at->first, at->second)) {
      if (span.file != at->first) continue;
      if (const std::optional<ide::Range> range = ide::span_range(*snapshot, span))
        out.push_back(document_highlight_to_json(*range));
    }
    return out;
  });
}

HandlerOutcome handle_including_files(std::string_view method, const ClientSender& client,
                                      TextDocumentIdentifierParams params, NoContext,
                                      std::shared_ptr<const world::World> snapshot) {
  return guarded_answer(method, client, [&]() -> json::value {
    ZCHECK(snapshot != nullptr && snapshot->vfs != nullptr, "request without a snapshot");
    // The file need not have a text: only the directives naming it count.
    const std::optional<FileId> file = document_file(*snapshot, params.text_document.uri);
    params = {};
    if (!file) return json::array();
    return locations_to_json(context::including_files(*snapshot, *file));
  });
}

// ---- Rename ---------------------------------------------------------------------------

HandlerOutcome handle_prepare_rename(std::string_view method, const ClientSender& client,
                                     PrepareRenameParams params, NoContext,
                                     std::shared_ptr<const world::World> snapshot) {
  return guarded_answer(method, client, [&]() -> json::value {
    const std::optional<NavPosition> at = nav_position(snapshot, params.text_document, params.position);
    params = {};
    if (!at) return nullptr;
    const std::optional<Span> name = nav::prepare_rename(*snapshot, at->first, at->second);
    if (!name) return nullptr;
    const std::optional<ide::Range> range = ide::span_range(*snapshot, *name);
    if (!range) return nullptr;
    return range_to_json(*range);
  });
}

HandlerOutcome handle_rename(std::string_view method, const ClientSender& client, RenameParams params, NoContext,
                             std::shared_ptr<const world::World> snapshot) {
  transport::ConnectionSink sink(client);
  // The answer or the refusal's text.
  using Answer = std::variant<json::value, std::string>;
  std::optional<Answer> answer = crash::guard(method, &sink, [&]() -> Answer {
    const std::optional<NavPosition> at = nav_position(snapshot, params.text_document, params.position);
    const std::string new_name = std::move(params.new_name);
    params = {};
    // An unknown document is no refusal: the name is not even looked at.
    if (!at) return Answer{std::in_place_index<0>, nullptr};
    Result<ide::WorkspaceEdit> edit = nav::rename(*snapshot, at->first, at->second, new_name);
    if (!edit.ok()) return Answer{std::in_place_index<1>, edit.error()};
    return Answer{std::in_place_index<0>, workspace_edit_to_json(edit.value())};
  });
  if (!answer) return {HandlerOutcome::Failed{}};
  if (std::string* refusal = std::get_if<std::string>(&*answer)) return {HandlerOutcome::Refused{std::move(*refusal)}};
  return {HandlerOutcome::Success{std::move(std::get<json::value>(*answer))}};
}

// ---- Hover and macro expansion --------------------------------------------------------------

HandlerOutcome handle_hover(std::string_view method, const ClientSender& client, HoverParams params, NoContext,
                            std::shared_ptr<const world::World> snapshot) {
  return guarded_answer(method, client, [&]() -> json::value {
    const std::optional<NavPosition> at = nav_position(snapshot, params.text_document, params.position);
    params = {};
    if (!at) return nullptr;
    const std::optional<hover::HoverResult> found = hover::hover(*snapshot, at->first, at->second);
    if (!found) return nullptr;
    return hover_to_json(*snapshot, *found);
  });
}

HandlerOutcome handle_expand_macro(std::string_view method, const ClientSender& client, ExpandParams params,
                                   NoContext, std::shared_ptr<const world::World> snapshot) {
  return guarded_answer(method, client, [&]() -> json::value {
    const std::optional<NavPosition> at = nav_position(snapshot, params.text_document, params.position);
    // Only true asks for every level; absent, null and false are one level.
    const std::int64_t depth = params.all.value_or(false) ? kExpandAllLevels : kExpandOneLevel;
    params = {};
    if (!at) return nullptr;
    std::optional<std::string> expansion = hover::expand_macro(*snapshot, at->first, at->second, depth);
    if (!expansion) return nullptr;
    return expansion_to_json(std::move(*expansion));
  });
}

}  // namespace zandrel::server
