// The component tree walk of the verification hierarchy, the object nodes
// and their admission under the walk budget, and the test that
// tells whether two condition lists may hold together.
#include <algorithm>
#include <string_view>

#include "analysis/ide/ide.h"
#include "analysis/ide/views/components.h"

namespace zandrel::views {

namespace {

// Cuts at the first colon that a space follows, so "mode: A" gives "mode" and "pkg::X: A" gives
// "pkg::X". Text without ": " comes back whole.
std::string_view component_tree_before_colon(std::string_view text) {
  const std::size_t at = text.find(": ");
  return at == std::string_view::npos ? text : text.substr(0, at);
}

std::string component_tree_name_of(const world::World& world, const std::optional<world::ItemRef>& ref) {
  return ref ? std::string(world::item(world, ref->unit, ref->item).name.view()) : std::string();
}

std::string component_tree_type_text(const world::World& world, const std::optional<world::ItemRef>& ref) {
  if (!ref) return {};
  const ast::Item& item = world::item(world, ref->unit, ref->item);
  return item.declared_type ? std::string(item.declared_type->text.view()) : std::string();
}

// A span without a location leaves the node's position fields at their defaults.
void component_tree_place(const world::World& world, const Span& span, ComponentNode& node) {
  if (const std::optional<ide::Location> at = ide::span_location(world, span)) {
    node.uri = at->uri;
    node.line = at->range.start.line;
    node.character = at->range.start.character;
  }
}

void component_tree_define(const world::World& world, const std::optional<world::ItemRef>& cls, ComponentNode& node) {
  if (!cls) return;
  if (const std::optional<ide::Location> at =
          ide::span_location(world, world::item(world, cls->unit, cls->item).name_span)) {
    node.def_uri = at->uri;
    node.def_line = at->range.start.line;
  }
}

// Needs `child.creation` to be set, which `component_tree` checks before it calls this.
ComponentNode component_tree_component(const world::World& world, const ComponentModel& child, ModelContext& context) {
  const CreationStatement& creation = *child.creation;
  ComponentNode node;
  node.name = child.name;
  node.path = child.path;
  node.kind = std::string(child.kind);
  node.dup = child.dup;
  component_tree_place(world, creation.target_span, node);
  component_tree_define(world, child.created, node);
  // The class name falls back in steps: the class found to be created, then the type name kept
  // with the creation, then the declared type of the variable the creation assigns to, which may
  // be empty.
  if (child.created)
    node.class_name = component_tree_name_of(world, child.created);
  else if (!creation.type_name.empty())
    node.class_name = creation.type_name;
  else
    node.class_name =
        component_tree_type_text(world, resolve_reference_at(world, child.creation_unit, creation.target_span));
  // Compared by the span of the declared name and not by the references, because references from
  // two units can mean one declaration. The requested class is set only where it tells the reader
  // something new.
  if (child.requested && child.created &&
      world::item(world, child.requested->unit, child.requested->item).name_span !=
          world::item(world, child.created->unit, child.created->item).name_span)
    node.requested_class_name = component_tree_name_of(world, child.requested);
  node.conditions = condition_texts(child.sites);
  // Conditions come from all creation sites, but the count and the loops describe the first site
  // only.
  if (!child.sites.empty()) {
    node.count = loop_count_text(world, child.sites.front(), context);
    for (const StatementContext& record : child.sites.front())
      if (std::optional<std::string> text = loop_text(record)) node.loops.push_back(std::move(*text));
  }
  node.alternatives = child.alternatives;
  node.overrides = child.overrides;
  if (!creation.name) node.name_format = creation.name_format;
  node.factory_path = child.factory_path;
  node.created_class = child.created;
  node.requested_class = child.requested;
  node.created_view = child.created_view;
  node.path_exact = child.path_exact;
  node.fixed_from = child.fixed_from;
  node.by_factory = creation.factory;
  return node;
}

// Needs `child.port` to be set. An endpoint whose class was not found shows the type text of its
// declaration instead.
ComponentNode component_tree_port(const world::World& world, const ComponentModel& child) {
  ComponentNode node;
  node.name = child.name;
  node.path = child.path;
  node.kind = "port";
  component_tree_place(world, world::item(world, child.port->unit, child.port->item).name_span, node);
  component_tree_define(world, child.created, node);
  node.class_name =
      child.created ? component_tree_name_of(world, child.created) : component_tree_type_text(world, child.port);
  node.factory_path = child.factory_path;
  node.created_class = child.created;
  node.path_exact = child.path_exact;
  node.fixed_from = child.fixed_from;
  return node;
}

// Whether the child may be built (step by step: visits, then nodes); sets
// `took_node` when it used a node.
bool component_tree_admit(WalkBudget& budget, bool on_path, bool& took_node) {
  took_node = false;
  // A stop on nodes does not count as halted: nodes can be given back by dropped children, so the
  // walk goes on spending visits. After a stop on visits or matches, only the reveal path passes,
  // and it uses no visit.
  const bool halted = budget.stop == StopReason::Visits || budget.stop == StopReason::Matches;
  if (halted) {
    if (!on_path) return false;
  } else if (budget.visits > 0) {
    --budget.visits;
  } else {
    budget.stop = StopReason::Visits;
    if (!on_path) return false;
  }
  // A child on the reveal path still takes a node while there is one. With 0 visits and 3 nodes it
  // sets the stop to visits, leaves 2 nodes and is built; with 0 nodes it is built with
  // `took_node` false, so the caller has nothing to give back.
  if (budget.nodes > 0) {
    --budget.nodes;
    took_node = true;
    return true;
  }
  // An earlier stop reason is kept, so visits or matches are not overwritten by nodes.
  if (!budget.stop) budget.stop = StopReason::Nodes;
  return on_path;
}

// Without a target the filter decides over name, class and path, plus the requested class of a
// component. With a target the text must equal the class exactly, and only the first one present
// of class name, definition and instance is compared.
bool component_tree_matches(WalkBudget& budget, const ComponentNode& node, bool component) {
  const ViewQuery& query = *budget.query;
  if (!query.target) {
    const std::string requested = node.requested_class_name.value_or("");
    std::vector<NameEntry> names{{node.name}, {node.class_name}, {node.path}};
    if (component) names.push_back({requested});
    return filter_matches(budget, names);
  }
  const Target& target = *query.target;
  const std::optional<std::string>& wanted =
      target.class_name ? target.class_name : (target.definition ? target.definition : target.instance);
  if (!wanted) return false;
  const bool hit = node.class_name == *wanted || (component && node.requested_class_name == *wanted);
  if (hit) {
    ++budget.matches;
    // The match that reaches the limit is still a hit and stays listed; the stop only affects
    // children admitted after it. With `max_matches` 1, the first hit is kept and its later
    // siblings off the reveal path are refused.
    if (budget.matches >= query.max_matches) budget.stop = StopReason::Matches;
  }
  return hit;
}

bool component_tree_object_matches(WalkBudget& budget, const ComponentNode& node) {
  const ViewQuery& query = *budget.query;
  const std::string requested = node.requested_class_name.value_or("");
  if (!query.target) {
    const std::vector<NameEntry> names{{node.name}, {node.class_name}, {node.path}, {requested}};
    return filter_matches(budget, names);
  }
  const Target& target = *query.target;
  const std::optional<std::string>& wanted =
      target.class_name ? target.class_name : (target.definition ? target.definition : target.instance);
  if (!wanted) return false;
  // The presence test keeps an absent requested class, which reads as empty text here, from
  // equalling an empty wanted name.
  const bool hit = node.class_name == *wanted || (node.requested_class_name && requested == *wanted);
  // A hit whose created class is unknown is still reported as a match, but does not use up the
  // match limit.
  if (hit && node.created_class) {
    ++budget.matches;
    if (budget.matches >= query.max_matches) budget.stop = StopReason::Matches;
  }
  return hit;
}

}  // namespace

ComponentNode object_node(const world::World& world, std::string_view name, std::string_view parent_path,
                          const std::optional<world::ItemRef>& created, const std::optional<world::ItemRef>& requested,
                          std::string_view kind, const Span& span, std::span<const CreationSite> sites,
                          std::vector<OverrideEntry> overrides, std::vector<std::string> notes, ModelContext& context) {
  ComponentNode node;
  node.name = std::string(name);
  node.path = std::string(parent_path) + "." + std::string(name);
  node.class_name = component_tree_name_of(world, created);
  node.kind = std::string(kind);
  component_tree_place(world, span, node);
  component_tree_define(world, created, node);
  node.conditions = condition_texts(sites);
  if (!sites.empty()) {
    node.count = loop_count_text(world, sites.front(), context);
    for (const StatementContext& record : sites.front())
      if (std::optional<std::string> text = loop_text(record)) node.loops.push_back(std::move(*text));
  }
  node.overrides = std::move(overrides);
  node.notes = std::move(notes);
  node.object = true;
  // Unlike for a component, the requested class is also named when no created class is known, so
  // the node still says what was asked for.
  if (requested && (!created || world::item(world, requested->unit, requested->item).name_span !=
                                    world::item(world, created->unit, created->item).name_span))
    node.requested_class_name = component_tree_name_of(world, requested);
  node.created_class = created;
  node.requested_class = requested;
  return node;
}

ObjectEntry enter_object_node(ComponentNode& node, NameCounts& names, std::span<const std::string> reveal,
                              WalkBudget& budget, bool& parent_truncated) {
  // The name is counted before admission, so a refused node uses up its number too and keys do not
  // depend on the budget. The second "cfg" gets `dup` 2 and the key "cfg#2", while the first keeps
  // the plain key "cfg".
  const InternedName counted = intern_name(names, node.name);
  std::string key = node.name;
  if (counted.count > 1) {
    node.dup = counted.count;
    key += "#" + std::to_string(counted.count);
  }
  ObjectEntry out;
  out.on_path = !reveal.empty() && reveal.front() == key;
  if (!component_tree_admit(budget, out.on_path, out.took_node)) {
    parent_truncated = true;
    return out;
  }
  out.admitted = true;
  // A node on the reveal path is not tested, so it stays without counting as a match.
  out.matched = !out.on_path && component_tree_object_matches(budget, node);
  return out;
}

ObjectAdmission admit_object_node(ComponentNode& node, NameCounts& names, std::span<const std::string> reveal,
                                  WalkBudget& budget, bool& parent_truncated) {
  const ObjectEntry entry = enter_object_node(node, names, reveal, budget, parent_truncated);
  const bool kept = entry.admitted && (entry.on_path || entry.matched);
  // Only the node is given back, not the visit: visits bound the work of a search that matches
  // little, nodes bound the size of the answer.
  if (entry.admitted && !kept && entry.took_node) ++budget.nodes;
  return {kept, entry.on_path};
}

std::vector<ComponentNode> object_children(const world::World& world, const ComponentModel& component,
                                           std::span<const std::string> reveal, NameCounts& names, WalkBudget& budget,
                                           bool& truncated, ModelContext& context) {
  std::vector<ComponentNode> out;
  if (!component.activity) return out;
  for (const ObjectCreation& made : component.objects) {
    // Sequences get their nodes from `build_children`, which groups them with their starts;
    // listing them here would show them twice.
    if (made.role == "sequence") continue;
    std::string_view name;
    if (made.creation.name) {
      name = *made.creation.name;
    } else {
      name = made.creation.target;
      while (name.starts_with("this.")) name.remove_prefix(5);
    }
    std::vector<std::string> notes;
    // The settings are searched for the declaration that received the object. If the target does
    // not resolve, the node is still made, without notes.
    if (const std::optional<world::ItemRef> handle =
            resolve_reference_at(world, made.unit, made.creation.target_span)) {
      const Span declared = world::item(world, handle->unit, handle->item).name_span;
      for (const ConfigSetting& setting : component.activity->settings) {
        const objects::ConfigDbSet& call = setting.call;
        // Only a value of a single token can be the plain handle; a longer expression is passed
        // over even if it contains the handle.
        if (call.value.size() != 1) continue;
        const std::optional<world::ItemRef> value =
            resolve_reference_at(world, setting.method.unit, call.value.front().span);
        // Equal name spans mean the same declaration, so another variable that merely shares the
        // name gives no note.
        if (!value || world::item(world, value->unit, value->item).name_span != declared) continue;
        const std::string instance = call.instance.value_or("?");
        std::string where;
        // For a component at "uvm_test_top.env" and the instance "agt", the context `this` gives
        // "uvm_test_top.env.agt" and `null` gives "agt". Any other context is not evaluated but
        // written out, as in "ctx + agt".
        if (call.context.size() == 1 && call.context.front().view() == "this")
          where = instance.empty() ? component.path : component.path + "." + instance;
        else if (call.context.size() == 1 && call.context.front().view() == "null")
          where = instance;
        else
          where = tokens_text(call.context) + " + " + instance;
        notes.push_back("set in config_db for " + where + " as \"" + call.field.value_or("?") + "\"");
      }
    }
    ComponentNode node = object_node(world, name, component.path, made.created, made.requested, made.role,
                                     made.creation.target_span, {}, made.overrides, std::move(notes), context);
    // An empty set stands for a creation path without conditions. One such set makes the object
    // unconditional, so the conditions of the other paths are left off the node.
    if (std::none_of(made.conditions.begin(), made.conditions.end(),
                     [](const std::vector<std::string>& set) { return set.empty(); }))
      node.conditions = made.conditions;
    node.alternatives = made.alternatives;
    node.created_view = made.created_view;
    if (admit_object_node(node, names, reveal, budget, truncated).kept) out.push_back(std::move(node));
  }
  return out;
}

// Positions run from the outermost statement inwards, and the first difference decides. For "if
// en, mode: A" against "if en, mode: B" the first position is equal and skipped; the second has
// the same selector but different items, so the answer is false.
bool conditions_compatible(std::span<const StatementContext> a, std::span<const StatementContext> b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t k = 0; k < common; ++k) {
    if (node_keys_equal(a.subspan(k, 1), b.subspan(k, 1), 1)) continue;
    const auto* if_a = std::get_if<IfContext>(&a[k]);
    const auto* if_b = std::get_if<IfContext>(&b[k]);
    // Two different condition texts count as compatible, since nothing here evaluates them. Only
    // the same text with opposite branches is a contradiction.
    if (if_a && if_b) return !(if_a->condition == if_b->condition && if_a->in_else != if_b->in_else);
    const auto* case_a = std::get_if<CaseContext>(&a[k]);
    const auto* case_b = std::get_if<CaseContext>(&b[k]);
    if (case_a && case_b)
      return !(case_a->text != case_b->text &&
               component_tree_before_colon(case_a->text) == component_tree_before_colon(case_b->text));
    // Statements of different kinds, such as an `if` against a `case`, prove no contradiction.
    return true;
  }
  // One list is the beginning of the other, or both are equal, so the shorter one cannot exclude
  // the longer.
  return true;
}

