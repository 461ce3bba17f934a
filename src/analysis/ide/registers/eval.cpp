// The constant evaluator of build code and the values of its locals:
// precedence climbing over unsigned 128-bit numbers, with names valued from
// the method's locals, the design's parameters, package constants and
// object-like macros.
#include <algorithm>

#include "analysis/ide/loops/loops.h"
#include "analysis/ide/registers/registers.h"
#include "analysis/ide/views/views.h"
#include "analysis/resolve/session.h"
#include "syntax/preproc/preproc.h"

namespace zandrel::registers {

namespace {

using lexer::Token;
using lexer::TokenKind;

bool eval_punct(const Token& t, std::string_view text) { return t.kind == TokenKind::Punct && t.text == text; }

// One more package constant or macro being evaluated, for as long as the
// scope lives.
class EvalNestingScope {
 public:
  // The count lives on the shared builder, not on a cursor, because each nested evaluate() starts
  // a fresh cursor. eval_macro, eval_string and package_constant compare it with
  // kMaxConstantNesting before opening this scope, so a macro or parameter defined through itself
  // ends without a value instead of recursing without end.
  explicit EvalNestingScope(ModelBuilder& builder) : builder_(builder) { ++builder_.constant_nesting; }
  ~EvalNestingScope() { --builder_.constant_nesting; }
  // A copy would lower the count a second time when destroyed.
  EvalNestingScope(const EvalNestingScope&) = delete;
  EvalNestingScope& operator=(const EvalNestingScope&) = delete;

 private:
  ModelBuilder& builder_;
};

// One more operand parse open on the cursor.
class EvalCallScope {
 public:
  // Held while parse_primary runs, so calls measures how deeply parentheses and unary operators
  // are nested at this moment, not how many operands have been read.
  explicit EvalCallScope(ExprCursor& cursor) : cursor_(cursor) { ++cursor_.calls; }
  ~EvalCallScope() { --cursor_.calls; }
  EvalCallScope(const EvalCallScope&) = delete;
  EvalCallScope& operator=(const EvalCallScope&) = delete;

 private:
  ExprCursor& cursor_;
};

// The binary operator's precedence; 0 for a token that is none.
unsigned eval_precedence(const Token& t) {
  // A higher number binds tighter. Comparisons, logical operators and ?: yield 0, which stops the
  // loop in parse_expression and leaves their tokens unread.
  if (t.kind != TokenKind::Punct) return 0;
  const std::string_view p = t.view();
  if (p == "|") return 1;
  if (p == "^") return 2;
  if (p == "&") return 3;
  if (p == "<<" || p == ">>") return 4;
  if (p == "+" || p == "-") return 5;
  if (p == "*" || p == "/" || p == "%") return 6;
  return 0;
}

// An empty result means the operation has no usable value, and parse_expression then gives up on
// the whole expression.
std::optional<U128> eval_apply(std::string_view op, U128 a, U128 b) {
  if (op == "|") return a | b;
  if (op == "^") return a ^ b;
  if (op == "&") return a & b;
  if (op == "+") return wide::checked_add(a, b);
  if (op == "-") return wide::checked_sub(a, b);
  if (op == "*") return wide::checked_mul(a, b);
  if (op == "/" || op == "%") {
    if (b == 0) return std::nullopt;
    return op == "/" ? a / b : a % b;
  }
  if (op == "<<" || op == ">>") {
    // A shift by the full 128 bits or more is not defined. Testing before the cast also matters:
    // narrowed to unsigned first, a count of 2^32 would turn into 0 and pass.
    if (b > 127) return std::nullopt;
    const auto shift = static_cast<unsigned>(b);
    return op == "<<" ? a << shift : a >> shift;
  }
  return std::nullopt;
}

// Null stands for both a missing table and an unbound name. The result points into the table, so
// it must not be kept past a change to that binding.
const Binding* eval_local(const LocalTable* locals, std::string_view name) {
  if (!locals) return nullptr;
  const auto found = locals->bindings.find(name);
  return found == locals->bindings.end() ? nullptr : &found->second;
}

// Compares kind and text but not position, so the same body written in two places agrees. The
// four-iterator form of std::equal also covers bodies of different length.
bool eval_same_body(const std::vector<Token>& a, const std::vector<Token>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const Token& x, const Token& y) { return x.kind == y.kind && x.text == y.text; });
}

