// Keys of assignment patterns («'{data: d, ok: 1'b1}», «rsp_t'{...}»): the
// struct a pattern builds is the type its key rows' owner gives (the type
// written before the apostrophe, what the pattern is assigned to or
// initialises, a function's return type, the member an enclosing key
// names). A key is a member of that struct; a key that is no member is a
// type key or an array index, which the scope walk answers.
#include "analysis/resolve/resolve.h"
#include "analysis/resolve/internal.h"

namespace zandrel::resolve {

using ast::ItemKind;
using detail::ast_of;

namespace {

bool is_type_kind(ItemKind kind) {
  switch (kind) {
    case ItemKind::Typedef:
    case ItemKind::Struct:
    case ItemKind::Enum:
    case ItemKind::Class:
    case ItemKind::InterfaceClass:
    case ItemKind::TypeParameter:
      return true;
    default:
      return false;
  }
}

}  // namespace

OptRef pattern_type(const world::World& world, UnitId unit, const ast::ReferencePath& key) {
  if (key.context != ast::ContextKind::kPatternKey) return std::nullopt;
  const Ast& ast = ast_of(world, unit);
  if (key.owner >= ast.references.size()) return std::nullopt;
  // The owner is recorded before its keys: a later row would be a loop.
  const ast::ReferencePath* first = ast.references.data();
  if (&key >= first && &key < first + ast.references.size() &&
      key.owner >= static_cast<ast::ReferenceId>(&key - first))
    return std::nullopt;
  const ast::ReferencePath& owner = ast.references[key.owner];
  if (owner.segments.empty()) return std::nullopt;
  const std::size_t last = owner.segments.size() - 1;
  const OptRef named = resolve_path(world, unit, owner, last);
  if (!named) return std::nullopt;
  const ItemKind kind = world::item(world, named->unit, named->item).kind;
  OptRef type;
  if (kind == ItemKind::TypeParameter) {
    // A struct only where nothing overrides the parameter and its struct is
    // written in place (`follow_typedef`); the check below refuses the rest.
    type = follow_typedef(world, named->unit, named->item);
  } else if (is_type_kind(kind)) {
    // A type: the pattern builds one of it, unless a typedef on the way
    // makes it an array.
    const Binding written = read_type_row(world, unit, key.owner);
    if (written.dimensions != 0) return std::nullopt;
    type = written.type;
  } else {
    // A value: the pattern builds what it holds, once every unpacked
    // dimension is selected.
    if (owner.segments[last].called) return std::nullopt;
    if (owner.segments[last].selects != dimension_count(world, named->unit, named->item)) return std::nullopt;
    type = member_scope_of(world, named->unit, named->item);
  }
  if (!type) return std::nullopt;
  type = follow_typedef(world, type->unit, type->item);
  if (!type || world::item(world, type->unit, type->item).kind == ItemKind::TypeParameter) return std::nullopt;
  return type;
}

OptRef resolve_pattern_key(const world::World& world, UnitId unit, const ast::ReferencePath& key) {
  if (key.segments.empty()) return std::nullopt;
  const std::string_view name = key.segments[0].text.view();
  const OptRef type = pattern_type(world, unit, key);
  if (type && world::item(world, type->unit, type->item).kind == ItemKind::Struct) {
    if (OptRef member = lookup_member(world, type->unit, type->item, name)) return member;
  }
  const OptRef plain = lookup_name(world, unit, key.scope, name);
  if (!plain) return std::nullopt;
  // Where the pattern's type is not known, a value's name may as well be a
  // member of it: only a type is sure to be a type key.
  if (!type && !is_type_kind(world::item(world, plain->unit, plain->item).kind)) return std::nullopt;
  return plain;
}

}  // namespace zandrel::resolve
