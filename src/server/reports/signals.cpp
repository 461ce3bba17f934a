// JSON forms of the signal queries: the declaration an answer is about and
// the accesses tree. The fixed texts of a site (kind, group, process) are
// copied unchanged; the location members are always present, each null on
// its own when unknown; the optional members are left out when empty.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "analysis/ide/drivers/drivers.h"
#include "server/reports/reports.h"

namespace zandrel::reports {

namespace json = boost::json;

namespace {

// The three location members, in the record's order.
void signals_place_members(json::object& out, const std::optional<std::string>& uri,
                           std::optional<std::uint32_t> line, std::optional<std::uint32_t> character) {
  if (uri) {
    out["uri"] = *uri;
  } else {
    out["uri"] = nullptr;
  }
  if (line) {
    out["line"] = *line;
  } else {
    out["line"] = nullptr;
  }
  if (character) {
    out["character"] = *character;
  } else {
    out["character"] = nullptr;
  }
}

}  // namespace

json::object target_to_json(const drivers::SignalTarget& target) {
  json::object out;
  out["name"] = target.name;
  out["kind"] = target.kind;
  signals_place_members(out, target.uri, target.line, target.character);
  return out;
}

json::object access_item_to_json(const drivers::AccessSite& item) {
  json::object out;
  out["kind"] = item.kind;
  out["group"] = item.group;
  if (item.process) out["process"] = *item.process;
  out["label"] = item.label;
  out["detail"] = item.detail;
  if (!item.context.empty()) out["context"] = item.context;
  signals_place_members(out, item.uri, item.line, item.character);
  out["children"] = accesses_to_json(item.children);
  if (!item.notes.empty()) out["notes"] = text_array(item.notes);
  return out;
}

json::array accesses_to_json(const std::vector<drivers::AccessSite>& items) {
  json::array out;
  out.reserve(items.size());
  for (const drivers::AccessSite& item : items) out.push_back(access_item_to_json(item));
  return out;
}

}  // namespace zandrel::reports
