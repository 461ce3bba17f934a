// The `for` and `foreach` loops: the two statements that declare names of
// their own. Each opens an unnamed block item whose children are its loop
// variables, so that they are found by name lookup only inside the loop.
#include <algorithm>
#include <vector>

#include "syntax/parser/parser.h"

namespace zandrel::parser {

using ast::ContextKind;
using lexer::Token;
using lexer::TokenKind;

namespace {

// Whether the entry of a `for` initialisation at the cursor declares a
// variable: «int i», «var automatic T i», «pkg::T i», «C#(8) c», «g_t [1:0] i»
// (where «a[1] = 0» assigns).
bool at_for_declaration(const Parser& p) {
  const Token& t = current(p);
  if (t.kind == TokenKind::Keyword) {
    const std::string_view w = t.view();
    return lexer::is_data_type_keyword(w) || same_text(w, "var") || same_text(w, "automatic");
  }
  if (t.kind != TokenKind::Ident) return false;
  std::size_t i = p.pos + 1;
  while (is_punct(token_at(p, i), "::") && token_at(p, i + 1).kind == TokenKind::Ident) i += 2;
  if (is_punct(token_at(p, i), "#")) return true;
  while (is_punct(token_at(p, i), "[")) {
    const std::size_t next = skip_balanced(p, i);
    if (next <= i) return false;
    i = next;
  }
  return token_at(p, i).kind == TokenKind::Ident;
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

// Whether an enclosing scope read so far declares `name`; for the body of
// an out-of-block method also its class when the class is declared beside
// the body. Members a base class or a package brings are not seen.
bool declared_around(const Parser& p, std::string_view name) {
  const auto declares = [&](ItemId scope) {
    for (ItemId child : p.ast.items[scope].children)
      if (p.ast.items[child].name.view() == name) return true;
    return false;
  };
  for (auto it = p.scopes.rbegin(); it != p.scopes.rend(); ++it) {
    if (declares(*it)) return true;
    const ast::Item& scope = p.ast.items[*it];
    if (!scope.has_qualifier() || !scope.has_parent() || scope.qualifier() >= p.ast.references.size() ||
        p.ast.references[scope.qualifier()].segments.empty())
      continue;
    const std::string_view owner = p.ast.references[scope.qualifier()].segments[0].text.view();
    for (ItemId sibling : p.ast.items[scope.parent].children) {
      const ast::Item& cls = p.ast.items[sibling];
      if (cls.kind == ItemKind::Class && cls.name.view() == owner && declares(sibling)) return true;
    }
  }
  return false;
}

// Of the bracket groups after a `foreach` header's array name (`groups`,
// the last ending before token `end`), the token where the loop-variable
// groups start. In «a[i][j]» only the last group declares: «a[i]» selects an
// element and its names are plain uses (IEEE 1800 12.7.3). A group of bare
// names that are not all declared around the loop («arr[i][j]» written for
// «arr[i, j]», which simulators accept) declares loop variables from there.
std::size_t loop_groups_start(const Parser& p, const std::vector<std::size_t>& groups, std::size_t end) {
  if (groups.empty()) return end;
  for (std::size_t g = 0; g + 1 < groups.size(); ++g) {
    bool bare = true;
    bool declared = true;
    std::size_t names = 0;
    for (std::size_t i = groups[g] + 1; i + 1 < groups[g + 1]; ++i) {
      const Token& t = token_at(p, i);
      if (t.kind == TokenKind::Ident) {
        ++names;
        if (!declared_around(p, t.view())) declared = false;
      } else if (!is_punct(t, ",")) {
        bare = false;
        break;
      }
    }
    if (bare && (names != 1 || !declared)) return groups[g];
  }
  return groups.back();
}

// The bracket groups of a `foreach` header's array name before token `end`:
// element selects, each an expression counted on the name's segment.
void parse_element_selects(Parser& p, std::size_t end, ast::Segment& segment) {
  while (at_punct(p, '[') && p.pos < end) {
    advance(p);
    parse_expression(p, ExprStops{}, ContextKind::kPlain, 0);
    if (at_punct(p, ']')) advance(p);
    if (segment.selects < 255) ++segment.selects;
  }
}

// The loop variables of a `foreach` header: «[i, j]», «[, j]», groups in
// turn. Each walks one dimension of the array that row `array` names, from
// `dimension` on (the selects written before the loop groups); its type is
// "int" as written here, the key type of an associative array being known
// only where the array's declaration is.
void parse_loop_variables(Parser& p, ReferenceId array, std::uint32_t dimension) {
  static const ast::TypeRef kLoopVariableType{ast::kNoReference, ast::kNoItem, SmallStr("int")};
  while (at_punct(p, '[')) {
    advance(p);
    for (;;) {
      const Token& t = current(p);
      if (t.kind == TokenKind::Ident) {
        const ItemId variable = new_item(p, ItemKind::Variable, &t, t.span);
        ast::Item& item = p.ast.items[variable];
        item.declared_type = kLoopVariableType;
        item.set_value_text(SmallStr("loop variable"));
        if (array != ast::kNoReference) item.extras().walk = ast::ArrayWalk{array, dimension, false};
        advance(p);
      }
      ++dimension;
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

  // The array: a name whose bracket groups are element selects, except the
  // loop-variable groups after its last name (`loop_groups_start`).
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
    std::vector<std::size_t> groups;  // the start of each bracket group
    std::size_t after = p.pos;
    while (is_punct(token_at(p, after), "[")) {
      const std::size_t next = skip_balanced(p, after);
      if (next <= after) break;
      groups.push_back(after);
      after = next;
    }
    const bool member_follows = is_punct(token_at(p, after), ".");
    parse_element_selects(p, member_follows ? after : loop_groups_start(p, groups, after), row.segments.back());
    if (!member_follows) break;
    if (!is_punct(current(p), ".")) break;
    advance(p);
    separator = ast::kSeparatorDot;
  }
  ReferenceId array = ast::kNoReference;
  std::uint32_t selects = 0;
  if (!row.segments.empty()) {
    const Context context =
        p.context_override.installed() ? p.context_override : Context{ContextKind::kPlain, 0};
    row.context = context.kind;
    row.owner = context.owner;
    row.scope = current_scope(p);
    selects = row.segments.back().selects;
    array = static_cast<ReferenceId>(p.ast.references.size());
    p.ast.references.push_back(std::move(row));
  }

  parse_loop_variables(p, array, selects);
  expect_punct(p, ")");
}

}  // namespace zandrel::parser
