// Expansion limits (recursion, depth, the expansion counter, the token
// budget), nested preprocessors and the expansion for display.
#include <gtest/gtest.h>

#include "base/threads.h"
#include "syntax/preproc/helpers.h"
#include "syntax/preproc/state.h"

namespace zandrel::preproc {
namespace {

using lexer::Token;
using lexer::TokenKind;
using test::problems;
using test::Strings;
using test::texts;
using test::Unit;

// Runs `body` on a thread with a 64 MiB stack, as deep nesting needs.
void on_big_stack(const std::function<void()>& body) {
  auto thread = threads::spawn("zandrel-test-deep", 64 * threads::kMiB, body);
  ASSERT_TRUE(thread);
  thread->join();
}

std::vector<Token> display(Unit& u, const std::string& defs, const std::string& use, std::uint32_t levels) {
  Preprocessed p = u.run(defs);
  const FileId file = u.source.add("/p/use.sv", use);
  return expand_tokens(u.source, u.settings, file, lexer::lex(use, file), p.macro_table, levels);
}

TEST(MacroLimits, RecursionIsReportedAtTheOutermostSite) {
  Unit u;
  Preprocessed p = u.run("x `define R a `R b\n  `R y");
  EXPECT_EQ(problems(p), Strings{"MACRO_RECURSION: Macro `R is recursive"});
  EXPECT_EQ(p.problems[0].span, (Span{0, 21, 23}));
  // The rest of the body is still expanded.
  EXPECT_EQ(texts(p), (Strings{"x", "a", "b", "y"}));
  // Two macros using each other: the second use of the first is refused.
  p = u.run("`define A x `B\n`define B y `A\n`A");
  EXPECT_EQ(problems(p), Strings{"MACRO_RECURSION: Macro `A is recursive"});
  EXPECT_EQ(texts(p), (Strings{"x", "y"}));
  // The same macro used again in its own argument is not recursion, also
  // when the argument is expanded on the spot next to a paste.
  p = u.run("`define F(a) [a]\n`F(`F(1))");
  EXPECT_TRUE(p.problems.empty());
  EXPECT_EQ(texts(p), (Strings{"[", "[", "1", "]", "]"}));
  p = u.run("`define P(a,b) a``b\n`P(`P(x,y),z)");
  EXPECT_TRUE(p.problems.empty());
  EXPECT_EQ(texts(p), Strings{"xyz"});
  // A body that hands its own name to an argument is still recursive.
  p = u.run("`define F(a) [a]\n`define R `F(`R)\n`R");
  EXPECT_EQ(problems(p), Strings{"MACRO_RECURSION: Macro `R is recursive"});
  EXPECT_EQ(texts(p), (Strings{"[", "]"}));
}

std::string macro_chain(int length) {
  std::string text;
  for (int i = 0; i < length; ++i)
    text += "`define M" + std::to_string(i) + " `M" + std::to_string(i + 1) + " t" + std::to_string(i) + "\n";
  return text;
}

TEST(MacroLimits, TheUseBelow128MacroFramesExpandsTooDeeply) {
  Unit u;
  Preprocessed p = u.run(macro_chain(200) + "`M0");
  EXPECT_EQ(problems(p), Strings{"MACRO_RECURSION: Macro `M128 expands too deeply"});
  EXPECT_EQ(p.problems[0].span.file, 0u);
  ASSERT_EQ(p.tokens.size(), 128u);
  EXPECT_EQ(p.tokens.front().text, "t127");
  EXPECT_EQ(p.tokens.back().text, "t0");
}

TEST(MacroLimits, NestedPreprocessorsStopAtTheDepthLimit) {
  // Each level builds a string holding the next level's use, through a nested
  // preprocessor whose depth grows by two per level (its own macro frame and
  // the use inside it).
  on_big_stack([] {
    Unit u;
    std::string defs;
    for (int i = 0; i < 100; ++i)
      defs += "`define Q" + std::to_string(i) + "(x) `\"`Q" + std::to_string(i + 1) + "(x)`\"\n";
    Preprocessed p = u.run(defs + "`Q0(1)");
    // The refusal deep down is not reported at the top; the innermost level
    // the limit allowed writes the refused use as text.
    EXPECT_TRUE(p.problems.empty()) << problems(p)[0];
    EXPECT_EQ(texts(p), Strings{"\"`Q64(1)\""});
    ASSERT_EQ(p.macro_uses.size(), 1u);
  });
}

TEST(MacroLimits, ExpansionCounter) {
  Unit u;
  std::string b = "`define A x\n`define B";
  for (int i = 0; i < 1000; ++i) b += " `A";
  b += "\n";
  for (int i = 0; i < 1001; ++i) b += "`B\n";
  Preprocessed p = u.run(b + "end");
  // 999 uses of B with their 1000 uses of A each, then B itself reach the
  // count of 1,000,000: the remaining uses are refused.
  ASSERT_EQ(p.problems.size(), 1001u);
  EXPECT_EQ(p.problems[0].message, "Macro `A expands too much");
  EXPECT_EQ(p.problems.back().message, "Macro `B expands too much");
  EXPECT_EQ(p.problems[0].code, MACRO_RECURSION);
  EXPECT_EQ(p.tokens.size(), 999'000u + 1);
  EXPECT_EQ(p.tokens.back().text, "end");
}

TEST(MacroLimits, TokenBudgetStopsTheUnitOnce) {
  Unit u;
  // Each use counts 10,003 body tokens, all of them left out by the
  // conditional inside the body; the 5,000,001st counted token lies in the
  // expansion of the 500th use.
  std::string text = "`define BIG `ifdef NEVER \\\n";
  for (int i = 0; i < 10000; ++i) text += "x ";
  text += "\\\n`endif\n";
  std::vector<std::uint32_t> use_starts;
  for (int i = 0; i < 600; ++i) {
    use_starts.push_back(static_cast<std::uint32_t>(text.size()));
    text += "`BIG y\n";
  }
  Preprocessed p = u.run(text);
  // The conditional the body left open is closed at the end of the input.
  ASSERT_EQ(problems(p).size(), 2u);
  EXPECT_EQ(problems(p)[1], "MISSING_ENDIF: Missing `endif for this conditional");
  EXPECT_EQ(p.problems[0].code, EXPANSION_LIMIT);
  EXPECT_EQ(p.problems[0].message,
            "Preprocessing stops here: macro expansions and repeated includes produced over 5000000 tokens");
  EXPECT_EQ(p.problems[0].span, (Span{0, use_starts[499], use_starts[499] + 4}));
  // No token after that point reaches the output.
  EXPECT_EQ(p.tokens.size(), 499u);
}

TEST(MacroLimits, RepeatedIncludesCountTowardTheBudget) {
  Unit u;
  // 1,000 active tokens per reading, of which only "k" reaches the output
  // (pastes written in a file vanish). The first reading is free; the first
  // token of the 5,002nd reading is the 5,000,001st counted one.
  std::string inc;
  for (int i = 0; i < 999; ++i) inc += "`` ";
  u.source.add("/p/inc.svh", inc + "k");
  std::string text;
  for (int i = 0; i < 5005; ++i) text += "`include \"inc.svh\"\n";
  text += "after";
  Preprocessed p = u.run(text);
  ASSERT_EQ(p.problems.size(), 1u);
  EXPECT_EQ(p.problems[0].code, EXPANSION_LIMIT);
  EXPECT_EQ(p.problems[0].span, (Span{u.source.file_id("/p/inc.svh"), 0, 2}));
  EXPECT_EQ(p.tokens.size(), 5001u);
  EXPECT_EQ(p.tokens.back().text, "k");
}

TEST(MacroLimits, ProblemsOfAFailedNestedRunAreForwarded) {
  Unit u;
  // A recursive macro in an argument written into a string.
  Preprocessed p = u.run("`define R `R\n`define Q(x) `\"x`\"\n`Q(`R)");
  EXPECT_EQ(problems(p), Strings{"MACRO_RECURSION: Macro `R is recursive"});
  EXPECT_EQ(texts(p), Strings{"\"`R\""});
  // An undefined one leaves its use but no problem of its own.
  p = u.run("`define Q(x) `\"x`\"\n`Q(`NOPE)");
  EXPECT_TRUE(p.problems.empty()) << problems(p)[0];
  EXPECT_EQ(texts(p), Strings{"\"`NOPE\""});
  ASSERT_EQ(p.macro_uses.size(), 2u);
  EXPECT_EQ(p.macro_uses[1].name, "NOPE");
  EXPECT_FALSE(p.macro_uses[1].definition);
}

TEST(NestedPreprocessor, SharesCountersAndComputesDepth) {
  Unit u;
  Preprocessor pp(u.source, u.settings, test::table_of({"A"}));
  pp.depth = 5;
  pp.active_names = {SmallStr("OUTER")};
  for (const char* name : {"M1", "", "M2"}) {
    SourceFrame& frame = pp.sources.emplace_back();
    frame.source.emplace<MacroSource>(MacroSource{Span{}, SmallStr(name)});
    frame.tokens = std::make_shared<const std::vector<Token>>();
  }
  std::unique_ptr<Preprocessor> nested = nested_preprocessor(pp, "SELF");
  ASSERT_TRUE(nested);
  // Three macro frames, the parent's depth and one.
  EXPECT_EQ(nested->depth, 9u);
  EXPECT_EQ(nested->counters, pp.counters);
  EXPECT_EQ(nested->line_indexes, pp.line_indexes);
  EXPECT_EQ(pp.counters->expansions, 1u);
  EXPECT_EQ(nested->active_names,
            (std::vector<SmallStr>{SmallStr("OUTER"), SmallStr("M1"), SmallStr("M2"), SmallStr("SELF")}));
  // Definitions made in the nested run stay in its copy of the table.
  macro_table::insert(nested->macros, std::make_shared<const MacroDef>(predefine("B", std::nullopt)));
  EXPECT_FALSE(macro_table::get(pp.macros, "B"));
  EXPECT_TRUE(macro_table::get(nested->macros, "A"));
  // Refused at the depth limit and once the counter is spent.
  pp.depth_limit = 9;
  EXPECT_FALSE(nested_preprocessor(pp, ""));
  pp.depth_limit = 10;
  pp.counters->expansions = kMaxExpansions;
  EXPECT_FALSE(nested_preprocessor(pp, ""));
  pp.counters->expansions = kMaxExpansions - 1;
  EXPECT_TRUE(nested_preprocessor(pp, ""));
  EXPECT_EQ(pp.counters->expansions, kMaxExpansions);
}

TEST(NestedPreprocessor, ForwardFilterDropsOnlyUndefinedUsesOwnProblems) {
  const Span a{0, 1, 2};
  const Span b{0, 5, 6};
  std::vector<Problem> target;
  forward_nested_problems(target,
                          {Problem{"u1", UNDEFINED_MACRO, a, Severity::Error},
                           Problem{"u2", UNDEFINED_MACRO, b, Severity::Error},
                           Problem{"r", MACRO_RECURSION, a, Severity::Error}},
                          {a});
  ASSERT_EQ(target.size(), 2u);
  EXPECT_EQ(target[0].message, "u2");
  EXPECT_EQ(target[1].message, "r");
}

const char* const kLevels =
    "`define L1 `L2(1)\n"
    "`define L2(a) `L3(a, 2)\n"
    "`define L3(a,b) `L4(a+b)\n"
    "`define L4(z) <z>\n";

TEST(ExpandTokens, WritesTheUseAtTheLevelLimitBack) {
  Unit u;
  std::vector<Token> out = display(u, kLevels, "`L1", 3);
  EXPECT_EQ(texts(out), (Strings{"L4", "(", "1", "+", "2", ")"}));
  EXPECT_EQ(out[0].kind, TokenKind::Directive);
  EXPECT_EQ(out[1].flags, lexer::FROM_MACRO);
  EXPECT_EQ(tokens_to_text(out), "`L4(1+2)");
  EXPECT_EQ(tokens_to_text(display(u, kLevels, "`L1", 1)), "`L2(1)");
  EXPECT_EQ(tokens_to_text(display(u, kLevels, "`L2(x)", 1)), "`L3(x, 2)");
  EXPECT_EQ(tokens_to_text(display(u, kLevels, "`L1", 0)), "`L1");
  // Levels above 128 behave as 128; with enough levels the result is what
  // preprocessing gives.
  EXPECT_EQ(tokens_to_text(display(u, kLevels, "a `L1 b", 4)), "a <1+2> b");
  EXPECT_EQ(tokens_to_text(display(u, kLevels, "a `L1 b", 1000)), "a <1+2> b");
  Preprocessed chain = u.run(macro_chain(200));
  const FileId file = u.source.add("/p/use.sv", "`M0");
  EXPECT_EQ(expand_tokens(u.source, u.settings, file, lexer::lex("`M0", file), chain.macro_table, 1000).size(),
            128u);
  // The display never reports: an undefined use simply vanishes.
  EXPECT_EQ(tokens_to_text(display(u, kLevels, "a `NOPE b", 5)), "a b");
}

}  // namespace
}  // namespace zandrel::preproc
