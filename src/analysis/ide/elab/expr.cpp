// Self-determined types and values of constant expressions. Every operand is
// either context-determined (evaluated in the width and signedness its
// context asks for) or self-determined (evaluated in its own type), as the
// language's sizing rules say; numbers are computed within 64 bits (128 for
// division, comparison and sign handling). An operand without a value ends
// its node's evaluation with the operand's reason, unchanged.
#include <algorithm>
#include <limits>
#include <string>

#include "analysis/ide/elab/elab.h"

namespace zandrel::elab {

namespace {

using Int128 = __int128;
using Uint128 = unsigned __int128;

// Largest width an ExprType or Number can carry in its 32-bit field; saturate_width clamps to it.
constexpr std::uint64_t kMaxWidth = std::numeric_limits<std::uint32_t>::max();

// Widths of 64 and more are answered apart because shifting a 64-bit value by 64 is undefined in
// C++. A width of 4 gives 0xF, and a width of 0 gives an empty mask.
std::uint64_t expr_mask(std::uint64_t width) {
  if (width == 0) return 0;
  return width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
}

// The number's value: sign-extended when it is signed, else zero-extended.
Int128 expr_int(const Number& n) {
  // Bits above the width are dropped first so that they cannot leak into the value. The sign test
  // below needs a width of at most 64, since it shifts by width - 1.
  const std::uint64_t bits = n.bits & expr_mask(n.width);
  // A signed 4-bit 1110 has its top bit set, so the bits above it are filled with ones and the
  // result is -2.
  if (n.is_signed && n.width != 0 && ((bits >> (n.width - 1)) & 1))
    return static_cast<Int128>(static_cast<std::int64_t>(bits | ~expr_mask(n.width)));
  // A full 64-bit unsigned number stays positive here, which is why the result type is wider than
  // 64 bits.
  return static_cast<Int128>(bits);
}

// Clamps instead of wrapping: a huge sum of widths cut to 32 bits could come out small and pass
// the 64-bit limit in eval_expr.
std::uint32_t saturate_width(Uint128 width) { return width > kMaxWidth ? static_cast<std::uint32_t>(kMaxWidth) : static_cast<std::uint32_t>(width); }

// std::to_string has no 128-bit overload, so sign and magnitude are written separately. The
// magnitude must fit 64 bits, which holds for whatever expr_int returns.
std::string int128_text(Int128 v) {
  if (v >= 0) return std::to_string(static_cast<std::uint64_t>(v));
  return "-" + std::to_string(static_cast<std::uint64_t>(-v));
}

Undetermined expr_reason(std::string text) { return undetermined(std::move(text)); }
Undetermined wide(std::uint64_t width) { return expr_reason("a " + std::to_string(width) + "-bit value"); }
Undetermined string_in_arithmetic() { return expr_reason("a string in an arithmetic expression"); }

// The result of an operator: `bits` cut to the context's width.
EvalResult context_number(const ExprType& context, std::uint64_t bits) {
  if (context.is_string) return expr_reason("a number used as a string");
  // The result takes its signedness from the context, not from the operands. The mask keeps the
  // rule that no bits are set above the width.
  return Number{context.is_signed, context.width, bits & expr_mask(context.width)};
}

// A 1-bit answer (comparisons, logic, reductions) given to the context.
EvalResult context_bit(const ExprType& context, bool bit) { return to_context(context, Number{false, 1, bit ? 1u : 0u}); }

bool is_comparison(std::string_view op) {
  return op == "==" || op == "!=" || op == "===" || op == "!==" || op == "<" || op == "<=" || op == ">" || op == ">=";
}
bool is_logical(std::string_view op) { return op == "&&" || op == "||"; }
bool is_shift(std::string_view op) { return op == "<<" || op == ">>" || op == "<<<" || op == ">>>"; }
// These operators work in the context's width and signedness. The other unary operators take a
// self-determined operand and give one bit; check_operands and eval_unary both split on this test.
bool is_arithmetic_unary(std::string_view op) { return op == "+" || op == "-" || op == "~"; }

// Evaluation state passed to every node: the context, the unit whose names
// are used and the environment.
struct ExprRun {
  // The members are references, so a run must not outlive the check_operands or eval_expr call
  // that builds it.
  EvalContext& ctx;
  UnitId scope;
  const ParamEnv& env;

