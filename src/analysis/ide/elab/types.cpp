// Declared data types as the evaluator gives values to them: the built-in
// integer types, `signed` and `unsigned`, packed ranges, `string` and the
// names of integer, enum and packed struct typedefs (a struct of at most 64
// bits is a number of its width, read member by member through its layout).
// Every other type (wider structs, unions,
// classes, `real`, a range on a multi-bit base, anything wider than 64 bits)
// answers a reason, so that no value is computed for a type the evaluator
// does not understand. Widths alone, as `$bits` asks for them, are also
// known for packed structs and unions, enums, packed arrays of any base and
// types wider than a value (`type_bits`).
#include <algorithm>
#include <limits>
#include <string>

#include "analysis/ide/elab/elab.h"
#include "analysis/ide/views/views.h"
#include "analysis/resolve/resolve.h"

namespace zandrel::elab {

namespace {

// Widths stop growing here. Two factors of at most 2^32 - 1 multiply to less than 2^64, so a
// product can be formed in 64 bits first and clamped afterwards.
constexpr std::uint64_t kTypesMaxWidth = std::numeric_limits<std::uint32_t>::max();

bool types_is_punct(const Token& t, std::string_view text) { return t.kind == TokenKind::Punct && t.text == text; }
bool types_is_keyword(const Token& t, std::string_view text) { return t.kind == TokenKind::Keyword && t.text == text; }

// The tokens' texts joined by single spaces, as reasons show a type.
std::string types_text(std::span<const Token> tokens) {
  std::string out;
  for (const Token& t : tokens) {
    if (!out.empty()) out += ' ';
    out += t.view();
  }
  return out;
}

Undetermined types_the_type(std::string_view text) { return undetermined("the type `" + std::string(text) + "`"); }

// std::to_string has no __int128 overload, so sign and magnitude are written apart: -3 becomes "-"
// followed by "3".
std::string types_int_text(__int128 v) {
  if (v >= 0) return std::to_string(static_cast<std::uint64_t>(v));
  return "-" + std::to_string(static_cast<std::uint64_t>(-v));
}

// A bound's value: sign-extended when signed; a string or type is refused.
Answer<__int128> types_bound(EvalContext& ctx, std::span<const Token> tokens, UnitId scope, const ParamEnv& env) {
  EvalResult v = eval_tokens(ctx, tokens, scope, env);
  if (!v) return std::move(v.why());
  const Number* n = std::get_if<Number>(&*v);
  if (!n) return undetermined("a string as a bound");
  // A shift by the full 64 bits is undefined in C++, so widths from 64 up take the all-ones mask
  // directly.
  const std::uint64_t mask = n->width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n->width) - 1;
  const std::uint64_t bits = n->bits & mask;
  // The width test keeps `width - 1` from wrapping. A signed 4-bit 1110 has its top bit set, so
  // the bits above the mask are filled with ones and the result is -2; the same bits unsigned give
  // 14.
  if (n->is_signed && n->width != 0 && ((bits >> (n->width - 1)) & 1))
    return static_cast<__int128>(static_cast<std::int64_t>(bits | ~mask));
  return static_cast<__int128>(bits);
}

// The packed ranges from `at` to the end: their total width, saturated at
// the largest 32-bit number.
Answer<std::uint64_t> types_ranges(EvalContext& ctx, std::span<const Token> tokens, std::size_t at, UnitId scope,
                                   const ParamEnv& env) {
  std::uint64_t width = 0;
  bool first = true;
  while (at < tokens.size()) {
    // After the first range another must follow at once or the run must end; a stray token refuses
    // the whole type.
    if (!types_is_punct(tokens[at], "[")) return types_the_type(types_text(tokens));
    const auto close = matching_bracket(tokens, at);
    if (!close) return undetermined("a range");
    Answer<RangeBounds> bounds = range_bounds(ctx, tokens.subspan(at + 1, *close - at - 1), scope, env);
    if (!bounds) return std::move(bounds.why());
    // The distance is taken without regard to direction, so `[7:0]` and `[0:7]` both give 7 and a
    // size of 8. The subtraction is done in 128 bits because two 64-bit bounds can lie further
    // apart than 64 bits hold.
    const __int128 distance = bounds->left > bounds->right ? bounds->left - bounds->right
                                                           : bounds->right - bounds->left;
    const __int128 size = distance + 1;
    // One range beyond the cap is refused with its size, whereas a product of several ranges is
    // clamped to the cap further down.
    if (size > static_cast<__int128>(kTypesMaxWidth)) return undetermined("a range of " + types_int_text(size));
    const std::uint64_t s = static_cast<std::uint64_t>(size);
    // The first range sets the width and later ones multiply it: `[3:0][7:0]` gives 4, then 4 * 8
    // = 32.
    if (first) {
      width = s;
      first = false;
    } else {
      width = std::min<std::uint64_t>(width * s, kTypesMaxWidth);  // both at most 2^32 - 1: no overflow
    }
    at = *close + 1;
  }
  return width;
}

// A typedef's declaration and the tokens of its written type (between
// `typedef` and its name).
struct TypedefText {
  // The unit in `item` is where the typedef was declared. Callers read `written` in that unit, not
  // in the one using the name, since the names inside it belong to the declaration.
  world::ItemRef item;
  // A view into the cached token list and not a copy, so it must not be used after that list is
  // gone.
  std::span<const Token> written;
};

Answer<TypedefText> types_typedef(EvalContext& ctx, std::string_view package, std::string_view name, Span name_span,
                                  UnitId scope) {
  const auto found = resolve_scoped_name_at(ctx, scope, package, name, name_span);
  // An unresolved name is marked Missing, which keeps it apart from a name that resolves to
  // something the evaluator cannot use.
  if (!found) return undetermined("the type `" + std::string(name) + "` is not resolved", UndeterminedKind::Missing);
  const ast::Item& item = world::item(*ctx.world, found->unit, found->item);
  if (item.kind != ast::ItemKind::Typedef) return types_the_type(name);
  const vfs::TokenList file = cached_tokens(ctx, item.span.file);
  if (!file || item.name_span.file != item.span.file) return types_the_type(name);
  const std::span<const Token> all(*file);
  // The binary searches below rely on the file's tokens being ordered by start offset.
  const auto by_start = [](const Token& t, std::uint32_t at) { return t.span.start < at; };
  const auto first = std::lower_bound(all.begin(), all.end(), item.span.start, by_start);
  const auto named = std::lower_bound(all.begin(), all.end(), item.name_span.start, by_start);
  // The tokens must still agree with the declaration's spans. A distance of at least 2 means
  // `typedef` plus one type token, so `written` is never empty; typedef_type reads `written[0]` on
  // the strength of this. The end checks come first because the later tests dereference both
  // iterators.
  if (first == all.end() || named == all.end() || named->span != item.name_span || named - first < 2 ||
      !types_is_keyword(*first, "typedef"))
    return types_the_type(name);
  // For `typedef logic [7:0] word_t;` this keeps `logic [7:0]`.
  return TypedefText{*found, std::span<const Token>(first + 1, named)};
}

// The scoped name starting at `at`: `pkg::name` keeps the package; the index
// of the last name is stored in `last` and `at` moves past the name.
std::string_view types_scoped_name(std::span<const Token> tokens, std::size_t& at, std::size_t& last) {
  // `at` must index an existing token, the first name; it is stepped over without a check.
  const std::size_t first = at;
  last = at++;
  while (at + 1 < tokens.size() && types_is_punct(tokens[at], "::") && tokens[at + 1].kind == TokenKind::Ident) {
    last = at + 1;
    at += 2;
  }
  // Just the two-part form puts the last name two tokens after the first (`pkg`, `::`, `name`). A
  // single name gives an empty package, and the caller still finds the name through `last`.
  return last == first + 2 ? tokens[first].view() : std::string_view();
}

// The width of a packed struct's or union's members, written between the
// braces: the sum of them, or the widest for a union.
Answer<std::uint64_t> types_members(EvalContext& ctx, std::span<const Token> body, bool is_union, UnitId scope,
                                    const ParamEnv& env) {
  std::uint64_t total = 0;
  std::size_t from = 0;
  long level = 0;
  // The loop runs one step past the end so that text after the last ";" is handled as a member
  // too; when nothing follows, that member is empty and is skipped.
  for (std::size_t i = 0; i <= body.size(); ++i) {
    if (i < body.size()) {
      const Token& t = body[i];
      if (t.kind != TokenKind::Punct) continue;
      const std::string_view p = t.view();
      if (p == "(" || p == "[" || p == "{") ++level;
      else if (p == ")" || p == "]" || p == "}") --level;
      // A ";" inside the braces of a nested struct has a level above 0 and does not end the outer
      // member.
      if (level != 0 || p != ";") continue;
    }
    std::span<const Token> member = body.subspan(from, i - from);
    from = i + 1;
    // `rand` and `randc` are no part of the type and add no width.
    while (!member.empty() && (types_is_keyword(member.front(), "rand") || types_is_keyword(member.front(), "randc")))
      member = member.subspan(1);
    if (member.empty()) continue;
    // The names after the type, separated by commas at the outer level.
    std::size_t names = 1;
    // Starts at the member's end, so a declaration with a single name is taken whole as type plus
    // name.
    std::size_t first_comma = member.size();
    long depth = 0;
    for (std::size_t k = 0; k < member.size(); ++k) {
      const Token& t = member[k];
      if (t.kind != TokenKind::Punct) continue;
      const std::string_view p = t.view();
      if (p == "(" || p == "[" || p == "{") ++depth;
      else if (p == ")" || p == "]" || p == "}") --depth;
      else if (p == "," && depth == 0) {
        ++names;
        first_comma = std::min(first_comma, k);
      }
    }
    const std::span<const Token> declared = member.first(first_comma);
    // The last token has to be the member's name with at least one type token before it. `logic a
    // [3:0]` ends in "]" and is refused, because an unpacked dimension has no place in a packed
    // width.
    if (declared.size() < 2 || declared.back().kind != TokenKind::Ident) return undetermined("an unpacked member");
    // Calls back into type_bits, which is how nested structs, enums and typedefs inside a member
    // get their widths.
    Answer<std::uint64_t> width = type_bits(ctx, declared.first(declared.size() - 1), scope, env);
    if (!width) return width;
    // Names in one declaration share its type: `logic [3:0] a, b` counts 4 * 2 = 8 bits.
    const std::uint64_t bits = std::min<std::uint64_t>(*width * names, kTypesMaxWidth);
    // With members `logic [7:0] a;` and `logic [3:0] b;` a struct adds up to 12 bits, while a
    // union stays at 8.
    total = is_union ? std::max(total, bits) : std::min<std::uint64_t>(total + bits, kTypesMaxWidth);
  }
  return total;
}

}  // namespace

