// Class and interface class declarations: lifetime, name, parameter ports,
// the extends list with constructor arguments, the implements list and the
// body, whose members are ordinary items of the class scope.
#include "base/panic.h"
#include "syntax/parser/parser.h"

namespace zandrel::parser {

using ast::ContextKind;
using ast::ItemFlags;
using lexer::Token;
using lexer::TokenKind;

namespace {

// Reads one base type (class-scope row, parameter values scanned after it);
// the first one of the extends list becomes the class's base, the others
// are appended to its extra bases.
void read_base_type(Parser& p, ItemId cls, bool first) {
  auto type = parse_type(p, false, ContextKind::kClassScope);
  if (!type) return;
  rescan_type_params(p, *type);
  ast::ItemExtras& extras = checked_at(p.ast.items, cls).extras();
  if (first) {
    extras.base = std::move(type->type_ref);
  } else {
    extras.extra_bases.push_back(std::move(type->type_ref));
  }
}

}  // namespace

void parse_class(Parser& p, Qualifiers qualifiers, bool interface_class, Span start) {
  advance(p);  // "class"
  while (at_keyword(p, "static") || at_keyword(p, "automatic")) advance(p);

  const Token& name = current(p);
  if (name.kind != TokenKind::Ident) {
    syntax_error_str(p, name.span, "Expected class name");
    skip_past_semicolon(p);
    return;
  }
  const ItemId cls = new_item(p, interface_class ? ItemKind::InterfaceClass : ItemKind::Class, &name, start);
  advance(p);
  checked_at(p.ast.items, cls).flags |= qualifiers & ItemFlags::kVirtual;
  push_scope(p, cls);

  if (is_punct(current(p), "#") && is_punct(peek(p), "(")) {
    advance(p);
    parse_parameter_ports(p);
  }

  if (eat_keyword(p, "extends")) {
    bool first = true;
    for (;;) {
      read_base_type(p, cls, first);
      first = false;
      if (at_punct(p, '(')) {
        advance(p);
        parse_expression_then_close_paren(p, ContextKind::kPlain);
      }
      if (!at_punct(p, ',')) break;
      advance(p);
    }
  }

  if (eat_keyword(p, "implements")) {
    for (;;) {
      read_base_type(p, cls, false);
      if (!at_punct(p, ',')) break;
      advance(p);
    }
  }

  expect_punct(p, ";");
  parse_item_list(p, "endclass");
  pop_scope(p);
  close_span(p, cls);
}

}  // namespace zandrel::parser
