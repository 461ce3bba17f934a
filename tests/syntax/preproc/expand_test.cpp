// Macro uses: argument reading and checks, MacroUse records, and the token
// stream an expansion produces (substitution, strings, pasting, marks).
#include <gtest/gtest.h>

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

std::string kinds(const std::vector<Token>& tokens) {
  std::string out;
  for (const Token& t : tokens) {
    if (!out.empty()) out += ' ';
    out += lexer::kind_name(t.kind);
  }
  return out;
}

TEST(MacroArguments, CountChecks) {
  struct Case {
    const char* text;
    Strings tokens;
    Strings problems;
  };
  const Case cases[] = {
      {"`define M() ok\n`M()", {"ok"}, {}},
      {"`define M() ok\n`M(1)", {"ok"}, {"MACRO_ARGUMENTS: Macro `M expects 0 argument(s), got 1"}},
      {"`define F(a,b) [a|b]\n`F(1,2,3)", {"[", "1", "|", "2", "]"},
       {"MACRO_ARGUMENTS: Macro `F expects 2 argument(s), got 3"}},
      // Bare use of a two-formal macro: both problems, still expanded with
      // empty arguments.
      {"`define F(a,b) [a|b]\n`F;",
       {"[", "|", "]", ";"},
       {"MACRO_ARGUMENTS: Macro `F needs arguments", "MACRO_ARGUMENTS: Missing argument 'b' for macro `F"}},
      // Only the first missing formal without a default is named.
      {"`define F(a,b,c) a\n`F(1)", {"1"}, {"MACRO_ARGUMENTS: Missing argument 'b' for macro `F"}},
      {"`define F(a,b=7,c=8) a b c\n`F(1)", {"1", "7", "8"}, {}},
      // An empty second argument takes the default; an empty one without a
      // default substitutes nothing.
      {"`define F(a=5,b=6) a b\n`F(,)", {"5", "6"}, {}},
      {"`define F(a,b) <a b>\n`F(,)", {"<", ">"}, {}},
      // Nested brackets keep commas; any closing bracket closes any opening one.
      {"`define F(a,b) a|b\n`F((x,y),z)", {"(", "x", ",", "y", ")", "|", "z"}, {}},
      {"`define F(a,b) a|b\n`F([x,y),z)", {"[", "x", ",", "y", ")", "|", "z"}, {}},
      // The "(" of a defined function-like macro may stand on the next line.
      {"`define F(a) <a>\n`F\n(1)", {"<", "1", ">"}, {}},
      // An object-like macro leaves a following "(" alone.
      {"`define O x\n`O(1)", {"x", "(", "1", ")"}, {}},
  };
  for (const Case& c : cases) {
    Unit u;
    Preprocessed p = u.run(c.text);
    EXPECT_EQ(texts(p), c.tokens) << c.text;
    EXPECT_EQ(problems(p), c.problems) << c.text;
  }
}

TEST(MacroArguments, QuotedPartsAndLineBreaks) {
  Unit u;
  // A comma between `" quotes does not split the argument.
  Preprocessed p = u.run("`define F(a) [a]\n`F(`\"x,y`\")");
  EXPECT_TRUE(p.problems.empty()) << problems(p)[0];
  EXPECT_EQ(texts(p), (Strings{"[", "\"x,y\"", "]"}));
  // A quoted part that runs onto the next line ends there.
  p = u.run("`define F(a,b) a|b\n`F(`\"x\n,y)");
  EXPECT_TRUE(p.problems.empty());
  // The unpaired quote is dropped by the directive loop.
  EXPECT_EQ(texts(p), (Strings{"x", "|", "y"}));
}

TEST(MacroArguments, UnterminatedListEndsTheUnit) {
  Unit u;
  Preprocessed p = u.run("`define F(a) a\nx `F(1, (2)\ny z");
  EXPECT_EQ(problems(p), Strings{"MACRO_ARGUMENTS: Unterminated arguments of macro `F"});
  EXPECT_EQ(p.problems[0].span, (Span{0, 17, 19}));
  EXPECT_EQ(texts(p), Strings{"x"});
  EXPECT_TRUE(p.macro_uses.empty());
}

