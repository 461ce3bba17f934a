// The protocol's records as the request handlers answer them: positions,
// ranges, locations, document highlights, hovers, the macro expansion object,
// workspace edits, code actions, completion lists, signature help, semantic
// tokens and their deltas, and inlay hints, each written with the protocol's
// key names.
//
// Every writer is a pure function of its arguments. Absent optional members
// are left out, except a text-document edit's `version`, which is written as
// null when the text has no editor version. Members are inserted in any
// order: the request job puts every object's keys in byte order before it
// answers (`write_result`), so the writers need not.
#ifndef ZANDREL_SERVER_PROTOCOL_PROTOCOL_H
#define ZANDREL_SERVER_PROTOCOL_PROTOCOL_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "analysis/ide/calls.h"
#include "analysis/ide/completion/completion.h"
#include "analysis/ide/hover/hover.h"
#include "analysis/ide/ide.h"
#include "analysis/ide/nav/nav.h"
#include "analysis/ide/packed_tokens.h"
#include "analysis/ide/symbols.h"
#include "analysis/world/world.h"
#include "server/protocol/message.h"
#include "server/shared.h"
#include "syntax/span.h"

namespace zandrel::server {

// The highlight kind "Text", the only one the server gives.
inline constexpr int kHighlightText = 1;
// The inlay-hint kind "Parameter", the only one the server gives.
inline constexpr int kInlayHintParameter = 2;

// {line, character}; characters in UTF-16 code units.
boost::json::object position_to_json(span::Position position);
// {start, end}.
boost::json::object range_to_json(const ide::Range& range);
// {uri, range}.
boost::json::object location_to_json(const ide::Location& location);
// The locations in order, as an array (possibly empty).
boost::json::array locations_to_json(const std::vector<ide::Location>& locations);

// ---- Hierarchy, outline, symbol search and folding records ----------------------------

// {name, kind, detail, uri, range, selectionRange}: `detail` left out when
// empty; never `data` or `tags` (a follow-up is found by its position).
boost::json::object call_hierarchy_item_to_json(const calls::CallHierarchyItem& item);
// {from, fromRanges}.
boost::json::object incoming_call_to_json(const calls::IncomingCall& call);
// {to, fromRanges}.
boost::json::object outgoing_call_to_json(const calls::OutgoingCall& call);
// {name, kind, detail, uri, range, selectionRange, data: [unit, item]}:
// `detail` left out when empty.
boost::json::object type_hierarchy_item_to_json(const nav::TypeHierarchyItem& item);
// The items in order, as an array (possibly empty).
boost::json::array type_hierarchy_items_to_json(const std::vector<nav::TypeHierarchyItem>& items);
// {name, detail, kind, range, selectionRange, children}: `detail` left out
// when absent, `children` on symbols that have them only.
boost::json::object document_symbol_to_json(const symbols::DocumentSymbol& symbol);
// Appends to `out` an outline as the JSON text of an array of
// `document_symbol_to_json` records, written without building them (keys
// in byte order, as `write_result` sorts them), entry by entry as
// `symbols::write_outline` gives them. `extent` sizes the room it takes.
//
// Given `pieces`, it hands the text on as it is written instead: whenever
// `out` holds `piece_bytes` or more after an entry, and at `finish`, the
// text in `out` goes to `pieces` and `out` is emptied. The top list cannot
// then be put in another order: `reorder_top` only marks it as out of order.
class OutlineText final : public symbols::OutlineWriter {
 public:
  using Pieces = std::function<bool(std::string_view)>;
  static constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

  explicit OutlineText(std::string& out, const symbols::OutlineExtent& extent = {});
  OutlineText(std::string& out, Pieces pieces, std::size_t piece_bytes = kPieceBytes);
  void open() override;
  void close(symbols::DocumentSymbol symbol) override;
  void reorder_top(std::span<const std::size_t> order) override;
  // Ends the array; false (the text then not to be sent) when a name or
  // detail was not valid UTF-8, when `pieces` refused a piece, or when the
  // top list of a text handed on in pieces is out of order.
  bool finish();
  // Whether the top list was written in the order it is to have.
  bool in_order() const { return in_order_; }
  // The bytes of the text so far, those handed on included.
  std::size_t size() const { return handed_on_ + out_.size() - start_; }

 private:
  struct Open {
    bool listed;  // whether it has written a child
  };
  // Hands `out_` on when it has grown to a piece.
  void hand_on(std::size_t at_least);

