// Completion after a name whose unpacked dimensions are not all selected: the
// elements' members are out of reach there (they need a select first), the
// array's own methods are not. Which methods depends on the kind of the first
// open dimension, read from the bracket group written after the declaring
// name (or after a typedef's name on its type chain).
#include <algorithm>

#include "analysis/ide/completion/completion.h"
#include "analysis/resolve/resolve.h"

namespace zandrel::completion {

namespace {

using ast::ItemKind;
using lexer::TokenKind;

bool arrays_is_punct(const lexer::Token& token, std::string_view text) { return token.is(TokenKind::Punct, text); }

// IEEE 1800 7.10: the queue's own methods.
constexpr std::string_view kQueueMethods[] = {"size",     "insert",    "delete",    "pop_front",
                                              "pop_back", "push_front", "push_back"};
// 7.9: those of an associative array.
constexpr std::string_view kAssociativeMethods[] = {"num", "size", "delete", "exists", "first", "last", "next", "prev"};
// 7.5: those of a dynamic array.
constexpr std::string_view kDynamicMethods[] = {"size", "delete"};
// 7.12.2: the ordering methods, for every unpacked array but an associative one.
constexpr std::string_view kOrderingMethods[] = {"reverse", "sort", "rsort", "shuffle"};
// 7.12.1 and 7.12.3: the locator and reduction methods of every unpacked array.
constexpr std::string_view kLocatorAndReductionMethods[] = {
    "find", "find_index", "find_first", "find_first_index", "find_last", "find_last_index", "min", "max",
    "unique", "unique_index", "sum", "product", "and", "or", "xor"};

// The index of the "]" closing the "[" at `open`; none when the list ends first.
std::optional<std::size_t> arrays_group_close(std::span<const lexer::Token> tokens, std::size_t open) {
  std::size_t depth = 0;
  for (std::size_t i = open; i < tokens.size(); ++i) {
    if (arrays_is_punct(tokens[i], "[")) ++depth;
    else if (arrays_is_punct(tokens[i], "]") && --depth == 0) return i;
  }
  return std::nullopt;
}

// «[addr_t]» or «[pkg::key_t]» against «[DEPTH]»: whether the name denotes a
// type, seen from the scope `declaration` is declared in.
DimensionKind arrays_named_kind(const world::World& world, world::ItemRef declaration,
                                std::span<const lexer::Token> inside) {
  ast::ReferencePath path;
  path.context = ast::ContextKind::kPlain;
  const ast::Item& item = world::item(world, declaration.unit, declaration.item);
  path.scope = item.has_parent() ? item.parent : 0;
  for (std::size_t i = 0; i < inside.size(); i += 2) {
    if (inside[i].kind != TokenKind::Ident) return DimensionKind::Fixed;
    ast::Segment segment;
    segment.text = SmallStr(inside[i].view());
    segment.separator = i == 0 ? ast::kSeparatorNone : ast::kSeparatorScope;
    path.segments.push_back(std::move(segment));
    if (i + 1 == inside.size()) break;
    if (arrays_is_punct(inside[i + 1], "#")) break;  // a specialised class: a type
    if (!arrays_is_punct(inside[i + 1], "::")) return DimensionKind::Fixed;
  }
  const resolve::OptRef named = resolve::resolve_path(world, declaration.unit, path, path.segments.size() - 1);
  if (!named) return DimensionKind::Unknown;
  switch (world::item(world, named->unit, named->item).kind) {
    case ItemKind::Class:
    case ItemKind::InterfaceClass:
    case ItemKind::Typedef:
    case ItemKind::TypeParameter:
    case ItemKind::Enum:
    case ItemKind::Struct:
      return DimensionKind::Associative;
    default:
      return DimensionKind::Fixed;
  }
}

// The kind of the tokens between a dimension's brackets.
DimensionKind arrays_group_kind(const world::World& world, world::ItemRef declaration,
                                std::span<const lexer::Token> inside) {
  if (inside.empty()) return DimensionKind::Dynamic;
  const lexer::Token& first = inside.front();
  if (arrays_is_punct(first, "$")) return DimensionKind::Queue;
  if (inside.size() == 1 && arrays_is_punct(first, "*")) return DimensionKind::Associative;
  if (first.kind == TokenKind::Keyword && lexer::is_data_type_keyword(first.view())) return DimensionKind::Associative;
  if (first.kind == TokenKind::Ident) return arrays_named_kind(world, declaration, inside);
  return DimensionKind::Fixed;
}

// The kind of unpacked dimension `index` (from 0) of those written after the
// name of `declaration`.
DimensionKind arrays_written_kind(const world::World& world, world::ItemRef declaration, std::uint32_t index) {
  const ast::Item& item = world::item(world, declaration.unit, declaration.item);
  if ((item.flags & ast::ItemFlags::kNotInSource) != 0) return DimensionKind::Unknown;
  const vfs::TokenList list = world::file_tokens(world, item.name_span.file);
  if (!list) return DimensionKind::Unknown;
  const std::span<const lexer::Token> tokens = *list;
  const auto name = std::lower_bound(tokens.begin(), tokens.end(), item.name_span.start,
                                     [](const lexer::Token& t, std::uint32_t at) { return t.span.start < at; });
  if (name == tokens.end() || name->span.start != item.name_span.start || name->view() != item.name.view())
    return DimensionKind::Unknown;
  std::size_t at = static_cast<std::size_t>(name - tokens.begin()) + 1;
  for (std::uint32_t group = 0;; ++group) {
    if (at >= tokens.size() || !arrays_is_punct(tokens[at], "[")) return DimensionKind::Unknown;
    const std::optional<std::size_t> close = arrays_group_close(tokens, at);
    if (!close) return DimensionKind::Unknown;
    if (group == index) return arrays_group_kind(world, declaration, tokens.subspan(at + 1, *close - at - 1));
    at = *close + 1;
  }
}

}  // namespace

DimensionKind dimension_kind(const world::World& world, world::ItemRef declaration, std::uint32_t index) {
  const resolve::session_guard session(world);
  world::ItemRef current = declaration;
  for (std::uint32_t step = 0; step < resolve::kMaxDimensionChain; ++step) {
    const ast::Item& item = world::item(world, current.unit, current.item);
    const std::uint32_t own = ast::unpacked_count(item.flags);
    if (index < own) return arrays_written_kind(world, current, index);
    index -= own;
    const resolve::OptRef next = resolve::dimension_typedef(world, current);
    if (!next) return DimensionKind::Unknown;
    current = *next;
  }
  return DimensionKind::Unknown;
}

std::vector<CompletionItem> array_method_items(DimensionKind kind) {
  std::vector<CompletionItem> items;
  const auto add = [&](std::span<const std::string_view> names, std::string_view detail) {
    for (const std::string_view name : names) items.push_back(builtin_method_item(name, detail));
  };
  switch (kind) {
    case DimensionKind::Queue:
      add(kQueueMethods, "queue method");
      break;
    case DimensionKind::Associative:
      add(kAssociativeMethods, "associative array method");
      break;
    case DimensionKind::Dynamic:
      add(kDynamicMethods, "dynamic array method");
      break;
    case DimensionKind::Fixed:
    case DimensionKind::Unknown:
      break;
  }
  if (kind != DimensionKind::Associative && kind != DimensionKind::Unknown)
    add(kOrderingMethods, "array method");
  add(kLocatorAndReductionMethods, "array method");
  return items;
}

}  // namespace zandrel::completion