bool eval_same_params(const std::optional<std::vector<MacroParam>>& a,
                      const std::optional<std::vector<MacroParam>>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->size() == b->size() && !preproc::params_differ(*a, *b);
}

// A use of an object-like macro whose definitions all agree.
std::optional<U128> eval_macro(ExprCursor& c, const Token& use) {
  const world::World& w = *c.builder->world;
  if (!w.indexes) return std::nullopt;
  const auto found = w.indexes->macros.find(use.text);
  if (found == w.indexes->macros.end() || found->second.empty()) return std::nullopt;
  const std::vector<MacroDefPtr>& defs = found->second;
  // Function-like macros are turned away here. The loop below then also rejects a name that is
  // object-like in one definition and function-like in another.
  if (!defs.front() || defs.front()->params) return std::nullopt;
  for (const MacroDefPtr& def : defs)
    if (!def || !eval_same_body(def->body, defs.front()->body) || !eval_same_params(def->params, defs.front()->params))
      return std::nullopt;
  if (c.builder->constant_nesting >= kMaxConstantNesting) return std::nullopt;
  const EvalNestingScope nesting(*c.builder);
  static const LocalTable kNoLocals;
  // The body is evaluated with the unit, item and locals of the use, so a name inside it means
  // what it means where the macro is used, not where it was defined.
  const ModelValue v = evaluate(*c.builder, defs.front()->body, c.unit, c.item, c.locals ? *c.locals : kNoLocals);
  return value_number(v);
}

// A name: a package constant written pkg::NAME, a local, or a constant of
// the design.
std::optional<U128> eval_operand_name(ExprCursor& c, const Token& name) {
  // parse_primary has already moved past the name, so position is at the token after it.
  if (c.position + 1 < c.tokens.size() && eval_punct(c.tokens[c.position], "::") &&
      c.tokens[c.position + 1].kind == TokenKind::Ident) {
    const Token& member = c.tokens[c.position + 1];
    c.position += 2;
    return package_constant(c, name.view(), member.view());
  }
  // A local hides a design constant of the same name even when its value is unknown. Falling
  // through in that case would give the number of an unrelated constant.
  if (const Binding* local = eval_local(c.locals, name.view())) {
    const auto* value = std::get_if<ModelValue>(local);
    if (!value || !value->is_number()) return std::nullopt;
    return value->number;
  }
  const std::optional<std::int64_t> constant = loops::constant_of_name(*c.builder->world, name, c.unit);
  // The arithmetic is unsigned, so casting -1 would produce a huge number; a negative constant
  // counts as having no value.
  if (!constant || *constant < 0) return std::nullopt;
  return static_cast<U128>(*constant);
}

// The pieces of a bracket group's inside, split at its outer commas.
std::vector<std::span<const Token>> eval_group_items(std::span<const Token> inside) {
  std::vector<std::span<const Token>> out;
  std::size_t from = 0;
  long level = 0;
  // The extra round at k == inside.size() closes the last piece, which has no comma after it. For
  // a, f(b, c) the comma inside the parentheses is at level 1, so the pieces are a and f(b, c). An
  // empty inside gives one empty piece.
  for (std::size_t k = 0; k <= inside.size(); ++k) {
    if (k < inside.size()) {
      const Token& t = inside[k];
      if (t.kind != TokenKind::Punct) continue;
      const std::string_view p = t.view();
      if (p == "(" || p == "[" || p == "{") ++level;
      else if (p == ")" || p == "]" || p == "}") --level;
      if (level != 0 || p != ",") continue;
    }
    out.push_back(inside.subspan(from, k - from));
    from = k + 1;
  }
  return out;
}

