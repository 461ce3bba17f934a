// Port declarations written as body items («input a; output [3:0] b;») and
// the old-style argument declarations of tasks and functions. A declaration
// whose name a non-ANSI header listed completes that header port instead of
// making a second item; a lenient reference row stays at the header's name.
#include <algorithm>

#include <boost/unordered/unordered_flat_map.hpp>

#include "base/panic.h"
#include "syntax/parser/parser.h"

namespace zandrel::parser {

using ast::ContextKind;
using ast::ItemFlags;
using lexer::Token;
using lexer::TokenKind;

namespace {

// The port-name map for (current scope, kind), rebuilt from the scope's
// children of that kind when the last declaration was for another pair.
PortCache& port_cache_for(Parser& p, ItemKind kind) {
  PortCache& cache = p.port_cache;
  const ItemId scope = current_scope(p);
  const auto kind_byte = static_cast<std::uint8_t>(kind);
  if (cache.scope == scope && cache.kind == kind_byte) return cache;
  cache.scope = scope;
  cache.kind = kind_byte;
  cache.names.clear();
  // The scopes that an item boundary of the outermost list or of a package
  // in it leaves open.
  if (scope == p.scopes.front() ||
      (p.scopes.size() >= 2 && scope == p.scopes[1] && checked_at(p.ast.items, scope).kind == ItemKind::Package))
    ++p.outer_port_reads;
  for (const ItemId child : checked_at(p.ast.items, scope).children) {
    const ast::Item& item = p.ast.items[child];
    if (item.kind == kind) cache.names.try_emplace(item.name, child);
  }
  return cache;
}

// Moves an item found in the cache to the declaration: a reference row keeps
// the name where it was written first.
void complete_port(Parser& p, ItemId id, const Token& name, Span start) {
  ast::Item& item = p.ast.items[id];
  ast::Segment segment;
  segment.text = name.text;
  segment.span = item.name_span;
  segment.from_macro = (item.flags & ItemFlags::kNotInSource) != 0;
  ast::ReferencePath row;
  row.segments.push_back(std::move(segment));
  row.context = ContextKind::kLenient;
  row.scope = current_scope(p);
  p.ast.references.push_back(std::move(row));

  item.name_span = name.span;
  if (start.file == name.span.file) {
    item.span = Span{start.file, std::min(start.start, name.span.start), std::max(start.end, name.span.end)};
  } else {
    item.span = start;
  }
}

}  // namespace

void parse_port_declarations(Parser& p) {
  const Span start = current(p).span;
  const ast::Direction direction = port_direction(p);
  if (direction == ast::Direction::ConstRef) advance(p);
  advance(p);
  const Token& t = current(p);
  if (t.kind == TokenKind::Keyword && (lexer::is_net_type_keyword(t.view()) || t.view() == "var")) advance(p);

  std::optional<ast::TypeRef> type;
  if (!ident_is_declared_name(p)) {
    if (auto read = parse_type(p, true, ContextKind::kType)) {
      rescan_type_params(p, *read);
      type = std::move(read->type_ref);
    }
  }
  const ItemKind scope_kind = checked_at(p.ast.items, current_scope(p)).kind;
  const ItemKind kind =
      scope_kind == ItemKind::Function || scope_kind == ItemKind::Task ? ItemKind::Argument : ItemKind::Port;

  ExprStops comma;
  comma.comma = true;
  for (;;) {
    const Token& name = current(p);
    if (name.kind != TokenKind::Ident) {
      syntax_error_str(p, name.span, "Expected port name");
      parse_expressions_to_semicolon(p, ContextKind::kLenient);
      return;
    }
    advance(p);
    PortCache& cache = port_cache_for(p, kind);
    ItemId id;
    if (const auto found = cache.names.find(name.view()); found != cache.names.end()) {
      id = found->second;
      complete_port(p, id, name, start);
    } else {
      id = new_item(p, kind, &name, start);
      cache.names.try_emplace(name.text, id);
    }
    {
      ast::Item& item = p.ast.items[id];
      item.direction = direction;
      if (type) item.declared_type = type;
    }
    parse_unpacked_dimensions(p, id);
    if (at_punct(p, '=')) {
      advance(p);
      parse_expression(p, comma, ContextKind::kPlain, 0);
    }
    close_span(p, id);
    if (at_punct(p, ',')) {
      advance(p);
      continue;
    }
    expect_punct(p, ";");
    return;
  }
}

}  // namespace zandrel::parser
