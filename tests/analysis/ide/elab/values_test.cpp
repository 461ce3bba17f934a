// The evaluator's budget, environments, conversions and display.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "analysis/ide/elab/elab.h"

namespace zandrel::elab {
namespace {

// A text that does not parse is recorded as a non-fatal failure, and a fill literal is returned in
// its place. Callers dereference the result unchecked, so they need a real node even then; the
// failure names the text and the parser's reason.
ExprPtr values_test_parse(std::string_view text) {
  const std::vector<Token> tokens = lexer::lex(text, 0);
  ParsedExpr e = parse_expression(tokens);
  EXPECT_TRUE(e) << text << ": " << (e ? "" : e.why().reason);
  return e ? std::move(*e) : make_expr(EvalExpr::Fill{false});
}

// Numbers get their signedness and width appended, because `format_value` prints the value alone:
// "255 s16" and "255 u8" would otherwise both read "255". Strings and types stay as `format_value`
// gives them.
std::string values_test_shown(const EvalResult& r) {
  if (!r) return "refused: " + r.why().reason;
  if (const Number* n = std::get_if<Number>(&*r))
    return format_value(*r) + (n->is_signed ? " s" : " u") + std::to_string(n->width);
  return format_value(*r);
}

TEST(ElabBudget, StepLimit) {
  EvalContext ctx;
  // A step that passes leaves `depth` one higher, and the caller has to give that level back.
  // Without the decrement the loop would run into the limit of 64 levels long before it reached
  // the step limit.
  for (std::uint64_t i = 0; i < kMaxEvalSteps; ++i) {
    ASSERT_FALSE(step(ctx)) << i;
    --ctx.depth;
  }
  // The limit is inclusive: step 2,000,000 still passes and the next one is refused.
  EXPECT_EQ(ctx.steps, 2'000'000u);
  const auto refused = step(ctx);
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, undetermined("too much to evaluate", UndeterminedKind::Stopped));
  // A refused step takes no level, so a caller must not decrement `depth` after a refusal.
  EXPECT_EQ(ctx.depth, 0u);
  EXPECT_EQ(ctx.steps, 2'000'001u);  // the refused step stays counted
}

TEST(ElabBudget, DepthLimitWinsAndLeavesTheDepth) {
  EvalContext ctx;
  ctx.depth = 63;
  ASSERT_FALSE(step(ctx));  // level 64
  const auto refused = step(ctx);  // level 65
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, undetermined("expressions or calls nested too deeply", UndeterminedKind::Stopped));
  EXPECT_EQ(ctx.depth, 64u);
  // Also when the step count is over at the same step.
  ctx.steps = kMaxEvalSteps + 5;
  EXPECT_EQ(step(ctx)->reason, "expressions or calls nested too deeply");
  EXPECT_EQ(ctx.depth, 64u);

  // A whole evaluation that runs into the limit gives back every level.
  EvalContext deep;
  deep.depth = 40;
  // At one level or more for each of the 30 nested operators, a start at depth 40 goes past 64.
  // The refusal then has to unwind through every open level to end at 40 again.
  const ExprPtr e = values_test_parse(std::string(30, '~') + "1");
  const EvalResult r = eval_constant(deep, *e, 0, root_environment());
  EXPECT_EQ(values_test_shown(r), "refused: expressions or calls nested too deeply");
  EXPECT_EQ(r.why().kind, UndeterminedKind::Stopped);
  EXPECT_EQ(deep.depth, 40u);
}

TEST(ElabBudget, CancelFlagIsReadEvery1024Steps) {
  world::World w;
  w.cancel = std::make_shared<std::atomic<bool>>(false);
  EvalContext ctx;
  ctx.world = &w;
  // The next step is number 1001, taken before the flag is set. Steps 1002 to 1023 then pass
  // although the flag is already true, and 1024 is the first that reads it.
  ctx.steps = 1000;
  ASSERT_FALSE(step(ctx));
  --ctx.depth;
  w.cancel->store(true);
  for (std::uint64_t s = 1002; s < 1024; ++s) {
    ASSERT_FALSE(step(ctx)) << s;
    --ctx.depth;
  }
  const auto refused = step(ctx);  // step 1024
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, undetermined("cancelled", UndeterminedKind::Stopped));
  EXPECT_EQ(ctx.depth, 0u);

  // An evaluation that ends before the next poll answers as usual.
  EvalContext quick;
  quick.world = &w;
  EXPECT_EQ(values_test_shown(eval_constant(quick, *values_test_parse("1 + 2"), 0, root_environment())), "3 s32");
  // A snapshot without a flag is never cancelled.
  world::World plain;
  EvalContext unflagged;
  unflagged.world = &plain;
  // One short of a multiple of 1024, so the next step is one that polls and has to cope with the
  // absent flag.
  unflagged.steps = 1023;
  EXPECT_FALSE(step(unflagged));
}

