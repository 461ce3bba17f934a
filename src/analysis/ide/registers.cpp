/*
 * Scans the given items in order, looking each one up in the world, and stops at the first
 * constructor; an empty list gives none.
 */
#include "analysis/ide/registers.h"

namespace zandrel::registers {

std::optional<world::ItemRef> find_constructor(std::span<const world::ItemRef> items, const world::World& world) {
  for (const world::ItemRef& ref : items) {
    const ast::Item& item = world::item(world, ref.unit, ref.item);
    if (item.kind == ast::ItemKind::Function && item.name == "new") return ref;
  }
  return std::nullopt;
}

}  // namespace zandrel::registers
