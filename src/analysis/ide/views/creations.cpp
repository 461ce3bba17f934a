// Creation statements: factory creates and constructor calls assigned to a
// handle, the names they give, and creations made through creator
// functions.
#include <algorithm>
#include <string_view>

#include "analysis/ide/views/views.h"
#include "analysis/resolve/session.h"
#include "base/wide.h"

namespace zandrel::views {

namespace {

using lexer::Token;
using lexer::TokenKind;

// Strips every leading and trailing quote rather than one pair, so a literal holding nothing gives
// an empty string and text without quotes passes through unchanged.
std::string creations_unquote(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return std::string(text);
}

bool creations_is_format_call(const Token& token) {
  return token.kind == TokenKind::SysIdent && (token.view() == "$sformatf" || token.view() == "$psprintf");
}

// The name fields from the first argument.
void creations_read_name(std::span<const Token> arg, CreationStatement& out) {
  // Only a lone literal gives the name straight away; `"a" ` joined with anything else is more
  // than one token and falls through to the checks below.
  if (arg.size() == 1 && arg[0].kind == TokenKind::String) {
    out.name = creations_unquote(arg[0].view());
    return;
  }
  // A lone identifier has no known value here, so only its own spelling is kept. creator_creations
  // later looks that spelling up among the arguments of a call.
  if (arg.size() == 1 && arg[0].kind == TokenKind::Ident) {
    out.name_variable = std::string(arg[0].view());
    return;
  }
  // The shortest form worth reading is the call name, the opening bracket and a literal format.
  // The size test comes first because the later tests index up to arg[2].
  if (arg.size() <= 2 || !creations_is_format_call(arg[0]) || !arg[1].is(TokenKind::Punct, "(") ||
      arg[2].kind != TokenKind::String)
    return;
  // The format is stored before it is evaluated, so a creation whose values cannot be worked out
  // still carries name_format with no name.
  out.name_format = creations_unquote(arg[2].view());
  if (arg.size() <= 3 || !arg.back().is(TokenKind::Punct, ")")) return;
  // Four tokens mean `$sformatf("x")` with no values; a longer call must have a comma right after
  // the format.
  if (arg.size() != 4 && !arg[3].is(TokenKind::Punct, ",")) return;
  // Drops the three leading tokens and the closing bracket. `$sformatf("a%0d", 3)` has six tokens,
  // so the span is two long and holds `, 3`.
  out.name = evaluate_name_format(*out.name_format, arg.subspan(3, arg.size() - 4));
}

}  // namespace

// Expands the format only if every part can be reproduced exactly; an unsupported conversion, a
// value of the wrong kind, or too few or too many values gives no name at all instead of a partial
// one. "agent%0d" with 3 gives "agent3".
std::optional<std::string> format_name(std::string_view format, std::span<const NameArgument> arguments) {
  std::string name;
  std::size_t used = 0;
  for (std::size_t c = 0; c < format.size(); ++c) {
    if (format[c] != '%') {
      name += format[c];
      continue;
    }
    // The increment steps over the percent sign and the digits that follow form the width, so
    // `%0d` has width "0". A format ending inside a conversion is refused by the bounds check
    // below.
    std::size_t width_start = ++c;
    while (c < format.size() && format[c] >= '0' && format[c] <= '9') ++c;
    if (c >= format.size()) return std::nullopt;
    const std::string_view width = format.substr(width_start, c - width_start);
    // c stays on the conversion letter, and the increment of the outer loop then moves past it.
    const char conversion = format[c];
    if (conversion == '%') {
      name += '%';
    } else if (conversion == 'd' || conversion == 'D') {
      // No width or a plain 0 is accepted, since no padding is done here; `%3d` or `%02d` ends the
      // evaluation. `%%` is handled before this and uses up no argument.
      if (!(width.empty() || width == "0") || used >= arguments.size()) return std::nullopt;
      const NameArgument& number = arguments[used++];
      if (!std::holds_alternative<wide::U128>(number)) return std::nullopt;
      name += wide::decimal_text(std::get<wide::U128>(number));
    } else if (conversion == 's' || conversion == 'S') {
      if (!width.empty() || used >= arguments.size()) return std::nullopt;
      const NameArgument& text = arguments[used++];
      if (!std::holds_alternative<std::string>(text)) return std::nullopt;
      name += std::get<std::string>(text);
    } else {
      return std::nullopt;
    }
  }
  // Leftover values also refuse the name, so "agent" with one argument gives nothing.
  if (used != arguments.size()) return std::nullopt;
  return name;
}

// Cuts the tokens at commas, turns each one-token piece into a typed value and hands the list to
// format_name. For `, 3` the empty piece before the comma is skipped and the piece holding 3
// becomes the single argument.
std::optional<std::string> evaluate_name_format(std::string_view format, std::span<const Token> rest) {
  // `rest` runs from after the format string up to the final ")"; the piece
  // before its first comma is skipped.
  std::vector<NameArgument> arguments;
  std::size_t piece = 0;
  bool first = true;
  // The index runs one past the last token so that the end closes the final piece as a comma
  // would. With an empty rest this one pass closes only the skipped piece, leaving no arguments.
  for (std::size_t k = 0; k <= rest.size(); ++k) {
    if (k < rest.size() && !rest[k].is(TokenKind::Punct, ",")) continue;
    if (!first) {
      const std::span<const Token> argument = rest.subspan(piece, k - piece);
      // An expression such as `i + 1` or an empty piece between two commas abandons the whole
      // name. Brackets are not tracked, so a comma inside a nested call also splits.
      if (argument.size() != 1) return std::nullopt;
      const Token& t = argument[0];
      const std::string_view digits = t.view();
      if (t.kind == TokenKind::String) {
        arguments.emplace_back(creations_unquote(digits));
      } else if (t.kind == TokenKind::Number && !digits.empty() && digits.size() <= 38 &&
                 digits.find_first_not_of("0123456789") == std::string_view::npos) {
        // The limit of 38 digits keeps this loop from overflowing: the largest such value is just
        // under 10^38, while 128 bits reach about 3.4 * 10^38.
        wide::U128 value = 0;
        for (const char d : digits) value = value * 10 + static_cast<unsigned>(d - '0');
        arguments.emplace_back(value);
      } else {
        // A value that cannot be read still takes its place in the list. format_name then fails
        // either when a conversion reaches it or when it is left over.
        arguments.emplace_back(std::monostate{});
      }
    }
    first = false;
    piece = k + 1;
  }
  return format_name(format, arguments);
}

// Reads a creation whose right-hand side begins at start: `new;`, `new(...)` or a
// `type_id::create(...)` chain. The arguments are taken by position as name, parent and context.
// Nothing is returned for other expressions, or when the parent is not a form that can be
// followed.
std::optional<CreationStatement> parse_creation(std::span<const Token> tokens, std::size_t start,
                                                std::string target, Span target_span) {
  if (start >= tokens.size()) return std::nullopt;
  CreationStatement out;
  out.target = std::move(target);
  out.target_span = target_span;
  std::size_t open = 0;
  if (tokens[start].is(TokenKind::Keyword, "new")) {
    if (start + 1 >= tokens.size()) return std::nullopt;
    // `new;` has no argument list, so the result carries just the target, with no name or parent.
    if (tokens[start + 1].is(TokenKind::Punct, ";")) return out;
    if (!tokens[start + 1].is(TokenKind::Punct, "(")) return std::nullopt;
    open = start + 1;
  } else {
    std::vector<std::size_t> names;
    // Walks the scope chain and records where its identifiers are. For
    // `pkg::drv#(8)::type_id::create(` names ends up pointing at pkg, drv, type_id and create, and
    // k rests on the opening bracket.
    std::size_t k = start;
    while (k < tokens.size()) {
      const Token& token = tokens[k];
      // An identifier counts only at the start or directly after `::`, so the walk stops at two
      // names side by side or at a dot.
      if (token.kind == TokenKind::Ident && (k == start || tokens[k - 1].is(TokenKind::Punct, "::"))) {
        names.push_back(k++);
      } else if (token.is(TokenKind::Punct, "::")) {
        ++k;
      } else if (token.is(TokenKind::Punct, "#") && k + 1 < tokens.size() && tokens[k + 1].is(TokenKind::Punct, "(")) {
        // The value list is passed over as one group, which keeps the names written in it out of
        // the chain.
        k = bracket_group_end(tokens, k + 1);
        out.parameterized = true;
      } else {
        break;
      }
    }
    if (names.size() < 2 || tokens[names.back()].view() != "create" ||
        tokens[names[names.size() - 2]].view() != "type_id")
      return std::nullopt;
    // The class is the name just before type_id, so a package prefix is ignored. A bare
    // `type_id::create` is still accepted, but without a type name or span.
    if (names.size() >= 3) {
      const Token& type = tokens[names[names.size() - 3]];
      out.type_name = std::string(type.view());
      out.type_span = type.span;
    }
    if (k >= tokens.size() || !tokens[k].is(TokenKind::Punct, "(")) return std::nullopt;
    open = k;
    out.factory = true;
  }

  const std::vector<TokenRange> args = call_argument_ranges(tokens, open);
  const auto argument = [&](std::size_t n) { return tokens.subspan(args[n].start, args[n].length); };
  if (args.size() >= 2) {
    const auto parent = argument(1);
    // The parent must be a single token: an identifier, `this` or `null`. `null` is accepted and
    // leaves the parent unset; anything else, such as `get_parent()`, rejects the whole creation.
    if (parent.size() != 1) return std::nullopt;
    if (parent[0].kind == TokenKind::Ident) out.parent = std::string(parent[0].view());
    else if (parent[0].is(TokenKind::Keyword, "this")) out.parent = "this";
    else if (!parent[0].is(TokenKind::Keyword, "null")) return std::nullopt;
  }
  if (!args.empty()) creations_read_name(argument(0), out);
  if (args.size() >= 3) {
    const auto context = argument(2);
    if (context.size() == 1 && context[0].kind == TokenKind::String) {
      std::string text = creations_unquote(context[0].view());
      if (!text.empty()) out.context = std::move(text);
    } else {
      // Tells a context that was written but cannot be read apart from one that was not given.
      out.context_not_literal = true;
    }
  }
  return out;
}

// Finds creations on the right of an `=`. Each is indexed by the first token of its target, not by
// the `=`. The scan starts at 1 because a target needs at least one token before the sign.
std::vector<IndexedCreation> body_creations(std::span<const Token> tokens) {
  std::vector<IndexedCreation> out;
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    if (!tokens[i].is(TokenKind::Punct, "=")) continue;
    const std::optional<AssignmentTarget> target = assignment_target(tokens, i);
    if (!target) continue;
    // The target text covers everything up to the `=`, including any index such as `agents[i]`,
    // while the span passed along covers only the name token.
    std::string text = tokens_text(tokens.subspan(target->start, i - target->start));
    if (std::optional<CreationStatement> creation =
            parse_creation(tokens, i + 1, std::move(text), tokens[target->name].span))
      out.push_back({target->start, std::move(*creation)});
  }
  return out;
}

