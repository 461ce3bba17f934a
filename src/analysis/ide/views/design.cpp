// The design hierarchy: the loop over the tops, the bodies of design
// elements with their deferred instances, and the nodes of one instance or
// generate block. The body walk itself (groups, branch presence, bind-added
// instances) is `elab::generate_children`.
#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "analysis/ide/elab/elab.h"
#include "analysis/ide/ide.h"
#include "analysis/ide/lookups.h"
#include "analysis/ide/views/views.h"
#include "analysis/resolve/resolve.h"
#include "base/wide.h"

namespace zandrel::views {

namespace {

// A Nodes stop does not count as spent here: design_instance gives a node charge back when it
// drops the node, so the walk can go on after that stop. Code that must also halt on nodes tests
// budget.nodes itself, as hierarchy_node does.
bool design_spent(const WalkBudget& budget) {
  return budget.stop == StopReason::Visits || budget.stop == StopReason::Matches;
}

bool design_cancelled(const WalkBudget& budget) {
  return budget.cancel && budget.cancel->load(std::memory_order_relaxed);
}

// Looks each item up once per walk. The key holds the unit above bit 32 and the item below it, so
// unit 2, item 5 becomes 0x200000005. An item without a location is cached too, as an empty
// optional, and is not searched for again. The reference points into walk.places.
const std::optional<ide::Location>& design_location(HierarchyWalk& walk, world::ItemRef item) {
  const std::uint64_t key = std::uint64_t{item.unit} << 32 | item.item;
  auto [at, fresh] = walk.places.try_emplace(key);
  if (fresh) at->second = ide::item_location(walk.world, item.unit, item.item);
  return at->second;
}

// The place of an item's name: `uri`, `line` and `character` of the node.
void design_place(HierarchyWalk& walk, world::ItemRef item, DesignNode& node) {
  if (const std::optional<ide::Location>& at = design_location(walk, item)) {
    node.uri = at->uri;
    node.line = at->range.start.line;
    node.character = at->range.start.character;
  }
}

// Fills the def_ fields only, and without a column. If the item has no location, the fields keep
// the values they had.
void design_definition_place(HierarchyWalk& walk, world::ItemRef item, DesignNode& node) {
  if (const std::optional<ide::Location>& at = design_location(walk, item)) {
    node.def_uri = at->uri;
    node.def_line = at->range.start.line;
  }
}

// The display name of a counted name: "{}#{}" from the second on.
std::string design_display(std::string_view name, const InternedName& count) {
  // Path segments of a query are compared with this text, so the second `u` in a scope is reached
  // as "u#2" and the first as plain "u".
  return count.count > 1 ? fmt::format("{}#{}", name, count.count) : std::string(name);
}

// Drops the segment just matched: {"a", "b", "c"} becomes {"b", "c"}. One segment or none gives an
// empty list, which the walk reads as no path left to follow.
std::vector<std::string> design_rest_below(const std::vector<std::string>& rest) {
  return rest.size() > 1 ? std::vector<std::string>(rest.begin() + 1, rest.end()) : std::vector<std::string>{};
}

// Saves the context's walk state, puts a pending record's in its place and
// restores the saved state on every way out.
class DesignStateSwap {
 public:
  // The record's lists are copied into the members first, so the pending record stays unchanged
  // and only the copies are exchanged with the context.
  DesignStateSwap(elab::ElabContext& ctx, const PendingInstance& pending)
      : ctx_(ctx), names_(pending.scope_names), entered_(pending.entered), depth_(pending.bind_depth) {
    swap();
  }
  ~DesignStateSwap() { swap(); }
  DesignStateSwap(const DesignStateSwap&) = delete;
  DesignStateSwap& operator=(const DesignStateSwap&) = delete;

