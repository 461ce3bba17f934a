// The search for the item that declares a set of names.
#include "analysis/world/world.h"

namespace zandrel::world {

// Goes through the candidates in order, skipping one whose unit slot is missing, empty or without
// a tree, and returns the first in whose item each name has a non-empty lookup. With no names the
// first candidate wins before its unit is looked at.
std::optional<ItemRef> find_item_with_names(std::span<const ItemRef> candidates, const World& world,
                                            std::span<const SmallStr> names) {
  for (const ItemRef& c : candidates) {
    if (names.empty()) return c;
    if (c.unit >= world.units.size() || !world.units[c.unit] || !world.units[c.unit]->ast) continue;
    const Ast& ast = *world.units[c.unit]->ast;
    const bool all = std::all_of(names.begin(), names.end(),
                                 [&](const SmallStr& n) { return !ast::lookup(ast, c.item, n.view()).empty(); });
    if (all) return c;
  }
  return std::nullopt;
}

}  // namespace zandrel::world
