// Whether a new name is safe for a declaration: renaming must neither give a
// scope two declarations of one name, nor make a use of the declaration find
// another declaration of the new name (the use is hidden), nor make a use of
// another declaration of that name find the renamed one (the use is
// captured).
//
// The test is made with the resolver's own lookups, before any text changes:
// for a simple name, how many scopes outward from the use a lookup keeps
// answering a declaration tells how near it is declared; the nearer of the
// renamed declaration and the other one is what the use would find after
// the rename. When both are found at the same scope, a declaration written
// directly in that scope wins over one inherited or imported there; any
// other tie is refused, since which one wins cannot be told for sure. For a
// member (`obj.name`, `C::name`), the member of the class nearer to the
// object's class wins.
#include <fmt/core.h>

#include "analysis/ide/diagnostics/diagnostics.h"
#include "analysis/ide/nav/nav.h"
#include "analysis/resolve/resolve.h"

namespace zandrel::nav {

namespace {

world::DeclKey clash_key(const world::World& world, const world::ItemRef& ref) {
  const world::ItemRef prototype = resolve::prototype_of(world, ref.unit, ref.item);
  return resolve::declaration_key(world, prototype.unit, prototype.item);
}

// The contexts whose first name is found by the resolver's scope walk (a
// with-block's names once the randomized object's members have not
// answered); the others (named connections and bindings) look in one
// element, which the same-scope test covers.
bool clash_scope_walk(std::uint32_t context) {
  switch (context) {
    case ast::ContextKind::kPlain:
    case ast::ContextKind::kType:
    case ast::ContextKind::kClassScope:
    case ast::ContextKind::kLenient:
    case ast::ContextKind::kRandomizeTarget:
    case ast::ContextKind::kRandomizeWith:
    case ast::ContextKind::kPackageScoped:
    case ast::ContextKind::kBindConnection:
      return true;
    default:
      return false;
  }
}

// Whether segment `segment` is the name «local::» qualifies.
bool clash_after_local(const ast::ReferencePath& row, std::size_t segment) {
  return segment == 1 && row.segments[0].text == "local" && row.segments[1].separator == ast::kSeparatorScope;
}

// Whether segment `segment` is the name a row's lookup starts with.
bool clash_first_name(const ast::ReferencePath& row, std::size_t segment) {
  return segment == 0 || clash_after_local(row, segment);
}

// How many scopes outward from `scope` a lookup of `name` still answers the
// declaration with key `key`; none when it does not answer it at `scope`.
std::optional<std::uint32_t> clash_level(const world::World& world, world::UnitId unit, ast::ItemId scope,
                                         std::string_view name, const world::DeclKey& key) {
  const world::Unit* u = world::present_unit(world, unit);
  if (!u || !u->ast) return std::nullopt;
  std::optional<std::uint32_t> level;
  ast::ItemId at = scope;
  for (std::uint32_t k = 0; k < resolve::kMaxScopes && at < u->ast->items.size(); ++k) {
    const resolve::OptRef found = resolve::lookup_name(world, unit, at, name);
    if (!found || clash_key(world, *found) != key) break;
    level = k;
    if (!u->ast->items[at].has_parent()) break;
    at = u->ast->items[at].parent;
  }
  return level;
}

// The scope `level` steps outward from `scope`.
ast::ItemId clash_scope_at(const world::World& world, world::UnitId unit, ast::ItemId scope, std::uint32_t level) {
  const ast::Ast& ast = *world::unit(world, unit).ast;
  for (std::uint32_t k = 0; k < level && ast.items[scope].has_parent(); ++k) scope = ast.items[scope].parent;
  return scope;
}

// Whether `ref` is written directly in scope `scope` of `unit` (not
// inherited or imported there).
bool clash_declared_in(const world::World& world, const world::ItemRef& ref, world::UnitId unit, ast::ItemId scope) {
  const ast::Item& item = world::item(world, ref.unit, ref.item);
  if (!item.has_parent()) return false;
  return resolve::declaration_key(world, ref.unit, item.parent) == resolve::declaration_key(world, unit, scope);
}

// Whether the nearer of two declarations found by simple name from `scope`
// is `near` (found `near_level` scopes out) rather than `far`.
bool clash_first_found(const world::World& world, world::UnitId unit, ast::ItemId scope, const world::ItemRef& near,
                       std::uint32_t near_level, const world::ItemRef& far, std::uint32_t far_level) {
  if (near_level != far_level) return near_level < far_level;
  const ast::ItemId tied = clash_scope_at(world, unit, scope, near_level);
  return clash_declared_in(world, near, unit, tied) && !clash_declared_in(world, far, unit, tied);
}

// The class a member is declared in; none for other members.
std::optional<world::ItemRef> clash_class_of(const world::World& world, const world::ItemRef& member) {
  const ast::Item& item = world::item(world, member.unit, member.item);
  if (!item.has_parent()) return std::nullopt;
  const world::ItemRef parent{member.unit, item.parent};
  if (!resolve::is_class_kind(world::item(world, parent.unit, parent.item).kind)) return std::nullopt;
  return parent;
}

// Whether class `ancestor` lies strictly above class `cls` in its base chain.
bool clash_is_ancestor(const world::World& world, const world::ItemRef& ancestor, const world::ItemRef& cls) {
  const world::DeclKey wanted = resolve::declaration_key(world, ancestor.unit, ancestor.item);
  for (const world::ItemRef& at : resolve::chain_classes(world, cls, resolve::kMaxBaseDepth, 1)) {
    if (resolve::declaration_key(world, at.unit, at.item) == wanted) return true;
  }
  return false;
}

// Whether a member lookup in the object's class finds `near` before `far`
// (both members of that class or of its bases): the one in the class lower
// in the tree; members outside classes are not ordered (false).
bool clash_member_first(const world::World& world, const world::ItemRef& near, const world::ItemRef& far) {
  const auto near_class = clash_class_of(world, near);
  const auto far_class = clash_class_of(world, far);
  return near_class && far_class && clash_is_ancestor(world, *far_class, *near_class);
}

// The scope whose members segment `segment` (after the first) of a row is
// looked up in, with the view of its base chain.
resolve::RowScope clash_member_scope(const world::World& world, world::UnitId unit, const ast::ReferencePath& row,
                                     std::size_t segment) {
  if (row.segments[segment].separator == ast::kSeparatorScope) {
    resolve::RowScope out;
    out.scope = resolve::resolve_path(world, unit, row, segment - 1);
    if (out.scope && world::item(world, out.scope->unit, out.scope->item).kind == ast::ItemKind::Typedef)
      out.scope = resolve::follow_typedef(world, out.scope->unit, out.scope->item);
    return out;
  }
  return resolve::row_member_scope_checked(world, unit, row, segment - 1);
}

struct ClashSearch {
  const world::World& world;
  std::string_view old_name;
  std::string_view new_name;
  const DeclarationKeySet& group;
  world::ItemRef renamed;  // the declaration itself, for the messages