// A name made in build code: `$sformatf("ch_%0d", i)` (or $psprintf) with
// constant arguments, or a concatenation of such strings; none when a part
// has no constant value.
std::optional<std::string> eval_string(ModelBuilder& builder, std::span<const Token> tokens, world::UnitId unit,
                                       ast::ItemId item, const LocalTable& locals) {
  if (tokens.size() < 2 || builder.constant_nesting >= kMaxConstantNesting) return std::nullopt;
  const EvalNestingScope nested(builder);
  const Token& head = tokens.front();
  const bool format = head.kind == TokenKind::SysIdent && (head.view() == "$sformatf" || head.view() == "$psprintf");
  const std::size_t open = format ? 1 : 0;
  // The bracket group must reach the last token, so a concatenation followed by a select or an
  // operator is not taken for a string.
  if (!eval_punct(tokens[open], format ? "(" : "{") || views::bracket_group_end(tokens, open) != tokens.size())
    return std::nullopt;
  // Drops everything up to the opening bracket and the closing one. $sformatf("ch_%0d", i) is 6
  // tokens with open at 1, so 3 tokens are left from index 2: the pattern, the comma and i.
  const std::vector<std::span<const Token>> items =
      eval_group_items(tokens.subspan(open + 1, tokens.size() - open - 2));
  std::vector<views::NameArgument> values;
  for (const std::span<const Token> piece : items) {
    // Pieces go back through evaluate(), so a format call may sit inside a concatenation. A piece
    // that comes back as plain text has no constant value and fails the whole string.
    const ModelValue v = evaluate(builder, piece, unit, item, locals);
    if (v.kind == ModelValue::Kind::String) values.emplace_back(v.text);
    else if (v.is_number()) values.emplace_back(v.number);
    else return std::nullopt;
  }
  if (format) {
    // The first argument is the pattern and the rest are its values. With i bound to 3, "ch_%0d"
    // becomes ch_3.
    if (values.empty() || !std::holds_alternative<std::string>(values.front())) return std::nullopt;
    const std::string pattern = std::get<std::string>(values.front());
    return views::format_name(pattern, std::span<const views::NameArgument>(values).subspan(1));
  }
  std::string joined;
  for (const views::NameArgument& v : values) {
    // A number among the parts makes this a bit concatenation rather than a name, so no string is
    // made.
    if (!std::holds_alternative<std::string>(v)) return std::nullopt;
    joined += std::get<std::string>(v);
  }
  return joined;
}

}  // namespace

// Tries the cheap and specific readings first: a lone local or string literal, then a built
// string, then a number. What fits none of them comes back as its own source text, so a caller has
// to check the kind before using the result as a number.
ModelValue evaluate(ModelBuilder& builder, std::span<const Token> tokens, world::UnitId unit, ast::ItemId item,
                    const LocalTable& locals) {
  // The matching end is checked because (a)+(b) also starts and ends with parentheses, yet they
  // are not one pair.
  while (tokens.size() >= 2 && eval_punct(tokens.front(), "(") &&
         views::bracket_group_end(tokens, 0) == tokens.size())
    tokens = tokens.subspan(1, tokens.size() - 2);
  if (tokens.empty()) return ModelValue::of_text({});
  if (tokens.size() == 1) {
    const Token& t = tokens.front();
    if (t.kind == TokenKind::Ident) {
      // Handing back the bound value as it is keeps strings and text, which the numeric parser
      // below would lose.
      if (const Binding* local = eval_local(&locals, t.view()))
        if (const auto* value = std::get_if<ModelValue>(local)) return *value;
    } else if (t.kind == TokenKind::String) {
      std::string_view s = t.view();
      while (!s.empty() && s.front() == '"') s.remove_prefix(1);
      while (!s.empty() && s.back() == '"') s.remove_suffix(1);
      return ModelValue::of_string(std::string(s));
    }
  }
  if (std::optional<std::string> made = eval_string(builder, tokens, unit, item, locals))
    return ModelValue::of_string(std::move(*made));
  std::string text = views::tokens_text(tokens);
  ExprCursor cursor;
  cursor.builder = &builder;
  cursor.tokens = tokens;
  cursor.unit = unit;
  cursor.item = item;
  cursor.locals = &locals;
  const std::optional<U128> value = parse_expression(cursor, 0);
  // The parser stops quietly at a token it does not know. For a + b ? c : d it returns a + b with
  // the ? unread, so a number counts when every token was consumed.
  if (value && cursor.position == tokens.size()) return ModelValue::of_number(*value);
  return ModelValue::of_text(std::move(text));
}

ModelValue evaluate_text(ModelBuilder& builder, std::string_view text, world::UnitId unit, ast::ItemId item,
                         const LocalTable& locals) {
  const FileId file = world::item(*builder.world, unit, item).span.file;
  std::vector<Token> tokens = lexer::lex(text, file);
  // These tokens were lexed from a loose piece of text, so their offsets are not places in the
  // file they are labelled with.
  for (Token& t : tokens) t.span = Span{};
  return evaluate(builder, tokens, unit, item, locals);
}

