// JSON form of the checks tree of a declaration: one object per node, its
// fixed texts copied unchanged, the location members always present (null
// when unknown) and the optional members left out when empty.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "analysis/ide/checks/query.h"
#include "server/reports/reports.h"

namespace zandrel::reports {

namespace json = boost::json;

namespace {

json::value checks_optional_number(std::optional<std::uint32_t> number) {
  if (!number) return nullptr;
  return *number;
}

}  // namespace

json::object check_item_to_json(const checks::CheckNode& item) {
  json::object out;
  out["kind"] = item.kind;
  out["group"] = item.group;
  if (item.form) out["form"] = *item.form;
  out["roles"] = strings_to_json(item.roles);
  if (item.label) out["label"] = *item.label;
  out["detail"] = item.detail;
  if (item.uri) {
    out["uri"] = *item.uri;
  } else {
    out["uri"] = nullptr;
  }
  out["line"] = checks_optional_number(item.line);
  out["character"] = checks_optional_number(item.character);
  out["children"] = checks_to_json(item.children);
  if (!item.notes.empty()) out["notes"] = text_array(item.notes);
  return out;
}

json::array checks_to_json(const std::vector<checks::CheckNode>& items) {
  json::array out;
  out.reserve(items.size());
  for (const checks::CheckNode& item : items) out.push_back(check_item_to_json(item));
  return out;
}

json::array text_array(const std::vector<std::string>& texts) {
  json::array out;
  out.reserve(texts.size());
  for (const std::string& text : texts) out.emplace_back(text);
  return out;
}

}  // namespace zandrel::reports
