// Writers of the protocol's records that the request handlers answer with.
#include "server/protocol/protocol.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

#include <boost/json/serialize.hpp>
#include <boost/json/serializer.hpp>

#include "base/utf8.h"

namespace zandrel::server {

namespace json = boost::json;

namespace {

// The JSON text of a string, escaped as the JSON library's writer escapes
// it: a quote and a backslash after a backslash, the control characters as
// \b, \t, \n, \f and \r or else as \u00 and two lowercase hex digits,
// everything else as it stands. Written by the million for an outline, where
// a writer made for each string costs more than the text.
bool write_json_string(std::string& out, std::string_view text) {
  // The whole text is checked before the first byte goes out, so a refusal leaves `out` as it was.
  // The loop below can then pass bytes of 0x80 and above through unchanged, as parts of sound
  // sequences.
  if (!utf8::is_valid(text)) return false;
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;  // where the text not yet written starts
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Taken as unsigned, since a plain `char` may be signed: a byte of 0x80 or more would then be
    // negative and pass for a control character.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Plain text is copied in runs, not byte by byte. For `a"b` the quote at i = 1 sends out `a`
    // and sets `plain` to 2, then `\"` is written, and the append after the loop adds `b`.
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    out += '\\';
    switch (c) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '\b': out += 'b'; break;
      case '\t': out += 't'; break;
      case '\n': out += 'n'; break;
      case '\f': out += 'f'; break;
      case '\r': out += 'r'; break;
      default:
        out += "u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
  return true;
}

void write_number(std::string& out, std::uint32_t n) {
  // Ten characters hold the largest 32-bit value, 4294967295, so the conversion cannot run out of
  // room. It writes no terminator; the returned pointer marks the end of the digits.
  char digits[10];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

// Writes the text that `position_to_json` gives once serialized. The keys are fixed in byte order
// here, since no sorting step can reach finished text.
void write_position(std::string& out, span::Position position) {
  out += "{\"character\":";
  write_number(out, position.character);
  out += ",\"line\":";
  write_number(out, position.line);
  out += '}';
}

// `end` comes before `start` because the keys stand in byte order, as in `write_position`.
void write_range(std::string& out, const ide::Range& range) {
  out += "{\"end\":";
  write_position(out, range.end);
  out += ",\"start\":";
  write_position(out, range.start);
  out += '}';
}

// The fields of an outline entry after its children: "detail" to
// "selectionRange" and the closing brace.
bool write_symbol_fields(std::string& out, const symbols::DocumentSymbol& symbol) {
  // The comma follows the member rather than leading the next one: `kind` is written for every
  // symbol, so something is sure to come after it. On a false return `out` keeps the part already
  // written, and the caller has to give up the whole text.
  if (symbol.detail) {
    out += "\"detail\":";
    if (!write_json_string(out, *symbol.detail)) return false;
    out += ',';
  }
  out += "\"kind\":";
  out += std::to_string(symbol.kind);
  out += ",\"name\":";
  if (!write_json_string(out, symbol.name)) return false;
  out += ",\"range\":";
  write_range(out, symbol.range);
  out += ",\"selectionRange\":";
  write_range(out, symbol.selection_range);
  out += '}';
  return true;
}

// Walks the tree depth first and turns it into the open and close calls that `OutlineText`
// expects. The children are fed between the two calls of their parent, so their text lands ahead
// of the parent's own fields, where byte order puts `children`.
void feed_symbols(OutlineText& writer, std::span<const symbols::DocumentSymbol> symbols) {
  for (const symbols::DocumentSymbol& symbol : symbols) {
    writer.open();
    if (symbol.children) feed_symbols(writer, *symbol.children);
    // The symbol is rebuilt without its children: they are already written, and copying the symbol
    // whole would copy the subtree under it once more at each level.
    writer.close(symbols::DocumentSymbol{symbol.name, symbol.detail, symbol.kind, symbol.range,
                                         symbol.selection_range, std::nullopt});
  }
}

// {kind: "markdown", value}: the protocol's markup content.
json::object protocol_markdown(const std::string& text) {
  json::object out(2);
  out.emplace("kind", "markdown");
  out.emplace("value", text);
  return out;
}

json::array protocol_integers(std::span<const std::uint32_t> data) {
  json::array out;
  out.reserve(data.size());
  for (const std::uint32_t n : data) out.emplace_back(n);
  return out;
}

}  // namespace

// Objects made by the million (the outline of a netlist) are made at their
// size, so that no table is grown and hashed again while they are filled.
json::object position_to_json(span::Position position) {
  json::object out(2);
  out.emplace("character", position.character);
  out.emplace("line", position.line);
  return out;
}

json::object range_to_json(const ide::Range& range) {
  json::object out(2);
  out.emplace("end", position_to_json(range.end));
  out.emplace("start", position_to_json(range.start));
  return out;
}

json::object location_to_json(const ide::Location& location) {
  json::object out;
  out["range"] = range_to_json(location.range);
  out["uri"] = location.uri;
  return out;
}

json::array locations_to_json(const std::vector<ide::Location>& locations) {
  json::array out;
  out.reserve(locations.size());
  for (const ide::Location& location : locations) out.push_back(location_to_json(location));
  return out;
}

// ---- Hierarchy, outline, symbol search and folding records ----------------------------

namespace {

json::array protocol_ranges_json(const std::vector<ide::Range>& ranges) {
  json::array out;
  out.reserve(ranges.size());
  for (const ide::Range& range : ranges) out.push_back(range_to_json(range));
  return out;
}

}  // namespace

json::object call_hierarchy_item_to_json(const calls::CallHierarchyItem& item) {
  json::object out;
  if (!item.detail.empty()) out["detail"] = item.detail;
  out["kind"] = item.kind;
  out["name"] = item.name;
  out["range"] = range_to_json(item.range);
  out["selectionRange"] = range_to_json(item.selection_range);
  out["uri"] = item.uri;
  return out;
}

json::object incoming_call_to_json(const calls::IncomingCall& call) {
  json::object out;
  out["from"] = call_hierarchy_item_to_json(call.from);
  out["fromRanges"] = protocol_ranges_json(call.from_ranges);
  return out;
}

json::object outgoing_call_to_json(const calls::OutgoingCall& call) {
  json::object out;
  out["fromRanges"] = protocol_ranges_json(call.from_ranges);
  out["to"] = call_hierarchy_item_to_json(call.to);
  return out;
}

json::object type_hierarchy_item_to_json(const nav::TypeHierarchyItem& item) {
  json::object out;
  out["data"] = json::array{item.data.unit, item.data.item};
  if (!item.detail.empty()) out["detail"] = item.detail;
  out["kind"] = item.kind;
  out["name"] = item.name;
  out["range"] = range_to_json(item.range);
  out["selectionRange"] = range_to_json(item.selection_range);
  out["uri"] = item.uri;
  return out;
}

json::array type_hierarchy_items_to_json(const std::vector<nav::TypeHierarchyItem>& items) {
  json::array out;
  out.reserve(items.size());
  for (const nav::TypeHierarchyItem& item : items) out.push_back(type_hierarchy_item_to_json(item));
  return out;
}

json::object document_symbol_to_json(const symbols::DocumentSymbol& symbol) {
  // Kind, name and the two ranges are in every record, the other two members only when present. A
  // symbol with both children and detail gets room for 6, one with neither for 4.
  json::object out(4 + (symbol.children ? 1 : 0) + (symbol.detail ? 1 : 0));
  if (symbol.children) {
    json::array children;
    children.reserve(symbol.children->size());
    // Recurses once per level of nesting, and each child is complete before it joins the array.
    // The members are emplaced in byte order of key, the same order `OutlineText` writes.
    for (const symbols::DocumentSymbol& child : *symbol.children) children.push_back(document_symbol_to_json(child));
    out.emplace("children", std::move(children));
  }
  if (symbol.detail) out.emplace("detail", *symbol.detail);
  out.emplace("kind", symbol.kind);
  out.emplace("name", symbol.name);
  out.emplace("range", range_to_json(symbol.range));
  out.emplace("selectionRange", range_to_json(symbol.selection_range));
  return out;
}

OutlineText::OutlineText(std::string& out, const symbols::OutlineExtent& extent) : out_(out), start_(out.size()) {
  // A netlist's outline is a hundred megabytes: grown by doubling, it would
  // copy itself. Room for a record's keys and punctuation with two ranges of
  // ten-digit numbers, and for an escape in four bytes of text; room the
  // writing does not reach is never touched.
  constexpr std::size_t kRecordBytes = 280;
  // The 2 is for the array's brackets. An extent of 1000 entries and 4000 bytes of text asks for 2
  // + 280000 + 4000 + 1000 = 285002 bytes beyond what `out` already holds. It is a reservation
  // only: a text that needs more still grows the string.
  out_.reserve(out_.size() + 2 + extent.entries * kRecordBytes + extent.text_bytes + extent.text_bytes / 4);
  out_ += '[';
}

OutlineText::OutlineText(std::string& out, Pieces pieces, std::size_t piece_bytes)
    : out_(out), start_(out.size()), pieces_(std::move(pieces)), piece_bytes_(std::max<std::size_t>(piece_bytes, 1)) {
  // The size is looked at only when an entry closes, so a piece runs past `piece_bytes` by the
  // rest of that entry. The extra 4096 bytes take up that overrun in the usual case without
  // growing the buffer.
  out_.reserve(out_.size() + piece_bytes_ + 4096);
  out_ += '[';
}

// Does nothing when the text is kept whole. What the caller had in `out_` before `start_` is never
// part of a piece and stays in place.
void OutlineText::hand_on(std::size_t at_least) {
  if (!pieces_ || out_.size() - start_ < at_least) return;
  const std::string_view piece(out_.data() + start_, out_.size() - start_);
  // After bad text or a refused piece the receiver is not called again, but the buffer is still
  // emptied below, so the rest of the outline does not pile up in memory.
  if (valid_ && !pieces_(piece)) valid_ = false;
  // Counted before the buffer is cut back, so that `size()` gives the same value before and after
  // a piece goes out.
  handed_on_ += piece.size();
  out_.resize(start_);
}

void OutlineText::open() {
  // Picks the flag of the list this entry joins: the top list, or the children of the innermost
  // open entry. The reference may point into `open_`, so it has to be set before the `push_back`
  // below, which can move the elements.
  bool& listed = open_.empty() ? top_listed_ : open_.back().listed;
  if (listed)
    out_ += ',';
  else if (!open_.empty())
    out_ += "\"children\":[";
  listed = true;
  // Taken after any comma or `"children":[` is written, so a top-level record's place starts
  // exactly at its brace. The places count from the array's `[`, which is at 0; the first
  // top-level record therefore starts at 1.
  const std::size_t brace = size();
  open_.push_back(Open{false});
  out_ += '{';
  if (open_.size() == 1) top_.emplace_back(brace, brace);
}

// Completes the entry opened last, so each call needs its own earlier `open`, and the children
// must be closed before their parent. `symbol` supplies the entry's own fields only; its
// `children` member is not read.
void OutlineText::close(symbols::DocumentSymbol symbol) {
  const Open entry = open_.back();
  open_.pop_back();
  // The children's array was begun by the first child's `open`. The comma can follow at once
  // because the parent's fields come next.
  if (entry.listed) out_ += "],";
  // The failure is remembered rather than returned, and the writing goes on; `finish` reports it
  // at the end.
  if (!write_symbol_fields(out_, symbol)) valid_ = false;
  if (open_.empty()) top_.back().second = size();
  hand_on(piece_bytes_);
}

// `order[k]` is the written index of the record that is to stand at place k: with {2, 0, 1} the
// third record written comes first. The list has to name each record once, since one left out
// would be lost from the text.
void OutlineText::reorder_top(std::span<const std::size_t> order) {
  in_order_ = false;
  // Text handed on cannot be put in another order.
  if (pieces_) return;
  std::string sorted;
  sorted.reserve(out_.size());
  // Keeps the caller's earlier text and the array's `[`. The commas between records lie outside
  // the stored places, so the loop writes new ones.
  sorted.append(out_, 0, start_ + 1);
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k != 0) sorted += ',';
    const auto [begin, end] = top_[order[k]];
    sorted.append(out_, start_ + begin, end - begin);
  }
  out_ = std::move(sorted);
  // Called once, after the last entry: the places are not read again.
  top_.clear();
}

