#include <gtest/gtest.h>

#include "base/threads.h"
#include "syntax/preproc/helpers.h"
#include "syntax/preproc/state.h"

namespace zandrel::preproc {
namespace {

using test::Strings;
using test::table_of;
using test::texts;
using test::Unit;

// Whether the code guarded by a condition is kept.
bool kept(const std::string& condition, MacroTable macros) {
  Unit u;
  const Preprocessed p = u.run("`ifdef " + condition + "\nyes\n`endif\n", std::move(macros));
  EXPECT_TRUE(p.problems.empty()) << condition;
  return texts(p) == Strings{"yes"};
}

TEST(PreprocConditions, ExpressionsGroupToTheLeft) {
  struct Case {
    const char* condition;
    std::initializer_list<const char*> defined;
    bool active;
  };
  const Case cases[] = {
      {"A", {"A"}, true},
      {"A", {}, false},
      {"(A && !B)", {"A"}, true},
      {"(A && !B)", {"A", "B"}, false},
      {"(A || B)", {"B"}, true},
      // "||", "->" and "<->" share one level: (A || B -> C) is ((A || B) -> C).
      {"(A || B -> C)", {"A"}, false},
      {"(A || B -> C)", {"A", "C"}, true},
      {"(A || B -> C)", {}, true},
      // (A -> B -> C) is ((A -> B) -> C): with A and C undefined, (true -> false).
      {"(A -> B -> C)", {}, false},
      {"(A <-> B)", {}, true},
      {"(A <-> B)", {"A"}, false},
      {"(!(A && B) && C)", {"A", "C"}, true},
      {"(!!A)", {"A"}, true},
      {"((A))", {"A"}, true},
      // An unclosed parenthesis takes the rest of the line.
      {"(A && (B", {"A", "B"}, true},
      {"(A && (B", {"A"}, false},
      // A missing operand is false; "&&" binds tighter than "||".
      {"(A && )", {"A"}, false},
      {"(A || B && C)", {"A"}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(kept(c.condition, table_of(c.defined)), c.active) << c.condition;
}

TEST(PreprocConditions, NegationAndNestingLimits) {
  // With A defined, n "!" negate it n times until n reaches 257, where the
  // operand is no longer read: false negated 257 times is true.
  const std::pair<int, bool> negations[] = {{255, false}, {256, true}, {257, true}, {258, false}};
  for (const auto& [n, expected] : negations)
    EXPECT_EQ(kept("(" + std::string(n, '!') + "A)", table_of({"A"})), expected) << n;

  // Parentheses nested deeper than 256 levels give false; deep recursion runs
  // on a large stack.
  bool deep = true, shallow = false;
  auto thread = threads::spawn("deep-condition", 64 * threads::kMiB, [&] {
    deep = kept("(" + std::string(300, '(') + "A" + std::string(300, ')') + ")", table_of({"A"}));
    shallow = kept("(" + std::string(200, '(') + "A" + std::string(200, ')') + ")", table_of({"A"}));
  });
  ASSERT_TRUE(thread);
  thread->join();
  EXPECT_FALSE(deep);
  EXPECT_TRUE(shallow);
}

TEST(PreprocConditions, MissingNameAndMacroRefs) {
  Unit u;
  Preprocessed p = u.run("`ifdef\nA\n`endif\n`ifndef\nB\n`endif\n");
  EXPECT_EQ(test::problems(p), (Strings{"MISSING_MACRO_NAME: `ifdef needs a macro name",
                                        "MISSING_MACRO_NAME: `ifndef needs a macro name"}));
  EXPECT_EQ(p.problems[0].span, (Span{0, 0, 6}));
  EXPECT_EQ(texts(p), Strings{"B"});

  const MacroTable macros = table_of({"A"});
  p = u.run("`ifdef (A || 2 || B) `elsif C\n`endif", macros);
  ASSERT_EQ(p.macro_refs.size(), 3u);
  EXPECT_EQ(p.macro_refs[0].name, "A");
  EXPECT_EQ(p.macro_refs[0].definition, macro_table::get(macros, "A"));
  EXPECT_EQ(p.macro_refs[0].span, (Span{0, 8, 9}));
  EXPECT_EQ(p.macro_refs[1].name, "B");
  EXPECT_EQ(p.macro_refs[1].definition, nullptr);
  EXPECT_EQ(p.macro_refs[2].name, "C");
  // The rest of an `ifdef line is ordinary code.
  p = u.run("`ifdef A x y\n`endif", macros);
  EXPECT_EQ(texts(p), (Strings{"x", "y"}));
}

TEST(PreprocConditions, BranchesAndUnmatchedDirectives) {
  Unit u;
  const std::string chain = "`ifdef A a `elsif B b `else c `endif\n";
  EXPECT_EQ(texts(u.run(chain, table_of({"A", "B"}))), Strings{"a"});
  EXPECT_EQ(texts(u.run(chain, table_of({"B"}))), Strings{"b"});
  EXPECT_EQ(texts(u.run(chain, table_of({}))), Strings{"c"});
  // A second `else gives inactive code; nested conditionals in inactive code
  // stay inactive.
  EXPECT_EQ(texts(u.run("`ifdef A a `else b `else c `endif\nd", table_of({}))), (Strings{"b", "d"}));
  EXPECT_EQ(texts(u.run("`ifdef A `ifdef B x `else y `endif `endif\nz", table_of({"B"}))), Strings{"z"});

  const Preprocessed p = u.run("`else\nx\n`elsif A\n`endif\ny");
  EXPECT_EQ(test::problems(p),
            (Strings{"UNMATCHED_DIRECTIVE: `else without `ifdef", "UNMATCHED_DIRECTIVE: `elsif without `ifdef",
                     "UNMATCHED_DIRECTIVE: `endif without `ifdef"}));
  EXPECT_EQ(texts(p), (Strings{"x", "y"}));
  EXPECT_EQ(p.macro_refs.size(), 1u);  // the condition of an unmatched `elsif is still read
}

TEST(PreprocConditions, TextAfterElseAndEndif) {
  Unit u;
  Preprocessed p = u.run("`ifdef A\n`endif FOO\nx");
  ASSERT_EQ(p.problems.size(), 1u);
  EXPECT_EQ(p.problems[0].code, TEXT_AFTER_DIRECTIVE);
  EXPECT_EQ(p.problems[0].severity, Severity::Warning);
  EXPECT_EQ(p.problems[0].message, "`endif takes no argument: FOO is ignored (write it as a comment: `endif // FOO)");
  EXPECT_EQ(p.problems[0].span, (Span{0, 16, 19}));
  EXPECT_EQ(texts(p), Strings{"x"});

  p = u.run("`ifdef A\n`endif FOO BAR\n");
  EXPECT_TRUE(p.problems.empty());
  EXPECT_EQ(texts(p), (Strings{"FOO", "BAR"}));

  p = u.run("`ifdef A\n`else BAR\n`endif 12\n");
  EXPECT_EQ(test::problems(p),
            Strings{"TEXT_AFTER_DIRECTIVE: `else takes no argument: BAR is ignored (write it as a comment: `else // BAR)"});
  EXPECT_EQ(texts(p), Strings{"12"});
}

TEST(PreprocConditions, InactiveRanges) {
  Unit u;
  // From just after the `ifdef keyword (the name included) to the start of `endif.
  const std::string text = "a\n`ifdef X\nb\n`endif\nc";
  Preprocessed p = u.run(text);
  ASSERT_EQ(p.inactive_ranges.size(), 1u);
  EXPECT_EQ(p.inactive_ranges[0], (Span{0, 8, 13}));
  EXPECT_EQ(text.substr(8, 5), " X\nb\n");

  // One range per inactive stretch, in the order they end; nested
  // conditionals inside an inactive stretch do not split it.
  const std::string chain = "`ifdef A\na\n`else\nb\n`ifdef Z\nz\n`endif\n`endif\n";
  p = u.run(chain, table_of({"A"}));
  ASSERT_EQ(p.inactive_ranges.size(), 1u);
  EXPECT_EQ(chain.substr(p.inactive_ranges[0].start, p.inactive_ranges[0].length()), "\nb\n`ifdef Z\nz\n`endif\n");

  // A stretch still inactive at the end adds no range, and gets MISSING_ENDIF
  // at its `ifdef.
  p = u.run("x\n`ifdef A\n`ifdef B\ny");
  EXPECT_TRUE(p.inactive_ranges.empty());
  EXPECT_EQ(test::problems(p), (Strings{"MISSING_ENDIF: Missing `endif for this conditional",
                                        "MISSING_ENDIF: Missing `endif for this conditional"}));
  EXPECT_EQ(p.problems[0].span, (Span{0, 11, 17}));  // innermost first
  EXPECT_EQ(p.problems[1].span, (Span{0, 2, 8}));
}

// Runs the directive loop over a token list given as (kind, text, flags).
Strings run_tokens(std::initializer_list<std::tuple<TokenKind, const char*, lexer::TokenFlags>> list) {
  Unit u;
  Preprocessor pp(u.source, u.settings, MacroTable{});
  std::vector<Token> tokens;
  std::uint32_t offset = 0;
  for (const auto& [kind, text, flags] : list) {
    const auto len = static_cast<std::uint32_t>(std::string_view(text).size());
    tokens.emplace_back(kind, SmallStr(text), Span{0, offset, offset + len}, flags);
    offset += len + 1;
  }
  pp.sources.push_back(SourceFrame{std::nullopt, FileSource{0}, std::make_shared<const std::vector<Token>>(tokens),
                                   0, 0, false});
  run(pp);
  return texts(pp.output.tokens);
}

TEST(PreprocTokens, BasedNumberJoin) {
  constexpr auto N = TokenKind::Number;
  constexpr auto I = TokenKind::Ident;
  constexpr auto S = lexer::SPACE_BEFORE;
  // A base written apart from its value is joined with it.
  EXPECT_EQ(run_tokens({{N, "8'h", 0}, {I, "FF", S}}), Strings{"8'hFF"});
  EXPECT_EQ(run_tokens({{N, "8'h", 0}, {I, "FF", lexer::NEWLINE_BEFORE}}), Strings{"8'hFF"});
  EXPECT_EQ(run_tokens({{N, "'sb", 0}, {N, "1010_x?", S}}), Strings{"'sb1010_x?"});
  EXPECT_EQ(run_tokens({{N, "4'SD", 0}, {N, "9", S}}), Strings{"4'SD9"});
  // Not a value, not a base, or not after a base.
  EXPECT_EQ(run_tokens({{N, "8'h", 0}, {I, "GG", S}}), (Strings{"8'h", "GG"}));
  EXPECT_EQ(run_tokens({{N, "12", 0}, {N, "34", S}}), (Strings{"12", "34"}));
  EXPECT_EQ(run_tokens({{N, "8'q", 0}, {N, "1", S}}), (Strings{"8'q", "1"}));
  EXPECT_EQ(run_tokens({{N, "8'h", 0}, {TokenKind::String, "\"1\"", S}}), (Strings{"8'h", "\"1\""}));
  // After a value has started, only an expansion touching it continues it.
  EXPECT_EQ(run_tokens({{N, "8'hF", 0}, {I, "F", S}}), (Strings{"8'hF", "F"}));
  EXPECT_EQ(run_tokens({{N, "8'hF", 0}, {I, "F", lexer::FROM_MACRO}}), Strings{"8'hFF"});
  EXPECT_EQ(run_tokens({{N, "8'hF", 0}, {I, "F", lexer::FROM_ARGUMENT}}), Strings{"8'hFF"});
  EXPECT_EQ(run_tokens({{N, "8'hF", 0}, {I, "F", lexer::FROM_MACRO | S}}), (Strings{"8'hF", "F"}));
  // The joined token keeps the base's span.
  Unit u;
  const Preprocessed p = u.run("x = 8'h FF;");
  ASSERT_EQ(p.tokens.size(), 4u);
  EXPECT_EQ(p.tokens[2].kind, TokenKind::Number);
  EXPECT_EQ(p.tokens[2].text, "8'h FF");  // the lexer already made one token of it
}

TEST(PreprocTokens, BasedNumberJoinAtAndInsidePlainRuns) {
  constexpr auto N = TokenKind::Number;
  constexpr auto I = TokenKind::Ident;
  constexpr auto P = TokenKind::Punct;
  constexpr auto Q = TokenKind::MacroQuote;
  constexpr auto S = lexer::SPACE_BEFORE;
  // Plain file tokens are copied a run at a time: a value still meets the
  // base before it deep inside a run, and at the start of a run that follows
  // a token the run copier stops at (a macro-quote mark, dropped here).
  EXPECT_EQ(run_tokens({{I, "x", 0}, {P, "=", S}, {I, "a", S}, {P, "+", S}, {N, "8'h", S}, {I, "FF", S}, {P, ";", 0}}),
            (Strings{"x", "=", "a", "+", "8'hFF", ";"}));
  EXPECT_EQ(run_tokens({{I, "x", 0}, {P, "=", S}, {N, "8'h", S}, {Q, "`\"", S}, {I, "FF", S}, {P, ";", 0}}),
            (Strings{"x", "=", "8'hFF", ";"}));
  EXPECT_EQ(run_tokens({{I, "x", 0}, {N, "12", S}, {Q, "`\"", S}, {N, "34", S}, {I, "ab", S}, {P, ";", 0}}),
            (Strings{"x", "12", "34", "ab", ";"}));
}

TEST(PreprocTokens, MacroOnlyTokensVanishOutsideMacros) {
  Unit u;
  EXPECT_EQ(texts(u.run("a `` b `\" c")), (Strings{"a", "b", "c"}));
}

}  // namespace
}  // namespace zandrel::preproc
