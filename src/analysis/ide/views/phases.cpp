// The phase walk of a component class: which methods run in which phase,
// how calls among them dispatch, and the facts that walking them files into
// the class's phase activity.
#include <algorithm>
#include <array>
#include <string_view>

#include "analysis/ide/views/views.h"
#include "analysis/resolve/session.h"

namespace zandrel::views {

namespace {

// Names that phases_virtual_call treats as virtual without a user declaration saying so, provided
// the class derives from uvm_component. The older names without the _phase suffix stand beside the
// newer ones.
constexpr std::array<std::string_view, 29> kComponentPhaseNames{
    "build_phase",          "check_phase",          "final_phase",
    "build",                "report_phase",         "start_of_simulation_phase",
    "connect",              "extract",              "connect_phase",
    "extract_phase",        "end_of_elaboration_phase", "end_of_elaboration",
    "start_of_simulation",  "run",                  "check",
    "report",               "run_phase",            "pre_reset_phase",
    "reset_phase",          "post_reset_phase",     "pre_configure_phase",
    "configure_phase",      "post_configure_phase", "pre_main_phase",
    "main_phase",           "post_main_phase",      "pre_shutdown_phase",
    "shutdown_phase",       "post_shutdown_phase",
};

// The same rule for classes deriving from uvm_sequence_base: a call of body or pre_start
// dispatches to the most derived declaration even when no user class marks it virtual.
constexpr std::array<std::string_view, 8> kSequenceCallbackNames{
    "body", "pre_do", "mid_do", "post_do", "pre_body", "post_body", "pre_start", "post_start",
};

// phase_activity walks these in the listed order under group 2, so the order here is the order in
// which their facts are filed.
constexpr std::array<std::string_view, 3> kConnectTimePhases{
    "connect_phase", "end_of_elaboration_phase", "start_of_simulation_phase"};

// Walked in this order under group 3, the value from which phases_event files facts as run-time
// ones.
constexpr std::array<std::string_view, 13> kRunTimePhases{
    "run_phase",           "pre_reset_phase",      "reset_phase",    "post_reset_phase", "pre_configure_phase",
    "configure_phase",     "post_configure_phase", "pre_main_phase", "main_phase",       "post_main_phase",
    "pre_shutdown_phase",  "shutdown_phase",       "post_shutdown_phase",
};

template <std::size_t N>
bool phases_listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The functions and tasks of that name in the class's own scope, as declared.
std::vector<world::ItemRef> phases_subroutines_named(const world::World& world, world::ItemRef cls,
                                                     std::string_view name) {
  std::vector<world::ItemRef> refs;
  for (const ast::ItemId id : ast::lookup(*world::unit(world, cls.unit).ast, cls.item, name))
    refs.push_back({cls.unit, id});
  return collect_subroutines(world, refs);
}

// Looks at the class's own declarations and not at its bases. The flag is read from the declared
// item, so this has to run before a prototype is exchanged for its body.
bool phases_declares_virtual(const world::World& world, world::ItemRef cls, std::string_view name) {
  for (const world::ItemRef& method : phases_subroutines_named(world, cls, name))
    if (world::item(world, method.unit, method.item).flags & ast::ItemFlags::kVirtual) return true;
  return false;
}

// Falls back to the prototype itself when no body is found, so the caller still has an item to
// scan and name.
world::ItemRef phases_body_of(const world::World& world, world::ItemRef method) {
  if (world::item(world, method.unit, method.item).flags & ast::ItemFlags::kPrototype)
    if (const auto body = resolve::body_of_prototype(world, method.unit, method.item)) return *body;
  return method;
}

// Whether a call of `name` found at chain position `k` dispatches virtually.
bool phases_virtual_call(const world::World& world, std::string_view name, std::size_t k,
                         const resolve::ChainView& seen, std::span<const world::ItemRef> chain) {
  // The search goes from k towards the bases, since a method is virtual if its class or an
  // ancestor declares it so. With chain [C, B, A] and the name found in B (k = 1), virtual in A
  // counts, while virtual in C alone does not.
  for (std::size_t c = k; c < chain.size(); ++c)
    if (phases_declares_virtual(world, chain[c], name)) return true;
  // The walked chain holds the user's classes, so the virtual declarations in the UVM base classes
  // have to be supplied by name.
  if (phases_listed(kComponentPhaseNames, name) && derives_from_named(world, seen, "uvm_component")) return true;
  if (phases_listed(kSequenceCallbackNames, name) && derives_from_named(world, seen, "uvm_sequence_base"))
    return true;
  // The chain is the one `seen` sees, as far as the user's classes go: on
  // from there along the same chain.
  for (const world::ItemRef& base : resolve::chain_classes(world, seen, kMaxClassWalk, chain.size()))
    if (phases_declares_virtual(world, base, name)) return true;
  return false;
}

DispatchedMethod phases_dispatch_uncached(const world::World& world, std::string_view name, std::size_t start,
                                          bool super_call, const resolve::ChainView& seen,
                                          std::span<const world::ItemRef> chain, ModelContext& context) {
  // A super call is bound statically: the search begins one class above the caller and skips the
  // virtual test.
  if (super_call) {
    if (DispatchedMethod found = first_body_from(world, name, start + 1, chain)) return found;
    // With no user body above, the call reaches UVM's own run_phase, which calls the older run
    // task. That inner call is an ordinary one, so it is resolved from position 0 with super_call
    // false, which also keeps this fallback from recursing. The next two lines do the same for
    // connect and build; other names end the walk here.
    if (name == "run_phase") return dispatch_method(world, "run", 0, false, seen, chain, context);
    if (name == "connect_phase") return dispatch_method(world, "connect", 0, false, seen, chain, context);
    if (name == "build_phase") return dispatch_method(world, "build", 0, false, seen, chain, context);
    return std::nullopt;
  }
  // The first lookup finds what the calling class sees, the second restarts at the most derived
  // class if that method is virtual. For a call made in position 2 to a method declared at 2 and
  // 0, the answer is 0 when virtual and 2 when not. The second lookup cannot come back empty, as
  // its range includes the first result.
  DispatchedMethod found = first_subroutine_from(world, chain, start, name);
  if (!found) return std::nullopt;
  if (phases_virtual_call(world, name, found->second, seen, chain))
    found = first_subroutine_from(world, chain, 0, name);
  // The body is swapped in last, while the position stays that of the declaring class, from which
  // later super calls are counted.
  return std::make_pair(phases_body_of(world, found->first), found->second);
}

std::string_view phases_connect_label(const PhaseTag& tag) {
  if (tag.group == 0) return "new";
  if (tag.group == 1) return "build_phase";
  return tag.name;
}

// The argument map of a call: each actual bound to its formal (by name, or
// by position), when it gives a text.
ArgumentMap phases_call_arguments(const world::World& world, const MethodCall& call, world::ItemRef callee,
                                  const ArgumentMap& caller, const MethodScan& scan) {
  // Positional binding relies on these names being in declaration order.
  const std::vector<std::string> formals = argument_names(world, callee);
  ArgumentMap out;
  for (std::size_t k = 0; k < call.arguments.size(); ++k) {
    const CallArgument& actual = call.arguments[k];
    std::string formal;
    // An explicit name wins over the position and is not checked against the formals. Positional
    // actuals beyond the last formal are dropped.
    if (actual.parameter) formal = *actual.parameter;
    else if (k < formals.size()) formal = formals[k];
    else continue;
    // A literal binds directly. A plain name binds through the caller's own map, and not if the
    // caller assigns that variable, since its value may then differ from the one passed in. With
    // the caller map {name: "agt"}, make(name) to a formal n gives {n: "agt"}. Other actuals leave
    // the formal out of the map, meaning its text is unknown.
    if (actual.value.kind == ArgumentValue::Kind::Literal) {
      out[formal] = actual.value.text;
    } else if (actual.value.kind == ArgumentValue::Kind::Name && !scan.assigned.contains(actual.value.text)) {
      if (const auto mapped = caller.find(actual.value.text); mapped != caller.end()) out[formal] = mapped->second;
    }
  }
  return out;
}

// What stays the same throughout the walk of one phase. Position, arguments, conditions and depth
// change from call to call and are passed as parameters instead. The members are references and a
// span, so a walk must not outlive the phase_methods call that builds it.
struct PhasesWalk {
  const world::World& world;
  const resolve::ChainView& seen;
  std::span<const world::ItemRef> chain;
  ModelContext& context;
  PhaseActivity& activity;
  const PhaseTag& tag;
  std::vector<world::ItemRef>& stack;  // the methods being walked
};

// Conditions of the call path come first, then those of the statement itself, so the result reads
// from outermost to innermost. Both inputs are copied because outer is used again for the caller's
// next finding.
CreationSite phases_join(const CreationSite& outer, const CreationSite& own) {
  CreationSite out;
  out.reserve(outer.size() + own.size());
  for (const StatementContext& record : outer) clone_condition(out, record);
  for (const StatementContext& record : own) clone_condition(out, record);
  return out;
}

// Declared ahead because phases_event and phases_walk call each other.
void phases_walk(PhasesWalk& walk, world::ItemRef method, std::size_t position, const ArgumentMap& arguments,
                 const CreationSite& outer, std::uint64_t depth);

// Files one finding under the current phase, or follows it when it is a call. Conditions come in
// by value, already joined with those of the call path, and each branch that keeps a record moves
// them into it.
void phases_event(PhasesWalk& walk, world::ItemRef method, std::size_t position, const ArgumentMap& arguments,
                  const MethodScan& scan, const ScanFinding& finding, CreationSite conditions, std::uint64_t depth) {
  PhaseActivity& activity = walk.activity;
  const PhaseTag& tag = walk.tag;
  const bool run_time = tag.group >= 3;
  if (const auto* creation = std::get_if<CreationStatement>(&finding.what)) {
    CreationStatement made = *creation;
    // Resolves a name such as the one in create(name) from the argument map. It stays unresolved
    // if the method assigns the variable, because the passed text may no longer hold at the
    // creation.
    if (!made.name && made.name_variable && !scan.assigned.contains(*made.name_variable))
      if (const auto mapped = arguments.find(*made.name_variable); mapped != arguments.end()) made.name = mapped->second;
    if (run_time) {
      activity.run_time.push_back({std::move(made), tag.name, std::move(conditions), method});
      return;
    }
    ActivityCreation record;
    record.phase = tag;
    record.method = method;
    record.creation = std::move(made);
    record.sites.push_back(std::move(conditions));
    // Ties the creation to its place among the overrides: with two already filed this is 2, so
    // entries 0 and 1 came before it. The value is right only because findings are walked in
    // execution order.
    record.overrides_before = activity.overrides.size();
    add_creation(activity, std::move(record));
  } else if (const auto* call = std::get_if<factory::OverrideCall>(&finding.what)) {
    if (run_time) {
      activity.run_time.push_back({*call, tag.name, std::move(conditions), method});
      return;
    }
    // Run-time overrides have returned above, so they neither advance the ordinal here nor count
    // in overrides_before.
    ++activity.ordinal;
    activity.overrides.push_back({tag, *call, std::move(conditions), method});
  } else if (const auto* start = std::get_if<objects::SequenceStart>(&finding.what)) {
    // Sequence starts are kept for run-time phases and dropped in earlier ones; the config_db
    // settings below are treated the other way round.
    if (run_time) activity.run_time.push_back({*start, tag.name, std::move(conditions), method});
  } else if (const auto* set = std::get_if<objects::ConfigDbSet>(&finding.what)) {
    if (!run_time) activity.settings.push_back({*set, std::move(conditions), method});
  } else if (const auto* connect = std::get_if<tlm::ConnectCall>(&finding.what)) {
    // Kept in run-time phases too (walked when objects are asked for): the
    // connection checks tell that UVM ignores them there.
    tlm::ConnectCall kept = *connect;
    // The finding belongs to a shared, const scan, so the details of this particular walk go into
    // the copy.
    kept.conditions = std::move(conditions);
    kept.method = std::string(world::item(walk.world, method.unit, method.item).name.view());
    kept.unit = method.unit;
    activity.connections.push_back({std::move(kept), method, std::string(phases_connect_label(tag))});
  } else if (const auto* own = std::get_if<MethodCall>(&finding.what)) {
    // The lookup begins at the class of the method being walked, not at the object's own class;
    // dispatch_method moves down to an override when the call is virtual.
    const DispatchedMethod callee =
        dispatch_method(walk.world, own->name, position, own->through_super, walk.seen, walk.chain,
                        walk.context);
    if (!callee) return;
    const ArgumentMap mapped = phases_call_arguments(walk.world, *own, callee->first, arguments, scan);
    // The joined conditions become the callee's outer ones, so a creation two calls deep carries
    // the conditions of both call sites. Super calls leave the depth unchanged, so a long
    // inheritance chain does not use up kMaxCallDepth; the stack limit still bounds them.
    phases_walk(walk, callee->first, callee->second, mapped, conditions, own->through_super ? depth : depth + 1);
  }
}

void phases_walk(PhasesWalk& walk, world::ItemRef method, std::size_t position, const ArgumentMap& arguments,
                 const CreationSite& outer, std::uint64_t depth) {
  ModelContext& context = walk.context;
  // Cuts recursion. Just the methods now being walked are compared, so a helper called twice in a
  // row is walked twice, each time with its own arguments and conditions.
  if (std::find(walk.stack.begin(), walk.stack.end(), method) != walk.stack.end()) return;
  if (context.stop || context.visits > kMaxClassVisits) return;
  // Hitting a limit marks the result as incomplete, unlike the recursion cut above.
  if (depth > kMaxCallDepth || walk.stack.size() >= kMaxCallStack) {
    context.truncated = true;
    return;
  }
  walk.stack.push_back(method);
  // Held for the whole loop, because the findings are still being read while nested walks work on
  // the same context.
  const std::shared_ptr<const MethodScan> scan = creations_in(walk.world, method.unit, method.item, context);

  // SystemVerilog runs an implicit super.new() first when a constructor has no explicit one. The
  // parent constructor is therefore walked before this one's findings, with no arguments. An
  // explicit call is left to the loop below, which binds its arguments.
  if (world::item(walk.world, method.unit, method.item).name.view() == "new") {
    const bool chained = std::any_of(scan->findings.begin(), scan->findings.end(), [](const ScanFinding& f) {
      const auto* call = std::get_if<MethodCall>(&f.what);
      return call && call->through_super && call->name == "new";
    });
    if (!chained)
      if (const DispatchedMethod parent = dispatch_method(walk.world, "new", position, true, walk.seen, walk.chain, context))
        phases_walk(walk, parent->first, parent->second, {}, outer, depth);
  }

  // Two budgets apply: visits is reset for each class by phase_activity, while steps runs on
  // across classes and sets stop when spent, which makes later walks return at once. The loop
  // leaves by break so that the pop below still runs.
  for (const ScanFinding& finding : scan->findings) {
    ++context.steps;
    ++context.visits;
    if (context.steps > kMaxModelSteps) {
      context.stop = true;
      context.truncated = true;
      break;
    }
    if (context.visits > kMaxClassVisits) {
      context.truncated = true;
      break;
    }
    phases_event(walk, method, position, arguments, *scan, finding, phases_join(outer, finding.contexts), depth);
  }
  // Must match the push above: phase_activity uses one stack for its successive phases, and a
  // leftover entry would make a later phase skip that method as recursion.
  walk.stack.pop_back();
}

}  // namespace

std::vector<std::string> argument_names(const world::World& world, world::ItemRef method) {
  std::vector<std::string> out;
  for (const SmallStr& name :
       collect_phase_methods(world, method.unit, world::item(world, method.unit, method.item).children))
    out.emplace_back(name.view());
  return out;
}

// Searches from start towards the bases and returns the position along with the method, since
// callers need it to resolve further calls. A start past the end, as for a super call from the
// last class, gives nullopt. The result may be a prototype.
DispatchedMethod first_subroutine_from(const world::World& world, std::span<const world::ItemRef> chain,
                                       std::size_t start, std::string_view name) {
  for (std::size_t k = start; k < chain.size(); ++k) {
    const std::vector<world::ItemRef> found = phases_subroutines_named(world, chain[k], name);
    if (!found.empty()) return std::make_pair(found.front(), k);
  }
  return std::nullopt;
}

// Takes the nearest declaration without a virtual test, which suits constructors and super calls.
DispatchedMethod first_body_from(const world::World& world, std::string_view name, std::size_t start,
                                 std::span<const world::ItemRef> chain) {
  const DispatchedMethod found = first_subroutine_from(world, chain, start, name);
  if (!found) return std::nullopt;
  return std::make_pair(phases_body_of(world, found->first), found->second);
}

DispatchedMethod dispatch_method(const world::World& world, std::string_view name, std::size_t start,
                                 bool super_call, const resolve::ChainView& seen,
                                 std::span<const world::ItemRef> chain, ModelContext& context) {
  if (chain.empty()) return std::nullopt;
  // The chain is not part of the key, so callers must pass the same chain for the same seen.
  // Failed lookups are cached as well.
  MethodKey key{seen, std::string(name), start, super_call};
  if (const auto found = context.methods.find(key); found != context.methods.end()) return found->second;
  const DispatchedMethod answer = phases_dispatch_uncached(world, name, start, super_call, seen, chain, context);
  context.methods.emplace(std::move(key), answer);
  return answer;
}

// Walks one method under one phase tag. It resets neither the visit count nor the truncated flag
// and expects the caller to own the stack.
void phase_methods(const world::World& world, world::ItemRef method, std::size_t position,
                   const resolve::ChainView& seen, std::span<const world::ItemRef> chain,
                   const ArgumentMap& arguments, const CreationSite& outer, std::uint64_t depth,
                   std::vector<world::ItemRef>& stack, ModelContext& context, PhaseActivity& activity,
                   const PhaseTag& tag) {
  PhasesWalk walk{world, seen, chain, context, activity, tag, stack};
  phases_walk(walk, method, position, arguments, outer, depth);
}

std::shared_ptr<const PhaseActivity> phase_activity(const world::World& world, const resolve::ChainView& seen,
                                                    std::span<const world::ItemRef> chain, ModelContext& context) {
  if (chain.empty()) return std::make_shared<const PhaseActivity>();
  if (const auto found = context.phases.find(seen); found != context.phases.end()) return found->second;
  // Budget and flag start afresh for this class; steps and stop are left as they are.
  context.visits = 0;
  context.truncated = false;
  auto activity = std::make_shared<PhaseActivity>();
  std::vector<world::ItemRef> stack;
  // Phase entry points start with no known arguments, no conditions and depth 0. A phase without a
  // user method is skipped.
  const auto walk = [&](const DispatchedMethod& method, PhaseTag tag) {
    if (method)
      phase_methods(world, method->first, method->second, seen, chain, {}, {}, 0, stack, context, *activity, tag);
  };
  // The phases are walked in the order UVM runs them, which overrides_before depends on.
  walk(first_body_from(world, "new", 0, chain), {0, "new"});
  DispatchedMethod build = dispatch_method(world, "build_phase", 0, false, seen, chain, context);
  // The older name is tried when the user's classes declare no build_phase; the facts are filed
  // under build_phase either way.
  if (!build) build = dispatch_method(world, "build", 0, false, seen, chain, context);
  walk(build, {1, "build_phase"});
  if (context.objects || context.ports)
    for (const std::string_view name : kConnectTimePhases) {
      DispatchedMethod found = dispatch_method(world, name, 0, false, seen, chain, context);
      // Here too the tag keeps the newer name when the older method is the one walked.
      if (!found && name == "connect_phase") found = dispatch_method(world, "connect", 0, false, seen, chain, context);
      walk(found, {2, std::string(name)});
    }
  if (context.objects)
    for (const std::string_view name : kRunTimePhases) {
      DispatchedMethod found = dispatch_method(world, name, 0, false, seen, chain, context);
      if (!found && name == "run_phase") found = dispatch_method(world, "run", 0, false, seen, chain, context);
      walk(found, {3, std::string(name)});
    }
  // Copied once the last walk is done, before the activity becomes const and is shared through the
  // cache.
  activity->truncated = context.truncated;
  std::shared_ptr<const PhaseActivity> shared = std::move(activity);
  context.phases.emplace(seen, shared);
  return shared;
}

}  // namespace zandrel::views
