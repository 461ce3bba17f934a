// Small tests over classes and scopes that the hover, the views and the
// lint rules share.
#ifndef ZANDREL_ANALYSIS_IDE_LOOKUPS_H
#define ZANDREL_ANALYSIS_IDE_LOOKUPS_H

#include "analysis/world/world.h"

namespace zandrel::ide {

// Whether the class or one of its base classes declares its own
// "randomize": a member of that name found outside the built-in folder.
bool has_own_randomize(const world::World& world, world::UnitId unit, ast::ItemId cls);

// Whether the item holds an instance that its source wrote: an instance not
// made by a bind directive, a generate block, or a block with such a child
// at any depth. Any other item holds none.
bool holds_instance(const Ast& ast, ast::ItemId item);

}  // namespace zandrel::ide

#endif  // ZANDREL_ANALYSIS_IDE_LOOKUPS_H