// Finds a base width first, skipping signing words, and then multiplies it by the packed ranges
// left over. Nested types and typedefs come back through this function, directly or by way of
// types_members, so the step level is asked before any other work and its refusal ends the
// recursion.
Answer<std::uint64_t> type_bits(EvalContext& ctx, std::span<const Token> tokens, UnitId scope, const ParamEnv& env) {
  StepLevel level(ctx);
  if (level.refusal()) return *level.refusal();
  const std::size_t n = tokens.size();
  // Left unset when no base is written, as in `[7:0]` or `signed [7:0]`; that case is not the same
  // as a base of width 0 and counts one bit per element below.
  std::optional<std::uint64_t> base;
  std::size_t i = 0;
  while (i < n) {
    const Token& t = tokens[i];
    // Signing never changes a width, so it is passed over both before and after the base.
    if (types_is_keyword(t, "signed") || types_is_keyword(t, "unsigned")) {
      ++i;
      continue;
    }
    // Once a base is known, whatever follows other than signing has to be ranges, and types_ranges
    // checks that.
    if (base) break;
    if (types_is_keyword(t, "struct") || types_is_keyword(t, "union")) {
      const bool is_union = t.text == "union";
      ++i;
      if (i >= n || !types_is_keyword(tokens[i], "packed")) return undetermined("an unpacked struct or union");
      ++i;
      while (i < n && (types_is_keyword(tokens[i], "signed") || types_is_keyword(tokens[i], "unsigned"))) ++i;
      if (i >= n || !types_is_punct(tokens[i], "{")) return types_the_type(types_text(tokens));
      const auto close = matching_bracket(tokens, i);
      if (!close) return types_the_type(types_text(tokens));
      Answer<std::uint64_t> members = types_members(ctx, tokens.subspan(i + 1, *close - i - 1), is_union, scope, env);
      if (!members) return members;
      base = *members;
      // Continuing after the brace lets ranges follow the body, as in an array of packed structs.
      i = *close + 1;
      continue;
    }
    if (types_is_keyword(t, "enum")) {
      const std::span<const Token> after = tokens.subspan(i + 1);
      // The tokens between `enum` and the brace are the base type. `enum logic [1:0] {A, B}` is 2
      // bits wide; with nothing there enum_base_type answers 32. The listed names play no part in
      // the width.
      const auto brace = first_open_brace(after);
      if (!brace) return types_the_type(types_text(tokens));
      Answer<TypeInfo> enum_base = enum_base_type(ctx, after.first(*brace), scope, env);
      if (!enum_base) return std::move(enum_base.why());
      // `brace` counts from the token after `enum`, so `i + 1` is added to get back to an index in
      // `tokens`.
      const auto close = matching_bracket(tokens, i + 1 + *brace);
      if (!close) return types_the_type(types_text(tokens));
      base = enum_base->width;
      i = *close + 1;
      continue;
    }
    if (t.kind == TokenKind::Keyword) {
      const auto keyword = type_keyword(t.view());
      if (!keyword) return types_the_type(types_text(tokens));
      base = keyword->width;
      ++i;
      continue;
    }
    if (t.kind == TokenKind::Ident) {
      std::size_t last = i;
      // Moves `i` past the whole path, which is why this branch continues without advancing it.
      const std::string_view package = types_scoped_name(tokens, i, last);
      Answer<TypedefText> typedef_text = types_typedef(ctx, package, tokens[last].view(), tokens[last].span, scope);
      if (!typedef_text) return std::move(typedef_text.why());
      // The typedef's own tokens are read in its declaring unit. A `word_t` of 16 bits used as
      // `word_t [3:0]` sets the base to 16 and the ranges then make it 64.
      Answer<std::uint64_t> named = type_bits(ctx, typedef_text->written, typedef_text->item.unit, env);
      if (!named) return named;
      base = *named;
      continue;
    }
    break;
  }
  if (i == n) {
    // Neither an empty run nor a lone `signed` has a width of its own.
    if (!base) return types_the_type(types_text(tokens));
    return *base;
  }
  Answer<std::uint64_t> ranges = types_ranges(ctx, tokens, i, scope, env);
  if (!ranges) return ranges;
  // Ranges apply to a base of any width here: a base of 8 bits with `[3:0]` gives 32. type_info
  // refuses the same type, since it describes values and not just sizes.
  return std::min<std::uint64_t>(base.value_or(1) * *ranges, kTypesMaxWidth);
}

