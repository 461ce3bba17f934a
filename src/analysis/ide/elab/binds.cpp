// Bind directives in elaboration: the tables built once per request (binds
// by target module, path binds by the name their path ends in, the holders
// of binds written inside design elements and the elements above them), the
// design elements that binds bring into a top's design, and the binds that
// add an instance to the instance being elaborated.
//
// A bind written inside a design element (its holder) applies only while
// the holder is among the context's `top_keys`; one written at unit level
// or in a package always applies; one written anywhere else is not used.
#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "analysis/ide/elab/elab.h"
#include "analysis/resolve/resolve.h"

namespace zandrel::elab {

namespace {

// The counter is tested before it is incremented, so a loop looks at the cancel flag on its very
// first step and then once in every 1024.
constexpr std::size_t kBindCancelPoll = 1024;
// How many levels above a holder are searched. Reaching the limit marks the holder's ancestor set
// as cut instead of failing.
constexpr std::size_t kMaxAncestorPasses = 8;
// Compared only after a whole pass, so a set may end up somewhat larger than this before the
// search stops.
constexpr std::size_t kMaxAncestors = 4096;
constexpr std::size_t kMaxReachedElements = 1'000'000;

// A world with no cancel flag is never cancelled. Relaxed order is enough because the flag only
// says stop; no other data is read on the strength of it.
bool binds_cancelled(const world::World& world) {
  return world.cancel && world.cancel->load(std::memory_order_relaxed);
}

bool binds_module_or_interface(ast::ItemKind kind) {
  return kind == ast::ItemKind::Module || kind == ast::ItemKind::Interface;
}

bool binds_path_step(ast::ItemKind kind) {
  return kind == ast::ItemKind::Instance || kind == ast::ItemKind::GenerateBlock || kind == ast::ItemKind::Block;
}

// The module or interface a bind names: looked up from the directive's
// scope first, then as a design element by name.
std::optional<world::ItemRef> binds_target_element(const world::World& world, UnitId unit, ast::ItemId scope,
                                                   std::string_view name) {
  // A name that resolves in scope to something other than a module or interface does not end the
  // search: the design element lookup still gets its turn. The prototype is returned so that keys
  // made from the result agree with those of the other tables.
  for (const resolve::OptRef& found :
       {resolve::lookup_name(world, unit, scope, name), resolve::lookup_design_element(world, unit, name)}) {
    if (found && binds_module_or_interface(world::item(world, found->unit, found->item).kind))
      return resolve::prototype_of(world, found->unit, found->item);
  }
  return std::nullopt;
}

// Whether the name, looked up from the directive's scope, is an instance,
// generate block or block.
bool binds_names_local_step(const world::World& world, UnitId unit, ast::ItemId scope, std::string_view name) {
  const resolve::OptRef found = resolve::lookup_name(world, unit, scope, name);
  return found && binds_path_step(world::item(world, found->unit, found->item).kind);
}

// What makes two bind directives the same one: a file included by several
// units yields one directive per unit.
std::string binds_identity(const ast::Item& item, const ast::BindInstances& entry,
                           const std::optional<DeclarationKey>& holder) {
  // The holder is part of the identity because one file included inside two modules gives the same
  // span twice, yet each module holds its own bind and both must be kept.
  std::string out(item.name.view());
  out += '\n' + std::to_string(item.span.file) + ':' + std::to_string(item.span.start) + ':' +
         std::to_string(item.span.end) + '\n';
  if (item.declared_type) out += item.declared_type->text.view();
  for (const SmallStr& path : entry.paths) {
    out += '\n';
    out += path.view();
  }
  out += holder ? '\n' + std::to_string(holder->file) + ':' + std::to_string(holder->start) : std::string("\nunit");
  return out;
}

// The ancestors of every holder: the elements holding an instance of it,
// pass after pass up the instance index.
void binds_collect_ancestors(BindTables& tables, const world::World& world) {
  // Must run after all holders are recorded. Each holder gets a breadth-first search of its own,
  // starting from its prototype and going one instantiation level up per pass.
  const std::shared_ptr<const world::InstanceIndex> index = world::init_instance_index(world);
  std::size_t polled = 0;
  for (const DeclarationKey& holder : tables.holder_order) {
    HolderAncestors ancestors;
    std::vector<world::ItemRef> current{tables.holder_prototypes.at(holder)};
    for (std::size_t pass = 0;; ++pass) {
      if (pass == kMaxAncestorPasses) {
        // The elements found so far stay usable; the flag only records that levels above the limit
        // were not searched.
        ancestors.cut = !current.empty();
        break;
      }
      std::vector<world::ItemRef> next;
      for (const world::ItemRef& element : current) {
        const DeclarationKey element_key = prototype_key(world, element);
        // The index is keyed by bare name, so this yields candidates only. Different elements may
        // share a name, which is why each instance's definition is resolved and compared by key
        // below.
        const auto found = index->instances.find(world::item(world, element.unit, element.item).name.view());
        if (found == index->instances.end()) continue;
        for (const world::ItemRef& instance : found->second) {
          // Giving up here leaves this holder and the later ones without an entry in the table;
          // the path matching reads a missing entry as having no ancestors.
          if (polled++ % kBindCancelPoll == 0 && binds_cancelled(world)) return;
          const world::Unit& unit = world::unit(world, instance.unit);
          if (unit.kind == world::UnitKind::AdHoc) continue;
          const std::optional<world::ItemRef> definition = instance_definition(world, instance);
          if (!definition || prototype_key(world, *definition) != element_key) continue;
          const std::optional<ast::ItemId> around = enclosing_design_element(*unit.ast, instance.item);
          if (!around) continue;
          const world::ItemRef proto = resolve::prototype_of(world, instance.unit, *around);
          // The result set also serves as the visited set: an element enters the next pass only
          // when first seen, so recursive instantiation cannot keep the search going.
          if (ancestors.elements.insert(prototype_key(world, proto)).second) next.push_back(proto);
        }
      }
      if (next.empty()) break;
      if (ancestors.elements.size() > kMaxAncestors) {
        ancestors.cut = true;
        break;
      }
      current = std::move(next);
    }
    tables.holder_ancestors[holder] = std::move(ancestors);
  }
}

// Takes the bind tables and `top_keys` out of the context for the time
// `apply_binds` runs, so the evaluations it starts see neither, and puts
// them back on every way out.
struct BindsTakenOut {
  // The exchange leaves empty tables and keys in the context. Members are initialised in
  // declaration order, with the reference first.
  explicit BindsTakenOut(ElabContext& context)
      : ctx(context), tables(std::exchange(context.binds, {})), keys(std::exchange(context.top_keys, {})) {}
  ~BindsTakenOut() {
    // The tables go back together with whatever was added meanwhile, so holder environments made
    // during one call are still there for the next. Anything put in the context's own tables in
    // between is overwritten.
    ctx.binds = std::move(tables);
    ctx.top_keys = std::move(keys);
  }
  BindsTakenOut(const BindsTakenOut&) = delete;
  BindsTakenOut& operator=(const BindsTakenOut&) = delete;

