// Handlers of the outline of a document (document symbols, always in the
// hierarchical form), the project-wide symbol search (flat symbol
// information) and the folding ranges of a document. They compute nothing
// themselves: each passes the analysis's list on unchanged.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "analysis/ide/ide.h"
#include "analysis/ide/symbols.h"
#include "server/crash.h"
#include "server/shared.h"
#include "server/spawn.h"
#include "server/transport.h"

namespace zandrel::server {

namespace json = boost::json;

namespace {

json::object symbols_position_json(const span::Position& p) {
  json::object o;
  o["character"] = p.character;
  o["line"] = p.line;
  return o;
}

json::object symbols_range_json(const ide::Range& r) {
  json::object o;
  o["end"] = symbols_position_json(r.end);
  o["start"] = symbols_position_json(r.start);
  return o;
}

// `DocumentSymbol`; `children` only on symbols that have them.
json::object document_symbol_json(const symbols::DocumentSymbol& symbol) {
  json::object o;
  if (symbol.children) {
    json::array children;
    children.reserve(symbol.children->size());
    for (const symbols::DocumentSymbol& child : *symbol.children) children.push_back(document_symbol_json(child));
    o["children"] = std::move(children);
  }
  if (symbol.detail) o["detail"] = *symbol.detail;
  o["kind"] = symbol.kind;
  o["name"] = symbol.name;
  o["range"] = symbols_range_json(symbol.range);
  o["selectionRange"] = symbols_range_json(symbol.selection_range);
  return o;
}

// `SymbolInformation` {name, kind, location, containerName}.
json::object symbol_information_json(const symbols::SymbolInformation& symbol) {
  json::object location;
  location["range"] = symbols_range_json(symbol.location.range);
  location["uri"] = symbol.location.uri;
  json::object o;
  if (symbol.container_name) o["containerName"] = *symbol.container_name;
  o["kind"] = symbol.kind;
  o["location"] = std::move(location);
  o["name"] = symbol.name;
  return o;
}

// `FoldingRange`: whole lines only, never characters or collapsed text.
json::object folding_range_json(const ide::FoldingRange& fold) {
  json::object o;
  o["endLine"] = fold.end_line;
  if (fold.kind) o["kind"] = *fold.kind;
  o["startLine"] = fold.start_line;
  return o;
}

// The file a document request names: its `file:` URI as a path the store
// already knows (nothing is added). No text is needed.
std::optional<FileId> symbols_document(const world::World& world, const TextDocumentIdentifier& document) {
  const std::optional<std::string> path = uri_to_path(document.uri);
  if (!path) return std::nullopt;
  return world.vfs->lookup(*path);
}

template <class Body>
HandlerOutcome guarded_symbols(std::string_view method, const ClientSender& client, Body&& body) {
  transport::ConnectionSink sink(client);
  return guarded_outcome(crash::guard(method, &sink, std::forward<Body>(body)));
}

}  // namespace

HandlerOutcome handle_document_symbol(std::string_view method, const ClientSender& client,
                                      DocumentSymbolParams params, NoContext,
                                      std::shared_ptr<const world::World> snapshot) {
  return guarded_symbols(method, client, [&]() -> json::value {
    const world::World& world = *snapshot;
    const std::optional<FileId> file = symbols_document(world, params.text_document);
    if (!file) return nullptr;
    const std::vector<symbols::DocumentSymbol> outline = symbols::document_symbols(world, *file);
    json::array out;
    out.reserve(outline.size());
    for (const symbols::DocumentSymbol& symbol : outline) out.push_back(document_symbol_json(symbol));
    return out;
  });
}

HandlerOutcome handle_workspace_symbol(std::string_view method, const ClientSender& client,
                                       WorkspaceSymbolParams params, NoContext,
                                       std::shared_ptr<const world::World> snapshot) {
  return guarded_symbols(method, client, [&]() -> json::value {
    // The query goes to the search as sent; the search applies the limit.
    const std::vector<symbols::SymbolInformation> found =
        symbols::workspace_symbols(*snapshot, params.query, kWorkspaceSymbolLimit);
    json::array out;
    out.reserve(found.size());
    for (const symbols::SymbolInformation& symbol : found) out.push_back(symbol_information_json(symbol));
    return out;
  });
}

HandlerOutcome handle_folding_range(std::string_view method, const ClientSender& client, FoldingRangeParams params,
                                    NoContext, std::shared_ptr<const world::World> snapshot) {
  return guarded_symbols(method, client, [&]() -> json::value {
    const world::World& world = *snapshot;
    const std::optional<FileId> file = symbols_document(world, params.text_document);
    if (!file) return nullptr;
    const std::vector<ide::FoldingRange> folds = ide::folding_ranges(world, *file);
    json::array out;
    out.reserve(folds.size());
    for (const ide::FoldingRange& fold : folds) out.push_back(folding_range_json(fold));
    return out;
  });
}

}  // namespace zandrel::server