bool OutlineText::finish() {
  // With the bracket added there is at least one byte to hand on, so the last piece goes out
  // however small it is.
  out_ += ']';
  hand_on(1);
  return valid_ && (in_order_ || !pieces_);
}

bool write_document_symbols(std::string& out, std::span<const symbols::DocumentSymbol> symbols) {
  // Made without an extent or a receiver, so the text stays whole in `out` and grows as needed. On
  // failure `out` is left with unfinished text after its earlier content.
  OutlineText writer(out);
  feed_symbols(writer, symbols);
  return writer.finish();
}

json::object symbol_information_to_json(const symbols::SymbolInformation& symbol) {
  json::object out;
  if (symbol.container_name) out["containerName"] = *symbol.container_name;
  out["kind"] = symbol.kind;
  out["location"] = location_to_json(symbol.location);
  out["name"] = symbol.name;
  return out;
}

json::object folding_range_to_json(const ide::FoldingRange& fold) {
  json::object out;
  out["endLine"] = fold.end_line;
  if (fold.kind) out["kind"] = *fold.kind;
  out["startLine"] = fold.start_line;
  return out;
}

// ---- End of hierarchy, outline, symbol search and folding records ---------------------

json::object document_highlight_to_json(const ide::Range& range) {
  json::object out;
  out["kind"] = kHighlightText;
  out["range"] = range_to_json(range);
  return out;
}