  ElabContext& ctx;
  BindTables tables;
  DeclKeySet keys;
};

// The holder's environment with its default parameter values, made once.
ParamEnv binds_holder_environment(ElabContext& ctx, BindTables& tables, const DeclarationKey& holder) {
  // Returns a copy, so the caller's environment does not depend on the table staying unchanged.
  if (const auto found = tables.holder_environments.find(holder); found != tables.holder_environments.end())
    return found->second;
  ParamEnv env = root_environment();
  // No overrides are passed, so parameters take their defaults. A holder without a recorded
  // prototype gets the plain root environment, and that is remembered too.
  if (const auto proto = tables.holder_prototypes.find(holder); proto != tables.holder_prototypes.end())
    env = bind_parameters(ctx, std::nullopt, proto->second, root_environment(), {}, {}).env;
  tables.holder_environments.emplace(holder, env);
  return env;
}

// Whether a walk name (an instance's own name, with its index for an element
// of an instance array) is the path segment's name.
bool binds_own_name_is(std::string_view own, const PathSegment& segment) {
  // An own name equal to the bare segment name is accepted even when the segment carries an index,
  // which covers an instance array walked as a whole.
  if (own == segment.name.view()) return true;
  // The length test makes prefix and suffix cover the name exactly, without building a joined
  // string: own name "u[2]" fits name "u" with index text "[2]", as 4 = 1 + 3.
  return !segment.index_text.empty() && own.size() == segment.name.size() + segment.index_text.size() &&
         own.starts_with(segment.name.view()) && own.ends_with(segment.index_text.view());
}

// Rebuilds the path as written, index text included: segments "a" and "u" with "[3]" give
// "a.u[3]".
std::string binds_path_text(const std::vector<PathSegment>& path) {
  std::string out;
  for (const PathSegment& s : path) {
    if (!out.empty()) out += '.';
    out += s.name.view();
    out += s.index_text.view();
  }
  return out;
}

// Sets the evaluator's source region for one index expression and restores
// the previous one on every way out.
class BindIndexRegion {
 public:
  BindIndexRegion(ElabContext& ctx, world::ItemRef scope, Span first, Span last) : ctx_(ctx), saved_(ctx.region) {
    // A region lies in one file, so when the first and last tokens come from different files the
    // previous region simply stays in force.
    if (first.file == last.file)
      ctx.region = SourceRegion{scope.unit, scope.item, first.file, first.start, std::max(first.end, last.end)};
  }
  ~BindIndexRegion() { ctx_.region = saved_; }
  BindIndexRegion(const BindIndexRegion&) = delete;
  BindIndexRegion& operator=(const BindIndexRegion&) = delete;

