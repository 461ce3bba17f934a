// Tasks and functions: the header (lifetime, return type, the «C::» prefix of
// an out-of-block definition, name), the formal argument list with one item
// per argument, the signature text shown by hovers and outlines, and the body
// up to "endtask" or "endfunction" unless the declaration is a prototype.
#include <array>
#include <string>

#include <fmt/core.h>

#include "base/panic.h"
#include "syntax/parser/parser.h"

namespace zandrel::parser {

using ast::ContextKind;
using ast::ItemFlags;
using lexer::Token;
using lexer::TokenKind;

namespace {

// Whether the nearest enclosing scope that is not a block is an interface
// class, whose methods are prototypes without `pure` being written.
bool in_interface_class(const Parser& p) {
  for (auto it = p.scopes.rbegin(); it != p.scopes.rend(); ++it) {
    const ItemKind kind = checked_at(p.ast.items, *it).kind;
    if (kind == ItemKind::Block || kind == ItemKind::GenerateBlock) continue;
    return kind == ItemKind::InterfaceClass;
  }
  return false;
}

bool is_name_token(const Token& t) { return t.kind == TokenKind::Ident || is_keyword(t, "new"); }

bool ends_header(const Token& t) { return is_punct(t, "(") || is_punct(t, ";"); }

// Whether the function name follows at once: «f(», «new;», «C::f(».
bool at_name_without_type(const Parser& p) {
  const Token& t = current(p);
  if (is_name_token(t) && ends_header(peek(p))) return true;
  return t.kind == TokenKind::Ident && is_punct(peek(p), "::") && is_name_token(peek(p, 2)) && ends_header(peek(p, 3));
}

bool at_argument_end(const Parser& p) { return at_punct(p, ',') || at_punct(p, ')'); }

}  // namespace

void parse_formal_arguments(Parser& p) {
  advance(p);  // "("
  ast::Direction direction = ast::Direction::None;
  std::optional<ast::TypeRef> inherited;
  ExprStops comma;
  comma.comma = true;
  for (;;) {
    if (at_list_end(p)) return;
    const Span start = current(p).span;
    eat_keyword(p, "local");
    const ast::Direction given = port_direction(p);
    if (given != ast::Direction::None) {
      if (given == ast::Direction::ConstRef) advance(p);
      advance(p);
      direction = given;
      inherited.reset();
    }
    if (eat_keyword(p, "var")) eat_keyword(p, "local");

    std::optional<ast::TypeRef> type;
    if (ident_is_declared_name(p)) {
      type = inherited;
    } else if (at_keyword(p, "untyped") || at_keyword(p, "sequence") || at_keyword(p, "property")) {
      advance(p);
      type = inherited;
    } else if (auto read = parse_type(p, false, ContextKind::kType)) {
      rescan_type_params(p, *read);
      type = read->type_ref;
      inherited = std::move(read->type_ref);
    }

    const ast::Direction effective = direction == ast::Direction::None ? ast::Direction::Input : direction;
    const Token& name = current(p);
    if (name.kind == TokenKind::Ident) {
      const ItemId id = new_item(p, ItemKind::Argument, &name, start);
      p.ast.items[id].direction = effective;
      p.ast.items[id].declared_type = type;
      advance(p);
      parse_unpacked_dimensions(p, id);
      if (at_punct(p, '=')) read_default_value(p, id, false);
      close_span(p, id);
    } else if (type && at_argument_end(p) &&
               (checked_at(p.ast.items, current_scope(p)).flags & ItemFlags::kDpiImport)) {
      // «(int, int)»: a DPI import may leave its arguments unnamed.
      const ItemId id = new_item(p, ItemKind::Argument, nullptr, start);
      p.ast.items[id].direction = effective;
      p.ast.items[id].declared_type = type;
      close_span(p, id);
    } else {
      syntax_error_str(p, name.span, "Expected argument name");
      parse_expression(p, comma, ContextKind::kLenient, 0);
    }

    if (!continue_list(p, "argument")) return;
  }
}

void parse_subroutine(Parser& p, Qualifiers qualifiers, Span start) {
  const bool task = at_keyword(p, "task");
  const std::string_view word = task ? "task" : "function";
  advance(p);

  std::uint32_t flags = qualifiers;
  for (;;) {
    if (eat_keyword(p, "static")) {
      flags |= ItemFlags::kStatic;
    } else if (!eat_keyword(p, "automatic")) {
      break;
    }
  }
  if (in_interface_class(p) || (qualifiers & (Qualifier::kPure | Qualifier::kExtern))) flags |= ItemFlags::kPrototype;

  std::optional<ast::TypeRef> return_type;
  if (!task && !at_name_without_type(p)) {
    if (auto read = parse_type(p, false, ContextKind::kType)) {
      rescan_type_params(p, *read);
      return_type = std::move(read->type_ref);
    }
  }

  ReferenceId qualifier = ast::kNoReference;
  if (current(p).kind == TokenKind::Ident && is_punct(peek(p), "::")) {
    qualifier = push_name_row(p, current(p), ContextKind::kType);
    advance(p);
    advance(p);
    flags |= ItemFlags::kOutOfBlock;
  }

  const Token& name = current(p);
  if (!is_name_token(name)) {
    syntax_error(p, name.span, fmt::format("Expected {} name", word));
    parse_expressions_to_semicolon(p, ContextKind::kLenient);
    return;
  }
  advance(p);
  const ItemId id = new_item(p, task ? ItemKind::Task : ItemKind::Function, &name, start);
  {
    ast::Item& item = p.ast.items[id];
    item.flags |= flags;
    item.declared_type = return_type;
    if (qualifier != ast::kNoReference) item.extras().qualifier = qualifier;
  }
  push_scope(p, id);

  const std::size_t arguments = p.pos;
  if (at_punct(p, '(')) parse_formal_arguments(p);
  const SmallStr args = p.pos > arguments ? tokens_text(p, arguments, p.pos) : SmallStr("()");
  std::string_view type_text;
  if (return_type) {
    type_text = return_type->text.view();
  } else if (!task && !same_text(name.text, "new")) {
    type_text = "logic";  // an implicit return type
  }
  {
    // "task name(args)" or "function type name(args)", put together in a
    // buffer the thread keeps: every subroutine of a package writes one.
    thread_local std::string signature;
    signature.clear();
    signature.append(word).push_back(' ');
    if (!type_text.empty()) signature.append(type_text).push_back(' ');
    signature.append(name.view()).append(args.view());
    p.ast.items[id].set_value_text(SmallStr(std::string_view(signature)));
  }

  if (flags & ItemFlags::kPrototype) {
    const ItemId parent = p.ast.items[id].parent;
    const bool in_modport = checked_at(p.ast.items, parent).kind == ItemKind::Modport;
    // Inside a modport's import or export list the prototype ends at the
    // list's "," or ")".
    if (!(in_modport && at_argument_end(p))) expect_punct(p, ";");
    pop_scope(p);
    close_span(p, id);
    return;
  }

  expect_punct(p, ";");
  const std::array<std::string_view, 1> end_word = {task ? std::string_view("endtask") : std::string_view("endfunction")};
  p.end_words.push_back(end_word[0]);
  parse_block_body(p, end_word);
  p.end_words.pop_back();
  if (eat_keyword(p, end_word[0])) {
    eat_end_label(p);
  } else {
    syntax_error(p, name.span, fmt::format("Missing '{}'", end_word[0]));
  }
  pop_scope(p);
  close_span(p, id);
}

}  // namespace zandrel::parser
