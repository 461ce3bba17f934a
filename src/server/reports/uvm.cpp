// JSON forms of the UVM views (the component lookup, the verification
// hierarchy with its component nodes and their entries) and of the
// compiled-files listing. Each serializer inserts its record's keys in the
// record's order and converts a nested record or list where its key stands;
// the first failure is returned and the object built so far goes with it.
// Trees are converted without recursion: a chain of nodes as deep as a
// producer makes is written on any thread.
// What a field holds is the producer's: the texts, the `dup` counts and the
// `truncated` flags are copied as they are, never rebuilt here.
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "analysis/ide/views/views.h"
#include "analysis/ide/views/components.h"
#include "server/reports/reports.h"

namespace zandrel::reports {

namespace json = boost::json;

namespace {

// An absent location text is null.
json::value uvm_json_optional_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return json::value(*text);
}

// One array of strings per condition list, in order.
json::array uvm_json_conditions(const views::ConditionSets& sets) {
  json::array out;
  out.reserve(sets.size());
  for (const std::vector<std::string>& set : sets) out.emplace_back(text_array(set));
  return out;
}

// The records in order, each through `convert`; the first failure ends it.
template <class Record>
Result<json::array> uvm_json_list(const std::vector<Record>& records,
                                  Result<json::object> (*convert)(const Record&)) {
  json::array out;
  out.reserve(records.size());
  for (const Record& record : records) {
    Result<json::object> object = convert(record);
    if (!object) return make_error(object.error());
    out.emplace_back(std::move(*object));
  }
  return out;
}

// Converts a tree without recursion, so that how deep it may be is bounded
// by memory rather than by the thread's stack: `head` inserts a node's keys
// that come before `children`, `tail` the ones after it; a node's object is
// finished when its last child's is, and moved into its parent's array.
template <class Node, class Head, class Tail>
Result<json::object> uvm_json_tree(const Node& root, Head head, Tail tail) {
  struct Open {
    const Node* node = nullptr;
    json::object out;
    json::array children;
    std::size_t next = 0;
  };
  std::vector<Open> open;
  const auto enter = [&open, &head](const Node& node) {
    Open& frame = open.emplace_back();
    frame.node = &node;
    head(node, frame.out);
    frame.children.reserve(node.children.size());
  };
  enter(root);
  while (true) {
    Open& top = open.back();
    if (top.next < top.node->children.size()) {
      enter(top.node->children[top.next++]);
      continue;
    }
    top.out.emplace("children", std::move(top.children));
    if (Result<void> rest = tail(*top.node, top.out); !rest) return make_error(rest.error());
    json::object finished = std::move(top.out);
    open.pop_back();
    if (open.empty()) return finished;
    open.back().children.emplace_back(std::move(finished));
  }
}

// The keys a node writes: the eleven that are always there, then its
// optional ones. Reserving no more keeps a typical node's object small
// enough to be searched without a hash index.
std::size_t uvm_json_node_key_count(const views::ComponentNode& node) {
  return 11 + (node.dup ? 1 : 0) + (node.conditions.empty() ? 0 : 1) + (node.count ? 1 : 0) +
         (node.loops.empty() ? 0 : 1) + (node.alternatives.empty() ? 0 : 1) + (node.ports_hidden != 0 ? 1 : 0) +
         (node.connection ? 1 : 0) + (node.overrides.empty() ? 0 : 1) + (node.object ? 1 : 0) +
         (node.starts.empty() ? 0 : 1) + (node.allocated ? 1 : 0) + (node.notes.empty() ? 0 : 1);
}

}  // namespace

Result<json::object> component_lookup_to_json(const views::ComponentLookup& lookup) {
  json::object out;
  out.reserve(9);
  out.emplace("test", lookup.test);
  out.emplace("names", text_array(lookup.names));
  out.emplace("matched", lookup.matched);
  out.emplace("segments", lookup.segments);
  out.emplace("class", lookup.class_name);
  out.emplace("uri", uvm_json_optional_text(lookup.uri));
  out.emplace("line", lookup.line);
  out.emplace("unknown_test", uvm_json_optional_text(lookup.unknown_test));
  out.emplace("incomplete", lookup.incomplete);
  return out;
}

Result<json::object> compiled_file_to_json(const views::FileNode& node) {
  const auto head = [](const views::FileNode& file, json::object& out) {
    out.reserve(file.dup ? 7 : 6);
    out.emplace("path", file.path);
    out.emplace("uri", file.uri);
    out.emplace("kind", file.kind);
  };
  const auto tail = [](const views::FileNode& file, json::object& out) -> Result<void> {
    out.emplace("problems", file.problems);
    out.emplace("truncated", file.truncated);
    if (file.dup) out.emplace("dup", *file.dup);
    return {};
  };
  return uvm_json_tree(node, head, tail);
}

Result<json::array> compiled_files_to_json(const std::vector<views::FileNode>& nodes) {
  return uvm_json_list<views::FileNode>(nodes, &compiled_file_to_json);
}

