// What the evaluator reads around the expressions it evaluates: the
// declaration a name denotes, the tokens of a declaration's data type and of
// its initial value, parameter defaults, enum member values and signal
// widths. The readings work on the snapshot's items and on the files' token
// lists, fetched once per file through the context's token cache; tokens are
// found by binary search on their start offsets, so no reading scans a file.
#include <algorithm>
#include <string>

#include "analysis/ide/elab/elab.h"
#include "analysis/ide/views/views.h"
#include "analysis/resolve/resolve.h"

namespace zandrel::elab {

namespace {

// The kind is tested along with the text, so a token of another kind with the same text does not
// count.
bool decls_is_punct(const Token& t, std::string_view text) { return t.kind == TokenKind::Punct && t.text == text; }

// The index of the first token that starts at or after `offset`.
std::size_t decls_first_at(std::span<const Token> tokens, std::uint32_t offset) {
  const auto it = std::lower_bound(tokens.begin(), tokens.end(), offset,
                                   [](const Token& t, std::uint32_t at) { return t.span.start < at; });
  return static_cast<std::size_t>(it - tokens.begin());
}

// The index of the declaration's name token: the token whose span is
// exactly the name's.
std::optional<std::size_t> decls_name_token(std::span<const Token> tokens, const Span& name) {
  const std::size_t at = decls_first_at(tokens, name.start);
  // The search only promises a start at or after the name's, so the whole span is compared to
  // refuse a neighbouring token.
  if (at >= tokens.size() || tokens[at].span != name) return std::nullopt;
  return at;
}

// The index after the unpacked dimensions ("[...]" groups) that start at
// `at`; `at` itself when none does.
std::size_t decls_after_dimensions(std::span<const Token> tokens, std::size_t at) {
  while (at < tokens.size() && decls_is_punct(tokens[at], "[")) {
    // Brackets are counted so that a nested pair does not end a group early. In `[A[1]:0][3:0]`
    // the level runs 1, 2, 1, 0, then the outer loop takes the second group. A group that is never
    // closed ends at the size of the list.
    long level = 0;
    for (; at < tokens.size(); ++at) {
      if (decls_is_punct(tokens[at], "[")) ++level;
      else if (decls_is_punct(tokens[at], "]") && --level == 0) break;
    }
    if (at < tokens.size()) ++at;
  }
  return at;
}

// Marked as `Missing`, which lets a caller tell an absent default from an expression that could
// not be evaluated.
Undetermined decls_no_default(const ast::Item& item) {
  return undetermined("`" + item.name.str() + "` has no default", UndeterminedKind::Missing);
}

Undetermined decls_enum_member() { return undetermined("an enum member"); }

}  // namespace

// Null when there is no world or no file, so every caller tests the list first. The lookup's
// answer is cached whatever it is, hence a file without tokens is not asked for again.
vfs::TokenList cached_tokens(EvalContext& ctx, FileId file) {
  if (!ctx.world || file == kNoFile) return nullptr;
  const auto found = ctx.token_cache.find(file);
  if (found != ctx.token_cache.end()) return found->second;
  vfs::TokenList tokens = world::file_tokens(*ctx.world, file);
  ctx.token_cache.emplace(file, tokens);
  return tokens;
}

// Looks a name up in the scope of the active region, and only if the name is written inside that
// region. An empty answer leaves the decision to the caller, while `NotFound` is itself a
// decision.
RegionLookup resolve_in_region(EvalContext& ctx, std::string_view name, Span name_span) {
  if (!ctx.region || !ctx.world) return {};
  const SourceRegion& region = *ctx.region;
  // Offsets are comparable only within one file, so the file is tested first. A name that ends
  // exactly where the region ends is still inside.
  if (name_span.file != region.file || name_span.start < region.start || name_span.end > region.end) return {};
  if (const vfs::TokenList tokens = cached_tokens(ctx, name_span.file)) {
    const std::size_t at = decls_first_at(*tokens, name_span.start);
    // After `::` or `.` the name belongs to whatever stands before it, so a plain lookup in the
    // region's scope could find an unrelated declaration. At index 0 there is no token before it
    // to test.
    if (at > 0) {
      const Token& before = (*tokens)[at - 1];
      if (decls_is_punct(before, "::") || decls_is_punct(before, ".")) return {};
    }
  }
  const resolve::OptRef found = resolve::lookup_name(*ctx.world, region.unit, region.scope, name);
  if (!found) return RegionLookup{RegionLookup::State::NotFound, std::nullopt};
  return RegionLookup{RegionLookup::State::Found, found};
}

// Finds the declaration in three steps: the active region, then the scope around a macro use, then
// the reference recorded at the span. The order matters because a region replaces the scope that
// the written position would suggest.
std::optional<world::ItemRef> resolve_name_at(EvalContext& ctx, UnitId unit, std::string_view name, Span name_span) {
  const vfs::TokenList tokens = cached_tokens(ctx, name_span.file);
  if (!tokens) return std::nullopt;
  const std::size_t at = decls_first_at(*tokens, name_span.start);
  const RegionLookup region = resolve_in_region(ctx, name, name_span);
  // A name that the region searched for and did not find returns empty here. Going on would
  // resolve it in the scope of the text instead.
  if (region.state != RegionLookup::State::Undecided) return region.item;
  if (at < tokens->size()) {
    const Token& t = (*tokens)[at];
    // The span must match exactly and the text must differ: the token in the file is the macro's
    // use, while `name` is a word from its expansion.
    if (t.span == name_span && t.kind == TokenKind::Directive && t.text != name) {
      // The name came out of the expansion of the macro used here: it is
      // looked up in the scope around the use.
      const ast::ItemId scope = resolve::item_at_offset(*ctx.world, unit, name_span.file, name_span.start);
      return resolve::lookup_name(*ctx.world, unit, scope, name);
    }
  }
  return views::resolve_reference_at(*ctx.world, unit, name_span);
}

std::optional<world::ItemRef> resolve_scoped_name_at(EvalContext& ctx, UnitId unit, std::string_view package,
                                                     std::string_view name, Span name_span) {
  // If the package is not written, or has no such member, the name falls through to the ordinary
  // lookup.
  if (!package.empty() && ctx.world) {
    // Read from the written package name: a name that came out of a macro
    // expansion has no recorded reference and no "::" before it in the file.
    if (const resolve::OptRef pkg = resolve::package_member(*ctx.world, unit, package, name))
      if (const resolve::OptRef member = resolve::lookup_member(*ctx.world, pkg->unit, pkg->item, name))
        return *member;
  }
  return resolve_name_at(ctx, unit, name, name_span);
}

// Works backwards from the name token, so it gives no answer when no token has exactly the name's
// span. Callers treat that as an unknown type, not as an empty one.
std::optional<std::vector<Token>> declared_type_tokens(EvalContext& ctx, UnitId unit, ast::ItemId id) {
  if (!ctx.world) return std::nullopt;
  const ast::Item& item = world::item(*ctx.world, unit, id);
  const vfs::TokenList tokens = cached_tokens(ctx, item.name_span.file);
  if (!tokens) return std::nullopt;
  const auto name = decls_name_token(*tokens, item.name_span);
  if (!name) return std::nullopt;
  return type_tokens_before(*tokens, *name);
}

// Returns the tokens after `=` up to the end of the value, without the terminator. No `=` after
// the name and its dimensions gives no answer, whereas `=` with nothing behind it gives an empty
// list.
std::optional<std::vector<Token>> initializer_tokens(EvalContext& ctx, UnitId unit, ast::ItemId id) {
  if (!ctx.world) return std::nullopt;
  const ast::Item& item = world::item(*ctx.world, unit, id);
  const vfs::TokenList list = cached_tokens(ctx, item.name_span.file);
  if (!list) return std::nullopt;
  const std::span<const Token> tokens(*list);
  const std::size_t eq = decls_after_dimensions(tokens, decls_first_at(tokens, item.name_span.end));
  if (eq >= tokens.size() || !decls_is_punct(tokens[eq], "=")) return std::nullopt;
  // A separator ends the value only outside brackets: in `A = {1, 2}, B = 3` the first comma is at
  // level 1 and is passed, the second is at level 0 and ends A's value.
  long level = 0;
  std::size_t end = eq + 1;
  for (; end < tokens.size(); ++end) {
    const Token& t = tokens[end];
    if (t.kind != TokenKind::Punct) continue;
    const std::string_view s = t.view();
    if (s == "(" || s == "[" || s == "{") {
      ++level;
    } else if (s == ")" || s == "]" || s == "}") {
      // A closing bracket that was not opened within the value belongs to the surroundings: in
      // `#(parameter W = 8)` it takes the level to -1 and leaves `8`.
      if (--level < 0) break;
    } else if (level == 0 && (s == "," || s == ";")) {
      break;
    }
  }
  return std::vector<Token>(tokens.begin() + static_cast<std::ptrdiff_t>(eq + 1),
                            tokens.begin() + static_cast<std::ptrdiff_t>(end));
}

// The default of a type parameter is taken as text from the item; the other kinds are read from
// the file's tokens and evaluated.
EvalResult default_value(EvalContext& ctx, UnitId unit, ast::ItemId id, const ParamEnv& env) {
  if (!ctx.world) return undetermined("an expression");
  const ast::Item& item = world::item(*ctx.world, unit, id);
  if (item.kind == ast::ItemKind::TypeParameter) {
    if (item.value_text().empty()) return decls_no_default(item);
    return Type{item.value_text().str()};
  }
  const auto init = initializer_tokens(ctx, unit, id);
  if (!init) return decls_no_default(item);
  // Unit and environment are passed twice because a default is written where its parameter is
  // declared, so type and expression are read in the same place.
  return eval_for_declaration(ctx, unit, id, env, *init, unit, env);
}

// Evaluates an expression as the value of a declaration. The declared type is read in `unit` with
// `decl_env`, the expression in `scope` with `env`, so a value written elsewhere sees its own
// names but still takes the declaration's type. Swapping the pairs would resolve names in the
// wrong place.
EvalResult eval_for_declaration(EvalContext& ctx, UnitId unit, ast::ItemId item, const ParamEnv& decl_env,
                                std::span<const Token> tokens, UnitId scope, const ParamEnv& env) {
  Answer<TypeInfo> type = declaration_type(ctx, unit, item, decl_env);
  // Without a type the value is undetermined for the type's reason, and the expression is not
  // evaluated.
  if (!type) return std::move(type.why());
  if (is_assignment_pattern(tokens)) {
    if (const auto written = declared_type_tokens(ctx, unit, item)) {
      Answer<StructLayout> layout = struct_layout(ctx, *written, unit, decl_env);
      // If no struct layout can be built, the pattern is not refused here but goes on to the
      // ordinary evaluation below.
      if (layout) return eval_struct_pattern(ctx, *layout, tokens, scope, env);
    }
  }
  return eval_tokens_to_type(ctx, tokens, scope, env, *type);
}

Answer<TypeInfo> declaration_type(EvalContext& ctx, UnitId unit, ast::ItemId id, const ParamEnv& env) {
  const auto tokens = declared_type_tokens(ctx, unit, id);
  // A declaration whose type tokens cannot be read is treated as untyped rather than as a failure.
  if (!tokens) return TypeInfo{0, false, TypeKind::Untyped};
  // An unpacked array's value is a list of elements, which no value here
  // holds: giving it the element type would make one number of it.
  if (unpacked_after_name(ctx, unit, id)) return undetermined("an unpacked array");
  return type_info(ctx, *tokens, unit, env);
}

// Only the token right after the name is examined, which is enough because an unpacked dimension
// starts there. Without tokens the answer is false.
bool unpacked_after_name(EvalContext& ctx, UnitId unit, ast::ItemId id) {
  if (!ctx.world) return false;
  const ast::Item& item = world::item(*ctx.world, unit, id);
  const vfs::TokenList list = cached_tokens(ctx, item.name_span.file);
  if (!list) return false;
  const auto name = decls_name_token(*list, item.name_span);
  return name && *name + 1 < list->size() && decls_is_punct((*list)[*name + 1], "[");
}

// An enum member without an initializer counts on from the one before it, so the members are
// evaluated from the first up to the one asked for. In `enum {A = 5, B, C}` asking for C computes
// 5, 6 and 7.
EvalResult enum_member_value(EvalContext& ctx, UnitId unit, ast::ItemId id) {
  if (!ctx.world) return decls_enum_member();
  const Ast& ast = *world::unit(*ctx.world, unit).ast;
  const ast::Item& member = ast.items.at(id);
  if (!member.has_parent() || member.parent >= ast.items.size()) return decls_enum_member();
  const ast::ItemId enum_id = member.parent;
  const ast::Item& enumeration = ast.items[enum_id];
  const vfs::TokenList list = cached_tokens(ctx, enumeration.span.file);
  if (!list) return decls_enum_member();
  const std::span<const Token> tokens(*list);
  const std::size_t keyword = decls_first_at(tokens, enumeration.span.start);
  // The binary search may land on a later token, so both the keyword and its exact start are
  // checked before the tokens behind it are read as an enum.
  if (keyword >= tokens.size() || tokens[keyword].kind != TokenKind::Keyword || tokens[keyword].text != "enum" ||
      tokens[keyword].span.start != enumeration.span.start)
    return decls_enum_member();
  // The lower bound keeps the unsigned length below from wrapping: with the keyword at 10, `end`
  // is at least 11 and the span has at least zero tokens.
  const std::size_t end = std::max(decls_first_at(tokens, enumeration.span.end), keyword + 1);
  const std::span<const Token> after = tokens.subspan(keyword + 1, end - keyword - 1);
  const auto brace = first_open_brace(after);
  if (!brace) return decls_enum_member();

  const ParamEnv root = root_environment();
  // What stands between `enum` and the brace is the base type. It is evaluated in the root
  // environment, as are the initializers, so a member's value does not depend on who asks.
  Answer<TypeInfo> base = enum_base_type(ctx, after.first(*brace), unit, root);
  if (!base) return std::move(base.why());
  // Shifting a 64-bit one by 64 is undefined, hence the separate case. A width of 4 gives 0xF.
  const std::uint64_t mask = base->width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << base->width) - 1;

