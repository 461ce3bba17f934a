// JSON forms of the analysis records that reach the editor: the statistics of
// a snapshot as the `zandrel/status` notification and the status request
// carry them.
#pragma once

#include <boost/json/object.hpp>

#include "analysis/world.h"
#include "base/result.h"

namespace zandrel::reports {

// The statistics as an object with its 13 keys in ascending order:
// build_file (null when configured automatically), build_ms, classes,
// declarations, files, invocations, macros, modules, packages,
// problems_in_build_file, root, top_files, units.
Result<boost::json::object> status_to_json(const world::WorldStatistics& statistics);

// The same with the build time given as a 128-bit count of milliseconds; a
// count beyond 64 bits fails with "number out of range".
Result<boost::json::object> status_to_json(const world::WorldStatistics& statistics, unsigned __int128 build_ms);

}  // namespace zandrel::reports