// Reads operators of at least min_precedence and leaves weaker ones to the caller. In 2 + 3 * 4
// the right side of + is parsed with minimum 6, takes 3 * 4 = 12, and the sum is 14.
std::optional<U128> parse_expression(ExprCursor& c, std::uint8_t min_precedence) {
  std::optional<U128> left = parse_primary(c);
  if (!left) return std::nullopt;
  while (c.position < c.tokens.size()) {
    const Token& op = c.tokens[c.position];
    const unsigned precedence = eval_precedence(op);
    if (precedence == 0 || precedence < min_precedence) break;
    ++c.position;
    // The + 1 makes operators of equal rank group to the left: in 10 - 4 - 3 the right side stops
    // at the second minus, giving 6 and then 3.
    const std::optional<U128> right = parse_expression(c, static_cast<std::uint8_t>(precedence + 1));
    if (!right) return std::nullopt;
    left = eval_apply(op.view(), *left, *right);
    if (!left) return std::nullopt;
  }
  return left;
}

std::optional<U128> parse_primary(ExprCursor& c) {
  // Bounds the recursion on input such as a long run of opening parentheses or tildes, which would
  // otherwise exhaust the stack.
  if (c.calls >= kMaxOperandCalls) return std::nullopt;
  const EvalCallScope open(c);
  if (c.position >= c.tokens.size()) return std::nullopt;
  const Token& t = c.tokens[c.position++];
  std::optional<U128> value;
  switch (t.kind) {
    case TokenKind::Ident:
      value = eval_operand_name(c, t);
      break;
    case TokenKind::Directive:
      value = eval_macro(c, t);
      break;
    case TokenKind::Number: {
      const auto literal = parse_number(t.view());
      // Returns at once, so the width handling at the end applies to names and macros but not to
      // plain literals.
      return literal ? std::optional<U128>(literal->value) : std::nullopt;
    }
    case TokenKind::Punct:
      if (t.text == "(") {
        value = parse_expression(c, 0);
        // The inner parse stops at the first token it cannot use, which has to be the closing
        // parenthesis.
        if (!value || c.position >= c.tokens.size() || !eval_punct(c.tokens[c.position], ")")) return std::nullopt;
        ++c.position;
        return value;
      }
      if (t.text == "~") {
        // Applies to the next operand alone, so ~a + b is (~a) + b. All 128 bits flip: ~0 & 15 is
        // 15, but ~0 by itself is 2^128 - 1.
        value = parse_primary(c);
        return value ? std::optional<U128>(~*value) : std::nullopt;
      }
      if (t.text == "+") return parse_primary(c);
      return std::nullopt;
    default:
      return std::nullopt;
  }
  // A name or macro followed by an unsized based literal is its width:
  // REG_W'h3F.
  if (!value) return std::nullopt;
  // With REG_W equal to 8, REG_W'h1FF keeps the low 8 bits, 255. A literal that carries its own
  // size does not begin with a quote and is left unread here.
  if (c.position < c.tokens.size() && c.tokens[c.position].kind == TokenKind::Number &&
      c.tokens[c.position].view().starts_with('\'')) {
    const auto literal = parse_number(c.tokens[c.position++].view());
    if (!literal) return std::nullopt;
    return wide::low_bits(literal->value, *value);
  }
  return value;
}

std::optional<U128> package_constant(ExprCursor& c, std::string_view package, std::string_view name) {
  const world::World& w = *c.builder->world;
  const resolve::OptRef pkg = resolve::lookup_package(w, c.unit, package);
  if (!pkg) return std::nullopt;
  const resolve::OptRef member = resolve::lookup_member(w, pkg->unit, pkg->item, name);
  if (!member) return std::nullopt;
  const ast::Item& decl = world::item(w, member->unit, member->item);
  // Other package members, such as types or functions, have no constant text to evaluate.
  if (decl.kind != ast::ItemKind::Parameter && decl.kind != ast::ItemKind::Localparam) return std::nullopt;
  if (decl.value_text().empty() || c.builder->constant_nesting >= kMaxConstantNesting) return std::nullopt;
  const EvalNestingScope nesting(*c.builder);
  // The constant is evaluated at its own declaration with an empty table, so a local of the
  // calling method cannot replace a name used inside it.
  const LocalTable none;
  return value_number(evaluate_text(*c.builder, decl.value_text().view(), member->unit, member->item, none));
}

