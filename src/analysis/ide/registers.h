// Lookups of the register view over the register model's classes.
#pragma once

#include <optional>
#include <span>

#include "analysis/world.h"

namespace zandrel::registers {

// The first of the items that is a function named "new".
std::optional<world::ItemRef> find_constructor(std::span<const world::ItemRef> items, const world::World& world);

}  // namespace zandrel::registers
