// The time-unit rules (timescale, delay-without-unit, timeunit-first) and the
// token tests they share: zero literals, time literals, unitless delays,
// delay starts and delays reached through macros.
#include "analysis/lint/rules/wuxo_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "analysis/lint/facts/facts.h"
#include "analysis/lint/rules/rules.h"
#include "analysis/lint/rules/util.h"
#include "analysis/lint/fixture.h"

namespace zandrel::wuxo_files {
namespace {

using lexer::Token;
using lexer::TokenKind;
using lint::testing::LintWorld;
using lint::testing::Source;
using Lines = std::vector<std::string>;

// Reads the file named by the span itself, not the one being linted. The shared pointer is held in
// a local so the text stays alive while the piece is copied out.
std::string time_text_at(const world::World& w, Span span) {
  const std::shared_ptr<const std::string> text = world::source_file(w, span.file)->text;
  return text->substr(span.start, span.end - span.start);
}

// "<text at the span>: <message>" per finding of the rule in the file.
Lines time_run(const world::World& w, FileId file, std::string_view rule) {
  // A finding is turned into text before it is compared, so the tests need no offsets. The checks
  // in the body apply to each time-unit rule: it must finish within its budget and attach no
  // sub-check, fix or related place to a finding.
  const lint::FileLintResult r = lint::lint_file(w, file, lint::testing::scope_with({rule}));
  EXPECT_TRUE(r.linted);
  EXPECT_TRUE(r.incomplete.empty());
  EXPECT_TRUE(r.unknown.empty());
  Lines out;
  for (const lint::Finding& f : r.findings) {
    EXPECT_EQ(f.rule, rule);
    EXPECT_FALSE(f.subcheck.has_value());
    EXPECT_TRUE(f.fixes.empty());
    EXPECT_TRUE(f.related.empty());
    out.push_back(time_text_at(w, f.span) + ": " + f.message);
  }
  return out;
}

// One compiled file "/ws/t.sv" (and include-only files), linted with one rule.
Lines time_run_text(std::string_view rule, std::string text, std::vector<Source> others = {}) {
  // Only `/ws/t.sv` is linted; the others are there to be included from it. They carry `false` as
  // their third member, which marks them as not compiled on their own.
  LintWorld lw;
  std::vector<Source> sources{{"/ws/t.sv", std::move(text)}};
  sources.insert(sources.end(), others.begin(), others.end());
  const world::World w = lw.build(sources);
  return time_run(w, lw.file("/ws/t.sv"), rule);
}

// Builds a token by hand for sequences the lexer might not produce. Every such token has a span
// starting at 0, so the spans say nothing about whether two tokens touch; only the flags do.
Token time_token(TokenKind kind, std::string_view text, lexer::TokenFlags flags = 0) {
  return Token(kind, SmallStr(text), Span{0, 0, static_cast<std::uint32_t>(text.size())}, flags);
}

// --- Token tests ---

TEST(TimeTokens, ZeroLiteral) {
  // The answer has three values: 1 for a literal that is zero, 0 for one that is not, and 2 when
  // there is no definite value. Unknown digits outweigh known ones, so `3'bx01` gives 2 in spite
  // of its 1. Underscores are skipped, but alone they are no digits.
  const std::vector<std::pair<std::string_view, int>> cases = {
      {"0", 1},    {"0.0", 1}, {"'b0", 1},   {"4'h0_0", 1},  {"8'b0000_0000", 1}, {"'sd0", 1},
      {"10", 0},   {"1.5", 0}, {"'h1", 0},   {"1e3", 0},     {"32'd7", 0},
      {"'bx", 2},  {"4'b1z0?", 2}, {"3'bx01", 2}, {"'", 2},  {"'s", 2},           {"_", 2},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(util::zero_literal(text), want) << text;
}

TEST(TimeTokens, TimeLiteralAt) {
  for (std::string_view text : {"10ns", "1.5us", "1step", "3s", "10ms", "5fs", "2.0ps"})
    EXPECT_TRUE(time_literal_at(lexer::lex(text, 0), 0)) << text;
  // Letters after a number are not enough: in `'hs` the `s` follows a base, and in `1e3` the `e`
  // starts an exponent. A plain number and a name have no unit either.
  for (std::string_view text : {"10", "'hs", "1e3", "x"}) EXPECT_FALSE(time_literal_at(lexer::lex(text, 0), 0)) << text;
  EXPECT_FALSE(time_literal_at(lexer::lex("10ns", 0), 1));  // past the end

  // The unit as a separate identifier right after the number.
  const std::vector<Token> glued = {time_token(TokenKind::Number, "10"), time_token(TokenKind::Ident, "ns")};
  EXPECT_TRUE(time_literal_at(glued, 0));
  // The same two tokens as before, but with a space or a line break recorded before the unit. Each
  // flag alone must keep them from being read as one literal, because `10 ns` is a number followed
  // by a name.
  for (lexer::TokenFlags flag : {lexer::SPACE_BEFORE, lexer::NEWLINE_BEFORE}) {
    const std::vector<Token> apart = {time_token(TokenKind::Number, "10"), time_token(TokenKind::Ident, "ns", flag)};
    EXPECT_FALSE(time_literal_at(apart, 0)) << int(flag);
  }
  // Touching the number is not enough either; the identifier has to be a time unit.
  const std::vector<Token> other = {time_token(TokenKind::Number, "10"), time_token(TokenKind::Ident, "cycles")};
  EXPECT_FALSE(time_literal_at(other, 0));
}

// The delay value after "#" in each text, and the answer for it.
TEST(TimeTokens, UnitlessDelayAt) {
  // Index 1 is the token after the `#`. One non-zero literal in a min:typ:max group is enough
  // (`0:1:0`), but one member with a unit clears the whole group (`1:2ns:3`). Zero delays, names,
  // expressions, unknown digits, comma lists and unclosed brackets give false.
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {"#10", true},   {"#(10)", true},  {"#(1:2:3)", true}, {"#(0:1:0)", true}, {"#'h1f", true},
      {"#0", false},   {"#(0)", false},  {"#10ns", false},   {"#1step", false},  {"#(5ns)", false},
      {"#d", false},   {"#(d+1)", false}, {"#(0:0:0)", false}, {"#'hx", false},  {"#(1:2ns:3)", false},
      {"#(1,2)", false}, {"#(1:2", false}, {"#(", false},     {"#", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(unitless_delay_at(lexer::lex(text, 0), 1), want) << text;
}

// Whether the "#" (the first one in the text) starts a delay.
TEST(TimeTokens, TimeValueAtTellsDelaysFromParameterLists) {
  // What stands before the `#` decides. After `begin`, `;`, a closing bracket or at the start of
  // the text it is a delay; after a name it opens a parameter list, even when the bracket holds a
  // plain number as in `#(32)`. A `#` with no value after it is neither.
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {"begin #5 x = 1;", true},
      {"; #d;", true},
      {"#(5) x = 1;", true},
      {"@(posedge clk) #1 y = 0;", true},
      {"mailbox #(T) box;", false},
      {"class c #(type T = int);", false},
      {"module m #(parameter W = 8);", false},
      {"interface bus_if #(32)", false},
      {"program p #(1)", false},
      {"class d extends c #(int);", false},
      {"pkg::cls #(8)::type_id", false},
      {"; #;", false},
      {"; #", false},
  };
  for (const auto& [text, want] : cases) {
    const std::vector<Token> tokens = lexer::lex(text, 0);
    std::size_t hash = 0;
    while (hash < tokens.size() && !tokens[hash].is(TokenKind::Punct, "#")) ++hash;
    // Stops the test if a case has no `#`, because the index would then lie past the last token.
    ASSERT_LT(hash, tokens.size()) << text;
    EXPECT_EQ(time_value_at(tokens, hash), want) << text;
  }
  // The function also answers for a time literal that has no `#` before it: token 2 is `2.5ns`.
  // The plain `2` in the next line is no time value, and an index past the end gives false.
  EXPECT_TRUE(time_value_at(lexer::lex("x = 2.5ns;", 0), 2));
  EXPECT_FALSE(time_value_at(lexer::lex("x = 2;", 0), 2));
  EXPECT_FALSE(time_value_at(lexer::lex("x", 0), 3));
}

// Definitions as the preprocessor makes them, by name.
struct TimeMacros {
  // Kept in the order of definition, and the tests pick entries by position. Adding a name twice
  // keeps both entries, as a redefinition in source text would.
  std::vector<macro_table::MacroDefPtr> defs;
  void add(std::string_view name, std::string_view body) {
    macro_table::MacroDef def;
    def.name = SmallStr(name);
    // The body is stored as tokens as well as text, so a test can write a macro body the way it
    // would stand after the name in a define.
    def.body = lexer::lex(body, 0);
    def.text = std::string(body);
    defs.push_back(std::make_shared<const macro_table::MacroDef>(std::move(def)));
  }
};

TEST(TimeTokens, MacroUsesDelaysFollowsMacrosAndStops) {
  TimeMacros m;
  m.add("WAIT", "#5");
  m.add("STEP", "`WAIT");                    // through another macro
  m.add("SELF", "`SELF x = 1;");             // uses itself
  m.add("PING", "`PONG");                    // a cycle of two without delays
  m.add("PONG", "`PING");
  m.add("INST", "fifo #(.W(8)) u_fifo();");  // a parameter value list
  m.add("LATE", "#1");
  m.add("LATE", "y = 0;");                   // replaces the first LATE
  m.add("USES_LATE", "`LATE");
  // The memo is built from all definitions at once, so a body may refer to a macro that was added
  // after it, as `PING` does with `PONG`.
  DelayMemo memo = delay_memo(m.defs);
  EXPECT_TRUE(macro_uses_delays(memo, *m.defs[0], 0));
  EXPECT_TRUE(macro_uses_delays(memo, *m.defs[1], 0));
  EXPECT_FALSE(macro_uses_delays(memo, *m.defs[2], 0));
  // `PING` leads to `PONG` and back again. The walk has to end at the macro it is already in and
  // answer that no delay was found.
  EXPECT_FALSE(macro_uses_delays(memo, *m.defs[3], 0));
  EXPECT_FALSE(macro_uses_delays(memo, *m.defs[5], 0));
  // The macro named in the body is looked up by name, and the later `LATE` wins. The first one
  // holds `#1`, so true here would mean that the replaced definition was read.
  EXPECT_FALSE(macro_uses_delays(memo, *m.defs[8], 0));
  // Entry 4 is `PONG`, which was never asked about directly: walking `PING` leaves an answer for
  // the macros on the way as well.
  EXPECT_TRUE(memo.results.contains(m.defs[4].get()));

  // A chain of macros down to a delay: a body 16 uses away is still read,
  // one 17 uses away is not.
  TimeMacros chain;
  chain.add("D0", "#5");
  // Entry k uses entry k - 1, so the position in the list is also the number of uses down to the
  // delay in `D0`: entry 16 is 16 uses away.
  for (int k = 1; k <= 17; ++k) chain.add("D" + std::to_string(k), "`D" + std::to_string(k - 1));
  DelayMemo deep = delay_memo(chain.defs);
  EXPECT_TRUE(macro_uses_delays(deep, *chain.defs[16], 0));
  // A second memo, because the first already holds answers for the lower macros, and a stored
  // answer could hide that the walk from entry 17 stops short.
  DelayMemo deeper = delay_memo(chain.defs);
  EXPECT_FALSE(macro_uses_delays(deeper, *chain.defs[17], 0));
}

// --- timescale ---

TEST(TimeRules, TimescaleDirectives) {
  // The name appears twice because the helper puts the text at the span in front, and the message
  // itself starts with the same word.
  EXPECT_EQ(time_run_text("timescale", "`timescale 1ns/1ps\nmodule m;\nendmodule\n"),
            (Lines{"`timescale: `timescale: declare timeunit and timeprecision in the package, module or interface "
                   "instead"}));
  // A directive in a branch that is not taken is not reported.
  EXPECT_EQ(time_run_text("timescale", "`ifdef NEVER_SET\n`timescale 1ns/1ps\n`endif\nmodule m;\nendmodule\n"),
            Lines{});
}

// --- delay-without-unit ---

constexpr std::string_view kDelayBench = R"sv(`define DRIVE_LATE(sig) assign #5 sig = 1'b0;
module delay_bench #(parameter int W = 8) (input logic clk);
  timeunit 1ns;
  timeprecision 1ps;
  logic [W-1:0] a, b, y, z;
  time d;
  assign #5 y = a;
  assign #2ns z = a;
  initial #10 a = 1;
  initial begin
    #(1:2:3) b = 0;
    a = #5 b;
    a <= #5 b;
    a <= #5ns b;
    #10ns;
    #1step;
    #0;
    #(0);
    #d;
    #(d);
    #(0:0:0);
    #'hx;
    @(posedge clk) #3 b = 1;
  end
  task automatic wait_cycles(int n);
    repeat (n) #4;
  endtask
endmodule
)sv";

TEST(TimeRules, DelayWithoutUnit) {
  const std::string m = "A delay without a time unit: write it with one (#10ns)";
  // All seven entries are equal since the span covers just the `#`. This comparison fixes the
  // count and the message; the places are checked below.
  EXPECT_EQ(time_run_text("delay-without-unit", std::string(kDelayBench)),
            (Lines{"#: " + m, "#: " + m, "#: " + m, "#: " + m, "#: " + m, "#: " + m, "#: " + m}));
  // Where they are: the statement delays, the intra-assignment ones and the
  // continuous assignment outside the define.
  LintWorld lw;
  // Linted again from here because the places need offsets, which the text helper does not hand
  // out.
  const world::World w = lw.build({{"/ws/t.sv", std::string(kDelayBench)}});
  const lint::FileLintResult r = lint::lint_file(w, lw.file("/ws/t.sv"), lint::testing::scope_with({"delay-without-unit"}));
  std::vector<std::string> after;
  for (const lint::Finding& f : r.findings) {
    const std::string& text = *world::source_file(w, f.span.file)->text;
    // Takes the text from the `#` up to the next semicolon or line feed, whichever comes first, so
    // that each equal-looking finding can be recognised by what follows it.
    after.push_back(text.substr(f.span.start, text.find_first_of(";\n", f.span.start) - f.span.start));
  }
  // In source order, with the two `#5 b` being the blocking and the non-blocking assignment.
  // Missing on purpose are the delay in the define, the parameter list, delays with a unit, zero
  // delays, the variable `d` and the unknown value.
  EXPECT_EQ(after, (Lines{"#5 y = a", "#10 a = 1", "#(1:2:3) b = 0", "#5 b", "#5 b", "#3 b = 1", "#4"}));
}

// --- timeunit-first ---

std::string time_first_message(std::string_view name) {
  // The name is there twice: first as the text at the span, added by the helper, then as the start
  // of the message.
  return std::string(name) + ": " + std::string(name) +
         " uses delays or time values: declare timeunit and timeprecision as its first items";
}

TEST(TimeRules, TimeunitFirstReadsTheFirstItems) {
  // `what` only labels a failure; `reported` says whether the one scope in the text gets a
  // finding.
  struct Case {
    std::string_view what;
    std::string text;
    bool reported;
  };
  // Two conditions must meet for a finding: the scope uses time, and its first items do not
  // declare both unit and precision. The order of the two is free, and `timeunit 1ns / 1ps`
  // declares both, but any other item before them ends the window. A program is not judged, and a
  // define inside the module is no use of its delay.
  const std::vector<Case> cases = {
      {"no timeunit", "module m;\n  logic x;\n  initial #10 x = 1;\nendmodule\n", true},
      {"both", "module m;\n  timeunit 1ns;\n  timeprecision 1ps;\n  logic x;\n  initial #10 x = 1;\nendmodule\n",
       false},
      {"one line", "module m;\n  timeunit 1ns / 1ps;\n  logic x;\n  initial #10 x = 1;\nendmodule\n", false},
      {"reversed", "module m;\n  timeprecision 1ps;\n  timeunit 1ns;\n  initial #10;\nendmodule\n", false},
      {"unit alone", "module m;\n  timeunit 1ns;\n  initial #10;\nendmodule\n", true},
      {"not first", "module m;\n  logic x;\n  timeunit 1ns;\n  timeprecision 1ps;\n  initial #10;\nendmodule\n",
       true},
      {"header", "module m\n  import p::*;\n#(parameter int W = 8, parameter int D[2] = '{1, 2})\n"
                 "(input logic clk, output logic [W-1:0] q);\n  timeunit 1ns;\n  timeprecision 1ps;\n"
                 "  always @(posedge clk) q <= #1ns '0;\nendmodule\n",
       false},
      {"header, no timeunit", "module m import p::*; #(parameter int W = 8) (input logic c);\n"
                              "  initial #1;\nendmodule\n",
       true},
      {"import before parameters", "module m import p::*; #(parameter int W = 8) (input logic c);\n"
                                   "  logic y;\nendmodule\n",
       false},
      {"time literal only", "module m;\n  localparam time T = 5ns;\nendmodule\n", true},
      {"no delays", "module m #(parameter int W = 8);\n  mailbox #(int) box;\n  fifo #(.W(W)) u_f ();\nendmodule\n",
       false},
      {"interface", "interface bus_if (input logic clk);\n  modport mon (input clk);\n  initial #2;\nendinterface\n",
       true},
      {"package", "package p;\n  task automatic pause();\n    #5;\n  endtask\nendpackage\n", true},
      {"program", "program automatic p;\n  initial #5 $finish;\nendprogram\n", false},
      {"delay in a define", "module m;\n`define PAUSE #5\n  logic x;\nendmodule\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    // The expected name follows from the first keyword of the text. The program case falls through
    // to `m`, which does no harm because it expects no finding.
    std::string_view name = c.text.starts_with("interface") ? "bus_if" : c.text.starts_with("package") ? "p" : "m";
    EXPECT_EQ(time_run_text("timeunit-first", c.text), c.reported ? Lines{time_first_message(name)} : Lines{});
  }
}

TEST(TimeRules, TimeunitFirstThroughIncludesAndMacros) {
  // Time only through an included file, directly or through a nested include.
  EXPECT_EQ(time_run_text("timeunit-first", "module m;\n  `include \"waits.svh\"\nendmodule\n",
                          {{"/ws/waits.svh", "task automatic pause();\n  #5;\nendtask\n", false}}),
            Lines{time_first_message("m")});
  // The outer file holds nothing but a further include, so the delay is found only if nested
  // includes are followed.
  EXPECT_EQ(time_run_text("timeunit-first", "module m;\n  `include \"outer.svh\"\nendmodule\n",
                          {{"/ws/outer.svh", "`include \"waits.svh\"\n", false},
                           {"/ws/waits.svh", "initial #5;\n", false}}),
            Lines{time_first_message("m")});
  // An include above the module does not count for it.
  EXPECT_EQ(time_run_text("timeunit-first", "`include \"waits.svh\"\nmodule m;\nendmodule\n",
                          {{"/ws/waits.svh", "localparam time T0 = 5ns;\n", false}}),
            Lines{});

  // Time only through a macro whose body holds a delay, directly or through
  // another macro, possibly defined in an included file.
  const std::string defs = "`define PAUSE #5\n`define SETTLE `PAUSE\n`define MAKE_FIFO(n) fifo #(.W(8)) n ();\n";
  // `SETTLE` expands to `PAUSE`, whose body is `#5`: two macros to follow before a delay turns up.
  EXPECT_EQ(time_run_text("timeunit-first", defs + "module m;\n  initial begin `SETTLE; end\nendmodule\n"),
            Lines{time_first_message("m")});
  // The body of this macro does contain a `#`, but it opens the parameter list of an instance and
  // is no delay.
  EXPECT_EQ(time_run_text("timeunit-first", defs + "module m;\n  `MAKE_FIFO(u_f)\nendmodule\n"), Lines{});
  EXPECT_EQ(time_run_text("timeunit-first", "`include \"defs.svh\"\nmodule m;\n  initial `PAUSE;\nendmodule\n",
                          {{"/ws/defs.svh", "`define PAUSE #5\n", false}}),
            Lines{time_first_message("m")});
  // A macro that uses itself ends the walk.
  EXPECT_EQ(time_run_text("timeunit-first", "`define LOOP `LOOP\nmodule m;\n  `LOOP\nendmodule\n"), Lines{});

  // The first items may come from a file included right after the header.
  const Source units{"/ws/units.svh", "timeunit 1ns;\ntimeprecision 1ps;\n", false};
  // The declarations come from the included file and the delay from the package itself. The
  // include line must not count as an item that closes the window.
  EXPECT_EQ(time_run_text("timeunit-first",
                          "package p;\n  `include \"units.svh\"\n  task automatic pause();\n    #5;\n  endtask\n"
                          "endpackage\n",
                          {units}),
            Lines{});
  // The two declarations may be split: the unit comes from the include and the precision from the
  // package after it, and together they satisfy the rule.
  EXPECT_EQ(time_run_text("timeunit-first",
                          "package p;\n  `include \"half.svh\"\n  timeprecision 1ps;\n  localparam time T = 2ns;\n"
                          "endpackage\n",
                          {{"/ws/half.svh", "timeunit 1ns;\n", false}}),
            Lines{});
  // An include that does not resolve adds nothing; the window goes on.
  EXPECT_EQ(time_run_text("timeunit-first",
                          "module m;\n  `include \"missing.svh\"\n  timeunit 1ns;\n  timeprecision 1ps;\n"
                          "  initial #1;\nendmodule\n"),
            Lines{});
}

// A nested module needs its own declarations and does not pass its delays or its declarations on
// to the module around it.
TEST(TimeRules, TimeunitFirstJudgesNestedModulesOnTheirOwn) {
  const std::string inner_delays =
      "module outer;\n  logic x;\n  module inner;\n    initial #5 x = 1;\n  endmodule\n"
      "  inner u_inner ();\nendmodule\n";
  // The only delay lies between `inner` and its `endmodule`, so `outer` is left alone although it
  // contains that text.
  EXPECT_EQ(time_run_text("timeunit-first", inner_delays), Lines{time_first_message("inner")});

  const std::string outer_delays =
      "module outer;\n  module inner;\n    timeunit 1ns;\n    timeprecision 1ps;\n    initial #5;\n  endmodule\n"
      "  initial #5;\nendmodule\n";
  // The reverse case: `inner` declares both and is fine, but its declarations do not cover the
  // delay that `outer` has after it.
  EXPECT_EQ(time_run_text("timeunit-first", outer_delays), Lines{time_first_message("outer")});

  // An include inside the inner module counts for the outer one too.
  EXPECT_EQ(time_run_text("timeunit-first",
                          "module outer;\n  module inner;\n    `include \"waits.svh\"\n  endmodule\nendmodule\n",
                          {{"/ws/waits.svh", "initial #5;\n", false}}),
            (Lines{time_first_message("outer"), time_first_message("inner")}));
}

// A scope whose header never ends (a file with syntax errors) is passed over.
TEST(TimeRules, TimeunitFirstWithoutHeaderEnd) {
  LintWorld lw;
  // The bracket before `8` is never closed, so no semicolon can be taken as the end of the header,
  // and it is unclear where the first items would begin.
  const world::World w = lw.build({{"/ws/t.sv", "module broken #(parameter int W = (8;\n  initial #5;\nendmodule\n"}});
  const lint::FileLintResult r =
      lint::lint_file(w, lw.file("/ws/t.sv"), lint::testing::scope_with({"timeunit-first"}));
  EXPECT_TRUE(r.linted);
  // Only a finding placed on the name of the broken module is ruled out, so the test does not
  // depend on anything else that may be reported for such a text.
  for (const lint::Finding& f : r.findings) EXPECT_NE(time_text_at(w, f.span), "broken");
}

// --- Realistic projects ---

// "<file name>: <text at the span>: <rule>" for the five rules over every
// compiled or included file under `under`.
Lines time_project_findings(const world::World& w, std::string_view under) {
  // Besides the three time-unit rules this runs two coverage rules, `coverage-weight-goal` and
  // `illegal-bins`, so an expected empty list speaks for all five.
  const lint::FileScope scope = lint::testing::scope_with(
      {"timescale", "delay-without-unit", "timeunit-first", "coverage-weight-goal", "illegal-bins"});
  Lines out;
  for (FileId file : world::compiled_files(w)) {
    const std::string path = world::store_path(w, file);
    // This looks for `under` anywhere in the path, not only at its start. Passing `/` therefore
    // takes in the whole project, and `/lint/tb/` picks one folder out of it.
    if (path.find(under) == std::string::npos) continue;
    const lint::FileLintResult r = lint::lint_file(w, file, scope);
    EXPECT_TRUE(r.unknown.empty()) << path;
    for (const lint::Finding& f : r.findings)
      out.push_back(std::filesystem::path(path).filename().string() + ": " + time_text_at(w, f.span) + ": " +
                    std::string(f.rule));
  }
  // Sorted so that the expected lists do not depend on the order in which the world hands out its
  // files.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(TimeRules, FifoExampleAndCleanTestbench) {
  const std::filesystem::path fifo =
      std::filesystem::weakly_canonical(std::filesystem::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" / "fifo");
  const world::World ex = lint::testing::load_folder(fifo.string());
  // In sorted order `#` comes before letters, so the delay in `tb_top.sv` precedes the finding on
  // the module name.
  EXPECT_EQ(time_project_findings(ex, "/"), (Lines{"mini_uvm_pkg.sv: mini_uvm_pkg: timeunit-first",
                                                   "tb_top.sv: #: delay-without-unit", "tb_top.sv: tb_top: timeunit-first"}));
  // The place of the unitless delay: `always #5`.
  const lint::FileScope scope = lint::testing::scope_with({"delay-without-unit"});
  for (FileId file : world::compiled_files(ex)) {
    if (!world::store_path(ex, file).ends_with("/tb_top.sv")) continue;
    const lint::FileLintResult r = lint::lint_file(ex, file, scope);
    // Has to be an ASSERT because the next lines read the first finding.
    ASSERT_EQ(r.findings.size(), 1u);
    const std::string& text = *world::source_file(ex, file)->text;
    // Steps back over the 7 bytes of `always ` from the `#` and takes 9, which shows that the
    // finding is on the delay of the clock generator and nowhere else.
    EXPECT_EQ(text.substr(r.findings[0].span.start - 7, 9), "always #5");
  }

  // The whole fixture folder is loaded, but only files under `/lint/tb/` are judged, and none of
  // the five rules may report anything there.
  const world::World tb = lint::testing::load_folder(lint::testing::lint_fixture_path(""));
  EXPECT_EQ(time_project_findings(tb, "/lint/tb/"), Lines{});
}

}  // namespace
}  // namespace zandrel::wuxo_files