std::optional<std::vector<U128>> array_indices(ModelBuilder& builder, std::string_view array, world::UnitId unit,
                                               ast::ItemId item, const LocalTable& locals) {
  const world::World& w = *builder.world;
  const ast::Item& method = world::item(w, unit, item);
  resolve::OptRef cls;
  // A body written outside its class does not have the class as its parent, so the class has to be
  // looked up; a method inside the class is reached through its parent.
  if (method.flags & ast::ItemFlags::kOutOfBlock) {
    cls = resolve::class_of_method_body(w, unit, item);
  } else if (method.has_parent() && world::item(w, unit, method.parent).kind == ast::ItemKind::Class) {
    cls = world::ItemRef{unit, method.parent};
  }
  if (!cls) return std::nullopt;
  const resolve::OptRef member = resolve::lookup_member(w, cls->unit, cls->item, array);
  if (!member) return std::nullopt;
  const Span name = world::item(w, member->unit, member->item).name_span;
  const vfs::TokenList& list = builder.tokens_of(name.file);
  if (!list) return std::nullopt;
  const std::span<const Token> tokens = *list;
  // The binary search relies on the file's tokens being ordered by start offset. The exact span
  // comparison afterwards rejects a near miss.
  const auto at = std::lower_bound(tokens.begin(), tokens.end(), name.start,
                                   [](const Token& t, std::uint32_t start) { return t.span.start < start; });
  if (at == tokens.end() || at->span != name) return std::nullopt;
  const std::size_t open = static_cast<std::size_t>(at - tokens.begin()) + 1;
  if (open >= tokens.size() || !eval_punct(tokens[open], "[")) return std::nullopt;
  const std::size_t end = views::bracket_group_end(tokens, open);
  // For [4] the group ends at open + 3, while an empty [] ends at open + 2 and is refused because
  // it gives no size. Just the first dimension after the name is read.
  if (end < open + 3 || !eval_punct(tokens[end - 1], "]")) return std::nullopt;
  const std::span<const Token> dimension = tokens.subspan(open + 1, end - open - 2);

  std::vector<U128> out;
  if (const auto colon = find_punct(dimension, ':')) {
    const auto left = value_number(evaluate(builder, dimension.first(*colon), member->unit, item, locals));
    const auto right = value_number(evaluate(builder, dimension.subspan(*colon + 1), member->unit, item, locals));
    if (!left || !right) return std::nullopt;
    const U128 span = *left > *right ? *left - *right : *right - *left;
    // A range holds span + 1 indices, hence >= here, while the plain size below is tested with >.
    if (span >= kMaxArrayIndices) return std::nullopt;
    // Keeps the declared direction: [3:0] gives 3, 2, 1, 0 and [0:3] gives 0, 1, 2, 3.
    for (U128 k = 0; k <= span; ++k) out.push_back(*left > *right ? *left - k : *left + k);
    return out;
  }
  const auto size = value_number(evaluate(builder, dimension, member->unit, item, locals));
  if (!size || *size > kMaxArrayIndices) return std::nullopt;
  // A size of 4 gives 0 to 3. A size of 0 gives an empty list, which differs from the missing
  // result used for an unknown size.
  for (U128 k = 0; k < *size; ++k) out.push_back(k);
  return out;
}

// An assignment that may not run leaves two possible values. If 4 is held and 4 is assigned, the
// number stays; if 5 is assigned, the local is bound to its own name as text, so later expressions
// using it get no number. An unconditional assignment replaces whatever was bound.
void assign_value(LocalTable& locals, std::string_view key, ModelValue value, bool under_condition) {
  if (under_condition) {
    const Binding* held = eval_local(&locals, key);
    const auto* number = held ? std::get_if<ModelValue>(held) : nullptr;
    if (number && number->is_number() && value.is_number() && number->number == value.number) return;
    value = ModelValue::of_text(std::string(key));
  }
  locals.bindings.insert_or_assign(std::string(key), Binding(std::move(value)));
}

}  // namespace zandrel::registers