// The argument list of an undefined macro is read past wherever its tokens
// come from: the file being read, the rest of an included file and the
// includer after it, a file read a second time (its tokens are counted), or a
// macro body.
TEST(MacroUse, UndefinedMacroArgumentsAreReadPast) {
  struct Case {
    const char* main;
    const char* included;
    Strings tokens;
    Strings problems;
  };
  const std::string undefined = "UNDEFINED_MACRO: Macro `NOPE is not defined";
  const Case cases[] = {
      {"a `NOPE(1, (2, 3), [4, {5}]) b", "", {"a", "b"}, {undefined}},
      {"task run();\n  `uvm_info(get_type_name(), $sformatf(\"%0d items\", q.size()), UVM_LOW)\nendtask", "",
       {"task", "run", "(", ")", ";", "endtask"}, {"UNDEFINED_MACRO: Macro `uvm_info is not defined"}},
      {"a `NOPE(x\n, y\n) b", "", {"a", "b"}, {undefined}},
      // Brackets inside macro-quoted text do not count; the quote ends with
      // its line.
      {"a `NOPE(`\"x)`\", y) b", "", {"a", "b"}, {undefined}},
      {"a `NOPE(`\" x\n) b", "", {"a", "b"}, {undefined}},
      // The list starts in an included file and ends in the includer.
      {"`include \"c.svh\"\n] 3) after", "c `NOPE(1, [2", {"c", "after"}, {undefined}},
      // The second inclusion's tokens go through the budget count.
      {"`include \"c.svh\"\n`include \"c.svh\"\nafter", "c `NOPE(1, (2)) d",
       {"c", "d", "c", "d", "after"}, {undefined, undefined}},
      {"`define M `NOPE(a, (b)) m\nx `M y", "", {"x", "m", "y"}, {undefined}},
      {"a `NOPE(1, (2)\nb", "", {"a"},
       {undefined, "MACRO_ARGUMENTS: Unterminated arguments of macro `NOPE"}},
  };
  for (const Case& c : cases) {
    Unit u;
    u.source.add("/p/c.svh", c.included);
    const Preprocessed p = u.run(c.main);
    EXPECT_EQ(texts(p), c.tokens) << c.main;
    EXPECT_EQ(problems(p), c.problems) << c.main;
  }
}

TEST(MacroUse, UndefinedMacro) {
  Unit u;
  Preprocessed p = u.run("a `NOPE(1, 2) b `NOPE\n(c)");
  EXPECT_EQ(problems(p), (Strings{"UNDEFINED_MACRO: Macro `NOPE is not defined",
                                  "UNDEFINED_MACRO: Macro `NOPE is not defined"}));
  // The argument list on the same line is skipped; a "(" on a later line is not.
  EXPECT_EQ(texts(p), (Strings{"a", "b", "(", "c", ")"}));
  ASSERT_EQ(p.macro_uses.size(), 2u);
  EXPECT_EQ(p.macro_uses[0].name, "NOPE");
  EXPECT_FALSE(p.macro_uses[0].definition);
  EXPECT_EQ(p.macro_uses[0].span, (Span{0, 2, 7}));
  EXPECT_EQ(p.macro_uses[0].use_span, (Span{0, 2, 7}));
  EXPECT_EQ(p.problems[0].span, (Span{0, 2, 7}));
}