// Base, signing and ranges are gathered separately and combined at the end, because the signing
// word may stand before or after the base. Kinds without a width (Untyped, String, SignOnly) carry
// 0, so callers have to look at the kind before they use the width.
Answer<TypeInfo> type_info(EvalContext& ctx, std::span<const Token> tokens, UnitId scope, const ParamEnv& env) {
  const std::size_t n = tokens.size();
  if (n == 0) return TypeInfo{0, false, TypeKind::Untyped};
  if (n == 1 && types_is_keyword(tokens[0], "string")) return TypeInfo{0, false, TypeKind::String};

  std::optional<TypeInfo> base;
  // Kept apart from the base so that a written `unsigned` can override a base that is signed by
  // default, as in `int unsigned`.
  std::optional<bool> signing;
  std::size_t i = 0;
  while (i < n) {
    const Token& t = tokens[i];
    if (types_is_keyword(t, "signed") || types_is_keyword(t, "unsigned")) {
      signing = t.text == "signed";
      ++i;
      continue;
    }
    if (t.kind == TokenKind::Keyword) {
      const auto keyword = type_keyword(t.view());
      // Leaving the loop here keeps `i` short of the end. The remainder is then treated as ranges,
      // and as it does not start with "[" the type is refused.
      if (!keyword) break;
      // Two base keywords in a row do not form a type.
      if (base) return types_the_type(types_text(tokens));
      base = *keyword;
      ++i;
      continue;
    }
    if (t.kind == TokenKind::Ident && !base) {
      // A type name, possibly a package path: the last name is the type's.
      std::size_t last = i;
      const std::string_view package = types_scoped_name(tokens, i, last);
      Answer<TypeInfo> named = typedef_type(ctx, tokens[last].view(), tokens[last].span, scope, env, package);
      if (!named) return named;
      // A typedef with ranges is refused whatever its width, even 1 bit, so this test cannot be
      // left to the base width check below.
      if (i < n && types_is_punct(tokens[i], "["))
        return undetermined("the type `" + types_text(tokens) + "` with dimensions");
      base = *named;
      continue;
    }
    break;
  }

  std::uint64_t width = base ? base->width : 1;
  const bool ranged = i < n;
  if (ranged) {
    // Ranges may only widen a one-bit base: `logic [7:0]` becomes 8 bits, but `int [3:0]` would be
    // an array of numbers and is refused.
    if (base && base->width != 1) return types_the_type(types_text(tokens));
    Answer<std::uint64_t> ranges = types_ranges(ctx, tokens, i, scope, env);
    if (!ranges) return std::move(ranges.why());
    width = *ranges;
  }
  // Signing alone is an answer of its own: it tells the caller the sign and leaves the width open.
  if (!base && !ranged) {
    if (!signing) return TypeInfo{0, false, TypeKind::Untyped};
    return TypeInfo{0, *signing, TypeKind::SignOnly};
  }
  // Tested before the narrowing to 32 bits below; `logic [127:0]` stops here with its width in the
  // reason.
  if (width > 64) return undetermined("a " + std::to_string(width) + "-bit type");
  // A written signing wins, then the base's default, and a bare range such as `[3:0]` is unsigned.
  const bool is_signed = signing ? *signing : base ? base->is_signed : false;
  return TypeInfo{static_cast<std::uint32_t>(width), is_signed, base ? base->kind : TypeKind::FourState};
}

