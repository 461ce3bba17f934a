// Package imports («import p::*;», «import p::a, q::b;») add `Import`
// records to the scope they are written in and record the package and item
// names as references; DPI imports («import "DPI-C" function int f(int a);»)
// declare a subroutine prototype.
#include "base/panic.h"
#include "syntax/parser/parser.h"

namespace zandrel::parser {

using ast::ContextKind;
using ast::ItemFlags;
using lexer::Token;
using lexer::TokenKind;

void push_package_rows(Parser& p, const Token& package, const Token* member) {
  push_name_row(p, package, ContextKind::kPackageName);
  if (!member) return;
  ast::ReferencePath row;
  row.segments.push_back(segment_of(package, ast::kSeparatorNone));
  row.segments.push_back(segment_of(*member, ast::kSeparatorScope));
  row.context = ContextKind::kPackageScoped;
  row.scope = current_scope(p);
  p.ast.references.push_back(std::move(row));
}

namespace {

// «import "DPI-C" [context | pure] [c_name =] function ...;» after "import".
void parse_dpi_import(Parser& p) {
  advance(p);  // the string literal
  while (at_keyword(p, "context") || at_keyword(p, "pure")) advance(p);
  if (current(p).kind == TokenKind::Ident && is_punct(peek(p), "=")) {
    advance(p);
    advance(p);
  }
  if (at_keyword(p, "function") || at_keyword(p, "task")) {
    parse_subroutine(p, ItemFlags::kDpiImport | ItemFlags::kPrototype, current(p).span);
    return;
  }
  parse_expressions_to_semicolon(p, ContextKind::kLenient);
}

}  // namespace

void parse_import(Parser& p) {
  advance(p);  // "import"
  if (current(p).kind == TokenKind::String) {
    parse_dpi_import(p);
    return;
  }
  for (;;) {
    const Token& package = current(p);
    if (package.kind != TokenKind::Ident) {
      syntax_error_str(p, package.span, "Expected package name");
      parse_expressions_to_semicolon(p, ContextKind::kLenient);
      return;
    }
    advance(p);
    const Token* member = nullptr;
    if (is_punct(current(p), "::")) {
      advance(p);
      if (current(p).kind == TokenKind::Ident) {
        member = &current(p);
        advance(p);
      } else if (at_punct(p, '*')) {
        advance(p);
      } else {
        syntax_error_str(p, current(p).span, "Expected '*' or an item name");
      }
    } else {
      expect_punct(p, "::");
    }

    push_package_rows(p, package, member);
    ast::Import record;
    record.package = package.text;
    if (member) record.member = member->text;
    record.span = package.span;
    checked_at(p.ast.items, current_scope(p)).extras().imports.push_back(std::move(record));

    if (!at_punct(p, ',')) break;
    advance(p);
  }
  expect_punct(p, ";");
}

}  // namespace zandrel::parser