TEST(MacroUse, RecordsSpansAndOrigins) {
  Unit u;
  Preprocessed p = u.run("`define I `U\n`define U u\n`define F(a) a\n`F(`I) `I");
  EXPECT_TRUE(p.problems.empty());
  EXPECT_EQ(texts(p), (Strings{"u", "u"}));
  // `F and `I written in the file and the `I written inside F's argument are
  // recorded; the `U that I's body produces is not.
  Strings names;
  for (const MacroUse& m : p.macro_uses) names.push_back(m.name.str());
  EXPECT_EQ(names, (Strings{"F", "I", "I"}));
  const MacroUse& f = p.macro_uses[0];
  EXPECT_EQ(f.span, (Span{0, 40, 42}));
  EXPECT_EQ(f.use_span, (Span{0, 40, 46}));
  EXPECT_EQ(f.definition, macro_table::get(p.macro_table, "F"));
  // Tokens of the expansion carry the site span: the whole use with its
  // arguments for the outermost use.
  EXPECT_EQ(p.tokens[0].span, (Span{0, 40, 46}));
  EXPECT_EQ(p.tokens[1].span, (Span{0, 47, 49}));
}

TEST(MacroUse, ProblemsOfBodyUsesAreReportedAtTheOutermostSite) {
  Unit u;
  Preprocessed p = u.run("`define G(a) a\n`define H `G\n  `H");
  EXPECT_EQ(problems(p), (Strings{"MACRO_ARGUMENTS: Macro `G needs arguments"}));
  EXPECT_EQ(p.problems[0].span, (Span{0, 30, 32}));
}

TEST(MacroUse, ArgumentListsCrossFrameBoundaries) {
  Unit u;
  // H's body ends inside the argument list of F, which goes on in the file.
  Preprocessed p = u.run("`define F(a,b) a+b\n`define H `F(1\nx `H,2) y");
  EXPECT_TRUE(p.problems.empty()) << problems(p)[0];
  EXPECT_EQ(texts(p), (Strings{"x", "1", "+", "2", "y"}));
}

TEST(ExpandStream, SubstitutionMarks) {
  Unit u;
  // A two-line use: the argument token "x" was on a new line in the source.
  Preprocessed p = u.run("`define F(a, b=d) [ a b]\nq `F(\n x,)");
  ASSERT_TRUE(p.problems.empty());
  ASSERT_EQ(texts(p), (Strings{"q", "[", "x", "d", "]"}));
  const Token& open = p.tokens[1];
  const Token& arg = p.tokens[2];
  const Token& def = p.tokens[3];
  const Span site{0, 27, 35};
  // The first expansion token has the use token's spacing and the site span.
  EXPECT_EQ(open.span, site);
  EXPECT_EQ(open.flags, lexer::SPACE_BEFORE | lexer::FROM_MACRO);
  // The argument keeps its own span, loses NEWLINE_BEFORE, is marked as an
  // argument and takes the formal's spacing.
  EXPECT_EQ(arg.span, (Span{0, 32, 33}));
  EXPECT_EQ(arg.flags, lexer::SPACE_BEFORE | lexer::FROM_ARGUMENT);
  // A default is marked as body text at the site.
  EXPECT_EQ(def.span, site);
  EXPECT_EQ(def.flags, lexer::SPACE_BEFORE | lexer::FROM_MACRO);
  // The formal's lack of spacing goes to the argument too.
  p = u.run("`define F(a) (a)\n`F( y)");
  ASSERT_EQ(texts(p), (Strings{"(", "y", ")"}));
  EXPECT_EQ(p.tokens[1].flags, lexer::FROM_ARGUMENT);
  EXPECT_EQ(p.tokens[0].flags & lexer::NEWLINE_BEFORE, lexer::NEWLINE_BEFORE);
}

