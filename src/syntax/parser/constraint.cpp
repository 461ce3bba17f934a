// Constraint declarations and constraint items. Expressions are only scanned
// for names: the constraint forms are told apart just far enough to find
// where each item ends, to open a scope for `foreach`, and to record the
// names of «solve ... before ...».
#include <algorithm>

#include "base/panic.h"
#include "syntax/parser/parser.h"

namespace zandrel::parser {

using ast::ContextKind;
using ast::ItemFlags;
using lexer::Token;
using lexer::TokenKind;

namespace {

// «solve a, b before c [hard];» with the cursor on "solve".
void parse_solve_before(Parser& p) {
  advance(p);  // "solve"
  bool before_seen = false;
  while (!at_eof(p)) {
    const Token& t = current(p);
    if (is_punct(t, ";") || is_punct(t, "}") || is_end_keyword_token(t)) break;
    if (t.kind == TokenKind::Ident) {
      // «before b hard;»: `hard` is the solve-before modifier, not a name.
      if (before_seen && same_text(t.text, "hard") && is_punct(peek(p), ";")) {
        advance(p);
        continue;
      }
      parse_reference(p, ContextKind::kPlain, 0);
      continue;
    }
    if (is_keyword(t, "before")) before_seen = true;
    advance(p);
  }
  if (at_punct(p, ';')) advance(p);
}

// «foreach (arr[i]) item» with the cursor on "foreach": the loop variables
// live in an unnamed block around the body.
void parse_constraint_foreach(Parser& p) {
  const Span keyword = current(p).span;
  advance(p);
  const ItemId block = new_item(p, ItemKind::Block, nullptr, keyword);
  push_scope(p, block);
  parse_foreach_header(p);
  parse_constraint_item(p);
  pop_scope(p);
  close_span(p, block);
}

void parse_constraint_item_at_depth(Parser& p) {
  if (at_keyword(p, "if")) {
    advance(p);
    if (at_punct(p, '(')) {
      advance(p);
      parse_expression_then_close_paren(p, ContextKind::kPlain);
    }
    parse_constraint_item(p);
    if (eat_keyword(p, "else")) parse_constraint_item(p);
    return;
  }
  if (at_keyword(p, "foreach")) {
    parse_constraint_foreach(p);
    return;
  }
  bool prefixed = false;
  if (at_keyword(p, "soft")) {
    advance(p);
    if (at_keyword(p, "foreach") || at_keyword(p, "if")) {
      parse_constraint_item(p);
      return;
    }
    prefixed = true;
  }
  if (at_keyword(p, "solve")) {
    parse_solve_before(p);
    return;
  }
  if (at_keyword(p, "disable") && is_keyword(peek(p), "soft")) {
    advance(p);
    parse_expressions_to_semicolon(p, ContextKind::kPlain);
    return;
  }
  if (at_keyword(p, "unique")) {
    // The "{" list that follows is scanned as part of the expression.
    advance(p);
    prefixed = true;
  }
  if (!prefixed && at_punct(p, '{')) {
    parse_constraint_block(p);
    return;
  }
  // An expression constraint; distributions, set membership and implications
  // without a "{" list on the right are single expressions.
  ExprStops stops;
  stops.implication_brace = true;
  parse_expression(p, stops, ContextKind::kPlain, 0);
  if (is_punct(current(p), "->") && is_punct(peek(p), "{")) {
    advance(p);
    parse_constraint_block(p);
  } else if (at_punct(p, ';')) {
    advance(p);
  }
}

}  // namespace

void parse_constraint(Parser& p, Qualifiers qualifiers, Span start) {
  advance(p);  // "constraint"

  ReferenceId qualifier = ast::kNoReference;
  if (current(p).kind == TokenKind::Ident && is_punct(peek(p), "::")) {
    qualifier = push_name_row(p, current(p), ContextKind::kType);
    advance(p);
    advance(p);
  }

  const Token& name = current(p);
  if (name.kind != TokenKind::Ident) {
    syntax_error_str(p, name.span, "Expected constraint name");
    parse_expressions_to_semicolon(p, ContextKind::kLenient);
    return;
  }
  const ItemId id = new_item(p, ItemKind::Constraint, &name, start);
  advance(p);
  {
    ast::Item& item = checked_at(p.ast.items, id);
    item.flags |= qualifiers;
    if (qualifier != ast::kNoReference) item.flags |= ItemFlags::kOutOfBlock;
    if (qualifier != ast::kNoReference) item.extras().qualifier = qualifier;
  }

  if (at_punct(p, ';')) {
    advance(p);
    checked_at(p.ast.items, id).flags |= ItemFlags::kPrototype;
    close_span(p, id);
    return;
  }

  push_scope(p, id);
  if (at_punct(p, '{')) {
    parse_constraint_block(p);
  } else {
    syntax_error_str(p, current(p).span, "Expected '{'");
  }
  pop_scope(p);
  close_span(p, id);
}

void parse_constraint_item(Parser& p) {
  if (p.depth >= kNestingLimit) {
    report_nesting(p, current(p).span, kConstraintsTooDeep);
    if (at_punct(p, '{')) {
      p.pos = std::max(p.pos + 1, skip_balanced(p, p.pos));
    } else {
      advance(p);
    }
    return;
  }
  DepthGuard guard(p.depth);
  parse_constraint_item_at_depth(p);
}

}  // namespace zandrel::parser
