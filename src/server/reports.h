// JSON forms of the analysis records that reach the editor: the statistics of
// a snapshot as the `zandrel/status` notification and the status request
// carry them, the structure outline of a file, and the compile contexts of a
// file (a page of the list, and the report with its explanation).
//
// Layout: reports.cpp (statistics), reports_structure.cpp,
// reports_contexts.cpp.
#pragma once

#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "analysis/world.h"
#include "base/result.h"

namespace zandrel::structure {
struct StructureNode;
}
namespace zandrel::select {
struct ContextPage;
}
namespace zandrel::context {
struct ContextReport;
}

namespace zandrel::reports {

// The statistics as an object with its 13 keys in ascending order:
// build_file (null when configured automatically), build_ms, classes,
// declarations, files, invocations, macros, modules, packages,
// problems_in_build_file, root, top_files, units.
Result<boost::json::object> status_to_json(const world::WorldStatistics& statistics);

// The same with the build time given as a 128-bit count of milliseconds; a
// count beyond 64 bits fails with "number out of range".
Result<boost::json::object> status_to_json(const world::WorldStatistics& statistics, unsigned __int128 build_ms);

// ---- Structure outline ----
// A node: id, name, kind and children always ("[]" for a leaf); detail,
// extent, target, body, inherited_from and mark only when present; inactive
// and collapsed only when set. Locations are protocol locations.
boost::json::object structure_node_to_value(const structure::StructureNode& node);
// The nodes in order.
boost::json::array structure_to_json(const std::vector<structure::StructureNode>& nodes);

// ---- Compile contexts ----
// Every key of these records is written; absent values are null. A pair
// (the `order` of a report entry, an include directory, a define, a skip
// match, a problem count) is a two-element array, a saved choice the array
// [root, invocation_key, nth].

// {chosen, default, items, matched, offset, state, total, unavailable}; each
// entry {before, chosen, includer, invocation, invocation_key, mode, nth,
// ordinal, root, root_role}. The caller adds the snapshot's `revision`.
boost::json::object page_to_json(const select::ContextPage& page);
// {auto, build_file, choice, chosen_context, contexts, contexts_total,
// detail, known, skip_matches, unavailable, uri}, with the explanation of
// the context in use as `detail`.
boost::json::object context_choice_to_json(const context::ContextReport& report);

}  // namespace zandrel::reports
