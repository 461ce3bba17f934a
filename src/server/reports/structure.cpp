// JSON form of the structure outline of a file: one object per node with its
// children, optional members left out and the two flags written only when set.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "analysis/ide/structure/structure.h"
#include "server/protocol/protocol.h"
#include "server/reports/reports.h"

namespace zandrel::reports {

namespace json = boost::json;

json::object structure_node_to_value(const structure::StructureNode& node) {
  json::object out;
  if (node.body) out["body"] = server::location_to_json(*node.body);
  out["children"] = structure_to_json(node.children);
  if (node.collapsed) out["collapsed"] = true;
  if (node.detail) out["detail"] = *node.detail;
  if (node.extent) out["extent"] = server::location_to_json(*node.extent);
  out["id"] = node.id;
  if (node.inactive) out["inactive"] = true;
  if (node.inherited_from) out["inherited_from"] = *node.inherited_from;
  out["kind"] = node.kind;
  if (node.mark) out["mark"] = *node.mark;
  out["name"] = node.name;
  if (node.target) out["target"] = server::location_to_json(*node.target);
  return out;
}

json::array structure_to_json(const std::vector<structure::StructureNode>& nodes) {
  json::array out;
  out.reserve(nodes.size());
  for (const structure::StructureNode& node : nodes) out.push_back(structure_node_to_value(node));
  return out;
}

}  // namespace zandrel::reports
