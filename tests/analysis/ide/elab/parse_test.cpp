// The constant evaluator's expression parser and literal readers: tables of
// token runs with the tree shape, literal value or refusal each answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/ide/elab/elab.h"

namespace zandrel::elab {
namespace {

// File number 0 is also what parse_test_token puts into its spans, so positions from both sources
// compare alike.
std::vector<Token> parse_test_lex(std::string_view text) { return lexer::lex(text, 0); }

// The tree as to_debug renders it, or "refused: {reason} [{kind}]".
std::string parse_answer(std::span<const Token> tokens) {
  ParsedExpr e = parse_expression(tokens);
  // The kind is printed with the reason because it separates syntax that is not handled,
  // "unsupported", from an expression that passed a limit, "incomplete". The reason is read only
  // when there is no tree.
  if (!e) return "refused: " + e.why().reason + " [" + std::string(kind_text(e.why().kind)) + "]";
  return to_debug(**e);
}

// The lexed tokens live until the end of this full expression. That is long enough for the span
// passed on, as the answer comes back as a string of its own.
std::string parse_text(std::string_view text) { return parse_answer(parse_test_lex(text)); }

// Builds a token by hand for runs that the lexer would join into one. The span is derived from the
// start and the length of the text, so neighbouring tokens must be given starts that fit together.
Token parse_test_token(TokenKind kind, std::string_view text, std::uint32_t start) {
  return Token(kind, SmallStr(text), Span{0, start, start + static_cast<std::uint32_t>(text.size())}, 0);
}

TEST(ElabParse, Shapes) {
  struct Case {
    std::string_view text;
    std::string_view tree;
  };
  // Trees print with the operator first, and a `u` after it marks a unary one. Literals show bits,
  // sign and width, as in 1s32, but a cast's type shows width, sign and number of states, so `int`
  // is 32s2 and `logic` is 1u4. Prefix operators bind tighter than `**` and looser than a select:
  // -a**2 squares the negated value, while -x[3] negates the selected bit. The number after #
  // counts the raw argument tokens, six for `logic [3:0]`. Package qualifiers are left out of the
  // printed name.
  for (const Case& c : {
           Case{"1+2*3", "(+ 1s32 (* 2s32 3s32))"},
           Case{"8-2-1", "(- (- 8s32 2s32) 1s32)"},
           Case{"2**3**2", "(** (** 2s32 3s32) 2s32)"},  // left-associative, ** included
           Case{"a || b && c", "(|| a (&& b c))"},
           Case{"a | b ^ c & d == e < f << g + h * i ** j",
                "(| a (^ b (& c (== d (< e (<< f (+ g (* h (** i j)))))))))"},
           Case{"a ? b : c ? d : e", "(? a b (? c d e))"},
           // A struct member, nested, then selected.
           Case{"p::cfg.sub.id[1] + 1", "(+ (select (member (member cfg sub) id) [1s32]) 1s32)"},
           Case{"(a ? b : c) ? d : e", "(? (? a b c) d e)"},
           Case{"-a**2", "(** (-u a) 2s32)"},
           Case{"-x[3]", "(-u (select x [3s32]))"},
           Case{"~&a", "(~&u a)"},
           Case{"!~-a", "(!u (~u (-u a)))"},
           Case{"a[3:0]", "(select a [3s32:0s32])"},
           Case{"a[i+:4]", "(select a [i+:4s32])"},
           Case{"a[i-:4][0]", "(select (select a [i-:4s32]) [0s32])"},
           Case{"p::N", "N"},
           Case{"p::q::f(x, y+1)", "(call f x (+ y 1s32))"},
           Case{"f()", "(call f)"},
           Case{"$clog2(x)", "($clog2 #1 x)"},
           Case{"$bits(logic [3:0])", "($bits #6)"},
           Case{"$bits(a) + 1", "(+ ($bits #1) 1s32)"},
           Case{"int'(x)", "(cast (type 32s2) x)"},
           Case{"logic'(x)", "(cast (type 1u4) x)"},
           Case{"signed'(x)", "(cast signed x)"},
           Case{"unsigned'(x - 1)", "(cast unsigned (- x 1s32))"},
           Case{"N'(x)", "(cast N x)"},
           Case{"8'(x)", "(cast 8s32 x)"},
           Case{"'1", "'1"},
           Case{"'0 | a", "(| '0 a)"},
           Case{"{a, b}", "{a b}"},
           Case{"{2{a, b}}", "(rep 2s32 {a b})"},
           Case{"{N{1'b1}}", "(rep N {1u1})"},
           Case{"`WIDTH - 1", "(- `WIDTH 1s32)"},
           Case{"((a))", "a"},
           Case{"\"abc\"", "\"abc\""},
       }) {
    EXPECT_EQ(parse_text(c.text), c.tree) << c.text;
  }
}

TEST(ElabParse, UnbasedBitAsOneTokenOrTwo) {
  // The lexer makes '1 one token; a run can also hold "'" and "1" apart.
  EXPECT_EQ(parse_test_lex("'1").size(), 1u);
  // The spans touch, from 0 to 1 and from 1 to 2, as they would in the source. The result must be
  // the unbased literal '1 and not the 32-bit number 1.
  const std::vector<Token> two{parse_test_token(TokenKind::Punct, "'", 0),
                               parse_test_token(TokenKind::Number, "1", 1)};
  EXPECT_EQ(parse_answer(two), "'1");
  const std::vector<Token> zero{parse_test_token(TokenKind::Punct, "'", 0),
                                parse_test_token(TokenKind::Number, "0", 1)};
  EXPECT_EQ(parse_answer(zero), "'0");
}

TEST(ElabParse, NodesKeepTheirPositions) {
  const auto t = parse_test_lex("p::f(x) + y[2]");
  ParsedExpr e = parse_expression(t);
  ASSERT_TRUE(e);
  const EvalExpr& sum = **e;
  // Ends are exclusive. The text has 14 characters, and the sum starts at the `p` of the
  // qualifier, not at the function's name.
  EXPECT_EQ(sum.span, (Span{0, 0, 14}));
  const auto* bin = sum.as<EvalExpr::Binary>();
  ASSERT_TRUE(bin);
  const auto* call = bin->left->as<EvalExpr::Call>();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->span, (Span{0, 3, 4}));     // the function's own name
  EXPECT_EQ(bin->left->span, (Span{0, 0, 7}));  // the whole call
  const auto* select = bin->right->as<EvalExpr::Select>();
  ASSERT_TRUE(select);
  // The base covers just the `y`, while the select around it runs to the end of the closing
  // bracket.
  EXPECT_EQ(select->base->as<EvalExpr::Name>()->span, (Span{0, 10, 11}));
  EXPECT_EQ(bin->right->span, (Span{0, 10, 14}));

