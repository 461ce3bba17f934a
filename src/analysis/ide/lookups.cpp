/*
 * Answers two yes-or-no questions, one by resolving a class member and testing which file its name
 * stands in, the other by a recursive walk down the item tree.
 */
#include "analysis/ide/lookups.h"

#include "analysis/resolve/resolve.h"
#include "base/panic.h"

namespace zandrel::ide {

bool has_own_randomize(const world::World& world, world::UnitId unit, ast::ItemId cls) {
  const resolve::OptRef member = resolve::class_member(world, unit, cls, "randomize", 0);
  if (!member) return false;
  const ast::Item& item = world::item(world, member->unit, member->item);
  return !world::is_builtin_path(world::store_path(world, item.name_span.file));
}

bool holds_instance(const Ast& ast, ast::ItemId item) {
  const ast::Item& it = checked_at(ast.items, item);
  switch (it.kind) {
    case ast::ItemKind::Instance: return (it.flags & ast::ItemFlags::kBindInstance) == 0;
    // A generate block counts without a look at its children, so an empty one answers true too.
    case ast::ItemKind::GenerateBlock: return true;
    case ast::ItemKind::Block:
      for (ast::ItemId child : it.children)
        if (holds_instance(ast, child)) return true;
      return false;
    default: return false;
  }
}

}  // namespace zandrel::ide