  std::optional<EvalResult> previous;
  for (const ast::ItemId child : enumeration.children) {
    if (child >= ast.items.size() || ast.items[child].kind != ast::ItemKind::EnumItem) continue;
    EvalResult value = [&]() -> EvalResult {
      if (const auto init = initializer_tokens(ctx, unit, child)) return eval_tokens_to_type(ctx, *init, unit, root, *base);
      if (!previous) return Number{base->is_signed, base->width, 0};
      const Number* n = std::get_if<Number>(&**previous);
      const std::uint64_t next = n ? n->bits + 1 : 1;
      // The mask keeps the count within the base width: at width 2, a 3 is followed by 4 & 3,
      // which is 0.
      return Number{base->is_signed, base->width, next & mask};
    }();
    // An undetermined member also becomes the answer for the members after it.
    if (!value) return value;
    if (child == id) return value;
    previous = std::move(value);
  }
  return decls_enum_member();
}

// Unlike `declaration_type`, a signal whose type tokens are not found is undetermined rather than
// untyped. Unpacked dimensions are not looked at, so the width is that of one element.
Answer<std::uint32_t> signal_width(EvalContext& ctx, UnitId unit, ast::ItemId id, const ParamEnv& env) {
  const auto tokens = declared_type_tokens(ctx, unit, id);
  if (!tokens) return undetermined("a signal's type");
  Answer<TypeInfo> type = type_info(ctx, *tokens, unit, env);
  if (!type) return std::move(type.why());
  switch (type->kind) {
    case TypeKind::String: return undetermined("a string signal");
    // A declaration with no type, or with only a sign, is a single bit: `wire a` and `input signed
    // b` both have width 1.
    case TypeKind::Untyped:
    case TypeKind::SignOnly: return std::uint32_t{1};
    default: return type->width;
  }
}

std::optional<std::size_t> first_open_brace(std::span<const Token> tokens) {
  for (std::size_t i = 0; i < tokens.size(); ++i)
    if (decls_is_punct(tokens[i], "{")) return i;
  return std::nullopt;
}

// Searches from the back, so the last `endfunction` wins. The decrement inside the condition keeps
// the unsigned index in range and makes an empty list end at once.
std::optional<std::size_t> endfunction_index(std::span<const Token> tokens) {
  for (std::size_t i = tokens.size(); i-- > 0;)
    if (tokens[i].kind == TokenKind::Keyword && tokens[i].text == "endfunction") return i;
  return std::nullopt;
}

}  // namespace zandrel::elab
