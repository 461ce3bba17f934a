// Class facts of the UVM views: class identity, roles, own ancestor chains,
// call arguments by formal, and the classes that types written in component
// code stand for, type parameters of specialised bases included.
#include <algorithm>
#include <array>

#include "analysis/ide/views/views.h"
#include "analysis/resolve/session.h"

namespace zandrel::views {

namespace {

using lexer::Token;
using lexer::TokenKind;

bool facts_punct(const Token& t, std::string_view text) { return t.kind == TokenKind::Punct && t.text == text; }

const ast::Item& facts_item(const world::World& world, world::ItemRef ref) {
  return world::item(world, ref.unit, ref.item);
}

// The classes of the base chain of `cls`, the class first, at most
// kMaxClassWalk.
std::vector<world::ItemRef> facts_chain(const world::World& world, const resolve::ChainView& seen) {
  return resolve::chain_classes(world, seen, kMaxClassWalk);
}

// Whether the argument reads .name(...), at least four tokens.
bool facts_named_argument(std::span<const Token> tokens, const TokenRange& a, std::string_view name) {
  // Four tokens are the shortest form, `.name()`. The bounds check comes first because the lines
  // below index the tokens directly.
  if (a.length < 4 || a.start + a.length > tokens.size()) return false;
  const std::size_t last = a.start + a.length - 1;
  return facts_punct(tokens[a.start], ".") && tokens[a.start + 1].text == name &&
         facts_punct(tokens[a.start + 2], "(") && facts_punct(tokens[last], ")");
}

// The tokens of the file that lie within the item's span.
std::span<const Token> facts_item_tokens(const world::World& world, world::ItemRef ref,
                                         const loops::TokenSource& source, vfs::TokenList& holder) {
  const Span span = facts_item(world, ref).span;
  // The caller's token source, when given, takes precedence over the world's. The returned span
  // points into the list in `holder`, so that has to outlive it.
  holder = source ? source(span.file) : world::file_tokens(world, span.file);
  if (!holder) return {};
  const std::span<const Token> all = *holder;
  // The binary search relies on tokens being ordered by start. The loop after it stops at the
  // first token that ends beyond the item.
  const auto first = std::lower_bound(all.begin(), all.end(), span.start,
                                      [](const Token& t, std::uint32_t at) { return t.span.start < at; });
  auto last = first;
  while (last != all.end() && last->span.end <= span.end) ++last;
  return all.subspan(static_cast<std::size_t>(first - all.begin()), static_cast<std::size_t>(last - first));
}

// NotResolved means a value was written but names nothing known; None means no value was found.
// The caller falls back to the parameter's default only on None.
enum class FactsSpecialization : std::uint8_t { Found, NotResolved, None };

// The value that `derived` gives the type parameter of `base` in its
// extends clause, directly or through the typedefs of the base it names.
FactsSpecialization facts_specialization(const world::World& world, world::ItemRef derived, world::ItemRef base,
                                         world::ItemRef parameter, const loops::TokenSource& source,
                                         std::optional<world::ItemRef>& found) {
  world::ItemRef holder_item = derived;
  std::string_view keyword = "extends";
  // The first round reads the extends clause of `derived`. If that names a typedef without
  // arguments, the next round reads the typedef, as in `typedef base #(pkt) base_t;` followed by
  // `class c extends base_t;`. The limit also ends typedefs that refer to each other.
  for (std::size_t search = 0; search < kMaxSpecializationSearches; ++search) {
    vfs::TokenList holder;
    const std::span<const Token> tokens = facts_item_tokens(world, holder_item, source, holder);
    // Only the text up to the first semicolon is searched, which keeps the search out of the class
    // body.
    const auto semicolon = std::find_if(tokens.begin(), tokens.end(), [](const Token& t) { return facts_punct(t, ";"); });
    if (semicolon == tokens.end()) return FactsSpecialization::None;
    const std::size_t end = static_cast<std::size_t>(semicolon - tokens.begin());
    std::size_t k = 0;
    while (k < end && !(tokens[k].kind == TokenKind::Keyword && tokens[k].text == keyword)) ++k;
    if (k >= end) return FactsSpecialization::None;
    // Steps over the keyword and then over the possibly scoped name, so `k` stops at the "#" if
    // arguments follow.
    const std::size_t name_start = ++k;
    while (k < end && (tokens[k].kind == TokenKind::Ident || facts_punct(tokens[k], "::"))) ++k;
    if (k + 1 < tokens.size() && facts_punct(tokens[k], "#") && facts_punct(tokens[k + 1], "(")) {
      const std::vector<TokenRange> args = call_argument_ranges(tokens, k + 1);
      const SpecializationArgument answer =
          specialization_argument(world, holder_item.unit, tokens, args, base, parameter);
      if (answer.state == SpecializationArgument::State::Found) {
        found = answer.type;
        return FactsSpecialization::Found;
      }
      if (answer.state == SpecializationArgument::State::NotResolved) return FactsSpecialization::NotResolved;
      return FactsSpecialization::None;
    }
    const auto named = resolve_type_tokens(world, holder_item.unit, tokens.subspan(name_start, k - name_start));
    // Only a typedef can hide the arguments. A class named without any leaves the parameter at its
    // default.
    if (!named || facts_item(world, *named).kind != ast::ItemKind::Typedef) return FactsSpecialization::None;
    holder_item = *named;
    keyword = "typedef";
  }
  return FactsSpecialization::None;
}

// The default of a type parameter: the type after "=" following its name.
std::optional<world::ItemRef> facts_parameter_default(const world::World& world, world::ItemRef parameter,
                                                      const loops::TokenSource& source) {
  const ast::Item& item = facts_item(world, parameter);
  if (item.flags & ast::ItemFlags::kNotInSource) return std::nullopt;
  const vfs::TokenList list = source ? source(item.name_span.file) : world::file_tokens(world, item.name_span.file);
  if (!list) return std::nullopt;
  const std::span<const Token> all = *list;
  // Finds the first token after the parameter's name; a default exists only if that token is "=".
  const auto at = std::lower_bound(all.begin(), all.end(), item.name_span.end,
                                   [](const Token& t, std::uint32_t end) { return t.span.start < end; });
  if (at == all.end() || !facts_punct(*at, "=")) return std::nullopt;
  const std::size_t value = static_cast<std::size_t>(at - all.begin()) + 1;
  // The rest of the file can be passed on, because resolve_type_tokens stops at the first token
  // that does not continue the name.
  return resolve_type_tokens(world, parameter.unit, all.subspan(value));
}

}  // namespace

// Follows typedefs first, so an alias and its class give the same key. If there is nothing to
// follow to, the item's own key is used.
ClassKey class_key(const world::World& world, world::ItemRef cls) {
  const resolve::OptRef target = resolve::follow_typedef(world, cls.unit, cls.item);
  const world::ItemRef ref = target.value_or(cls);
  return resolve::declaration_key(world, ref.unit, ref.item);
}

std::optional<std::string_view> class_role(const world::World& world, const resolve::ChainView& seen) {
  const world::ItemRef cls = seen.cls;
  // Reaching one of these names ends the search without a role; otherwise some of these classes
  // would go on to uvm_object and be called plain objects.
  static constexpr std::array<std::string_view, 12> kNoRole = {
      "uvm_component", "uvm_port_base", "uvm_sequence_item", "uvm_reg",        "uvm_mem",      "uvm_vreg",
      "uvm_reg_field", "uvm_vreg_field", "uvm_reg_map",      "uvm_reg_cbs",    "uvm_reg_file", "uvm_reg_backdoor"};
  // The nearest known ancestor decides, as the chain starts at the class itself. A sequence meets
  // uvm_sequence_base before uvm_sequence_item and so gets its role, while a plain item stops at
  // the latter with none.
  for (const world::ItemRef& at : facts_chain(world, seen)) {
    const std::string_view name = facts_item(world, at).name.view();
    if (name == "uvm_reg_block") return "register model";
    if (name == "uvm_reg_adapter") return in_uvm_pkg(world, cls) ? std::nullopt : std::optional<std::string_view>("adapter");
    if (name == "uvm_sequence_base") return "sequence";
    if (name == "uvm_object") return in_uvm_pkg(world, cls) ? std::nullopt : std::optional<std::string_view>("object");
    if (std::find(kNoRole.begin(), kNoRole.end(), name) != kNoRole.end()) return std::nullopt;
  }
  return std::nullopt;
}

// Collects from the class upwards and stops at the first class of the UVM package. For a class
// that is itself in that package the result is empty.
std::vector<world::ItemRef> user_class_chain(const world::World& world, const resolve::ChainView& seen) {
  std::vector<world::ItemRef> out;
  for (const world::ItemRef& at : facts_chain(world, seen)) {
    if (in_uvm_pkg(world, at)) break;
    out.push_back(at);
  }
  return out;
}

std::optional<TokenRange> argument_for(std::span<const Token> tokens, std::span<const TokenRange> arguments,
                                       std::span<const std::string> formals, std::string_view formal) {
  // The first argument decides for the whole list: if it starts with ".", positions are not used
  // at all.
  const bool named = !arguments.empty() && arguments[0].length > 0 && arguments[0].start < tokens.size() &&
                     facts_punct(tokens[arguments[0].start], ".");
  if (named) {
    // Cuts the value out of `.name(value)`: three tokens go in front and one at the end. `.a(b.c)`
    // at token 10 has 7 tokens, so the value starts at 13 and is 3 long. `.a()` gives an empty
    // range, not a missing one.
    for (const TokenRange& a : arguments)
      if (facts_named_argument(tokens, a, formal)) return TokenRange{a.start + 3, a.length - 4};
    return std::nullopt;
  }
  const auto at = std::find(formals.begin(), formals.end(), formal);
  if (at == formals.end()) return std::nullopt;
  const auto position = static_cast<std::size_t>(at - formals.begin());
  // A call may pass fewer arguments than there are formals; a formal past the end has no range.
  if (position >= arguments.size()) return std::nullopt;
  return arguments[position];
}

bool name_order(const world::World& world, world::ItemRef a, world::ItemRef b) {
  return facts_item(world, a).name.view() < facts_item(world, b).name.view();
}

// The class itself is part of the chain, so it counts as deriving from its own name.
bool derives_from_named(const world::World& world, const resolve::ChainView& seen, std::string_view name) {
  for (const world::ItemRef& at : facts_chain(world, seen))
    if (facts_item(world, at).name == name) return true;
  return false;
}

bool class_has_parameters(const world::World& world, world::ItemRef cls) {
  const auto& items = world::unit(world, cls.unit).ast->items;
  for (const ast::ItemId child : items[cls.item].children) {
    const ast::Item& c = items[child];
    // Parameters flagged as not in the source do not count.
    if ((c.kind == ast::ItemKind::Parameter || c.kind == ast::ItemKind::TypeParameter) &&
        !(c.flags & ast::ItemFlags::kNotInSource))
      return true;
  }
  return false;
}

// Resolves the last name of a scoped type and ignores what follows: for `pkg::item #(4)` the span
// of `item` is looked up. A leading "::" is accepted, and any other start gives no result.
std::optional<world::ItemRef> resolve_type_tokens(const world::World& world, world::UnitId unit,
                                                  std::span<const Token> tokens) {
  if (tokens.empty()) return std::nullopt;
  std::optional<Span> name;
  if (tokens[0].kind == TokenKind::Ident) name = tokens[0].span;
  else if (!facts_punct(tokens[0], "::")) return std::nullopt;
  bool after_scope = facts_punct(tokens[0], "::");
  // Names and "::" must alternate. Two names in a row, as in `item count`, stop the loop at the
  // second, so the variable's name is not taken for the type.
  for (std::size_t k = 1; k < tokens.size(); ++k) {
    if (tokens[k].kind == TokenKind::Ident && after_scope) {
      name = tokens[k].span;
      after_scope = false;
    } else if (facts_punct(tokens[k], "::") && !after_scope) {
      after_scope = true;
    } else {
      break;
    }
  }
  if (!name) return std::nullopt;
  return resolve_reference_at(world, unit, *name);
}

SpecializationArgument specialization_argument(const world::World& world, world::UnitId unit,
                                               std::span<const Token> tokens, std::span<const TokenRange> arguments,
                                               world::ItemRef base, world::ItemRef parameter) {
  using State = SpecializationArgument::State;
  const std::string_view name = facts_item(world, parameter).name.view();
  std::optional<TokenRange> value;
  for (const TokenRange& a : arguments) {
    if (facts_named_argument(tokens, a, name)) {
      value = TokenRange{a.start + 3, a.length - 4};
      break;
    }
  }
  if (!value) {
    // A list written by name that lacks this parameter does not give it, so positions must not be
    // tried.
    if (!arguments.empty() && arguments[0].length > 0 && facts_punct(tokens[arguments[0].start], "."))
      return {State::NotGiven, std::nullopt};
    const auto& items = world::unit(world, base.unit).ast->items;
    // The position counts value and type parameters alike: in `#(int W, type T)`, `T` is at 1 and
    // takes the second argument.
    std::size_t position = 0;
    bool seen = false;
    for (const ast::ItemId child : items[base.item].children) {
      const ast::ItemKind kind = items[child].kind;
      if (kind != ast::ItemKind::Parameter && kind != ast::ItemKind::TypeParameter) continue;
      if (items[child].name == name) {
        seen = true;
        break;
      }
      ++position;
    }
    if (!seen || position >= arguments.size()) return {State::NotGiven, std::nullopt};
    value = arguments[position];
  }
  const std::span<const Token> written = tokens.subspan(value->start, value->length);
  std::optional<world::ItemRef> found = resolve_type_tokens(world, unit, written);
  // A type written as a macro starts with a directive token, which resolve_type_tokens rejects, so
  // the macro reference is tried second.
  if (!found && !written.empty() && written[0].kind == TokenKind::Directive)
    found = resolve_macro_reference_at(world, unit, written[0].span);
  if (!found) return {State::NotResolved, std::nullopt};
  return {State::Found, found};
}

// Replaces a type parameter by the type the class chain gives it, repeating while the answer is
// again a type parameter. With `mid #(type U)` extending `base #(U)` and `leaf` extending `mid
// #(pkt)`, `T` of `base` first gives `U` and then `pkt`. The chain must run from derived to base.
std::optional<world::ItemRef> resolve_class_type(const world::World& world, world::ItemRef type,
                                                 std::span<const world::ItemRef> chain,
                                                 const loops::TokenSource& source) {
  world::ItemRef current = type;
  for (std::size_t pass = 0; pass < kMaxTypePasses; ++pass) {
    const ast::Item& item = facts_item(world, current);
    if (item.kind != ast::ItemKind::TypeParameter) return current;
    if (!item.has_parent()) return std::nullopt;
    const world::ItemRef declaring{current.unit, item.parent};
    const ClassKey key = class_key(world, declaring);
    std::optional<world::ItemRef> next;
    FactsSpecialization given = FactsSpecialization::None;
    // Starts at 1 because the value comes from the class just below the declaring one, chain[i -
    // 1]. If the declaring class is not found there, the default is tried.
    for (std::size_t i = 1; i < chain.size(); ++i) {
      if (class_key(world, chain[i]) != key) continue;
      given = facts_specialization(world, chain[i - 1], declaring, current, source, next);
      break;
    }
    // A value that was written but is unknown ends the search; showing the default would name the
    // wrong type.
    if (given == FactsSpecialization::NotResolved) return std::nullopt;
    if (given == FactsSpecialization::None) next = facts_parameter_default(world, current, source);
    if (!next) return std::nullopt;
    const resolve::OptRef followed = resolve::follow_typedef(world, next->unit, next->item);
    if (!followed) return std::nullopt;
    current = *followed;
  }
  // Reached when the allowed passes end on a type parameter still, for instance when parameters
  // lead back to each other.
  return std::nullopt;
}

}  // namespace zandrel::views
