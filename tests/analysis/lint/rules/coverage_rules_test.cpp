// The coverage rules: coverage-weight-goal (which option assignments it
// reports, the targets it finds through handles and by walking back over a
// covergroup, the crossed-coverpoint exception, the places it counts) and
// illegal-bins; and the value of number tokens.
#include "analysis/lint/rules/coverage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/lint/facts/facts.h"
#include "analysis/lint/rules/rules.h"
#include "analysis/lint/fixture.h"

namespace zandrel::coverage {
namespace {

using lexer::Token;
using lexer::TokenKind;
using lint::testing::LintWorld;
using lint::testing::Source;
using Lines = std::vector<std::string>;

// Spans are half open, so end minus start is the length. The offsets belong to the file named in
// the span, so the text is looked up from there.
std::string cov_text_at(const world::World& w, Span span) {
  const std::shared_ptr<const std::string> text = world::source_file(w, span.file)->text;
  return text->substr(span.start, span.end - span.start);
}

// "<line>: <text at the span>: <message>" per finding, "<line>: ? <reason>"
// per place the rule could not decide.
Lines cov_run(const world::World& w, FileId file, std::string_view rule) {
  const lint::FileLintResult r = lint::lint_file(w, file, lint::testing::scope_with({rule}));
  EXPECT_TRUE(r.linted);
  EXPECT_TRUE(r.incomplete.empty());
  const std::string& text = *world::source_file(w, file)->text;
  // Lines count from 1: the newlines before the span's start plus one, so a span on the first line
  // gives 1.
  const auto line = [&](Span span) {
    return std::to_string(1 + std::count(text.begin(), text.begin() + span.start, '\n')) + ": ";
  };
  Lines out;
  for (const lint::Finding& f : r.findings) {
    EXPECT_FALSE(f.subcheck.has_value());
    EXPECT_TRUE(f.fixes.empty());
    EXPECT_TRUE(f.related.empty());
    out.push_back(line(f.span) + cov_text_at(w, f.span) + ": " + f.message);
  }
  // Each place counted as undecided must also have left a sample. A count without a place, or with
  // one in another file, leaves none and would be missing from the returned lines, so the totals
  // have to agree.
  std::uint32_t counted = 0;
  for (const auto& [key, count] : r.unknown) counted += count;
  EXPECT_EQ(counted, r.unknown_samples.size());
  for (const lint::UnknownSample& s : r.unknown_samples) {
    EXPECT_EQ(cov_text_at(w, s.span), "option");
    out.push_back(line(s.span) + "? " + std::string(s.reason));
  }
  return out;
}

TEST(CoverageTokens, NumberEquals) {
  struct Case {
    std::string_view text;
    std::uint64_t n;
    bool equal;
  };
  // Sized numbers are cut to their width: 6'd100 keeps the low six bits, 100 - 64 = 36, and a
  // width of 0 leaves 0. A value that does not fit 64 bits equals nothing: 18446744073709551616 is
  // 2 to the 64th and would wrap to 0, hence the comparison with 0. Digits x or z, reals and
  // unknown bases never match.
  const std::vector<Case> cases = {
      {"1", 1, true},          {"'d1", 1, true},     {"1'b1", 1, true},        {"32'h1", 1, true},
      {"100", 100, true},      {"'h64", 100, true},  {"8'd100", 100, true},    {"1_00", 100, true},
      {"'sd100", 100, true},   {"8'D100", 100, true}, {"'o144", 100, true},    {"6'd100", 36, true},
      {"6'd100", 100, false},  {"0'd5", 0, true},    {"64'hFFFFFFFFFFFFFFFF", UINT64_MAX, true},
      {"'hFFFFFFFFFFFFFFFFF", 0, false},             {"18446744073709551616", 0, false},
      {"'bx", 0, false},       {"4'b1z", 1, false},  {"1.0", 1, false},        {"1e2", 100, false},
      {"'q1", 1, false},       {"2", 1, false},
  };
  for (const Case& c : cases) EXPECT_EQ(number_equals(lexer::lex(c.text, 0), c.n), c.equal) << c.text;

  // Forms the lexer does not make on its own.
  const auto one = [](std::string_view text) {
    // Puts the text into a single Number token as it stands, with its blanks and signs.
    return std::vector<Token>{Token(TokenKind::Number, SmallStr(text), Span{}, 0)};
  };
  EXPECT_TRUE(number_equals(one(" 8 'd 1_0_0"), 100));
  EXPECT_TRUE(number_equals(one("'d+1"), 1));
  // A sign or a base without digits is no number and must not pass for 0, the value that a sum
  // over no digits would leave.
  EXPECT_FALSE(number_equals(one("+"), 0));
  EXPECT_FALSE(number_equals(one("'d-"), 0));
  EXPECT_FALSE(number_equals(one("'d"), 0));
  EXPECT_FALSE(number_equals(one("x'd1"), 1));
  EXPECT_FALSE(number_equals(one("99999999999'd1"), 1));
  // One number token is required: two numbers, a name or an empty list equal nothing.
  EXPECT_FALSE(number_equals(lexer::lex("1 1", 0), 1));
  EXPECT_FALSE(number_equals(lexer::lex("a", 0), 1));
  EXPECT_FALSE(number_equals({}, 0));
}

TEST(CoverageTokens, CoverpointNamesAndCrosses) {
  // The coverpoint keywords are tokens 0, 4, 11 and 14. A name counts when a brace or iff follows
  // it directly, so the second one gives b although its statement ends with a semicolon.
  const std::vector<Token> t = lexer::lex("coverpoint a { } coverpoint b iff (e); coverpoint c; coverpoint a + b {", 0);
  EXPECT_EQ(single_name_expression(t, 0), "a");
  EXPECT_EQ(single_name_expression(t, 4), "b");
  EXPECT_EQ(single_name_expression(t, 11), std::nullopt);  // ends with ";"
  EXPECT_EQ(single_name_expression(t, 14), std::nullopt);  // a + b
  EXPECT_EQ(single_name_expression(t, t.size() - 1), std::nullopt);
  EXPECT_EQ(label_or_expression("cp_a", "a"), "cp_a");
  EXPECT_EQ(label_or_expression(std::nullopt, "a"), "a");
  EXPECT_EQ(label_or_expression(std::nullopt, std::nullopt), std::nullopt);

  const std::vector<Token> g = lexer::lex("cross cp_a, cp_b; x_c: cross cp_c, cp_d { bins b = binsof(cp_e); }", 0);
  const facts::TokenRange all{0, g.size()};
  for (std::string_view name : {"cp_a", "cp_b", "cp_c", "cp_d"}) EXPECT_TRUE(crossed_in_range(g, all, name)) << name;
  EXPECT_FALSE(crossed_in_range(g, all, "cp_e"));  // after the cross's "{"
  EXPECT_FALSE(crossed_in_range(g, all, "x_c"));
  EXPECT_FALSE(crossed_in_range(g, facts::TokenRange{5, g.size()}, "cp_a"));
  // The first range is the first cross, the second starts at x_c. The number passed below is a
  // token position, and the range holding it is the one searched: 2 lies in the first with cp_a, 7
  // in the second, where cp_a is not crossed.
  const facts::TokenRange ranges[] = {{0, 5}, {5, g.size()}};
  EXPECT_TRUE(crossed_in_covergroup(ranges, 2, g, "cp_a"));
  EXPECT_FALSE(crossed_in_covergroup(ranges, 7, g, "cp_a"));
}

// A coverage package: a covergroup at package level used through handles,
// and a class file with embedded covergroups, included as a package includes
// its classes.
constexpr std::string_view kCovPkg = R"sv(package cov_pkg;
  typedef enum bit [1:0] {READ, WRITE, IDLE} kind_e;
  covergroup pkt_cg with function sample(bit [3:0] v);
    cp_v: coverpoint v;
    cp_w: coverpoint v {
      bins hi = {[8:15]};
    }
    cp_z: coverpoint v[0];
    v_x_w: cross cp_v, cp_w;
  endgroup
  `include "bus_cov.svh"
endpackage
)sv";

constexpr std::string_view kCovClass = R"sv(`define SET_GOAL(cg) cg.option.goal = 70;
`define NO_ILLEGAL illegal_bins none = {};
class bus_cov;
  bit [3:0] a, b;
  kind_e kind;
  pkt_cg cg_inst;

  covergroup goal_cg;
    option.goal = 90;
    option.per_instance = 1;
    cp_a: coverpoint a {
      option.weight = 2;
      bins low = {[0:7]};
    }
    cp_b: coverpoint b {
      option.weight = 1;
    }
    type_option.goal = 80;
  endgroup

  covergroup defaults_cg;
    option.goal = 100;
    option.goal = 'd100;
    option.weight = 'b1;
    cp_kind: coverpoint kind {
      illegal_bins idle = {IDLE};
      ignore_bins rd = {READ};
    }
  endgroup

  covergroup crossed_cg;
    option.weight = 0;
    cp_a: coverpoint a { option.weight = 0; }
    cp_b: coverpoint b { option.weight = 0; }
    coverpoint kind { option.weight = 0; }
    coverpoint a + b { option.weight = 0; }
    cp_x: coverpoint a iff (kind != IDLE) { option.weight = 'x; }
    cp_y: coverpoint b { option.weight = 0 + 0; }
    a_x_kind: cross cp_a, kind, cp_x, cp_y { option.weight = 0; }
  endgroup

  function new();
    goal_cg = new();
    defaults_cg = new();
    crossed_cg = new();
    cg_inst = new();
  endfunction

  function void tune();
    goal_cg.option.goal = 80;
    cg_inst.option.goal = 80;
    cg_inst.option.weight = 1;
    missing_cg.option.goal = 80;
    `SET_GOAL(goal_cg)
  endfunction
endclass
)sv";

world::World cov_world(LintWorld& lw) {
  // The class file is not compiled on its own; it comes in through the package's include, which
  // makes kind_e and pkt_cg visible to it.
  return lw.build({{"/ws/cov_pkg.sv", std::string(kCovPkg)}, {"/ws/bus_cov.svh", std::string(kCovClass), false}});
}

TEST(CoverageRules, WeightAndGoalInCovergroups) {
  LintWorld lw;
  const world::World w = cov_world(lw);
  const std::string goal = "option.goal is set: keep the default (100)";
  const std::string weight = "option.weight is set: keep the default (1)";
  // The lines left out matter as much. 16, 22 to 24 and 52 set the default value, in whatever
  // base; 10 and 18 set other options; 33 and 35 give zero weight to coverpoints that a_x_kind
  // crosses, the second known by its expression kind for lack of a label. Undecided places follow
  // the findings, so 36 comes after 51.
  EXPECT_EQ(cov_run(w, lw.file("/ws/bus_cov.svh"), "coverage-weight-goal"),
            (Lines{
                "9: option.goal: " + goal,      // in the covergroup
                "12: option.weight: " + weight,  // in a coverpoint
                "32: option.weight: " + weight,  // zero weight on the covergroup itself
                "34: option.weight: " + weight,  // cp_b is listed by no cross
                "37: option.weight: " + weight,  // 'x is no zero weight
                "38: option.weight: " + weight,  // nor is 0 + 0
                "39: option.weight: " + weight,  // the exception is for coverpoints only
                "50: option.goal: " + goal,      // the handle is the embedded covergroup
                "51: option.goal: " + goal,      // the handle has a covergroup type
                "36: ? coverpoint without a name",
                "53: ? unresolved coverage handle",
            }));
}

// The handle reaches a coverpoint of a covergroup declared elsewhere: the
// cross that decides is read from that covergroup's own file.
TEST(CoverageRules, CoverpointsThroughHandles) {
  LintWorld lw;
  const world::World w = lw.build({{"/ws/cov_pkg.sv", std::string(kCovPkg)},
                                   {"/ws/bus_cov.svh",
                                    "class pkt_tracker;\n  pkt_cg cg_inst;\n  function void tune();\n"
                                    "    cg_inst.cp_v.option.weight = 0;\n    cg_inst.cp_z.option.weight = 0;\n"
                                    "    cg_inst.cp_w.option.weight = 3;\n  endfunction\nendclass\n",
                                    false}});
  const std::string weight = "option.weight is set: keep the default (1)";
  EXPECT_EQ(cov_run(w, lw.file("/ws/bus_cov.svh"), "coverage-weight-goal"),
            (Lines{"5: option.weight: " + weight, "6: option.weight: " + weight}));
}

TEST(CoverageRules, NothingOutsideCovergroups) {
  LintWorld lw;
  // Here option is an ordinary variable, so the assignment must be neither reported nor counted as
  // undecided.
  const world::World w =
      lw.build({{"/ws/t.sv", "module m;\n  int option;\n  function void f();\n    option.goal = 80;\n  endfunction\n"
                             "endmodule\n"}});
  EXPECT_EQ(cov_run(w, lw.file("/ws/t.sv"), "coverage-weight-goal"), Lines{});
}

TEST(CoverageRules, IllegalBins) {
  LintWorld lw;
  const world::World w = cov_world(lw);
  EXPECT_EQ(cov_run(w, lw.file("/ws/bus_cov.svh"), "illegal-bins"),
            (Lines{"26: illegal_bins: illegal_bins: exclude the values with ignore_bins and check them with an "
                   "assertion or a checker"}));
  EXPECT_EQ(cov_run(w, lw.file("/ws/cov_pkg.sv"), "illegal-bins"), Lines{});
}

}  // namespace
}  // namespace zandrel::coverage
