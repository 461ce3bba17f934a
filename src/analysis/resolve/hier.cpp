// Hierarchical instance paths (downward, and upward through the design
// elements that instantiate the current one or that a bind places it in)
// and the targets of bind directives.
#include <algorithm>
#include <utility>

#include <boost/unordered/unordered_flat_set.hpp>

#include "analysis/resolve/resolve.h"
#include "analysis/resolve/internal.h"

namespace zandrel::resolve {

using ast::ItemKind;
using detail::ast_of;

namespace {

constexpr std::uint32_t kMaxUpwardLevels = 8;
// The limit is tested after a new element is inserted and before it is examined, so at most 4096
// parents are searched for the name; reaching the 4097th ends the search with no answer.
constexpr std::size_t kMaxVisitedElements = 4097;
// With the inclusive test in the loop, up to 1001 items are examined: the start and 1000 parents.
constexpr std::uint32_t kMaxParentSteps = 1000;
constexpr std::uint32_t kMaxUpwardNesting = 4;

// Upward searches now running on this thread, one inside the other. Being per thread, it does not
// count searches on other threads towards the limit.
thread_local std::uint32_t upward_nesting = 0;
thread_local bool upward_cut = false;

bool is_path_step(ItemKind kind) {
  return kind == ItemKind::Instance || kind == ItemKind::GenerateBlock || kind == ItemKind::Block;
}

// The start counts too: an item that is itself a design element answers itself. A chain that runs
// out of parents, leaves the item table or exceeds the step limit answers none.
OptRef enclosing_design_element(const world::World& world, ItemRef start) {
  const Ast& ast = ast_of(world, start.unit);
  ast::ItemId id = start.item;
  for (std::uint32_t steps = 0; steps <= kMaxParentSteps && id < ast.items.size(); ++steps) {
    const ast::Item& item = ast.items[id];
    if (is_design_element_kind(item.kind)) return ItemRef{start.unit, id};
    if (!item.has_parent()) return std::nullopt;
    id = item.parent;
  }
  return std::nullopt;
}

// Keys are compared after going to the prototype, so declarations that share one count as the same
// element.
DeclarationKey prototype_key(const world::World& world, ItemRef r) {
  const ItemRef p = prototype_of(world, r.unit, r.item);
  return declaration_key(world, p.unit, p.item);
}

// The design elements an instance of `element` sits in, each passed to
// `visit` until it answers true: the elements that instantiate it, then the
// targets of the bind directives that add an instance of it (a bind places
// its instance inside the target, whatever scope holds the directive).
template <class Visit>
bool for_each_parent(const world::World& world, const world::InstanceIndex& index, ItemRef element, Visit&& visit) {
  const DeclarationKey key = prototype_key(world, element);
  const std::string_view name = world::item(world, element.unit, element.item).name.view();
  // The index is keyed by name alone, so each entry is resolved and compared by key; an instance
  // of another element with the same name is passed over.
  const auto of_element = [&](const ItemRef& inst) {
    const OptRef t = member_scope_of(world, inst.unit, inst.item);
    return t && prototype_key(world, *t) == key;
  };
  if (auto it = index.instances.find(name); it != index.instances.end()) {
    for (const ItemRef& inst : it->second) {
      if (!of_element(inst)) continue;
      if (const OptRef e = enclosing_design_element(world, inst); e && visit(*e)) return true;
    }
  }
  if (auto it = index.binds.find(name); it != index.binds.end()) {
    for (const ItemRef& directive : it->second) {
      if (!of_element(directive)) continue;
      const BindTargets targets = bind_targets(world, directive.unit, directive.item);
      if (targets.kind == BindTargets::Kind::NoBind || !targets.target) continue;
      // A bind with an instance list keeps its target even when none of its paths resolved; with
      // no instances it places nothing there, so the target is no parent.
      if (targets.kind == BindTargets::Kind::Instances && targets.instances.empty()) continue;
      if (visit(*targets.target)) return true;
    }
  }
  return false;
}

// The start of a path whose first name is declared in a design element that
// instantiates `element` or that a bind places it in, at most 8 levels up.
OptRef upward_from(const world::World& world, ItemRef element, std::string_view first) {
  const auto index = detail::isolated([&] { return world::init_instance_index(world); });
  // The starting element is not entered here, so in a recursive design it can come back once as
  // its own ancestor and have its names searched.
  boost::unordered_flat_set<DeclarationKey, world::DeclKeyHash> visited;
  std::vector<ItemRef> frontier{element};
  OptRef found;
  bool stop = false;
  // Breadth first: round 0 searches the direct parents, round 1 theirs, and so on, so a match
  // fewer levels up wins over a farther one.
  for (std::uint32_t level = 0; level < kMaxUpwardLevels && !frontier.empty() && !stop; ++level) {
    std::vector<ItemRef> next;
    for (const ItemRef& x : frontier) {
      stop = for_each_parent(world, *index, x, [&](const ItemRef& e) {
        // False means carry on with the next parent; only true ends the whole search. An element
        // reached by several routes is therefore searched once.
        if (!visited.insert(declaration_key(world, e.unit, e.item)).second) return false;
        if (visited.size() >= kMaxVisitedElements) return true;
        const auto entries = ast::lookup(ast_of(world, e.unit), e.item, first);
        // Only the first entry for the name is tested. If it is not a path step, the element does
        // not answer and its own parents are queued instead.
        if (!entries.empty() && is_path_step(world::item(world, e.unit, entries.front()).kind)) {
          found = ItemRef{e.unit, entries.front()};
          return true;
        }
        next.push_back(e);
        return false;
      });
      if (stop) break;
    }
    frontier = std::move(next);
  }
  return found;
}

}  // namespace

// Splits at each dot and keeps the select with its brackets: "top.u[3].v" gives top, u with "[3]",
// and v. The result is never empty: empty text gives one segment with an empty name, and a
// trailing dot adds one.
std::vector<HierSegment> split_hierarchical(std::string_view text) {
  std::vector<HierSegment> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) dot = text.size();
    std::string_view piece = text.substr(start, dot - start);
    const std::size_t bracket = piece.find('[');
    HierSegment seg;
    seg.name = std::string(piece.substr(0, bracket));
    if (bracket != std::string_view::npos) seg.select = std::string(piece.substr(bracket));
    out.push_back(std::move(seg));
    start = dot + 1;
  }
  return out;
}

