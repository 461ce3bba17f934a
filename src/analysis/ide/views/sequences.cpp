// The sequences of the served component tree: which sequences a component's
// build and run-time code, or a sequence's own body, create and start, on
// which sequencer and in which phase, and what each of them starts in turn;
// and the object children of a component that gathers them with its
// default sequences.
#include <algorithm>
#include <array>
#include <string_view>

#include "analysis/ide/views/components.h"
#include "analysis/resolve/session.h"

namespace zandrel::views {

namespace {

using SequencesDecl = std::pair<std::uint32_t, std::uint32_t>;  // (file, start) of a name

struct SequencesDeclHash {
  // Puts the file in the upper 32 bits and the start in the lower ones, so with a 64-bit `size_t`
  // two different declarations never collide: (2, 5) gives 8589934597.
  std::size_t operator()(const SequencesDecl& d) const noexcept {
    return static_cast<std::size_t>((std::uint64_t{d.first} << 32) | d.second);
  }
};

// The position of its name stands for a declaration, so two variables with the same name in
// different scopes stay apart.
SequencesDecl sequences_decl_of(const world::World& world, world::ItemRef ref) {
  const Span at = world::item(world, ref.unit, ref.item).name_span;
  return {at.file, at.start};
}

// Strips every leading "this.", so that `this.seq` and `seq` are filed under the same handle.
std::string sequences_handle_text(std::string_view text) {
  while (text.starts_with("this.")) text.remove_prefix(5);
  return std::string(text);
}

bool sequences_is_class(const world::World& world, const std::optional<world::ItemRef>& ref) {
  return ref && world::item(world, ref->unit, ref->item).kind == ast::ItemKind::Class;
}

// The role is judged through `seen` when it is given, and otherwise through the bare class. A
// class without a role compares unequal and is no sequence.
bool sequences_is_sequence(const world::World& world, const std::optional<world::ItemRef>& cls,
                           const std::optional<resolve::ChainView>& seen = std::nullopt) {
  if (!cls) return false;
  return class_role(world, seen ? *seen : resolve::ChainView(*cls)) == std::optional<std::string_view>("sequence");
}

// One sequence of the first pass, named after its handle.
struct SequencesGroup {
  std::string handle;
  // The class that is really made, after factory overrides; `requested` is the one the code asked
  // for.
  std::optional<world::ItemRef> created;
  std::optional<world::ItemRef> requested;
  // Describes `created`, so it must stay empty when an override put another class in place of the
  // requested one.
  std::optional<resolve::ChainView> created_view;
  Span span;
  std::vector<OverrideEntry> overrides;
  std::vector<CreationSite> sites;  // of its creations; one empty site: always created
  std::vector<StartEntry> starts;
  // Stays false when the group was opened by a start alone; its node is then marked as allocated
  // elsewhere.
  bool created_here = false;
};

// A creation remembered under the declaration of its handle.
struct SequencesMade {
  // An index into `SequencesPass::groups` rather than a pointer, because that vector grows during
  // the pass.
  std::size_t group = 0;
  // The conditions of this creation, compared with those of a later start to tell whether the
  // start can reach it.
  CreationSite site;
};

using SequencesKey = std::pair<SequencesDecl, std::string>;  // class declaration, handle text

// Both halves take part by value, as the default pair equality requires: equal keys always hash
// alike.
struct SequencesKeyHash {
  std::size_t operator()(const SequencesKey& k) const noexcept {
    return SequencesDeclHash{}(k.first) ^ (std::hash<std::string>{}(k.second) * 1099511628211ULL);
  }
};

struct SequencesPass {
  // In order of first appearance, which is also the order of the resulting nodes. Nothing is
  // removed during the pass, so stored indexes stay valid.
  std::vector<SequencesGroup> groups;
  // Finds the group of a class and handle. Two classes made under one handle get two groups, while
  // repeated creations of one class share a group.
  boost::unordered_flat_map<SequencesKey, std::size_t, SequencesKeyHash> index;
  // What each variable may hold, so that a start finds its sequence by declaration even when the
  // group is named by a creation string.
  boost::unordered_flat_map<SequencesDecl, std::vector<SequencesMade>, SequencesDeclHash> made;
  // The sequencer argument given when a sequence was created, kept for a later send that names
  // none.
  boost::unordered_flat_map<SequencesDecl, std::vector<lexer::Token>, SequencesDeclHash> sequencers;
};

// Returns the group of this class and handle, opening it on first use. For an existing group the
// other arguments are ignored: the view, requested class, span and overrides of the first finding
// stay.
std::size_t sequences_open(const world::World& world, SequencesPass& pass, world::ItemRef cls,
                           const std::optional<resolve::ChainView>& seen, std::string handle,
                           const std::optional<world::ItemRef>& requested, Span span,
                           const std::vector<OverrideEntry>& overrides) {
  // The key copies `handle` here, before the string is moved into the group below.
  SequencesKey key{sequences_decl_of(world, cls), handle};
  if (const auto found = pass.index.find(key); found != pass.index.end()) return found->second;
  SequencesGroup group;
  group.handle = std::move(handle);
  group.created = cls;
  group.created_view = seen;
  group.requested = requested;
  group.span = span;
  group.overrides = overrides;
  pass.groups.push_back(std::move(group));
  pass.index.emplace(std::move(key), pass.groups.size() - 1);
  return pass.groups.size() - 1;
}

// Files a creation of a sequence into its group and remembers it under
// the handle's declaration, forgetting the sequencer recorded there.
void sequences_created(const world::World& world, SequencesPass& pass, world::ItemRef cls,
                       const std::optional<resolve::ChainView>& seen, std::string handle,
                       const std::optional<world::ItemRef>& requested, const std::vector<OverrideEntry>& overrides,
                       world::UnitId unit, Span handle_span, const CreationSite& site) {
  const std::size_t at = sequences_open(world, pass, cls, seen, std::move(handle), requested, handle_span, overrides);
  // Set here and not in `sequences_open`, so a group that a start opened earlier still counts as
  // created once its creation is met.
  pass.groups[at].created_here = true;
  join_creation_site(pass.groups[at].sites, site);
  // When the handle does not resolve, the group still exists, but no later start can be tied to
  // this creation.
  if (const std::optional<world::ItemRef> variable = resolve_reference_at(world, unit, handle_span)) {
    const SequencesDecl decl = sequences_decl_of(world, *variable);
    pass.made[decl].push_back({at, site});
    pass.sequencers.erase(decl);
  }
}

// The view of the class `cls` of the handle referenced at `span`, with the
// value list of its declared type (see `handle_view_at`).
std::optional<resolve::ChainView> sequences_handle_view(const world::World& world, world::UnitId unit, Span span,
                                                        const std::optional<world::ItemRef>& cls) {
  if (!cls) return std::nullopt;
  return bases_view(world, *cls, [&] { return handle_view_at(world, unit, span); });
}

// The factory instance path of a run-time creation, when it can be formed.
std::optional<std::string> sequences_instance_path(const CreationStatement& creation, const SequenceScope& scope) {
  // Without a name, or with a context that is not a literal, no path can be told, and the caller
  // passes on an empty optional.
  if (!creation.name || creation.context_not_literal) return std::nullopt;
  // Context "top.env" and name "seq" give "top.env.seq". An explicit context comes before the
  // parent.
  if (creation.context) return *creation.context + "." + *creation.name;
  // `this` has a path only inside a component; in the body of a sequence the same creation ends at
  // the empty result below.
  if (creation.parent == "this" && scope.component) return std::string(scope.parent_path) + "." + *creation.name;
  if (creation.parent.empty()) return *creation.name;
  return std::nullopt;
}

// The class a run-time creation names, or else the declared class of its
// receiving variable.
std::optional<world::ItemRef> sequences_creation_class(const world::World& world, const SequenceScope& scope,
                                                       const CreationStatement& creation, world::UnitId unit,
                                                       ModelContext& context) {
  // A class reference already at hand is final: if it is not a class, the declared type is not
  // tried instead.
  if (creation.class_ref) return sequences_is_class(world, creation.class_ref) ? creation.class_ref : std::nullopt;
  // A creation that names no type, such as `seq = new`, makes an object of the variable's declared
  // class.
  if (!creation.type_span) return class_of_reference(world, scope, unit, creation.target_span, context);
  const std::optional<world::ItemRef> named = resolve_reference_at(world, unit, *creation.type_span);
  if (!named) return std::nullopt;
  // The named item may be a typedef, so it is followed first and then resolved to a class with the
  // help of the scope's class chain.
  const std::optional<world::ItemRef> type = resolve::follow_typedef(world, named->unit, named->item);
  if (!type) return std::nullopt;
  const std::optional<world::ItemRef> cls =
      resolve_class_type(world, *type, scope.chain, model_token_source(context, world));
  return sequences_is_class(world, cls) ? cls : std::nullopt;
}

// Where a start runs, from its sequencer argument: `null`, none (the
// inherited contexts), or a chain of handles leading through the scope's
// component children; anything else is shown as written.
std::vector<SequencerContext> sequences_where(const world::World& world, const SequenceScope& scope,
                                              const std::optional<std::vector<lexer::Token>>& argument,
                                              world::UnitId unit) {
  // An absent and an empty argument mean the same. The contexts of the enclosing sequence apply,
  // and without these a fixed text is shown that is not marked as a component path.
  if (!argument || argument->empty()) {
    if (scope.inherited.empty()) return {{"the parent sequence's sequencer", false}};
    return {scope.inherited.begin(), scope.inherited.end()};
  }
  std::span<const lexer::Token> tokens = *argument;
  if (tokens.size() == 1 && tokens.front().is(lexer::TokenKind::Keyword, "null"))
    return {{"null (no sequencer)", false}};
  // Taken before "this." is removed, so that each fallback below shows the argument exactly as it
  // was written.
  const SequencerContext as_written{tokens_text(tokens), false};
  if (tokens.size() >= 2 && tokens[0].is(lexer::TokenKind::Keyword, "this") &&
      tokens[1].is(lexer::TokenKind::Punct, "."))
    tokens = tokens.subspan(2);
  // A chain of n handles has n names and n - 1 dots, always an odd count: `env.agent.sqr` has five
  // tokens. An even count, as in `a[0]` with four, cannot be such a chain.
  if (tokens.empty() || tokens.size() % 2 == 0) return {as_written};
  std::span<const ComponentModel> children = scope.children;
  const ComponentModel* current = nullptr;
  for (std::size_t k = 0; k < tokens.size(); k += 2) {
    if (tokens[k].kind != lexer::TokenKind::Ident) return {as_written};
    if (k + 1 < tokens.size() && !tokens[k + 1].is(lexer::TokenKind::Punct, ".")) return {as_written};
    const std::optional<world::ItemRef> variable = resolve_reference_at(world, unit, tokens[k].span);
    if (!variable) return {as_written};
    const SequencesDecl decl = sequences_decl_of(world, *variable);
    // Each step searches only the children of the component found before and compares
    // declarations, not names. For `env.agent.sqr` that is `env` in the scope, `agent` below
    // `env`, then `sqr` below `agent`. A sequence scope has no children, so there a chain is shown
    // as written.
    const auto child = std::find_if(children.begin(), children.end(),
                                    [&](const ComponentModel& c) { return c.variable == decl; });
    if (child == children.end()) return {as_written};
    current = &*child;
    children = child->children;
  }
  // `current` is set by now: the count is odd, so the loop ran at least once, and every failed
  // step has already returned.
  return {{current->path, true}};
}

void sequences_add_start(SequencesGroup& group, StartEntry entry) {
  // Starts beyond the limit are dropped without setting any truncation mark; an entry equal to an
  // earlier one is dropped too.
  if (group.starts.size() >= kMaxSequenceStarts) return;
  if (std::find(group.starts.begin(), group.starts.end(), entry) != group.starts.end()) return;
  group.starts.push_back(std::move(entry));
}

// Restores what one sequence expansion changes in the walk's state.
struct SequencesExpansion {
  ModelContext& context;
  ClassStack& stack;
  std::uint64_t visits;
  bool truncated;
  // The old count and flag are saved in the initializer list, before the body resets them, so this
  // order must be kept.
  SequencesExpansion(ModelContext& c, ClassStack& s, Span key)
      : context(c), stack(s), visits(c.visits), truncated(c.truncated) {
    stack.push_back(key);
    // Each sequence body is walked with a visit count of its own, so a large one does not use up
    // the visits of the code around it.
    context.visits = 0;
    // Cleared so that the flag, read after the walk, speaks of this sequence alone.
    context.truncated = false;
  }
  // Restoring in the destructor covers every way out of the expansion, exceptions included, and
  // keeps the stack balanced.
  ~SequencesExpansion() {
    stack.pop_back();
    context.visits = visits;
    context.truncated = truncated;
  }
  // A copy would pop the class stack a second time, so copying is ruled out.
  SequencesExpansion(const SequencesExpansion&) = delete;
  SequencesExpansion& operator=(const SequencesExpansion&) = delete;
};

// The order matters: events are handled as they are collected, so a sequence created in `pre_body`
// is already known when `body` starts it.
constexpr std::array<std::string_view, 5> kSequenceCallbacks{"pre_start", "pre_body", "body", "post_body",
                                                             "post_start"};

// The creation record in the activity that a model object was made from.
const ActivityCreation* sequences_activity_record(const PhaseActivity& activity, const ObjectCreation& made) {
  // Hidden records are passed over. The pointer leads into `activity` and is valid only as long as
  // that stays unchanged; a null result means that no conditions are recorded.
  for (const ActivityCreation& entry : activity.creations)
    if (!entry.hidden && entry.method == made.method && entry.creation == made.creation) return &entry;
  return nullptr;
}

// One built-object candidate per site (one unconditional without sites).
void sequences_built_candidates(const world::World& world, world::ItemRef method, const CreationStatement& creation,
                                const ActivityCreation* record, const std::optional<world::ItemRef>& created,
                                const std::optional<world::ItemRef>& requested,
                                const std::vector<OverrideEntry>& overrides,
                                const std::optional<resolve::ChainView>& seen, std::vector<StartCandidate>& out) {
  // The name of the creating method serves as the phase of the event.
  const std::string text(world::item(world, method.unit, method.item).name.view());
  // A single default site makes the loop below yield one unconditional candidate when there is no
  // record or the record has no sites.
  const std::vector<CreationSite> none{CreationSite{}};
  const std::vector<CreationSite>& sites = record && !record->sites.empty() ? record->sites : none;
  for (const CreationSite& site : sites) {
    StartCandidate candidate;
    candidate.event = RunEvent{creation, text, site, method};
    // Tells `sequences_of` to take the classes and overrides given here instead of resolving the
    // creation again.
    candidate.built = true;
    candidate.created = created;
    candidate.requested = requested;
    candidate.overrides = overrides;
    candidate.created_view = seen;
    out.push_back(std::move(candidate));
  }
}

}  // namespace

// Goes from the reference to its variable, on to the variable's type and then to a class. A
// failure at any step, or a result that is not a class, gives an empty optional.
std::optional<world::ItemRef> class_of_reference(const world::World& world, const SequenceScope& scope,
                                                 world::UnitId unit, Span span, ModelContext& context) {
  const std::optional<world::ItemRef> variable = resolve_reference_at(world, unit, span);
  if (!variable) return std::nullopt;
  const std::optional<world::ItemRef> type = resolve::member_scope_of(world, variable->unit, variable->item);
  if (!type) return std::nullopt;
  const std::optional<world::ItemRef> cls =
      resolve_class_type(world, *type, scope.chain, model_token_source(context, world));
  return sequences_is_class(world, cls) ? cls : std::nullopt;
}

// Works in two passes. The first files the candidates into groups strictly in order, so an
// override affects only later creations and a start sees only earlier ones. The second turns the
// groups into nodes and walks the body of each created class.
std::vector<ComponentNode> sequences_of(const world::World& world, std::span<const StartCandidate> candidates,
                                        const SequenceScope& scope, std::span<const std::string> reveal,
                                        NameCounts& names, WalkBudget& budget, ClassStack& sequences, bool& truncated,
                                        ModelContext& context, const OverrideTable& table) {
  std::optional<OverrideTable> own;  // made on the first run-time override
  // Points at the caller's table until the first run-time override, then at the private copy. The
  // caller's table is never changed, so siblings handled later do not see these overrides.
  const OverrideTable* active = &table;
  SequencesPass pass;
  const PhaseTag run_phase{3, "run"};  // the phase of a run-time override's record

  for (const StartCandidate& candidate : candidates) {
    const RunEvent& event = candidate.event;
    const world::UnitId unit = event.method.unit;
    if (const auto* call = std::get_if<factory::OverrideCall>(&event.what)) {
      const RecordedOverride entry{run_phase, *call, event.conditions, event.method};
      std::optional<FactoryOverride> record = override_record(world, entry, scope.parent_path, scope.certain, context);
      if (!record) continue;
      if (!own) {
        own = table;
        active = &*own;
      }
      // The key is copied out first, because the record is moved into the list in the next
      // statement.
      const ClassKey key = record->overridden_key;
      world::keyed_list_push(own->list, key, std::move(*record));
      ++own->matches;
      continue;
    }
    if (const auto* creation = std::get_if<CreationStatement>(&event.what)) {
      std::optional<world::ItemRef> created = candidate.created;
      std::optional<world::ItemRef> requested = candidate.requested;
      std::optional<resolve::ChainView> seen = candidate.created_view;
      std::vector<OverrideEntry> overrides = candidate.overrides;
      if (!candidate.built) {
        // Run-time creations start with the created class equal to the requested one; only the
        // factory can make them differ.
        requested = sequences_creation_class(world, scope, *creation, unit, context);
        created = requested;
        if (requested) seen = creation_view(world, unit, *creation, *requested);
        // A direct `new` bypasses the factory, so overrides are looked up for factory creations
        // alone.
        if (requested && creation->factory) {
          const std::optional<std::string> path = sequences_instance_path(*creation, scope);
          const bool uncertain = creation->parameterized || class_has_parameters(world, *requested);
          ChainResult chain = override_chain(world, *active, *requested, path, uncertain);
          created = chain.made;
          overrides = std::move(chain.entries);
          // The view was formed for the requested class and would carry wrong values for the one
          // that replaced it.
          if (chain.made != *requested) seen.reset();
        }
      }
      // Tested after the overrides, since what counts is the class that is really made.
      if (!sequences_is_sequence(world, created, seen)) continue;
      // The name given at creation wins over the variable: `s = my_seq::type_id::create("first")`
      // opens the group "first". A later start through `s` still finds it by the declaration of
      // `s`.
      const std::string handle =
          creation->name ? *creation->name : sequences_handle_text(creation->target);
      sequences_created(world, pass, *created, seen, handle, requested, overrides, unit, creation->target_span,
                        event.conditions);
      continue;
    }
    const auto& start = std::get<objects::SequenceStart>(event.what);
    const std::string handle = sequences_handle_text(start.name);
    // These two kinds make the object themselves, so they are filed as a creation before the start
    // is looked at.
    const bool creates = start.kind == objects::StartKind::Do || start.kind == objects::StartKind::Create;
    if (creates) {
      const std::optional<world::ItemRef> cls = class_of_reference(world, scope, unit, start.name_span, context);
      const std::optional<resolve::ChainView> seen = sequences_handle_view(world, unit, start.name_span, cls);
      if (sequences_is_sequence(world, cls, seen)) {
        // No instance path is passed here, unlike for a creation statement, where one is formed
        // when possible.
        ChainResult chain = override_chain(world, *active, *cls, std::nullopt, class_has_parameters(world, *cls));
        sequences_created(world, pass, chain.made, chain.made == *cls ? seen : std::nullopt, handle, cls,
                          chain.entries, unit, start.name_span, event.conditions);
      }
    }
    const std::optional<world::ItemRef> variable = resolve_reference_at(world, unit, start.name_span);
    if (!variable) continue;
    const SequencesDecl decl = sequences_decl_of(world, *variable);
    std::optional<std::vector<lexer::Token>> sequencer = start.sequencer;
    // This kind starts nothing; it only notes the sequencer. It has to come after
    // `sequences_created`, which erases the note for the handle and would otherwise lose the new
    // one.
    if (start.kind == objects::StartKind::Create) {
      if (sequencer) pass.sequencers[decl] = *sequencer;
      else pass.sequencers.erase(decl);
      continue;
    }
    // A send without a sequencer falls back to the one noted for its handle; an argument of its
    // own comes first.
    if (start.kind == objects::StartKind::Send && !sequencer)
      if (const auto recorded = pass.sequencers.find(decl); recorded != pass.sequencers.end())
        sequencer = recorded->second;

    std::vector<std::size_t> targets;
    // The start goes to every earlier creation whose conditions can hold together with its own,
    // each group once. If there were creations but none is compatible, the list stays empty and
    // the start is dropped below.
    if (const auto made = pass.made.find(decl); made != pass.made.end() && !made->second.empty()) {
      for (const SequencesMade& earlier : made->second)
        if (conditions_compatible(earlier.site, event.conditions) &&
            std::find(targets.begin(), targets.end(), earlier.group) == targets.end())
          targets.push_back(earlier.group);
    } else {
      // The handle was never created in the code seen so far, so the declared class stands in. The
      // group keeps `created_here` false unless a creation follows.
      const std::optional<world::ItemRef> cls = class_of_reference(world, scope, unit, start.name_span, context);
      const std::optional<resolve::ChainView> seen = sequences_handle_view(world, unit, start.name_span, cls);
      if (!sequences_is_sequence(world, cls, seen)) continue;
      targets.push_back(sequences_open(world, pass, *cls, seen, handle, cls, start.name_span, {}));
    }
    if (targets.empty()) continue;
    // An array of one, because `condition_texts` takes a range of sites.
    const CreationSite site[] = {event.conditions};
    const ConditionSets conditions = condition_texts(site);
    // Each target gets one entry per place: two inherited sequencers and two targets make four
    // entries.
    for (const SequencerContext& where : sequences_where(world, scope, sequencer, unit))
      for (const std::size_t target : targets)
        sequences_add_start(pass.groups[target], {where.on, event.phase, conditions, where.path});
  }

  std::vector<ComponentNode> out;
  for (SequencesGroup& group : pass.groups) {
    ComponentNode node = object_node(world, group.handle, scope.parent_path, group.created, group.requested,
                                     "sequence", group.span, group.sites, group.overrides, {}, context);
    node.created_view = group.created_view;
    node.starts = std::move(group.starts);
    // Only a start was seen for this group, so the object must come from other code.
    if (!group.created_here) node.allocated = "elsewhere";
    const ObjectEntry entry = enter_object_node(node, names, reveal, budget, truncated);
    if (!entry.admitted) continue;
    if (node.created_class) {
      std::vector<SequencerContext> contexts;
      for (const StartEntry& start : node.starts) contexts.push_back({start.on, start.path});
      // This node uses up the first name of the reveal path and its children get the rest; off the
      // path they get none.
      const std::span<const std::string> rest = entry.on_path ? reveal.subspan(1) : std::span<const std::string>{};
      // `active` now holds all overrides of the first pass, including any recorded after this
      // sequence was created, and nested bodies are walked with them.
      node.children =
          sequence_body_calls(world, created_seen(node), node, contexts, rest, budget, sequences, context, *active);
    }
    // A node that is neither on the reveal path nor a match is kept only for the sake of its
    // children. When it is dropped, the node it took is given back to the budget.
    if (!entry.on_path && !entry.matched && node.children.empty()) {
      if (entry.took_node) ++budget.nodes;
      continue;
    }
    out.push_back(std::move(node));
  }
  return out;
}

// Walks the callbacks of one sequence class and returns the sequences that they create or start.
// It calls `sequences_of`, which calls it again for every nested sequence, and it marks `node` as
// truncated when something was cut off.
std::vector<ComponentNode> sequence_body_calls(const world::World& world, const resolve::ChainView& seen,
                                               ComponentNode& node, std::span<const SequencerContext> contexts,
                                               std::span<const std::string> reveal, WalkBudget& budget,
                                               ClassStack& sequences, ModelContext& context,
                                               const OverrideTable& table) {
  const world::ItemRef cls = seen.cls;
  const Span key = world::item(world, cls.unit, cls.item).name_span;
  // Ends the recursion for a sequence that starts itself, directly or through others, and at the
  // nesting limit. The check must precede the expansion, which pushes this very key.
  if (std::find(sequences.begin(), sequences.end(), key) != sequences.end() ||
      sequences.size() >= kMaxSequenceNesting) {
    node.truncated = true;
    return {};
  }
  // Has to live until the return, so that the class is still on the stack while nested sequences
  // are walked.
  const SequencesExpansion expansion(context, sequences, key);
  const std::vector<world::ItemRef> chain = user_class_chain(world, seen);
  PhaseActivity activity;
  std::vector<world::ItemRef> walking;
  for (const std::string_view callback : kSequenceCallbacks) {
    // A callback for which no method is found is skipped.
    const DispatchedMethod method = dispatch_method(world, callback, 0, false, seen, chain, context);
    if (method)
      phase_methods(world, method->first, method->second, seen, chain, {}, {}, 0, walking, context, activity,
                    {3, std::string(callback)});
  }
  // Read right after the callbacks were walked, while the flag still describes this body only.
  if (context.truncated) node.truncated = true;
  std::vector<StartCandidate> candidates;
  candidates.reserve(activity.run_time.size());
  // The events can be moved because `activity` is local to this call.
  for (RunEvent& event : activity.run_time) candidates.push_back({std::move(event), false, {}, {}, {}, {}});
  // The sequence's starts become the inherited contexts: a nested start without a sequencer
  // argument runs where this sequence runs.
  const SequenceScope scope{node.path, {}, chain, contexts, false, false};
  // A fresh count, so names under this sequence are numbered apart from those of its siblings.
  NameCounts names;
  return sequences_of(world, candidates, scope, reveal, names, budget, sequences, node.truncated, context, table);
}

// Puts together the object children, then the sequences from build and run-time code, then the
// default sequences. All three draw on the same name counts and budget, so their order affects
// naming and what is left out when the budget runs short.
std::vector<ComponentNode> build_children(const world::World& world, const ComponentModel& component,
                                          std::span<const std::string> reveal, NameCounts& names, WalkBudget& budget,
                                          ClassStack& sequences, bool& truncated, ModelContext& context,
                                          const OverrideTable& table) {
  if (!component.activity) return {};
  const PhaseActivity& activity = *component.activity;
  std::vector<ComponentNode> out = object_children(world, component, reveal, names, budget, truncated, context);

  std::vector<StartCandidate> candidates;
  for (const ObjectCreation& made : component.objects) {
    if (made.role != "sequence") continue;
    const ActivityCreation* record = sequences_activity_record(activity, made);
    sequences_built_candidates(world, made.method, made.creation, record, made.created, made.requested,
                               made.overrides, made.created_view, candidates);
    // Further creations of the same object become candidates of their own. Their conditions come
    // from the nested records; without a matching one they count as unconditional.
    for (const ObjectCreation::Further& further : made.further) {
      const ActivityCreation* nested = nullptr;
      if (record)
        for (const ActivityCreation& other : record->nested)
          if (other.method == further.method && other.creation == further.creation) nested = &other;
      sequences_built_candidates(world, further.method, further.creation, nested, further.created,
                                 further.requested, further.overrides, further.created_view, candidates);
    }
  }
  // Run-time events follow the built objects, so that a start in the run phase finds what the
  // build created. They are copied, since the activity belongs to the component.
  for (const RunEvent& event : activity.run_time) candidates.push_back({event, false, {}, {}, {}, {}});
  const SequenceScope scope{component.path, component.children, component.class_chain, {}, true, component.certain};
  for (ComponentNode& node :
       sequences_of(world, candidates, scope, reveal, names, budget, sequences, truncated, context, table))
    out.push_back(std::move(node));

  // Lets `default_sequences` expand a body without knowing the walk's state. It captures by
  // reference, so it must not outlive this call, and it uses the table passed in, without the
  // overrides that `sequences_of` recorded.
  const SequenceExpansion expand = [&](const resolve::ChainView& seen, ComponentNode& node,
                                       std::span<const std::string> rest) {
    std::vector<SequencerContext> contexts;
    for (const StartEntry& start : node.starts) contexts.push_back({start.on, start.path});
    return sequence_body_calls(world, seen, node, contexts, rest, budget, sequences, context, table);
  };
  for (ComponentNode& node :
       default_sequences(world, component, reveal, names, budget, truncated, context, table, expand))
    out.push_back(std::move(node));
  return out;
}

}  // namespace zandrel::views