json::object hover_to_json(const world::World& world, const hover::HoverResult& hover) {
  json::object out;
  out["contents"] = protocol_markdown(hover.text);
  if (const std::optional<ide::Range> range = ide::span_range(world, hover.span)) out["range"] = range_to_json(*range);
  return out;
}

json::object markdown_hover_to_json(std::string_view text, const ide::Range& range) {
  json::object out;
  out["contents"] = protocol_markdown(std::string(text));
  out["range"] = range_to_json(range);
  return out;
}

json::object document_link_to_json(const ide::Range& range, const std::optional<std::string>& target,
                                   std::string_view tooltip) {
  json::object out;
  out["range"] = range_to_json(range);
  if (target) out["target"] = *target;
  out["tooltip"] = tooltip;
  return out;
}

json::object expansion_to_json(std::string text) {
  json::object out;
  out["text"] = std::move(text);
  return out;
}

json::object text_edit_to_json(const ide::TextEdit& edit) {
  json::object out;
  out["newText"] = edit.new_text;
  out["range"] = range_to_json(edit.range);
  return out;
}

json::object workspace_edit_to_json(const ide::WorkspaceEdit& edit) {
  json::array changes;
  changes.reserve(edit.document_changes.size());
  for (const ide::TextDocumentEdit& document : edit.document_changes) {
    json::object identifier;
    identifier["uri"] = document.uri;
    // Null, not absent: the client tells an unversioned text this way.
    if (document.version) {
      identifier["version"] = *document.version;
    } else {
      identifier["version"] = nullptr;
    }
    json::array edits;
    edits.reserve(document.edits.size());
    for (const ide::TextEdit& text_edit : document.edits) edits.push_back(text_edit_to_json(text_edit));
    json::object entry;
    entry["edits"] = std::move(edits);
    entry["textDocument"] = std::move(identifier);
    changes.push_back(std::move(entry));
  }
  json::object out;
  out["documentChanges"] = std::move(changes);
  return out;
}

