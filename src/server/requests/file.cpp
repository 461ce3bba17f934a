// Handlers of the requests about one document of the project: its structure
// outline with its compile status, and its compile contexts as a paged list
// and as a report that explains the context in use.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "analysis/ide/context/context.h"
#include "analysis/ide/filter.h"
#include "analysis/ide/structure/structure.h"
#include "analysis/ide/views/views.h"
#include "analysis/select.h"
#include "base/panic.h"
#include "server/crash.h"
#include "server/reports/reports.h"
#include "server/shared.h"
#include "server/dispatch/spawn.h"
#include "server/protocol/transport.h"

namespace zandrel::server {

namespace json = boost::json;

namespace {

// The page size of a context list request that gives no limit.
constexpr std::uint64_t kContextPageDefault = 200;

// The file of a document URI that the snapshot's store knows.
std::optional<FileId> file_document_file(const world::World& world, const std::optional<std::string>& path) {
  // A missing file store is a broken precondition, whereas a missing path or a file the store does
  // not know is an ordinary "none" that the callers handle.
  ZCHECK(world.vfs != nullptr, "request without a file store");
  if (!path) return std::nullopt;
  return world.vfs->lookup(*path);
}

}  // namespace

// Builds the outline of one document from a single snapshot, so that nodes, status, version and
// the reported revision all describe the same state.
HandlerOutcome handle_structure(std::string_view method, const ClientSender& client, StructureParams params,
                                NoContext, std::shared_ptr<const world::World> snapshot) {
  return guarded_answer(method, client, [&]() -> json::value {
    ZCHECK(snapshot != nullptr, "request without a snapshot");
    const world::World& world = *snapshot;
    const std::uint64_t revision = snapshot_revision(world);
    const std::optional<FileId> file = document_file(world, params.text_document.uri);
    // An unknown document still gets an object rather than null, but a short one: no nodes, the
    // revision and the status "none", without the other keys of the full answer.
    if (!file) return json::object{{"nodes", json::array()}, {"revision", revision}, {"status", "none"}};
    // The filter is trimmed and lower-cased as it compiles; blanks are none.
    std::optional<filter::FilterPattern> filter;
    if (params.filter) filter = filter::compile_pattern(*params.filter);
    const std::uint64_t limit = views::tree_node_limit(params.max_nodes);
    // The file, filter and node limit have been taken out by now, so the request's data can be
    // released before the outline is built. Reading `params` after this line would see only
    // defaults.
    params = {};
    structure::FileStructure outline = structure::file_structure(world, *file, filter, limit);
    const world::SharedSourceFile source = world::source_file(world, *file);
    json::object out;
    out["context"] = outline.context ? json::value(*outline.context) : json::value(nullptr);
    out["incomplete"] = outline.incomplete;
    out["nodes"] = reports::structure_to_json(outline.nodes);
    out["others"] = outline.others;
    out["revision"] = revision;
    out["status"] = outline.status;
    // The key is present in the full answer even when there is no source or it carries no version;
    // its value is then null, as with "context" above.
    out["version"] = source && source->version ? json::value(*source->version) : json::value(nullptr);
    return out;
  });
}

// Lists a page of the document's compile contexts. A known file goes through the paged listing,
// anything else through `context_state`, and both give a `ContextPage`, so the answer is written
// the same way.
HandlerOutcome handle_compile_contexts(std::string_view method, const ClientSender& client, ContextListParams params,
                                       NoContext, std::shared_ptr<const world::World> snapshot) {
  return guarded_answer(method, client, [&]() -> json::value {
    ZCHECK(snapshot != nullptr, "request without a snapshot");
    const world::World& world = *snapshot;
    const std::optional<std::string> path = uri_to_path(params.text_document.uri);
    const std::optional<FileId> file = file_document_file(world, path);
    // The filter reaches the listing as the client sent it.
    const select::ContextPage page =
        file ? select::list_contexts(world, *file, params.filter, params.offset.value_or(0),
                                     params.limit.value_or(kContextPageDefault))
             : select::context_state(world, path.value_or(std::string()));
    // Cleared only after the listing, which still reads the filter, offset and limit from
    // `params`.
    params = {};
    json::object out = reports::page_to_json(page);
    out["revision"] = snapshot_revision(world);
    return out;
  });
}

// Calls the crash guard directly instead of `guarded_answer`, because besides an answer and a
// failure it has a third outcome, a refusal with a text for the client.
HandlerOutcome handle_compile_context(std::string_view method, const ClientSender& client,
                                      TextDocumentIdentifierParams params, NoContext,
                                      std::shared_ptr<const world::World> snapshot) {
  transport::ConnectionSink sink(client);
  // The answer or the refusal's text.
  using Answer = std::variant<json::value, std::string>;
  std::optional<Answer> answer = crash::guard(method, &sink, [&]() -> Answer {
    ZCHECK(snapshot != nullptr, "request without a snapshot");
    const world::World& world = *snapshot;
    const std::optional<std::string> path = uri_to_path(params.text_document.uri);
    params = {};
    // The alternative is chosen by index because a string literal could convert to a JSON value as
    // well as to a string.
    if (!path) return Answer{std::in_place_index<1>, "not a file"};
    const std::optional<FileId> file = file_document_file(world, path);
    // A path the store does not know still gets a report. The 0 passed then is only a filler: the
    // flag before it tells whether the file id counts.
    const context::ContextReport report = context::compile_contexts(world, *path, file.has_value(), file.value_or(0));
    return Answer{std::in_place_index<0>, reports::context_choice_to_json(report)};
  });
  // An empty optional means the guarded work did not complete. It is tested first, since the lines
  // below dereference `answer`.
  if (!answer) return {HandlerOutcome::Failed{}};
  if (std::string* refusal = std::get_if<std::string>(&*answer)) return {HandlerOutcome::Refused{std::move(*refusal)}};
  // With the refusal ruled out, the variant must hold the JSON value, so `std::get` cannot throw
  // here.
  return {HandlerOutcome::Success{std::move(std::get<json::value>(*answer))}};
}

}  // namespace zandrel::server