  std::string& out_;
  std::size_t start_;  // where the array's "[" is
  Pieces pieces_;
  std::size_t piece_bytes_ = 0;
  std::size_t handed_on_ = 0;
  std::vector<Open> open_;
  bool top_listed_ = false;
  // Where each top-level record lies in `out_`, in the order written.
  std::vector<std::pair<std::size_t, std::size_t>> top_;
  bool valid_ = true;
  bool in_order_ = true;
};
// The records as `OutlineText` writes them; false as `finish`.
bool write_document_symbols(std::string& out, std::span<const symbols::DocumentSymbol> symbols);
// The JSON text of `semantic_tokens_to_json` of the list unpacked, written
// without building it while it is sent, a piece of about `piece_bytes` at a
// time, read from the shared packed list; null when the result id is not
// valid UTF-8.
std::shared_ptr<const message::StreamedResult> streamed_semantic_tokens(
    std::string result_id, std::shared_ptr<const ide::PackedTokens> data,
    std::size_t piece_bytes = OutlineText::kPieceBytes);
// {name, kind, location, containerName}: `containerName` left out when absent.
boost::json::object symbol_information_to_json(const symbols::SymbolInformation& symbol);
// {startLine, endLine, kind}: whole lines only, never characters or
// collapsed text; `kind` left out when absent.
boost::json::object folding_range_to_json(const ide::FoldingRange& fold);

// ---- End of hierarchy, outline, symbol search and folding records ---------------------
// {range, kind: 1}.
boost::json::object document_highlight_to_json(const ide::Range& range);
// {contents: {kind: "markdown", value: text}, range}: the range of the
// hover's span, left out when the snapshot has no text for its file.
boost::json::object hover_to_json(const world::World& world, const hover::HoverResult& hover);
// {contents: {kind: "markdown", value: text}, range}.
boost::json::object markdown_hover_to_json(std::string_view text, const ide::Range& range);
// `DocumentLink` {range, target, tooltip}: `target` left out when absent.
boost::json::object document_link_to_json(const ide::Range& range, const std::optional<std::string>& target,
                                          std::string_view tooltip);
// {text}: the answer of a macro expansion.
boost::json::object expansion_to_json(std::string text);
// {range, newText}.
boost::json::object text_edit_to_json(const ide::TextEdit& edit);
// {documentChanges: [{textDocument: {uri, version}, edits}]}, the entries in
// order; `version` is null for a text without an editor version.
boost::json::object workspace_edit_to_json(const ide::WorkspaceEdit& edit);
// `SemanticTokens` {resultId, data}: the integers copied flat.
boost::json::object semantic_tokens_to_json(std::string result_id, std::span<const std::uint32_t> data);
// `SemanticTokensDelta` {resultId, edits: [{start, deleteCount, data}]};
// every edit's `data` is written, also when empty.
boost::json::object semantic_tokens_delta_to_json(std::string result_id, const std::vector<SemanticTokensEdit>& edits);
// `InlayHint` {position, label, kind: 2, paddingLeft: false, paddingRight:
// true}, nothing more.
boost::json::object inlay_hint_to_json(span::Position position, std::string label);

// The code-action kinds the server offers.
inline constexpr std::string_view kQuickFixKind = "quickfix";
inline constexpr std::string_view kRewriteKind = "refactor.rewrite";

// One offered action: its edit always, never a command.
struct CodeAction {
  std::string title;
  std::string_view kind;                        // `kQuickFixKind` or `kRewriteKind`
  std::optional<boost::json::object> diagnostic;  // the fixed problem as a diagnostic
  ide::WorkspaceEdit edit;
  bool preferred = false;
};

// {title, kind, diagnostics: [diagnostic], edit, isPreferred: true}:
// `diagnostics` only with a diagnostic, `isPreferred` only when preferred.
boost::json::object code_action_to_json(const CodeAction& action);

// A completion list holding this many items or more is marked incomplete:
// the engine stops taking names once its list reaches that size, so the
// editor has to ask again as the user types on.
inline constexpr std::size_t kIncompleteCompletionItems = completion::kMaxCompletionItems;
// {label, kind, detail, labelDetails {detail, description}, documentation
// {kind: "markdown", value}, sortText, filterText, insertText,
// insertTextFormat}, each only when the item has it.
boost::json::object completion_item_to_json(const completion::CompletionItem& item);
// {isIncomplete, items}: the items in the order given, none dropped.
boost::json::object completion_list_to_json(const std::vector<completion::CompletionItem>& items);
// {signatures: [{label, documentation {kind: "markdown", value}, parameters
// [{label: [start, end]}], activeParameter}], activeSignature,
// activeParameter}; a signature's documentation only when it has one.
boost::json::object signature_help_to_json(const completion::SignatureHelp& help);

}  // namespace zandrel::server

#endif  // ZANDREL_SERVER_PROTOCOL_PROTOCOL_H
