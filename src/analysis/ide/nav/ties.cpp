// Declarations the language ties together by writing one name in two places:
// a clocking item and the signal or port it samples or drives, a port's
// direction and its net or variable declared apart, the arguments
// of an out-of-block method body and of its prototype, a forward typedef and
// the class it announces; and for a rename, also the arguments of the methods
// an override must match.
//
// Each tie is read from the tree and the resolver, never from texts: the
// clocking item's own name row (looked up from the scope around the block),
// the prototype of a body, the class a forward typedef follows to.
#include <algorithm>

#include "analysis/ide/nav/nav.h"
#include "analysis/ide/reference.h"
#include "analysis/resolve/resolve.h"

namespace zandrel::nav {

namespace {

using ast::ItemKind;
using TieKeySet = boost::unordered_flat_set<world::DeclKey, world::DeclKeyHash>;

// A bound on one closure: every override of a method in a large class tree
// (one per derived class at most) and their arguments.
constexpr std::size_t kMaxTied = 2 * kMaxDerivedClasses;

world::DeclKey tie_key(const world::World& world, const world::ItemRef& ref) {
  return resolve::declaration_key(world, ref.unit, ref.item);
}

bool tie_is_clocking_item(const world::World& world, const world::ItemRef& ref) {
  const ast::Item& item = world::item(world, ref.unit, ref.item);
  return item.kind == ItemKind::Variable && item.has_parent() &&
         world::item(world, ref.unit, item.parent).kind == ItemKind::ClockingBlock;
}

// What a clocking item without `= expression` names: the declaration its own
// name row resolves to. An item written `input late = gntpar` has no such
// row and names nothing.
std::optional<world::ItemRef> tie_clocked_signal(const world::World& world, const world::ItemRef& clocking_item) {
  const world::Unit* u = world::present_unit(world, clocking_item.unit);
  if (!u || !u->ast || !u->file_index) return std::nullopt;
  const ast::Item& item = u->ast->items[clocking_item.item];
  const auto entry = u->file_index->find(item.name_span.file);
  if (entry == u->file_index->end()) return std::nullopt;
  const std::vector<world::RefSite>& sites = entry->second.sites;
  auto at = std::lower_bound(sites.begin(), sites.end(), item.name_span,
                             [](const world::RefSite& r, const Span& s) {
                               return r.start != s.start ? r.start < s.start : r.end() < s.end;
                             });
  for (; at != sites.end() && at->start == item.name_span.start && at->end() == item.name_span.end; ++at) {
    const ast::ReferencePath& row = u->ast->references[at->reference];
    if (at->segment() != 0 || row.segments.size() != 1 || row.scope == item.parent) continue;
    const resolve::OptRef found = resolve::resolve_path(world, clocking_item.unit, row, 0);
    if (found && tie_key(world, *found) != tie_key(world, clocking_item)) return found;
  }
  return std::nullopt;
}

// The clocking items, in the scopes below the signal's own scope, that name
// the signal.
std::vector<world::ItemRef> tie_clocking_items_of(const world::World& world, const world::ItemRef& signal) {
  std::vector<world::ItemRef> out;
  const world::Unit* u = world::present_unit(world, signal.unit);
  if (!u || !u->ast) return out;
  const ast::Ast& ast = *u->ast;
  const ast::Item& declared = ast.items[signal.item];
  if (!declared.has_parent() || declared.parent == 0) return out;
  const world::DeclKey wanted = tie_key(world, signal);
  std::vector<ast::ItemId> work{declared.parent};
  for (std::size_t visited = 0; !work.empty() && visited < ast.items.size(); ++visited) {
    const ast::ItemId scope = work.back();
    work.pop_back();
    const ast::Item& s = ast.items[scope];
    if (s.kind == ItemKind::ClockingBlock) {
      for (ast::ItemId named : ast::lookup(ast, scope, declared.name.view())) {
        const world::ItemRef candidate{signal.unit, named};
        if (!tie_is_clocking_item(world, candidate)) continue;
        const auto meant = tie_clocked_signal(world, candidate);
        if (meant && tie_key(world, *meant) == wanted) out.push_back(candidate);
      }
      continue;
    }
    // Clocking blocks sit in design elements and their generate blocks.
    for (ast::ItemId child : s.children) {
      const ItemKind kind = ast.items[child].kind;
      if (kind == ItemKind::ClockingBlock || kind == ItemKind::GenerateBlock || kind == ItemKind::Block)
        work.push_back(child);
    }
  }
  return out;
}

// A port whose direction and whose net or variable are declared on two
// lines (`output y;` then `reg y;`, the style before ANSI headers): the other
// declaration of the name in the same design element. Both are one object;
// the uses resolve to the direction declaration.
std::optional<world::ItemRef> tie_port_twin(const world::World& world, const world::ItemRef& ref) {
  const ast::Ast& ast = *world::unit(world, ref.unit).ast;
  const ast::Item& item = ast.items[ref.item];
  if (!item.has_parent()) return std::nullopt;
  const ItemKind owner = ast.items[item.parent].kind;
  if (owner != ItemKind::Module && owner != ItemKind::Interface && owner != ItemKind::Program) return std::nullopt;
  const bool port = item.kind == ItemKind::Port;
  for (const ast::ItemId named : ast::lookup(ast, item.parent, item.name.view())) {
    if (named == ref.item) continue;
    const ItemKind kind = ast.items[named].kind;
    if (port ? (kind == ItemKind::Variable || kind == ItemKind::Net) : kind == ItemKind::Port)
      return world::ItemRef{ref.unit, named};
  }
  return std::nullopt;
}

bool tie_is_method(ItemKind kind) { return kind == ItemKind::Function || kind == ItemKind::Task; }

// The position of an argument among its method's arguments.
std::optional<std::size_t> tie_argument_index(const world::World& world, const world::ItemRef& argument) {
  const ast::Ast& ast = *world::unit(world, argument.unit).ast;
  const ast::Item& arg = ast.items[argument.item];
  if (!arg.has_parent()) return std::nullopt;
  std::size_t index = 0;
  for (ast::ItemId child : ast.items[arg.parent].children) {
    if (ast.items[child].kind != ItemKind::Argument) continue;
    if (child == argument.item) return index;
    ++index;
  }
  return std::nullopt;
}

// The argument at `index` of `method`, when it is spelled `name`.
std::optional<world::ItemRef> tie_argument_at(const world::World& world, const world::ItemRef& method,
                                              std::size_t index, std::string_view name) {
  const ast::Ast& ast = *world::unit(world, method.unit).ast;
  std::size_t k = 0;
  for (ast::ItemId child : ast.items[method.item].children) {
    if (ast.items[child].kind != ItemKind::Argument) continue;
    if (k++ != index) continue;
    if (ast.items[child].name != name) return std::nullopt;
    return world::ItemRef{method.unit, child};
  }
  return std::nullopt;
}

// The forward typedefs that announce class `cls`: in the class's own scope,
// and at the compilation-unit level of any unit when the class is there.
std::vector<world::ItemRef> tie_forwards_of(const world::World& world, const world::ItemRef& cls) {
  std::vector<world::ItemRef> out;
  const ast::Item& item = world::item(world, cls.unit, cls.item);
  const world::DeclKey wanted = tie_key(world, cls);
  const auto offer = [&](const world::ItemRef& candidate) {
    const ast::Item& c = world::item(world, candidate.unit, candidate.item);
    if (c.kind != ItemKind::Typedef || !(c.flags & ast::ItemFlags::kForward)) return;
    const auto target = resolve::follow_typedef(world, candidate.unit, candidate.item);
    if (target && tie_key(world, *target) == wanted) out.push_back(candidate);
  };
  const ast::Ast& ast = *world::unit(world, cls.unit).ast;
  const ast::ItemId scope = item.has_parent() ? item.parent : 0;
  for (ast::ItemId named : ast::lookup(ast, scope, item.name.view())) offer(world::ItemRef{cls.unit, named});
  if (scope == 0 && world.indexes) {
    const auto listed = world.indexes->unit_scope_names.find(item.name.view());
    if (listed != world.indexes->unit_scope_names.end())
      for (const world::ItemRef& r : listed->second) offer(r);
  }
  return out;
}

// The declarations tied to `ref` directly (not `ref` itself).
std::vector<world::ItemRef> tie_neighbours(const world::World& world, const world::ItemRef& ref) {
  std::vector<world::ItemRef> out;
  const ast::Item& item = world::item(world, ref.unit, ref.item);
  switch (item.kind) {
    case ItemKind::Variable:
    case ItemKind::Net:
    case ItemKind::Port: {
      if (tie_is_clocking_item(world, ref)) {
        if (auto signal = tie_clocked_signal(world, ref)) out.push_back(*signal);
      } else {
        for (const world::ItemRef& c : tie_clocking_items_of(world, ref)) out.push_back(c);
        if (auto twin = tie_port_twin(world, ref)) out.push_back(*twin);
      }
      break;
    }
    case ItemKind::Argument: {
      if (!item.has_parent()) break;
      const world::ItemRef method{ref.unit, item.parent};
      const ast::Item& m = world::item(world, method.unit, method.item);
      if (!tie_is_method(m.kind)) break;
      if (m.flags & ast::ItemFlags::kOutOfBlock) {
        const world::ItemRef prototype = resolve::prototype_of(world, method.unit, method.item);
        if (tie_key(world, prototype) != tie_key(world, method))
          if (auto arg = ide::argument_named(world, prototype, item.name.view())) out.push_back(*arg);
      } else if (auto body = resolve::body_of_prototype(world, method.unit, method.item)) {
        if (auto arg = ide::argument_named(world, *body, item.name.view())) out.push_back(*arg);
      }
      break;
    }
    case ItemKind::Typedef: {
      if (!(item.flags & ast::ItemFlags::kForward)) break;
      const auto target = resolve::follow_typedef(world, ref.unit, ref.item);
      if (target && tie_key(world, *target) != tie_key(world, ref) &&
          resolve::is_class_kind(world::item(world, target->unit, target->item).kind))
        out.push_back(*target);
      break;
    }
    case ItemKind::Class:
    case ItemKind::InterfaceClass:
      for (const world::ItemRef& f : tie_forwards_of(world, ref)) out.push_back(f);
      break;
    default:
      break;
  }
  return out;
}

// The closure of `start` under `step`, each declaration once, `start` first.
template <class Step>
std::vector<world::ItemRef> tie_closure(const world::World& world, const world::ItemRef& start, Step&& step) {
  std::vector<world::ItemRef> out{start};
  TieKeySet seen{tie_key(world, start)};
  for (std::size_t next = 0; next < out.size() && out.size() < kMaxTied; ++next) {
    const world::ItemRef at = out[next];
    for (const world::ItemRef& r : step(at))
      if (seen.insert(tie_key(world, r)).second) out.push_back(r);
  }
  return out;
}

// Whether the methods of the class may have to match a method outside the
// set of its own related overrides: the class implements interface classes
// or is one.
bool tie_meets_interfaces(const world::World& world, const world::ItemRef& method) {
  const ast::Item& m = world::item(world, method.unit, method.item);
  if (!m.has_parent()) return false;
  const ast::Item& cls = world::item(world, method.unit, m.parent);
  return cls.kind == ItemKind::InterfaceClass || !cls.extra_bases().empty();
}

// A method's related overrides, closed over the further related overrides
// of those that meet interface classes (a class implementing an interface
// class ties its method to the interface's as well as to its base's). The
// others share the first answer's ancestors, so asking again would only
// repeat it.
std::vector<world::ItemRef> tie_method_group(const world::World& world, const world::ItemRef& method) {
  return tie_closure(world, method, [&, first = true](const world::ItemRef& at) mutable {
    const bool ask = first || tie_meets_interfaces(world, at);
    first = false;
    return ask ? related_overrides(world, at.unit, at.item) : std::vector<world::ItemRef>{};
  });
}

}  // namespace

std::vector<world::ItemRef> tied_declarations(const world::World& world, world::UnitId unit, ast::ItemId item) {
  const world::ItemRef start = resolve::prototype_of(world, unit, item);
  return tie_closure(world, start, [&](const world::ItemRef& at) { return tie_neighbours(world, at); });
}

std::vector<world::ItemRef> renamed_together(const world::World& world, world::UnitId unit, ast::ItemId item) {
  const world::ItemRef start = resolve::prototype_of(world, unit, item);
  const ast::Item& declared = world::item(world, start.unit, start.item);
  if (resolve::is_subroutine_or_constraint(declared.kind)) return tie_method_group(world, start);
  if (declared.kind == ItemKind::Argument && declared.has_parent() &&
      tie_is_method(world::item(world, start.unit, declared.parent).kind)) {
    // An override repeats its base method's argument names: the argument at
    // the same place of every method renamed with this one goes along.
    const auto index = tie_argument_index(world, start);
    const world::ItemRef method = resolve::prototype_of(world, start.unit, declared.parent);
    std::vector<world::ItemRef> arguments;
    if (index)
      for (const world::ItemRef& m : tie_method_group(world, method))
        if (auto arg = tie_argument_at(world, m, *index, declared.name.view())) arguments.push_back(*arg);
    return tie_closure(world, start, [&, first = true](const world::ItemRef& at) mutable {
      std::vector<world::ItemRef> out = tie_neighbours(world, at);
      if (first) out.insert(out.end(), arguments.begin(), arguments.end());
      first = false;
      return out;
    });
  }
  return tie_closure(world, start, [&](const world::ItemRef& at) { return tie_neighbours(world, at); });
}

}  // namespace zandrel::nav