  // The system call keeps copies of the tokens between its parentheses.
  const auto bits = parse_test_lex("$bits(logic [3:0])");
  ParsedExpr b = parse_expression(bits);
  ASSERT_TRUE(b);
  const auto* sys = (*b)->as<EvalExpr::SystemCall>();
  ASSERT_TRUE(sys);
  // `logic`, `[`, `3`, `:`, `0` and `]` make six; the parentheses are not among them. The argument
  // is kept as tokens because a type such as this cannot be parsed as an expression.
  ASSERT_EQ(sys->arg_tokens.size(), 6u);
  EXPECT_EQ(sys->arg_tokens.front().text, "logic");
  EXPECT_EQ(sys->arg_tokens.back().text, "]");
}

TEST(ElabParse, Refusals) {
  struct Case {
    std::string_view text;
    std::string_view answer;
  };
  // The reason names either the token that cannot continue the expression or the one that was
  // expected. In "{2{a}" the one closing brace ends the inner list, so the outer one is still
  // open. Text left over after a complete expression is refused too: "a b" fails at `b` instead of
  // answering `a`.
  for (const Case& c : {
           Case{"", "refused: an empty expression [unsupported]"},
           Case{"a.", "refused: a member select or hierarchical name [unsupported]"},
           Case{"(a).b", "refused: a member select or hierarchical name [unsupported]"},
           Case{"a b", "refused: `b` [unsupported]"},
           Case{"(a", "refused: `)` expected [unsupported]"},
           Case{"f(a b)", "refused: `,` expected [unsupported]"},
           Case{"a[1", "refused: `]` expected [unsupported]"},
           Case{"a ? b", "refused: `:` expected [unsupported]"},
           Case{"{a, b", "refused: `}` expected [unsupported]"},
           Case{"{2{a}", "refused: `}` expected [unsupported]"},
           Case{"int' y", "refused: `(` expected [unsupported]"},
           Case{"1 +", "refused: an incomplete expression [unsupported]"},
           Case{"$time", "refused: `$time` [unsupported]"},
           Case{"string'(x)", "refused: `string` [unsupported]"},
           Case{"int", "refused: `int` [unsupported]"},
           Case{"'{1,2}", "refused: an assignment pattern [unsupported]"},
           Case{"{}", "refused: `}` [unsupported]"},
           Case{"`M(1)", "refused: the macro call `M` [unsupported]"},
           Case{"a -> b", "refused: `->` [unsupported]"},
           Case{"a inside {b}", "refused: `inside` [unsupported]"},
           Case{"1.5", "refused: a real number [unsupported]"},
       }) {
    EXPECT_EQ(parse_text(c.text), c.answer) << c.text;
  }
}

TEST(ElabParse, LengthAndDepthLimits) {
  // -1+1+...: a chain of one precedence does not add up depth.
  auto sum = [](std::size_t tokens) {
    std::string text = tokens % 2 ? "- -1" : "-1";
    for (std::size_t n = 2; n + (tokens % 2) < tokens; n += 2) text += "+1";
    return text;
  };
  const auto at_limit = parse_test_lex(sum(4000));
  // The count is asserted after lexing, because the limit is tested to the exact token: 4000 pass
  // and 4001 do not.
  ASSERT_EQ(at_limit.size(), 4000u);
  EXPECT_TRUE(parse_expression(at_limit));
  const auto over = parse_test_lex(sum(4001));
  ASSERT_EQ(over.size(), 4001u);
  EXPECT_EQ(parse_answer(over), "refused: an expression too long [incomplete]");

  // Parentheses leave no node in the tree, so 63 pairs still print as a bare `a`, but each pair
  // costs a level while it is parsed.
  auto nested = [](int pairs) { return std::string(pairs, '(') + "a" + std::string(pairs, ')'); };
  EXPECT_EQ(parse_text(nested(63)), "a");
  EXPECT_EQ(parse_text(nested(64)), "refused: an expression nested too deeply [incomplete]");
  // Each prefix operator costs a level: 63 of them fit under the outermost one.
  EXPECT_TRUE(parse_expression(parse_test_lex(std::string(63, '~') + "a")));
  EXPECT_EQ(parse_text(std::string(64, '~') + "a"), "refused: an expression nested too deeply [incomplete]");
  // A right operand costs one level while it is parsed: a ** chain of 1000
  // operators stays shallow, a right-nested one does not.
  std::string chain = "a";
  for (int i = 0; i < 1000; ++i) chain += "**a";
  EXPECT_TRUE(parse_expression(parse_test_lex(chain)));
  std::string right = "a";
  // Each round adds a right operand and a pair of parentheses. Forty pairs alone would fit, as 63
  // do above, but together with the operands they pass the limit.
  for (int i = 0; i < 40; ++i) right = "a+(" + right + ")";
  EXPECT_EQ(parse_text(right), "refused: an expression nested too deeply [incomplete]");
}

TEST(ElabParse, NumberLiterals) {
  struct Case {
    std::string_view text;
    std::string_view answer;  // bits, s/u, width; or the refusal
  };
  // The first number is the raw bit pattern, so 8'sh80 shows 128 although it is signed. Digits
  // beyond the size are cut off at the top: 5'd40 keeps 40 - 32 = 8. A based literal without a
  // size has at least 32 bits and grows with its digits, so nine hex Fs make 36. 64 bits is the
  // widest value taken, and the size itself must also be in range: 0 and 4294967296 are both
  // refused.
  for (const Case& c : {
           Case{"0", "0s32"},
           Case{"1_000", "1000s32"},
           Case{"2147483648", "2147483648s32"},  // 32 bits: stays a signed int
           Case{"4294967295", "4294967295s32"},
           Case{"4294967296", "4294967296u33"},  // wider: unsigned, its own length
           Case{"18446744073709551615", "18446744073709551615u64"},
           Case{"18446744073709551616", "refused: the number 18446744073709551616 [unsupported]"},
           Case{"8'hFF", "255u8"},
           Case{"8 'hFF", "255u8"},  // one token with a blank
           Case{"8'h F_F", "255u8"},
           Case{"8'sh80", "128s8"},
           Case{"'sd5", "5s32"},
           Case{"'hFFFFFFFFF", "68719476735u36"},
           Case{"'h100000000", "4294967296u33"},
           Case{"4'hFF", "15u4"},
           Case{"5'd40", "8u5"},
           Case{"3'o17", "7u3"},
           Case{"64'hFFFF_FFFF_FFFF_FFFF", "18446744073709551615u64"},
           Case{"64'sh8000_0000_0000_0000", "9223372036854775808s64"},
           Case{"'1", "'1"},
           Case{"8'bx1", "refused: an x or z value [unsupported]"},
           Case{"4'b1?0z", "refused: an x or z value [unsupported]"},
           Case{"'x", "refused: an x or z value [unsupported]"},
           Case{"'Z", "refused: an x or z value [unsupported]"},
           Case{"1.5", "refused: a real number [unsupported]"},
           Case{"1e3", "refused: a real number [unsupported]"},
           Case{"8'he3", "227u8"},  // "e" is a digit of a based literal
           Case{"65'h0", "refused: a 65-bit value [unsupported]"},
           Case{"128'h1", "refused: a 128-bit value [unsupported]"},
           Case{"'h1_0000_0000_0000_0000", "refused: a 65-bit value [unsupported]"},
           Case{"0'h1", "refused: a 0-bit value [unsupported]"},
           Case{"8'q1", "refused: the number 8'q1 [unsupported]"},
           Case{"8'b102", "refused: the number 8'b102 [unsupported]"},
           Case{"8'h", "refused: the number 8'h [unsupported]"},
           Case{"4294967296'h1", "refused: the number 4294967296'h1 [unsupported]"},
           Case{"10ns", "refused: the number 10ns [unsupported]"},
       }) {
    ParsedExpr e = parse_number(c.text);
    EXPECT_EQ(e ? to_debug(**e) : "refused: " + e.why().reason + " [" + std::string(kind_text(e.why().kind)) + "]",
              c.answer)
        << c.text;
  }
  // 129 bits of digits overflow the reader before any width is looked at.
  const std::string huge = "'h1" + std::string(32, '0');
  // The reason quotes the literal and does not speak of a 129-bit value, which shows that reading
  // the digits failed before the width was checked.
  EXPECT_EQ(parse_number(huge).why().reason, "the number " + huge);
  // The lexer keeps a size, blanks and a based value together.
  ASSERT_EQ(parse_test_lex("8 'hFF").size(), 1u);
  EXPECT_EQ(parse_text("8 'hFF"), "255u8");
  // A size and a based value lexed apart read as one literal.
  const std::vector<Token> apart{parse_test_token(TokenKind::Number, "8", 0),
                                 parse_test_token(TokenKind::Number, "'hFF", 2)};
  EXPECT_EQ(parse_answer(apart), "255u8");
}

TEST(ElabParse, StringLiterals) {
  struct Case {
    std::string_view token;
    std::string_view text;  // or the refusal
  };
  // Tokens include their quotes. An octal escape takes at most three digits, so \0612 is \061, the
  // character 1, followed by a plain 2. Values above 127 become two bytes: hex E9 is written as C3
  // A9. In "ab\" the backslash uses up the closing quote, so the string has no proper end. A token
  // that is just one quote is returned as it stands.
  for (const Case& c : {
           Case{R"("a\tb")", "a\tb"},
           Case{R"("\x41")", "A"},
           Case{R"("\x4a\x4B")", "JK"},
           Case{R"("\101\0612")", "A12"},
           Case{R"("\xE9")", "\xC3\xA9"},  // two bytes of UTF-8
           Case{R"("\777")", "\xC3\xBF"},  // 511 modulo 256
           Case{R"("q\"q\\")", "q\"q\\"},
           Case{R"("\n\v\f\a")", "\n\v\f\a"},
           Case{R"(")", "\""},
           Case{R"("")", ""},
           Case{R"("\q")", "refused: a string escape"},
           Case{R"("\xg")", "refused: a string escape"},
           Case{R"("ab\")", "refused: a string escape"},
           Case{R"("""x""")", "refused: a triple-quoted string"},
       }) {
    auto s = parse_string(c.token);
    EXPECT_EQ(s ? *s : "refused: " + s.why().reason, c.text) << c.token;
  }
  const std::vector<Token> t{parse_test_token(TokenKind::String, R"("a\tb")", 0)};
  ParsedExpr e = parse_expression(t);
  ASSERT_TRUE(e);
  ASSERT_TRUE((*e)->as<EvalExpr::StrLit>());
  // The node holds the decoded text: `a`, a tab and `b`, three characters out of a token of six.
  EXPECT_EQ((*e)->as<EvalExpr::StrLit>()->text.size(), 3u);
}

TEST(ElabParse, TypeKeywords) {
  // The fields are width, signedness and number of states. `int` and `integer` differ only in the
  // last one, and `time` is the unsigned one among the wider types here.
  EXPECT_EQ(type_keyword("int"), (TypeInfo{32, true, TypeKind::TwoState}));
  EXPECT_EQ(type_keyword("integer"), (TypeInfo{32, true, TypeKind::FourState}));
  EXPECT_EQ(type_keyword("time"), (TypeInfo{64, false, TypeKind::FourState}));
  EXPECT_EQ(type_keyword("byte"), (TypeInfo{8, true, TypeKind::TwoState}));
  EXPECT_EQ(type_keyword("reg"), (TypeInfo{1, false, TypeKind::FourState}));
  // `signed` and `unsigned` can head a cast, but they name no type of their own and so must not be
  // answered with a width. The match is exact in case, which is why `Int` is turned down.
  for (std::string_view other : {"signed", "unsigned", "string", "real", "Int", "shortreal"})
    EXPECT_FALSE(type_keyword(other)) << other;
}

}  // namespace
}  // namespace zandrel::elab