TEST(ExpandStream, Pasting) {
  struct Case {
    const char* use;
    Strings tokens;
    std::string kinds;
  };
  const Case cases[] = {
      {"`P(foo,_bar)", {"foo_bar"}, "Ident"},
      {"`P(1,2)", {"12"}, "Number"},
      {"`P(+,=)", {"+", "="}, "Punct Punct"},
      {"`P(mod,ule)", {"module"}, "Keyword"},
      {"`P(,x)", {"x"}, "Ident"},
      {"`S(a,b)", {"a", "b"}, "Ident Ident"},
      {"`T(a,b,c)", {"abc"}, "Ident"},
      {"`D(NAM)", {"NAME"}, "Ident"},
  };
  for (const Case& c : cases) {
    Unit u;
    const std::string text = std::string("`define P(a,b) a``b\n`define S(a,b) a ``b\n`define T(a,b,c) a``b``c\n") +
                             "`define NAME NAME\n`define D(x) `x``E\n" + c.use;
    Preprocessed p = u.run(text);
    EXPECT_EQ(texts(p), c.tokens) << c.use;
    EXPECT_EQ(kinds(p.tokens), c.kinds) << c.use;
  }
  Unit u;
  Preprocessed p = u.run("`define P(a,b) a``b\n `P(foo,_bar)");
  ASSERT_EQ(p.tokens.size(), 1u);
  EXPECT_EQ(p.tokens[0].span, (Span{0, 21, 33}));
  EXPECT_EQ(p.tokens[0].flags, lexer::NEWLINE_BEFORE | lexer::SPACE_BEFORE | lexer::FROM_MACRO);
  // Touching tokens that do not join are written touching.
  p = u.run("`define P(a,b) a``b\n`P(+,=)");
  EXPECT_EQ(tokens_to_text(p.tokens), "+=");
  // A paste over the identifier limit of 4096 bytes does not join.
  const std::string long_name(4000, 'n');
  p = u.run("`define P(a,b) a``b\n`P(" + long_name + "," + std::string(97, 'm') + ")");
  EXPECT_EQ(p.tokens.size(), 2u);
  p = u.run("`define P(a,b) a``b\n`P(" + long_name + "," + std::string(96, 'm') + ")");
  EXPECT_EQ(p.tokens.size(), 1u);
}

TEST(ExpandStream, PastingACommentDropsIt) {
  Unit u;
  Preprocessed p = u.run("`define C a /``* b ) c *``/ d\n`C e");
  EXPECT_EQ(texts(p), (Strings{"a", "d", "e"}));
  p = u.run("`define C a /``* b c\n`C e");
  EXPECT_EQ(texts(p), (Strings{"a", "e"}));
}

TEST(ExpandStream, PastingAnArgumentThatIsAMacroUse) {
  Unit u;
  Preprocessed p = u.run("`define PRE pre\n`define P(a,b) a``b\n`P(`PRE,_x)");
  EXPECT_TRUE(p.problems.empty());
  EXPECT_EQ(texts(p), Strings{"pre_x"});
  // The `PRE written in the argument is recorded once.
  ASSERT_EQ(p.macro_uses.size(), 2u);
  EXPECT_EQ(p.macro_uses[1].name, "PRE");
}

TEST(ExpandStream, Stringification) {
  struct Case {
    const char* text;
    Strings tokens;
  };
  const Case cases[] = {
      {"`define Q(x) `\"x`\"\n`Q(hi   there)", {"\"hi there\""}},
      {"`define Q(x) `\"[ x ]`\"\n`Q(a)", {"\"[ a ]\""}},
      // No space after the opening quote, line breaks as single spaces.
      {"`define Q(x) `\" a \\\n   b`\"\n`Q(1)", {"\"a b\""}},
      {"`define Q(x) `\"say `\\`\"x`\\`\"`\"\n`Q(hi)", {"\"say \\\"hi\\\"\""}},
      {"`define Q(x) `\"s: \"x\"`\"\n`Q(1)", {"\"s: x\""}},
      // A directive named x inside the string is a macro use, not the formal.
      {"`define Q(x) `\"`x`\"\n`Q(1)", {"\"`x\""}},
      {"`define x XX\n`define Q(x) `\"`x`\"\n`Q(1)", {"\"XX\""}},
      {"`define Q(x) `\"`ifdef`\"\n`Q(1)", {"\"`ifdef\""}},
      {"`define A(v) <v>\n`define Q(x) `\"`A(x)!`\"\n`Q(1)", {"\"<1>!\""}},
      // An argument holding a macro use is expanded into the string.
      {"`define V val\n`define Q(x) `\"x`\"\n`Q(`V + 1)", {"\"val + 1\""}},
      {"`define Q(x) `\"a``x`\"\n`Q(b)", {"\"ab\""}},
      {"`define Q(x) `\"x\n`Q(a) z", {"\"a\"", "z"}},
  };
  for (const Case& c : cases) {
    Unit u;
    Preprocessed p = u.run(c.text);
    EXPECT_EQ(texts(p), c.tokens) << c.text;
    EXPECT_TRUE(p.problems.empty()) << c.text << ": " << problems(p)[0];
    ASSERT_FALSE(p.tokens.empty());
    EXPECT_EQ(p.tokens[0].kind, TokenKind::String) << c.text;
  }
}