 private:
  ElabContext& ctx_;
  std::optional<SourceRegion> saved_;
};

// The match of a path bind written inside its holder, for the instance at
// the end of the walk.
PathMatch binds_match_in_element(ElabContext& ctx, BindTables& tables, const PathBind& bind,
                                 std::span<const EnteredInstance> entered, std::span<const std::string> names) {
  // An entered instance's segments value counts the walk names up to and including its own. With
  // names a, b, c and a value of 2, what remains below it is c. The clamp keeps subspan within its
  // precondition.
  const auto after = [&](const EnteredInstance& e) { return names.subspan(std::min(e.segments, names.size())); };
  const auto own_name = [&](const EnteredInstance& e) -> std::string_view {
    return e.segments >= 1 && e.segments <= names.size() ? std::string_view(names[e.segments - 1]) : "";
  };
  // The first name was found from the directive's scope, so the path can only start inside an
  // instance of the holder. Each such instance is tried with its own environment, so index
  // expressions see that instance's parameter values.
  if (bind.first_is_local) {
    for (const EnteredInstance& e : entered) {
      if (e.definition != bind.holder) continue;
      const PathMatch m = match_bind_path(bind, ctx, 0, after(e), e.env);
      if (m != PathMatch::None) return m;
    }
    return PathMatch::None;
  }

  // An upward path: it starts at the holder or at an element above it.
  const ParamEnv holder_env = binds_holder_environment(ctx, tables, bind.holder);
  const auto ancestors = tables.holder_ancestors.find(bind.holder);
  const PathSegment& first = bind.path.front();
  // Tried from the last entered instance back to the first, and the first result other than None
  // wins.
  for (std::size_t k = entered.size(); k-- > 0;) {
    const EnteredInstance& e = entered[k];
    const bool at_holder = e.definition == bind.holder;
    if (!at_holder && (ancestors == tables.holder_ancestors.end() || !ancestors->second.elements.contains(e.definition)))
      continue;
    // When the start is an element above the holder, no particular holder instance is on the walk,
    // so index expressions are evaluated with the holder's default parameter values.
    const ParamEnv& env = at_holder ? e.env : holder_env;
    PathMatch m = PathMatch::None;
    if (at_holder && binds_own_name_is(own_name(e), first)) {
      // The holder's own name has used up the first segment, so matching resumes at segment 1 with
      // the names below the holder.
      m = match_bind_path(bind, ctx, 1, after(e), env);
    } else {
      // Searches outward for a scope that knows the first name. At the holder it begins one
      // instance further out; at an ancestor it begins with the ancestor itself. Example: top
      // instantiates the holder and u_dut, the path is u_dut.core and the walk names are u_dut,
      // core. If top is entered with segments 0, it declares u_dut, and the path is matched from
      // segment 0 against both names.
      for (std::size_t j = at_holder ? k : k + 1; j-- > 0;) {
        const EnteredInstance& s = entered[j];
        const Ast& ast = *world::unit(*ctx.world, s.unit).ast;
        const std::span<const ast::ItemId> declared = ast::lookup(ast, s.item, first.name.view());
        if (!declared.empty()) {
          if (binds_path_step(ast.items.at(declared.front()).kind)) m = match_bind_path(bind, ctx, 0, after(s), env);
          // A declaration of the name ends the outward search whether or not it matched, because
          // it hides the same name further out. One that is not an instance or block leaves the
          // result at None.
          break;
        }
        if (binds_own_name_is(own_name(s), first)) {
          m = match_bind_path(bind, ctx, 1, after(s), env);
          break;
        }
      }
    }
    if (m != PathMatch::None) return m;
  }
  // Last resort: the path is read as starting at the top of the walk and must cover all the names.
  return match_bind_path(bind, ctx, 0, names, holder_env);
}

}  // namespace

// Filed under the last segment's name without its index, which is the key apply_binds forms from
// the instance's own name. An empty path has no last segment and is dropped.
void add_path_bind(BindTables& tables, PathBind bind) {
  if (bind.path.empty()) return;
  std::string name(bind.path.back().name.view());
  tables.path_binds_by_name[std::move(name)].push_back(std::move(bind));
}

// Fills the context's tables in one pass over the units, then collects ancestors. On cancellation
// it returns with the tables partly filled and no ancestors collected.
void index_binds(ElabContext& ctx, const world::World& world) {
  BindTables& tables = ctx.binds;
  resolve::session_guard session(world);
  boost::unordered_flat_set<std::string> seen;
  std::size_t polled = 0;
  for (UnitId u = 0; u < world.units.size(); ++u) {
    const world::SharedUnit& slot = world.units[u];
    if (!slot || !slot->ast || slot->kind == world::UnitKind::AdHoc) continue;
    const Ast& ast = *slot->ast;
    for (const ast::BindInstances& entry : ast.bind_instances) {
      if (polled++ % kBindCancelPoll == 0 && binds_cancelled(world)) return;
      if (entry.instance >= ast.items.size()) continue;
      const ast::Item& item = ast.items[entry.instance];

      // Where the directive stands.
      const ast::ItemId scope = item.has_parent() ? item.parent : 0;
      const ast::ItemKind scope_kind = ast.items.at(scope).kind;
      std::optional<DeclarationKey> holder;
      if (is_design_element(scope_kind)) {
        holder = prototype_key(world, {u, scope});
      } else if (scope != 0 && scope_kind != ast::ItemKind::CompilationUnit &&
                 scope_kind != ast::ItemKind::Package) {
        continue;
      }
      // Must come after the holder is known, since the identity includes it, and before anything
      // is recorded, so that a repeated directive adds nothing.
      if (!seen.insert(binds_identity(item, entry, holder)).second) continue;
      // The set decides whether the holder is new; the prototype and the order list are filled
      // together, which the ancestor search relies on when it looks up each prototype. A holder is
      // recorded even if its bind is dropped further down.
      if (holder && tables.bind_holders.insert(*holder).second) {
        tables.holder_prototypes.emplace(*holder, resolve::prototype_of(world, u, scope));
        tables.holder_order.push_back(*holder);
      }
      if (entry.segments.size() != entry.paths.size()) continue;

      const world::ItemRef bound{u, entry.instance};
      const auto path_bind = [&](const std::vector<PathSegment>& path, std::optional<DeclarationKey> target) {
        PathBind b;
        b.path = path;
        b.bind = bound;
        b.scope = {u, scope};
        b.in_element = holder.has_value();
        b.holder = holder.value_or(DeclarationKey{});
        b.has_target = target.has_value();
        b.target = target.value_or(DeclarationKey{});
        // Worked out once here, because it decides which of the two search strategies
        // binds_match_in_element uses. It is false for binds without a holder.
        b.first_is_local =
            holder && !path.empty() && binds_names_local_step(world, u, scope, path.front().name.view());
        add_path_bind(tables, std::move(b));
      };

      if (item.flags & ast::ItemFlags::kBindInstanceList) {
        // The binary search needs the bind targets sorted by instance id. It stops at the first id
        // not below the wanted one, hence the equality check that follows.
        const auto target = std::lower_bound(ast.bind_targets.begin(), ast.bind_targets.end(), entry.instance,
                                             [](const ast::BindTarget& t, ast::ItemId id) { return t.instance < id; });
        if (target == ast.bind_targets.end() || target->instance != entry.instance) continue;
        // In the list form the target names the element and the paths name its instances. A target
        // that cannot be resolved drops the whole directive.
        const std::optional<world::ItemRef> element = binds_target_element(world, u, scope, target->target.view());
        if (!element) continue;
        const DeclarationKey key = prototype_key(world, *element);
        for (const std::vector<PathSegment>& path : entry.segments) path_bind(path, key);
        continue;
      }
      // A single name without an index is ambiguous: it may be an instance or a module. Inside a
      // holder a local instance or block wins, then a module or interface of that name; failing
      // both, it is kept as a path to be matched during the walk.
      if (entry.segments.size() == 1 && entry.segments[0].size() == 1 && entry.segments[0][0].index_text.empty()) {
        const std::string_view name = entry.segments[0][0].name.view();
        if (holder && binds_names_local_step(world, u, scope, name)) {
          path_bind(entry.segments[0], std::nullopt);
        } else if (const std::optional<world::ItemRef> element = binds_target_element(world, u, scope, name)) {
          tables.binds_by_target[prototype_key(world, *element)].push_back(
              ModuleBind{bound, holder.has_value(), holder.value_or(DeclarationKey{})});
        } else {
          path_bind(entry.segments[0], std::nullopt);
        }
        continue;
      }
      for (const std::vector<PathSegment>& path : entry.segments) path_bind(path, std::nullopt);
    }
  }
  // Kept last because it walks the finished list of holders.
  binds_collect_ancestors(tables, world);
}

// Grows the set of reachable elements until a full round adds nothing. It may include too much: a
// path bind counts as soon as its holder is reached, without checking that its path leads anywhere
// in this design.
DeclKeySet bind_reach(const BindTables& tables, const world::World& world, world::ItemRef top) {
  resolve::session_guard session(world);
  DeclKeySet visited{prototype_key(world, top)};
  std::vector<world::ItemRef> stack{top};
  // Returns true only when the bound element is new, which is what lets the outer loop detect that
  // nothing changed.
  const auto push_bound = [&](const world::ItemRef& bind) {
    const std::optional<world::ItemRef> element = instance_definition(world, bind);
    if (!element || !visited.insert(prototype_key(world, *element)).second) return false;
    stack.push_back(*element);
    return true;
  };
  // Here a holder counts once it has been reached, whereas apply_binds asks whether it is among
  // the context's top keys.
  const auto applies = [&](bool in_element, const DeclarationKey& holder) {
    return !in_element || visited.contains(holder);
  };
  for (;;) {
    while (!stack.empty()) {
      // Cancellation and the size limit both hand back the partial set gathered so far.
      if (binds_cancelled(world) || visited.size() > kMaxReachedElements) return visited;
      const world::ItemRef element = stack.back();
      stack.pop_back();
      for (const world::ItemRef& d : instantiated_elements(world, element))
        if (visited.insert(prototype_key(world, d)).second) stack.push_back(d);
      if (const auto found = tables.binds_by_target.find(prototype_key(world, element));
          found != tables.binds_by_target.end())
        for (const ModuleBind& b : found->second)
          if (applies(b.in_element, b.holder)) push_bound(b.bind);
    }
    // Binds whose holder joined the design after their target was walked.
    bool pushed = false;
    // In the update of pushed, push_bound stands on the left of the || so that it runs for every
    // applicable bind; with the operands swapped, the first success would skip the rest.
    for (const auto& [name, binds] : tables.path_binds_by_name)
      for (const PathBind& b : binds)
        if (applies(b.in_element, b.holder)) pushed = push_bound(b.bind) || pushed;
    // Example: target T is walked while holder H is still unreached, so H's bind on T is passed
    // over. Once H is in the set, this round finds the bind and pushes its element for another
    // walk.
    for (const auto& [target, binds] : tables.binds_by_target) {
      if (!visited.contains(target)) continue;
      for (const ModuleBind& b : binds)
        if (applies(b.in_element, b.holder)) pushed = push_bound(b.bind) || pushed;
    }
    // The loop ends because a further round needs at least one newly inserted element.
    if (!pushed) return visited;
  }
}

std::vector<AppliedBind> apply_binds(ElabContext& ctx, const DeclarationKey& element,
                                     std::span<const EnteredInstance> entered, std::span<const std::string> names) {
  // Keys and tables must be read through this object from here on, as the context's own are empty
  // until it is destroyed.
  BindsTakenOut taken(ctx);
  BindTables& tables = taken.tables;
  std::vector<AppliedBind> out;
  // Binds by target need no path check: they apply to every instance of the element, subject only
  // to their holder.
  if (const auto found = tables.binds_by_target.find(element); found != tables.binds_by_target.end())
    for (const ModuleBind& b : found->second)
      if (!b.in_element || taken.keys.contains(b.holder)) out.push_back(AppliedBind{b.bind, std::nullopt});
  // Without walk names there is nothing to compare a path with, so only the binds by target count.
  if (names.empty()) return out;

  const std::string_view own = names.back();
  // Cuts off an array index, so "u[2]" is looked up as "u". Without a bracket, find returns npos
  // and the whole name is kept.
  const auto found = tables.path_binds_by_name.find(std::string(own.substr(0, own.find('['))));
  if (found == tables.path_binds_by_name.end()) return out;
  // The list is read by index: holder environments are added to the tables
  // while it is walked, never to this list.
  const std::vector<PathBind>& binds = found->second;
  for (const PathBind& bind : binds) {
    // A list bind names both an element and instances; an instance of the right name but another
    // element is passed over.
    if (bind.has_target && bind.target != element) continue;
    PathMatch m = PathMatch::None;
    // A bind outside any design element has no holder to start from, so its path must cover the
    // walk from its first name, and its indices are evaluated in the root environment.
    if (!bind.in_element) {
      m = match_bind_path(bind, ctx, 0, names, root_environment());
    } else if (taken.keys.contains(bind.holder)) {
      m = binds_match_in_element(ctx, tables, bind, entered, names);
    }
    if (m == PathMatch::Match) out.push_back(AppliedBind{bind.bind, std::nullopt});
    // A partial match carries the path text, telling the caller that the bind names particular
    // elements of an array that was walked as a whole.
    if (m == PathMatch::Partial) out.push_back(AppliedBind{bind.bind, binds_path_text(bind.path)});
  }
  return out;
}

PathMatch match_bind_path(const PathBind& bind, ElabContext& ctx, std::size_t matched,
                          std::span<const std::string> names, const ParamEnv& env) {
  // The first test keeps the unsigned subtraction from wrapping. If all segments are already used
  // up and no names remain, the loop does not run and the result is Match.
  if (matched > bind.path.size() || bind.path.size() - matched != names.size()) return PathMatch::None;
  bool partial = false;
  for (std::size_t k = 0; k < names.size(); ++k) {
    const PathSegment& segment = bind.path[matched + k];
    const std::string_view name = names[k];
    const std::string_view plain = segment.name.view();
    // A segment without an index needs the exact name, so "u" does not match the array element
    // "u[2]".
    if (segment.index_text.empty()) {
      if (name != plain) return PathMatch::None;
      continue;
    }
    // Identical index text is accepted without evaluating anything.
    if (name.size() == plain.size() + segment.index_text.size() && name.starts_with(plain) &&
        name.ends_with(segment.index_text.view()))
      continue;
    if (name == plain) {  // the whole instance array
      // Only noted, not returned, because a later segment can still turn the result into None.
      partial = true;
      continue;
    }
    if (name.size() <= plain.size() || !name.starts_with(plain) || name[plain.size()] != '[') return PathMatch::None;
    std::string indices;
    // The texts differ, so each index is evaluated and the results compared as text. For segment
    // u[P-1] with P = 4 and name "u[3]", the value 3 gives "[3]", which equals the name after "u".
    // An index that cannot be read or is not a number means no match.
    for (const auto& [first, last] : segment.indices) {
      const std::optional<std::vector<Token>> tokens = tokens_of_range(ctx, first, last);
      if (!tokens) return PathMatch::None;
      // Scoped to one iteration, so the evaluator's previous region is back before the next index
      // and on each early return.
      BindIndexRegion region(ctx, bind.scope, first, last);
      const EvalResult value = eval_tokens(ctx, *tokens, bind.scope.unit, env);
      if (!value || !std::holds_alternative<Number>(*value)) return PathMatch::None;
      indices += '[' + format_value(*value) + ']';
    }
    // All dimensions are compared together, so "u[1][0]" needs two indices giving 1 and 0 in that
    // order.
    if (segment.indices.empty() || name.substr(plain.size()) != indices) return PathMatch::None;
  }
  return partial ? PathMatch::Partial : PathMatch::Match;
}

}  // namespace zandrel::elab
