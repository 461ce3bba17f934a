// Expression evaluation: a table of expression texts, each parsed and
// evaluated in its own type or in a given context, with its answer; and a
// sweep of every operator over edge widths, values and shift amounts.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "analysis/ide/elab/elab.h"

namespace zandrel::elab {
namespace {

// Writes an answer as one string for the table: a number as value, signedness and width, so that
// "-1 s8" and "255 u8" differ although their bits are equal; any other value as its formatted text
// alone; a refusal as its reason.
std::string expr_test_shown(const EvalResult& r) {
  if (!r) return "refused: " + r.why().reason;
  if (const Number* n = std::get_if<Number>(&*r))
    return format_value(*r) + (n->is_signed ? " s" : " u") + std::to_string(n->width);
  return format_value(*r);
}

// The text evaluated in its own type (as eval_constant does), or in the
// given context.
std::string expr_test_eval(std::string_view text, std::optional<ExprType> context = std::nullopt) {
  const std::vector<Token> tokens = lexer::lex(text, 0);
  ParsedExpr e = parse_expression(tokens);
  // A parse failure has its own prefix, so a row that expects an evaluation refusal cannot pass
  // because its text did not parse.
  if (!e) return "parse refused: " + e.why().reason;
  EvalContext ctx;
  // The context decides the width in which the operands are computed. 4'b1111 + 4'b0001 has 4 bits
  // of its own, so 16 wraps to "0 u4"; with a context of 5 bits the carry is kept and the answer
  // is "16 u5".
  const EvalResult r = context ? eval_nested(ctx, **e, 0, root_environment(), *context)
                               : eval_constant(ctx, **e, 0, root_environment());
  // The nesting depth has to be back at zero after a refusal as well, since many rows end in one.
  // A depth left behind would count against later evaluations in the same context.
  EXPECT_EQ(ctx.depth, 0u) << text;
  return expr_test_shown(r);
}

// The context of a string: no width, unsigned, and the last flag set. It is used to check that -
// and ~ refuse a string operand even where a string is wanted.
constexpr ExprType kText{0, false, true};

// Some answers follow from the bits. -8'sd4 >> 1 shifts 1111_1100 without the sign and gives 126,
// while >>> fills with the sign. 3 ** 2 ** 2 groups from the left, so it is 9 ** 2, or 81. The
// bits of 8'hA5 are 1010_0101, so [5-:3] takes bits 5 to 3, which are 100, or 4, and [3+:2] takes
// bits 4 and 3, which are 0.
TEST(ElabExpr, Table) {
  struct Case {
    std::string_view text;
    // Left empty, the expression is evaluated in its own type. When set, it is the width and
    // signedness asked for from outside, and it also extends unsized fills: '1 is "1 u1" alone and
    // "255 u8" in 8 bits.
    std::optional<ExprType> context;
    // Compared whole, so the wording of a refusal is part of what the table fixes. Changing a
    // reason text means changing its rows.
    std::string_view answer;
  };
  // Refusals are expected only where a value is really needed: 0 && (1/0) is 0 because the right
  // side is skipped, while 1 && (1/0) reports the division. A string compared with a number counts
  // one byte per character, first character highest, so "yes" is 0x796573, or 7955827; "longer
  // than8" has more than eight characters and is refused.
  for (const Case& c : {
           // Context-determined widths.
           Case{"4'b1111 + 4'b0001", {}, "0 u4"},
           Case{"4'b1111 + 4'b0001", ExprType{5, false, false}, "16 u5"},
           Case{"4'sb1111 + 8'sd0", {}, "-1 s8"},  // both signed: sign-extended
           Case{"4'sb1111 + 8'd0", {}, "15 u8"},   // one unsigned: zero-extended
           Case{"-4'sd1 + 8'd1", {}, "0 u8"},
           Case{"1 ? 4'd3 : 8'd200", {}, "3 u8"},
           Case{"'1", {}, "1 u1"},
           Case{"'1", ExprType{8, false, false}, "255 u8"},
           Case{"'1", ExprType{64, true, false}, "-1 s64"},
           Case{"1", ExprType{65, false, false}, "refused: a 65-bit value"},
           Case{"64'hFFFF_FFFF_FFFF_FFFF + 1", {}, "0 u64"},
           Case{"64'hFFFF_FFFF_FFFF_FFFF * 64'hFFFF_FFFF_FFFF_FFFF", {}, "1 u64"},
           Case{"64'sh8000_0000_0000_0000 / -1", {}, "-9223372036854775808 s64"},
           Case{"64'sh8000_0000_0000_0000 % -1", {}, "0 s64"},
           // Shifts.
           Case{"-8'sd1 >>> 2", {}, "-1 s8"},
           Case{"8'hff >>> 2", {}, "63 u8"},
           Case{"8'hff >> 2", {}, "63 u8"},
           Case{"-8'sd4 >> 1", {}, "126 s8"},
           Case{"8'h81 << 1", {}, "2 u8"},
           Case{"1 << 64", ExprType{64, true, false}, "0 s64"},
           Case{"1 << 63", ExprType{64, true, false}, "-9223372036854775808 s64"},
           Case{"8'd1 << -1", {}, "0 u8"},  // a signed -1 is a very large amount
           Case{"-8'sd4 >>> -1", {}, "-1 s8"},
           Case{"8'sd4 >>> 8", {}, "0 s8"},
           Case{"\"a\" << 1", {}, "refused: a shift of a string"},
           Case{"1 << \"a\"", {}, "refused: a shift by a string"},
           // Powers.
           Case{"0 ** 0", {}, "1 s32"},
           Case{"2 ** 0", {}, "1 s32"},
           Case{"2 ** 10", {}, "1024 s32"},
           Case{"3 ** 2 ** 2", {}, "81 s32"},
           Case{"-2 ** 3", {}, "-8 s32"},
           Case{"2 ** 32'hFFFF_FFFF", {}, "0 s32"},
           Case{"2 ** -1", {}, "refused: a negative power"},
           Case{"2 ** \"x\"", {}, "refused: a string in an arithmetic expression"},
           Case{"\"x\" ** 2", {}, "refused: a string in an arithmetic expression"},
           // Division.
           Case{"7 / 0", {}, "refused: a division by zero (an x value)"},
           Case{"7 % 0", {}, "refused: a division by zero (an x value)"},
           Case{"-7 / 2", {}, "-3 s32"},
           Case{"-7 % 2", {}, "-1 s32"},
           Case{"7 / -2", {}, "-3 s32"},
           Case{"32'hFFFF_FFFF / 2", {}, "2147483647 u32"},
           Case{"4'hE ~^ 4'h3", {}, "2 u4"},
           Case{"4'hE ^~ 4'h3", {}, "2 u4"},
           Case{"4'hC & 4'hA | 4'h1", {}, "9 u4"},
           // Unary and reductions.
           Case{"-8'd1", {}, "255 u8"},
           Case{"~4'b0101", {}, "10 u4"},
           Case{"~4'b0101", ExprType{8, false, false}, "250 u8"},
           Case{"&4'b1111", {}, "1 u1"},
           Case{"&4'b1110", {}, "0 u1"},
           Case{"|4'b0000", {}, "0 u1"},
           Case{"^4'b0111", {}, "1 u1"},
           Case{"~&4'b1111", {}, "0 u1"},
           Case{"~|4'b0000", {}, "1 u1"},
           Case{"~^4'b0111", {}, "0 u1"},
           Case{"!0", {}, "1 u1"},
           Case{"!\"\"", {}, "1 u1"},
           Case{"&\"a\"", {}, "refused: a reduction of a string"},
           Case{"-\"a\"", {}, "refused: a string in an arithmetic expression"},
           Case{"-\"a\"", kText, "refused: a string in an arithmetic expression"},
           Case{"~\"a\"", kText, "refused: a string in an arithmetic expression"},
           // Concatenation and replication.
           Case{"{4'hA, 4'h5}", {}, "165 u8"},
           Case{"{64'h1, 1'b0}", {}, "refused: a 65-bit value"},
           Case{"{40'h0, 40'h0}", {}, "refused: a 80-bit value"},
           Case{"{\"ab\", \"cd\"}", {}, "\"abcd\""},
           Case{"{\"ab\", 8'h41}", {}, "refused: a concatenation of strings and numbers"},
           Case{"{\"ab\"}", ExprType{8, false, false}, "refused: a string in an arithmetic expression"},
           Case{"{4{2'b10}}", {}, "170 u8"},
           Case{"{0{1'b1}}", {}, "refused: a replication 0 times"},
           Case{"{-1{1'b1}}", {}, "refused: a replication -1 times"},
           Case{"{65{1'b1}}", {}, "refused: a replication 65 times"},
           Case{"{33{2'b10}}", {}, "refused: a 66-bit value"},
           Case{"{64{1'b1}}", {}, "18446744073709551615 u64"},
           Case{"{2{\"ab\"}}", {}, "refused: a replication of strings"},
           // Selects.
           Case{"8'hA5[7:4]", {}, "10 u4"},
           Case{"8'hA5[4:7]", {}, "10 u4"},
           Case{"8'hA5[3+:2]", {}, "0 u2"},
           Case{"8'hA5[5-:3]", {}, "4 u3"},
           Case{"8'hA5[0]", {}, "1 u1"},
           Case{"8'hA5[8]", {}, "refused: a select outside the value"},
           Case{"8'hA5[-1]", {}, "refused: a select outside the value"},
           Case{"8'hA5[6+:3]", {}, "refused: a select outside the value"},
           Case{"8'hA5[0+:0]", {}, "refused: a select outside the value"},
           Case{"{4'hA, 4'h5}[7:4]", {}, "10 u4"},
           Case{"64'h8000_0000_0000_0000[63]", {}, "1 u1"},
           Case{"{\"abc\"}[0]", {}, "refused: a select of a string"},
           Case{"\"abc\"[0]", {}, "refused: a select of a name declared with another range or several dimensions"},
           Case{"P[0]", {}, "refused: a select of a name declared with another range or several dimensions"},
           // Conditions and short circuits.
           Case{"1 ? 5 : (1/0)", {}, "5 s32"},
           Case{"0 ? (1/0) : 5", {}, "5 s32"},
           Case{"0 && (1/0)", {}, "0 u1"},
           Case{"1 || (1/0)", {}, "1 u1"},
           Case{"1 && (1/0)", {}, "refused: a division by zero (an x value)"},
           Case{"\"\" ? 1 : 2", {}, "2 s32"},
           Case{"1 ? \"a\" : 2", {}, "refused: a string and a number in one condition"},
           Case{"1 ? \"a\" : \"bc\"", {}, "\"a\""},
           // Comparisons.
           Case{"\"a\" == \"a\"", {}, "1 u1"},
           Case{"\"a\" < \"ab\"", {}, "1 u1"},
           Case{"\"b\" > \"ab\"", {}, "1 u1"},
           // A string literal compared with a number packs its characters.
           Case{"\"a\" == 1", {}, "0 u1"},
           Case{"\"a\" == 97", {}, "1 u1"},
           Case{"32'd7955827 == \"yes\"", {}, "1 u1"},
           Case{"\"no\" != 16'h6E6F", {}, "0 u1"},
           Case{"\"longer than8\" == 1", {}, "refused: a comparison of a string and a number"},
           Case{"-1 < 1", {}, "1 u1"},
           Case{"-1 < 32'd1", {}, "0 u1"},  // unsigned: -1 is the largest value
           Case{"4'hF === 8'h0F", {}, "1 u1"},
           Case{"4'sb1111 == 8'sb1111_1111", {}, "1 u1"},
           Case{"3 >= 3", ExprType{8, true, false}, "1 s8"},
           Case{"\"a\" + 1", {}, "refused: a string in an arithmetic expression"},
           // Casts.
           Case{"int'(8'hFF)", {}, "255 s32"},
           Case{"byte'(200)", {}, "-56 s8"},
           Case{"signed'(4'hF)", {}, "-1 s4"},
           Case{"unsigned'(-4'sd1)", {}, "15 u4"},
           Case{"signed'(\"a\")", {}, "\"a\""},
           Case{"4'(8'hAB)", {}, "11 u4"},
           Case{"16'(-8'sd1)", {}, "-1 s16"},
           Case{"0'(5)", {}, "refused: a cast to 0 bits"},
           Case{"65'(1)", {}, "refused: a cast to 65 bits"},
           // Names, macros and system calls answer through the name reader
           // (here without a snapshot: no name resolves, no macro is defined).
           Case{"N + 1", {}, "refused: `N` is not resolved"},
           Case{"N'(5)", {}, "refused: `N` is not resolved"},
           Case{"$clog2(8)", {}, "3 s32"},
           Case{"$clog2(8) + 4'd1", ExprType{8, false, false}, "4 u8"},
           Case{"1 + `W", {}, "refused: the macro `W` is not defined"},
       }) {
    // Each row gets a fresh evaluation context inside expr_test_eval, so rows do not affect each
    // other, and a failing row does not stop the ones after it.
    EXPECT_EQ(expr_test_eval(c.text, c.context), c.answer) << c.text;
  }
}

// ---- Edge sweep ----

ExprPtr sweep_literal(std::uint32_t width, bool is_signed, std::uint64_t bits) {
  // Builds the literal node directly, without lexer or parser. The caller has to pass bits that
  // fit the width, as nothing is masked here.
  return make_expr(EvalExpr::Literal{Number{is_signed, width, bits}});
}

// The case for 64 is needed because shifting a 64-bit value by 64 is undefined in C++. Below that,
// a width of 4 gives (1 << 4) - 1, or 15.
std::uint64_t sweep_mask(std::uint32_t width) {
  return width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
}

// Checks that a number answer has exactly the context's width and signedness
// and no bits above it.
void sweep_check(const EvalResult& r, const ExprType& context, const std::string& what) {
  // A refusal is a valid answer in the sweep, since the operands include zero divisors and
  // negative powers. Only the kind Stopped is wrong here, as nothing cancels these small
  // evaluations.
  if (!r) {
    EXPECT_NE(r.why().kind, UndeterminedKind::Stopped) << what;
    return;
  }
  const Number* n = std::get_if<Number>(&*r);
  // An ASSERT in a helper leaves only the helper, so the sweep goes on with the next combination.
  // It is still needed here, because n is dereferenced below.
  ASSERT_TRUE(n) << what;
  EXPECT_EQ(n->width, context.width) << what;
  EXPECT_EQ(n->is_signed, context.is_signed) << what;
  // Bits above the width must be zero even for negative numbers: -1 in 32 signed bits is stored as
  // 0xFFFFFFFF and not as 64 ones.
  EXPECT_EQ(n->bits & ~sweep_mask(context.width), 0u) << what;
}

// Checks the form of each answer and not its value, except for shifts, where the bits are also
// known without a second evaluator. Operands are placed at the edges where host arithmetic on 64
// bits would overflow or shift too far.
TEST(ElabExpr, EdgeSweep) {
  const std::uint32_t widths[] = {1, 32, 63, 64};
  const char* binary[] = {"+",  "-",  "*",  "/",  "%",   "&",   "|",  "^",  "~^", "^~", "==", "!=",
                          "===", "!==", "<", "<=", ">", ">=", "&&", "||", "<<", ">>", "<<<", ">>>", "**"};
  const char* unary[] = {"+", "-", "~", "!", "&", "|", "^", "~&", "~|", "~^", "^~"};
  std::size_t evaluations = 0;
  for (std::uint32_t w : widths) {
    // Zero, one, the sign bit alone and all ones. For 32 bits these are 0, 1, 2147483648 and
    // 4294967295; for 1 bit the last three are all 1, which only repeats some work.
    const std::uint64_t values[] = {0, 1, std::uint64_t{1} << (w - 1), sweep_mask(w)};
    for (bool is_signed : {false, true}) {
      const ExprType context{w, is_signed, false};
      for (std::uint64_t a : values) {
        for (const char* op : unary) {
          const EvalExpr e{EvalExpr::Unary{SmallStr(op), sweep_literal(w, is_signed, a)}, {}};
          EvalContext ctx;
          sweep_check(eval_nested(ctx, e, 0, root_environment(), context), context, std::string(op) + std::to_string(a));
          ++evaluations;
        }
        for (std::uint64_t b : values) {
          for (const char* op : binary) {
            for (std::uint32_t w2 : widths) {
              // The values of b are made for width w, so they are cut to w2 before they become a
              // literal of that width: the sign bit of 64 bits becomes 0 in 32 bits, and all ones
              // become 1 in a single bit.
              const EvalExpr e{EvalExpr::Binary{SmallStr(op), sweep_literal(w, is_signed, a),
                                                sweep_literal(w2, is_signed, b & sweep_mask(w2))},
                               {}};
              EvalContext ctx;
              const std::string what = std::to_string(a) + " " + op + " " + std::to_string(b) + " w" +
                                       std::to_string(w) + "/" + std::to_string(w2);
              // The context has width w even where the right operand is wider, so this also covers
              // a context narrower than the expression's own type. The answer still has to take
              // the form of the context.
              sweep_check(eval_nested(ctx, e, 0, root_environment(), context), context, what);
              // The second evaluation uses the type that the expression has on its own, which
              // differs from the context, for example, when w2 is larger than w. Finding that type
              // must succeed for each combination, even where the evaluation is refused.
              Answer<ExprType> own = check_operands(ctx, e, 0, root_environment());
              ASSERT_TRUE(own) << what;
              if (own->width <= 64) sweep_check(eval_nested(ctx, e, 0, root_environment(), *own), *own, what);
              evaluations += 2;
            }
          }
        }
        // Shift amounts at and past the width, as 64-bit unsigned literals.
        const std::uint64_t amounts[] = {0, w - 1u, w, 64, ~std::uint64_t{0}};
        // The amounts are unsigned 64-bit literals, so all ones is a huge amount and not -1. For a
        // width of 64 the third and fourth amounts are the same, and for a width of 1 the first
        // two are both 0.
        for (std::uint64_t by : amounts) {
          for (const char* op : {"<<", ">>", "<<<", ">>>"}) {
            const EvalExpr e{EvalExpr::Binary{SmallStr(op), sweep_literal(w, is_signed, a), sweep_literal(64, false, by)},
                             {}};
            EvalContext ctx;
            const EvalResult r = eval_nested(ctx, e, 0, root_environment(), context);
            const std::string what = std::to_string(a) + " " + op + " " + std::to_string(by);
            sweep_check(r, context, what);
            // Stricter than the checks above: a shift of a number by a number must give a value
            // for any of these amounts, so a refusal fails here.
            ASSERT_TRUE(r) << what;
            const std::uint64_t bits = std::get<Number>(*r).bits;
            // Once the amount reaches the width, no original bit is left. The result is 0, except
            // that >>> on a signed value with its top bit set fills all places with ones:
            // 2147483648 in 32 signed bits, shifted by 64, gives 4294967295.
            if (by >= w) {
              const bool fills = std::string_view(op) == ">>>" && is_signed && (a >> (w - 1)) & 1;
              EXPECT_EQ(bits, fills ? sweep_mask(w) : 0u) << what;
            } else if (by == 0) {
              // A shift by 0 must return the operand unchanged for all four operators. Amounts
              // between 0 and the width are checked for width and signedness only.
              EXPECT_EQ(bits, a) << what;
            }
          }
        }
      }
    }
  }
  // Guards against loops that silently shrink. The 32 combinations of width, signedness and left
  // value each count 11 unary operators and 4 * 25 * 4 binary cases twice, which makes 32 * (11 +
  // 800), or 25952. The shifts by fixed amounts are not counted.
  EXPECT_GT(evaluations, 10000u);
}

}  // namespace
}  // namespace zandrel::elab
