// Named bindings in parameter values: «C #(.NAME(v))» binds parameter NAME of
// C, and `.NAME` is a use of that parameter. The row of a binding names its
// type name's row as owner; of that row, the segment written last before the
// binding is the one specialised («A #(.P(1))::B #(.Q(2))» binds P of A and
// Q of B).
#include "analysis/resolve/internal.h"
#include "analysis/resolve/resolve.h"

namespace zandrel::resolve {

namespace {

bool is_bindable_parameter(ast::ItemKind kind) {
  return kind == ast::ItemKind::Parameter || kind == ast::ItemKind::TypeParameter;
}

}  // namespace

OptRef specialised_by(const world::World& world, UnitId unit, const ast::ReferencePath& binding) {
  const Ast& ast = detail::ast_of(world, unit);
  if (binding.context != ast::ContextKind::kNamedTypeParameter || binding.segments.empty() ||
      binding.owner >= ast.references.size())
    return std::nullopt;
  const ast::ReferencePath& owner = ast.references[binding.owner];
  if (owner.segments.empty()) return std::nullopt;
  const Span& at = binding.segments.front().span;
  std::size_t specialised = owner.segments.size() - 1;
  for (std::size_t i = owner.segments.size(); i-- > 0;) {
    const Span& written = owner.segments[i].span;
    if (written.file == at.file && written.start < at.start) {
      specialised = i;
      break;
    }
  }
  const OptRef named = resolve_path(world, unit, owner, specialised);
  if (!named) return std::nullopt;
  // A forward declaration «typedef class C;» stands for the class.
  if (world::item(world, named->unit, named->item).kind == ast::ItemKind::Typedef)
    return follow_typedef(world, named->unit, named->item);
  return named;
}

OptRef bound_parameter(const world::World& world, UnitId unit, const ast::ReferencePath& binding) {
  const OptRef target = specialised_by(world, unit, binding);
  if (!target) return std::nullopt;
  const std::string_view name = binding.segments.front().text.view();
  const ast::ItemKind kind = world::item(world, target->unit, target->item).kind;
  if (is_class_kind(kind)) {
    // Only the class's own parameters are bound; inherited ones are not.
    const Ast& ast = detail::ast_of(world, target->unit);
    for (ast::ItemId id : ast::lookup(ast, target->item, name))
      if (is_bindable_parameter(ast.items[id].kind)) return ItemRef{target->unit, id};
    return std::nullopt;
  }
  if (!is_design_element_kind(kind)) return std::nullopt;
  const OptRef found = lookup_member(world, target->unit, target->item, name);
  if (!found || !is_bindable_parameter(world::item(world, found->unit, found->item).kind)) return std::nullopt;
  return found;
}

}  // namespace zandrel::resolve