json::object semantic_tokens_to_json(std::string result_id, std::span<const std::uint32_t> data) {
  json::object out;
  out["data"] = protocol_integers(data);
  out["resultId"] = std::move(result_id);
  return out;
}

std::shared_ptr<const message::StreamedResult> streamed_semantic_tokens(
    std::string result_id, std::shared_ptr<const ide::PackedTokens> data, std::size_t piece_bytes) {
  // Everything after the last integer, built first so that an unusable result id is refused before
  // any text is sent. For the id 7 it is `],"resultId":"7"}`, 17 bytes.
  std::string tail = "],\"resultId\":";
  if (!data || !write_json_string(tail, result_id)) return nullptr;
  tail += '}';
  static constexpr std::string_view kHead = "{\"data\":[";
  // The size first: the digits of every number and a comma between two.
  const std::size_t integers = kTokenWidth * data->size();
  // An empty list has no commas, and taking 1 from an unsigned 0 would wrap, hence the case apart.
  // With the id 7 an empty list comes to 9 + 17 = 26 bytes.
  std::size_t bytes = kHead.size() + tail.size() + (integers == 0 ? 0 : integers - 1);
  for (ide::PackedTokens::Reader reader(data->bytes()); !reader.done();) {
    const std::uint32_t n = reader.next();
    // Starts at 1 so that 0 counts as one digit. 300 is divided down to 30 and then 3, two steps,
    // which makes three digits. This must agree with what `write_number` writes, or the check at
    // the end of the writer fails.
    std::size_t digits = 1;
    for (std::uint32_t rest = n; rest >= 10; rest /= 10) ++digits;
    bytes += digits;
  }
  auto streamed = std::make_shared<message::StreamedResult>();
  streamed->bytes = bytes;
  piece_bytes = std::max<std::size_t>(piece_bytes, 1);
  // The closure shares ownership of the packed list, so the list outlives the caller's own
  // pointer. `data` and `tail` are moved from here on, which is why the size is worked out above.
  // Buffer and count are local to the call, so each run starts from the beginning.
  streamed->write = [data = std::move(data), tail = std::move(tail), piece_bytes,
                     bytes](const message::StreamedResult::Put& put) {
    std::string piece;
    // The buffer is checked after every number, and a number adds at most a comma and ten digits,
    // 11 bytes.
    piece.reserve(piece_bytes + 16);
    std::size_t sent = 0;
    // True means go on, also when the piece is still too small to send; false means that `put`
    // refused it. Clearing the piece lets its memory serve for the next one.
    const auto hand_on = [&](std::size_t at_least) {
      if (piece.size() < at_least) return true;
      sent += piece.size();
      const bool taken = put(piece);
      piece.clear();
      return taken;
    };
    piece += kHead;
    bool first = true;
    for (ide::PackedTokens::Reader reader(data->bytes()); !reader.done(); first = false) {
      if (!first) piece += ',';
      write_number(piece, reader.next());
      if (!hand_on(piece_bytes)) return false;
    }
    piece += tail;
    // The order matters: the last piece is added to `sent` by the call on the left, and only then
    // can the total be compared with the length announced in `bytes`.
    return hand_on(1) && sent == bytes;
  };
  return streamed;
}

