// The class model: the children that a component's class creates in one
// phase group (components, and objects when asked for), and the closure
// that grows a test's whole model from its build phases.
#include <algorithm>
#include <array>
#include <numeric>
#include <string_view>

#include "analysis/ide/ide.h"
#include "analysis/ide/views/views.h"
#include "analysis/ide/views/components.h"
#include "analysis/resolve/session.h"

namespace zandrel::views {

namespace {

struct ClassKindRow {
  std::string_view base;
  std::string_view kind;
};

constexpr std::array<ClassKindRow, 12> kClassKindRows{{
    {"uvm_test", "test"},
    {"uvm_env", "env"},
    {"uvm_agent", "agent"},
    {"uvm_driver", "driver"},
    {"uvm_monitor", "monitor"},
    {"uvm_sequencer", "sequencer"},
    {"uvm_sequencer_base", "sequencer"},
    {"uvm_push_sequencer", "sequencer"},
    {"uvm_scoreboard", "scoreboard"},
    {"uvm_subscriber", "subscriber"},
    {"uvm_port_base", "port"},
    {"uvm_component", "component"},
}};

// The kind of the first class of the extends chain (the class and at most
// 31 ancestors) that the table names; none when no row is met.
std::optional<std::string_view> class_model_table_kind(const world::World& world, const resolve::ChainView& seen) {
  // The chain is the outer loop, so the nearest listed class decides and the row order does not: a
  // class that reaches uvm_driver before uvm_component is a "driver".
  for (const world::ItemRef& at : resolve::chain_classes(world, seen, kMaxClassWalk)) {
    const std::string_view name = world::item(world, at.unit, at.item).name.view();
    for (const ClassKindRow& row : kClassKindRows)
      if (row.base == name) return row.kind;
  }
  return std::nullopt;
}

// The place where the name is written serves as the identity of a class, for the recursion stack
// as well as for comparing two resolved classes.
Span class_model_name_position(const world::World& world, world::ItemRef cls) {
  return world::item(world, cls.unit, cls.item).name_span;
}

bool class_model_on_stack(const ClassStack& stack, const Span& key) {
  return std::find(stack.begin(), stack.end(), key) != stack.end();
}

// Strips repeated prefixes, so "this.this.drv" becomes "drv"; a bare "this" has no dot and stays.
std::string class_model_strip_this(std::string_view text) {
  while (text.starts_with("this.")) text.remove_prefix(5);
  return std::string(text);
}

// Gives a path only when it can be told from the text. Name "drv" with context "top.env" gives
// "top.env.drv", and with no context and no parent just "drv". Under `this` the tree path is used,
// provided the parent's own path is exact. Any other parent, a missing name or a non-literal
// context gives none.
std::optional<std::string> class_model_factory_path(const CreationStatement& creation, std::string_view name,
                                                    std::string_view path, bool parent_exact) {
  if (!creation.name || creation.context_not_literal) return std::nullopt;
  if (creation.context) return *creation.context + "." + std::string(name);
  if (creation.parent.empty()) return std::string(name);
  if (creation.parent == "this" && parent_exact) return std::string(path);
  return std::nullopt;
}

// ComponentModel::fixed_from of a creation of `component` at `path`: the
// component's own when the creation writes its name under `this`.
std::size_t class_model_fixed_from(const CreationStatement& creation, const ComponentModel& component,
                                   std::string_view path) {
  const bool written = creation.name && !creation.context && creation.parent == "this";
  // In the other case the value is the whole length of the path, for example 7 for "top.env".
  return written ? component.fixed_from : path.size();
}

// Two unresolved classes count as the same and a resolved one differs from an unresolved one, so
// unresolved creations merge their sites instead of becoming alternatives.
bool class_model_same_class(const world::World& world, const std::optional<world::ItemRef>& a,
                            const std::optional<world::ItemRef>& b) {
  if (!a || !b) return !a && !b;
  return class_model_name_position(world, *a) == class_model_name_position(world, *b);
}


// Describes another class that may be created in the same place. The name is the resolved class's,
// or the written type name when nothing resolved; locations that cannot be determined stay unset.
ClassRef class_model_alternative(const world::World& world, const ActivityCreation& further,
                                 const std::optional<world::ItemRef>& made) {
  ClassRef out;
  out.class_name = made ? std::string(world::item(world, made->unit, made->item).name.view())
                        : further.creation.type_name;
  out.conditions = condition_texts(further.sites);
  if (const std::optional<ide::Location> at = ide::span_location(world, further.creation.target_span)) {
    out.uri = at->uri;
    out.line = at->range.start.line;
    out.character = at->range.start.character;
  }
  if (made)
    if (const std::optional<ide::Location> def =
            ide::span_location(world, world::item(world, made->unit, made->item).name_span)) {
      out.def_uri = def->uri;
      out.def_line = def->range.start.line;
    }
  return out;
}

// Whether every loop of the site is trusted, cannot end early and runs at
// least once.
bool class_model_loops_sure(const world::World& world, const CreationSite& site, ModelContext& context) {
  // Only loop records are judged, so a site without loops passes. A loop whose iteration count is
  // unknown fails just like one that runs zero times.
  const loops::TokenSource source = model_token_source(context, world);
  for (const StatementContext& record : site) {
    const auto* loop = std::get_if<LoopContext>(&record);
    if (!loop) continue;
    if (loop->exits_early || loop->variable_assigned) return false;
    const std::optional<std::uint64_t> count =
        loops::iteration_count(world, loop->keyword, loop->header, loop->unit, source);
    if (!count || *count == 0) return false;
  }
  return true;
}

bool class_model_cancelled(const world::World& world) {
  return world.cancel && world.cancel->load(std::memory_order_relaxed);
}

inline constexpr std::size_t kMaxDefaultSequences = 10000;

// The default-sequence settings that the component's class makes, with the
// sequencer path and phase they address.
void class_model_default_sequences(ComponentModel& component, const PhaseActivity& activity) {
  // The list is rebuilt from the activity, so a repeated call does not double it. The cap counts
  // kept settings, not the ones skipped below.
  component.default_sequences.clear();
  for (const ConfigSetting& setting : activity.settings) {
    if (component.default_sequences.size() >= kMaxDefaultSequences) break;
    const objects::ConfigDbSet& call = setting.call;
    if (call.field != "default_sequence" || !call.instance) continue;
    const SequenceTarget target = default_sequence_target(component.path, call.context, *call.instance);
    DefaultSequenceSet set;
    set.setter_path = component.path;
    set.conditions = setting.conditions;
    set.type = call.type;
    set.context = call.context;
    set.value = call.value;
    set.instance = call.instance;
    set.field = call.field;
    set.method = setting.method;
    set.target_path = target.path;
    set.phase = target.phase;
    // The context `this` made the target a path below the setter.
    set.flag = call.context.size() == 1 && call.context.front().kind == lexer::TokenKind::Keyword &&
               call.context.front().view() == "this";
    component.default_sequences.push_back(std::move(set));
  }
}

}  // namespace

// Appends to `component` the children and objects that the selected phase group creates, reading
// the recorded creations in order. `class_phases` runs it for group 0 and `class_closure` for
// group 1, on the same component and activity. `run` carries the work count, the override table
// and the class stack through the whole recursion, so what one component registers is there for
// those handled after it.
void class_model(const world::World& world, ComponentModel& component, const PhaseActivity& activity,
                 const PhaseTag& selector, ModelRun& run, ModelContext& context) {
  std::size_t cursor = 0;
  const std::span<const RecordedOverride> overrides = activity.overrides;
  for (const ActivityCreation& entry : activity.creations) {
    if (entry.hidden || entry.phase.group != selector.group) continue;
    // Groups 0 and 1 are selected by number alone; from 2 on the phase name must agree as well.
    if (selector.group >= 2 && entry.phase.name != selector.name) continue;
    // True as soon as the work count has reached kMaxModelWork. The remaining creations are left
    // out and the component is marked as cut.
    if (run.work > kMaxModelWork - 1) {
      component.truncated = true;
      break;
    }
    // The override table is brought up to the point of this creation before its class is looked
    // up; an override registered later must not affect it. `cursor` carries the progress from one
    // creation to the next.
    apply_recorded_overrides(world, overrides, overrides.size(), entry.phase, entry.overrides_before, cursor,
                             component.path, component.certain, run.table, context);
    // Cancellation skips the creation but not the loop, so the override table still advances.
    if (class_model_cancelled(world)) continue;

    const CreationStatement& creation = entry.creation;
    // Without a literal name the handle's text stands in: the target "this.drv" gives "drv", and
    // the path is then not exact.
    const std::string name = creation.name ? *creation.name : class_model_strip_this(creation.target);
    const std::string path = component.path + "." + name;
    const bool path_exact = creation.name && component.path_exact;
    const std::optional<std::string> factory_path =
        class_model_factory_path(creation, name, path, component.path_exact);
    const std::size_t fixed_from = class_model_fixed_from(creation, component, path);
    CreationClasses classes = creation_class_and_chain(world, component, overrides, cursor, entry, factory_path,
                                                       run.table, context, TreePlace{path, fixed_from});

    // The view found with the creation is preferred; the plain class is the fallback. With
    // neither, the class counts as unresolved and cannot have a role.
    const std::optional<resolve::ChainView> seen =
        classes.seen ? classes.seen : classes.made ? std::optional<resolve::ChainView>(*classes.made) : std::nullopt;
    const std::optional<std::string_view> role = seen ? class_role(world, *seen) : std::optional<std::string_view>{};
    // A role makes the creation an object, recorded only when the context asks for objects.
    // Anything else is treated as a component, which needs the parent `this` and a group other
    // than 2.
    const bool object = role.has_value();
    if (object && !context.objects) continue;
    if (!object && (entry.phase.group == 2 || creation.parent != "this")) continue;

    std::vector<CreationSite> sites = entry.sites;
    std::vector<ClassRef> alternatives;
    std::vector<ObjectCreation::Further> further;
    // Nested creations belong to the same entry. One that makes the same class only adds its
    // sites; one that makes another class becomes an alternative. For an object each is also kept
    // in full in `further`, whichever case applies.
    for (const ActivityCreation& other : entry.nested) {
      const std::string other_name =
          other.creation.name ? *other.creation.name : class_model_strip_this(other.creation.target);
      const std::string other_path = component.path + "." + other_name;
      const std::optional<std::string> other_factory =
          class_model_factory_path(other.creation, other_name, other_path, component.path_exact);
      const TreePlace other_place{other_path, class_model_fixed_from(other.creation, component, other_path)};
      CreationClasses other_classes = creation_class_and_chain(world, component, overrides, cursor, other,
                                                               other_factory, run.table, context, other_place);
      if (object)
        further.push_back({other.phase, other.method, other.creation, condition_texts(other.sites),
                           other.method.unit, other_classes.made, other_classes.requested, other_classes.entries,
                           other_classes.seen});
      if (class_model_same_class(world, classes.made, other_classes.made)) {
        for (const CreationSite& site : other.sites) join_creation_site(sites, site);
      } else {
        alternatives.push_back(class_model_alternative(world, other, other_classes.made));
      }
    }

    if (object) {
      // The test at the top of the loop left room for this unit of work, so the limit needs no
      // second look. Objects are leaves here: nothing below them is walked.
      ++run.work;
      ObjectCreation record;
      record.phase = entry.phase;
      record.method = entry.method;
      record.creation = creation;
      record.conditions = condition_texts(sites);
      record.alternatives = std::move(alternatives);
      record.further = std::move(further);
      record.unit = entry.method.unit;
      record.overrides = std::move(classes.entries);
      record.role = *role;
      record.created = classes.made;
      record.requested = classes.requested;
      record.created_view = classes.seen;
      component.objects.push_back(std::move(record));
      continue;
    }

    // Four outcomes: no class leaves "unresolved", a table row gives its kind, and a chain that is
    // not fully known is assumed to be a "component". A known chain without any listed base is no
    // component, so it is skipped before any work is counted.
    std::string_view kind = "unresolved";
    if (seen) {
      const std::optional<std::string_view> table_kind = class_model_table_kind(world, *seen);
      if (table_kind) kind = *table_kind;
      else if (!resolve::base_chain_known(world, *seen)) kind = "component";
      else continue;
    }
    if (++run.work > kMaxModelWork) {
      component.truncated = true;
      continue;
    }

    ComponentModel child;
    child.creation = creation;
    child.creation_unit = entry.method.unit;
    child.name = name;
    child.path = path;
    child.factory_path = factory_path;
    child.path_exact = path_exact;
    child.fixed_from = fixed_from;
    // The counts live in the parent and survive from group 0 to group 1, so a name created in both
    // is seen as a duplicate. The first occurrence leaves `dup` unset.
    const InternedName counted = intern_name(component.child_names, name);
    if (counted.duplicate) child.dup = counted.count;
    const ConditionSets reduced = condition_texts(sites);
    // Certain means that nothing shown could prevent this exact child: the parent is certain,
    // there is no alternative class or condition, enclosing loops surely run, and every override
    // entry was applied. A single doubt also makes all descendants uncertain, since they take this
    // flag as their start.
    child.certain = component.certain && alternatives.empty() && reduced.empty() &&
                    (sites.empty() || class_model_loops_sure(world, sites.front(), context)) &&
                    std::all_of(classes.entries.begin(), classes.entries.end(),
                                [](const OverrideEntry& e) { return e.applied; });
    // Identifies the handle by the file and start of its declaration's name; it stays unset when
    // the target does not resolve.
    if (const auto variable = resolve_reference_at(world, entry.method.unit, creation.target_span)) {
      const Span at = world::item(world, variable->unit, variable->item).name_span;
      child.variable = std::make_pair(at.file, at.start);
    }
    child.overrides = std::move(classes.entries);
    child.created = classes.made;
    child.requested = classes.requested;
    child.created_view = classes.seen;
    child.alternatives = std::move(alternatives);
    child.sites = std::move(sites);
    child.kind = kind;
    // Descends into the child's own group 0 creations. The stack ends recursion: if A creates B
    // and B creates A, the inner A is kept as a truncated leaf. A full stack is handled in the
    // same way.
    if (child.created && kind != "port") {
      const Span key = class_model_name_position(world, *child.created);
      if (class_model_on_stack(run.stack, key) || run.stack.size() > kMaxClassStack - 1) {
        child.truncated = true;
      } else {
        run.stack.push_back(key);
        class_phases(world, child, run, context);
        // The pop must match the push, so that a sibling of the same class is not mistaken for
        // recursion.
        run.stack.pop_back();
      }
    }
    component.children.push_back(std::move(child));
  }
  // What the phase registers after its last creation holds for what is
  // created later (the children's own phases). Only this phase's overrides:
  // the build phase's are not yet registered when the constructor runs.
  std::size_t rest = cursor;
  apply_recorded_overrides(world, overrides, overrides.size(), selector, overrides.size(), rest, component.path,
                           component.certain, run.table, context);
}

// Prepares a component and runs its group 0. It must come before `class_closure`, which relies on
// the activity stored here; ports and components without a class keep none. The caller pushes the
// component's class on the stack, not this function.
void class_phases(const world::World& world, ComponentModel& component, ModelRun& run, ModelContext& context) {
  if (!component.created || component.kind == "port") return;
  const resolve::ChainView seen = created_seen(component);
  component.class_chain = user_class_chain(world, seen);
  const std::shared_ptr<const PhaseActivity> activity = phase_activity(world, seen, component.class_chain, context);
  // The flag is OR-ed so that an earlier cut is not lost when the activity itself is complete.
  component.truncated = component.truncated || activity->truncated;
  component.activity = activity;
  class_model_default_sequences(component, *activity);
  class_model(world, component, *activity, {0, {}}, run, context);
}

// Adds the group 1 creations of a component, then does the same for every child, including those
// from group 0. A component without activity was never prepared and has nothing to grow.
void class_closure(const world::World& world, ComponentModel& component, ModelRun& run, ModelContext& context) {
  if (!component.activity) return;
  if (run.work >= kMaxModelWork) {
    component.truncated = true;
    return;
  }
  class_model(world, component, *component.activity, {1, {}}, run, context);
  // The order is taken after `class_model` has appended its children, so it covers them too. It
  // matters because the children share the override table and the work limit: with "b" created
  // before "a", "a" is still grown first and its overrides are in place for "b".
  const std::vector<std::size_t> order = children_in_name_order(component);
  for (const std::size_t k : order) {
    ComponentModel& child = component.children[k];
    if (!child.created || child.kind == "port") continue;
    const Span key = class_model_name_position(world, *child.created);
    // `class_phases` popped its keys on return, so the ancestors are tracked afresh here under the
    // same rule.
    if (class_model_on_stack(run.stack, key) || run.stack.size() > kMaxClassStack - 1) {
      child.truncated = true;
      continue;
    }
    run.stack.push_back(key);
    class_closure(world, child, run, context);
    run.stack.pop_back();
  }
}

// Adds a site to a set of which one is enough for the creation to happen. An empty site has no
// enclosing statement, so it absorbs all others: joining it to {A, B} leaves just the empty site,
// and later sites change nothing.
void join_creation_site(std::vector<CreationSite>& sites, const CreationSite& site) {
  if (sites.size() == 1 && sites.front().empty()) return;
  if (site.empty()) {
    sites.assign(1, CreationSite{});
    return;
  }
  // Sites of equal length with equal node keys are the same place and are kept once.
  for (const CreationSite& held : sites)
    if (held.size() == site.size() && node_keys_equal(held, site, held.size())) return;
  // At kMaxAlternatives the list stays as it is.
  if (sites.size() < kMaxAlternatives) sites.push_back(site);
}

// Sorts indices, so the children themselves keep their creation order. Names compare byte-wise,
// which puts "drv10" before "drv2", and equal names stay in creation order.
std::vector<std::size_t> children_in_name_order(const ComponentModel& component) {
  std::vector<std::size_t> order(component.children.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return component.children[a].name < component.children[b].name;
  });
  return order;
}

}  // namespace zandrel::views