// Finds creations that are returned directly. They have no handle, so the target text is empty and
// the span and index are those of `return`. The range limits where a `return` may stand, but the
// creation itself is read from the full token list.
std::vector<IndexedCreation> collect_creations(std::span<const Token> tokens, TokenRange range) {
  std::vector<IndexedCreation> out;
  const std::size_t end = std::min(tokens.size(), range.start + range.length);
  for (std::size_t i = range.start; i < end; ++i) {
    if (!tokens[i].is(TokenKind::Keyword, "return")) continue;
    if (std::optional<CreationStatement> creation = parse_creation(tokens, i + 1, {}, tokens[i].span))
      out.push_back({i, std::move(*creation)});
  }
  return out;
}

// Looks for the name directly followed by `=`. A name after a dot is passed over as a member of
// something else, and an indexed form such as `name[0] =` does not count.
bool assigns_with_equals(std::span<const Token> tokens, std::string_view name) {
  if (tokens.size() < 2) return false;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (!tokens[i].is(TokenKind::Ident, name) || !tokens[i + 1].is(TokenKind::Punct, "=")) continue;
    if (i > 0 && tokens[i - 1].is(TokenKind::Punct, ".")) continue;
    return true;
  }
  return false;
}

namespace {

// Examines a function as a creator: its one creation whose parent is one of
// its arguments, unless that argument (or the name argument it uses) is
// assigned in the function. Null when it is no creator.
std::shared_ptr<const FollowedFunction> creations_examine(const world::World& world, world::ItemRef body,
                                                          ModelContext& context) {
  const ast::Item& item = world::item(world, body.unit, body.item);
  std::vector<std::string> arguments;
  for (const SmallStr& name : collect_phase_methods(world, body.unit, item.children))
    arguments.emplace_back(name.view());
  const std::vector<Token> tokens = body_tokens(world, body, context);
  const auto is_argument = [&](std::string_view name) {
    return std::find(arguments.begin(), arguments.end(), name) != arguments.end();
  };
  // Assigned and returned creations go into one pool. A creation with parent `this` stays out
  // unless an argument has that name, and two or more candidates leave it open which one a call
  // yields, so the function is refused.
  std::vector<IndexedCreation> candidates;
  for (IndexedCreation& found : body_creations(tokens))
    if (is_argument(found.creation.parent)) candidates.push_back(std::move(found));
  for (IndexedCreation& found : collect_creations(tokens, {0, tokens.size()}))
    if (is_argument(found.creation.parent)) candidates.push_back(std::move(found));
  if (candidates.size() != 1) return nullptr;
  const CreationStatement& creation = candidates[0].creation;
  // Once the parent argument is reassigned, what the caller passed no longer tells the parent. The
  // same holds for the name argument below.
  if (assigns_with_equals(tokens, creation.parent)) return nullptr;
  if (creation.name_variable && is_argument(*creation.name_variable) &&
      assigns_with_equals(tokens, *creation.name_variable))
    return nullptr;
  return std::make_shared<const FollowedFunction>(FollowedFunction{std::move(arguments), creation});
}

std::shared_ptr<const FollowedFunction> creations_followed(const world::World& world, world::ItemRef body,
                                                           ModelContext& context) {
  // Null results are stored too, so a function found to be no creator is not examined again at its
  // next call.
  if (const auto found = context.followed.find(body); found != context.followed.end()) return found->second;
  std::shared_ptr<const FollowedFunction> entry = creations_examine(world, body, context);
  context.followed.emplace(body, entry);
  return entry;
}

std::optional<world::ItemRef> creations_class_of(const world::World& world, world::ItemRef ref) {
  if (world::item(world, ref.unit, ref.item).kind != ast::ItemKind::Class) return std::nullopt;
  return ref;
}

}  // namespace