Result<json::object> component_node_to_json(const views::ComponentNode& node) {
  const auto head = [](const views::ComponentNode& at, json::object& out) {
    out.reserve(uvm_json_node_key_count(at));
    out.emplace("name", at.name);
    out.emplace("path", at.path);
    out.emplace("class", at.class_name);
    out.emplace("kind", at.kind);
    out.emplace("uri", uvm_json_optional_text(at.uri));
    out.emplace("line", at.line);
    out.emplace("character", at.character);
    out.emplace("def_uri", uvm_json_optional_text(at.def_uri));
    out.emplace("def_line", at.def_line);
  };
  const auto tail = [](const views::ComponentNode& at, json::object& out) -> Result<void> {
    out.emplace("truncated", at.truncated);
    if (at.dup) out.emplace("dup", *at.dup);
    if (!at.conditions.empty()) out.emplace("conditions", uvm_json_conditions(at.conditions));
    if (at.count) out.emplace("count", *at.count);
    if (!at.loops.empty()) out.emplace("loops", text_array(at.loops));
    if (!at.alternatives.empty()) {
      Result<json::array> alternatives = class_refs_to_json(at.alternatives);
      if (!alternatives) return make_error(alternatives.error());
      out.emplace("alternatives", std::move(*alternatives));
    }
    if (at.ports_hidden != 0) out.emplace("ports_hidden", at.ports_hidden);
    if (at.connection) out.emplace("connection", *at.connection);
    if (!at.overrides.empty()) {
      Result<json::array> overrides = override_entries_to_json(at.overrides);
      if (!overrides) return make_error(overrides.error());
      out.emplace("overrides", std::move(*overrides));
    }
    if (at.object) out.emplace("object", true);
    if (!at.starts.empty()) {
      Result<json::array> starts = start_entries_to_json(at.starts);
      if (!starts) return make_error(starts.error());
      out.emplace("starts", std::move(*starts));
    }
    if (at.allocated) out.emplace("allocated", *at.allocated);
    if (!at.notes.empty()) out.emplace("notes", text_array(at.notes));
    return {};
  };
  return uvm_json_tree(node, head, tail);
}

Result<json::array> component_nodes_to_json(const std::vector<views::ComponentNode>& nodes) {
  return uvm_json_list<views::ComponentNode>(nodes, &component_node_to_json);
}

Result<json::object> start_entry_to_json(const views::StartEntry& entry) {
  json::object out;
  out.reserve(4);
  out.emplace("on", entry.on);
  out.emplace("path", entry.path);
  out.emplace("phase", entry.phase);
  if (!entry.conditions.empty()) out.emplace("conditions", uvm_json_conditions(entry.conditions));
  return out;
}

Result<json::array> start_entries_to_json(const std::vector<views::StartEntry>& entries) {
  return uvm_json_list<views::StartEntry>(entries, &start_entry_to_json);
}

Result<json::object> override_entry_to_json(const views::OverrideEntry& entry) {
  json::object out;
  out.reserve(9);
  out.emplace("from", entry.from);
  out.emplace("to", entry.to);
  out.emplace("instance", entry.instance);
  if (entry.path) out.emplace("path", *entry.path);
  out.emplace("set_in", entry.set_in);
  out.emplace("uri", uvm_json_optional_text(entry.uri));
  out.emplace("line", entry.line);
  if (!entry.conditions.empty()) out.emplace("conditions", uvm_json_conditions(entry.conditions));
  out.emplace("applied", entry.applied);
  return out;
}

Result<json::array> override_entries_to_json(const std::vector<views::OverrideEntry>& entries) {
  return uvm_json_list<views::OverrideEntry>(entries, &override_entry_to_json);
}

Result<json::object> class_ref_to_json(const views::ClassRef& entry) {
  json::object out;
  out.reserve(7);
  out.emplace("class", entry.class_name);
  out.emplace("uri", uvm_json_optional_text(entry.uri));
  out.emplace("line", entry.line);
  out.emplace("character", entry.character);
  out.emplace("def_uri", uvm_json_optional_text(entry.def_uri));
  out.emplace("def_line", entry.def_line);
  out.emplace("conditions", uvm_json_conditions(entry.conditions));
  return out;
}

Result<json::array> class_refs_to_json(const std::vector<views::ClassRef>& entries) {
  return uvm_json_list<views::ClassRef>(entries, &class_ref_to_json);
}

Result<json::object> verification_hierarchy_to_json(const views::VerificationHierarchy& hierarchy) {
  json::object out;
  out.reserve(5);
  out.emplace("test", uvm_json_optional_text(hierarchy.test));
  out.emplace("configured", uvm_json_optional_text(hierarchy.configured));
  out.emplace("tests", text_array(hierarchy.tests));
  Result<json::array> roots = component_nodes_to_json(hierarchy.roots);
  if (!roots) return make_error(roots.error());
  out.emplace("roots", std::move(*roots));
  if (hierarchy.hint) out.emplace("hint", *hierarchy.hint);
  return out;
}

}  // namespace zandrel::reports
