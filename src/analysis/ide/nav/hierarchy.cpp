// The type hierarchy: items for classes and interface classes, the class a
// request starts from, and the classes above one.
#include "analysis/ide/nav/nav.h"
#include "analysis/ide/reference.h"
#include "analysis/resolve/resolve.h"

namespace zandrel::nav {

namespace hierarchy_detail {

// The declaration at the offset when it is a declaration item.
std::optional<world::ItemRef> hierarchy_declaration_at(const world::World& world, FileId file,
                                                       std::uint32_t offset) {
  // The target can hold something other than an item; only the ItemRef alternative passes, so
  // callers see nullopt both for no declaration and for one of another sort.
  auto target = ide::declaration_at(world, file, offset);
  if (!target) return std::nullopt;
  if (const auto* ref = std::get_if<world::ItemRef>(&*target)) return *ref;
  return std::nullopt;
}

bool is_class_item(const world::World& world, const world::ItemRef& ref) {
  return resolve::is_class_kind(world::item(world, ref.unit, ref.item).kind);
}

}  // namespace hierarchy_detail

using namespace hierarchy_detail;

// Builds one entry around the location of the class name. When that name has no location the
// result is nullopt, and collect_supertypes then leaves the class out.
std::optional<TypeHierarchyItem> type_hierarchy_item(const world::World& world, world::UnitId unit,
                                                     ast::ItemId cls) {
  const ast::Item& item = world::item(world, unit, cls);
  auto name = ide::span_location(world, item.name_span);
  if (!name) return std::nullopt;
  std::optional<ide::Range> whole;
  // The entry has a single uri, taken from the name, so the full range is usable only if the
  // item's span is in that same file. Otherwise `range` falls back to the name's range, which
  // keeps `selection_range` inside `range`.
  if (item.span.file == item.name_span.file) whole = ide::span_range(world, item.span);
  TypeHierarchyItem out;
  out.name = std::string(item.name.view());
  out.kind = item.kind == ast::ItemKind::InterfaceClass ? kInterfaceSymbolKind : kClassSymbolKind;
  out.detail = resolve::qualified_name(world, unit, cls);
  out.uri = std::move(name->uri);
  out.range = whole ? *whole : name->range;
  out.selection_range = name->range;
  // Carries the unit and item id with the entry, so the class can be identified again without
  // another lookup by position.
  out.data = world::ItemRef{unit, cls};
  return out;
}

std::vector<TypeHierarchyItem> prepare_type_hierarchy(const world::World& world, FileId file,
                                                      std::uint32_t offset) {
  auto ref = hierarchy_declaration_at(world, file, offset);
  if (!ref) return {};
  const ast::ItemKind kind = world::item(world, ref->unit, ref->item).kind;
  // Classes and typedefs go through follow_typedef; any other declaration is taken to its member
  // scope. Either way the end point may not be a class, hence the second check below.
  const bool follows_typedef = resolve::is_class_kind(kind) || kind == ast::ItemKind::Typedef;
  const resolve::OptRef reached = follows_typedef ? resolve::follow_typedef(world, ref->unit, ref->item)
                                                  : resolve::member_scope_of(world, ref->unit, ref->item);
  if (!reached || !is_class_item(world, *reached)) return {};
  return type_hierarchy_items(world, std::span<const world::ItemRef>(&*reached, 1));
}

// Stricter than prepare_type_hierarchy: the declaration found must itself be a class item, so a
// typedef of a class gives nullopt here.
std::optional<world::ItemRef> hierarchy_class(const world::World& world, FileId file, std::uint32_t offset) {
  auto ref = hierarchy_declaration_at(world, file, offset);
  if (!ref || !is_class_item(world, *ref)) return std::nullopt;
  return ref;
}

// Goes up one level only. Extra bases that do not resolve are dropped, and the rest keep their
// order after the base class.
std::vector<TypeHierarchyItem> supertypes(const world::World& world, world::UnitId unit, ast::ItemId cls) {
  std::vector<world::ItemRef> headers;
  for (const ast::TypeRef& type : world::item(world, unit, cls).extra_bases())
    if (auto found = resolve::resolve_type_ref(world, unit, type)) headers.push_back(*found);
  const world::ItemRef self{unit, cls};
  return collect_supertypes(world, resolve::base_class_from(world, self, self), headers);
}

// Puts `first` ahead of `classes` and does not remove duplicates. The result can be shorter than
// the input: `first` plus two classes, one without a name location, gives two entries.
std::vector<TypeHierarchyItem> collect_supertypes(const world::World& world, std::optional<world::ItemRef> first,
                                                  std::span<const world::ItemRef> classes) {
  std::vector<TypeHierarchyItem> out;
  const auto add = [&](const world::ItemRef& ref) {
    if (auto item = type_hierarchy_item(world, ref.unit, ref.item)) out.push_back(std::move(*item));
  };
  if (first) add(*first);
  for (const world::ItemRef& ref : classes) add(ref);
  return out;
}

std::vector<TypeHierarchyItem> type_hierarchy_items(const world::World& world,
                                                    std::span<const world::ItemRef> classes) {
  return collect_supertypes(world, std::nullopt, classes);
}

}  // namespace zandrel::nav