Answer<RangeBounds> range_bounds(EvalContext& ctx, std::span<const Token> tokens, UnitId scope, const ParamEnv& env) {
  // Split at the ":" tokens outside brackets.
  std::vector<std::span<const Token>> parts;
  std::size_t from = 0;
  long level = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.kind != TokenKind::Punct) continue;
    const std::string_view s = t.view();
    // Brackets shield inner colons, so `(S ? 7 : 3):0` has one outer ":" and splits into two
    // bounds.
    if (s == "(" || s == "[" || s == "{") ++level;
    else if (s == ")" || s == "]" || s == "}") --level;
    else if (s == ":" && level == 0) {
      parts.push_back(tokens.subspan(from, i - from));
      from = i + 1;
    }
  }
  // The last piece is added without a condition, so `parts` is never empty and `parts[0]` always
  // exists.
  parts.push_back(tokens.subspan(from));
  if (parts.size() == 1) {
    Answer<__int128> size = types_bound(ctx, parts[0], scope, env);
    if (!size) return std::move(size.why());
    if (*size <= 0) return undetermined("a size of " + types_int_text(*size));
    // A single number is a size: `[8]` becomes the bounds 7 and 0.
    return RangeBounds{*size - 1, 0};
  }
  if (parts.size() > 2) return undetermined("a range");
  Answer<__int128> left = types_bound(ctx, parts[0], scope, env);
  if (!left) return std::move(left.why());
  Answer<__int128> right = types_bound(ctx, parts[1], scope, env);
  if (!right) return std::move(right.why());
  // The bounds keep their written order, so left may be the smaller one and users of the result
  // must allow for both directions.
  return RangeBounds{*left, *right};
}

