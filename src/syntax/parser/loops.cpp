// The `for` and `foreach` loops: the two statements that declare names of
// their own. Each opens an unnamed block item whose children are its loop
// variables, so that they are found by name lookup only inside the loop.
#include <algorithm>

#include "syntax/parser/parser.h"

namespace zandrel::parser {

using ast::ContextKind;
using lexer::Token;
using lexer::TokenKind;

namespace {

// Whether the entry of a `for` initialisation at the cursor declares a
// variable: «int i», «var automatic T i», «pkg::T i», «C#(8) c».
bool at_for_declaration(const Parser& p) {
  const Token& t = current(p);
  if (t.kind == TokenKind::Keyword) {
    const std::string_view w = t.view();
    return lexer::is_data_type_keyword(w) || same_text(w, "var") || same_text(w, "automatic");
  }
  if (t.kind != TokenKind::Ident) return false;
  std::size_t i = p.pos + 1;
  while (is_punct(token_at(p, i), "::") && token_at(p, i + 1).kind == TokenKind::Ident) i += 2;
  const Token& after = token_at(p, i);
  return after.kind == TokenKind::Ident || is_punct(after, "#");
}

// The initialisation list of a `for` header, up to the ";" that ends it.
void parse_for_initialisation(Parser& p) {
  bool declared = false;
  std::optional<ast::TypeRef> latest;
  ExprStops comma;
  comma.comma = true;
  for (;;) {
    const bool declaration = at_for_declaration(p);
    // «int i = 0, j = 0»: "j" declares one more variable of the same type.
    const bool continuation = !declaration && declared && current(p).kind == TokenKind::Ident &&
                              is_punct(peek(p), "=");
    if (!declaration && !continuation) {
      parse_assignment(p, true);
    } else {
      if (declaration) {
        declared = true;
        eat_keyword(p, "var");
        eat_keyword(p, "automatic");
        latest.reset();
        if (auto type = parse_type(p, false, ContextKind::kType)) {
          rescan_type_params(p, *type);
          latest = std::move(type->type_ref);
        }
      }
      ItemId variable = ast::kNoItem;
      const Token& name = current(p);
      if (name.kind == TokenKind::Ident) {
        variable = new_item(p, ItemKind::Variable, &name, name.span);
        p.ast.items[variable].declared_type = latest;
        advance(p);
        close_span(p, variable);
      }
      if (at_punct(p, '=')) {
        advance(p);
        parse_expression(p, comma, ContextKind::kPlain, 0);
        if (variable != ast::kNoItem)
          record_assignment(p, ast::AssignmentKind::VariableInitializer, name.span, {}, variable);
      }
    }
    if (!at_punct(p, ',')) return;
    advance(p);
  }
}

// The loop variables of a `foreach` header: «[i, j]», «[, j]», groups in turn.
void parse_loop_variables(Parser& p) {
  static const ast::TypeRef kLoopVariableType{ast::kNoReference, ast::kNoItem, SmallStr("int")};
  while (at_punct(p, '[')) {
    advance(p);
    for (;;) {
      const Token& t = current(p);
      if (t.kind == TokenKind::Ident) {
        const ItemId variable = new_item(p, ItemKind::Variable, &t, t.span);
        ast::Item& item = p.ast.items[variable];
        item.declared_type = kLoopVariableType;
        item.value_text = SmallStr("loop variable");
        advance(p);
      }
      if (!at_punct(p, ',')) break;
      advance(p);
    }
    if (at_punct(p, ']')) {
      advance(p);
      continue;
    }
    parse_expression(p, ExprStops{}, ContextKind::kLenient, 0);
    if (at_punct(p, ']')) advance(p);
  }
}

}  // namespace

void parse_for(Parser& p) {
  const Span keyword = current(p).span;
  advance(p);
  const ItemId block = new_item(p, ItemKind::Block, nullptr, keyword);
  push_scope(p, block);
  if (at_punct(p, '(')) {
    advance(p);
    parse_for_initialisation(p);
    if (at_punct(p, ';')) advance(p);
    parse_expression(p, ExprStops{}, ContextKind::kPlain, 0);
    if (at_punct(p, ';')) advance(p);
    for (;;) {
      parse_assignment(p, true);
      if (!at_punct(p, ',')) break;
      advance(p);
    }
    expect_punct(p, ")");
  }
  nested_statement(p);
  pop_scope(p);
  close_span(p, block);
}

void parse_foreach(Parser& p) {
  const Span keyword = current(p).span;
  advance(p);
  const ItemId block = new_item(p, ItemKind::Block, nullptr, keyword);
  push_scope(p, block);
  parse_foreach_header(p);
  nested_statement(p);
  pop_scope(p);
  close_span(p, block);
}

void parse_foreach_header(Parser& p) {
  if (!at_punct(p, '(')) return;
  advance(p);
  if (current(p).kind == TokenKind::SysIdent && current(p).text == "$root" && is_punct(peek(p), ".")) {
    advance(p);
    advance(p);
  }

  // The array name: its selects are those followed by "."; the bracket
  // groups after its last name are the loop variables.
  ast::ReferencePath row;
  std::uint8_t separator = ast::kSeparatorNone;
  for (;;) {
    const Token& t = current(p);
    if (t.kind != TokenKind::Ident && !is_keyword(t, "this") && !is_keyword(t, "super")) break;
    row.segments.push_back(segment_of(t, row.segments.empty() ? ast::kSeparatorNone : separator));
    advance(p);
    if (is_punct(current(p), ".")) {
      advance(p);
      separator = ast::kSeparatorDot;
      continue;
    }
    if (is_punct(current(p), "::")) {
      advance(p);
      separator = ast::kSeparatorScope;
      continue;
    }
    if (!at_punct(p, '[')) break;
    std::size_t after = p.pos;
    while (is_punct(token_at(p, after), "[")) {
      const std::size_t next = skip_balanced(p, after);
      if (next <= after) break;
      after = next;
    }
    if (!is_punct(token_at(p, after), ".")) break;
    while (at_punct(p, '[') && p.pos < after) {
      advance(p);
      parse_expression(p, ExprStops{}, ContextKind::kPlain, 0);
      if (at_punct(p, ']')) advance(p);
      auto& selects = row.segments.back().selects;
      if (selects < 255) ++selects;
    }
    if (!is_punct(current(p), ".")) break;
    advance(p);
    separator = ast::kSeparatorDot;
  }
  if (!row.segments.empty()) {
    const Context context =
        p.context_override.installed() ? p.context_override : Context{ContextKind::kPlain, 0};
    row.context = context.kind;
    row.owner = context.owner;
    row.scope = current_scope(p);
    p.ast.references.push_back(std::move(row));
  }

  parse_loop_variables(p);
  expect_punct(p, ")");
}

}  // namespace zandrel::parser