// A nearer name of another kind does not end the lookup; the design elements are tried next, and
// the same kind test applies to them.
OptRef lookup_module(const world::World& world, UnitId unit, ast::ItemId scope, std::string_view name) {
  auto module_or_interface = [&](const OptRef& r) {
    if (!r) return false;
    const ItemKind k = world::item(world, r->unit, r->item).kind;
    return k == ItemKind::Module || k == ItemKind::Interface;
  };
  if (OptRef r = lookup_name(world, unit, scope, name); module_or_interface(r)) return r;
  if (OptRef r = lookup_design_element(world, unit, name); module_or_interface(r)) return r;
  return std::nullopt;
}

OptRef upward_scope(const world::World& world, UnitId unit, ast::ItemId scope, std::string_view name) {
  const OptRef d = enclosing_design_element(world, ItemRef{unit, scope});
  if (!d) return std::nullopt;
  // The outer optional says whether the memo has an entry; the inner one may be none, which is a
  // remembered failure and is returned without searching again.
  if (auto memo = detail::upward_memo_get(world, *d, name)) return *memo;
  // A bind's target written as an upward path is resolved inside the search
  // that asks where the bind places its instance; past kMaxUpwardNesting
  // such searches (a cycle) the innermost answers none, and no search that
  // contains it is memoised.
  if (upward_nesting >= kMaxUpwardNesting) {
    upward_cut = true;
    return std::nullopt;
  }
  // Cleared so that after the search it tells only of cuts inside this one; the former value is
  // merged back below.
  const bool cut_outside = std::exchange(upward_cut, false);
  OptRef answer;
  {
    // The guard saves the depth before the increment and restores it when the block ends, so the
    // last test of upward_nesting sees the depth at which this search was entered.
    const detail::CounterRestore restore(upward_nesting, upward_nesting);
    ++upward_nesting;
    answer = upward_from(world, *d, name);
  }
  const bool cut_inside = upward_cut;
  if (!cut_inside) detail::upward_memo_put(world, *d, name, answer);
  // With four searches running, a fifth is refused and sets the flag. Each of the four sees it and
  // skips the memo, the inner three pass it outwards, and the outermost, back at depth 0, clears
  // it for the next search.
  upward_cut = upward_nesting > 0 && (cut_outside || cut_inside);
  return answer;
}

// A name found in scope that is not a path step, a variable for instance, is dropped, and the
// design elements and then the upward search are asked.
OptRef hierarchical_first(const world::World& world, UnitId unit, ast::ItemId scope, std::string_view name) {
  OptRef current = lookup_name(world, unit, scope, name);
  if (current && is_path_step(world::item(world, current->unit, current->item).kind)) return current;
  if (OptRef d = lookup_design_element(world, unit, name)) return d;
  return upward_scope(world, unit, scope, name);
}

OptRef bind_scope(const world::World& world, UnitId unit, ast::ItemId instance) {
  const Ast& ast = ast_of(world, unit);
  // The range test must come first: bind_targets reads the item with a checked access that throws
  // when out of range.
  if (instance >= ast.items.size() || (ast.items[instance].flags & ast::ItemFlags::kBindInstance) == 0)
    return std::nullopt;
  return bind_targets(world, unit, instance).target;
}