Answer<TypeInfo> typedef_type(EvalContext& ctx, std::string_view name, Span name_span, UnitId scope,
                              const ParamEnv& env, std::string_view package) {
  const std::string quoted(name);
  Answer<TypedefText> typedef_text = types_typedef(ctx, package, name, name_span, scope);
  if (!typedef_text) return std::move(typedef_text.why());
  const std::optional<world::ItemRef> found = typedef_text->item;
  const std::span<const Token> written = typedef_text->written;

  // A chain of typedefs runs from here through type_info and back. type_info takes no level
  // itself, so this check is the one on that path that can end it.
  StepLevel level(ctx);
  if (level.refusal()) return *level.refusal();
  if (types_is_keyword(written[0], "enum")) {
    const std::span<const Token> after = written.subspan(1);
    const auto brace = first_open_brace(after);
    // The base type is read in the typedef's unit. Without a brace the whole rest is taken as the
    // base type.
    return enum_base_type(ctx, after.first(brace.value_or(after.size())), found->unit, env);
  }
  if (types_is_keyword(written[0], "struct")) {
    // A packed struct of at most 64 bits is a number of its width; its
    // members are read through its layout.
    Answer<StructLayout> layout = struct_layout(ctx, written, found->unit, env);
    // The layout's own reason is replaced by one naming the typedef, which is the name the user
    // wrote.
    if (!layout) return undetermined("the struct type `" + quoted + "`");
    return TypeInfo{layout->width, layout->is_signed, TypeKind::FourState};
  }
  if (types_is_keyword(written[0], "union")) return undetermined("the struct or union type `" + quoted + "`");
  Answer<TypeInfo> type = type_info(ctx, written, found->unit, env);
  if (!type) return type;
  // An alias of `string`, or one that gives only a sign, has no width to compute with and is
  // refused.
  if (type->kind != TypeKind::TwoState && type->kind != TypeKind::FourState) return types_the_type(name);
  return type;
}