json::object semantic_tokens_delta_to_json(std::string result_id, const std::vector<SemanticTokensEdit>& edits) {
  json::array written;
  written.reserve(edits.size());
  for (const SemanticTokensEdit& edit : edits) {
    json::object e;
    e["data"] = protocol_integers(edit.data);
    e["deleteCount"] = edit.delete_count;
    e["start"] = edit.start;
    written.push_back(std::move(e));
  }
  json::object out;
  out["edits"] = std::move(written);
  out["resultId"] = std::move(result_id);
  return out;
}

json::object inlay_hint_to_json(span::Position position, std::string label) {
  json::object out;
  out["kind"] = kInlayHintParameter;
  out["label"] = std::move(label);
  out["paddingLeft"] = false;
  out["paddingRight"] = true;
  out["position"] = position_to_json(position);
  return out;
}

json::object code_action_to_json(const CodeAction& action) {
  json::object out;
  out["title"] = action.title;
  out["kind"] = action.kind;
  // The member is a list in the protocol, so the one diagnostic is wrapped in an array.
  if (action.diagnostic) out["diagnostics"] = json::array{*action.diagnostic};
  out["edit"] = workspace_edit_to_json(action.edit);
  // Absent rather than false: the client treats both alike.
  if (action.preferred) out["isPreferred"] = true;
  return out;
}

