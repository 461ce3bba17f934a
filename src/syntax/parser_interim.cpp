// Interim construct parsers. They keep statements, constraint blocks and the
// keyword-led constructs whose grammar is not in place yet consuming whole
// constructs (through their ";" or their end keyword); each one is replaced
// by its construct parser as that lands.
#include <algorithm>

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

void parse_expression_statement(Parser& p) { parse_expressions_to_semicolon(p, ast::ContextKind::kPlain); }

void parse_class(Parser& p, Qualifiers, bool, Span) { skip_to_end_keyword(p, "endclass"); }

void parse_subroutine(Parser& p, Qualifiers qualifiers, Span) {
  // A prototype has no body to pass over.
  if (qualifiers & (Qualifier::kPure | Qualifier::kExtern)) {
    advance(p);
    skip_past_semicolon(p);
    return;
  }
  skip_to_end_keyword(p, at_keyword(p, "task") ? "endtask" : "endfunction");
}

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

void parse_import(Parser& p) {
  advance(p);
  skip_past_semicolon(p);
}

void parse_port_declarations(Parser& p) {
  if (at_keyword(p, "const")) advance(p);
  advance(p);
  parse_expressions_to_semicolon(p, ast::ContextKind::kLenient);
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

void parse_formal_arguments(Parser& p) {
  if (at_punct(p, '(')) p.pos = std::max(p.pos, skip_balanced(p, p.pos));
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
