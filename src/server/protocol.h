// The protocol's records as the request handlers answer them: positions,
// ranges, locations, document highlights, hovers, the macro expansion object
// and workspace edits, each written with the protocol's key names.
//
// Every writer is a pure function of its arguments. Absent optional members
// are left out, except a text-document edit's `version`, which is written as
// null when the text has no editor version. Members are inserted in any
// order: the request job puts every object's keys in byte order before it
// answers (`write_result`), so the writers need not.
#pragma once

#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "analysis/ide/calls.h"
#include "analysis/ide/hover.h"
#include "analysis/ide/ide.h"
#include "analysis/ide/nav.h"
#include "analysis/ide/symbols.h"
#include "analysis/world.h"
#include "syntax/span.h"

namespace zandrel::server {

// The highlight kind "Text", the only one the server gives.
inline constexpr int kHighlightText = 1;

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
// {text}: the answer of a macro expansion.
boost::json::object expansion_to_json(std::string text);
// {range, newText}.
boost::json::object text_edit_to_json(const ide::TextEdit& edit);
// {documentChanges: [{textDocument: {uri, version}, edits}]}, the entries in
// order; `version` is null for a text without an editor version.
boost::json::object workspace_edit_to_json(const ide::WorkspaceEdit& edit);

}  // namespace zandrel::server
