// JSON forms of the register views: the nodes of a register tree, the
// registers found at an address and the fields of one register. The texts
// of offsets, addresses, rights, sizes, ranges and notes are the register
// model's own; they are copied, never rebuilt here.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "analysis/ide/registers/registers.h"
#include "server/reports/reports.h"
#include "server/shared.h"

namespace zandrel::reports {

namespace json = boost::json;

namespace {

// Leaves the key out when there is no text, where the forms in register_fields_json write null. A
// text that is present but empty is still written as "".
void registers_optional_text(json::object& out, std::string_view key, const std::optional<std::string>& text) {
  if (text) out[key] = *text;
}

// Zero is a real value here: a line of 0 is written, and only an absent number drops the key.
void registers_optional_number(json::object& out, std::string_view key, std::optional<std::uint32_t> number) {
  if (number) out[key] = *number;
}

}  // namespace

// Calls itself for the children, so its depth of recursion is the depth of the tree. name, kind
// and children are written for each node, with [] for a leaf; a reader must expect the other keys
// to be missing.
json::object register_node_to_json(const ide::ViewNode& node) {
  json::object out;
  out["name"] = node.name;
  out["kind"] = node.kind;
  registers_optional_text(out, "class", node.class_name);
  registers_optional_text(out, "offset", node.offset);
  registers_optional_text(out, "address", node.address);
  registers_optional_text(out, "rights", node.rights);
  registers_optional_text(out, "bits", node.bits);
  registers_optional_text(out, "range", node.range);
  registers_optional_text(out, "access", node.access);
  registers_optional_text(out, "reset", node.reset);
  if (!node.notes.empty()) out["notes"] = reports::text_array(node.notes);
  // Tests presence, so index 0 is written.
  if (node.register_index) out["register"] = *node.register_index;
  registers_optional_text(out, "uri", node.uri);
  registers_optional_number(out, "line", node.line);
  registers_optional_number(out, "character", node.character);
  registers_optional_text(out, "def_uri", node.def_uri);
  registers_optional_number(out, "def_line", node.def_line);
  json::array children;
  children.reserve(node.children.size());
  for (const ide::ViewNode& child : node.children) children.push_back(register_node_to_json(child));
  // The finished array is moved in, which spares a copy of the whole subtree at each level.
  out["children"] = std::move(children);
  if (node.truncated) out["truncated"] = true;
  return out;
}

json::object register_hit_to_json(const registers::RegisterHit& hit) {
  json::object out;
  out["path"] = reports::text_array(hit.path);
  out["map"] = hit.map;
  out["address"] = hit.address;
  if (hit.note) out["note"] = *hit.note;
  return out;
}

// Keeps the order of the hits and merges nothing; no hit gives an empty array.
json::array register_hits_to_json(const std::vector<registers::RegisterHit>& hits) {
  json::array out;
  out.reserve(hits.size());
  for (const registers::RegisterHit& hit : hits) out.push_back(register_hit_to_json(hit));
  return out;
}

}  // namespace zandrel::reports

namespace zandrel::server {

namespace json = boost::json;

// Takes the fields by value because their texts are moved into the result. Nothing sorts the keys
// here, so a new one must be inserted at its alphabetical place. Missing values are written as
// null, so the objects have the same ten keys.
std::vector<json::value> register_fields_json(std::vector<registers::ModelField> fields, const world::World& world) {
  std::vector<json::value> out;
  out.reserve(fields.size());
  for (registers::ModelField& field : fields) {
    // Inserted in ascending key order, the order on the wire.
    json::object object;
    // One lookup supplies character, line and uri, so these three are null together or filled
    // together.
    std::optional<registers::SpanPosition> place = registers::span_position(world, field.location);
    if (field.access) {
      object["access"] = std::move(*field.access);
    } else {
      object["access"] = nullptr;
    }
    if (place) {
      object["character"] = place->character;
    } else {
      object["character"] = nullptr;
    }
    object["kind"] = "field";
    if (place) {
      object["line"] = place->line;
    } else {
      object["line"] = nullptr;
    }
    object["name"] = std::move(field.name);
    json::array notes;
    notes.reserve(field.notes.size());
    for (std::string& note : field.notes) notes.emplace_back(std::move(note));
    object["notes"] = std::move(notes);
    // By now access, name and the notes have been moved out of the field, while reset is still
    // intact. The range text must therefore not depend on the moved members, and a reordering here
    // has to respect that.
    if (std::optional<std::string> range = registers::field_range_text(field)) {
      object["range"] = std::move(*range);
    } else {
      object["range"] = nullptr;
    }
    if (field.reset) {
      object["reset"] = std::move(*field.reset);
    } else {
      object["reset"] = nullptr;
    }
    if (place) {
      // Moving the uri out is fine at this point because character and line have already been read
      // from the place.
      object["uri"] = std::move(place->uri);
    } else {
      object["uri"] = nullptr;
    }
    // Three outcomes stay distinct: true, false, and null when the field doesn't say.
    if (field.is_volatile) {
      object["volatile"] = *field.is_volatile;
    } else {
      object["volatile"] = nullptr;
    }
    out.emplace_back(std::move(object));
  }
  return out;
}

}  // namespace zandrel::server
