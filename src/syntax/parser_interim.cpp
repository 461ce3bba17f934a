// Interim construct parsers. They keep the item loop, statements and
// constraint blocks consuming whole constructs while the full grammar (item
// dispatcher and declarations, statements, constraints) is not in place; each
// one is replaced by its construct parser as that lands.
#include "syntax/parser.h"

namespace zandrel::parser {

using lexer::Token;
using lexer::TokenKind;

namespace {

// Keywords that open a statement block closed by an end keyword.
bool opens_block(std::string_view w) {
  return w == "begin" || w == "fork" || w == "case" || w == "casex" || w == "casez" || w == "randcase" ||
         w == "randsequence";
}

}  // namespace

void parse_item(Parser& p) {
  skip_attributes(p);
  if (at_punct(p, ';')) {
    advance(p);
    return;
  }
  parse_expressions_to_semicolon(p, ast::ContextKind::kPlain);
}

void parse_statement(Parser& p) {
  // Passes over one statement: up to the ";" that ends it outside brackets
  // and blocks, or the end keyword that closes its outermost block; an "else"
  // right after continues the statement. An end keyword met outside any
  // block belongs to the enclosing construct and is left in place.
  skip_attributes(p);
  int blocks = 0;
  int brackets = 0;
  while (!at_eof(p)) {
    const Token& t = current(p);
    bool finished = false;
    if (t.kind == TokenKind::Keyword) {
      const std::string_view w = t.view();
      if (opens_block(w)) {
        ++blocks;
      } else if (lexer::is_end_keyword(w)) {
        if (blocks == 0) return;
        --blocks;
        if (blocks == 0) {
          advance(p);
          if (is_punct(current(p), ":") &&
              (peek(p).kind == TokenKind::Ident || peek(p).kind == TokenKind::Keyword)) {
            advance(p);
            advance(p);
          }
          if (!eat_keyword(p, "else")) return;
          continue;
        }
      }
    } else if (t.kind == TokenKind::Punct) {
      const std::string_view s = t.view();
      if (s == "(" || s == "[" || s == "{") {
        ++brackets;
      } else if (s == ")" || s == "]" || s == "}") {
        --brackets;
      } else if (s == ";" && blocks == 0 && brackets <= 0) {
        finished = true;
      }
    }
    advance(p);
    if (finished) {
      if (!eat_keyword(p, "else")) return;
      brackets = 0;
    }
  }
}

void parse_constraint_item(Parser& p) {
  parse_expression(p, ExprStops{}, ast::ContextKind::kPlain, 0);
  if (at_punct(p, ';')) advance(p);
}

}  // namespace zandrel::parser
