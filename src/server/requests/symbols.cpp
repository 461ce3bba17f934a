// Handlers of the outline of a document (document symbols, always in the
// hierarchical form), the project-wide symbol search (flat symbol
// information) and the folding ranges of a document. They compute nothing
// themselves: each passes the analysis's list on unchanged.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "analysis/ide/ide.h"
#include "analysis/ide/symbols.h"
#include "server/protocol/message.h"
#include "server/protocol/protocol.h"
#include "server/shared.h"
#include "server/dispatch/spawn.h"

namespace zandrel::server {

namespace json = boost::json;

HandlerOutcome handle_document_symbol(std::string_view method, const ClientSender& client,
                                      DocumentSymbolParams params, NoContext,
                                      std::shared_ptr<const world::World> snapshot) {
  return guarded_tree_or_text(method, client, [&]() -> TreeOrText {
    const world::World& world = *snapshot;
    const std::optional<FileId> file = document_file(world, params.text_document.uri);
    if (!file) return TreeOrText{std::in_place_index<0>, nullptr};
    // The tree of a large outline (a netlist declares a symbol per net and
    // per cell) takes about a kilobyte a symbol, and its records a hundred
    // bytes: its text is written entry by entry instead. Written once only
    // to measure it, it is written again while it is sent, a piece at a
    // time: the text of a netlist's outline is four times the netlist. A
    // top list out of order (macros defined above the code) is written
    // whole first; a name that is not valid UTF-8 takes the tree's road,
    // whose writer refuses it.
    if (const symbols::OutlineExtent extent = symbols::outline_extent(world, *file);
        extent.entries >= kWrittenOutlineSymbols) {
      std::string piece;
      OutlineText measured(piece, [](std::string_view) { return true; });
      symbols::write_outline(world, *file, measured);
      if (measured.finish()) {
        auto streamed = std::make_shared<message::StreamedResult>();
        streamed->bytes = measured.size();
        streamed->write = [snapshot, file = *file, bytes = streamed->bytes](const message::StreamedResult::Put& put) {
          std::string buffer;
          OutlineText writer(buffer, put);
          symbols::write_outline(*snapshot, file, writer);
          return writer.finish() && writer.size() == bytes;
        };
        return TreeOrText{std::in_place_index<2>, std::move(streamed)};
      }
      std::string text;
      OutlineText writer(text, extent);
      symbols::write_outline(world, *file, writer);
      if (writer.finish()) return TreeOrText{std::in_place_index<1>, std::move(text)};
    }
    const std::vector<symbols::DocumentSymbol> outline = symbols::document_symbols(world, *file);
    json::array out;
    out.reserve(outline.size());
    for (const symbols::DocumentSymbol& symbol : outline) out.push_back(document_symbol_to_json(symbol));
    return TreeOrText{std::in_place_index<0>, std::move(out)};
  });
}

HandlerOutcome handle_workspace_symbol(std::string_view method, const ClientSender& client,
                                       WorkspaceSymbolParams params, NoContext,
                                       std::shared_ptr<const world::World> snapshot) {
  return guarded_answer(method, client, [&]() -> json::value {
    // The query goes to the search as sent; the search applies the limit.
    const std::vector<symbols::SymbolInformation> found =
        symbols::workspace_symbols(*snapshot, params.query, kWorkspaceSymbolLimit);
    json::array out;
    out.reserve(found.size());
    for (const symbols::SymbolInformation& symbol : found) out.push_back(symbol_information_to_json(symbol));
    return out;
  });
}

HandlerOutcome handle_folding_range(std::string_view method, const ClientSender& client, FoldingRangeParams params,
                                    NoContext, std::shared_ptr<const world::World> snapshot) {
  return guarded_answer(method, client, [&]() -> json::value {
    const world::World& world = *snapshot;
    const std::optional<FileId> file = document_file(world, params.text_document.uri);
    if (!file) return nullptr;
    const std::vector<ide::FoldingRange> folds = ide::folding_ranges(world, *file);
    json::array out;
    out.reserve(folds.size());
    for (const ide::FoldingRange& fold : folds) out.push_back(folding_range_to_json(fold));
    return out;
  });
}

}  // namespace zandrel::server
