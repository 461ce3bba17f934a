// Interim construct parsers. They keep constraint blocks and the keyword-led
// constructs whose grammar is not in place yet consuming whole constructs
// (through their ";" or their end keyword); each one is replaced by its
// construct parser as that lands.
#include "syntax/parser.h"

namespace zandrel::parser {

using lexer::Token;
using lexer::TokenKind;

void parse_class(Parser& p, Qualifiers, bool, Span) { skip_to_end_keyword(p, "endclass"); }

void parse_constraint(Parser& p, Qualifiers, Span) {
  advance(p);  // "constraint"
  while (!at_eof(p) && !at_punct(p, '{') && !at_punct(p, ';')) {
    const Token& t = current(p);
    if (t.kind == TokenKind::Keyword && (lexer::is_end_keyword(t.view()) || is_item_start_keyword(t.view()))) return;
    advance(p);
  }
  if (at_punct(p, '{')) {
    parse_constraint_block(p);
  } else if (at_punct(p, ';')) {
    advance(p);
  }
}

void parse_covergroup(Parser& p) { skip_to_end_keyword(p, "endgroup"); }

void parse_sequence_or_property(Parser& p, ItemKind, std::string_view end_word) { skip_to_end_keyword(p, end_word); }

std::vector<ast::CheckSection> parse_assertion_expression(Parser& p, bool) {
  // The names are recorded; the sections stay empty.
  parse_paren_expression(p, ast::ContextKind::kPlain);
  return {};
}

void parse_clocking(Parser& p, Span, bool) {
  advance(p);  // "clocking"
  // «default clocking cb;» names a block declared elsewhere.
  if (current(p).kind == TokenKind::Ident && is_punct(peek(p), ";")) {
    advance(p);
    advance(p);
    return;
  }
  skip_to_end_keyword(p, "endclocking");
}

void parse_continuous_assign(Parser& p) { parse_expressions_to_semicolon(p, ast::ContextKind::kLenient); }

void parse_bind(Parser& p) {
  advance(p);
  parse_expressions_to_semicolon(p, ast::ContextKind::kLenient);
}

void parse_modport(Parser& p) {
  advance(p);
  parse_expressions_to_semicolon(p, ast::ContextKind::kLenient);
}

void parse_export(Parser& p) {
  advance(p);
  parse_expressions_to_semicolon(p, ast::ContextKind::kLenient);
}

void parse_default_disable(Parser& p) {
  advance(p);  // "default"
  advance(p);  // "disable"
  advance(p);  // "iff"
  parse_expressions_to_semicolon(p, ast::ContextKind::kLenient);
}

void parse_constraint_item(Parser& p) {
  parse_expression(p, ExprStops{}, ast::ContextKind::kPlain, 0);
  if (at_punct(p, ';')) advance(p);
}

}  // namespace zandrel::parser
