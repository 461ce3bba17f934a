// Members used through a name typed by a type parameter inside the generic
// class that declares it (`class gen #(type ITEM = int); ITEM it; ...
// it.data`): the code means a member of whatever class each specialisation
// binds the parameter to, so references and renames look at the
// specialisations the project writes. Plain resolution answers such a use
// with the parameter's default only, as a guess.
#include <algorithm>

#include "analysis/resolve/resolve.h"
#include "analysis/resolve/internal.h"

namespace zandrel::resolve {

using ast::ItemKind;
using detail::ast_of;

namespace {

// Whether `scope` of `unit` lies inside the class `cls` (its own body and
// methods, which write the class's name without values or with its own
// parameters).
bool generic_inside(const world::World& world, UnitId unit, ast::ItemId scope, ItemRef cls) {
  const Ast& ast = ast_of(world, unit);
  if (scope >= ast.items.size()) return false;
  const OptRef enclosing = enclosing_class(world, unit, scope);
  return enclosing && same_declaration(world, *enclosing, cls);
}

GenericBindings generic_bindings_uncached(const world::World& world, ItemRef param) {
  GenericBindings out;
  const ast::Item& p = world::item(world, param.unit, param.item);
  const ItemRef owner{param.unit, p.parent};
  const std::string_view name = world::item(world, owner.unit, owner.item).name.view();
  const auto add = [&](ItemRef cls) {
    for (const ItemRef& known : out.classes)
      if (same_declaration(world, known, cls)) return;
    out.classes.push_back(cls);
  };
  for (UnitId id = 0; id < world.units.size(); ++id) {
    const world::Unit* u = world.units[id].get();
    if (!u || u->kind == world::UnitKind::BuiltIn || !u->ast) continue;
    const world::NameUses& by_name = world::name_uses(*u);
    const auto uses = by_name.find(name);
    if (uses == by_name.end()) continue;
    for (const world::NameUse& use : uses->second) {
      const ast::ReferencePath& row = u->ast->references[use.reference];
      if (generic_inside(world, id, row.scope, owner)) continue;
      const OptRef named = resolve_path(world, id, row, use.segment);
      if (!named || !same_declaration(world, *named, owner)) continue;
      // A value list written after the name, or none (the defaults).
      TypeView view;
      view.cls = *named;
      view.specialisation = ast::specialisation_of(*u->ast, use.reference, use.segment);
      view.specialised_unit = id;
      // The parameter as the unit of the class named holds it.
      const auto same = pick_child(ast_of(world, named->unit), named->item, p.name.view());
      if (!same) continue;
      const Binding b = bind_type_parameter(world, view, ItemRef{named->unit, *same});
      if (b.guessed || !b.type || !is_class_kind(world::item(world, b.type->unit, b.type->item).kind)) {
        out.complete = false;
        continue;
      }
      add(*b.type);
    }
  }
  return out;
}

// The same for a type parameter of a module or interface: the type each
// instantiation binds it to, by name or by position, or the default where
// the instantiation writes no value for it. A struct or a class each; any
// other value (a built-in type, a parameter of the instantiating code)
// leaves the list incomplete.
GenericBindings instance_bindings_uncached(const world::World& world, ItemRef param) {
  GenericBindings out;
  const ast::Item& p = world::item(world, param.unit, param.item);
  const ItemRef owner{param.unit, p.parent};
  const std::string_view name = world::item(world, owner.unit, owner.item).name.view();
  for (UnitId id = 0; id < world.units.size(); ++id) {
    const world::Unit* u = world.units[id].get();
    if (!u || u->kind == world::UnitKind::BuiltIn || !u->ast) continue;
    const world::NameUses& by_name = world::name_uses(*u);
    const auto uses = by_name.find(name);
    if (uses == by_name.end()) continue;
    for (const world::NameUse& use : uses->second) {
      const ast::ReferencePath& row = u->ast->references[use.reference];
      if (row.context != ast::ContextKind::kDesignElement || use.segment != 0) continue;
      const OptRef named = resolve_path(world, id, row, 0);
      if (!named || !same_declaration(world, *named, owner)) continue;
      const auto same = pick_child(ast_of(world, named->unit), named->item, p.name.view());
      if (!same) continue;
      TypeView view;
      view.cls = *named;
      view.specialisation = ast::specialisation_of(*u->ast, use.reference, 0);
      view.specialised_unit = id;
      const Binding b = bind_type_parameter(world, view, ItemRef{named->unit, *same});
      const ItemKind kind = b.type ? world::item(world, b.type->unit, b.type->item).kind : ItemKind::CompilationUnit;
      if (b.guessed || !b.type || (kind != ItemKind::Struct && !is_class_kind(kind))) {
        out.complete = false;
        continue;
      }
      const bool known = std::any_of(out.classes.begin(), out.classes.end(),
                                     [&](const ItemRef& t) { return same_declaration(world, t, *b.type); });
      if (!known) out.classes.push_back(*b.type);
    }
  }
  return out;
}

}  // namespace

GenericBindings generic_bindings(const world::World& world, ItemRef param) {
  const ast::Item& p = world::item(world, param.unit, param.item);
  if (p.kind != ItemKind::TypeParameter || !p.has_parent()) return GenericBindings{{}, false};
  const ItemKind owner = world::item(world, param.unit, p.parent).kind;
  const bool element = owner == ItemKind::Module || owner == ItemKind::Interface;
  if (!is_class_kind(owner) && !element) return GenericBindings{{}, false};
  if (auto memo = detail::generic_memo_get(world, param)) return *memo;
  GenericBindings out = detail::isolated([&] {
    return element ? instance_bindings_uncached(world, param) : generic_bindings_uncached(world, param);
  });
  detail::generic_memo_put(world, param, out);
  return out;
}

std::optional<GenericMember> generic_member(const world::World& world, UnitId unit, const ast::ReferencePath& row,
                                            std::size_t segment) {
  if (segment == 0 || segment >= row.segments.size()) return std::nullopt;
  if (row.segments[segment].separator != ast::kSeparatorDot) return std::nullopt;
  const OptRef prefix = resolve_path(world, unit, row, segment - 1);
  if (!prefix) return std::nullopt;
  if (row.segments[segment - 1].selects < dimension_count(world, prefix->unit, prefix->item)) return std::nullopt;
  const OptRef type = member_scope_of(world, prefix->unit, prefix->item);
  if (!type || world::item(world, type->unit, type->item).kind != ItemKind::TypeParameter) return std::nullopt;
  // Only where the row sees no more than a guess: a bound parameter is
  // resolved plainly.
  const RowScope seen = row_member_scope_checked(world, unit, row, segment - 1);
  if (seen.scope && !seen.guessed) return std::nullopt;
  return GenericMember{*type, generic_bindings(world, *type)};
}

GenericTargets generic_member_targets(const world::World& world, const GenericMember& use, std::string_view name) {
  GenericTargets out;
  bool every = use.bindings.complete && !use.bindings.classes.empty();
  for (const ItemRef& cls : use.bindings.classes) {
    const OptRef member = lookup_member(world, cls.unit, cls.item, name);
    if (!member) {
      every = false;
      continue;
    }
    const bool known = std::any_of(out.members.begin(), out.members.end(),
                                   [&](const ItemRef& m) { return same_declaration(world, m, *member); });
    if (!known) out.members.push_back(*member);
  }
  out.all = every;
  return out;
}

}  // namespace zandrel::resolve
