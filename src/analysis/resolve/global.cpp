// Global names: the compilation-unit level, design elements, packages,
// compilation-unit imports of earlier units and the built-in package.
#include "analysis/resolve/resolve.h"
#include "analysis/resolve/internal.h"

namespace zandrel::resolve {

namespace {

// The answer points into the map itself, so it is valid only while the indexes stay in place; null
// means the name has no entry.
const std::vector<ItemRef>* index_list(const world::ItemRefMap& map, std::string_view name) {
  auto it = map.find(name);
  return it == map.end() ? nullptr : &it->second;
}

// The first candidate left by the visibility filter wins. A name whose declarations are all
// filtered out answers none, just as an unknown name does.
OptRef first_visible(const world::World& world, UnitId unit, const world::ItemRefMap& map, std::string_view name) {
  const auto* list = index_list(map, name);
  if (!list) return std::nullopt;
  const auto visible = visible_candidates(world, unit, *list);
  if (visible.empty()) return std::nullopt;
  return visible.front();
}

}  // namespace

OptRef lookup_design_element(const world::World& world, UnitId unit, std::string_view name) {
  if (!world.indexes) return std::nullopt;
  return first_visible(world, unit, world.indexes->design_elements, name);
}

OptRef lookup_package(const world::World& world, UnitId unit, std::string_view name) {
  if (!world.indexes) return std::nullopt;
  return first_visible(world, unit, world.indexes->packages, name);
}

// Answers the package, not the member. Among visible packages of one name, the first that holds
// the member is preferred; if none does, the first visible one is answered anyway, so a caller
// must still look the member up.
OptRef package_member(const world::World& world, UnitId unit, std::string_view package, std::string_view member) {
  if (!world.indexes) return std::nullopt;
  const auto* list = index_list(world.indexes->packages, package);
  if (!list) return std::nullopt;
  const auto visible = visible_candidates(world, unit, *list);
  for (const ItemRef& pkg : visible) {
    if (lookup_member(world, pkg.unit, pkg.item, member)) return pkg;
  }
  if (visible.empty()) return std::nullopt;
  return visible.front();
}

OptRef lookup_global(const world::World& world, UnitId unit, std::string_view name) {
  if (!world.indexes) return std::nullopt;
  const world::GlobalIndexes& idx = *world.indexes;
  if (const auto* list = index_list(idx.unit_scope_names, name)) {
    for (const ItemRef& r : *list) {
      // An entry of the asking unit itself wins over the others, wherever it stands in the list
      // and without the visibility filter.
      if (r.unit == unit) return r;
    }
    const auto visible = visible_candidates(world, unit, *list);
    if (!visible.empty()) return visible.front();
  }
  if (OptRef d = lookup_design_element(world, unit, name)) return d;
  if (OptRef p = lookup_package(world, unit, name)) return p;
  const world::Unit& requesting = world::unit(world, unit);
  for (const world::UnitImport& imp : idx.unit_imports) {
    // Only imports of the same invocation and of lower unit numbers count: unit 5 sees an import
    // made in unit 4, but not one in unit 5 or 6.
    if (imp.invocation != requesting.invocation || imp.unit >= unit) continue;
    if (imp.member && imp.member->view() != name) continue;
    const OptRef pkg = package_member(world, unit, imp.package.view(), name);
    // A miss moves on to the next import, since the package answered may lack the name.
    if (!pkg) continue;
    if (OptRef hit = lookup_member(world, pkg->unit, pkg->item, name)) return hit;
  }
  // The built-in package comes last, so a name found at an earlier step hides its members.
  if (idx.std_package) {
    if (OptRef hit = lookup_member(world, idx.std_package->unit, idx.std_package->item, name)) return hit;
  }
  return std::nullopt;
}

}  // namespace zandrel::resolve
