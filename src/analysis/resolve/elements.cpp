// Unpacked dimensions read from the brackets written after a declaring name
// (or after a typedef's name on its type chain), and the names declared over
// an array: a `foreach` loop variable stands for an index of one dimension
// (the key type of an associative array indexed by a type, else a number),
// the iterator of an array method's `with` clause for an element.
#include <algorithm>
#include <string>
#include <utility>

#include "analysis/resolve/resolve.h"
#include "analysis/resolve/internal.h"

namespace zandrel::resolve {

using ast::ItemKind;
using lexer::TokenKind;

namespace {

// How deeply the types of walked names may lean on one another
// («foreach (w.subs[s]) s.x», `w` itself a loop variable); a name whose array
// is reached through itself ends the walk there.
constexpr std::uint32_t kMaxWalkDepth = 8;
thread_local std::uint32_t walk_depth = 0;

Dimension dimension_of(DimensionKind kind, OptRef key = std::nullopt, SmallStr written = {}) {
  Dimension out;
  out.kind = kind;
  out.key = key;
  out.written = std::move(written);
  return out;
}

bool elements_is_punct(const lexer::Token& token, std::string_view text) { return token.is(TokenKind::Punct, text); }

// The index of the "]" closing the "[" at `open`; none when the list ends first.
std::optional<std::size_t> elements_group_close(std::span<const lexer::Token> tokens, std::size_t open) {
  std::size_t depth = 0;
  for (std::size_t i = open; i < tokens.size(); ++i) {
    if (elements_is_punct(tokens[i], "[")) ++depth;
    else if (elements_is_punct(tokens[i], "]") && --depth == 0) return i;
  }
  return std::nullopt;
}

// «[addr_t]» or «[pkg::key_t]» against «[DEPTH]»: whether the name denotes a
// type, seen from the scope `declaration` is declared in; the type (typedefs
// followed, a type parameter as it is) when it does.
Dimension elements_named(const world::World& world, ItemRef declaration, std::span<const lexer::Token> inside) {
  ast::ReferencePath path;
  path.context = ast::ContextKind::kPlain;
  const ast::Item& item = world::item(world, declaration.unit, declaration.item);
  path.scope = item.has_parent() ? item.parent : 0;
  for (std::size_t i = 0; i < inside.size(); i += 2) {
    if (inside[i].kind != TokenKind::Ident) return dimension_of(DimensionKind::Fixed);
    ast::Segment segment;
    segment.text = SmallStr(inside[i].view());
    segment.separator = i == 0 ? ast::kSeparatorNone : ast::kSeparatorScope;
    path.segments.push_back(std::move(segment));
    if (i + 1 == inside.size()) break;
    if (elements_is_punct(inside[i + 1], "#")) break;  // a specialised class: a type
    if (!elements_is_punct(inside[i + 1], "::")) return dimension_of(DimensionKind::Fixed);
  }
  const OptRef named = resolve_path(world, declaration.unit, path, path.segments.size() - 1);
  if (!named) return dimension_of(DimensionKind::Unknown);
  switch (world::item(world, named->unit, named->item).kind) {
    case ItemKind::Typedef:
      return dimension_of(DimensionKind::Associative, follow_typedef(world, named->unit, named->item));
    case ItemKind::Class:
    case ItemKind::InterfaceClass:
    case ItemKind::TypeParameter:
    case ItemKind::Enum:
    case ItemKind::Struct:
      return dimension_of(DimensionKind::Associative, named);
    default:
      return dimension_of(DimensionKind::Fixed);
  }
}

// The tokens of an index type as written, spaced as in the source.
SmallStr elements_written_text(std::span<const lexer::Token> inside) {
  std::string out;
  for (const lexer::Token& t : inside) {
    if (!out.empty() && (t.flags & (lexer::NEWLINE_BEFORE | lexer::SPACE_BEFORE))) out += ' ';
    out += t.view();
  }
  return SmallStr(out);
}

// The dimension the tokens between its brackets declare.
Dimension elements_group(const world::World& world, ItemRef declaration, std::span<const lexer::Token> inside) {
  if (inside.empty()) return dimension_of(DimensionKind::Dynamic);
  const lexer::Token& first = inside.front();
  if (elements_is_punct(first, "$")) return dimension_of(DimensionKind::Queue);
  if (inside.size() == 1 && elements_is_punct(first, "*")) return dimension_of(DimensionKind::Associative);
  if (first.kind == TokenKind::Keyword && lexer::is_data_type_keyword(first.view()))
    return dimension_of(DimensionKind::Associative, std::nullopt, elements_written_text(inside));
  if (first.kind == TokenKind::Ident) {
    Dimension named = elements_named(world, declaration, inside);
    if (named.kind == DimensionKind::Associative) named.written = elements_written_text(inside);
    return named;
  }
  return dimension_of(DimensionKind::Fixed);
}

// Unpacked dimension `index` (from 0) of those written after the name of
// `declaration`.
Dimension elements_written(const world::World& world, ItemRef declaration, std::uint32_t index) {
  const ast::Item& item = world::item(world, declaration.unit, declaration.item);
  if ((item.flags & ast::ItemFlags::kNotInSource) != 0) return {};
  const vfs::TokenList list = world::file_tokens(world, item.name_span.file);
  if (!list) return {};
  const std::span<const lexer::Token> tokens = *list;
  const auto name = std::lower_bound(tokens.begin(), tokens.end(), item.name_span.start,
                                     [](const lexer::Token& t, std::uint32_t at) { return t.span.start < at; });
  if (name == tokens.end() || name->span.start != item.name_span.start || name->view() != item.name.view()) return {};
  std::size_t at = static_cast<std::size_t>(name - tokens.begin()) + 1;
  for (std::uint32_t group = 0;; ++group) {
    if (at >= tokens.size() || !elements_is_punct(tokens[at], "[")) return {};
    const std::optional<std::size_t> close = elements_group_close(tokens, at);
    if (!close) return {};
    if (group == index) return elements_group(world, declaration, tokens.subspan(at + 1, *close - at - 1));
    at = *close + 1;
  }
}

}  // namespace

Dimension dimension_at(const world::World& world, ItemRef declaration, std::uint32_t index) {
  const session_guard session(world);
  ItemRef current = declaration;
  for (std::uint32_t step = 0; step < kMaxDimensionChain; ++step) {
    const ast::Item& item = world::item(world, current.unit, current.item);
    const std::uint32_t own = ast::unpacked_count(item.flags);
    if (index < own) return elements_written(world, current, index);
    index -= own;
    const OptRef next = dimension_typedef(world, current);
    if (!next) return {};
    current = *next;
  }
  return {};
}

namespace {

// The array a walked name walks, as the row of its walk names it, with the
// row and the row's segment that names the array.
struct WalkedArray {
  ItemRef array;
  const ast::ReferencePath* row = nullptr;
  std::size_t last = 0;
};

std::optional<WalkedArray> elements_array(const world::World& world, UnitId unit, ast::ItemId id,
                                          const ast::ArrayWalk& walk) {
  const Ast& ast = detail::ast_of(world, unit);
  if (walk.array >= ast.references.size()) return std::nullopt;
  const ast::ReferencePath& row = ast.references[walk.array];
  const std::size_t written = walk.element ? 2 : 1;
  if (row.segments.size() < written) return std::nullopt;
  const std::size_t last = row.segments.size() - written;
  const OptRef array = resolve_path(world, unit, row, last);
  if (!array || *array == ItemRef{unit, id}) return std::nullopt;
  return WalkedArray{*array, &row, last};
}

}  // namespace

std::optional<Dimension> walked_dimension(const world::World& world, UnitId unit, ast::ItemId id) {
  const ast::ArrayWalk* walk = world::item(world, unit, id).walk();
  if (!walk || walk->element || walk_depth >= kMaxWalkDepth) return std::nullopt;
  detail::CounterRestore restore(walk_depth, walk_depth);
  ++walk_depth;
  const std::optional<WalkedArray> walked = elements_array(world, unit, id, *walk);
  if (!walked) return std::nullopt;
  return dimension_at(world, walked->array, walk->dimension);
}

OptRef walked_type(const world::World& world, UnitId unit, ast::ItemId id) {
  const ast::ArrayWalk* walk = world::item(world, unit, id).walk();
  if (!walk) return std::nullopt;
  if (!walk->element) {
    const std::optional<Dimension> dimension = walked_dimension(world, unit, id);
    return dimension ? dimension->key : std::nullopt;
  }
  if (walk_depth >= kMaxWalkDepth) return std::nullopt;
  detail::CounterRestore restore(walk_depth, walk_depth);
  ++walk_depth;
  const std::optional<WalkedArray> walked = elements_array(world, unit, id, *walk);
  if (!walked) return std::nullopt;
  const ItemRef& array = walked->array;
  // An element: what the array's type names once its last dimension is
  // walked. Where that rests on a guessed binding of a type parameter, the
  // parameter itself, which those who read members through it bind again
  // (and know to be a guess).
  const RowScope scope = row_member_scope_checked(world, unit, *walked->row, walked->last);
  if (dimension_count(world, array.unit, array.item) + scope.bound_dimensions != walk->dimension + 1)
    return std::nullopt;
  if (scope.guessed) return member_scope_of(world, array.unit, array.item);
  return scope.scope;
}

}  // namespace zandrel::resolve
