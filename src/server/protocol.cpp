// Writers of the protocol's records that the request handlers answer with.
#include "server/protocol.h"

#include <optional>
#include <utility>

namespace zandrel::server {

namespace json = boost::json;

// Builds the JSON answers from the inside out: positions go into ranges, ranges into locations,
// highlights, hovers and text edits, and those into lists and workspace edits. The writers keep no
// state between calls, so they can be called in any order. They also check nothing: a range whose
// end lies before its start is written as given.
json::object position_to_json(span::Position position) {
  json::object out;
  out["character"] = position.character;
  out["line"] = position.line;
  return out;
}

json::object range_to_json(const ide::Range& range) {
  json::object out;
  out["end"] = position_to_json(range.end);
  out["start"] = position_to_json(range.start);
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

json::object document_highlight_to_json(const ide::Range& range) {
  json::object out;
  out["kind"] = kHighlightText;
  out["range"] = range_to_json(range);
  return out;
}

json::object hover_to_json(const world::World& world, const hover::HoverResult& hover) {
  json::object contents;
  contents["kind"] = "markdown";
  contents["value"] = hover.text;
  json::object out;
  out["contents"] = std::move(contents);
  if (const std::optional<ide::Range> range = ide::span_range(world, hover.span)) out["range"] = range_to_json(*range);
  return out;
}

json::object expansion_to_json(std::string text) {
  json::object out;
  out["text"] = std::move(text);
  return out;
}

// An empty `new_text` is still written, because in the protocol it means that the range is
// deleted; an empty range means an insertion.
json::object text_edit_to_json(const ide::TextEdit& edit) {
  json::object out;
  out["newText"] = edit.new_text;
  out["range"] = range_to_json(edit.range);
  return out;
}

json::object workspace_edit_to_json(const ide::WorkspaceEdit& edit) {
  json::array changes;
  changes.reserve(edit.document_changes.size());
  // Entries are not merged: two with the same uri stay two, in the given order.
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
    // Protocol clients read all ranges of one document against its text before the edits, and the
    // ranges must not overlap. Nothing is sorted or checked here, so the builder of the edit must
    // keep to that.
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

namespace {

// The span is read only during the call, so its storage need not outlive it.
json::array protocol_integers(std::span<const std::uint32_t> data) {
  json::array out;
  out.reserve(data.size());
  for (const std::uint32_t n : data) out.emplace_back(n);
  return out;
}

}  // namespace

// The client sends `resultId` back when it asks for a delta, so it must name exactly this `data`.
json::object semantic_tokens_to_json(std::string result_id, std::span<const std::uint32_t> data) {
  json::object out;
  out["data"] = protocol_integers(data);
  out["resultId"] = std::move(result_id);
  return out;
}

// Offsets count integers of the earlier `data`, not tokens of five integers each: start 5, delete
// count 5 and no data removes the second token. An empty list gives `edits: []`, which leaves the
// client's tokens as they are under the new id.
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
  // Padding on the right sets the label apart from the argument after it, so the label needs no
  // trailing space.
  out["paddingRight"] = true;
  out["position"] = position_to_json(position);
  return out;
}

}  // namespace zandrel::server