TEST(ExpandStream, QuotedPartOfAnArgumentBecomesAString) {
  Unit u;
  Preprocessed p = u.run("`define F(a) {a}\n`F(x `\"y z`\")");
  EXPECT_EQ(texts(p), (Strings{"{", "x", "\"y z\"", "}"}));
  EXPECT_EQ(kinds(p.tokens), "Punct Ident String Punct");
}

TEST(ExpandStream, BuiltStringsAreCutAtOneMebibyte) {
  Unit u;
  // 3 x 400 KiB of argument text in one string.
  const std::string word(400 * 1024, 'w');
  Preprocessed p = u.run("`define Q(x) `\"x x x`\"\n`Q(" + word + ")");
  ASSERT_EQ(p.tokens.size(), 1u);
  const std::string_view s = p.tokens[0].view();
  EXPECT_EQ(s.size(), kMaxBuiltString + 1);
  EXPECT_EQ(s.front(), '"');
  EXPECT_EQ(s.back(), '"');
}

TEST(ExpandStream, DirectiveNamedByAFormal) {
  Unit u;
  Preprocessed p = u.run("`define FOO foo\n`define CALL(m) `m\n`CALL(FOO) `CALL(a b)");
  EXPECT_EQ(texts(p), Strings{"foo"});
  EXPECT_EQ(problems(p), Strings{"UNDEFINED_MACRO: Macro `m is not defined"});
  EXPECT_EQ(p.indirect_macro_names, (std::vector<SmallStr>{SmallStr("FOO"), SmallStr("m")}));
  // The argument may be a use of a macro that gives a name.
  p = u.run("`define FOO foo\n`define N FOO\n`define CALL(m) `m\n`CALL(`N)");
  EXPECT_TRUE(p.problems.empty());
  EXPECT_EQ(texts(p), Strings{"foo"});
}

TEST(ExpandStream, DirectivesInBodiesActInTheLoop) {
  Unit u;
  Preprocessed p = u.run("`define D(n) \\\n`define n 7 \\\n`ifdef n yes `else no `endif\n`D(SEVEN) `SEVEN");
  EXPECT_TRUE(p.problems.empty()) << problems(p)[0];
  EXPECT_EQ(texts(p), (Strings{"yes", "7"}));
  // Definitions made by an expansion are not listed among the file's defines.
  ASSERT_EQ(p.defines.size(), 1u);
  EXPECT_TRUE(macro_table::get(p.macro_table, "SEVEN"));
}

TEST(ExpandStream, BudgetCutsTheMainPass) {
  Unit u;
  Preprocessed p = u.run("`define M a b c d e\n`M");
  Preprocessor pp(u.source, u.settings, p.macro_table);
  const MacroDefPtr m = macro_table::get(pp.macros, "M");
  EXPECT_EQ(texts(expand_stream(pp, *m, {}, Span{}, 0, 2)), (Strings{"a", "b", "c"}));
  EXPECT_EQ(texts(expand_stream(pp, *m, {}, Span{}, 0, 100)).size(), 5u);
}

}  // namespace
}  // namespace zandrel::preproc