  // Operands are reached through check_nested and eval_nested, not by calling check_operands or
  // eval_expr directly.
  Answer<ExprType> type_of(const EvalExpr& e) { return check_nested(ctx, e, scope, env); }
  EvalResult value_in(const EvalExpr& e, const ExprType& context) { return eval_nested(ctx, e, scope, env, context); }
  // The operand in its own type.
  EvalResult self(const EvalExpr& e) {
    // The type has to be found first because it then serves as the operand's own context. An 8-bit
    // sum is therefore cut to 8 bits even when the surrounding expression is wider.
    Answer<ExprType> t = type_of(e);
    if (!t) return std::move(t.why());
    return value_in(e, *t);
  }
  EvalResult constant(const EvalExpr& e) { return eval_constant(ctx, e, scope, env); }
  // An index, count or size: the number's value, -1 for a string.
  Answer<Int128> integer(const EvalExpr& e) {
    EvalResult v = constant(e);
    if (!v) return std::move(v.why());
    if (const Number* n = std::get_if<Number>(&*v)) return expr_int(*n);
    // The -1 lets the callers' range checks do the refusing: a select with it as a bound, index or
    // width ends up with a negative low bit or an empty range.
    return Int128{-1};
  }
};

// ---- Self-determined types ----

Answer<ExprType> check_binary(ExprRun& run, const EvalExpr::Binary& b) {
  const std::string_view op = b.op.view();
  // One unsigned bit whatever the operands are. They are not typed here, so an operand without a
  // type shows up only when the value is computed.
  if (is_comparison(op) || is_logical(op)) return ExprType{1, false, false};
  // Only the left operand sets the type: an 8-bit value shifted by a 32-bit amount stays 8 bits
  // wide.
  if (is_shift(op) || op == "**") {
    Answer<ExprType> left = run.type_of(*b.left);
    // A string base is refused at once, while a shifted string keeps its string type here and is
    // refused by eval_shift.
    if (left && op == "**" && left->is_string) return string_in_arithmetic();
    return left;
  }
  Answer<ExprType> left = run.type_of(*b.left);
  if (!left) return left;
  Answer<ExprType> right = run.type_of(*b.right);
  if (!right) return right;
  if (left->is_string || right->is_string) return string_in_arithmetic();
  // The wider operand sets the width, and one unsigned operand makes the whole result unsigned:
  // signed 8-bit with unsigned 16-bit gives unsigned 16-bit.
  return ExprType{std::max(left->width, right->width), left->is_signed && right->is_signed, false};
}

// Adds up the items' own widths, so 4 and 8 bits give 12. The result is unsigned even when every
// item is signed.
Answer<ExprType> check_concat(ExprRun& run, const EvalExpr::Concat& c) {
  bool strings = false;
  bool numbers = false;
  Uint128 width = 0;
  for (const ExprPtr& item : c.items) {
    Answer<ExprType> t = run.type_of(*item);
    if (!t) return t;
    if (t->is_string) {
      strings = true;
    } else {
      numbers = true;
      width += t->width;
    }
  }
  // Tested after the loop so that an item's own reason comes before the complaint about mixing.
  if (strings && numbers) return expr_reason("a concatenation of strings and numbers");
  if (strings) return ExprType{0, false, true};
  return ExprType{saturate_width(width), false, false};
}

// The count must be evaluated, not just typed, because the width of the result depends on its
// value.
Answer<ExprType> check_replicate(ExprRun& run, const EvalExpr::Replicate& r) {
  EvalResult count = run.constant(*r.count);
  if (!count) return std::move(count.why());
  const Number* n = std::get_if<Number>(&*count);
  // A count that is no number becomes -1 and is refused by the same range test as a real negative
  // count.
  const Int128 times = n ? expr_int(*n) : Int128{-1};
  if (times < 1 || times > 64) return expr_reason("a replication " + int128_text(times) + " times");
  Answer<ExprType> items = run.type_of(*r.items);
  if (!items) return items;
  if (items->is_string) return expr_reason("a replication of strings");
  // Three copies of 4 bits give 12. The product may exceed 64, for example 64 copies of 32 bits;
  // such a type is still reported, and the refusal comes when the value is asked for.
  return ExprType{saturate_width(static_cast<Uint128>(times) * items->width), false, false};
}

// The type follows from the select's bounds alone; the base is examined only in eval_select.
Answer<ExprType> check_select(ExprRun& run, const EvalExpr::Select& s) {
  const std::string_view kind = s.kind.view();
  if (kind.empty()) return ExprType{1, false, false};
  if (!s.second || (kind != ":" && kind != "+:" && kind != "-:")) return expr_reason("a select");
  if (kind == ":") {
    Answer<Int128> first = run.integer(*s.index);
    if (!first) return std::move(first.why());
    Answer<Int128> second = run.integer(*s.second);
    if (!second) return std::move(second.why());
    // The order of the bounds does not matter: 7:4 and 4:7 both have distance 3 and so 4 bits.
    const Int128 distance = *first > *second ? *first - *second : *second - *first;
    return ExprType{saturate_width(static_cast<Uint128>(distance) + 1), false, false};
  }
  Answer<Int128> width = run.integer(*s.second);
  if (!width) return std::move(width.why());
  // For the indexed forms the second operand is the width itself. A negative one becomes 0 here,
  // and eval_select refuses it as an empty range.
  return ExprType{*width < 0 ? 0u : saturate_width(static_cast<Uint128>(*width)), false, false};
}

// The size of a size cast: the target's value taken as an unsigned 32-bit
// number; refused outside 1 to 64.
Answer<std::uint32_t> cast_size(ExprRun& run, const EvalExpr& target) {
  EvalResult size = run.constant(target);
  if (!size) return std::move(size.why());
  const Number* n = std::get_if<Number>(&*size);
  if (!n) return string_in_arithmetic();
  const Int128 value = expr_int(*n);
  // This range also makes the narrowing to 32 bits below lossless.
  if (value < 1 || value > 64) return expr_reason("a cast to " + int128_text(value) + " bits");
  return static_cast<std::uint32_t>(value);
}

// The kinds of target are tried in the same order as in eval_cast. The two must stay in step, or a
// cast's reported type would differ from the type of its value.
Answer<ExprType> check_cast(ExprRun& run, const EvalExpr::Cast& c) {
  if (const auto* sign = c.target->as<EvalExpr::SignType>()) {
    // A sign cast changes only the signedness. A string, or a value without a type, passes through
    // as it is.
    Answer<ExprType> t = run.type_of(*c.value);
    if (!t || t->is_string) return t;
    return ExprType{t->width, sign->is_signed, false};
  }
  if (const auto* sized = c.target->as<EvalExpr::SizedType>()) return ExprType{sized->type.width, sized->type.is_signed, false};
  if (c.target->as<EvalExpr::Name>()) {
    // Two levels of answer: an empty result means the name is no type, so it is tried as a size
    // below, while a present result without a value ends the cast with its reason.
    if (auto type = cast_target(run.ctx, *c.target, run.scope, run.env)) {
      if (!*type) return std::move(type->why());
      return ExprType{(*type)->width, (*type)->is_signed, false};
    }
  }
  Answer<std::uint32_t> size = cast_size(run, *c.target);
  if (!size) return std::move(size.why());
  Answer<ExprType> t = run.type_of(*c.value);
  if (!t) return t;
  // A size cast replaces the width but keeps the signedness of the value.
  return ExprType{*size, t->is_signed, false};
}

// A name's type is read off its value, so a name that cannot be evaluated has no type either.
Answer<ExprType> check_name(ExprRun& run, const EvalExpr& e) {
  EvalResult v = eval_name(run.ctx, e, run.scope, run.env);
  if (!v) return std::move(v.why());
  if (std::holds_alternative<Type>(*v)) return expr_reason("a type in an expression");
  if (std::holds_alternative<Str>(*v)) return ExprType{0, false, true};
  const Number& n = std::get<Number>(*v);
  return ExprType{n.width, n.is_signed, false};
}

// ---- Values ----

EvalResult eval_unary(ExprRun& run, const EvalExpr::Unary& u, const ExprType& context) {
  const std::string_view op = u.op.view();
  if (is_arithmetic_unary(op)) {
    // The operand is widened before the operator is applied: negating a 4-bit 1 in an 8-bit
    // context gives 0xFF, not 0x0F.
    EvalResult v = run.value_in(*u.operand, context);
    if (!v) return v;
    const Number* n = std::get_if<Number>(&*v);
    if (!n) return string_in_arithmetic();
    const std::uint64_t x = static_cast<std::uint64_t>(expr_int(*n));
    // Unsigned arithmetic makes the wrap-around well defined, and context_number then cuts the
    // result to the context.
    const std::uint64_t r = op == "-" ? std::uint64_t{0} - x : op == "~" ? ~x : x;
    return context_number(context, r);
  }
  // A reduction depends on the operand's own width: & over the 4-bit 1111 is 1, but would be 0 if
  // the operand were first widened to 8 bits.
  EvalResult v = run.self(*u.operand);
  if (!v) return v;
  if (op == "!") {
    Answer<bool> t = truth(*v);
    if (!t) return std::move(t.why());
    return context_bit(context, !*t);
  }
  const Number* n = std::get_if<Number>(&*v);
  if (!n) return expr_reason("a reduction of a string");
  const std::uint64_t mask = expr_mask(n->width);
  const std::uint64_t bits = n->bits & mask;
  // With a width of 0 both sides are 0, so all holds while any does not.
  const bool all = bits == mask;
  const bool any = bits != 0;
  // True for an odd number of ones: 0111 has three and gives 1.
  const bool parity = __builtin_popcountll(bits) & 1;
  bool r = false;
  if (op == "&") r = all;
  else if (op == "|") r = any;
  else if (op == "^") r = parity;
  else if (op == "~&") r = !all;
  else if (op == "~|") r = !any;
  else r = !parity;  // "~^" and "^~"
  return context_bit(context, r);
}

EvalResult eval_logical(ExprRun& run, const EvalExpr::Binary& b, const ExprType& context) {
  EvalResult left = run.self(*b.left);
  if (!left) return left;
  Answer<bool> l = truth(*left);
  if (!l) return std::move(l.why());
  const bool is_and = b.op == "&&";
  // The left side settles && when false and || when true. The right side is then not evaluated, so
  // 0 && (1 / 0) answers 0 instead of failing.
  if (is_and ? !*l : *l) return context_bit(context, *l);
  EvalResult right = run.self(*b.right);
  if (!right) return right;
  Answer<bool> r = truth(*right);
  if (!r) return std::move(r.why());
  return context_bit(context, *r);
}

// The operands are sized against each other, never against the context, which only receives the
// 1-bit answer.
EvalResult eval_comparison(ExprRun& run, const EvalExpr::Binary& b, const ExprType& context) {
  Answer<ExprType> lt = run.type_of(*b.left);
  if (!lt) return std::move(lt.why());
  Answer<ExprType> rt = run.type_of(*b.right);
  if (!rt) return std::move(rt.why());
  // A string literal compared with a number is the number its characters
  // pack into.
  std::optional<Number> packed_left;
  std::optional<Number> packed_right;
  if (lt->is_string != rt->is_string) {
    const auto* text = (lt->is_string ? *b.left : *b.right).as<EvalExpr::StrLit>();
    // Eight characters of 8 bits fill a 64-bit number. Only a literal is packed; another
    // expression with a string value is refused.
    if (!text || text->text.size() > 8) return expr_reason("a comparison of a string and a number");
    const Number packed = pack_string(text->text);
    (lt->is_string ? packed_left : packed_right) = packed;
    (lt->is_string ? lt : rt) = ExprType{packed.width, false, false};
  }
  // One type for both sides, built by the same rule as in check_binary. With one unsigned side,
  // both are compared as unsigned.
  const ExprType common = lt->is_string ? ExprType{0, false, true}
                                        : ExprType{std::max(lt->width, rt->width), lt->is_signed && rt->is_signed, false};
  // A packed literal already has its number and only needs resizing; a side that was not packed is
  // evaluated directly in the common type.
  EvalResult left = packed_left ? resize(*packed_left, common.width, common.is_signed) : run.value_in(*b.left, common);
  if (!left) return left;
  EvalResult right =
      packed_right ? resize(*packed_right, common.width, common.is_signed) : run.value_in(*b.right, common);
  if (!right) return right;
  int order = 0;
  if (common.is_string) {
    // compare promises only the sign of its result, so it is reduced to -1, 0 or 1 like the
    // numeric order.
    const int c = std::get<Str>(*left).text.compare(std::get<Str>(*right).text);
    order = c < 0 ? -1 : c > 0 ? 1 : 0;
  } else {
    // 128 bits hold every signed and unsigned 64-bit value, so one signed comparison serves both
    // kinds.
    const Int128 l = expr_int(std::get<Number>(*left));
    const Int128 r = expr_int(std::get<Number>(*right));
    order = l < r ? -1 : l > r ? 1 : 0;
  }
  const std::string_view op = b.op.view();
  bool r = false;
  // The triple forms give the same answers as the double ones here.
  if (op == "==" || op == "===") r = order == 0;
  else if (op == "!=" || op == "!==") r = order != 0;
  else if (op == "<") r = order < 0;
  else if (op == "<=") r = order <= 0;
  else if (op == ">") r = order > 0;
  else r = order >= 0;
  return context_bit(context, r);
}

// The base is evaluated in the context's type, the exponent in its own, matching check_binary,
// where only the base sets the type.
EvalResult eval_power(ExprRun& run, const EvalExpr::Binary& b, const ExprType& context) {
  EvalResult base = run.value_in(*b.left, context);
  if (!base) return base;
  EvalResult exponent = run.self(*b.right);
  if (!exponent) return exponent;
  const Number* x = std::get_if<Number>(&*base);
  const Number* e = std::get_if<Number>(&*exponent);
  if (!x || !e) return string_in_arithmetic();
  if (expr_int(*e) < 0) return expr_reason("a negative power");
  // The exponent is known not to be negative by now, so its raw bits are its value.
  std::uint64_t n = e->bits & expr_mask(e->width);
  std::uint64_t square = static_cast<std::uint64_t>(expr_int(*x));
  std::uint64_t result = 1;
  // Products wrap at 64 bits; cutting to the context's width at the end
  // gives the same low bits as cutting every product.
  while (n != 0) {
    if (n & 1) result *= square;
    square *= square;
    n >>= 1;
  }
  return context_number(context, result);
}

EvalResult eval_shift(ExprRun& run, const EvalExpr::Binary& b, const ExprType& context) {
  EvalResult left = run.value_in(*b.left, context);
  if (!left) return left;
  EvalResult amount = run.self(*b.right);
  if (!amount) return amount;
  const Number* a = std::get_if<Number>(&*amount);
  if (!a) return expr_reason("a shift by a string");
  const Number* v = std::get_if<Number>(&*left);
  if (!v) return expr_reason("a shift of a string");
  // The amount is read as unsigned even if its type is signed: a signed 4-bit -1 shifts by 15.
  const std::uint64_t by = a->bits & expr_mask(a->width);
  const std::uint64_t width = context.width;
  const std::uint64_t bits = v->bits & expr_mask(width);
  const bool top = width != 0 && ((bits >> (width - 1)) & 1);
  const std::string_view op = b.op.view();
  // Only >>> in a signed context copies the sign bit; in an unsigned context it acts like >>.
  const bool arithmetic = op == ">>>" && context.is_signed;
  // Every original bit is shifted out, leaving copies of the sign or zeros. Answering here also
  // keeps the C++ shifts below under 64, where they are defined.
  if (by >= width) return context_number(context, arithmetic && top ? ~std::uint64_t{0} : 0);
  if (op == "<<" || op == "<<<") return context_number(context, bits << by);
  if (arithmetic) {
    // The sign is spread over all 64 bits before shifting: 4-bit 1000 becomes -8, shifted by 1 it
    // is -4, and the cut gives 1100.
    const std::int64_t extended = static_cast<std::int64_t>(top ? bits | ~expr_mask(width) : bits);
    return context_number(context, static_cast<std::uint64_t>(extended >> by));
  }
  return context_number(context, bits >> by);
}

EvalResult eval_arithmetic(ExprRun& run, const EvalExpr::Binary& b, const ExprType& context) {
  EvalResult left = run.value_in(*b.left, context);
  if (!left) return left;
  EvalResult right = run.value_in(*b.right, context);
  if (!right) return right;
  const Number* l = std::get_if<Number>(&*left);
  const Number* r = std::get_if<Number>(&*right);
  if (!l || !r) return string_in_arithmetic();
  const Int128 x = expr_int(*l);
  const Int128 y = expr_int(*r);
  const std::string_view op = b.op.view();
  // Sums, differences and products are formed unsigned because they may wrap: two large 64-bit
  // numbers multiplied can exceed the signed 128-bit range, and signed overflow is undefined.
  Uint128 out = 0;
  if (op == "+") {
    out = static_cast<Uint128>(x) + static_cast<Uint128>(y);
  } else if (op == "-") {
    out = static_cast<Uint128>(x) - static_cast<Uint128>(y);
  } else if (op == "*") {
    out = static_cast<Uint128>(x) * static_cast<Uint128>(y);
  } else if (op == "/" || op == "%") {
    if (y == 0) return expr_reason("a division by zero (an x value)");
    // Signed division truncates toward zero: -7 / 2 is -3 and -7 % 2 is -1. In 128 bits the
    // smallest 64-bit number divided by -1 still fits.
    out = static_cast<Uint128>(op == "/" ? x / y : x % y);
  } else if (op == "&") {
    out = static_cast<Uint128>(x & y);
  } else if (op == "|") {
    out = static_cast<Uint128>(x | y);
  } else if (op == "^") {
    out = static_cast<Uint128>(x ^ y);
  } else {  // "~^", "^~" and any other operator text
    out = static_cast<Uint128>(~(x ^ y));
  }
  // Only the low bits count: 200 + 100 in an 8-bit context is 300 and is cut to 44.
  return context_number(context, static_cast<std::uint64_t>(out));
}

EvalResult eval_binary(ExprRun& run, const EvalExpr::Binary& b, const ExprType& context) {
  const std::string_view op = b.op.view();
  if (is_logical(op)) return eval_logical(run, b, context);
  if (is_comparison(op)) return eval_comparison(run, b, context);
  if (op == "**") return eval_power(run, b, context);
  if (is_shift(op)) return eval_shift(run, b, context);
  // Takes whatever the tests above did not claim, so a new operator with its own sizing rule needs
  // a branch before this line.
  return eval_arithmetic(run, b, context);
}

EvalResult eval_concat(ExprRun& run, const EvalExpr::Concat& c, const ExprType& context) {
  std::string text;
  bool strings = false;
  bool numbers = false;
  std::uint64_t width = 0;
  std::uint64_t bits = 0;
  for (const ExprPtr& item : c.items) {
    Answer<ExprType> t = run.type_of(*item);
    if (!t) return std::move(t.why());
    // Each item is evaluated in its own type; the context applies only to the joined result.
    EvalResult v = run.value_in(*item, *t);
    if (!v) return v;
    if (std::holds_alternative<Type>(*v)) return expr_reason("a type in a concatenation");
    if (const Str* s = std::get_if<Str>(&*v)) {
      strings = true;
      text += s->text;
      continue;
    }
    const Number& n = std::get<Number>(*v);
    numbers = true;
    width += n.width;
    // Checked before the item is joined, so the bits gathered so far never run past 64.
    if (width > 64) return wide(width);
    // Earlier items move up, so the first ends at the top: 4-bit A and 8-bit 3C give A3C. A 64-bit
    // item is taken whole, as a shift by 64 is undefined; any other item then has width 0.
    bits = n.width >= 64 ? n.bits : (bits << n.width) | (n.bits & expr_mask(n.width));
  }
  if (strings && numbers) return expr_reason("a concatenation of strings and numbers");
  if (strings) return to_context(context, Str{std::move(text)});
  return to_context(context, Number{false, static_cast<std::uint32_t>(width), bits});
}

EvalResult eval_replicate(ExprRun& run, const EvalExpr::Replicate& r, const ExprType& context) {
  EvalResult count = run.constant(*r.count);
  if (!count) return count;
  const Number* c = std::get_if<Number>(&*count);
  if (!c) return expr_reason("a replication -1 times");
  EvalResult items = run.self(*r.items);
  if (!items) return items;
  const Number* n = std::get_if<Number>(&*items);
  if (!n) return expr_reason("a replication of strings");
  // The clamp keeps the product below from overflowing 64 bits, even for a very large count.
  const Int128 times = std::min<Int128>(expr_int(*c), 64);
  const std::uint64_t total = times <= 0 ? 0 : static_cast<std::uint64_t>(times) * n->width;
  // An empty result and one wider than 64 bits are refused alike, with the total width in the
  // reason.
  if (times <= 0 || total == 0 || total > 64) return wide(total);
  std::uint64_t bits = 0;
  // Each round moves the copies up and adds one below: three copies of 10 give 101010.
  for (Int128 i = 0; i < times; ++i)
    bits = n->width >= 64 ? n->bits : (bits << n->width) | (n->bits & expr_mask(n->width));
  return to_context(context, Number{false, static_cast<std::uint32_t>(total), bits});
}

// Whether a name may be the base of a select: a genvar, or a parameter
// declared without a type name and with at most one packed range that ends
// at 0, so that the value's bit i is the name's bit i.
std::optional<Undetermined> select_name_base(ExprRun& run, const EvalExpr::Name& name) {
  // The answer is inverted: an empty optional means the name may be selected from, and a value is
  // the reason it may not.
  Undetermined refused = expr_reason("a select of a name declared with another range or several dimensions");
  const auto found = resolve_callee(run.ctx, run.scope, name.name.view(), name.span);
  if (!found) return refused;
  const ast::ItemKind kind = world::item(*run.ctx.world, found->unit, found->item).kind;
  if (kind == ast::ItemKind::Genvar) return std::nullopt;
  if (kind != ast::ItemKind::Parameter && kind != ast::ItemKind::Localparam) return refused;
  const auto type = declared_type_tokens(run.ctx, found->unit, found->item);
  if (!type) return refused;
  std::size_t opens = 0;
  for (const Token& t : *type) {
    // An identifier anywhere in the type refuses the name, also one between the brackets.
    if (t.kind == TokenKind::Ident) return refused;
    if (t.kind == TokenKind::Punct && t.text == "[") ++opens;
  }
  if (opens == 0) return std::nullopt;
  const std::size_t n = type->size();
  // Looks at the last three tokens, expected to be a colon, 0 and the closing bracket: [7:0]
  // passes, [0:7] and [8:1] do not.
  if (opens == 1 && n >= 3 && (*type)[n - 2].text == "0" && (*type)[n - 3].text == ":") return std::nullopt;
  return refused;
}

EvalResult eval_select(ExprRun& run, const EvalExpr::Select& s, const ExprType& context) {
  const EvalExpr& base = *s.base;
  if (const auto* name = base.as<EvalExpr::Name>()) {
    if (auto why = select_name_base(run, *name)) return std::move(*why);
  } else if (!base.as<EvalExpr::Literal>() && !base.as<EvalExpr::Concat>() && !base.as<EvalExpr::Replicate>()) {
    return expr_reason("a select of a name declared with another range or several dimensions");
  }
  EvalResult value = run.self(base);
  if (!value) return value;
  const Number* v = std::get_if<Number>(&*value);
  if (!v) return expr_reason("a select of a string");
  Answer<Int128> index = run.integer(*s.index);
  if (!index) return std::move(index.why());
  // For a single-bit select both ends stay at the index; the other kinds move one or both.
  Int128 low = *index;
  Int128 high = *index;
  const std::string_view kind = s.kind.view();
  if (!kind.empty()) {
    if (!s.second || (kind != ":" && kind != "+:" && kind != "-:")) return expr_reason("a select");
    Answer<Int128> second = run.integer(*s.second);
    if (!second) return std::move(second.why());
    if (kind == ":") {
      low = std::min(*index, *second);
      high = std::max(*index, *second);
    } else if (kind == "+:") {
      // Bits 4 +: 3 cover 4 to 6, and 6 -: 3 in the next branch covers the same bits from the top.
      high = *index + *second - 1;
    } else {
      low = *index - *second + 1;
    }
  }
  const Int128 count = high - low + 1;
  // The whole range must lie inside the value; it is not cut to fit. A width of zero or less makes
  // count non-positive. The check also keeps the shift below within the value's width.
  if (low < 0 || count <= 0 || high >= static_cast<Int128>(v->width)) return expr_reason("a select outside the value");
  // Bits 6:4 of 0x5A: shifted by 4 it is 0101, and the 3-bit mask leaves 101.
  const std::uint64_t bits = (v->bits >> static_cast<unsigned>(low)) & expr_mask(static_cast<std::uint64_t>(count));
  return to_context(context, Number{false, static_cast<std::uint32_t>(count), bits});
}

// A size cast: the value in at least the size's width and its own
// signedness, then cut to the size.
EvalResult eval_size_cast(ExprRun& run, const EvalExpr::Cast& c) {
  Answer<std::uint32_t> size = cast_size(run, *c.target);
  if (!size) return std::move(size.why());
  Answer<ExprType> own = run.type_of(*c.value);
  if (!own) return std::move(own.why());
  // Widening first keeps carries: 8-bit 200 + 100 cast to 16 bits gives 300. For a smaller size
  // the value's own width is kept, since its high bits can affect the low ones, as in a division.
  EvalResult v = run.value_in(*c.value, ExprType{std::max(own->width, *size), own->is_signed, false});
  if (!v) return v;
  return resize(*v, *size, own->is_signed);
}

EvalResult eval_cast(ExprRun& run, const EvalExpr::Cast& c, const ExprType& context) {
  // Finds the value in the cast's own type first; only that finished value is fitted to the
  // context, once for all kinds of target.
  EvalResult value = [&]() -> EvalResult {
    if (const auto* sign = c.target->as<EvalExpr::SignType>()) {
      EvalResult v = run.self(*c.value);
      if (!v) return v;
      // The bits stay and only their reading changes: an unsigned 4-bit 15 becomes -1 when made
      // signed. A string is left alone.
      if (Number* n = std::get_if<Number>(&*v)) n->is_signed = sign->is_signed;
      return v;
    }
    if (const auto* sized = c.target->as<EvalExpr::SizedType>())
      return eval_to_type(run.ctx, *c.value, run.scope, run.env, sized->type);
    if (c.target->as<EvalExpr::Name>()) {
      if (auto type = cast_target(run.ctx, *c.target, run.scope, run.env)) {
        if (!*type) return std::move(type->why());
        return eval_to_type(run.ctx, *c.value, run.scope, run.env, **type);
      }
    }
    return eval_size_cast(run, c);
  }();
  if (!value) return value;
  return to_context(context, *value);
}

}  // namespace

Answer<ExprType> check_operands(EvalContext& ctx, const EvalExpr& expr, UnitId scope, const ParamEnv& env) {
  ExprRun run{ctx, scope, env};
  if (const auto* lit = expr.as<EvalExpr::Literal>()) {
    if (const Number* n = std::get_if<Number>(&lit->value)) return ExprType{n->width, n->is_signed, false};
    if (std::holds_alternative<Str>(lit->value)) return ExprType{0, false, true};
    return expr_reason("a type in an expression");
  }
  // A fill counts as one bit when typed, so it does not widen its neighbours; eval_expr then
  // stretches it to the context.
  if (expr.as<EvalExpr::Fill>()) return ExprType{1, false, false};
  if (expr.as<EvalExpr::StrLit>()) return ExprType{0, false, true};
  if (const auto* u = expr.as<EvalExpr::Unary>()) {
    if (!is_arithmetic_unary(u->op.view())) return ExprType{1, false, false};
    Answer<ExprType> t = run.type_of(*u->operand);
    if (t && t->is_string) return string_in_arithmetic();
    return t;
  }
  if (const auto* b = expr.as<EvalExpr::Binary>()) return check_binary(run, *b);
  if (const auto* c = expr.as<EvalExpr::Conditional>()) {
    // Both branches are typed though only one will be evaluated, so the type does not depend on
    // the condition. The condition itself is not looked at here.
    Answer<ExprType> then = run.type_of(*c->then);
    if (!then) return then;
    Answer<ExprType> otherwise = run.type_of(*c->otherwise);
    if (!otherwise) return otherwise;
    if (then->is_string && otherwise->is_string) return ExprType{0, false, true};
    if (then->is_string || otherwise->is_string) return expr_reason("a string and a number in one condition");
    return ExprType{std::max(then->width, otherwise->width), then->is_signed && otherwise->is_signed, false};
  }
  if (const auto* c = expr.as<EvalExpr::Concat>()) return check_concat(run, *c);
  if (const auto* r = expr.as<EvalExpr::Replicate>()) return check_replicate(run, *r);
  if (const auto* s = expr.as<EvalExpr::Select>()) return check_select(run, *s);
  if (const auto* c = expr.as<EvalExpr::Cast>()) return check_cast(run, *c);
  if (expr.as<EvalExpr::SignType>() || expr.as<EvalExpr::SizedType>()) return expr_reason("a type in an expression");
  return check_name(run, expr);
}

EvalResult eval_expr(EvalContext& ctx, const EvalExpr& expr, UnitId scope, const ParamEnv& env,
                     const ExprType& context) {
  // Refusing wide contexts up front lets the evaluators below keep a result in a single 64-bit
  // word and shift by width - 1.
  if (!context.is_string && context.width > 64) return wide(context.width);
  ExprRun run{ctx, scope, env};
  if (const auto* lit = expr.as<EvalExpr::Literal>()) return to_context(context, lit->value);
  if (const auto* f = expr.as<EvalExpr::Fill>()) {
    // A context without a width still gets one bit. In a 12-bit context a fill of ones becomes
    // 0xFFF.
    const std::uint32_t width = context.width == 0 ? 1 : context.width;
    if (context.is_string) return expr_reason("a number used as a string");
    return Number{context.is_signed, width, f->ones ? expr_mask(width) : 0};
  }
  if (const auto* s = expr.as<EvalExpr::StrLit>()) return to_context(context, Str{s->text});
  if (const auto* u = expr.as<EvalExpr::Unary>()) return eval_unary(run, *u, context);
  if (const auto* b = expr.as<EvalExpr::Binary>()) return eval_binary(run, *b, context);
  if (const auto* c = expr.as<EvalExpr::Conditional>()) {
    EvalResult cond = run.self(*c->cond);
    if (!cond) return cond;
    Answer<bool> t = truth(*cond);
    if (!t) return std::move(t.why());
    // Only the chosen branch is evaluated, so a division by zero in the other one does no harm.
    return run.value_in(*t ? *c->then : *c->otherwise, context);
  }
  if (const auto* c = expr.as<EvalExpr::Concat>()) return eval_concat(run, *c, context);
  if (const auto* r = expr.as<EvalExpr::Replicate>()) return eval_replicate(run, *r, context);
  if (const auto* s = expr.as<EvalExpr::Select>()) return eval_select(run, *s, context);
  if (const auto* c = expr.as<EvalExpr::Cast>()) return eval_cast(run, *c, context);
  if (expr.as<EvalExpr::SignType>() || expr.as<EvalExpr::SizedType>()) return expr_reason("a type in an expression");
  // Every other kind of node has returned by now; what is left is evaluated as a name, just as
  // check_operands ends in check_name.
  EvalResult v = eval_name(ctx, expr, scope, env);
  if (!v) return v;
  return to_context(context, *v);
}

}  // namespace zandrel::elab