TEST(ElabBudget, EvaluationsCountTheirSteps) {
  EvalContext ctx;
  const ExprPtr e = values_test_parse("1 + 2 * 3");
  EXPECT_EQ(values_test_shown(eval_constant(ctx, *e, 0, root_environment())), "7 s32");
  // Three literals and two operators make five nodes, hence more than four steps.
  EXPECT_GT(ctx.steps, 4u);
  EXPECT_EQ(ctx.depth, 0u);
  // The step that passes the limit mid-expression stops it.
  ctx.steps = kMaxEvalSteps - 3;
  // The count carries over from the context and is not reset for each evaluation. Only three more
  // steps fit, fewer than the first run of this expression took.
  const EvalResult r = eval_constant(ctx, *e, 0, root_environment());
  EXPECT_EQ(values_test_shown(r), "refused: too much to evaluate");
  EXPECT_EQ(ctx.depth, 0u);
}

TEST(ElabBudget, ExpressionMemoIsSetAsideAndPutBack) {
  EvalContext ctx;
  const ExprPtr marker = values_test_parse("0");
  // The memo is keyed by node address. `marker` stays alive to the end of the test, so no
  // expression parsed later can share its key.
  ctx.expression_memo.emplace(marker.get(), EvalResult(Number{false, 1, 1}));
  const ExprPtr ok = values_test_parse("{2{4'h3}}");
  EXPECT_EQ(values_test_shown(eval_constant(ctx, *ok, 0, root_environment())), "51 u8");
  EXPECT_EQ(ctx.expression_memo.size(), 1u);
  const ExprPtr fails = values_test_parse("1 + (2 / 0)");  // a reason met mid-operand
  EXPECT_EQ(values_test_shown(eval_constant(ctx, *fails, 0, root_environment())),
            "refused: a division by zero (an x value)");
  // One entry could also be a leftover of the failed evaluation, so the key is checked as well.
  ASSERT_EQ(ctx.expression_memo.size(), 1u);
  EXPECT_TRUE(ctx.expression_memo.contains(marker.get()));
}

TEST(ElabValues, FormatValue) {
  // Bits 1000 in four signed bits are 8 - 16 = -8.
  EXPECT_EQ(format_value(Number{true, 4, 8}), "-8");
  EXPECT_EQ(format_value(Number{false, 4, 8}), "8");
  EXPECT_EQ(format_value(Number{true, 4, 7}), "7");
  EXPECT_EQ(format_value(Number{true, 1, 1}), "-1");
  // The lowest 64-bit value has no positive counterpart in a signed 64-bit integer, so printing a
  // minus sign and the negated value would overflow.
  EXPECT_EQ(format_value(Number{true, 64, std::uint64_t{1} << 63}), "-9223372036854775808");
  EXPECT_EQ(format_value(Number{true, 64, ~std::uint64_t{0}}), "-1");
  EXPECT_EQ(format_value(Number{false, 64, ~std::uint64_t{0}}), "18446744073709551615");
  // With a width of 0 there is no sign bit to look at.
  EXPECT_EQ(format_value(Number{true, 0, 0}), "0");
  EXPECT_EQ(format_value(Str{"abc"}), "\"abc\"");
  EXPECT_EQ(format_value(Str{"a\"b"}), "\"a\"b\"");  // no escapes
  EXPECT_EQ(format_value(Type{"logic [7:0]"}), "logic [7:0]");
}

TEST(ElabValues, ResizeAndContext) {
  // Sign extension needs both a signed source and a signed target. The 4-bit pattern 15 is -1 when
  // signed and fills up to 255 here; in the next two lines one side is unsigned and it stays 15.
  EXPECT_EQ(*resize(Number{true, 4, 15}, 8, true), EvalValue(Number{true, 8, 255}));
  EXPECT_EQ(*resize(Number{true, 4, 15}, 8, false), EvalValue(Number{false, 8, 15}));
  EXPECT_EQ(*resize(Number{false, 4, 15}, 8, true), EvalValue(Number{true, 8, 15}));
  EXPECT_EQ(*resize(Number{true, 8, 0x80}, 64, true), EvalValue(Number{true, 64, 0xFFFFFFFFFFFFFF80ull}));
  EXPECT_EQ(*resize(Number{false, 64, ~std::uint64_t{0}}, 3, false), EvalValue(Number{false, 3, 7}));
  EXPECT_EQ(resize(Str{"a"}, 8, false).why().reason, "a string in an arithmetic expression");
  EXPECT_EQ(resize(Type{"int"}, 8, false).why().reason, "a type in an expression");

  // The last field marks a string context, in which numbers are refused; with it false, strings
  // are refused instead.
  const ExprType text{0, false, true};
  EXPECT_EQ(*to_context(text, Str{"abc"}), EvalValue(Str{"abc"}));
  EXPECT_EQ(to_context(text, Number{false, 8, 1}).why().reason, "a number used as a string");
  EXPECT_EQ(to_context(ExprType{8, false, false}, Str{"a"}).why().reason, "a string in an arithmetic expression");
  EXPECT_EQ(to_context(ExprType{8, false, false}, Type{"int"}).why().reason, "a type in an expression");

  EXPECT_FALSE(*truth(Str{""}));
  EXPECT_TRUE(*truth(Str{"0"}));
  EXPECT_FALSE(*truth(Number{false, 4, 0}));
  // Only the top bit is set, so a test of the low 32 bits would wrongly find zero.
  EXPECT_TRUE(*truth(Number{true, 64, std::uint64_t{1} << 63}));
  EXPECT_EQ(truth(Type{"int"}).why().reason, "a type as a condition");
}

