// JSON forms of the design views: parameter values, design-hierarchy nodes
// and the element found at a position. A node's object is built once, keys
// in the record's order; the protocol answer sorts it (`server::write_result`)
// and the check command prints it as it stands, so both forms always carry
// the same keys.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "analysis/ide/elab/elab.h"
#include "analysis/ide/views/views.h"
#include "analysis/ide/views/components.h"
#include "server/reports/reports.h"

namespace zandrel::reports {

namespace json = boost::json;

namespace {

// An optional text whose key is always written: null when absent.
void design_nullable_text(json::object& out, std::string_view key, const std::optional<std::string>& text) {
  if (text) {
    out[key] = *text;
  } else {
    out[key] = nullptr;
  }
}

// An optional text whose key is left out when absent.
void design_optional_text(json::object& out, std::string_view key, const std::optional<std::string>& text) {
  if (text) out[key] = *text;
}

json::object design_parameter_object(const elab::BoundParameter& parameter) {
  json::object out;
  out["name"] = parameter.name;
  design_optional_text(out, "value", parameter.value);
  out["state"] = elab::state_text(parameter.state);
  design_optional_text(out, "why", parameter.why);
  out["origin"] = elab::origin_text(parameter.origin);
  out["kind"] = elab::parameter_kind_text(parameter.kind);
  return out;
}

json::array design_parameter_array(const std::vector<elab::BoundParameter>& params) {
  json::array out;
  out.reserve(params.size());
  for (const elab::BoundParameter& parameter : params) out.push_back(design_parameter_object(parameter));
  return out;
}

json::array design_node_array(const std::vector<views::DesignNode>& nodes);

// Room for every key a node can have, so that building one never regrows it.
constexpr std::size_t kDesignNodeKeys = 16;

json::object design_node_object(const views::DesignNode& node) {
  json::object out(kDesignNodeKeys);
  out["name"] = node.name;
  out["definition"] = node.definition;
  out["kind"] = node.kind;
  design_nullable_text(out, "uri", node.uri);
  out["line"] = node.line;
  out["character"] = node.character;
  design_nullable_text(out, "def_uri", node.def_uri);
  out["def_line"] = node.def_line;
  out["children"] = design_node_array(node.children);
  out["truncated"] = node.truncated;
  if (node.dup) out["dup"] = *node.dup;
  if (!node.params.empty()) out["params"] = design_parameter_array(node.params);
  design_optional_text(out, "presence", node.presence);
  design_optional_text(out, "array", node.array);
  design_optional_text(out, "bound", node.bound);
  design_optional_text(out, "cut", node.cut);
  return out;
}

json::array design_node_array(const std::vector<views::DesignNode>& nodes) {
  json::array out;
  out.reserve(nodes.size());
  for (const views::DesignNode& node : nodes) out.push_back(design_node_object(node));
  return out;
}

}  // namespace

Result<json::object> parameter_value_to_value(const elab::BoundParameter& parameter) {
  return design_parameter_object(parameter);
}

Result<json::object> symbol_node_to_value(const views::DesignNode& node) { return design_node_object(node); }

Result<json::array> symbol_node_to_value(const std::vector<views::DesignNode>& nodes) {
  return design_node_array(nodes);
}

void symbol_node_to_json(TextWriter& writer, const views::DesignNode& node) {
  write_value(writer, json::value(design_node_object(node)));
}

void symbol_entry(TextWriter& writer, const std::vector<views::DesignNode>& nodes) {
  writer.open_array();
  for (const views::DesignNode& node : nodes) {
    writer.element();
    symbol_node_to_json(writer, node);
  }
  writer.close_array();
}

void params_member(TextWriter& writer, std::string_view key, const std::vector<elab::BoundParameter>& params) {
  writer.key(key);
  write_value(writer, json::value(design_parameter_array(params)));
}

Result<json::object> located_to_json(const views::UvmClassInfo& info) {
  json::object out;
  out["name"] = info.name;
  design_nullable_text(out, "uri", info.uri);
  if (info.kind) out["kind"] = *info.kind;
  return out;
}

}  // namespace zandrel::reports