// Only segment names are followed, not their selects, so "u[0].v" and "u[1].v" give the same
// answer. The last step must be an instance; a path that ends at a block answers none.
OptRef resolve_hierarchical(const world::World& world, UnitId unit, ast::ItemId scope,
                            std::span<const HierSegment> segments) {
  if (segments.empty()) return std::nullopt;
  OptRef current = hierarchical_first(world, unit, scope, segments.front().name);
  if (!current) return std::nullopt;
  for (std::size_t i = 1; i < segments.size(); ++i) {
    // Moves from the instance or block to the scope that holds its members, possibly in another
    // unit, so the next child takes its unit from there.
    const OptRef m = member_scope_of(world, current->unit, current->item);
    if (!m) return std::nullopt;
    const auto child = pick_child(ast_of(world, m->unit), m->item, segments[i].name);
    if (!child) return std::nullopt;
    current = ItemRef{m->unit, *child};
  }
  if (world::item(world, current->unit, current->item).kind != ItemKind::Instance) return std::nullopt;
  return current;
}

BindTargets bind_targets(const world::World& world, UnitId unit, ast::ItemId directive) {
  const Ast& ast = ast_of(world, unit);
  const ast::Item& item = ast.items.at(directive);
  if ((item.flags & ast::ItemFlags::kBindInstance) == 0) return {};
  // Both side tables are appended in item order, so they are sorted by item.
  const auto t_it = std::lower_bound(ast.bind_targets.begin(), ast.bind_targets.end(), directive,
                                     [](const ast::BindTarget& t, ast::ItemId id) { return t.instance < id; });
  // The binary search gives the first entry not below the directive, which may belong to a later
  // item, so the match is checked.
  const ast::BindTarget* target =
      t_it != ast.bind_targets.end() && t_it->instance == directive ? &*t_it : nullptr;
  const auto l_it = std::lower_bound(ast.bind_instances.begin(), ast.bind_instances.end(), directive,
                                     [](const ast::BindInstances& b, ast::ItemId id) { return b.instance < id; });
  const ast::BindInstances* listed =
      l_it != ast.bind_instances.end() && l_it->instance == directive ? &*l_it : nullptr;
  if (!target || !listed) return {};

  bool& flag = detail::bind_flag();
  // Puts back the earlier value rather than false, so a nested call that returns leaves the flag
  // set for the call around it.
  struct Restore {
    bool& flag;
    bool saved;
    ~Restore() { flag = saved; }
  } restore{flag, flag};
  // Set before any name is resolved: lookup_member leaves out instances added by binds while
  // inside a bind, as finding them calls bind_targets again.
  flag = true;

  const ast::ItemId scope = item.has_parent() ? item.parent : 0;
  // The list form names a module or interface and then instances of it. Paths that do not resolve,
  // or lead to an instance of another element, are left out, while the target stays even if no
  // instance remains.
  if ((item.flags & ast::ItemFlags::kBindInstanceList) != 0) {
    const OptRef m = lookup_module(world, unit, scope, target->target.view());
    if (!m) return {};
    const DeclarationKey key = prototype_key(world, *m);
    BindTargets out{BindTargets::Kind::Instances, {}, m};
    for (const SmallStr& path : listed->paths) {
      const auto segments = split_hierarchical(path.view());
      const OptRef inst = resolve_hierarchical(world, unit, scope, segments);
      if (!inst) continue;
      const OptRef t = member_scope_of(world, inst->unit, inst->item);
      if (t && prototype_key(world, *t) == key) out.instances.push_back(*inst);
    }
    return out;
  }
  if (listed->paths.empty()) return {};
  const auto segments = split_hierarchical(listed->paths.front().view());
  // A lone name may mean a module or an instance. An instance in scope wins, and a select such as
  // "cpu[0]" rules out the module reading; otherwise a module or interface of that name means
  // every instance of it.
  if (segments.size() == 1) {
    const OptRef x = lookup_name(world, unit, scope, segments.front().name);
    const bool instance = x && world::item(world, x->unit, x->item).kind == ItemKind::Instance;
    if (segments.front().select.empty() && !instance) {
      if (OptRef m = lookup_module(world, unit, scope, segments.front().name)) {
        return BindTargets{BindTargets::Kind::EveryInstance, {}, m};
      }
    }
  }
  const OptRef inst = resolve_hierarchical(world, unit, scope, segments);
  if (!inst) return {};
  const OptRef t = member_scope_of(world, inst->unit, inst->item);
  // The target is the element the instance is of, not the one that contains it.
  if (t && is_design_element_kind(world::item(world, t->unit, t->item).kind)) {
    return BindTargets{BindTargets::Kind::Instances, {*inst}, t};
  }
  return {};
}

}  // namespace zandrel::resolve