// Members are inserted in byte order of key, so that the job's key sorting
// finds each of the up to 3000 objects sorted and leaves it as it is.
json::object completion_item_to_json(const completion::CompletionItem& item) {
  // At most nine members are inserted below, so the object does not grow. A new member has to go
  // at its place in byte order; a key that is the start of another comes first, as `label` before
  // `labelDetails`.
  json::object out(10);
  if (item.detail) out.emplace("detail", *item.detail);
  if (item.documentation) out.emplace("documentation", protocol_markdown(*item.documentation));
  if (item.filter_text) out.emplace("filterText", *item.filter_text);
  if (item.insert_text) out.emplace("insertText", *item.insert_text);
  if (item.insert_text_format) out.emplace("insertTextFormat", *item.insert_text_format);
  if (item.kind) out.emplace("kind", *item.kind);
  out.emplace("label", item.label);
  if (item.label_details) {
    json::object details(2);
    if (item.label_details->description) details.emplace("description", *item.label_details->description);
    if (item.label_details->detail) details.emplace("detail", *item.label_details->detail);
    out.emplace("labelDetails", std::move(details));
  }
  if (item.sort_text) out.emplace("sortText", *item.sort_text);
  return out;
}

json::object completion_list_to_json(const std::vector<completion::CompletionItem>& items) {
  json::array list;
  list.reserve(items.size());
  for (const completion::CompletionItem& item : items) list.push_back(completion_item_to_json(item));
  json::object out(2);
  // Reaching the limit exactly already counts as incomplete, since a list that stopped there looks
  // the same as one that happened to end there.
  out.emplace("isIncomplete", items.size() >= kIncompleteCompletionItems);
  out.emplace("items", std::move(list));
  return out;
}

json::object signature_help_to_json(const completion::SignatureHelp& help) {
  json::array signatures;
  signatures.reserve(help.signatures.size());
  for (const completion::SignatureInformation& signature : help.signatures) {
    json::array parameters;
    parameters.reserve(signature.parameters.size());
    for (const completion::ParameterInformation& parameter : signature.parameters) {
      json::object entry;
      // The label is given as a pair of offsets into the signature's label, not as text, so the
      // two must be made from the same string that is written as `label` below.
      entry["label"] = json::array{parameter.label.first, parameter.label.second};
      parameters.push_back(std::move(entry));
    }
    json::object out;
    out["label"] = signature.label;
    if (signature.documentation) out["documentation"] = protocol_markdown(*signature.documentation);
    out["parameters"] = std::move(parameters);
    out["activeParameter"] = signature.active_parameter;
    signatures.push_back(std::move(out));
  }
  json::object out;
  out["signatures"] = std::move(signatures);
  out["activeSignature"] = help.active_signature;
  out["activeParameter"] = help.active_parameter;
  return out;
}

}  // namespace zandrel::server