// Accepts either a typedef name, which it follows until a written struct appears, or the struct
// text itself. Members are collected in order first; their offsets need the total width and are
// filled in at the end.
Answer<StructLayout> struct_layout(EvalContext& ctx, std::span<const Token> tokens, UnitId scope,
                                   const ParamEnv& env) {
  StepLevel level(ctx);
  if (level.refusal()) return *level.refusal();
  const std::size_t n = tokens.size();
  if (n == 0) return undetermined("no struct type");
  if (tokens[0].kind == TokenKind::Ident) {
    std::size_t i = 0;
    std::size_t last = 0;
    const std::string_view package = types_scoped_name(tokens, i, last);
    // The name has to be the entire type, so an array of structs such as `pair_t [1:0]` gets no
    // layout.
    if (i != n) return undetermined("the type `" + types_text(tokens) + "` is no packed struct");
    Answer<TypedefText> typedef_text = types_typedef(ctx, package, tokens[last].view(), tokens[last].span, scope);
    if (!typedef_text) return std::move(typedef_text.why());
    return struct_layout(ctx, typedef_text->written, typedef_text->item.unit, env);
  }
  if (!types_is_keyword(tokens[0], "struct")) return undetermined("the type `" + types_text(tokens) + "` is no packed struct");
  std::size_t i = 1;
  if (i >= n || !types_is_keyword(tokens[i], "packed")) return undetermined("an unpacked struct");
  ++i;
  StructLayout out;
  // Member types are kept as tokens, and this unit is where their names have to be looked up
  // later. Behind a typedef it is the declaring unit, because the recursion passed that one as
  // scope.
  out.unit = scope;
  while (i < n && (types_is_keyword(tokens[i], "signed") || types_is_keyword(tokens[i], "unsigned")))
    out.is_signed = tokens[i++].text == "signed";
  if (i >= n || !types_is_punct(tokens[i], "{")) return types_the_type(types_text(tokens));
  const auto close = matching_bracket(tokens, i);
  // The closing brace must be the last token; dimensions after it would make this an array.
  if (!close || *close + 1 != n) return types_the_type(types_text(tokens));
  const std::span<const Token> body = tokens.subspan(i + 1, *close - i - 1);
  // Each member declaration: a type, then names separated by commas.
  std::size_t from = 0;
  for (std::size_t k = 0; k < body.size(); ++k) {
    if (!types_is_punct(body[k], ";")) {
      // Jumping to the closing bracket hides the ";" tokens of a nested struct from the split.
      if (types_is_punct(body[k], "{") || types_is_punct(body[k], "[") || types_is_punct(body[k], "(")) {
        const auto shut = matching_bracket(body, k);
        if (!shut) return types_the_type(types_text(tokens));
        k = *shut;
      }
      continue;
    }
    std::span<const Token> member = body.subspan(from, k - from);
    from = k + 1;
    while (!member.empty() && (types_is_keyword(member.front(), "rand") || types_is_keyword(member.front(), "randc")))
      member = member.subspan(1);
    // Positions of the declared names within `member`, in ascending order.
    std::vector<std::size_t> names;
    for (std::size_t m = 0; m < member.size(); ++m) {
      if (types_is_punct(member[m], "{") || types_is_punct(member[m], "[") || types_is_punct(member[m], "(")) {
        const auto shut = matching_bracket(member, m);
        if (!shut) return types_the_type(types_text(tokens));
        m = *shut;
      } else if (types_is_punct(member[m], ",")) {
        // The name must stand directly before the comma. In `logic a [2], b` that token is "]", so
        // the member is refused as unpacked.
        if (m == 0 || member[m - 1].kind != TokenKind::Ident) return undetermined("an unpacked member");
        names.push_back(m - 1);
      }
    }
    if (member.size() < 2 || member.back().kind != TokenKind::Ident) return undetermined("an unpacked member");
    names.push_back(member.size() - 1);
    // All names share the tokens before the first one. In `logic [3:0] a, b` the names sit at 6
    // and 8, so the type is the first 6 tokens.
    const std::span<const Token> type = member.first(names.front());
    Answer<std::uint64_t> width = type_bits(ctx, type, scope, env);
    if (!width) return std::move(width.why());
    for (const std::size_t name : names) {
      // Compared in 64 bits before the casts to 32 bits below, so a huge member width cannot be
      // cut down to one that seems to fit.
      if (out.width + *width > 64) return undetermined("a struct wider than 64 bits");
      // The type's tokens are copied, so the layout does not depend on the token list staying
      // alive. The offset 0 is a placeholder until the total is known.
      out.members.push_back(
          StructMember{std::string(member[name].view()), std::vector<Token>(type.begin(), type.end()),
                       static_cast<std::uint32_t>(*width), 0});
      out.width += static_cast<std::uint32_t>(*width);
    }
  }
  if (out.members.empty() || out.width == 0) return types_the_type(types_text(tokens));
  // The first member takes the highest bits. With a 4-bit `a` and then an 8-bit `b` the total is
  // 12, so `a` gets offset 8 and `b` gets 0.
  std::uint32_t below = out.width;
  for (StructMember& m : out.members) {
    below -= m.width;
    m.offset = below;
  }
  return out;
}

