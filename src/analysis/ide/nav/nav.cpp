/*
 * Turns spans into locations through the ide layer, and finds the item whose name starts at a
 * given position, trying `first` before scanning the list in order.
 */
#include "analysis/ide/nav/nav.h"

#include <algorithm>


namespace zandrel::nav {

std::vector<ide::Location> collect_reference_sites(const world::World& world, std::span<const Span> spans) {
  return ide::span_locations(world, spans);
}

std::optional<world::ItemRef> item_with_span(const world::World& world, std::optional<world::ItemRef> first,
                                             std::span<const world::ItemRef> items, FileId file, std::uint32_t start) {
  const auto named_there = [&](const world::ItemRef& ref) {
    const world::Unit* unit = world::present_unit(world, ref.unit);
    // A reference whose unit is absent, has no syntax tree or holds fewer items simply does not
    // match.
    if (!unit || !unit->ast || ref.item >= unit->ast->items.size()) return false;
    const Span& name = unit->ast->items[ref.item].name_span;
    return name.file == file && name.start == start;
  };
  if (first && named_there(*first)) return first;
  for (const world::ItemRef& ref : items)
    if (named_there(ref)) return ref;
  return std::nullopt;
}

}  // namespace zandrel::nav
