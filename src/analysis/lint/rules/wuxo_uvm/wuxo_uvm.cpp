/*
 * Finds UVM components built with `name = new(...)` and reports them with the factory call to
 * write instead. The check walks the file's tokens for `= new`, steps back to the assigned name,
 * resolves that name to its declaration and then to its class, and asks the class ancestry whether
 * it is a component. Destinations and ancestries that cannot be resolved are counted as unknown
 * and not reported. The remaining helpers shape the advice, so that the suggested create call fits
 * the class and the place it is written in.
 */
#include "analysis/lint/rules/wuxo_uvm/wuxo_uvm.h"

#include <algorithm>
#include <cctype>

#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/format.h>

#include "analysis/lint/facts/facts.h"
#include "analysis/lint/rules/rules.h"
#include "analysis/lint/rules/util.h"
#include "analysis/resolve/session.h"

namespace zandrel::wuxo_uvm {

namespace {

using lexer::Token;
using lexer::TokenKind;

bool wuxo_uvm_punct(const Token& t, std::string_view text) { return t.kind == TokenKind::Punct && t.text == text; }

// Packs the start into the upper 32 bits and the end into the lower, so equal keys mean equal
// offsets. The file is not part of the key, so a map using it must hold spans of one file.
std::uint64_t wuxo_uvm_span_key(Span s) { return (std::uint64_t{s.start} << 32) | s.end; }

// The identifier assigned before the "=" at `eq`, skipping select groups.
std::optional<std::size_t> wuxo_uvm_assigned_name(std::span<const Token> tokens, std::size_t eq) {
  // Walks back over one bracket group per turn. For `agts[i][0] = new` it skips `[0]`, then `[i]`,
  // and stops at `agts`. For `env.agt = new` it yields `agt`, the last part of the path.
  std::size_t at = eq;
  while (at > 0) {
    const Token& t = tokens[at - 1];
    if (!wuxo_uvm_punct(t, "]")) break;
    int depth = 0;
    std::size_t k = at - 1;
    for (;;) {
      // The depth pairs nested brackets, so `a[b[0]]` is skipped as one group. Reaching the first
      // token with a bracket still open means there is no name to give.
      if (wuxo_uvm_punct(tokens[k], "]")) ++depth;
      if (wuxo_uvm_punct(tokens[k], "[")) --depth;
      if (depth == 0) break;
      if (k == 0) return std::nullopt;
      --k;
    }
    at = k;
  }
  if (at == 0 || tokens[at - 1].kind != TokenKind::Ident) return std::nullopt;
  return at - 1;
}

bool wuxo_uvm_in_define(const facts::LintFacts& f, std::size_t i) {
  return std::any_of(f.defines.begin(), f.defines.end(),
                     [&](const facts::TokenRange& r) { return i >= r.start && i < r.end; });
}

// Whether the innermost function or task of the unit around `at` is static:
// there is no `this` to give a component as its parent.
bool wuxo_uvm_in_static_subroutine(const world::World& world, world::UnitId unit, Span at) {
  const ast::Ast& ast = *world::unit(world, unit).ast;
  // Climbs from the item at the offset through its parents, and the first function or task met
  // decides. The step count bounds the climb by the number of items, so it ends even if the parent
  // links form a cycle.
  for (ast::ItemId id = resolve::item_at_offset(world, unit, at.file, at.start), steps = 0;
       id != 0 && id < ast.items.size() && steps <= ast.items.size(); ++steps) {
    const ast::Item& item = ast.items[id];
    if (item.kind == ast::ItemKind::Function || item.kind == ast::ItemKind::Task)
      return (item.flags & ast::ItemFlags::kStatic) != 0;
    if (!item.has_parent()) break;
    id = item.parent;
  }
  return false;
}

// The text between the parentheses of the `new(...)` call at `at`, trimmed;
// none without a list or when it spans no text.
std::optional<std::string> wuxo_uvm_new_arguments(std::span<const Token> tokens, std::size_t at,
                                                  std::string_view text) {
  if (at + 1 >= tokens.size() || !wuxo_uvm_punct(tokens[at + 1], "(")) return std::nullopt;
  int depth = 0;
  for (std::size_t k = at + 1; k < tokens.size(); ++k) {
    if (wuxo_uvm_punct(tokens[k], "(")) ++depth;
    // Nested calls raise the depth, so `new("a", f(1))` ends at the last parenthesis and gives
    // `"a", f(1)`.
    if (wuxo_uvm_punct(tokens[k], ")") && --depth == 0) {
      const std::uint32_t start = tokens[at + 1].span.end;
      const std::uint32_t end = tokens[k].span.start;
      // `new()` spans no text, as the end equals the start. The size test keeps the substring
      // within the source text.
      if (end <= start || end > text.size()) return std::nullopt;
      std::string_view inside = text.substr(start, end - start);
      while (!inside.empty() && std::isspace(static_cast<unsigned char>(inside.front()))) inside.remove_prefix(1);
      while (!inside.empty() && std::isspace(static_cast<unsigned char>(inside.back()))) inside.remove_suffix(1);
      if (inside.empty()) return std::nullopt;
      return std::string(inside);
    }
  }
  return std::nullopt;
}

}  // namespace

bool is_analysis_fifo(const lint::LintContext& context, world::UnitId unit, ast::ItemId cls) {
  const world::World& w = *context.world;
  const std::vector<world::ItemRef>* chain = facts::class_ancestry(w, unit, cls)->classes();
  // An ancestry without a class list answers no, so the caller goes on to treat the class like
  // other components.
  if (chain == nullptr) return false;
  // The name alone is not enough: a user's class called uvm_tlm_analysis_fifo must not gain the
  // exemption, hence the library test.
  return std::any_of(chain->begin(), chain->end(), [&](const world::ItemRef& r) {
    return world::item(w, r.unit, r.item).name == "uvm_tlm_analysis_fifo" && util::in_uvm_library(context, r.unit, r.item);
  });
}

void check_component_created_with_new(lint::LintContext& context) {
  const world::World& w = *context.world;
  const resolve::session_guard session(w);
  const facts::LintFacts& f = *context.facts;
  const std::vector<Token>& tokens = f.tokens;
  const ast::Ast& ast = *world::unit(w, context.unit).ast;
  // Maps name spans of this file to their items, for `my_agent agt = new(...)`, where the assigned
  // name is the declaration itself and not a reference to one. If two items share a span, the
  // first one stays.
  boost::unordered_flat_map<std::uint64_t, ast::ItemId> declarations;
  for (ast::ItemId id = 0; id < ast.items.size(); ++id)
    if (ast.items[id].name_span.file == context.file && !ast.items[id].name.empty())
      declarations.try_emplace(wuxo_uvm_span_key(ast.items[id].name_span), id);
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (!wuxo_uvm_punct(tokens[i], "=")) continue;
    if (!(tokens[i + 1].kind == TokenKind::Keyword && tokens[i + 1].text == "new")) continue;
    // `new[` sizes a dynamic array and constructs no object.
    if (i + 2 < tokens.size() && wuxo_uvm_punct(tokens[i + 2], "[")) continue;
    if (wuxo_uvm_in_define(f, i)) continue;
    // Taken after the cheap token filters, so a step is spent per `= new` candidate and not per
    // token. When it returns false the whole check ends.
    if (!context.step()) return;
    const std::optional<std::size_t> name = wuxo_uvm_assigned_name(tokens, i);
    if (!name) continue;
    const Span name_span = tokens[*name].span;
    std::optional<world::ItemRef> declaration;
    // The declaration map is tried first, and the lookup of a reference follows for a name
    // declared elsewhere.
    if (auto it = declarations.find(wuxo_uvm_span_key(name_span)); it != declarations.end())
      declaration = world::ItemRef{context.unit, it->second};
    else if (const std::optional<util::TokenReference> ref = util::reference_at(context, name_span))
      declaration = ref->target;
    if (!declaration) {
      rules::count_unknown_at(context, "unresolved destination", name_span);
      continue;
    }
    resolve::OptRef type = resolve::member_scope_of(w, declaration->unit, declaration->item);
    // A variable declared through a typedef leads to the typedef item, which has to be followed to
    // reach the class behind it.
    if (type && world::item(w, type->unit, type->item).kind == ast::ItemKind::Typedef)
      type = resolve::follow_typedef(w, type->unit, type->item);
    if (!type || world::item(w, type->unit, type->item).kind != ast::ItemKind::Class) continue;
    // An unknown root is not the same as not being a component, so it is counted as undecided
    // instead of being dropped silently.
    const std::optional<facts::UvmRootKind> root = facts::class_ancestry(w, type->unit, type->item)->root();
    if (!root) {
      rules::count_unknown_at(context, "class ancestry", tokens[i + 1].span);
      continue;
    }
    if (*root != facts::UvmRootKind::Component || is_analysis_fifo(context, type->unit, type->item)) continue;
    // The advice must compile: the class's own registry (a class that
    // registers nothing would create its base), and inside a static
    // function the arguments `new` was given, as there is no `this`.
    const bool registered = !ast::lookup(*world::unit(w, type->unit).ast, type->item, "type_id").empty();
    // A library component the factory does not know (uvm_tlm_fifo) is made
    // with new by design.
    if (!registered && util::in_uvm_library(context, type->unit, type->item)) continue;
    const std::string_view class_name = world::item(w, type->unit, type->item).name.view();
    // The default advice names the instance after the variable: `agt = new("x", this)` suggests
    // `"agt", this`. An element such as `agts[0]` gives `"agts"`, since the select is skipped.
    std::optional<std::string> arguments = fmt::format("\"{}\", this", tokens[*name].view());
    if (wuxo_uvm_in_static_subroutine(w, context.unit, tokens[i + 1].span)) {
      // The source can be absent or have no text. The arguments are then left out, and the message
      // names `create` without a parameter list.
      const world::SharedSourceFile source = world::source_file(w, context.file);
      arguments = source && source->text ? wuxo_uvm_new_arguments(tokens, i + 1, *source->text) : std::nullopt;
    }
    const std::string create =
        arguments ? fmt::format("{}::type_id::create({})", class_name, *arguments) : fmt::format("{}::type_id::create", class_name);
    std::string message;
    if (registered) {
      message = fmt::format("{} is a component: create it with {}", class_name, create);
    } else {
      // A parameterized class is told to use `uvm_component_param_utils`, any other
      // `uvm_component_utils`. Unregistered library classes were passed over above, so this advice
      // goes to classes outside the library.
      const bool parameterized = facts::class_ancestry(w, type->unit, type->item)->parameterized;
      message = fmt::format("{} is a component: register it with `uvm_component_{}utils and create it with {}",
                            class_name, parameterized ? "param_" : "", create);
    }
    rules::report_with(context, std::nullopt, tokens[i + 1].span, message);
  }
}

}  // namespace zandrel::wuxo_uvm

namespace zandrel::rules {

void ComponentCreatedWithNewRule::check(lint::LintContext& context) const {
  wuxo_uvm::check_component_created_with_new(context);
}

}  // namespace zandrel::rules