bool is_assignment_pattern(std::span<const Token> tokens) {
  // The shortest form, `'{}`, is three tokens. Because the brace opened at 1 must close at the
  // very end, `'{1, 2} + 1` is an expression and not a pattern.
  if (tokens.size() < 3 || !types_is_punct(tokens[0], "'") || !types_is_punct(tokens[1], "{")) return false;
  const auto close = matching_bracket(tokens, 1);
  return close && *close + 1 == tokens.size();
}

// Works in two passes: entries are first assigned to members by position or by name, then each
// member's value is computed and placed at its offset. Values are read in `scope`, where the
// pattern is written, but member types in `layout.unit`, where the struct is declared.
EvalResult eval_struct_pattern(EvalContext& ctx, const StructLayout& layout, std::span<const Token> pattern,
                               UnitId scope, const ParamEnv& env) {
  StepLevel level(ctx);
  if (level.refusal()) return *level.refusal();
  if (!is_assignment_pattern(pattern)) return undetermined("an assignment pattern");
  const std::span<const Token> inner = pattern.subspan(2, pattern.size() - 3);
  // The entries, split at the commas outside brackets.
  std::vector<std::span<const Token>> entries;
  std::size_t from = 0;
  // The extra step at the end stores the last entry, which no comma closes. An empty pattern or a
  // trailing comma therefore leaves an empty entry, refused below.
  for (std::size_t k = 0; k <= inner.size(); ++k) {
    if (k < inner.size()) {
      if (types_is_punct(inner[k], "{") || types_is_punct(inner[k], "[") || types_is_punct(inner[k], "(")) {
        const auto shut = matching_bracket(inner, k);
        if (!shut) return undetermined("an assignment pattern");
        k = *shut;
        continue;
      }
      if (!types_is_punct(inner[k], ",")) continue;
    }
    entries.push_back(inner.subspan(from, k - from));
    from = k + 1;
  }
  // Indexed like `layout.members`; an unset slot falls back to the `default` entry in the second
  // pass.
  std::vector<std::optional<std::span<const Token>>> given(layout.members.size());
  std::optional<std::span<const Token>> fallback;
  std::size_t position = 0;
  bool keyed = false;
  for (const std::span<const Token> entry : entries) {
    if (entry.empty()) return undetermined("an empty pattern entry");
    // The ":" has to be the second token, so a positional `s ? x : y` is not mistaken for a key.
    // Three tokens at least mean the value is never empty.
    if (entry.size() >= 3 && types_is_punct(entry[1], ":") &&
        (entry[0].kind == TokenKind::Ident || types_is_keyword(entry[0], "default"))) {
      keyed = true;
      const std::span<const Token> value = entry.subspan(2);
      if (entry[0].kind == TokenKind::Keyword) {
        fallback = value;
        continue;
      }
      const auto hit = std::find_if(layout.members.begin(), layout.members.end(),
                                    [&](const StructMember& m) { return m.name == entry[0].view(); });
      if (hit == layout.members.end()) return undetermined("`" + std::string(entry[0].view()) + "` is no member");
      // A name given twice keeps its later value.
      given[static_cast<std::size_t>(hit - layout.members.begin())] = value;
      continue;
    }
    // A positional entry after a keyed one has no clear place, and one beyond the last member has
    // none at all.
    if (keyed || position >= layout.members.size()) return undetermined("an assignment pattern");
    given[position++] = entry;
  }
  if (!keyed && position != layout.members.size()) return undetermined("an assignment pattern without every member");
  std::uint64_t bits = 0;
  for (std::size_t k = 0; k < layout.members.size(); ++k) {
    const StructMember& m = layout.members[k];
    const std::optional<std::span<const Token>> written = given[k] ? given[k] : fallback;
    if (!written) return undetermined("`" + m.name + "` has no value in the pattern");
    // A nested pattern needs the member's own layout and recurses; any other value is evaluated to
    // the member's type, so its width and sign rules apply before it is packed.
    EvalResult value = [&]() -> EvalResult {
      if (is_assignment_pattern(*written)) {
        Answer<StructLayout> nested = struct_layout(ctx, m.type, layout.unit, env);
        if (!nested) return std::move(nested.why());
        return eval_struct_pattern(ctx, *nested, *written, scope, env);
      }
      Answer<TypeInfo> type = type_info(ctx, m.type, layout.unit, env);
      if (!type) return std::move(type.why());
      if (type->kind != TypeKind::TwoState && type->kind != TypeKind::FourState)
        return undetermined("the member `" + m.name + "`");
      return eval_tokens_to_type(ctx, *written, scope, env, *type);
    }();
    if (!value) return value;
    const Number* n = std::get_if<Number>(&*value);
    if (!n) return undetermined("a string in a packed struct");
    const std::uint64_t mask = m.width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << m.width) - 1;
    // Masking keeps a member from spilling into the one above it. With the 4-bit `a` = 3 at offset
    // 8 and the 8-bit `b` = 0x21 at offset 0, the result is 0x321.
    bits |= (n->bits & mask) << m.offset;
  }
  return Number{layout.is_signed, layout.width, bits};
}

