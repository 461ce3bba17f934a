// Helpers of the JSON record tests: the keys of an object in insertion order,
// and the wire text of a value with its keys sorted as the reports write it.
#ifndef ZANDREL_TESTS_SERVER_REPORTS_JSON_SUPPORT_H
#define ZANDREL_TESTS_SERVER_REPORTS_JSON_SUPPORT_H

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "server/reports/reports.h"

namespace zandrel::reports {

inline std::vector<std::string> object_keys(const boost::json::object& object) {
  std::vector<std::string> out;
  for (const boost::json::key_value_pair& member : object) out.emplace_back(member.key());
  return out;
}

inline std::string sorted_wire(boost::json::value value) {
  server::sort_json_keys(value);
  return boost::json::serialize(value);
}

}  // namespace zandrel::reports

#endif  // ZANDREL_TESTS_SERVER_REPORTS_JSON_SUPPORT_H
