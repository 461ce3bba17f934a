// The parser on hostile input: random token sequences, truncated and damaged
// real sources, and nesting far beyond the limits. Every call must return a
// tree that keeps its invariants, with problems instead of a crash or a hang.
// These tests run on a thread with a 64 MiB stack, as parsing does in the
// system.
#include <gtest/gtest.h>

#include <exception>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/threads.h"
#include "syntax/lexer.h"
#include "syntax/parser/parser.h"
#include "syntax/parser/helpers.h"

namespace zandrel::parser {
namespace {

using namespace test;

using lexer::Token;

// The tree's invariants; an empty answer when they all hold.
std::string robustness_broken_invariant(const ast::Ast& ast) {
  // An empty string stands for success and any other result names the first broken rule. Tests
  // compare the result with "" so that a failure prints the rule itself.
  const auto items = ast.items.size();
  const auto refs = ast.references.size();
  if (items == 0) return "no items";
  // The emptiness check above has to come first, because this line reads item 0. Item 0 is the
  // root: it has no parent and is named "$unit".
  if (ast.items[0].has_parent() || ast.items[0].name != "$unit") return "bad root";
  std::vector<int> listed(items, 0);
  for (ItemId id = 0; id < items; ++id) {
    // The range check must stay ahead of the two lines after it, which use the child id as an
    // index into the items and into the counters.
    for (ItemId child : ast.items[id].children) {
      if (child >= items) return "child out of range";
      if (ast.items[child].parent != id) return "child with another parent";
      ++listed[child];
    }
  }
  for (ItemId id = 1; id < items; ++id) {
    if (!ast.items[id].has_parent()) return "second item without parent";
    // The parent check in the loop above can't see an item that its parent lists twice or not at
    // all; the counter then holds 2 or 0 instead of 1. The root is left out because nothing lists
    // it.
    if (listed[id] != 1) return "item not listed exactly once";
  }
  for (const auto& row : ast.references) {
    if (row.segments.empty()) return "empty reference path";
    if (row.scope >= items) return "reference scope out of range";
    // The owner is compared with the number of rows first, so the lookup to the right of "||" only
    // runs on a valid index.
    if (row.context == ast::ContextKind::kRandomizeWith &&
        (row.owner >= refs || ast.references[row.owner].context != ast::ContextKind::kRandomizeTarget))
      return "randomize-with row whose owner is no randomize target";
  }
  int nesting = 0;
  for (std::size_t i = 0; i < ast.problems.size(); ++i) {
    const auto& pr = ast.problems[i];
    if (pr.code != "SYNTAX_ERROR" || pr.severity != Severity::Error) return "bad problem code";
    // Only neighbours in the list are compared. The test on i keeps the first problem from reading
    // index -1.
    if (i > 0 && ast.problems[i - 1].span == pr.span) return "two problems at one span";
    if (pr.message.find("nested too deeply") != std::string::npos) ++nesting;
  }
  if (nesting > 1) return "more than one nesting problem";
  return {};
}

std::size_t count_containing(const ast::Ast& ast, std::string_view needle) {
  std::size_t n = 0;
  // Each comparison adds 0 or 1, so a message that holds the text twice still counts once.
  for (const auto& pr : ast.problems) n += pr.message.find(needle) != std::string::npos;
  return n;
}

TEST(ParserRobustness, RandomTokenSequences) {
  const std::vector<std::string> words = {
      "module", "endmodule", "class",   "endclass", "function", "endfunction", "begin",   "end",    "fork",
      "join",   "package",   "endpackage", "interface", "program", "with",     "randomize", "find",  "iff",
      "this",   "super",     "local",   "new",      "type",     "tagged",      "default", "int",    "logic",
      "wire",   "signed",    "else",    "if",       "case",     "endcase",     "constraint", "virtual", "a",
      "b",      "x",         "T",       "$unit",    "$bits",    "`FOO",        "1",       "'h5",    "\"s\"",
      "(",      ")",         "[",       "]",        "{",        "}",           "'",       "(*",     "*)",
      ";",      ",",         ":",       "::",       ".",        "#",           "=",       "<=",     "->",
      "@",      "*",         "+",       "?",        "@(*)",     "'{",          "endgroup", "always_ff", "assign",
  };
  on_big_stack([&] {
    // The fixed seed makes every run repeat the same rounds. Adding a word or another draw changes
    // the inputs of the rounds that follow.
    std::mt19937 rng(20261214);
    for (int round = 0; round < 400; ++round) {
      // Lengths run from 0 to 399 words, so an empty input can occur too.
      const std::size_t length = rng() % 400;
      std::string text;
      for (std::size_t i = 0; i < length; ++i) {
        text += words[rng() % words.size()];
        // The space keeps neighbouring words apart; without it "end" and "case" would read as
        // "endcase", and "(" and "*" as "(*".
        text += ' ';
      }
      auto tokens = lexer::lex(text, 1);
      // Now and then an end-of-input token inside the list.
      if (!tokens.empty() && rng() % 10 == 0)
        tokens[rng() % tokens.size()] = Token(TokenKind::Eof, SmallStr(), Span{1, 0, 0}, lexer::NEWLINE_BEFORE);
      const auto ast = parse_unit(tokens, 1);
      const std::string broken = robustness_broken_invariant(ast);
      ASSERT_EQ(broken, "") << "round " << round << ": " << text;
    }
  });
}

// The literal ends at the first closing parenthesis followed directly by a double quote, so the
// sample must not contain that pair. Its leading newline separates it from the last line of the
// fixture.
constexpr std::string_view kExtraSample = R"(
class seq extends uvm_sequence #(item);
  rand int n;
  constraint c { n inside {[1:10]}; if (n > 2) { x < n; } else y == 0; }
  task body();
    if (!req.randomize() with { addr < 'h100; data.size() == n; }) `uvm_error("S", "failed")
    q = arr.find_first_index(e) with (e.v == n);
    foreach (arr[i]) arr[i] = '{a: 1, b: n};
    @(posedge vif.clk iff vif.rst_n);
    @(*) x = y;
    fork begin #(5) a <= b; end join_none
  endtask
endclass
module top #(parameter W = 8) (input logic clk, output logic [W-1:0] q);
  always_ff @(posedge clk) q <= pkg::f#(W)::g(q[0], (* mark *) q[1]);
  assign {a, b[c]} = T'(d);
endmodule
)";

TEST(ParserRobustness, TruncatedAndDamagedSources) {
  std::ifstream in(std::string(ZANDREL_FIXTURES) + "/syntax/relex_sample.sv", std::ios::binary);
  ASSERT_TRUE(in) << "missing fixture";
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string source = buffer.str() + std::string(kExtraSample);
  const auto tokens = lexer::lex(source, 0);
  // Besides proving that the sources were really read, this keeps the remainder by tokens.size()
  // below from dividing by zero.
  ASSERT_GT(tokens.size(), 500u);

  on_big_stack([&] {
    std::mt19937 rng(7);
    const auto whole = parse_unit(tokens, 0);
    // Only the invariants are required of the undamaged source; problems in it would not fail the
    // test.
    ASSERT_EQ(robustness_broken_invariant(whole), "");
    for (int round = 0; round < 150; ++round) {
      // The prefix holds 0 to size - 1 tokens, so at least the last token is always cut. It is a
      // copy, which leaves the full list intact for the next round.
      std::vector<Token> damaged(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(rng() % tokens.size()));
      // Even rounds are only truncated; odd rounds get up to five further edits.
      if (round % 2 == 1 && !damaged.empty()) {
        // Drop or duplicate a few tokens as well.
        for (int k = 0; k < 5 && !damaged.empty(); ++k) {
          const std::size_t at = rng() % damaged.size();
          // With A B C and position 1, dropping gives A C and duplicating gives A B B C. Both
          // copies carry the same span, which puts the rule against two neighbouring problems at
          // one span to the test.
          if (rng() % 2)
            damaged.erase(damaged.begin() + static_cast<std::ptrdiff_t>(at));
          else
            damaged.insert(damaged.begin() + static_cast<std::ptrdiff_t>(at), damaged[at]);
        }
      }
      const auto ast = parse_unit(damaged, 0);
      ASSERT_EQ(robustness_broken_invariant(ast), "") << "round " << round;
    }
  });
}

TEST(ParserRobustness, CallsNestedBeyondTheLimitReportOnce) {
  on_big_stack([] {
    const std::size_t depth = 1200;
    // Two separate expressions go past the limit, yet only one problem is expected for the whole
    // input. The last repeat has one more parenthesis to close "g(".
    const std::string text = repeat("f(", depth) + "x" + repeat(")", depth) + "; g(" + repeat("h(", depth) + "y" +
                             repeat(")", depth + 1) + ";";
    const auto ast = parse_unit(lexer::lex(text, 0), 0);
    ASSERT_EQ(ast.problems.size(), 1u);
    EXPECT_EQ(ast.problems[0].message, kExpressionsTooDeep);
    // Names are followed down to level 999; the 1000th "f" is where it stopped.
    EXPECT_EQ(ast.problems[0].span, (Span{0, 2 * 999, 2 * 999 + 1}));
    // "x" and "y" sit inside the innermost calls, past the limit, so neither may leave a row. Of
    // the 1200 "f" names only the 999 before the stopping point do.
    std::size_t fs = 0;
    for (const auto& row : ast.references) {
      EXPECT_NE(row.segments[0].text, "x");
      EXPECT_NE(row.segments[0].text, "y");
      fs += row.segments[0].text == "f";
    }
    EXPECT_EQ(fs, 999u);
    EXPECT_EQ(robustness_broken_invariant(ast), "");
  });
}

// Finishing at all is part of what is tested here, since a stack overflow or endless loop would
// never reach the checks.
TEST(ParserRobustness, PathologicalNestingStaysBounded) {
  // Each input nests far deeper than any stack could follow if the nesting
  // were not bounded: "with" clauses, selects, parameter values, arguments.
  const std::size_t n = 200000;
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"with braces", repeat("x with { ", n) + ";"},
      {"with parens", repeat("x with ( ", n) + ";"},
      {"randomize with", repeat("o.randomize() with { ", n / 2) + ";"},
      {"selects", repeat("a[", n) + ";"},
      // Unclosed parameter values are searched for their end at each of the
      // 1000 followed levels: a smaller input keeps the test quick.
      {"parameter values", repeat("T#(", n / 10) + ";"},
      {"brackets", repeat("( [ { '{ ", n) + ";"},
      {"attributes", repeat("(* ", n) + "x;"},
  };
  on_big_stack([&] {
    for (const auto& [name, text] : inputs) {
      const auto ast = parse_unit(lexer::lex(text, 0), 0);
      // The short name is printed on failure because the text itself can run to more than a
      // million characters.
      EXPECT_EQ(robustness_broken_invariant(ast), "") << name;
      // Zero is accepted as well: an input need not be reported as nested too deeply, but it may
      // not be reported twice.
      EXPECT_LE(count_containing(ast, "nested too deeply"), 1u) << name;
    }
  });
}

}  // namespace
}  // namespace zandrel::parser