TEST(ElabValues, EvalAssigned) {
  struct Case {
    std::string_view text;
    TypeInfo type;
    std::string_view answer;
  };
  for (const Case& c : {
           // The expression's own signedness decides the extension and the declared type only how
           // the bits are read. That differs from a bare `resize` to unsigned, which zero-extends.
           Case{"-8'sd1", {16, false, TypeKind::TwoState}, "65535 u16"},
           Case{"-8'sd1", {16, true, TypeKind::TwoState}, "-1 s16"},
           Case{"8'hFF", {16, true, TypeKind::TwoState}, "255 s16"},  // unsigned: zero-extended
           Case{"9'h1FF", {8, false, TypeKind::FourState}, "255 u8"},
           Case{"8'hFF", {0, true, TypeKind::SignOnly}, "-1 s8"},
           Case{"-4'sd1", {0, false, TypeKind::SignOnly}, "15 u4"},
           Case{"1000", {8, false, TypeKind::TwoState}, "232 u8"},
           Case{"4'hF + 4'h1", {8, false, TypeKind::TwoState}, "16 u8"},  // evaluated in the wider declared width
           // Strings given to numbers: 8 bits per character, the last lowest;
           // a narrower type keeps the rightmost characters.
           Case{"\"abc\"", {8, false, TypeKind::TwoState}, "99 u8"},
           Case{"\"abc\"", {0, false, TypeKind::SignOnly}, "6382179 u24"},
           Case{"\"yes\"", {32, true, TypeKind::TwoState}, "7955827 s32"},
           Case{"1 ? \"yes\" : \"no\"", {32, true, TypeKind::TwoState}, "7955827 s32"},
           Case{"0 ? \"yes\" : \"no\"", {32, true, TypeKind::TwoState}, "28271 s32"},
           Case{"\"latch file\"", {32, false, TypeKind::FourState}, "1718185061 u32"},
           Case{"\"\"", {8, false, TypeKind::TwoState}, "0 u8"},
           Case{"\"latch file\"", {0, false, TypeKind::SignOnly}, "refused: a 80-bit value"},
           Case{"\"abc\"", {80, false, TypeKind::TwoState}, "refused: a 80-bit value"},
           Case{"5", {0, false, TypeKind::String}, "refused: a number given to a string"},
           Case{"{\"ab\", \"c\"}", {0, false, TypeKind::String}, "\"abc\""},
           Case{"\"abc\"", {0, false, TypeKind::Untyped}, "\"abc\""},
           Case{"8'hFF", {32, true, TypeKind::Untyped}, "255 u8"},
           Case{"{40'h0, 40'h0}", {8, false, TypeKind::TwoState}, "refused: a 80-bit value"},
           Case{"1 / 0", {8, false, TypeKind::TwoState}, "refused: a division by zero (an x value)"},
       }) {
    EvalContext ctx;
    const ExprPtr e = values_test_parse(c.text);
    EXPECT_EQ(values_test_shown(eval_to_type(ctx, *e, 0, root_environment(), c.type)), c.answer) << c.text;
    EXPECT_EQ(ctx.depth, 0u);
  }
}

TEST(ElabEnvironments, LookupAndSharing) {
  const DeclarationKey w{1, 10};
  const DeclarationKey d{1, 20};
  const ParamEnv root = root_environment();
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->bindings.empty());
  EXPECT_FALSE(root->parent);
  // A null pointer means that no frame binds the key. A key bound to a reason gives a pointer to a
  // refused answer instead, so callers have two cases to tell apart.
  EXPECT_EQ(lookup_binding(root, w), nullptr);

  const ParamEnv outer = new_environment({{w, Number{true, 32, 8}}, {d, Number{true, 32, 4}}}, root);
  // `W` is 8 in `outer`, but the reason bound here hides it; the lookup does not fall through to a
  // usable value further out.
  const ParamEnv inner = new_environment({{w, undetermined("`W` has no default", UndeterminedKind::Missing)}}, outer);
  ASSERT_TRUE(lookup_binding(inner, w));
  EXPECT_FALSE(*lookup_binding(inner, w));  // the innermost frame wins, reasons included
  EXPECT_EQ(std::get<Number>(**lookup_binding(inner, d)).bits, 4u);

  // Adding a binding copies the frame; the newest binding of a frame wins.
  const ParamEnv changed = add_binding(outer, {d, Number{true, 32, 5}});
  EXPECT_EQ(std::get<Number>(**lookup_binding(changed, d)).bits, 5u);
  EXPECT_EQ(std::get<Number>(**lookup_binding(outer, d)).bits, 4u);
  EXPECT_EQ(outer->bindings.size(), 2u);
  EXPECT_EQ(changed->parent, root);
}

}  // namespace
}  // namespace zandrel::elab
