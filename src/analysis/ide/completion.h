// Completion and the member listings it shares with other editor features.
//
// `scope_members` and `class_members` answer which declarations a scope
// offers by name: completion lists them, and so do the method skeletons,
// override candidates, quick fixes and register views. Both are pure
// functions of one snapshot and answer (unit, item) pairs in listing order.
#pragma once

#include <vector>

#include "analysis/world.h"

namespace zandrel::completion {

// The members of a scope item: each named child in source order, each
// followed by the enum constants found below it. Below a child, a depth-first
// walk starts from the child's own children and, taken first, the enum or
// struct that the child's declared type writes in place; an enum is opened,
// its constants are listed, anything else (a struct's fields, a nested
// scope) is passed over. So the constants of `typedef enum {A, B} e_t;` and
// of `enum {X, Y} v;` are members of the scope, those of one enum in reverse
// source order. An enum met twice (as a child and as the inline type of the
// same declaration) lists its constants twice: callers that list names keep
// a seen-name set. An unnamed child is not listed itself; a generate block
// without a written name is, under the name the parser made up.
std::vector<world::ItemRef> scope_members(const world::World& world, world::UnitId unit, ast::ItemId item);

// The class's own `scope_members`, then those of its base class, and so on
// through `resolve::base_class` while the item is a class or interface
// class, for at most `resolve::kMaxBaseDepth` bases. A base that does not
// resolve ends the list. Classes extending each other in a cycle repeat
// until that limit. For a scope that is not a class: its `scope_members`.
std::vector<world::ItemRef> class_members(const world::World& world, world::UnitId unit, ast::ItemId item);

}  // namespace zandrel::completion
