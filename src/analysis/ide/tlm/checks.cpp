// The connect calls of a test's model: both ends resolved through the
// component tree, each call checked and recorded with its conditions.
#include <algorithm>
#include <string_view>

#include "analysis/ide/tlm/tlm.h"
#include "analysis/ide/views/views.h"
#include "analysis/resolve/session.h"

namespace zandrel::tlm {

namespace {

using lexer::Token;
using lexer::TokenKind;

// The text goes between backticks and `rest` follows unchanged, so a caller's `rest` starts with
// its own space.
std::string tlm_check_quoted(std::string_view text, std::string_view rest) {
  std::string out = "`";
  out += text;
  out += "`";
  out += rest;
  return out;
}

// Both sides of the select comparison in `resolve_chain` pass through here, so `[i + 1]` and
// `[i+1]` count as the same element.
std::string tlm_check_without_spaces(std::string text) {
  std::erase(text, ' ');
  return text;
}

// The selects a child was made with: the handle text after its last ".",
// from its first "[" on, without spaces; empty without a creation or "[".
std::string tlm_check_made_selects(const views::ComponentModel& child) {
  if (!child.creation) return {};
  // A target `env.agents[2]` is cut to `agents[2]`, and then gives `[2]`.
  std::string_view handle = child.creation->target;
  if (const std::size_t dot = handle.rfind('.'); dot != std::string_view::npos) handle.remove_prefix(dot + 1);
  const std::size_t open = handle.find('[');
  if (open == std::string_view::npos) return {};
  return tlm_check_without_spaces(std::string(handle.substr(open)));
}

// The pair of file and name start identifies a declaration. It has the same form as `variable` and
// `other_locations` of a component, so `resolve_chain` can compare them directly.
std::pair<std::uint32_t, std::uint32_t> tlm_check_location(const world::World& world, world::ItemRef item) {
  const Span at = world::item(world, item.unit, item.item).name_span;
  return {at.file, at.start};
}

// Needs the class the component was created as; without one no member can be found. A
// `created_view`, when there is one, must go along with the lookup.
std::optional<world::ItemRef> tlm_check_member(const world::World& world, const views::ComponentModel& current,
                                               std::string_view name) {
  if (!current.created) return std::nullopt;
  if (current.created_view)
    return resolve::class_member(world, current.created->unit, current.created->item, name, 0,
                                 current.created_view);
  return resolve::lookup_member(world, current.created->unit, current.created->item, name);
}

// A null flag means the work cannot be cancelled. Relaxed order is enough, because no other data
// is read on the strength of the flag.
bool tlm_check_cancelled(const world::World& world) {
  return world.cancel && world.cancel->load(std::memory_order_relaxed);
}

// `text` has two meanings: the component path when resolved, else the reason why not. Check
// `resolved` before using it as a key or a path.
ConnectionEnd tlm_check_end(const Result<const views::ComponentModel*>& found) {
  if (found) return {true, (*found)->path};
  return {false, found.error()};
}

// Whether a loop may run no time or stop early: a flag says so, or its
// count is not known to be above zero.
bool tlm_check_loop_uncertain(const world::World& world, const views::LoopContext& loop,
                              const loops::TokenSource& source) {
  if (loop.exits_early || loop.variable_assigned) return true;
  // An unknown count and a known count of zero are treated alike: a count of 4 is certain to run,
  // while 0 or no count is not.
  const std::optional<std::uint64_t> count =
      loops::iteration_count(world, loop.keyword, loop.header, loop.unit, source);
  return !count || *count == 0;
}

// Returns the first objection that applies, or nothing. The phase is tested before the ends, so a
// late call is reported even when its ends were not resolved; the other tests need both ends.
std::optional<std::string> tlm_check_message(const world::World& world, std::string_view method,
                                             const Result<const views::ComponentModel*>& source,
                                             const Result<const views::ComponentModel*>& target) {
  if (method != "connect_phase" && method != "build_phase" && method != "new")
    return "in " + std::string(method) + ": UVM ignores a connection made after the end of elaboration";
  if (!source || !target) return std::nullopt;
  if ((*source)->path == (*target)->path) return std::string("an endpoint cannot connect to itself");
  const EndpointInfo s = endpoint_info(world, **source);
  const EndpointInfo t = endpoint_info(world, **target);
  if (s.kind == EndpointKind::Export && t.kind == EndpointKind::Port)
    return std::string("an export cannot connect to a port");
  if (s.kind == EndpointKind::Imp) return std::string("an imp cannot connect to anything");
  // The bits left over are those the source needs and the target lacks: 0b011 against 0b001 leaves
  // 0b010, which is an objection. Both classes must be recognised, since otherwise a mask says
  // nothing.
  if (s.recognised && t.recognised && (s.mask & ~t.mask) != 0)
    return "its `" + t.interface.value_or("") + "` interface does not offer what `" + s.interface.value_or("") +
           "` calls";
  return std::nullopt;
}

// Turns one call into one `TlmConnection` and enters it in the indexes. Calls with unresolved ends
// are kept too, so that they can be shown with the reason.
void tlm_check_record(const world::World& world, const views::ComponentModel& node, const views::PhaseConnection& made,
                      TlmModel& model, views::ModelContext& context) {
  const ConnectCall& call = made.call;
  const std::string method = made.phase.empty() ? call.method : made.phase;
  const std::string receiver_text = views::tokens_text(call.receiver);
  // A receiver that is no plain chain is not looked up at all; an error takes the place of the
  // result, so the code below handles both failures in one way.
  const Result<const views::ComponentModel*> source =
      call.plain_chain ? resolve_chain(world, node, call.unit, call.receiver)
                       : Result<const views::ComponentModel*>(make_error(
                             tlm_check_quoted(receiver_text, " is not a chain of handles from this component")));
  const Result<const views::ComponentModel*> target = resolve_chain(world, node, call.unit, call.argument);

  TlmConnection connection;
  connection.source = tlm_check_end(source);
  connection.target = tlm_check_end(target);
  connection.source_text = receiver_text;
  connection.target_text = views::tokens_text(call.argument);
  connection.component = node.path;
  connection.message = tlm_check_message(world, method, source, target);
  connection.method = method;
  connection.span = call.span;
  // Counts calls, not ends: a call with both ends unresolved adds one.
  if (!source || !target) ++model.unresolved;

  const loops::TokenSource tokens = views::model_token_source(context, world);
  // An enclosing entry that is no loop always makes the call conditional, a loop only when it may
  // not run fully. After the first uncertain loop the others are not counted, as the answer can no
  // longer change.
  bool loop_uncertain = false;
  bool not_loop = false;
  for (const views::StatementContext& entry : call.conditions) {
    const auto* loop = std::get_if<views::LoopContext>(&entry);
    if (!loop)
      not_loop = true;
    else if (!loop_uncertain && tlm_check_loop_uncertain(world, *loop, tokens))
      loop_uncertain = true;
  }
  connection.conditional = not_loop || loop_uncertain;
  // The span holds just this call's site, so the front set, if there is one, belongs to it.
  const views::ConditionSets texts = views::condition_texts(std::span<const views::CreationSite>(&call.conditions, 1));
  if (!texts.empty()) connection.conditions = texts.front();
  // Added once, however many of the enclosing loops are uncertain.
  if (connection.conditional && loop_uncertain) connection.conditions.push_back("the loop runs");

  // The position the connection gets in the push at the end. The indexes must be filled before
  // that push, which moves the texts out of `connection`.
  const std::size_t index = model.connections.size();
  if (connection.source.resolved) model.by_endpoint[connection.source.text].push_back(index);
  // A call that connects an endpoint to itself is listed once under it, not twice.
  if (connection.target.resolved && !(connection.source.resolved && connection.source.text == connection.target.text))
    model.by_endpoint[connection.target.text].push_back(index);
  // With no source endpoint to list it under, the call is listed under the component that makes
  // it.
  if (!connection.source.resolved) model.by_component[node.path].push_back(index);
  model.connections.push_back(std::move(connection));
}

}  // namespace

// Walks the chain one name at a time, from a declaration to the child created for it. The result
// points into the `children` of the tree, so it is valid only until such a list is changed.
Result<const views::ComponentModel*> resolve_chain(const world::World& world, const views::ComponentModel& component,
                                                   world::UnitId unit, std::span<const Token> tokens) {
  // Taken before `this.` or `super.` is dropped, so that messages show the chain as written.
  const std::string text = views::tokens_text(tokens);
  std::span<const Token> t = tokens;
  if (t.size() >= 2 && (t[0].is(TokenKind::Keyword, "this") || t[0].is(TokenKind::Keyword, "super")) &&
      t[1].is(TokenKind::Punct, "."))
    t = t.subspan(2);
  if (t.empty()) return make_error(tlm_check_quoted(text, " is not a handle"));

  const views::ComponentModel* current = &component;
  bool first = true;
  std::size_t i = 0;
  while (true) {
    // Also catches a chain that ends in a dot, where `i` has moved past the last token.
    if (i >= t.size() || t[i].kind != TokenKind::Ident)
      return make_error(tlm_check_quoted(text, " is not a chain of handles"));
    // Steps over every select after the name: for `a[1][2].b`, `j` ends at the dot and `selects`
    // becomes `[1][2]`.
    std::size_t j = i + 1;
    while (j < t.size() && t[j].is(TokenKind::Punct, "[")) j = views::bracket_group_end(t, j);
    const std::string selects = tlm_check_without_spaces(views::tokens_text(t.subspan(i + 1, j - (i + 1))));
    const std::string_view name = t[i].view();

    std::optional<world::ItemRef> declaration;
    // The first name is looked up from its place in the source first, and as a member only if that
    // fails. Later names belong to the component before them, so the order is reversed.
    if (first) {
      declaration = views::resolve_reference_at(world, unit, t[i].span);
      if (!declaration) declaration = tlm_check_member(world, *current, name);
    } else {
      declaration = tlm_check_member(world, *current, name);
      if (!declaration) declaration = views::resolve_reference_at(world, unit, t[i].span);
    }
    if (!declaration) return make_error(tlm_check_quoted(name, " is not resolved"));

    const auto at = tlm_check_location(world, *declaration);
    const views::ComponentModel* child = nullptr;
    // Children are matched by where their handle is declared, not by name. Two children at one
    // declaration are ambiguous, and the chain is refused instead of taking the first.
    for (const views::ComponentModel& candidate : current->children) {
      const bool here = (candidate.variable && *candidate.variable == at) ||
                        std::find(candidate.other_locations.begin(), candidate.other_locations.end(), at) !=
                            candidate.other_locations.end();
      if (!here) continue;
      if (child) return make_error(tlm_check_quoted(name, " is made in more than one place"));
      child = &candidate;
    }
    if (!child) return make_error(tlm_check_quoted(name, " is no component or port this component makes"));

    const std::string made = tlm_check_made_selects(*child);
    // Selects are compared as text, not by value: a child made as `agents[i]` is not found through
    // `agents[0]`. The three messages tell apart another element, a missing select and a select on
    // a single component.
    if (made != selects) {
      const std::string n(name);
      if (!made.empty() && !selects.empty())
        return make_error("`" + n + selects + "`: an element other than the one made as `" + n + made +
                          "` is not followed");
      if (!made.empty()) return make_error("`" + n + "` is an array (made as `" + n + made + "`)");
      return make_error("`" + n + selects + "` selects in what is no array of components");
    }
    if (j < t.size()) {
      if (!t[j].is(TokenKind::Punct, ".")) return make_error(tlm_check_quoted(text, " is not a chain of handles"));
      current = child;
      i = j + 1;
      first = false;
      continue;
    }
    // Only the last link must be a port.
    if (child->kind != "port") return make_error(tlm_check_quoted(text, " is a component, not a port, export or imp"));
    return child;
  }
}

// Fills the model from the top down: the node's ports, then its calls, then its child components.
// A depth limit or a cancel leaves a partial model marked as `cut`.
void connect_checks(const world::World& world, const views::ComponentModel& node, TlmModel& model,
                    views::ModelContext& context, std::uint64_t depth) {
  if (depth > kMaxEndpointDepth || tlm_check_cancelled(world)) {
    model.cut = true;
    return;
  }
  for (const views::ComponentModel& child : node.children)
    if (child.kind == "port") model.endpoints[child.path] = endpoint_info(world, child);
  if (node.activity)
    for (const views::PhaseConnection& made : node.activity->connections) {
      // Stops only this node's calls. The walk goes on below, so endpoints of deeper components
      // are still entered.
      if (model.connections.size() >= kMaxConnections) {
        model.cut = true;
        break;
      }
      tlm_check_record(world, node, made, model, context);
    }
  for (const views::ComponentModel& child : node.children)
    if (child.kind != "port") connect_checks(world, child, model, context, depth + 1);
}

}  // namespace zandrel::tlm
