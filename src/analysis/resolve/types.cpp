// Declared types: resolving a type reference, following typedef chains
// (forward typedefs of classes included, and type parameters that nothing
// overrides written with a struct, union or enum in place), the scope that
// holds an item's members and the dimension count through typedefs.
#include <algorithm>

#include "analysis/resolve/resolve.h"
#include "analysis/resolve/internal.h"

namespace zandrel::resolve {

using ast::ItemKind;
using detail::ast_of;

namespace {

// Clocking items naming members of other clocking items: at most this many
// deep.
constexpr std::uint32_t kMaxClockedDepth = 4;

bool is_forward(const ast::Item& item) { return (item.flags & ast::ItemFlags::kForward) != 0; }

// The row of a declared type resolved up to its last segment.
OptRef resolve_type_row(const world::World& world, UnitId unit, const ast::TypeRef& type) {
  // The reference id in `type` indexes the table of the unit that holds the type, so `unit` must
  // be that unit. An id past the end of the table counts as no reference.
  const Ast& ast = ast_of(world, unit);
  if (type.reference >= ast.references.size()) return std::nullopt;
  return type_row_target(world, unit, ast.references[type.reference]);
}

// The declaration a forward typedef stands for, or none when it stands alone.
OptRef forward_target(const world::World& world, ItemRef fwd) {
  // The scope that holds the forward typedef is searched first, with item 0 standing in as the
  // scope when it has no parent. Failing that, the unit scope names of the world index are tried,
  // where the first match that isn't itself forward wins, possibly from another unit.
  const Ast& ast = ast_of(world, fwd.unit);
  const ast::Item& item = ast.items[fwd.item];
  for (ast::ItemId id : ast::lookup(ast, item.has_parent() ? item.parent : 0, item.name.view())) {
    if (!is_forward(ast.items[id])) return ItemRef{fwd.unit, id};
  }
  if (!world.indexes) return std::nullopt;
  auto it = world.indexes->unit_scope_names.find(item.name.view());
  if (it == world.indexes->unit_scope_names.end()) return std::nullopt;
  for (const ItemRef& r : it->second) {
    if (!is_forward(world::item(world, r.unit, r.item))) return r;
  }
  return std::nullopt;
}

// Whether a type parameter stands for the type it is written with wherever
// it is used (see `follow_typedef`).
bool fixed_type_parameter(const world::World& world, ItemRef param) {
  // True only where no instantiation can give the parameter another type. The local port test has
  // to come before the general port test, which answers false.
  const Ast& ast = ast_of(world, param.unit);
  const ast::Item& item = ast.items[param.item];
  if (item.kind != ItemKind::TypeParameter) return false;
  if ((item.flags & ast::ItemFlags::kLocalParameterPort) != 0) return true;
  if ((item.flags & ast::ItemFlags::kParameterPort) != 0 || !item.has_parent()) return false;
  const ast::Item& owner = ast.items[item.parent];
  if (owner.kind == ItemKind::Package || owner.kind == ItemKind::GenerateBlock) return true;
  if (!is_design_element_kind(owner.kind)) return false;
  // In SystemVerilog, a parameter in the body of an element that has a parameter port list is a
  // local one. With `module m #(int W = 8); parameter type T = struct {...};`, the child W carries
  // the port flag, so T is fixed.
  return std::any_of(owner.children.begin(), owner.children.end(), [&](ast::ItemId child) {
    return (ast.items[child].flags & ast::ItemFlags::kParameterPort) != 0;
  });
}

}  // namespace

OptRef inline_parameter_type(const world::World& world, ItemRef param) {
  const ast::Item& item = world::item(world, param.unit, param.item);
  if (item.kind != ItemKind::TypeParameter || !item.declared_type || !item.declared_type->has_inline_type())
    return std::nullopt;
  return ItemRef{param.unit, item.declared_type->inline_type};
}

OptRef clocked_signal(const world::World& world, UnitId unit, ast::ItemId id) {
  // A clocking item naming another one's member («input a = cb2.b») could
  // come back to itself.
  static thread_local std::uint32_t depth = 0;
  // Calls entered at depths 0 to 3 go on and a fifth nested one gives none. The count is per
  // thread.
  if (depth >= kMaxClockedDepth) return std::nullopt;
  // Takes the count before the increment, so none of the returns below needs a decrement of its
  // own.
  detail::CounterRestore restore(depth, depth);
  ++depth;
  const Ast& ast = ast_of(world, unit);
  const ast::ReferenceId row = ast.items[id].clocked_signal();
  if (row >= ast.references.size() || ast.references[row].segments.empty()) return std::nullopt;
  const OptRef found = resolve_path(world, unit, ast.references[row], SIZE_MAX);
  if (!found || *found == ItemRef{unit, id}) return std::nullopt;
  // A signal that is itself a clocking item with a signal is refused, so callers can use the
  // result without following another such link.
  if (world::item(world, found->unit, found->item).clocked_signal() != ast::kNoReference) return std::nullopt;
  return found;
}

// A path that ends in a modport gives the item around it: `bus_if.master` yields `bus_if`, whose
// members are the ones wanted for a type.
OptRef type_row_target(const world::World& world, UnitId unit, const ast::ReferencePath& row) {
  const OptRef r = resolve_path(world, unit, row, SIZE_MAX);
  if (!r) return r;
  const ast::Item& named = world::item(world, r->unit, r->item);
  if (named.kind != ItemKind::Modport || !named.has_parent()) return r;
  return ItemRef{r->unit, named.parent};
}

// An inline type wins over a reference and is returned as it is, without a trip through the
// typedef chain.
OptRef resolve_type_ref(const world::World& world, UnitId unit, const ast::TypeRef& type) {
  if (type.has_inline_type()) return ItemRef{unit, type.inline_type};
  if (!type.has_reference()) return std::nullopt;
  const OptRef r = resolve_type_row(world, unit, type);
  if (!r) return std::nullopt;
  return follow_typedef(world, r->unit, r->item);
}

OptRef follow_typedef(const world::World& world, UnitId unit, ast::ItemId start) {
  std::uint32_t& depth = detail::typedef_counter();
  // Bounds calls nested within one another, while `hops` below bounds the loop of a single call.
  // Too much nesting gives none, but too many hops give the item reached so far, which may still
  // be a typedef.
  if (depth >= kMaxTypedefDepth) return std::nullopt;
  detail::CounterRestore restore(depth, depth);
  ++depth;
  ItemRef current{unit, start};
  for (std::uint32_t hops = 0;; ++hops) {
    if (hops >= kMaxTypedefHops) return current;
    detail::count_step();
    const ast::Item& item = world::item(world, current.unit, current.item);
    if (item.kind == ItemKind::TypeParameter) {
      const OptRef written = inline_parameter_type(world, current);
      // A parameter that may be overridden, or whose type isn't written in place, ends the chain
      // as itself.
      return written && fixed_type_parameter(world, current) ? *written : current;
    }
    if (item.kind != ItemKind::Typedef) return current;
    if (!is_forward(item)) {
      if (!item.declared_type) return std::nullopt;
      const ast::TypeRef& type = *item.declared_type;
      if (type.has_inline_type()) return ItemRef{current.unit, type.inline_type};
      if (!type.has_reference()) return std::nullopt;
      // The lookup uses the unit of the current link, not the starting `unit`, since an earlier
      // hop may have crossed into another one.
      const OptRef r = resolve_type_row(world, current.unit, type);
      if (!r) return std::nullopt;
      // Catches a name that resolves to its own typedef, as in `typedef T T;`. Longer cycles such
      // as a to b to a end at the hop limit.
      if (*r == current) return current;
      current = *r;
    } else {
      const OptRef target = forward_target(world, current);
      // A forward typedef with no full declaration is still a usable answer, whereas an ordinary
      // typedef whose type can't be resolved gives none.
      if (!target) return current;
      if (*target == current) return current;
      current = *target;
    }
  }
}

// Items that have a type lead to the scope of that type, and kinds not listed in the switch are
// their own scope.
OptRef member_scope_of(const world::World& world, UnitId unit, ast::ItemId id) {
  const ast::Item& item = world::item(world, unit, id);
  switch (item.kind) {
    case ItemKind::Variable:
      if (item.walk()) return walked_type(world, unit, id);
      if (item.clocked_signal() != ast::kNoReference) {
        const OptRef signal = clocked_signal(world, unit, id);
        // Recurses on the signal, so its own kind decides where the members are.
        return signal ? member_scope_of(world, signal->unit, signal->item) : std::nullopt;
      }
      [[fallthrough]];
    case ItemKind::Function:
    case ItemKind::Net:
    case ItemKind::Port:
    case ItemKind::Parameter:
    case ItemKind::Localparam:
    case ItemKind::Field:
    case ItemKind::Argument:
    case ItemKind::Instance:
      if (!item.declared_type) return std::nullopt;
      return resolve_type_ref(world, unit, *item.declared_type);
    case ItemKind::Task:
    // A type parameter asked for directly has no member scope here. One reached through an item's
    // declared type goes through `follow_typedef` instead, which may yield its struct.
    case ItemKind::TypeParameter:
    case ItemKind::EnumItem:
      return std::nullopt;
    case ItemKind::Typedef:
      return follow_typedef(world, unit, id);
    default:
      return ItemRef{unit, id};
  }
}

// One step of the chain the two counts below walk: the typedef named directly by an item's
// declared type. It doesn't skip ahead to the final type, as each typedef passed may add
// dimensions.
OptRef dimension_typedef(const world::World& world, ItemRef declared) {
  const ast::Item& item = world::item(world, declared.unit, declared.item);
  switch (item.kind) {
    case ItemKind::Function:
    case ItemKind::Variable:
    case ItemKind::Net:
    case ItemKind::Port:
    case ItemKind::Typedef:
    case ItemKind::Field:
    case ItemKind::Argument:
    case ItemKind::Parameter:
    case ItemKind::Localparam:
      break;
    default:
      return std::nullopt;
  }
  if (!item.declared_type || !item.declared_type->has_reference() || item.declared_type->has_inline_type())
    return std::nullopt;
  const OptRef r = resolve_type_row(world, declared.unit, *item.declared_type);
  if (!r || *r == declared || world::item(world, r->unit, r->item).kind != ItemKind::Typedef) return std::nullopt;
  return r;
}

std::uint32_t dimension_count(const world::World& world, UnitId unit, ast::ItemId id) {
  ItemRef current{unit, id};
  // A clocking item has the dimensions of its signal.
  if (world::item(world, unit, id).clocked_signal() != ast::kNoReference) {
    const OptRef signal = clocked_signal(world, unit, id);
    if (!signal) return 0;
    current = *signal;
  }
  std::uint32_t total = 0;
  // The step limit ends typedef cycles, since `dimension_typedef` only stops an item that names
  // itself. For `typedef int row_t [4]; row_t grid [8];`, grid adds 1 and row_t adds 1, giving 2.
  for (std::uint32_t step = 0; step < kMaxDimensionChain; ++step) {
    total += ast::unpacked_count(world::item(world, current.unit, current.item).flags);
    const OptRef next = dimension_typedef(world, current);
    if (!next) return total;
    current = *next;
  }
  return total;
}

std::uint32_t packed_dimension_count(const world::World& world, UnitId unit, ast::ItemId id) {
  ItemRef current{unit, id};
  std::uint32_t total = 0;
  for (std::uint32_t step = 0; step < kMaxDimensionChain; ++step) {
    const ast::Item& item = world::item(world, current.unit, current.item);
    // An item without a declared type adds nothing. For `typedef logic [7:0] byte_t; byte_t [3:0]
    // w;`, w adds 1 and byte_t adds 1, giving 2.
    if (item.declared_type) total += item.declared_type->packed;
    const OptRef next = dimension_typedef(world, current);
    if (!next) return total;
    current = *next;
  }
  return total;
}

}  // namespace zandrel::resolve
