/*
 * Lists the declarations a scope offers by name, with enum constants lifted out of the enums that
 * hold them. The class listing runs the scope listing on the class itself, then on each further
 * link of a resolved base chain, so nearer declarations come first. Nothing is deduplicated, and
 * no state outlives a call.
 */
#include "analysis/ide/completion/completion.h"

#include "analysis/resolve/resolve.h"

namespace zandrel::completion {

namespace {

using ast::ItemKind;

// Appends the enum constants found below `child`: its children in source
// order, then its inline declared type, walked last-in first-out.
void add_enum_items(const ast::Ast& ast, world::UnitId unit, const ast::Item& child,
                    std::vector<ast::ItemId>& stack, std::vector<world::ItemRef>& out) {
  // `assign` discards what the previous child left on the shared stack. For an enum with children
  // A, B, popping from the back yields B, then A.
  stack.assign(child.children.begin(), child.children.end());
  if (child.declared_type && child.declared_type->has_inline_type()) stack.push_back(child.declared_type->inline_type);
  while (!stack.empty()) {
    const ast::ItemId id = stack.back();
    stack.pop_back();
    const ast::Item& found = checked_at(ast.items, id);
    if (found.kind == ItemKind::Enum)
      stack.insert(stack.end(), found.children.begin(), found.children.end());
    else if (found.kind == ItemKind::EnumItem)
      out.push_back({unit, id});
  }
}

}  // namespace

std::vector<world::ItemRef> scope_members(const world::World& world, world::UnitId unit, ast::ItemId item) {
  const ast::Ast& ast = *world::unit(world, unit).ast;
  std::vector<world::ItemRef> out;
  std::vector<ast::ItemId> stack;
  for (const ast::ItemId id : checked_at(ast.items, item).children) {
    const ast::Item& child = checked_at(ast.items, id);
    if (!child.name.empty()) out.push_back({unit, id});
    add_enum_items(ast, unit, child, stack, out);
  }
  return out;
}

std::vector<world::ItemRef> class_members(const world::World& world, world::UnitId unit, ast::ItemId item,
                                          std::optional<resolve::ChainView> view) {
  const resolve::session_guard session(world);
  std::vector<world::ItemRef> out = scope_members(world, unit, item);
  const world::ItemRef self{unit, item};
  if (!resolve::is_class_kind(world::item(world, unit, item).kind)) return out;
  // With a `view`, the bases are those of the chain starting at that class, continued from where
  // `item` stands in it.
  std::shared_ptr<const resolve::BaseChain> chain = resolve::base_chain(world, view ? *view : self);
  std::optional<std::size_t> at = chain->find(world, self);
  if (!at) {
    chain = resolve::base_chain(world, self);
    at = 0;
  }
  // Past the last link a cycle starts over at the link it came back to.
  std::size_t i = *at;
  // Link `i` is already listed, so the step comes first. With 3 links and `again` = 1, starting at
  // 0 visits 1, 2, 1, 2 and so on; only this bound ends it.
  for (std::uint32_t bases = 0; bases < resolve::kMaxBaseDepth; ++bases) {
    if (++i >= chain->links.size()) {
      if (!chain->again) break;
      i = *chain->again;
    }
    const world::ItemRef current = chain->links[i].cls;
    const std::vector<world::ItemRef> more = scope_members(world, current.unit, current.item);
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

}  // namespace zandrel::completion
