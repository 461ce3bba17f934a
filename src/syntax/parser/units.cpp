// Design units: modules, interfaces, programs, checkers and packages, with
// their headers (lifetime, name, imports, parameter port list, ANSI and
// non-ANSI port lists) and their bodies up to the closing keyword.
#include <utility>

#include <fmt/core.h>

#include "syntax/parser/parser.h"

namespace zandrel::parser {

using ast::ContextKind;
using ast::ItemFlags;
using lexer::Token;
using lexer::TokenKind;

namespace {

// Supplies the noun for the "Expected ... name" message; a kind without a case of its own reads as
// "module".
std::string_view unit_word(ItemKind kind) {
  switch (kind) {
    case ItemKind::Interface:
      return "interface";
    case ItemKind::Program:
      return "program";
    case ItemKind::Package:
      return "package";
    case ItemKind::Checker:
      return "checker";
    default:
      return "module";
  }
}

// Applied to the token after an identifier: one of these means that the identifier is the port's
// own name and not its type. "[" is left out because it can follow either one, so the caller looks
// further ahead there.
bool at_bare_name_end(const Token& t) {
  return is_punct(t, ")") || is_punct(t, ",") || is_punct(t, ";") || is_punct(t, "=");
}

// Enters a header port in the port-name cache when the cache already holds
// the ports of this scope, so that body declarations find it.
void remember_port(Parser& p, ItemId id) {
  auto& cache = p.port_cache;
  // The cache holds names of one scope and one kind at a time; adding a port while it describes
  // another would mix two scopes.
  if (cache.scope != current_scope(p) || cache.kind != static_cast<std::uint8_t>(ItemKind::Port)) return;
  // For a repeated name the first port stays in the cache.
  cache.names.try_emplace(p.ast.items[id].name, id);
}

// The port list of a header; the cursor is on "(".
void parse_port_list(Parser& p) {
  advance(p);
  // Direction and type carry over from port to port: in "input logic [7:0] a, b" the name b gets
  // both from a.
  ast::Direction direction = ast::Direction::None;
  std::optional<ast::TypeRef> remembered;
  // Expressions in the list have to end at a comma, or one port's default would run into the next
  // port.
  ExprStops comma;
  comma.comma = true;
  for (;;) {
    if (at_list_end(p)) return;
    const Span start = current(p).span;
    const ast::Direction given = port_direction(p);
    if (given != ast::Direction::None) {
      // "const ref" is two tokens, so it needs one advance more than the other directions.
      if (given == ast::Direction::ConstRef) advance(p);
      advance(p);
      direction = given;
      // A new direction drops the carried type: in "input logic a, output b" the port b has no
      // declared type.
      remembered.reset();
    }

    if (given == ast::Direction::None && at_punct(p, '{')) {
      // A concatenation «{a, b}» of a non-ANSI list: a port without a name.
      parse_expression(p, comma, ContextKind::kLenient, 0);
    } else if (is_punct(current(p), ".") && peek(p).kind == TokenKind::Ident) {
      // An explicit port «.name(expression)».
      advance(p);
      // The name token is handed over before the cursor leaves it. Such a port takes the carried
      // direction but no type, and it is not entered in the port-name cache.
      const ItemId id = new_item(p, ItemKind::Port, &current(p), start);
      p.ast.items[id].direction = direction;
      advance(p);
      if (at_punct(p, '(')) {
        advance(p);
        parse_expression_then_close_paren(p, ContextKind::kLenient);
      }
      close_span(p, id);
    } else {
      bool net = false;
      bool bare = false;
      std::optional<ast::TypeRef> type;
      const Token& t = current(p);
      if (t.kind == TokenKind::Keyword && lexer::is_net_type_keyword(t.view())) {
        advance(p);
        net = true;
      }
      eat_keyword(p, "var");
      const Token& u = current(p);
      // A generic interface port has no type name to look up, so its type is built by hand as
      // text: "interface.mp p" gives "interface.mp".
      if (is_keyword(u, "interface")) {
        advance(p);
        std::string text = "interface";
        if (is_punct(current(p), ".") && peek(p).kind == TokenKind::Ident) {
          advance(p);
          text += ".";
          text += current(p).view();
          advance(p);
        }
        type = ast::TypeRef{ast::kNoReference, ast::kNoItem, SmallStr(text)};
      } else if (u.kind == TokenKind::Ident && at_bare_name_end(peek(p))) {
        bare = true;
      } else if (u.kind == TokenKind::Ident && is_punct(peek(p), "[")) {
        // "a [3:0]" is a port with unpacked dimensions, "g_t [3:0] a" a type with packed ones. The
        // scan skips the bracket groups, and an identifier behind them means a type. The max makes
        // the index grow even if skip_balanced stays where it is.
        std::size_t i = p.pos + 1;
        while (is_punct(token_at(p, i), "[")) i = std::max(i + 1, skip_balanced(p, i));
        if (token_at(p, i).kind == TokenKind::Ident) {
          if (auto read = parse_type(p, true, ContextKind::kType)) {
            rescan_type_params(p, *read);
            type = std::move(read->type_ref);
          }
        } else {
          bare = true;
        }
      } else {
        if (auto read = parse_type(p, true, ContextKind::kType)) {
          rescan_type_params(p, *read);
          type = std::move(read->type_ref);
        }
      }
      // A type written here becomes the one to carry on. A bare name takes the carried type when a
      // direction is in force or a net keyword stands before it, so the names of a plain list "(a,
      // b)" stay untyped.
      if (type) {
        remembered = type;
      } else if (bare && (direction != ast::Direction::None || net)) {
        type = remembered;
      }

      const Token& name = current(p);
      if (name.kind == TokenKind::Ident) {
        advance(p);
        const ItemId id = new_item(p, ItemKind::Port, &name, start);
        p.ast.items[id].direction = direction;
        p.ast.items[id].declared_type = type;
        remember_port(p, id);
        parse_unpacked_dimensions(p, id);
        if (at_punct(p, '=')) {
          advance(p);
          parse_expression(p, comma, ContextKind::kPlain, 0);
        }
        close_span(p, id);
      } else {
        // After the error an expression is read up to the next comma, so that the ports behind it
        // are still parsed.
        syntax_error_str(p, name.span, "Expected port name");
        parse_expression(p, comma, ContextKind::kLenient, 0);
      }
    }

    if (!continue_list(p, "port")) return;
  }
}

}  // namespace

// Reads "(...)" after the "#" that the caller has passed. Keyword, type and type mode carry over:
// in "parameter int A = 1, B = 2, localparam C = 3" B is an int parameter too, while C is local
// and has no type.
void parse_parameter_ports(Parser& p) {
  advance(p);  // "("
  std::optional<ast::TypeRef> remembered;
  ItemKind kind = ItemKind::Parameter;
  bool type_mode = false;
  ExprStops comma;
  comma.comma = true;
  for (;;) {
    if (at_list_end(p)) return;
    const Span start = current(p).span;
    if (eat_keyword(p, "parameter")) {
      kind = ItemKind::Parameter;
      remembered.reset();
      type_mode = false;
    } else if (eat_keyword(p, "localparam")) {
      kind = ItemKind::Localparam;
      remembered.reset();
      type_mode = false;
    }
    // Type mode lasts past the comma, so in "type T = byte, U = int" both names become type
    // parameters.
    if (eat_keyword(p, "type")) {
      type_mode = true;
    } else {
      // «g_t [1:0] A»: a type name with packed dimensions; «Y», «Y [2]»: a
      // name of the type the list last gave.
      if (!ident_is_declared_name(p)) {
        // An explicit type replaces the carried one and ends type mode, so in "type T = byte, int
        // N = 4" N is a value parameter. If no type can be read, the carried state stays as it
        // was.
        if (auto read = parse_type(p, false, ContextKind::kType)) {
          rescan_type_params(p, *read);
          remembered = std::move(read->type_ref);
          type_mode = false;
        }
      }
    }

    const Token& name = current(p);
    if (name.kind == TokenKind::Ident) {
      advance(p);
      const ItemId id = new_item(p, type_mode ? ItemKind::TypeParameter : kind, &name, start);
      {
        // The reference lives in its own block because it would not survive growth of the items
        // vector during the calls below.
        ast::Item& item = p.ast.items[id];
        item.flags |= ItemFlags::kParameterPort;
        // A local type parameter has the kind TypeParameter like the others, so this flag is what
        // still tells it apart.
        if (kind == ItemKind::Localparam) item.flags |= ItemFlags::kLocalParameterPort;
        if (!type_mode) item.declared_type = remembered;
      }
      parse_unpacked_dimensions(p, id);
      if (at_punct(p, '=')) read_default_value(p, id, type_mode);
      close_span(p, id);
    } else {
      parse_expression(p, comma, ContextKind::kPlain, 0);
    }

    if (!continue_list(p, "parameter")) return;
  }
}

void parse_design_unit(Parser& p, ItemKind kind, std::string_view end_word) {
  // A package that is an item of the outermost list has its list recorded.
  const bool recorded = std::exchange(p.outermost_package, false) && kind == ItemKind::Package;
  const Span keyword = current(p).span;
  advance(p);
  while (at_keyword(p, "static") || at_keyword(p, "automatic")) advance(p);
  skip_attributes(p);

  // The pointer stays null when the name is missing; the unit still gets an item and a scope, so
  // its body is parsed as usual.
  const Token* name = nullptr;
  if (current(p).kind == TokenKind::Ident) {
    name = &current(p);
    advance(p);
  } else {
    syntax_error(p, current(p).span, fmt::format("Expected {} name", unit_word(kind)));
  }
  const ItemId id = new_item(p, kind, name, keyword);
  // The scope opens before the header is read, so that parameters and ports are parsed with the
  // unit as the current scope.
  push_scope(p, id);

  // Imports, parameter lists and port lists are taken in whatever order they come. A pass either
  // moves the cursor or leaves the loop.
  for (;;) {
    const Token& t = current(p);
    // The first token after a protected region ends the header.
    if (t.flags & lexer::MARKED) break;
    if (is_keyword(t, "import")) {
      const std::size_t before = p.pos;
      parse_import(p);
      // Without this step an import that consumed nothing would repeat forever.
      if (p.pos == before) advance(p);
      continue;
    }
    if (is_punct(t, "#") && is_punct(peek(p), "(")) {
      advance(p);
      parse_parameter_ports(p);
      continue;
    }
    if (is_punct(t, "(")) {
      parse_port_list(p);
      continue;
    }
    if (is_punct(t, ";")) {
      advance(p);
      break;
    }
    // The unexpected token is not consumed; the item list below starts with it.
    syntax_error_str(p, end_of_previous(p), "Expected ';'");
    break;
  }

  // Both list flags are set after the header, right before the list they apply to. Two scopes are
  // the root and this unit, so a nested unit does not set list_releases.
  p.list_recorded = recorded;
  // The header's tokens are not read again once the list starts.
  p.list_releases = p.scopes.size() == 2;
  parse_item_list(p, end_word);
  pop_scope(p);
  close_span(p, id);
}

}  // namespace zandrel::parser