  std::string place_of(const world::ItemRef& ref) const {
    return span_place(world, world::item(world, ref.unit, ref.item).name_span);
  }

  std::string clash_with(const world::ItemRef& other) const {
    return fmt::format("Renaming '{}' to '{}' would clash with the {} '{}' declared at {}", old_name, new_name,
                       diagnostics::kind_name(world::item(world, other.unit, other.item).kind), new_name,
                       place_of(other));
  }

  // A declaration of the new name in the scope of a renamed declaration.
  std::optional<std::string> same_scope(const world::ItemRef& declared) const {
    const ast::Item& item = world::item(world, declared.unit, declared.item);
    if (!item.has_parent()) return std::nullopt;
    const ast::Ast& ast = *world::unit(world, declared.unit).ast;
    for (ast::ItemId other : ast::lookup(ast, item.parent, new_name)) {
      const ast::Item& scope = ast.items[item.parent];
      if (scope.name.empty() || item.parent == 0)
        return clash_with(world::ItemRef{declared.unit, other});
      return fmt::format("Renaming '{}' to '{}' would clash with the {} '{}' declared in the same {} '{}'", old_name,
                         new_name, diagnostics::kind_name(ast.items[other].kind), new_name,
                         diagnostics::kind_name(scope.kind), scope.name.view());
    }
    // A declaration at the top level meets the other top-level names.
    if (item.parent == 0) {
      if (const resolve::OptRef global = resolve::lookup_global(world, declared.unit, new_name))
        return clash_with(*global);
    }
    return std::nullopt;
  }

