// Constant functions read for running: the header (lifetime, return type,
// input ports) and the body, parsed from the file's tokens into statements.
// The covered language is small: declarations with one declarator and an
// optional initializer, assignments with "=", the compound operators,
// increment and decrement, begin-end blocks, if-else, while, repeat, for,
// return and the empty statement. Anything else makes the whole function
// not covered; the parser has no reasons of its own.
#include <algorithm>
#include <array>
#include <string>

#include "analysis/ide/elab/elab.h"
#include "analysis/resolve/resolve.h"

namespace zandrel::elab {

namespace {

bool fn_is_punct(const Token& t, std::string_view text) { return t.kind == TokenKind::Punct && t.text == text; }
bool fn_is_keyword(const Token& t, std::string_view text) { return t.kind == TokenKind::Keyword && t.text == text; }

// Looks ahead without moving the cursor. A position past the last token gives null, which the
// tests built on it treat as "not that token", so callers can probe near the end of the body
// without a separate length check.
const Token* fn_at(const StatementCursor& c, std::size_t offset = 0) {
  return c.pos + offset < c.tokens.size() ? &c.tokens[c.pos + offset] : nullptr;
}

bool fn_punct_at(const StatementCursor& c, std::string_view text, std::size_t offset = 0) {
  const Token* t = fn_at(c, offset);
  return t && fn_is_punct(*t, text);
}

bool fn_keyword_at(const StatementCursor& c, std::string_view text) {
  const Token* t = fn_at(c);
  return t && fn_is_keyword(*t, text);
}

// Knows nothing about nesting: parse_until asks it only at bracket level 0. That is why the ":"
// inside x[3:0] does not end a case label, while the ":" after it does.
bool fn_is_terminator(const Token& t, Terminators set) {
  if (t.kind != TokenKind::Punct) return false;
  const std::string_view s = t.view();
  switch (set) {
    case Terminators::Statement: return s == ";";
    case Terminators::ForInit: return s == "," || s == ";";
    case Terminators::ForStep: return s == "," || s == ")";
    case Terminators::CaseLabel: return s == "," || s == ":";
    case Terminators::RangeEnd: return s == "]";
  }
  return false;
}

// The assignment operators with the binary operator each stands for ("" for
// a plain "=").
struct FnAssignOp {
  std::string_view text;
  std::string_view binary;
};
// Matched against the whole operator text, so "<<=" and "<<<=" cannot be confused and the order of
// entries does not matter. An operator missing from this table, such as "<=", makes
// parse_assignment refuse the statement.
constexpr std::array<FnAssignOp, 13> kFnAssignOps{{
    {"=", ""}, {"+=", "+"}, {"-=", "-"}, {"*=", "*"}, {"/=", "/"}, {"%=", "%"}, {"&=", "&"}, {"|=", "|"},
    {"^=", "^"}, {"<<=", "<<"}, {">>=", ">>"}, {"<<<=", "<<<"}, {">>>=", ">>>"},
}};

// Recognises a declaration by its first keyword alone. One that begins with an identifier does not
// come here: parse_assignment takes that identifier as a target and refuses when the next token is
// not an assignment operator.
bool fn_starts_declaration(const Token& t) {
  if (t.kind != TokenKind::Keyword) return false;
  if (type_keyword(t.view())) return true;
  static constexpr std::array<std::string_view, 6> kWords{"var", "static", "signed", "string", "unsigned", "automatic"};
  return std::find(kWords.begin(), kWords.end(), t.view()) != kWords.end();
}

// Ports, declared variables and assignment targets in this file all get their keys through this
// function, so a value stored under a port's key is found again when the body assigns to that
// port.
DeclarationKey fn_prototype_key(const world::World& world, world::ItemRef ref) {
  const world::ItemRef proto = resolve::prototype_of(world, ref.unit, ref.item);
  return resolve::declaration_key(world, proto.unit, proto.item);
}

// x op= y, x++ and x--: x = x op y.
ConstStatement fn_compound(const DeclarationKey& var, std::string_view op, ExprPtr right, Span span) {
  // The right side arrives as a finished tree, so it stays grouped whatever its operators: x *= a
  // + b becomes x * (a + b), not x * a + b. The same key serves as the operand read here and as
  // the target written below.
  ExprPtr left = make_expr(EvalExpr::Variable{var}, span);
  ExprPtr value = make_expr(EvalExpr::Binary{SmallStr(op), std::move(left), std::move(right)}, span);
  return ConstStatement{ConstStatement::Assign{std::move(value), var}};
}

ExprPtr fn_one(Span span) { return make_expr(EvalExpr::Literal{Number{true, 32, 1}}, span); }

// The caller has already moved past both the operator and the name, so this only resolves the
// target and builds the statement. What follows, a ";" or a "," or ")" of a for header, is still
// unread and is for the caller to check.
std::optional<ConstStatement> fn_parse_increment(StatementCursor& c, const Token& name, std::string_view op) {
  const auto var = resolve_target(c, name);
  if (!var) return std::nullopt;
  return fn_compound(*var, op == "++" ? "+" : "-", fn_one(name.span), name.span);
}

std::optional<ConstStatement> fn_parse_declaration(StatementCursor& c, Terminators set) {
  while (fn_keyword_at(c, "var") || fn_keyword_at(c, "automatic") || fn_keyword_at(c, "static")) ++c.pos;
  // Taken after the lifetime words are skipped, so the run handed to type_info holds just the
  // type.
  const std::size_t type_start = c.pos;
  std::size_t name = c.pos;
  // The declared name is the first identifier directly followed by "=", ";" or ",". In "logic
  // [W-1:0] x = 0;" W is followed by "-" and passed over, x is the name, and "logic [W-1:0]" is
  // the type. The bound name + 1 keeps the following token readable.
  for (; name + 1 < c.tokens.size(); ++name) {
    const Token& t = c.tokens[name];
    const Token& next = c.tokens[name + 1];
    if (t.kind == TokenKind::Ident && (fn_is_punct(next, "=") || fn_is_punct(next, ";") || fn_is_punct(next, ",")))
      break;
    if (fn_is_punct(t, ";")) return std::nullopt;  // no declared name in this statement
  }
  if (name + 1 >= c.tokens.size()) return std::nullopt;
  const std::span<const Token> written(c.tokens.data() + type_start, name - type_start);
  Answer<TypeInfo> type = type_info(c.ctx, written, c.unit, root_environment());
  // Without a definite type the variable's width and sign are unknown, so the function is refused
  // instead of run with a default. Ports differ: prepare_function gives an untyped port one
  // four-state bit.
  if (!type || type->kind == TypeKind::Untyped) return std::nullopt;
  const Token name_token = c.tokens[name];
  const auto var = resolve_target(c, name_token);
  if (!var) return std::nullopt;
  c.pos = name + 1;
  // The null initializer stays when no "=" follows, which lets a reader of the statement tell "int
  // x;" from "int x = 0;".
  ConstStatement::Declare declare{nullptr, *type, *var};
  if (fn_punct_at(c, "=")) {
    ++c.pos;
    auto init = parse_until(c, set);
    if (!init) return std::nullopt;
    declare.init = std::move(*init);
  }
  // Several declarators are covered only where "," separates initializers.
  if (fn_punct_at(c, ",") && set == Terminators::Statement) return std::nullopt;
  return ConstStatement{std::move(declare)};
}

std::optional<ConstStatement> fn_parse_for(StatementCursor& c) {
  if (!fn_punct_at(c, "(")) return std::nullopt;
  // The index of the header's own ")" bounds each of the three sections, so a malformed header
  // cannot take tokens from the loop body.
  const auto close = matching_bracket(c.tokens, c.pos);
  if (!close) return std::nullopt;
  ++c.pos;
  ConstStatement::For loop;
  // Initializers up to the first ";", separated by ",".
  while (!fn_punct_at(c, ";")) {
    const std::size_t before = c.pos;
    auto s = parse_assignment(c, Terminators::ForInit);
    // An initializer has to consume something and end before the header closes. The progress test
    // also guarantees that this loop finishes.
    if (!s || c.pos <= before || c.pos >= *close) return std::nullopt;
    loop.init.push_back(std::move(*s));
    if (fn_punct_at(c, ",")) ++c.pos;
  }
  ++c.pos;
  // An empty condition, as in "for (;;)", is accepted and leaves loop.cond as it was constructed.
  if (!fn_punct_at(c, ";")) {
    auto cond = parse_until(c, Terminators::Statement);
    if (!cond) return std::nullopt;
    loop.cond = std::move(*cond);
  }
  if (!fn_punct_at(c, ";") || c.pos >= *close) return std::nullopt;
  ++c.pos;
  // Steps up to the ")" that closes the header, separated by ",".
  while (c.pos < *close) {
    const std::size_t before = c.pos;
    auto s = parse_assignment(c, Terminators::ForStep);
    // Unlike an initializer, a step may end exactly at *close, because ForStep stops on the ")"
    // without consuming it. With "i++)" the cursor lands on the bracket and the loop ends.
    if (!s || c.pos <= before || c.pos > *close) return std::nullopt;
    loop.step.push_back(std::move(*s));
    if (fn_punct_at(c, ",")) ++c.pos;
  }
  if (c.pos != *close) return std::nullopt;
  ++c.pos;
  auto body = parse_nested_statement(c);
  if (!body) return std::nullopt;
  loop.body = std::make_unique<ConstStatement>(std::move(*body));
  return ConstStatement{std::move(loop)};
}

// An optional ": label" after begin or end.
void fn_skip_label(StatementCursor& c) {
  if (fn_punct_at(c, ":") && fn_at(c, 1) && fn_at(c, 1)->kind == TokenKind::Ident) c.pos += 2;
}

// The caller has consumed "begin". Statements are collected until the matching "end"; inner blocks
// consume their own "end" in the recursive call, so the first one seen here belongs to this block.
// Running out of tokens first refuses the function.
std::optional<ConstStatement> fn_parse_block(StatementCursor& c) {
  fn_skip_label(c);
  ConstStatement::Block block;
  for (;;) {
    if (!fn_at(c)) return std::nullopt;
    if (fn_keyword_at(c, "end")) {
      ++c.pos;
      fn_skip_label(c);
      return ConstStatement{std::move(block)};
    }
    auto s = parse_nested_statement(c);
    if (!s) return std::nullopt;
    block.statements.push_back(std::move(*s));
  }
}

// The outer optional reports "not covered", so callers test it before they move the pointer out.
// Going through parse_nested_statement makes each boxed body count towards the depth limit.
std::optional<StatementPtr> fn_nested_box(StatementCursor& c) {
  auto s = parse_nested_statement(c);
  if (!s) return std::nullopt;
  return std::make_unique<ConstStatement>(std::move(*s));
}

using CaseMatch = ConstStatement::Case::Match;

// One label of a case item, through the "," or ":" after it.
std::optional<ConstStatement::Case::Label> fn_parse_case_label(StatementCursor& c, CaseMatch match) {
  ConstStatement::Case::Label label;
  // A value range such as [1:5] is read as a label only after "inside". The lower bound is parsed
  // with the CaseLabel set, which also stops at ",", hence the explicit test for ":" afterwards.
  if (match == CaseMatch::Inside && fn_punct_at(c, "[")) {
    ++c.pos;
    auto low = parse_until(c, Terminators::CaseLabel);
    if (!low || !fn_punct_at(c, ":")) return std::nullopt;
    ++c.pos;
    auto high = parse_until(c, Terminators::RangeEnd);
    if (!high || !fn_punct_at(c, "]")) return std::nullopt;
    ++c.pos;
    label.value = std::move(*low);
    label.high = std::move(*high);
    return label;
  }
  const Token* t = fn_at(c);
  // Wildcard digits are considered only when the label is a single number token followed by "," or
  // ":". A longer label, or a number whose form is neither Refused nor Wild, falls through to the
  // ordinary expression parse below, with the cursor still on its first token.
  if (match != CaseMatch::Equal && t && t->kind == TokenKind::Number &&
      (fn_punct_at(c, ",", 1) || fn_punct_at(c, ":", 1))) {
    const WildcardNumber wild = parse_wildcard_number(t->view(), match == CaseMatch::Z);
    if (wild.form == WildcardNumber::Form::Refused) return std::nullopt;
    if (wild.form == WildcardNumber::Form::Wild) {
      ++c.pos;
      label.value = make_expr(EvalExpr::Literal{wild.value}, t->span);
      label.care = wild.care;
      return label;
    }
  }
  auto value = parse_until(c, Terminators::CaseLabel);
  if (!value) return std::nullopt;
  label.value = std::move(*value);
  return label;
}

// The items of a case statement through its «endcase»; the cursor is after
// «case», «casez» or «casex». None for «matches», two default items or a
// label that is not an expression.
std::optional<ConstStatement> fn_parse_case(StatementCursor& c, CaseMatch match) {
  auto selector = parse_condition(c);
  if (!selector) return std::nullopt;
  if (fn_keyword_at(c, "matches")) return std::nullopt;
  if (fn_keyword_at(c, "inside")) {
    if (match != CaseMatch::Equal) return std::nullopt;
    // Changed before the first item is read, because fn_parse_case_label decides from it whether
    // ranges and wildcard numbers are allowed. casez and casex cannot be combined with "inside".
    match = CaseMatch::Inside;
    ++c.pos;
  }
  ConstStatement::Case statement{std::move(*selector), {}, match};
  bool has_default = false;
  for (;;) {
    if (!fn_at(c)) return std::nullopt;
    if (fn_keyword_at(c, "endcase")) {
      ++c.pos;
      return ConstStatement{std::move(statement)};
    }
    ConstStatement::Case::Item item;
    // A default item keeps an empty label list, and its ":" is optional. It is stored at its
    // written position among the other items.
    if (fn_keyword_at(c, "default")) {
      if (has_default) return std::nullopt;
      has_default = true;
      ++c.pos;
      if (fn_punct_at(c, ":")) ++c.pos;
    } else {
      // Labels separated by "," share one body: "1, 2: y = 3;" gives one item with two labels. The
      // ":" ends the list and is consumed along with it.
      for (;;) {
        auto label = fn_parse_case_label(c, match);
        if (!label || !(fn_punct_at(c, ",") || fn_punct_at(c, ":"))) return std::nullopt;
        item.labels.push_back(std::move(*label));
        const bool more = fn_punct_at(c, ",");
        ++c.pos;  // the "," or ":"
        if (!more) break;
      }
    }
    auto body = fn_nested_box(c);
    if (!body) return std::nullopt;
    item.body = std::move(*body);
    statement.items.push_back(std::move(item));
  }
}

}  // namespace

bool at_semicolon(const StatementCursor& cursor) { return fn_punct_at(cursor, ";"); }

std::optional<ExprPtr> parse_until(StatementCursor& c, Terminators set) {
  long level = 0;
  std::size_t end = c.pos;
  // Scans ahead on a separate index, so a refusal leaves the cursor where it was. Reaching the end
  // of the tokens without a terminator is a refusal too.
  for (;; ++end) {
    if (end >= c.tokens.size()) return std::nullopt;
    const Token& t = c.tokens[end];
    if (t.kind != TokenKind::Punct) continue;
    // Has to come before the bracket counting: for ForStep and RangeEnd the terminator is itself a
    // closing bracket, which at level 0 would otherwise be refused as unbalanced.
    if (level == 0 && fn_is_terminator(t, set)) break;
    const std::string_view s = t.view();
    // A conditional's ":" in a case label would end the label early.
    if (level == 0 && set == Terminators::CaseLabel && s == "?") return std::nullopt;
    if (s == "(" || s == "[" || s == "{") {
      ++level;
    } else if (s == ")" || s == "]" || s == "}") {
      if (level == 0) return std::nullopt;
      --level;
    }
  }
  ParsedExpr expr = parse_expression(std::span<const Token>(c.tokens).subspan(c.pos, end - c.pos));
  if (!expr) return std::nullopt;
  // The cursor stops on the terminator, not after it, so the caller can see which one ended the
  // expression and consume it.
  c.pos = end;
  return std::move(*expr);
}

// Reads a parenthesised expression and leaves the cursor after its ")". With "(" at 4 and ")" at
// 9, the four tokens 5 to 8 form the expression and the cursor moves to 10.
std::optional<ExprPtr> parse_condition(StatementCursor& c) {
  if (!fn_punct_at(c, "(")) return std::nullopt;
  const auto close = matching_bracket(c.tokens, c.pos);
  if (!close) return std::nullopt;
  ParsedExpr expr = parse_expression(std::span<const Token>(c.tokens).subspan(c.pos + 1, *close - c.pos - 1));
  if (!expr) return std::nullopt;
  c.pos = *close + 1;
  return std::move(*expr);
}

std::optional<DeclarationKey> resolve_target(StatementCursor& c, const Token& name) {
  if (!c.ctx.world) return std::nullopt;
  const world::World& world = *c.ctx.world;
  // Ordinary lookup is tried first and serves names already visible at this position. The tree
  // walk below handles a token that is itself the declared name, matched by its span and not by
  // its text, so a shadowed variable of the same name is not picked up.
  if (const auto found = resolve_name_at(c.ctx, c.unit, name.view(), name.span))
    return fn_prototype_key(world, *found);
  // The declaration written at this token: a descendant of the function.
  const Ast& ast = *world::unit(world, c.unit).ast;
  std::vector<ast::ItemId> stack{c.function};
  while (!stack.empty()) {
    const ast::ItemId at = stack.back();
    stack.pop_back();
    if (at >= ast.items.size()) continue;
    const ast::Item& item = ast.items[at];
    for (auto it = item.children.rbegin(); it != item.children.rend(); ++it) {
      if (*it >= ast.items.size()) continue;
      if (ast.items[*it].name_span == name.span) return fn_prototype_key(world, {c.unit, *it});
      stack.push_back(*it);
    }
  }
  return std::nullopt;
}

// Reads one assignment, increment or declaration and leaves the terminator unread, which is why
// both plain statements and for headers can use it with different terminator sets.
std::optional<ConstStatement> parse_assignment(StatementCursor& c, Terminators set) {
  const Token* first = fn_at(c);
  if (!first) return std::nullopt;
  // Prefix and postfix forms yield the same statement, since nothing uses the value of the
  // increment itself.
  if (fn_is_punct(*first, "++") || fn_is_punct(*first, "--")) {
    const Token* name = fn_at(c, 1);
    if (!name || name->kind != TokenKind::Ident) return std::nullopt;
    const Token target = *name;
    const std::string op(first->view());
    c.pos += 2;
    return fn_parse_increment(c, target, op);
  }
  if (first->kind == TokenKind::Keyword) {
    if (!fn_starts_declaration(*first)) return std::nullopt;
    return fn_parse_declaration(c, set);
  }
  if (first->kind != TokenKind::Ident) return std::nullopt;
  const Token name = *first;
  const Token* op = fn_at(c, 1);
  // The operator must come directly after the name. Targets such as a[i] or s.f have "[" or "."
  // there, find no entry in the table and are refused.
  if (!op || op->kind != TokenKind::Punct) return std::nullopt;
  const std::string op_text(op->view());
  if (op_text == "++" || op_text == "--") {
    c.pos += 2;
    return fn_parse_increment(c, name, op_text);
  }
  const auto assign = std::find_if(kFnAssignOps.begin(), kFnAssignOps.end(),
                                   [&](const FnAssignOp& a) { return a.text == op_text; });
  if (assign == kFnAssignOps.end()) return std::nullopt;
  const auto var = resolve_target(c, name);
  if (!var) return std::nullopt;
  c.pos += 2;
  auto value = parse_until(c, set);
  if (!value) return std::nullopt;
  if (assign->binary.empty()) return ConstStatement{ConstStatement::Assign{std::move(*value), *var}};
  return fn_compound(*var, assign->binary, std::move(*value), name.span);
}

// Counts one nesting level for the duration of the call. DepthBack undoes the count on each return
// path, including refusals, so sibling statements start from the same depth.
std::optional<ConstStatement> parse_nested_statement(StatementCursor& c) {
  ++c.depth;
  struct DepthBack {
    StatementCursor& c;
    ~DepthBack() { --c.depth; }
  } back{c};
  // Bounds the recursion on deeply nested source; beyond the limit the function is treated as not
  // covered.
  if (c.depth > kMaxStatementDepth) return std::nullopt;
  return parse_statement(c);
}

std::optional<ConstStatement> parse_statement(StatementCursor& c) {
  const Token* t = fn_at(c);
  if (!t) return std::nullopt;
  if (fn_is_punct(*t, ";")) {
    ++c.pos;
    return ConstStatement{ConstStatement::Empty{}};
  }
  if (t->kind == TokenKind::Keyword) {
    const std::string_view word = t->view();
    if (word == "begin") {
      ++c.pos;
      return fn_parse_block(c);
    }
    if (word == "return") {
      ++c.pos;
      ConstStatement::Return ret;
      // A bare "return;" is accepted and carries no value.
      if (!at_semicolon(c)) {
        auto value = parse_until(c, Terminators::Statement);
        if (!value) return std::nullopt;
        ret.value = std::move(*value);
      }
      if (!at_semicolon(c)) return std::nullopt;
      ++c.pos;
      return ConstStatement{std::move(ret)};
    }
    if (word == "if") {
      ++c.pos;
      auto cond = parse_condition(c);
      if (!cond) return std::nullopt;
      // Parsing the first branch also consumes any "else" that follows an inner if, so in "if (a)
      // if (b) x = 1; else x = 2;" the else belongs to the inner if.
      auto then = fn_nested_box(c);
      if (!then) return std::nullopt;
      ConstStatement::If branch{std::move(*cond), std::move(*then), nullptr};
      if (fn_keyword_at(c, "else")) {
        ++c.pos;
        auto otherwise = fn_nested_box(c);
        if (!otherwise) return std::nullopt;
        branch.otherwise = std::move(*otherwise);
      }
      return ConstStatement{std::move(branch)};
    }
    if (word == "while" || word == "repeat") {
      ++c.pos;
      auto cond = parse_condition(c);
      if (!cond) return std::nullopt;
      auto body = fn_nested_box(c);
      if (!body) return std::nullopt;
      if (word == "while") return ConstStatement{ConstStatement::While{std::move(*cond), std::move(*body)}};
      return ConstStatement{ConstStatement::Repeat{std::move(*cond), std::move(*body)}};
    }
    if (word == "for") {
      ++c.pos;
      return fn_parse_for(c);
    }
    // The qualifier is dropped and the case is read as usual. As a case keyword must follow, the
    // direct call to parse_statement goes just one step deeper and needs no depth count.
    if ((word == "unique" || word == "unique0" || word == "priority") && fn_at(c, 1) &&
        (fn_is_keyword(*fn_at(c, 1), "case") || fn_is_keyword(*fn_at(c, 1), "casez") ||
         fn_is_keyword(*fn_at(c, 1), "casex"))) {
      ++c.pos;
      return parse_statement(c);
    }
    if (word == "case" || word == "casez" || word == "casex") {
      ++c.pos;
      return fn_parse_case(c, word == "casez" ? CaseMatch::Z : word == "casex" ? CaseMatch::X : CaseMatch::Equal);
    }
  }
  auto s = parse_assignment(c, Terminators::Statement);
  if (!s || !at_semicolon(c)) return std::nullopt;
  ++c.pos;
  return s;
}

std::optional<PreparedFunction> prepare_function(EvalContext& ctx, UnitId unit, ast::ItemId function) {
  if (!ctx.world) return std::nullopt;
  const Ast& ast = *world::unit(*ctx.world, unit).ast;
  if (function >= ast.items.size()) return std::nullopt;
  const ast::Item& item = ast.items[function];
  const vfs::TokenList list = cached_tokens(ctx, item.span.file);
  if (!list || item.name_span.file != item.span.file) return std::nullopt;
  // Both ends of the function's run are found by token start: a token belongs to it when
  // item.span.start <= start < item.span.end. This relies on the cached list being sorted by
  // start.
  const auto by_start = [](const Token& t, std::uint32_t at) { return t.span.start < at; };
  const auto begin = std::lower_bound(list->begin(), list->end(), item.span.start, by_start);
  const auto end = std::lower_bound(begin, list->end(), item.span.end, by_start);
  const std::span<const Token> tokens(begin, end);
  const auto name_it = std::find_if(tokens.begin(), tokens.end(), [&](const Token& t) { return t.span == item.name_span; });
  if (name_it == tokens.end()) return std::nullopt;
  const std::size_t name = static_cast<std::size_t>(name_it - tokens.begin());

  // The header: `function`, its lifetime, the return type, the name.
  std::size_t at = 0;
  while (at < name && !fn_is_keyword(tokens[at], "function")) ++at;
  if (at == name) return std::nullopt;
  ++at;
  while (at < name && (fn_is_keyword(tokens[at], "automatic") || fn_is_keyword(tokens[at], "static"))) ++at;
  PreparedFunction prepared;
  prepared.unit = unit;
  const ParamEnv root = root_environment();
  // No tokens between the lifetime and the name, as in "function f;", means an implicit return
  // type: one unsigned four-state bit.
  if (at == name) {
    prepared.return_type = TypeInfo{1, false, TypeKind::FourState};
  } else {
    Answer<TypeInfo> type = type_info(ctx, tokens.subspan(at, name - at), unit, root);
    if (!type || type->kind == TypeKind::Untyped) return std::nullopt;
    prepared.return_type = *type;
  }

  for (const ast::ItemId child : item.children) {
    if (child >= ast.items.size() || ast.items[child].kind != ast::ItemKind::Argument) continue;
    const ast::Item& port = ast.items[child];
    // Output, inout and ref ports would have to write back to the caller, so any direction other
    // than input or none refuses the function.
    if (port.direction != ast::Direction::Input && port.direction != ast::Direction::None) return std::nullopt;
    const auto written = declared_type_tokens(ctx, unit, child);
    if (!written) return std::nullopt;
    Answer<TypeInfo> type = type_info(ctx, *written, unit, root);
    if (!type) return std::nullopt;
    if (type->kind == TypeKind::Untyped) *type = TypeInfo{1, false, TypeKind::FourState};
    // Ports are appended in the order of the item's children, keyed in the same way as names in
    // the body.
    prepared.ports.emplace_back(fn_prototype_key(*ctx.world, {unit, child}), *type);
  }

  std::size_t after = name + 1;
  if (after < tokens.size() && fn_is_punct(tokens[after], "(")) {
    const auto close = matching_bracket(tokens, after);
    if (!close) return std::nullopt;
    after = *close + 1;
  }
  if (after >= tokens.size() || !fn_is_punct(tokens[after], ";")) return std::nullopt;
  const auto last = endfunction_index(tokens);
  // The body lies strictly between the header's ";" and "endfunction". With after = 8 and *last =
  // 20, the run below starts at 9 and holds 20 - 8 - 1 = 11 tokens.
  if (!last || *last <= after) return std::nullopt;

  // Macros are expanded before parsing, so cursor positions count expanded tokens and are not
  // indexes into the run above. The depth starts at 1 for the function's own statements.
  StatementCursor cursor{ctx, expand_simple_macros(*ctx.world, tokens.subspan(after + 1, *last - after - 1)), 0, unit,
                         function, 1};
  while (cursor.pos < cursor.tokens.size()) {
    auto s = parse_statement(cursor);
    if (!s) return std::nullopt;
    prepared.body.push_back(std::move(*s));
  }
  return prepared;
}

}  // namespace zandrel::elab
