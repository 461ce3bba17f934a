// Lookups that the views over a snapshot share.
#pragma once

#include <optional>

#include "analysis/world.h"

namespace zandrel::views {

// The declaration named by the reference that the unit recorded at exactly
// `span` (same file, start and end). The reference path is resolved up to
// the segment written at that span, so a span on a member name answers the
// member. None when no segment was recorded there or it does not resolve.
std::optional<world::ItemRef> resolve_reference_at(const world::World& world, world::UnitId unit, Span span);

}  // namespace zandrel::views
