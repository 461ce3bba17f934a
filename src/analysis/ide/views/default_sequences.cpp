// Default sequences of the UVM model: the uvm_config_db "default_sequence"
// settings moved onto the sequencers they address, and the sequence nodes
// that a sequencer (or a setter whose target is not found) serves for them.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/ide/factory/factory.h"
#include "analysis/ide/views/components.h"
#include "analysis/resolve/session.h"

namespace zandrel::views {

namespace {

// Walks down from the root, entering at each level the first child whose path equals the wanted
// one or leads to it, without backtracking. The template lets the const and mutable lookups share
// this walk. Null means that no child leads further.
template <class Model>
Model* default_sequences_find(Model& root, std::string_view path) {
  Model* at = &root;
  while (at->path != path) {
    Model* next = nullptr;
    for (auto& child : at->children) {
      const std::string_view own = child.path;
      // The dot test keeps siblings with a common beginning apart: for "top.agent10.sqr" the child
      // "top.agent1" is not entered, because the next character is 0.
      if (own == path || (path.starts_with(own) && path.size() > own.size() && path[own.size()] == '.')) {
        next = &child;
        break;
      }
    }
    if (!next) return nullptr;
    at = next;
  }
  return at;
}

bool default_sequences_is_keyword(const lexer::Token& token, std::string_view text) {
  return token.kind == lexer::TokenKind::Keyword && token.view() == text;
}

// The class of the sequence object that the setter creates into the handle
// the one-token value names (the last such creation).
std::optional<world::ItemRef> default_sequences_known_class(const world::World& world, const ComponentModel& setter,
                                                            const DefaultSequenceSet& set) {
  if (set.value.size() != 1) return std::nullopt;
  const std::optional<world::ItemRef> handle = resolve_reference_at(world, set.method.unit, set.value.front().span);
  if (!handle) return std::nullopt;
  // Two references count as the same handle when their declarations have the same name span, so
  // differently written uses still match.
  const Span declared = world::item(world, handle->unit, handle->item).name_span;
  // Walking backwards makes the latest creation win when a handle is created more than once.
  for (auto made = setter.objects.rbegin(); made != setter.objects.rend(); ++made) {
    if (made->role != "sequence" || !made->created) continue;
    const std::optional<world::ItemRef> target = resolve_reference_at(world, made->unit, made->creation.target_span);
    if (target && world::item(world, target->unit, target->item).name_span == declared) return made->created;
  }
  return std::nullopt;
}

// Settings of the whole tree in visiting order, and whether the cap on their number was reached.
// Reaching it exactly also sets full.
struct DefaultSequencesGathered {
  std::vector<DefaultSequenceSet> sets;
  bool full = false;
};

void default_sequences_gather(const world::World& world, ComponentModel& component,
                              DefaultSequencesGathered& gathered) {
  // Takes the list out of the component, leaving it empty, so that attach_default_sequences can
  // hand the settings out again without leaving copies behind. Settings beyond the cap are dropped
  // here.
  std::vector<DefaultSequenceSet> own = std::exchange(component.default_sequences, {});
  for (DefaultSequenceSet& set : own) {
    if (gathered.sets.size() >= kMaxDefaultSequenceSets) {
      gathered.full = true;
      break;
    }
    // The created class has to be looked up now, while the setter and its objects are at hand;
    // afterwards the setting may sit on a different component.
    if (const std::optional<world::ItemRef> known = default_sequences_known_class(world, component, set))
      set.sequence = std::make_pair(known->unit, known->item);
    gathered.sets.push_back(std::move(set));
  }
  if (gathered.sets.size() >= kMaxDefaultSequenceSets) gathered.full = true;
  // A parent's settings precede those of its children. The descent goes on after the cap is
  // reached, which still empties the lists further down.
  for (ComponentModel& child : component.children) default_sequences_gather(world, child, gathered);
}

std::string default_sequences_setter(const world::World& world, world::ItemRef method) {
  // The second lookup serves a method body written outside its class, where the first finds no
  // enclosing class. With neither, the setter's name is empty.
  resolve::OptRef cls = resolve::enclosing_class(world, method.unit, method.item);
  if (!cls) cls = resolve::class_of_method_body(world, method.unit, method.item);
  return cls ? std::string(world::item(world, cls->unit, cls->item).name.view()) : std::string();
}

// The sequence class a setting names, whether its creation counts as
// parameterized, and the class with the value list written for it where
// that binds its bases (`C #(x)::type_id::get()`, a handle declared so).
struct DefaultSequenceClass {
  world::ItemRef cls;
  bool parameterized = false;
  std::optional<resolve::ChainView> seen;
};

// Chooses between two kinds of setting. If the type mentions `uvm_object_wrapper`, the value names
// a class and is resolved like a factory create; otherwise it must be a single token naming a
// sequence handle.
std::optional<DefaultSequenceClass> default_sequences_class(const world::World& world,
                                                            const DefaultSequenceSet& set) {
  const world::UnitId unit = set.method.unit;
  for (const lexer::Token& token : set.type)
    if (token.view() == "uvm_object_wrapper") {
      const auto made = factory::resolve_create(world, unit, set.value);
      if (!made) return std::nullopt;
      std::optional<resolve::ChainView> seen;
      // The view is worked out only when the create was reported as parameterized; a plain class
      // needs no bound values.
      if (made->second && !set.value.empty())
        seen = bases_view(world, made->first, [&] { return class_view_at(world, unit, set.value.front().span); });
      return DefaultSequenceClass{made->first, made->second, seen};
    }
  if (set.value.size() != 1) return std::nullopt;
  // The class actually created into the handle goes before the declared one, since a handle may
  // hold an object of a derived class.
  if (set.sequence)
    return DefaultSequenceClass{world::ItemRef{set.sequence->first, set.sequence->second}, false, std::nullopt};
  const std::optional<world::ItemRef> handle = resolve_reference_at(world, unit, set.value.front().span);
  if (!handle) return std::nullopt;
  const resolve::OptRef cls = resolve::member_scope_of(world, handle->unit, handle->item);
  if (!cls) return std::nullopt;
  // With no creation known, the handle's declared class stands in, together with the values
  // written in its declaration.
  return DefaultSequenceClass{*cls, false, bases_view(world, *cls, [&] {
                                return handle_view_at(world, unit, set.value.front().span);
                              })};
}

}  // namespace

const ComponentModel* model_at_path(const ComponentModel& root, std::string_view path) {
  return default_sequences_find(root, path);
}

ComponentModel* model_at_path(ComponentModel& root, std::string_view path) {
  return default_sequences_find(root, path);
}

// Works in two passes: all settings are collected first and only then placed. Placing them during
// the walk would let a sequencer visited later give up the settings it had just received. Returns
// whether the cap was reached.
bool attach_default_sequences(const world::World& world, ComponentModel& root) {
  DefaultSequencesGathered gathered;
  default_sequences_gather(world, root, gathered);
  for (DefaultSequenceSet& set : gathered.sets) {
    ComponentModel* to = nullptr;
    // A target with a wildcard can address several components, so it is not looked up and the
    // setting stays with its setter.
    if (set.target_path.find_first_of("*?+") == std::string::npos) {
      to = model_at_path(root, set.target_path);
      // A path that leads to something other than a sequencer counts as not found.
      if (to && to->kind != "sequencer") to = nullptr;
    }
    // The setter is the fallback owner. If its path is not in the tree either, the setting is
    // dropped.
    if (!to) to = model_at_path(root, set.setter_path);
    if (to) to->default_sequences.push_back(std::move(set));
  }
  return gathered.full;
}

// Builds one node per setting attached to the component, either a marker for a disabled sequence
// or the sequence after overrides, with its expanded children. Settings whose class cannot be
// resolved or is no sequence give no node, and the name counts and budget are shared with the
// caller.
std::vector<ComponentNode> default_sequences(const world::World& world, const ComponentModel& component,
                                             std::span<const std::string> reveal, NameCounts& names,
                                             WalkBudget& budget, bool& truncated, ModelContext& context,
                                             const OverrideTable& table, const SequenceExpansion& expand) {
  std::vector<ComponentNode> out;
  for (const DefaultSequenceSet& set : component.default_sequences) {
    const std::string setter = default_sequences_setter(world, set.method);
    // The node points at the value where there is one, else at the type; with neither, the span
    // stays as default constructed.
    Span at;
    if (!set.value.empty())
      at = set.value.front().span;
    else if (!set.type.empty())
      at = set.type.front().span;
    // Views the setting's conditions as a list of one site without copying them, so the span is
    // valid only as long as set is.
    const std::span<const CreationSite> sites(&set.conditions, 1);

    // `null` switches a default sequence off. The node then has no class and skips overrides and
    // expansion, but still has to be admitted against the budget.
    if (set.value.size() == 1 && default_sequences_is_keyword(set.value.front(), "null")) {
      std::string note =
          "default sequence disabled for " + set.target_path + " (" + set.phase + ") by " + setter;
      ComponentNode node = object_node(world, "default_sequence", component.path, std::nullopt, std::nullopt,
                                       "sequence", at, sites, {}, {std::move(note)}, context);
      if (admit_object_node(node, names, reveal, budget, truncated).kept) out.push_back(std::move(node));
      continue;
    }

    std::string note = set.flag ? "default sequence for " + set.phase + " (set in " + setter + ")"
                                : "configured default sequence for " + set.target_path + " (" + set.phase + ")";
    const std::optional<DefaultSequenceClass> named = default_sequences_class(world, set);
    if (!named) continue;
    const world::ItemRef requested = named->cls;
    // The role is judged on the bound view where there is one, because the bases of a
    // parameterized class can depend on its values.
    if (class_role(world, named->seen ? *named->seen : resolve::ChainView(requested)) != "sequence") continue;

    std::optional<std::string> instance;
    // Instance overrides are matched by a full path, built here from the target and the requested
    // class name: "top.env.sqr" with class my_seq gives "top.env.sqr.my_seq". Without the flag no
    // instance path is passed.
    if (set.flag)
      instance = set.target_path + "." + std::string(world::item(world, requested.unit, requested.item).name.view());
    const bool uncertain = named->parameterized || class_has_parameters(world, requested);
    ChainResult chain = override_chain(world, table, requested, instance, uncertain);
    const std::string made_name(world::item(world, chain.made.unit, chain.made.item).name.view());
    ComponentNode node = object_node(world, made_name, component.path, chain.made, requested, "sequence", at, sites,
                                     std::move(chain.entries), {std::move(note)}, context);
    // The view belongs to the requested class, so it is left off when an override puts another
    // class in its place.
    if (chain.made == requested) node.created_view = named->seen;
    node.starts.push_back(StartEntry{set.target_path, set.phase, {}, set.flag});

    // Admission comes before expansion, so no work goes into the children of a refused node.
    const ObjectEntry entry = enter_object_node(node, names, reveal, budget, truncated);
    if (!entry.admitted) continue;
    // On the revealed path the children get the remaining steps; off it they get an empty list, so
    // nothing below is forced open. expand may be empty, which leaves the node without children.
    if (expand)
      node.children = expand(created_seen(node), node, entry.on_path ? reveal.subspan(1) : reveal.subspan(0, 0));
    // Whether the node stays is known only after expansion, as having children is reason enough to
    // keep it. A dropped node gives back the budget unit it took.
    if (entry.on_path || entry.matched || !node.children.empty()) {
      out.push_back(std::move(node));
    } else if (entry.took_node) {
      ++budget.nodes;
    }
  }
  return out;
}

}  // namespace zandrel::views
