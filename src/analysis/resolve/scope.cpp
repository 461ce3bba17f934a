// The scope walk: a simple name looked up from a scope outward, and the
// name of a declared type, which never denotes the declaration it types.
#include "analysis/resolve/resolve.h"
#include "analysis/resolve/internal.h"

namespace zandrel::resolve {

using ast::ItemKind;
using detail::ast_of;

bool is_class_kind(ItemKind kind) { return kind == ItemKind::Class || kind == ItemKind::InterfaceClass; }

bool is_design_element_kind(ItemKind kind) {
  switch (kind) {
    case ItemKind::Module:
    case ItemKind::Interface:
    case ItemKind::Program:
    case ItemKind::Checker:
    case ItemKind::Primitive:
    case ItemKind::Config:
      return true;
    default:
      return false;
  }
}

bool is_subroutine_or_constraint(ItemKind kind) {
  return kind == ItemKind::Function || kind == ItemKind::Task || kind == ItemKind::Constraint;
}

std::optional<ast::ItemId> pick_child(const Ast& ast, ast::ItemId scope, std::string_view name) {
  const auto entries = ast::lookup(ast, scope, name);
  if (entries.empty()) return std::nullopt;
  if (entries.size() == 1) return entries.front();
  for (ast::ItemId id : entries) {
    if ((ast.items[id].flags & ast::ItemFlags::kForward) == 0) return id;
  }
  return entries.front();
}

OptRef lookup_name(const world::World& world, UnitId unit, ast::ItemId scope, std::string_view name) {
  if (base_class_depth() == 0 && typedef_depth() == 0) {
    const MemoAnswer cached = memo_get_name(world, unit, scope, name);
    if (cached.state == MemoAnswer::State::Hit) return cached.value;
    if (cached.state == MemoAnswer::State::Miss) {
      OptRef answer = lookup_name_uncached(world, unit, scope, name);
      memo_entry(unit, scope, name, answer);
      return answer;
    }
  }
  return lookup_name_uncached(world, unit, scope, name);
}

namespace {

// The imports of one scope that can provide `name`: explicit ones first, then
// wildcard ones, each pass in declaration order.
OptRef through_imports(const world::World& world, UnitId unit, const ast::Item& scope, std::string_view name) {
  for (int pass = 0; pass < 2; ++pass) {
    for (const ast::Import& imp : scope.imports()) {
      const bool explicit_hit = imp.member && imp.member->view() == name;
      const bool wildcard = !imp.member;
      if (pass == 0 ? !explicit_hit : !wildcard) continue;
      const OptRef pkg = package_member(world, unit, imp.package.view(), name);
      if (!pkg) continue;
      if (OptRef hit = lookup_member(world, pkg->unit, pkg->item, name)) return hit;
    }
  }
  return std::nullopt;
}

}  // namespace

namespace {

// `pick_child` without the entry `skip`.
std::optional<ast::ItemId> pick_child_except(const Ast& ast, ast::ItemId scope, std::string_view name,
                                             ast::ItemId skip) {
  if (skip == ast::kNoItem) return pick_child(ast, scope, name);
  std::optional<ast::ItemId> first;
  for (ast::ItemId id : ast::lookup(ast, scope, name)) {
    if (id == skip) continue;
    if ((ast.items[id].flags & ast::ItemFlags::kForward) == 0) return id;
    if (!first) first = id;
  }
  return first;
}

// Whether a declaration of this kind can be what a type name names (or its
// first segment: a package, a class, an interface of a virtual interface).
bool names_a_type(ItemKind kind) {
  switch (kind) {
    case ItemKind::Variable:
    case ItemKind::Net:
    case ItemKind::Port:
    case ItemKind::Parameter:
    case ItemKind::Function:
    case ItemKind::Task:
    case ItemKind::Instance:
      return false;
    default:
      return true;
  }
}

// Whether `outer` is `scope` or a scope around it.
bool encloses(const Ast& ast, ast::ItemId outer, ast::ItemId scope) {
  for (std::uint32_t steps = 0; scope < ast.items.size() && steps < kMaxScopes; ++steps) {
    if (scope == outer) return true;
    if (!ast.items[scope].has_parent()) return false;
    scope = ast.items[scope].parent;
  }
  return false;
}

// The walk of `lookup_name_uncached`, never answering the declaration `skip`.
OptRef scope_walk(const world::World& world, UnitId unit, ast::ItemId scope, std::string_view name,
                  ast::ItemId skip) {
  const Ast& ast = ast_of(world, unit);
  ast::ItemId s = scope;
  for (std::uint32_t counter = 1; s < ast.items.size(); ++counter) {
    detail::count_step();
    if (auto own = pick_child_except(ast, s, name, skip)) return ItemRef{unit, *own};
    const ast::Item& item = ast.items[s];
    if (is_class_kind(item.kind)) {
      const ItemRef cls{unit, s};
      if (OptRef base = base_class_from(world, cls, cls)) {
        if (OptRef hit = class_member(world, base->unit, base->item, name, 1, cls)) return hit;
      }
    } else if (is_subroutine_or_constraint(item.kind) && (item.flags & ast::ItemFlags::kOutOfBlock) != 0) {
      if (OptRef cls = class_of_method_body(world, unit, s)) {
        if (OptRef hit = class_member(world, cls->unit, cls->item, name, 0)) return hit;
        if (cls->unit != unit) {
          const ast::Item& c = world::item(world, cls->unit, cls->item);
          return lookup_name(world, cls->unit, c.has_parent() ? c.parent : 0, name);
        }
      }
    }
    if (OptRef hit = through_imports(world, unit, item, name)) return hit;
    if (!item.has_parent() || counter == kMaxScopes) break;
    s = item.parent;
  }
  return lookup_global(world, unit, name);
}

}  // namespace

OptRef lookup_name_uncached(const world::World& world, UnitId unit, ast::ItemId scope, std::string_view name) {
  return scope_walk(world, unit, scope, name, ast::kNoItem);
}

OptRef lookup_declared_type(const world::World& world, UnitId unit, const ast::ReferencePath& row,
                            std::size_t segment, ast::ItemId scope) {
  if (segment >= row.segments.size()) return std::nullopt;
  const std::string_view name = row.segments[segment].text.view();
  const OptRef hit = lookup_name(world, unit, scope, name);
  if (!hit || hit->unit != unit) return hit;
  const Ast& ast = ast_of(world, unit);
  const ast::Item& found = ast.items[hit->item];
  // A type name never names a value or a subroutine: a handle named like
  // its interface (`virtual gpio_if gpio_if;`, then `#(virtual gpio_if)`)
  // or a member declared after a typedef naming its class (`typedef agent
  // agent_t; agent_t agent;`) leaves the type to a scope further out. A
  // value declared before the name stays the answer when no type is found
  // (the code may not be what it seems); one declared after never is.
  if (!names_a_type(found.kind) && found.has_parent() && encloses(ast, found.parent, scope)) {
    const OptRef further = scope_walk(world, unit, found.parent, name, hit->item);
    if (further && names_a_type(world::item(world, further->unit, further->item).kind)) return further;
    const Span& written = row.segments[segment].span;
    if (found.name_span.file == written.file && found.name_span.start > written.start) return further;
    return hit;
  }
  if (!found.declared_type || !found.declared_type->has_reference() || !found.has_parent()) return hit;
  const ast::ReferenceId type_row = found.declared_type->reference;
  if (type_row >= ast.references.size() || &ast.references[type_row] != &row) return hit;
  return scope_walk(world, unit, found.parent, name, hit->item);
}

}  // namespace zandrel::resolve
