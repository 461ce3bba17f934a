// Generate constructs of one scope: branch statuses of if and case
// constructs, "genblk" names and implicit blocks, and the values of
// generate loops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/ide/elab/elab.h"
#include "analysis/ide/elab/world.h"

namespace zandrel::elab {
namespace {

// std::to_string has no overload for __int128, so the value is narrowed first. It prints right
// only while it fits in a long long, which the small loop values of these tables do.
std::string generate_test_wide(__int128 v) {
  return std::to_string(static_cast<long long>(v));
}

// A child that is no loop adds nothing to its row. A failed loop adds its kind and reason, and the
// remaining alternative is read with std::get, which throws if the variant ever holds something
// else.
std::string generate_test_loop(const LoopOutcome& loop) {
  if (std::holds_alternative<NotALoop>(loop)) return "";
  if (const LoopFailed* failed = std::get_if<LoopFailed>(&loop))
    return " loop " + std::string(kind_text(failed->why.kind)) + ": " + failed->why.reason;
  const LoopValues& values = std::get<LoopValues>(loop);
  std::string out = " loop";
  // Long lists shrink to count, first and last value, so the 1024 iterations of the limit case
  // read "1024 values 0..1023". The values between the two ends are not compared in that form.
  if (values.values.size() > 8) {
    return out + " " + std::to_string(values.values.size()) + " values " + generate_test_wide(values.values.front()) +
           ".." + generate_test_wide(values.values.back());
  }
  out += " [";
  // The comma goes before each value but the first. A loop that never runs therefore prints "[]",
  // which differs from the missing suffix of a child that is no loop.
  for (std::size_t k = 0; k < values.values.size(); ++k) out += (k ? "," : "") + generate_test_wide(values.values[k]);
  return out + "]";
}

// "u1 elaborated", "b false", "g undetermined: ... in genblk1 loop [0,1]".
std::string generate_test_row(const GenerateChild& c) {
  std::string out = c.name.str() + " ";
  switch (c.status.state) {
    case BranchState::Elaborated: out += "elaborated"; break;
    case BranchState::ConditionFalse: out += "false"; break;
    case BranchState::Undetermined: out += "undetermined: " + c.status.why; break;
  }
  // The block is printed only when the record has one, as for an instance that stands in a branch
  // without begin and end. It comes after the state and before the loop, an order the expected
  // rows rely on.
  if (c.block) out += " in " + c.block->str();
  return out + generate_test_loop(c.loop);
}

// The records of module `top`'s body under its default parameters, the
// children of the kinds the walks read (instances, generate blocks, blocks).
std::vector<std::string> generate_test_rows(const std::string& body, std::string_view scope = "top") {
  // The bodies can use `leaf` for instances, `P` (1 by default) for known conditions and `T` where
  // a type stands in place of a value. The body starts on a line of its own, so it may open with a
  // `define.
  testing::ElabWorld w{{"/ws/a.sv", "module leaf; endmodule\nmodule top #(parameter int P = 1, parameter type T = int);\n" +
                               body + "\nendmodule\n"}};
  ElabContext ctx = new_context(w.w);
  const world::ItemRef top = w.find("top", ast::ItemKind::Module);
  const world::ItemRef where = scope == "top" ? top : w.find(scope);
  // The environment is bound from `top` even when another scope is asked for. With P at 1, `case
  // (P + 1)` selects the item 2.
  const ParamEnv env = bind_parameters(ctx, std::nullopt, top, root_environment(), {}, {}).env;
  std::vector<std::string> out;
  const GenerateRecords records = elaborate_generate(ctx, where.unit, where.item, env);
  for (const GenerateChild& c : *records) {
    const ast::ItemKind kind = world::item(w.w, where.unit, c.item).kind;
    // Only these kinds make a row, so a wire or genvar declaration in a body leaves the expected
    // list unchanged.
    if (kind == ast::ItemKind::Instance || kind == ast::ItemKind::GenerateBlock || kind == ast::ItemKind::Block)
      out.push_back(generate_test_row(c));
  }
  // Each level entered must be left again, also when a condition or loop could not be evaluated.
  EXPECT_EQ(ctx.depth, 0u) << body;
  return out;
}

using GenerateRows = std::vector<std::string>;

TEST(ElabGenerate, BranchStatuses) {
  struct Case {
    const char* body;
    GenerateRows rows;
  };
  // Rows come in source order, one for each branch. An unknown first condition makes the whole
  // chain undetermined: `else if (P)` is true by itself, but whether it is reached depends on
  // `NOPE`. A case without a match takes its default, or leaves each item false if it has none. In
  // the last body the inner condition holds, yet `u` is false because the outer branch is not
  // taken.
  const Case cases[] = {
      {"wire a; leaf u1 (); leaf u2 ();", {"u1 elaborated", "u2 elaborated"}},
      {"if (0) begin : a end else begin : b end", {"a false", "b elaborated"}},
      {"if (NOPE) begin : a end else if (P) begin : b end else begin : c end",
       {"a undetermined: condition not evaluated: `NOPE` is not resolved",
        "b undetermined: condition not evaluated: `NOPE` is not resolved",
        "c undetermined: condition not evaluated: `NOPE` is not resolved"}},
      {"if (\"\") begin : a end else begin : b end", {"a false", "b elaborated"}},
      {"if (\"x\") begin : a end else begin : b end", {"a elaborated", "b false"}},
      {"if (T) begin : a end", {"a undetermined: condition not evaluated: a type as a condition"}},
      {"case (3) 1: begin : a end 2: begin : b end default: begin : d end endcase",
       {"a false", "b false", "d elaborated"}},
      {"case (P + 1) 1: begin : a end 2, 3: begin : b end default: begin : d end endcase",
       {"a false", "b elaborated", "d false"}},
      {"case (3) 1: begin : a end 2: begin : b end endcase", {"a false", "b false"}},
      {"case (\"ab\") 1: begin : a end default: begin : d end endcase",
       {"a undetermined: case items of strings and numbers", "d undetermined: case items of strings and numbers"}},
      {"if (0) if (1) leaf u ();", {"u false in genblk1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(generate_test_rows(c.body), c.rows) << c.body;
}

TEST(ElabGenerate, BlockNames) {
  struct Case {
    const char* body;
    GenerateRows rows;
  };
  // The number counts constructs of the scope, not blocks: the three branches of the second `if`
  // share genblk2, and the next `if` gets genblk3. An unlabelled begin-end block is a row itself
  // and hides the instance within it, while a bare instance is its own row with the block's name
  // after "in". An `if` placed directly in a branch opens no further number, so both `u1` and `u2`
  // are in genblk1; the `else` belongs to the inner `if`, and P > 1 fails.
  const Case cases[] = {
      {"if (P) begin end\n"
       "if (P == 0) begin end else if (P == 1) begin end else begin end\n"
       "if (P) begin end",
       {"genblk1 elaborated", "genblk2 false", "genblk2 elaborated", "genblk2 false", "genblk3 elaborated"}},
      {"if (P) leaf u1 ();", {"u1 elaborated in genblk1"}},
      {"if (P) begin leaf u2 (); end", {"genblk1 elaborated"}},
      {"for (genvar i = 0; i < 2; i++) begin leaf u (); end\nif (P) leaf u3 ();",
       {"genblk1 elaborated loop [0,1]", "u3 elaborated in genblk2"}},
      {"if (P) if (P > 1) leaf u1 (); else leaf u2 ();", {"u1 false in genblk1", "u2 elaborated in genblk1"}},
      {"if (P) begin : named leaf u (); end", {"named elaborated"}},
      // Labels a macro writes, pasted or not, are kept; a block the macro
      // leaves unlabelled is still numbered.
      {"`define KNOWN_CHECK(NAME) begin : g_known_``NAME leaf u_check (); end\n"
       "if (P) `KNOWN_CHECK(waddr)\n"
       "if (P) `KNOWN_CHECK(wdata)",
       {"g_known_waddr elaborated", "g_known_wdata elaborated"}},
      {"`define PLAIN_BLOCK begin : g_plain leaf u (); end\n"
       "`define ANON_BLOCK begin leaf u (); end\n"
       "if (P) `PLAIN_BLOCK else `ANON_BLOCK",
       {"g_plain elaborated", "genblk1 false"}},
  };
  for (const Case& c : cases) EXPECT_EQ(generate_test_rows(c.body), c.rows) << c.body;
}

TEST(ElabGenerate, Loops) {
  struct Case {
    const char* body;
    const char* loop;
  };
  // The block stays elaborated whatever happens to its loop; only the suffix tells of the failure.
  // 1024 iterations are the most allowed, so `i <= 1024`, which needs 1025, is incomplete. The
  // value that ends a loop is not listed: `i * 2 + 1` gives 0, 1, 3, 7, 15 and stops at 31. A step
  // that leaves the value unchanged is reported as a repeat, and one that changes another variable
  // than the loop's own is unsupported.
  const Case cases[] = {
      {"for (genvar i = 0; i < 1024; i++) begin : g end", "g elaborated loop 1024 values 0..1023"},
      {"for (genvar i = 0; i <= 1024; i++) begin : g end", "g elaborated loop incomplete: more than 1024 iterations"},
      {"for (genvar i = 0; i < 4; i = i) begin : g end", "g elaborated loop invalid: the loop repeats 0"},
      {"for (genvar i = 0; i < 7; i += 2) begin : g end", "g elaborated loop [0,2,4,6]"},
      {"for (genvar i = 1; i < 20; i <<= 1) begin : g end", "g elaborated loop [1,2,4,8,16]"},
      {"for (genvar i = 0; i < 20; i = i * 2 + 1) begin : g end", "g elaborated loop [0,1,3,7,15]"},
      {"for (genvar i = 3; i > 0; --i) begin : g end", "g elaborated loop [3,2,1]"},
      {"for (genvar i = -2; i < P; i++) begin : g end", "g elaborated loop [-2,-1,0]"},
      {"genvar j;\nfor (j = 0; j < 3; j = j + 1) begin : g end", "g elaborated loop [0,1,2]"},
      {"genvar j;\nfor (genvar i = 0; i < 2; j++) begin : g end", "g elaborated loop unsupported: the loop's step"},
      {"for (genvar i = \"\"; i < 2; i++) begin : g end", "g elaborated loop [0,1]"},
      {"for (genvar i = 5; i < 2; i++) begin : g end", "g elaborated loop []"},
      {"for (genvar i = 0; T; i++) begin : g end", "g elaborated loop unsupported: a type as a condition"},
      {"genvar k;\nfor (k += 0; k < 2; k++) begin : g end", "g elaborated loop unsupported: the loop's initialization"},
      {"for (genvar i = ; i < 2; i++) begin : g end", "g elaborated loop unsupported: an empty expression"},
      {"for (genvar i = 0; i < NOPE; i++) begin : g end", "g elaborated loop unresolved: `NOPE` is not resolved"},
  };
  for (const Case& c : cases) EXPECT_EQ(generate_test_rows(c.body), GenerateRows{c.loop}) << c.body;
}

TEST(ElabGenerate, StepTokens) {
  const std::vector<Token> tokens = lexer::lex("i 2 + 1", kNoFile);
  // A compound step such as `i <<= 2 + 1` is rewritten as a plain expression. The parentheses keep
  // the right side whole: with `*` and i at 2, `i * (2 + 1)` is 6, but `i * 2 + 1` would be 5.
  const std::vector<Token> step = loop_step_tokens(tokens[0], tokens[0], "<<", std::span(tokens).subspan(1));
  EXPECT_EQ(testing::token_texts(step), "i << ( 2 + 1 )");
  for (const Token& t : step) {
    // The input holds none of these three, so the filter picks just the tokens that the rewrite
    // added. They have no text of their own in the source and take the span of a token that has.
    if (t.kind == TokenKind::Punct && (t.text == "<<" || t.text == "(" || t.text == ")")) {
      EXPECT_EQ(t.span, tokens[0].span);
    }
  }
}

}  // namespace
}  // namespace zandrel::elab