 private:
  // An exchange undoes itself: the constructor's call installs the pending state and parks the
  // context's own in the members, and the destructor's call brings that back. A field added to the
  // saved state has to be exchanged here as well.
  void swap() {
    std::swap(ctx_.scope_names, names_);
    std::swap(ctx_.entered, entered_);
    std::swap(ctx_.bind_depth, depth_);
  }
  elab::ElabContext& ctx_;
  std::vector<std::string> names_;
  std::vector<elab::EnteredInstance> entered_;
  std::uint32_t depth_;
};

// Makes the scope a bind directive places an instance into the context's
// current instance for one call.
class DesignBindTarget {
 public:
  DesignBindTarget(elab::ElabContext& ctx, bool active, world::ItemRef scope) : ctx_(ctx), active_(active) {
    if (active_) ctx_.current_instance = scope;
  }
  // The scope is cleared, not set back to an earlier value, so an active guard must not be opened
  // inside another active one. An inactive guard touches nothing, which lets callers create it
  // unconditionally.
  ~DesignBindTarget() {
    if (active_) ctx_.current_instance.reset();
  }
  DesignBindTarget(const DesignBindTarget&) = delete;
  DesignBindTarget& operator=(const DesignBindTarget&) = delete;

 private:
  elab::ElabContext& ctx_;
  bool active_;
};

// Whether an instance of the definition could have had children.
bool design_may_hold(const HierarchyWalk& walk, const PendingInstance& pending) {
  // Answers from the syntax tree alone, without elaborating, for bodies that the budget cut. The
  // answer becomes the truncated flag, so a leaf cell is not reported as having hidden children.
  const Ast& ast = *world::unit(walk.world, pending.definition.unit).ast;
  for (ast::ItemId child : ast.items[pending.definition.item].children)
    if (ide::holds_instance(ast, child)) return true;
  // A definition with no instance of its own may still receive some through bind directives. These
  // count only at bind depth zero, that is, outside bound instances.
  return pending.bind_depth == 0 &&
         walk.ctx.binds.binds_by_target.contains(elab::prototype_key(walk.world, pending.definition));
}

// The written type of an instance cut before its first "#" or space.
std::string design_written_type(const ast::Item& item) {
  if (!item.declared_type) return {};
  const std::string_view text = item.declared_type->text.view();
  // Text with neither character is kept whole, because find_first_of then returns npos and substr
  // takes everything: "fifo #(8)" gives "fifo", and "fifo" stays "fifo".
  return std::string(text.substr(0, text.find_first_of("# ")));
}

// The caller must have checked that a range exists; what is tested here is whether its bounds
// could be evaluated. A failed evaluation is shown with its reason in place of the bounds.
std::string design_array_text(const elab::ArrayRange& range) {
  if (!*range) return fmt::format("[\u2026] \u00b7 range not evaluated: {}", range->why().reason);
  const __int128 left = (*range)->left;
  const __int128 right = (*range)->right;
  // The count does not depend on direction: [7:0] gives 7 - 0 + 1 = 8 and [0:3] gives 3 - 0 + 1 =
  // 4. Equal bounds give one instance.
  const __int128 count = (left > right ? left - right : right - left) + 1;
  return fmt::format("[{}:{}] \u00b7 {} instances", wide::signed_decimal_text(left), wide::signed_decimal_text(right),
                     wide::signed_decimal_text(count));
}

// The iterations of a block entry: label, genvar binding and presence.
struct DesignIteration {
  std::string label;
  // The genvar's declaration and its value for this pass, handed to scope_environment for the
  // body. Empty when the block is not a loop or the loop could not be evaluated.
  std::optional<std::pair<resolve::DeclarationKey, std::uint32_t>> genvar;
  std::optional<std::string> presence;
};

// Turns one entry into the passes that design_block walks. A loop with values 0 and 1 under label
// `g` gives "g[0]" and "g[1]", a loop without values gives nothing, and a plain block gives one
// pass under its own label.
std::vector<DesignIteration> design_iterations(const elab::GenerateChild& entry,
                                               const std::optional<std::string>& presence) {
  std::vector<DesignIteration> out;
  const std::string label = entry.name.str();
  if (const auto* values = std::get_if<elab::LoopValues>(&entry.loop)) {
    // The label prints the full signed value, while the binding keeps its low 32 bits: -1 is shown
    // as "[-1]" and bound as 0xFFFFFFFF.
    for (__int128 v : values->values)
      out.push_back({fmt::format("{}[{}]", label, wide::signed_decimal_text(v)),
                     std::pair{values->genvar, static_cast<std::uint32_t>(static_cast<unsigned __int128>(v))},
                     presence});
  } else if (const auto* failed = std::get_if<elab::LoopFailed>(&entry.loop)) {
    // The body is still walked once, under the bare label and with no genvar bound. The failure
    // text replaces the presence passed in.
    out.push_back({label, std::nullopt, "undetermined: loop not evaluated: " + failed->why.reason});
  } else {
    out.push_back({label, std::nullopt, presence});
  }
  return out;
}

// Walks every pass of a block. A generate block becomes one node per pass, while a procedural
// block that holds instances adds its children straight to the result. The returned bool is true
// only when the budget is spent here and no path is being followed.
std::pair<std::vector<DesignNode>, bool> design_block(HierarchyWalk& walk, const BodyScope& scope, world::UnitId unit,
                                                      const elab::GenerateChild& entry,
                                                      const std::optional<std::string>& presence, NameCounts& names,
                                                      bool& truncated) {
  const ViewQuery& query = *walk.budget.query;
  const Ast& ast = *world::unit(walk.world, unit).ast;
  const bool generate = ast.items.at(entry.item).kind == ast::ItemKind::GenerateBlock;
  // A procedural block (the body of an always, initial or final block, of a
  // task or function) is no part of the design hierarchy.
  if (!generate && !ide::holds_instance(ast, entry.item)) return {{}, false};
  // A generate block without children is still shown for its presence text
  // when it holds an instance, a generate block or a declaration that the
  // values hover lists.
  const bool shown = generate && std::any_of(ast.items.at(entry.item).children.begin(),
                                             ast.items.at(entry.item).children.end(),
                                             [&](ast::ItemId child) { return is_shown_entry(ast, child); });
  std::vector<DesignNode> out;
  for (DesignIteration& iteration : design_iterations(entry, presence)) {
    InternedName count;
    std::string path = scope.path;
    std::vector<std::string> rest = scope.path_rest;
    if (generate) {
      // The name is counted before any skip below, so the "#2" of a later block does not change
      // with the path that was asked for.
      count = intern_name(names, iteration.label);
      const std::string display = design_display(iteration.label, count);
      path = fmt::format("{}.{}", scope.path, iteration.label);
      // The comparison uses the display name with its "#n", whereas the path text above is built
      // from the plain label.
      const bool on_path = !scope.path_rest.empty() && scope.path_rest.front() == display;
      rest = on_path ? design_rest_below(scope.path_rest) : std::vector<std::string>{};
      // A rooted query shows only its path until the path is used up. Blocks beside it are left
      // out here, before they cost a visit.
      if (query.rooted && !scope.path_rest.empty() && !on_path) continue;
    }
    if (walk.budget.visits == 0)
      walk.budget.stop = StopReason::Visits;
    else
      --walk.budget.visits;
    // While path segments remain, the walk goes on with a spent budget so that the requested node
    // can still be reached.
    if (design_spent(walk.budget) && scope.path_rest.empty()) {
      truncated = true;
      return {std::move(out), true};
    }

    // The inner scope shares marks and the pending list with the enclosing one: a block is not an
    // instance level, and instances found in it are queued together with those of the surrounding
    // body. Names are set just below.
    BodyScope inner{unit, entry.item, scope.element, std::move(path), std::move(rest),
                    elab::scope_environment(walk.ctx, {unit, entry.item}, scope.env, iteration.genvar),
                    scope.marks, nullptr, scope.pending, iteration.presence};
    NameCounts fresh;
    // A generate block opens a name scope of its own, so counting starts afresh in each pass.
    // Names in a procedural block are counted with those around it, because its children end up in
    // the same list.
    inner.names = generate ? &fresh : &names;
    const bool own = generate;
    bool own_truncated = false;
    // The label has to be on the scope stack while the children are elaborated, and each push is
    // matched by the pop right after, or later siblings would get a wrong scope.
    if (generate) walk.ctx.scope_names.push_back(iteration.label);
    // A generate block collects truncation for its own node. A procedural block has no node, so it
    // reports directly to the caller's flag.
    std::vector<DesignNode> children = elab::generate_children(walk, inner, own ? own_truncated : truncated);
    if (generate) walk.ctx.scope_names.pop_back();

    if (!own) {
      std::move(children.begin(), children.end(), std::back_inserter(out));
      continue;
    }
    // A block without children survives only if it has a presence text and holds something worth
    // showing. When it is dropped, its truncation moves up to the caller, as no node is left to
    // carry it.
    if (children.empty() && (!iteration.presence || !shown)) {
      truncated = truncated || own_truncated;
      continue;
    }
    DesignNode node;
    node.name = iteration.label;
    node.kind = "generate";
    design_place(walk, {unit, entry.item}, node);
    node.presence = std::move(iteration.presence);
    node.children = std::move(children);
    node.truncated = own_truncated;
    if (count.count > 1) node.dup = count.count;
    out.push_back(std::move(node));
  }
  return {std::move(out), false};
}

// Builds at most one node. The order matters: the name is counted, the path and budget are
// checked, the node is filled and matched, and only then is the body handed to defer_instance.
// With a filter or target the children come back at once and decide whether the node is kept.
std::pair<std::vector<DesignNode>, bool> design_instance(HierarchyWalk& walk, const BodyScope& scope,
                                                         world::UnitId unit, const elab::GenerateChild& entry,
                                                         std::optional<std::string> presence,
                                                         const std::optional<BindOrigin>& origin, NameCounts& names,
                                                         bool& truncated) {
  const ViewQuery& query = *walk.budget.query;
  WalkBudget& budget = walk.budget;
  elab::ElabContext& ctx = walk.ctx;
  const world::World& world = walk.world;
  const ast::Item& item = world::item(world, unit, entry.item);
  const std::string name = item.name.str();
  // Counted ahead of the early returns, so skipping an instance does not renumber a later one of
  // the same name.
  const InternedName count = intern_name(names, name);
  const std::string display = design_display(name, count);
  const bool on_path = !scope.path_rest.empty() && scope.path_rest.front() == display;
  if (query.rooted && !scope.path_rest.empty() && !on_path) return {{}, false};
  const bool following = !scope.path_rest.empty();

  if (design_spent(budget) && !on_path) {
    truncated = true;
    return {{}, !following};
  }
  // An instance on the path goes on with no visits left. The counter is then not decremented,
  // which keeps it from passing zero.
  if (budget.visits == 0) {
    budget.stop = StopReason::Visits;
    if (!on_path) {
      truncated = true;
      return {{}, true};
    }
  } else {
    --budget.visits;
  }
  // Set when an instance on the path is admitted with no nodes left. Without it, a later refund
  // would add a node that was never charged.
  bool uncharged = false;
  if (budget.nodes == 0) {
    // An earlier stop reason is kept; running out of nodes is noted only if nothing else has
    // stopped the walk.
    if (!budget.stop) budget.stop = StopReason::Nodes;
    if (!on_path) {
      truncated = true;
      return {{}, !following};
    }
    uncharged = true;
  } else {
    --budget.nodes;
  }

  // Empty if the instantiated type cannot be found. The node then shows the type as written, has
  // kind "unresolved" and gets no body.
  const resolve::OptRef definition = resolve::member_scope_of(world, unit, entry.item);
  const world::ItemRef here{scope.unit, scope.item};
  DesignNode node;
  node.name = name;
  if (count.count > 1) node.dup = count.count;
  design_place(walk, {unit, entry.item}, node);
  if (definition) {
    const ast::Item& def = world::item(world, definition->unit, definition->item);
    design_definition_place(walk, *definition, node);
    node.definition = def.name.str();
    node.kind = std::string(ast::kind_name(def.kind));
  } else {
    node.definition = design_written_type(item);
    node.kind = "unresolved";
  }
  {
    // For a bound instance, the range is evaluated with the bind's target scope as the current
    // instance. The braces end the guard before the next one is opened further down.
    const DesignBindTarget bind_target(ctx, origin.has_value(), here);
    const elab::ArrayRange range = elab::array_range(ctx, {unit, entry.item}, scope.env);
    if (range) node.array = design_array_text(range);
  }
  node.presence = std::move(presence);
  if (origin) node.bound = origin->text;

  const std::string path = fmt::format("{}.{}", scope.path, name);
  bool matched = false;
  if (query.target) {
    matched = is_target(budget, name, node.definition, scope.element, "");
  } else {
    const NameEntry entries[] = {{name, U'.'}, {node.definition, U'.'}, {path, U'.'}};
    matched = filter_matches(budget, entries);
  }

  if (definition) {
    const ast::Item& def = world::item(world, definition->unit, definition->item);
    PendingInstance pending;
    pending.path = path;
    pending.definition = *definition;
    // Set only on the path, and even when no segments remain. An engaged value makes
    // hierarchy_node elaborate the body despite a spent budget.
    if (on_path) pending.path_rest = design_rest_below(scope.path_rest);
    std::optional<InstanceMark> mark;
    bool followed = false;
    if (elab::is_design_element(def.kind)) {
      // The instance name is part of the scope while parameters are bound and while the lists are
      // copied into the record, so the matching pop must come after both.
      ctx.scope_names.push_back(name);
      elab::BoundParameters bound = [&] {
        const DesignBindTarget bind_target(ctx, origin.has_value(), here);
        return elab::bind_parameters(ctx, world::ItemRef{unit, entry.item}, *definition, scope.env,
                                     ctx.scope_names, ctx.entered);
      }();
      node.params = bound.params;
      // Recursion is judged by definition and parameter values together. A `tree` with N=4 inside
      // a `tree` with N=8 is followed, but a second one with N=8 under the same ancestors is cut.
      mark = InstanceMark{elab::prototype_key(world, *definition), elab::parameter_fingerprint(bound.params)};
      const bool again = std::find(scope.marks->begin(), scope.marks->end(), *mark) != scope.marks->end();
      // The level limit ends recursion whose parameters change at each step and so never repeat a
      // mark.
      if (again || scope.marks->size() >= kMaxInstanceLevels) {
        node.truncated = true;
        node.cut = "recursion";
        // A presence text that is already there wins; the reason for the cut is then visible only
        // in the truncated and cut fields.
        if (!node.presence)
          node.presence = again ? "not followed: it contains itself with the same parameter values"
                                : "not followed: 64 levels of instances";
      } else {
        followed = true;
        pending.env = bound.env;
        pending.params = std::move(bound.params);
        pending.scope_names = ctx.scope_names;
        pending.entered = ctx.entered;
        // The last field is the scope depth including this instance: directly below a top it is 2,
        // where the top itself was entered with 1.
        pending.entered.push_back(elab::EnteredInstance{bound.env, mark->key, definition->unit, definition->item,
                                                        ctx.scope_names.size()});
        pending.bind_depth = ctx.bind_depth + (origin ? 1 : 0);
      }
      ctx.scope_names.pop_back();
    } else {
      // Definitions that are not design elements get no parameter binding, so the fingerprint is
      // zero and the key alone decides. Their body uses the environment of the enclosing scope,
      // and a repeat is left unfollowed without a cut note.
      mark = InstanceMark{resolve::declaration_key(world, definition->unit, definition->item), 0};
      const bool again = std::any_of(scope.marks->begin(), scope.marks->end(),
                                     [&](const InstanceMark& m) { return m.key == mark->key; });
      if (!again && scope.marks->size() < kMaxInstanceLevels) {
        followed = true;
        pending.env = scope.env;
        pending.scope_names = ctx.scope_names;
        pending.entered = ctx.entered;
        pending.bind_depth = ctx.bind_depth;
      }
    }
    if (followed) {
      // Each record owns a copy of the marks, so it sees its ancestors but not its siblings. Two
      // equal instances side by side are therefore both followed.
      pending.marks = *scope.marks;
      pending.marks.push_back(*mark);
      defer_instance(walk, node, std::move(pending), *scope.pending);
    }
  }

  // A node without a match, path, children or deferred body is dropped and its node charge
  // returned, so the node budget pays for kept nodes. The visit stays spent, which bounds the
  // search itself.
  if (!matched && !on_path && node.children.empty() && !node.deferred) {
    if (!uncharged) ++budget.nodes;
    return {{}, false};
  }
  std::vector<DesignNode> out;
  out.push_back(std::move(node));
  return {std::move(out), false};
}

}  // namespace

// Decides whether an empty generate block is worth a node. Nested generate blocks are searched
// recursively, so one that contains only empty blocks is not shown.
bool is_shown_entry(const Ast& ast, ast::ItemId item) {
  const ast::Item& it = ast.items.at(item);
  switch (it.kind) {
    case ast::ItemKind::Variable:
    case ast::ItemKind::Net:
    case ast::ItemKind::Parameter:
    case ast::ItemKind::Localparam:
      return true;
    case ast::ItemKind::GenerateBlock:
      return std::any_of(it.children.begin(), it.children.end(),
                         [&](ast::ItemId child) { return is_shown_entry(ast, child); });
    default:
      return ide::holds_instance(ast, item);
  }
}

std::pair<std::vector<DesignNode>, bool> instance_subtree(HierarchyWalk& walk, const BodyScope& scope,
                                                          const elab::GenerateChild& entry,
                                                          std::optional<std::string> presence,
                                                          const std::optional<BindOrigin>& origin,
                                                          NameCounts& names, bool& truncated) {
  // A bound instance is written in the unit of its bind directive, while the scope is the
  // target's. Reading the entry from the scope's unit would pick an unrelated item.
  const world::UnitId unit = origin ? origin->unit : scope.unit;
  const ast::Item& item = world::item(walk.world, unit, entry.item);
  switch (item.kind) {
    case ast::ItemKind::GenerateBlock:
    case ast::ItemKind::Block:
      return design_block(walk, scope, unit, entry, presence, names, truncated);
    case ast::ItemKind::Instance:
      // An instance written in a bind directive is passed over where it stands and appears only
      // when it comes with an origin, under the scope it is bound into.
      if ((item.flags & ast::ItemFlags::kBindInstance) && !origin) return {{}, false};
      return design_instance(walk, scope, unit, entry, std::move(presence), origin, names, truncated);
    default:
      return {{}, false};
  }
}

void defer_instance(HierarchyWalk& walk, DesignNode& node, PendingInstance pending,
                    std::vector<PendingInstance>& list) {
  const ViewQuery& query = *walk.budget.query;
  // Without a filter or target, the node is kept whatever it contains, so its body can wait.
  // Otherwise design_instance needs the children at once to decide whether the node stays.
  if (!query.filter && !query.target) {
    // The running number is unique within the walk and ties the node to its body when
    // hierarchy_node joins the two.
    pending.key = walk.budget.deferred++;
    node.deferred = pending.key;
    list.push_back(std::move(pending));
    return;
  }
  auto [children, truncated] = elaborate_instance(walk, pending);
  node.children = std::move(children);
  node.truncated = node.truncated || truncated;
}

// Elaborates one body under the walk state recorded when its instance was found. By then the
// context may have moved on, so the guard must live until hierarchy_node returns.
std::pair<std::vector<DesignNode>, bool> elaborate_instance(HierarchyWalk& walk, const PendingInstance& pending) {
  const DesignStateSwap swap(walk.ctx, pending);
  const std::string_view name = world::item(walk.world, pending.definition.unit, pending.definition.item).name.view();
  bool truncated = false;
  std::vector<DesignNode> children =
      hierarchy_node(walk, pending.definition, name, pending.path, pending.path_rest.value_or(std::vector<std::string>{}),
                     pending.marks, truncated, pending.env);
  return {std::move(children), truncated};
}

// Lists the whole body first and elaborates the queued instances afterwards, in order of
// discovery. Siblings thus get their share of the budget before any of their bodies use it up.
// Each deferred body comes back through this function with a list of its own.
std::vector<DesignNode> hierarchy_node(HierarchyWalk& walk, world::ItemRef definition, std::string_view name,
                                       const std::string& path, std::vector<std::string> path_rest,
                                       const InstanceMarks& marks, bool& truncated, const elab::ParamEnv& env) {
  std::vector<PendingInstance> pending;
  NameCounts names;
  BodyScope scope{definition.unit, definition.item, name, path, std::move(path_rest), env, &marks, &names,
                  &pending, std::nullopt};
  std::vector<DesignNode> children = elab::generate_children(walk, scope, truncated);
  if (pending.empty()) return children;

  DeferredBodies<DesignNode> bodies;
  for (const PendingInstance& p : pending) {
    // The node count is tested separately because design_spent ignores it. Records on the path are
    // elaborated even after a stop or a cancellation.
    if (!p.path_rest &&
        (walk.budget.nodes == 0 || design_spent(walk.budget) || design_cancelled(walk.budget))) {
      // A cut body is recorded as empty, with the truncated flag set only if it could have held
      // something.
      bodies[p.key] = std::pair{std::vector<DesignNode>{}, design_may_hold(walk, p)};
      continue;
    }
    bodies[p.key] = elaborate_instance(walk, p);
  }
  apply_node_states(children, bodies);
  return children;
}

DesignTree design_hierarchy(const world::World& world, std::optional<std::string_view> top, const ViewQuery& query) {
  std::vector<world::ItemRef> tops;
  if (top) {
    // If several design elements share the name, the first is taken. An unknown name leaves no
    // tops, and the result is an empty tree.
    const auto found = world.indexes->design_elements.find(*top);
    if (found != world.indexes->design_elements.end() && !found->second.empty()) tops.push_back(found->second.front());
  } else {
    tops = design_tops(world);
  }

  elab::ElabContext ctx = elab::new_context(world);
  elab::DeclKeySet keys;
  elab::collect_declaration_keys(tops, world, keys);
  // Checks for a bind holder outside the declarations collected from the chosen tops. Only then
  // are the keys of the design-wide values added, and if those are unavailable the walk goes on
  // with the smaller set.
  const bool more = std::any_of(ctx.binds.bind_holders.begin(), ctx.binds.bind_holders.end(),
                                [&](const resolve::DeclarationKey& k) { return !keys.contains(k); });
  if (more)
    if (const std::shared_ptr<const elab::ValuesMemo> memo = elab::instance_values(world))
      keys.insert(memo->design_keys.begin(), memo->design_keys.end());
  ctx.inactive = query.inactive;
  WalkBudget budget = start_walk(world, std::make_shared<const ViewQuery>(query));
  HierarchyWalk walk{ctx, world, budget};

  DesignTree tree;
  for (const world::ItemRef& t : tops) {
    const ast::Item& item = world::item(world, t.unit, t.item);
    const std::string name = item.name.str();
    const bool on_path = !query.path.empty() && query.path.front() == name;
    if (query.rooted && !on_path) continue;
    if (design_spent(budget) && !on_path) break;
    const std::vector<std::string> rest = on_path ? design_rest_below(query.path) : std::vector<std::string>{};
    bool matched = false;
    if (query.target) {
      matched = is_target(budget, name, name, "", "");
    } else {
      const NameEntry entry{name, U'.'};
      matched = filter_matches(budget, std::span(&entry, 1));
    }

    elab::enter_top(ctx, t);
    // The context is shared by all tops, so keys, scope names, entered instances and bind depth
    // are set anew for each one, after enter_top.
    ctx.top_keys = keys;
    const std::vector<std::string> segments{name};
    elab::BoundParameters bound =
        elab::bind_parameters(ctx, std::nullopt, t, elab::root_environment(), segments, {});
    const resolve::DeclarationKey key = elab::prototype_key(world, t);
    ctx.scope_names = segments;
    ctx.entered = {elab::EnteredInstance{bound.env, key, t.unit, t.item, 1}};
    ctx.bind_depth = 0;

    DesignNode node;
    node.name = name;
    node.definition = name;
    node.kind = std::string(ast::kind_name(item.kind));
    design_place(walk, t, node);
    design_definition_place(walk, t, node);
    // The fingerprint has to be taken before the next line moves the parameters into the node. The
    // mark lets a top that instantiates itself be recognised.
    const InstanceMarks marks{InstanceMark{key, elab::parameter_fingerprint(bound.params)}};
    node.params = std::move(bound.params);
    // A top on the path is still listed after the budget is spent, but its body is not walked.
    if (!design_spent(budget))
      node.children = hierarchy_node(walk, t, name, name, rest, marks, node.truncated, bound.env);
    if (matched || !node.children.empty() || on_path) tree.tops.push_back(std::move(node));
  }
  // Cut nodes get the text of the recorded stop reason, or the text for the node limit if none was
  // recorded.
  fill_cut_text(tree.tops, budget.stop ? stop_text(*budget.stop) : stop_text(StopReason::Nodes));
  tree.stop = budget.stop;
  tree.matches = budget.matches;
  return tree;
}

}  // namespace zandrel::views
