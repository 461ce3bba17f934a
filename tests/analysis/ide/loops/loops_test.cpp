// Loop-header arithmetic over tokens, its literal reader and the token-slice
// helpers beside it.
#include "analysis/ide/loops/loops.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace zandrel::loops {
namespace {

// Position is the index of the first token the evaluation did not take, and size is the number of
// tokens lexed. The two are equal when the sum used up the whole text, so a test can tell a full
// parse from a sum that stopped early.
struct LoopAnswer {
  std::optional<std::int64_t> value;
  std::size_t position = 0;
  std::size_t size = 0;
};

// Evaluates the text's tokens as one sum; N reads 3 and `TWO 2, every
// other name has no value.
LoopAnswer loop_eval(std::string_view text) {
  const std::vector<Token> tokens = lexer::lex(text, 0);
  LoopExpression state;
  state.tokens = tokens;
  // The callback hands back plain constants, so no name leads to another and the name level has to
  // stay at 0. The macro arrives as a Directive token whose text lacks the backtick, hence the
  // comparison with "TWO".
  state.name_value = [](const LoopExpression& s, const Token& t) -> std::optional<std::int64_t> {
    EXPECT_EQ(s.name_level, 0u);
    if (t.kind == TokenKind::Ident && t.text == "N") return 3;
    if (t.kind == TokenKind::Directive && t.text == "TWO") return 2;
    return std::nullopt;
  };
  LoopAnswer out;
  out.value = eval_sum(state);
  out.position = state.position;
  out.size = tokens.size();
  // Checked for failing texts too: an evaluation that gives up inside nested parentheses must
  // still bring the depth back to 0.
  EXPECT_EQ(state.depth, 0u) << text;  // every level is closed again
  return out;
}

// Division truncates toward zero and the remainder takes the sign of the dividend, as in C++: -7 /
// 2 is -3, -7 % 2 is -1 and 7 % -2 is 1. Overflow gives no value instead of wrapping. The smallest
// integer divided by -1 would be 2^63, one above the largest; its remainder by -1 is refused as
// well.
TEST(LoopExpressions, Values) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> value;
  };
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  for (const Case& c : {
           Case{"2*(N+1)", 8},
           Case{"1 - - 1", 2},
           Case{"-7 / 2", -3},
           Case{"-7 % 2", -1},
           Case{"7 % -2", 1},
           Case{"`TWO * N - 1", 5},
           Case{"+4 - 10 + 3", -3},
           Case{"8 'hFF + 1", 256},
           Case{"9223372036854775807", kMax},
           Case{"-9223372036854775807 - 1", kMin},
           Case{"7/0", std::nullopt},
           Case{"7%0", std::nullopt},
           Case{"(-9223372036854775807 - 1) / -1", std::nullopt},
           Case{"(-9223372036854775807 - 1) % -1", std::nullopt},
           Case{"-(-9223372036854775807 - 1)", std::nullopt},
           Case{"9223372036854775807 + 1", std::nullopt},
           Case{"-9223372036854775807 - 2", std::nullopt},
           Case{"4294967296 * 4294967296", std::nullopt},
           Case{"M + 1", std::nullopt},   // a name without a value
           Case{"(1 + 2", std::nullopt},  // ")" missing
           Case{"* 2", std::nullopt},
           Case{"", std::nullopt},
       }) {
    const LoopAnswer a = loop_eval(c.text);
    EXPECT_EQ(a.value, c.value) << c.text;
    // The position is compared only when there is a value; where a failed evaluation stops is left
    // open.
    if (c.value) {
      EXPECT_EQ(a.position, a.size) << c.text;
    }
  }
  // The longest sum: the position stops before what does not belong to it.
  const LoopAnswer partial = loop_eval("1 + 2 ; i");
  EXPECT_EQ(partial.value, 3);
  EXPECT_EQ(partial.position, 3u);
  const LoopAnswer power = loop_eval("2 ** 3");  // "**" is no operator here
  EXPECT_EQ(power.value, 2);
  EXPECT_EQ(power.position, 1u);
}

// Parentheses and unary signs each use up nesting levels. 64 of either still evaluate, and the
// 65th leaves the text without a value.
TEST(LoopExpressions, DepthLimit) {
  auto nested = [](int pairs) { return std::string(pairs, '(') + "5" + std::string(pairs, ')'); };
  EXPECT_EQ(loop_eval(nested(64)).value, 5);
  EXPECT_EQ(loop_eval(nested(65)).value, std::nullopt);
  auto negations = [](int count) {
    std::string text;
    // The space keeps the signs apart, so that two of them are not lexed as one "--" token.
    for (int i = 0; i < count; ++i) text += "- ";
    return text + "5";
  };
  EXPECT_EQ(loop_eval(negations(64)).value, 5);
  EXPECT_EQ(loop_eval(negations(65)).value, std::nullopt);
}

// The tokens are built by hand, with a gap between their spans, so the test does not depend on how
// the lexer splits "8 'hFF". Size and digits must be read as one literal, which moves the position
// by 2. No name_value is set, since no name occurs.
TEST(LoopExpressions, TwoTokenLiteral) {
  const std::vector<Token> tokens{Token(TokenKind::Number, SmallStr("8"), Span{0, 0, 1}, 0),
                                  Token(TokenKind::Number, SmallStr("'hFF"), Span{0, 2, 6}, 0)};
  LoopExpression state;
  state.tokens = tokens;
  EXPECT_EQ(eval_sum(state), 255);
  EXPECT_EQ(state.position, 2u);
}