  // The class of the randomized object whose members a with-block's plain
  // name (segment `segment`) is looked up in first; none elsewhere.
  resolve::OptRef with_object(world::UnitId unit, const ast::ReferencePath& row, std::size_t segment) const {
    if (row.context != ast::ContextKind::kRandomizeWith || clash_after_local(row, segment)) return std::nullopt;
    return resolve::randomized_class(world, unit, row);
  }

  // At a use of the renamed declaration: another declaration of the new name
  // that the use would find instead.
  std::optional<std::string> hidden_at(world::UnitId unit, const ast::ReferencePath& row, std::size_t segment) const {
    const Span& at = row.segments[segment].span;
    const auto hidden = [&](const world::ItemRef& other) {
      return fmt::format("{}: the use at {} would find it instead", clash_with(other), span_place(world, at));
    };
    if (clash_first_name(row, segment)) {
      if (const resolve::OptRef object = with_object(unit, row, segment)) {
        const resolve::OptRef self = resolve::resolve_path(world, unit, row, segment);
        const resolve::OptRef other = resolve::lookup_member(world, object->unit, object->item, new_name);
        if (other && !group.contains(clash_key(world, *other)) && !(self && clash_member_first(world, *self, *other)))
          return hidden(*other);
        // A member of the object stays the first found.
        const resolve::OptRef member = resolve::lookup_member(world, object->unit, object->item, old_name);
        if (member && group.contains(clash_key(world, *member))) return std::nullopt;
      } else if (!clash_scope_walk(row.context) && !clash_after_local(row, segment)) {
        return std::nullopt;
      }
      const resolve::OptRef from = resolve::first_name_scope(world, unit, row);
      if (!from) return std::nullopt;
      const resolve::OptRef other = resolve::lookup_name(world, from->unit, from->item, new_name);
      if (!other || group.contains(clash_key(world, *other))) return std::nullopt;
      const resolve::OptRef self = resolve::resolve_path(world, unit, row, segment);
      if (!self) return std::nullopt;
      const auto self_level = clash_level(world, from->unit, from->item, old_name, clash_key(world, *self));
      const auto other_level = clash_level(world, from->unit, from->item, new_name, clash_key(world, *other));
      if (!self_level || !other_level) return hidden(*other);
      if (clash_first_found(world, from->unit, from->item, *self, *self_level, *other, *other_level))
        return std::nullopt;
      return hidden(*other);
    }
    const resolve::RowScope scope = clash_member_scope(world, unit, row, segment);
    const resolve::OptRef other = resolve::row_scope_member(world, scope, new_name);
    if (!other || group.contains(clash_key(world, *other))) return std::nullopt;
    const resolve::OptRef self = resolve::resolve_path(world, unit, row, segment);
    if (self && clash_member_first(world, *self, *other)) return std::nullopt;
    return hidden(*other);
  }