// Turns `handle = make("a0", this)` into a creation by joining two sources: the target and bound
// arguments come from the call, the type and creation form from the function's body. Any step that
// cannot be resolved skips that assignment.
std::vector<IndexedCreation> creator_creations(const world::World& world, world::UnitId unit,
                                               std::span<const Token> tokens, ModelContext& context) {
  std::vector<IndexedCreation> out;
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    if (!tokens[i].is(TokenKind::Punct, "=")) continue;
    const std::optional<AssignmentTarget> target = assignment_target(tokens, i);
    if (!target) continue;
    std::size_t k = i + 1;
    if (k + 1 < tokens.size() && tokens[k].is(TokenKind::Keyword, "this") && tokens[k + 1].is(TokenKind::Punct, "."))
      k += 2;
    if (k >= tokens.size() || tokens[k].kind != TokenKind::Ident) continue;
    // Follows dots and scopes to the last name before the bracket. For `this.cfg.make(` the
    // leading `this.` is already skipped, last ends on make and k on the bracket.
    std::size_t last = k++;
    while (k + 1 < tokens.size() && (tokens[k].is(TokenKind::Punct, ".") || tokens[k].is(TokenKind::Punct, "::")) &&
           tokens[k + 1].kind == TokenKind::Ident) {
      last = k + 1;
      k += 2;
    }
    if (k >= tokens.size() || !tokens[k].is(TokenKind::Punct, "(")) continue;
    // Direct creations are body_creations' concern; taking them here as well would list them
    // twice.
    if (tokens[last].view() == "create" || tokens[last].view() == "new") continue;

    const std::optional<world::ItemRef> function = resolve_reference_at(world, unit, tokens[last].span);
    if (!function || world::item(world, function->unit, function->item).kind != ast::ItemKind::Function) continue;
    // body may move to the definition outside the class, while function keeps the item the call
    // resolved to, which the class lookup below still needs.
    world::ItemRef body = *function;
    if (world::item(world, body.unit, body.item).flags & ast::ItemFlags::kPrototype)
      if (const auto outside = resolve::body_of_prototype(world, body.unit, body.item)) body = *outside;

    const std::shared_ptr<const FollowedFunction> followed = creations_followed(world, body, context);
    if (!followed) continue;
    const CreationStatement& candidate = followed->creation;

    const std::vector<TokenRange> args = call_argument_ranges(tokens, k);
    const std::optional<TokenRange> parent = argument_for(tokens, args, followed->arguments, candidate.parent);
    // Only a call that passes plain `this` for the parent argument is kept, which is what allows
    // the parent to be written as "this" below.
    if (!parent || parent->length != 1 || !tokens[parent->start].is(TokenKind::Keyword, "this")) continue;

    std::optional<world::ItemRef> cls;
    // The type span belongs to the file of the function's body, so it is resolved in that unit and
    // not in the caller's. A typedef is followed to the class behind it.
    if (candidate.type_span)
      if (const auto named = resolve_reference_at(world, body.unit, *candidate.type_span))
        if (const auto type = resolve::follow_typedef(world, named->unit, named->item))
          cls = creations_class_of(world, *type);
    // Plain `new` records no type span, so its class is sought through the function's own item
    // instead.
    if (!cls)
      if (const auto type = resolve::member_scope_of(world, function->unit, function->item))
        cls = creations_class_of(world, *type);

    // A name fixed in the function wins. Otherwise the variable is matched to the call's argument
    // and used only if that is a literal: with `create(n, p)` inside, `make("a0", this)` gives
    // "a0".
    std::optional<std::string> name = candidate.name;
    if (!name && candidate.name_variable)
      if (const auto bound = argument_for(tokens, args, followed->arguments, *candidate.name_variable))
        if (bound->length == 1 && tokens[bound->start].kind == TokenKind::String)
          name = creations_unquote(tokens[bound->start].view());

    CreationStatement made;
    made.target = tokens_text(tokens.subspan(target->start, i - target->start));
    made.type_name = candidate.type_name;
    made.parent = "this";
    made.name = std::move(name);
    made.name_format = candidate.name_format;
    made.class_ref = cls;
    made.target_span = tokens[target->name].span;
    made.factory = candidate.factory;
    made.parameterized = candidate.parameterized;
    out.push_back({target->start, std::move(made)});
  }
  return out;
}

}  // namespace zandrel::views