// Digits beyond the size are cut off: 4'd17 keeps the low four bits of 10001, which is 1. With "s"
// the top bit of the size is the sign, so 4'sb1111 is -1 and 4'sb0111 is 7. A magnitude of 2^63 is
// accepted only with a minus sign in front.
TEST(LoopLiterals, ParseInteger) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> value;
  };
  for (const Case& c : {
           Case{"1_000", 1000},
           Case{"-5", -5},
           Case{"+5", 5},
           Case{"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
           Case{"9223372036854775808", std::nullopt},
           Case{"8'hFF", 255},
           Case{"8 'h F_F", 255},
           Case{"4'sb1111", -1},
           Case{"4'sb0111", 7},
           Case{"'h10", 16},
           Case{"'1", 1},
           Case{"'0", 0},
           Case{"'s1", 1},
           Case{"4'd17", 1},
           Case{"62'sh3FFF_FFFF_FFFF_FFFF", -1},
           Case{"63'h7FFF_FFFF_FFFF_FFFF", std::numeric_limits<std::int64_t>::max()},
           Case{"64'hFFFF_FFFF_FFFF_FFFF", std::nullopt},  // does not fit a signed 64-bit integer
           Case{"63'sh1", std::nullopt},                   // 63 bits and more: only unsigned
           Case{"3'bx01", std::nullopt},
           Case{"4'b1?01", std::nullopt},
           Case{"0'h1", std::nullopt},
           Case{"4294967296'h1", std::nullopt},
           Case{"8'q1", std::nullopt},
           Case{"8'h", std::nullopt},
           Case{"12ab", std::nullopt},
           Case{"", std::nullopt},
           Case{"-", std::nullopt},
       }) {
    EXPECT_EQ(parse_integer(c.text), c.value) << c.text;
  }
}

// The name comes from a single assignment to a plain name. The comma inside f(a, b) does not count
// as a second assignment, while the one in "i = 0, j = 0" does and leaves no answer.
TEST(LoopTokens, LoopVariable) {
  struct Case {
    std::string_view header;
    std::optional<std::string> name;
  };
  for (const Case& c : {
           Case{"int i = 0; i < n; i++", "i"},
           Case{"i = 0; i < n; i++", "i"},
           Case{"genvar g = f(a, b); g < 4; g++", "g"},
           Case{"i = 0, j = 0; i < n; i++", std::nullopt},
           Case{"a[0] = 1; a[0] < 3; a[0]++", std::nullopt},
           Case{"= 1; ; ", std::nullopt},
           Case{"; ;", std::nullopt},
       }) {
    EXPECT_EQ(loop_variable(lexer::lex(c.header, 0)), c.name) << c.header;
  }
}

TEST(LoopTokens, IsOne) {
  for (std::string_view one : {"1", "01", "1'b1", "32'd1", "'1", "4'h1_"})
    EXPECT_TRUE(is_one(lexer::lex(one, 0).front())) << one;
  for (std::string_view other : {"2", "0", "'0", "1'b0", "x"})
    EXPECT_FALSE(is_one(lexer::lex(other, 0).front())) << other;
  // The token's kind counts as well as its text.
  EXPECT_FALSE(is_one(Token(TokenKind::Ident, SmallStr("1"), Span{}, 0)));
}

TEST(LoopTokens, GroupEnd) {
  const std::vector<Token> t = lexer::lex("f ( a [ b ) c ] ( ( d ) )", 0);
  // The result is the index just past the closer. From the "(" at 1 the depth rises to 2 at "[",
  // falls to 1 at ")" and reaches 0 at the "]" at 7, which gives 8.
  EXPECT_EQ(group_end(t, 1), std::optional<std::size_t>(8));  // shapes count together: "]" closes "("
  EXPECT_EQ(group_end(t, 3), std::optional<std::size_t>(6));
  EXPECT_EQ(group_end(t, 8), std::optional<std::size_t>(13));  // the closer is the last token
  EXPECT_EQ(group_end(t, 0), std::nullopt);                     // no opener
  EXPECT_EQ(group_end(t, 40), std::nullopt);
  const std::vector<Token> open = lexer::lex("( ( a )", 0);
  EXPECT_EQ(group_end(open, 0), std::nullopt);
}

TEST(LoopTokens, SplitTopLevel) {
  auto split = [](std::string_view text, std::string_view separator) {
    const std::vector<Token> t = lexer::lex(text, 0);
    std::vector<std::string> out;
    for (std::span<const Token> slice : split_top_level(t, separator)) {
      std::string s;
      // Tokens are joined with single spaces, so the expected strings show the token boundaries.
      // The slices are only views, and the text has to be copied out before t goes away.
      for (const Token& tok : slice) s += (s.empty() ? "" : " ") + tok.text.str();
      out.push_back(s);
    }
    return out;
  };
  EXPECT_EQ(split("f(a, b), c", ","), (std::vector<std::string>{"f ( a , b )", "c"}));
  // Separators inside any bracket shape are skipped, and empty slices are kept: two top-level
  // commas give three slices, the middle one empty. By the same rule an empty text gives one empty
  // slice and a trailing separator adds one at the end.
  EXPECT_EQ(split("a,,{b, c}[1,2]", ","), (std::vector<std::string>{"a", "", "{ b , c } [ 1 , 2 ]"}));
  EXPECT_EQ(split("int i = 0; i < n; i++", ";"), (std::vector<std::string>{"int i = 0", "i < n", "i ++"}));
  EXPECT_EQ(split("", ","), (std::vector<std::string>{""}));
  EXPECT_EQ(split("a;", ";"), (std::vector<std::string>{"a", ""}));
}

}  // namespace
}  // namespace zandrel::loops