  // At a use of another declaration of the new name: whether the renamed
  // declaration would be found there instead.
  std::optional<std::string> captured_at(world::UnitId unit, const ast::ReferencePath& row, std::size_t segment) const {
    const resolve::OptRef other = resolve::resolve_path(world, unit, row, segment);
    if (!other || group.contains(clash_key(world, *other))) return std::nullopt;
    const Span& at = row.segments[segment].span;
    const auto captured = [&]() {
      return fmt::format("{}: its use at {} would find the renamed {} instead", clash_with(*other),
                         span_place(world, at),
                         diagnostics::kind_name(world::item(world, renamed.unit, renamed.item).kind));
    };
    if (clash_first_name(row, segment)) {
      if (const resolve::OptRef object = with_object(unit, row, segment)) {
        // The renamed member of the object would come before the caller's.
        const resolve::OptRef member = resolve::lookup_member(world, object->unit, object->item, old_name);
        if (member && group.contains(clash_key(world, *member))) {
          if (clash_member_first(world, *other, *member)) return std::nullopt;
          return captured();
        }
        const resolve::OptRef found = resolve::lookup_member(world, object->unit, object->item, new_name);
        if (found && clash_key(world, *found) == clash_key(world, *other)) return std::nullopt;
      } else if (!clash_scope_walk(row.context) && !clash_after_local(row, segment)) {
        return std::nullopt;
      }
      const resolve::OptRef from = resolve::first_name_scope(world, unit, row);
      if (!from) return std::nullopt;
      const resolve::OptRef self = resolve::lookup_name(world, from->unit, from->item, old_name);
      if (!self || !group.contains(clash_key(world, *self))) return std::nullopt;
      const auto self_level = clash_level(world, from->unit, from->item, old_name, clash_key(world, *self));
      const auto other_level = clash_level(world, from->unit, from->item, new_name, clash_key(world, *other));
      if (!self_level || !other_level) return captured();
      if (clash_first_found(world, from->unit, from->item, *other, *other_level, *self, *self_level))
        return std::nullopt;
      return captured();
    }
    const resolve::RowScope scope = clash_member_scope(world, unit, row, segment);
    const resolve::OptRef self = resolve::row_scope_member(world, scope, old_name);
    if (!self || !group.contains(clash_key(world, *self))) return std::nullopt;
    if (clash_member_first(world, *other, *self)) return std::nullopt;
    return captured();
  }
};

bool clash_cancelled(const world::World& world) {
  return world.cancel && world.cancel->load(std::memory_order_relaxed);
}

}  // namespace

std::optional<std::string> rename_clash(const world::World& world, std::span<const world::ItemRef> related,
                                        std::string_view new_name) {
  if (related.empty()) return std::nullopt;
  const world::ItemRef& first = related.front();
  const SmallStr old_name = world::item(world, first.unit, first.item).name;
  if (old_name == new_name) return std::nullopt;
  DeclarationKeySet group;
  for (const world::ItemRef& r : related) group.insert(clash_key(world, r));
  const ClashSearch search{world, old_name.view(), new_name, group, first};

  for (const world::ItemRef& r : related)
    if (auto refused = search.same_scope(r)) return refused;

  for (world::UnitId id = 0; id < world.units.size(); ++id) {
    const world::Unit* u = world.units[id].get();
    if (!u || u->kind == world::UnitKind::BuiltIn || !u->ast) continue;
    if (clash_cancelled(world)) break;
    const world::NameUses& by_name = world::name_uses(*u);
    // Each use of the renamed declarations, then each use of the new name.
    if (const auto uses = by_name.find(old_name.view()); uses != by_name.end()) {
      for (const world::NameUse& use : uses->second) {
        const ast::ReferencePath& row = u->ast->references[use.reference];
        const resolve::OptRef found = resolve::resolve_path(world, id, row, use.segment);
        if (!found || !group.contains(clash_key(world, *found))) continue;
        if (auto refused = search.hidden_at(id, row, use.segment)) return refused;
      }
    }
    if (const auto uses = by_name.find(new_name); uses != by_name.end()) {
      for (const world::NameUse& use : uses->second) {
        const ast::ReferencePath& row = u->ast->references[use.reference];
        if (auto refused = search.captured_at(id, row, use.segment)) return refused;
      }
    }
  }
  return std::nullopt;
}

}  // namespace zandrel::nav