// Walks depth first: each child is admitted, built and matched, then its own subtree is walked,
// and only then is it decided whether the child is listed. Results of the subtree reach the child
// through its own `ParentMarks`.
std::vector<ComponentNode> component_tree(const world::World& world, const ComponentModel& parent,
                                          std::span<const std::string> reveal, WalkBudget& budget, ParentMarks& marks,
                                          ModelContext& context, const OverrideTable& table, ClassStack& sequences,
                                          const tlm::TlmModel* tlm) {
  std::vector<ComponentNode> out;
  // Polled once per parent, so a cancelled request unwinds quickly. The result is then partial and
  // neither `marks` nor the stop reason says so.
  if (world.cancel && world.cancel->load(std::memory_order_relaxed)) return out;
  // The model itself was cut here, so the answer is marked incomplete even if the budget has room.
  // The nodes reason does not keep the remaining children from being walked.
  if (parent.truncated) {
    marks.truncated = true;
    if (!budget.stop) budget.stop = StopReason::Nodes;
  }
  const ViewQuery& query = *budget.query;
  const bool everything = !query.filter && !query.target;
  for (const ComponentModel& child : parent.children) {
    const bool component = child.creation.has_value();
    if (!component && !child.port) continue;
    // Hidden endpoints are counted before admission and so cost no visit or node.
    if (child.kind == "port" && !query.ports) {
      ++marks.ports_hidden;
      continue;
    }
    const std::string key = child.dup ? child.name + "#" + std::to_string(*child.dup) : child.name;
    const bool on_path = !reveal.empty() && reveal.front() == key;
    const std::span<const std::string> rest = on_path ? reveal.subspan(1) : std::span<const std::string>{};
    bool took_node = false;
    if (!component_tree_admit(budget, on_path, took_node)) {
      marks.truncated = true;
      // With a reveal path the wanted child may still come later, so refused siblings are skipped.
      // Without one, every later sibling would be refused as well.
      if (!reveal.empty()) continue;
      break;
    }
    ComponentNode node =
        component ? component_tree_component(world, child, context) : component_tree_port(world, child);
    const bool matched = component_tree_matches(budget, node, component);
    if (node.kind == "port") {
      if (tlm) {
        auto [text, nodes] = tlm::connection_text(world, node.path, *tlm);
        node.connection = std::move(text);
        // The connection text is set for each endpoint, but the nodes, which draw on the budget,
        // only for one that matched or when there is no filter and no target.
        if (matched || everything) {
          std::vector<std::optional<ComponentNode>> offered(nodes.begin(), nodes.end());
          node.children = walk_stop(budget, std::move(offered), node.truncated);
        }
      }
    } else {
      ParentMarks below;
      // `rest` is empty off the reveal path, so only the subtree on the path may exceed the
      // limits.
      node.children = component_tree(world, child, rest, budget, below, context, table, sequences, tlm);
      node.truncated = node.truncated || below.truncated;
      node.ports_hidden = below.ports_hidden;
      if (tlm && (matched || everything)) {
        std::vector<ComponentNode> made = tlm::connection_graph(world, node.path, *tlm);
        std::vector<std::optional<ComponentNode>> offered(made.begin(), made.end());
        // These follow the children already there, including the object nodes that the nested walk
        // added.
        for (ComponentNode& extra : walk_stop(budget, std::move(offered), node.truncated))
          node.children.push_back(std::move(extra));
      }
    }
    // An unmatched component stays as the way to its kept descendants. An endpoint does not stay
    // for its children alone.
    const bool listed = matched || on_path || (component && !node.children.empty());
    if (!listed) {
      // Dropped descendants have given back their nodes by now. With 10 nodes, an unmatched
      // component with two unmatched leaves ends at 10 again, but three visits are spent.
      if (took_node) ++budget.nodes;
      continue;
    }
    out.push_back(std::move(node));
  }
  const bool halted = budget.stop == StopReason::Visits || budget.stop == StopReason::Matches;
  if (context.objects && (!halted || !reveal.empty())) {
    // A copy, as the model stays unchanged. Starting from the names already counted for the
    // parent's children gives an object "agt" beside a component "agt" the key "agt#2", so reveal
    // keys stay distinct.
    NameCounts names = parent.child_names;
    for (ComponentNode& node :
         build_children(world, parent, reveal, names, budget, sequences, marks.truncated, context, table))
      out.push_back(std::move(node));
  }
  return out;
}

}  // namespace zandrel::views