Answer<TypeInfo> enum_base_type(EvalContext& ctx, std::span<const Token> tokens, UnitId scope, const ParamEnv& env) {
  // SystemVerilog's default enum base is `int`: 32 bits, signed and two-state.
  if (tokens.empty()) return TypeInfo{32, true, TypeKind::TwoState};
  Answer<TypeInfo> type = type_info(ctx, tokens, scope, env);
  if (!type) return type;
  if (type->kind != TypeKind::TwoState && type->kind != TypeKind::FourState)
    return undetermined("an enum's base type");
  return type;
}

// Two kinds of failure stay apart: no value means the target is not a typedef name, so the caller
// may read the cast another way, while an Answer holding a reason means it is a typedef that gives
// no usable type.
std::optional<Answer<TypeInfo>> cast_target(EvalContext& ctx, const EvalExpr& target, UnitId scope,
                                            const ParamEnv& env) {
  const auto* name = target.as<EvalExpr::Name>();
  if (!name || !ctx.world) return std::nullopt;
  const auto found = resolve_callee(ctx, scope, name->name.view(), name->span);
  if (!found || world::item(*ctx.world, found->unit, found->item).kind != ast::ItemKind::Typedef)
    return std::nullopt;
  return typedef_type(ctx, name->name.view(), name->span, scope, env);
}

}  // namespace zandrel::elab
