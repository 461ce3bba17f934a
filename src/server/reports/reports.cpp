/*
 * Turns snapshot statistics into one flat JSON object. The one-argument form hands the record's
 * own build time to the two-argument form, so both go through the same range check and yield the
 * same keys.
 */
#include "server/reports/reports.h"

#include <cstdint>
#include <limits>

namespace zandrel::reports {

namespace json = boost::json;

Result<json::object> status_to_json(const world::WorldStatistics& statistics) {
  return status_to_json(statistics, statistics.build_ms);
}

Result<json::object> status_to_json(const world::WorldStatistics& statistics, unsigned __int128 build_ms) {
  // Must come before the narrowing cast below, which would drop the high bits: 2^64 - 1 still
  // passes, but 2^64 would be written as 0.
  if (build_ms > std::numeric_limits<std::uint64_t>::max()) return Error{"number out of range"};
  // Inserted in ascending key order, which is the order on the wire.
  json::object out;
  if (statistics.build_file) {
    out["build_file"] = *statistics.build_file;
  } else {
    out["build_file"] = nullptr;
  }
  out["build_ms"] = static_cast<std::uint64_t>(build_ms);
  out["classes"] = statistics.classes;
  out["declarations"] = statistics.declarations;
  out["files"] = statistics.files;
  out["invocations"] = statistics.invocations;
  out["macros"] = statistics.macros;
  out["modules"] = statistics.modules;
  out["packages"] = statistics.packages;
  out["problems_in_build_file"] = statistics.problems_in_build_file;
  out["root"] = statistics.root;
  out["top_files"] = statistics.top_files;
  out["units"] = statistics.units;
  return out;
}

}  // namespace zandrel::reports
