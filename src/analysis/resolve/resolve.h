// Name resolution across units: which of several same-named global
// declarations a unit sees.
#ifndef ZANDREL_ANALYSIS_RESOLVE_RESOLVE_H
#define ZANDREL_ANALYSIS_RESOLVE_RESOLVE_H

#include <optional>
#include <span>
#include <vector>

#include "analysis/world/world.h"
#include "analysis/resolve/session.h"

namespace zandrel::resolve {

// The candidates in the order the requesting unit sees them. No candidate or
// one: the list as it is. Several: with a build file, the first alone; for a
// unit of an automatically configured invocation, all of them, stably sorted
// by how many leading path components their unit's root shares with the
// requesting unit's root, most first.
std::vector<world::ItemRef> visible_candidates(const world::World& world, std::optional<world::UnitId> requesting,
                                               std::span<const world::ItemRef> candidates);

}  // namespace zandrel::resolve

#endif  // ZANDREL_ANALYSIS_RESOLVE_RESOLVE_H
