// Procedural statements: the dispatcher, blocks and their stop rules,
// conditional and case statements, assertion check rows, expression
// statements with their recovery, and the assignment and increment rows.
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "base/threads.h"
#include "syntax/lexer.h"
#include "syntax/parser/parser.h"
#include "syntax/parser/helpers.h"

namespace zandrel::parser {
namespace {

using namespace test;

using ast::AssignmentKind;
using ast::CheckForm;
using ast::CheckKind;
using ast::ContextKind;

// Each assignment row as "kind:target,target".
Strings stmt_assignments(const ast::Ast& ast) {
  Strings out;
  for (const auto& row : ast.assignments) {
    std::string s = std::to_string(static_cast<int>(row.kind)) + ":";
    for (std::size_t i = 0; i < row.targets.size(); ++i) {
      if (i) s += ',';
      s += path_text(ast.references.at(row.targets[i]));
    }
    out.push_back(s);
  }
  return out;
}

std::vector<ItemId> stmt_items_of_kind(const ast::Ast& ast, ItemKind kind) {
  std::vector<ItemId> out;
  for (ItemId id = 0; id < ast.items.size(); ++id)
    if (ast.items[id].kind == kind) out.push_back(id);
  return out;
}

// ---------------------------------------------------------------------------
// Blocks

TEST(StatementBlocks, NamesLabelsAndSpans) {
  const std::string text = "module m; initial begin : blk x = 1; end : blk endmodule";
  const auto ast = parse(text);
  EXPECT_TRUE(ast.problems.empty()) << messages(ast)[0];
  const auto blocks = stmt_items_of_kind(ast, ItemKind::Block);
  ASSERT_EQ(blocks.size(), 1u);
  const auto& blk = ast.items[blocks[0]];
  EXPECT_EQ(blk.name, "blk");
  EXPECT_EQ(blk.parent, 1u);
  EXPECT_EQ(text_at(text, blk.span), "begin : blk x = 1; end : blk");
  // The assignment is recorded in the block's scope.
  ASSERT_EQ(ast.assignments.size(), 1u);
  EXPECT_EQ(ast.assignments[0].scope, blocks[0]);
  EXPECT_EQ(ast.assignments[0].process, ast::ProcessKind::Initial);

  // A statement label in front of a block is not kept.
  const auto labelled = parse("module m; initial blk : begin end endmodule");
  EXPECT_TRUE(labelled.problems.empty());
  const auto unnamed = stmt_items_of_kind(labelled, ItemKind::Block);
  ASSERT_EQ(unnamed.size(), 1u);
  EXPECT_EQ(labelled.items[unnamed[0]].name, "");
}

TEST(StatementBlocks, MissingAndStrayEndKeywords) {
  struct Case {
    std::string text;
    Strings messages;
    std::string at;  // text of the first problem's span
  };
  const std::vector<Case> cases = {
      // At the end of the input.
      {"module m; initial begin x = 1;", {"Missing 'end'", "Missing 'endmodule'"}, "begin"},
      // The "end" closes the "begin": the fork is the one left open.
      {"module m; initial begin fork a = 1; end endmodule", {"Missing 'join'"}, "fork"},
      {"module m; initial begin endcase end endmodule", {"Unexpected 'endcase'"}, "endcase"},
      // The body stops at a keyword that starts the next item.
      {"module m; initial begin a = 1; function void f(); endfunction end endmodule",
       {"Missing 'end'", "Unexpected 'end'"},
       "begin"},
      // An end keyword of an enclosing construct closes the block too.
      {"module m; initial begin a = 1; endmodule", {"Missing 'end'"}, "begin"},
      {"module m; initial fork a = 1; join_any endmodule", {}, ""},
  };
  for (const auto& c : cases) {
    const auto ast = parse(c.text);
    EXPECT_EQ(messages(ast), c.messages) << c.text;
    if (!c.messages.empty() && !ast.problems.empty()) {
      EXPECT_EQ(text_at(c.text, ast.problems[0].span), c.at) << c.text;
    }
  }

  // «begin fork ... end»: the begin block still consumes its "end".
  const std::string text = "module m; initial begin fork a = 1; end endmodule";
  const auto ast = parse(text);
  const auto blocks = stmt_items_of_kind(ast, ItemKind::Block);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(text_at(text, ast.items[blocks[0]].span), "begin fork a = 1; end");
  EXPECT_EQ(text_at(text, ast.items[blocks[1]].span), "fork a = 1;");
}

TEST(StatementBlocks, ItemKeywordsThatAreStatementsStayInTheBlock) {
  const auto ast = parse_body("assign a = b; typedef int t; import p::*; parameter P = 1; localparam Q = 2;");
  EXPECT_TRUE(ast.problems.empty()) << messages(ast)[0];
  const auto blocks = stmt_items_of_kind(ast, ItemKind::Block);
  ASSERT_EQ(blocks.size(), 1u);
  const auto& block = ast.items[blocks[0]];
  ASSERT_EQ(block.children.size(), 3u);
  EXPECT_EQ(ast.items[block.children[0]].name, "t");
  EXPECT_EQ(ast.items[block.children[1]].name, "P");
  EXPECT_EQ(ast.items[block.children[2]].name, "Q");
  ASSERT_EQ(block.imports().size(), 1u);
  EXPECT_EQ(stmt_assignments(ast).front(), "7:a");
}

TEST(StatementBlocks, TokensWithoutAStatementAreReportedAndSkipped) {
  // "always" starts no statement: the expression statement reports the
  // missing ";", the block body the token; the next statement is parsed.
  const std::string text = "module m; initial begin always x = 1; end endmodule";
  const auto ast = parse(text);
  EXPECT_EQ(messages(ast), (Strings{"Expected ';'", "Unexpected 'always'"}));
  EXPECT_EQ(text_at(text, ast.problems[1].span), "always");
  EXPECT_EQ(stmt_assignments(ast), Strings{"3:x"});
}

TEST(StatementBlocks, NestingBeyondTheLimitIsReportedOnce) {
  on_big_stack([] {
    const std::string text =
        "module m; initial " + repeat("begin ", 2000) + "x = 1;" + repeat("end ", 2000) + "endmodule module n; endmodule";
    const auto ast = parse(text);
    std::size_t nesting = 0;
    for (const auto& pr : ast.problems) nesting += pr.message == kStatementsTooDeep;
    EXPECT_EQ(nesting, 1u);
    // The unit is parsed to its end.
    bool found = false;
    for (const auto& item : ast.items) found |= item.name == "n" && item.kind == ItemKind::Module;
    EXPECT_TRUE(found);
    EXPECT_LT(stmt_items_of_kind(ast, ItemKind::Block).size(), 1000u);
  });
}

// ---------------------------------------------------------------------------
// The dispatcher

TEST(StatementDispatch, FormsAndTheNamesTheyRecord) {
  struct Case {
    std::string body;
    Strings rows;
    Strings assignments;
  };
  const std::vector<Case> cases = {
      {"wait fork;", {}, {}},
      {"disable fork;", {}, {}},
      {"disable blk;", {"blk/9"}, {}},
      {"wait (done) x = 1;", {"done/0", "x/0"}, {"3:x"}},
      {"-> ev;", {"ev/0"}, {}},
      {"#5 x = 1;", {"x/0"}, {"3:x"}},
      {"#d x = 1;", {"d/0", "x/0"}, {"3:x"}},
      {"##[1:3] x = 1;", {"x/0"}, {"3:x"}},
      {"@(posedge clk) q <= d;", {"clk/0", "q/0", "d/0"}, {"4:q"}},
      {"@(*) x = y;", {"x/0", "y/0"}, {"3:x"}},
      {"@* x = y;", {"x/0", "y/0"}, {"3:x"}},
      {"@ev x = 1;", {"ev/0", "x/0"}, {"3:x"}},
      {"repeat (n) x++;", {"n/0", "x/0"}, {"6:x"}},
      {"while (i < n) i++;", {"i/0", "n/0", "i/0"}, {"6:i"}},
      {"forever #1 clk = !clk;", {"clk/0", "clk/0"}, {"3:clk"}},
      {"do x = 1; while (y);", {"x/0", "y/0"}, {"3:x"}},
      {"unique if (a) x = 1; else x = 2;", {"a/0", "x/0", "x/0"}, {"3:x", "3:x"}},
      {"return f(x);", {"x/0", "f/0"}, {}},
      {"wait_order (a, b) else $error(\"order\");", {"a/0", "b/0"}, {}},
      {"randsequence (main) main : a b; a : { x = 1; }; endsequence y = 2;", {"y/0"}, {"3:y"}},
      {"lbl : x = 1;", {"x/0"}, {"3:x"}},
      {"(* mark *) x = 1;", {"x/0"}, {"3:x"}},
      {"int'(x);", {"x/0"}, {}},
      {"void'(f());", {"f/0"}, {}},
      {"this.x = 1;", {"this.x/0"}, {"3:this.x"}},
      {";;", {}, {}},
  };
  for (const auto& c : cases) {
    const auto ast = parse_body(c.body);
    EXPECT_TRUE(ast.problems.empty()) << c.body << ": " << messages(ast)[0];
    EXPECT_EQ(rows(ast), c.rows) << c.body;
    EXPECT_EQ(stmt_assignments(ast), c.assignments) << c.body;
  }
}

TEST(StatementDispatch, DeclarationsInsideBlocks) {
  struct Case {
    std::string body;
    Strings variables;  // "name:type text"
  };
  const std::vector<Case> cases = {
      {"int x;", {"x:int"}},
      {"logic [3:0] v = 0;", {"v:logic [3:0]"}},
      {"my_t x = 1;", {"x:my_t"}},
      {"pkg::cls#(8)::T [2] y [4];", {"y:pkg::cls#(8)::T [2]"}},
      {"automatic int k = 2;", {"k:int"}},
      {"var byte b;", {"b:byte"}},
      {"struct packed { bit a; } s;", {"s:struct packed { bit a; }"}},
      {"void v;", {"v:void"}},
      {"string s1, s2;", {"s1:string", "s2:string"}},
  };
  for (const auto& c : cases) {
    const auto ast = parse_body(c.body);
    EXPECT_TRUE(ast.problems.empty()) << c.body << ": " << messages(ast)[0];
    Strings variables;
    for (const ItemId id : stmt_items_of_kind(ast, ItemKind::Variable)) {
      const auto& item = ast.items[id];
      variables.push_back(std::string(item.name.view()) + ":" +
                          (item.declared_type ? std::string(item.declared_type->text.view()) : ""));
      EXPECT_EQ(ast.items[item.parent].kind, ItemKind::Block) << c.body;
    }
    EXPECT_EQ(variables, c.variables) << c.body;
  }
  // «a.b(c);» and «a = b;» are no declarations.
  const auto calls = parse_body("a.b(c); a = b;");
  EXPECT_TRUE(stmt_items_of_kind(calls, ItemKind::Variable).empty());
}

TEST(StatementDispatch, ConditionalStatements) {
  {
    const std::string text = "module m; initial if x = 1; endmodule";
    const auto ast = parse(text);
    ASSERT_EQ(messages(ast), Strings{"Expected '(' after 'if'"});
    EXPECT_EQ(text_at(text, ast.problems[0].span), "x");
    EXPECT_EQ(stmt_assignments(ast), Strings{"3:x"});
  }
  {
    // Increments in the condition are writes; an else-if chain nests.
    const auto ast = parse_body("if (k++ > 3) a = 1; else if (b) a = 2; else a = 3;");
    EXPECT_TRUE(ast.problems.empty());
    EXPECT_EQ(stmt_assignments(ast), (Strings{"6:k", "3:a", "3:a", "3:a"}));
  }
  {
    const auto ast = parse_body("else x = 1;");
    EXPECT_EQ(messages(ast), Strings{"Unexpected 'else'"});
    EXPECT_EQ(stmt_assignments(ast), Strings{"3:x"});
  }
}

TEST(StatementDispatch, CaseStatements) {
  {
    const auto ast = parse_body("case (s) 1, 2: a = 0; default b = 1; endcase");
    EXPECT_TRUE(ast.problems.empty()) << messages(ast)[0];
    EXPECT_EQ(rows(ast), (Strings{"s/0", "a/0", "b/0"}));
    EXPECT_EQ(stmt_assignments(ast), (Strings{"3:a", "3:b"}));
  }
  {
    const auto ast = parse_body("casez (s) inside [0:3]: a = 0; default: ; endcase");
    EXPECT_TRUE(ast.problems.empty()) << messages(ast)[0];
  }
  {
    // Without ":" the item's statement is parsed where the labels stopped.
    const std::string text = "module m; initial case (s) 1 begin a = 0; end endcase endmodule";
    const auto ast = parse(text);
    ASSERT_EQ(messages(ast), Strings{"Expected ':' after case item"});
    EXPECT_EQ(text_at(text, ast.problems[0].span), "begin");
    EXPECT_EQ(stmt_assignments(ast), Strings{"3:a"});
  }
  {
    const std::string text = "module m; initial begin case (s) 1: a = 0; end endmodule";
    const auto ast = parse(text);
    ASSERT_EQ(messages(ast), Strings{"Missing 'endcase'"});
    EXPECT_EQ(text_at(text, ast.problems[0].span), ";");
  }
  {
    const auto ast = parse_body("randcase 3 : x = 1; w + 1 : x = 2; endcase");
    EXPECT_TRUE(ast.problems.empty()) << messages(ast)[0];
    EXPECT_EQ(rows(ast), (Strings{"x/0", "w/0", "x/0"}));
  }
  {
    const auto ast = parse_body("randcase 3 x = 1; endcase");
    EXPECT_EQ(messages(ast), Strings{"Expected ':'"});
  }
}

// Each row as "path" with "@" and the names of the pattern variables that a
// name looked up from the row's scope could find, scope by scope outward.
Strings rows_with_pattern_variables(const ast::Ast& ast) {
  Strings out;
  for (const auto& row : ast.references) {
    std::string s = path_text(row);
    for (ItemId scope = row.scope; scope != ast::kNoItem; scope = ast.items[scope].parent) {
      for (ItemId c : ast.items[scope].children)
        if (ast.items[c].value_text() == "pattern variable") s += "@" + std::string(ast.items[c].name.view());
    }
    out.push_back(s);
  }
  return out;
}

TEST(StatementDispatch, PatternVariablesAreSeenByTheGuardedStatementOnly) {
  struct Case {
    std::string body;
    Strings rows;
  };
  const std::vector<Case> cases = {
      // Each case item has its own variables; none reach past "endcase".
      {"case (v) matches tagged Valid .n: $display(n); tagged Invalid: x = n; endcase y = n;",
       {"v", "n@n", "x", "n", "y", "n"}},
      {"case (v) matches tagged Valid .n &&& n > 0: a = n; default: b = n; endcase",
       {"v", "n@n", "a@n", "n@n", "b", "n"}},
      // The condition after "&&&" and the guarded statement see them; the
      // else branch and what follows do not.
      {"if (v matches tagged Valid .k &&& k > 0) $display(k); else z = k; w = k;",
       {"v@k", "k@k", "k@k", "z", "k", "w", "k"}},
      // Structure patterns, member labels (rows of their own, the struct's
      // members) and wildcards (".*" declares nothing).
      {"if (v matches tagged a '{4'b01zx, .w}) $display(w);", {"v@w", "w@w"}},
      {"if (s matches '{lo: .*, hi: .h}) $display(h);", {"s@h", "lo@h", "hi@h", "h@h"}},
      // A named argument inside the condition is not a pattern variable.
      {"if (v matches tagged Valid .n &&& f(.a(n))) ;", {"v@n", "n@n", "f@n"}},
      // Without "matches" a "." name declares nothing.
      {"if (f(.a(n))) g = 1;", {"n", "f", "g"}},
      {"case (v) tagged_value: g = 1; endcase", {"v", "tagged_value", "g"}},
  };
  for (const auto& c : cases) {
    const auto ast = parse_body(c.body);
    EXPECT_TRUE(ast.problems.empty()) << c.body << ": " << messages(ast)[0];
    EXPECT_EQ(rows_with_pattern_variables(ast), c.rows) << c.body;
  }

  // The variable's block spans the item or the if statement, not the else.
  const std::string text = "module m; initial if (v matches tagged Valid .k) a = k; else b = 0; endmodule";
  const auto ast = parse(text);
  const ast::Item* k = find_item(ast, "k", ItemKind::Variable);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(text_at(text, k->name_span), "k");
  EXPECT_EQ(ast.items[k->parent].kind, ItemKind::Block);
  EXPECT_EQ(text_at(text, ast.items[k->parent].span), "if (v matches tagged Valid .k) a = k;");
}

TEST(StatementDispatch, AssertionCheckRows) {
  struct Case {
    std::string body;
    CheckKind kind;
    CheckForm form;
    std::string label;  // empty: none
    std::string start;  // text at the row's start
    std::string end;    // text at the row's end
  };
  const std::vector<Case> cases = {
      {"label: assert (a) else $error(\"x\");", CheckKind::Assert, CheckForm::SimpleImmediate, "label", "label", ")"},
      {"assert property (@(posedge clk) a);", CheckKind::Assert, CheckForm::Concurrent, "", "assert", ")"},
      {"assert #0 (a);", CheckKind::Assert, CheckForm::DeferredImmediate, "", "assert", ")"},
      {"assert final (a);", CheckKind::Assert, CheckForm::DeferredImmediate, "", "assert", ")"},
      {"assume (a);", CheckKind::Assume, CheckForm::SimpleImmediate, "", "assume", ")"},
      {"cover property (a);", CheckKind::Cover, CheckForm::Concurrent, "", "cover", ")"},
      {"cover sequence (s);", CheckKind::CoverSequence, CheckForm::Concurrent, "", "cover", ")"},
      {"restrict property (a);", CheckKind::Restrict, CheckForm::Concurrent, "", "restrict", ")"},
      {"expect (a) x = 1;", CheckKind::Expect, CheckForm::Concurrent, "", "expect", ")"},
      {"assert;", CheckKind::Assert, CheckForm::SimpleImmediate, "", "assert", "assert"},
  };
  for (const auto& c : cases) {
    const std::string text = "module m; initial begin " + c.body + " end endmodule";
    const auto ast = parse(text);
    EXPECT_TRUE(ast.problems.empty()) << c.body << ": " << messages(ast)[0];
    ASSERT_EQ(ast.checks.size(), 1u) << c.body;
    const auto& row = ast.checks[0];
    EXPECT_EQ(row.kind, c.kind) << c.body;
    EXPECT_EQ(row.form, c.form) << c.body;
    EXPECT_EQ(row.label ? std::string(row.label->view()) : "", c.label) << c.body;
    EXPECT_EQ(text_at(text, row.start), c.start) << c.body;
    EXPECT_EQ(text_at(text, row.end), c.end) << c.body;
    EXPECT_EQ(row.item, ast::kNoItem);
    EXPECT_EQ(ast.items[row.scope].kind, ItemKind::Block) << c.body;
  }

  // The label is taken by the first assertion only.
  const auto ast = parse_body("l1: assert (a); assert (b);");
  ASSERT_EQ(ast.checks.size(), 2u);
  EXPECT_EQ(ast.checks[0].label, SmallStr("l1"));
  EXPECT_FALSE(ast.checks[1].label.has_value());
  // Names in the action block are recorded; "else" without a pass statement.
  // The assertion's own names are lenient, the action block's plain.
  const auto action = parse_body("assert (a) else $error(\"%0d\", n);");
  EXPECT_EQ(rows(action), (Strings{"a/9", "n/0"}));
}

// ---------------------------------------------------------------------------
// Expression statements and their recovery

TEST(ExpressionStatement, MissingSemicolonAndUnexpectedTokens) {
  struct Case {
    std::string body;
    Strings messages;
    std::string at;  // text at the first problem; empty for an empty span
    Strings rows;
  };
  const std::vector<Case> cases = {
      // A keyword after the expression: "Expected ';'", nothing skipped.
      {"x = 1", {"Expected ';'"}, "", {"x/0"}},
      // A stray closing bracket is consumed.
      {"x = 1) y = 2;", {"Expected ';'"}, "", {"x/0", "y/0"}},
      {"x = 1} y = 2;", {"Expected ';'"}, "", {"x/0", "y/0"}},
  };
  for (const auto& c : cases) {
    const std::string text = "module m; initial begin " + c.body + " end endmodule";
    const auto ast = parse(text);
    EXPECT_EQ(messages(ast), c.messages) << c.body;
    if (!ast.problems.empty()) {
      const Span s = ast.problems[0].span;
      if (c.at.empty()) {
        EXPECT_EQ(s.start, s.end) << c.body;
        EXPECT_EQ(s.start, text.find(" 1") + 2) << c.body;
      } else {
        EXPECT_EQ(text_at(text, s), c.at) << c.body;
      }
    }
    EXPECT_EQ(rows(ast), c.rows) << c.body;
  }
}

// ---------------------------------------------------------------------------
// Assignment and increment rows

TEST(AssignmentRows, KindsAndTargets) {
  struct Case {
    std::string body;
    Strings rows;
  };
  const std::vector<Case> cases = {
      {"q[i] <= 1;", {"4:q"}},
      {"x += y--;", {"5:x", "6:y"}},
      {"i++;", {"6:i"}},
      {"++i;", {"6:i"}},
      {"--i;", {"6:i"}},
      {"obj.cnt++;", {"6:obj.cnt"}},
      {"a[i].f = 0;", {"3:a.f"}},
      {"a = b++;", {"3:a", "6:b"}},
      {"x = a[j]++;", {"3:x", "6:a"}},
      {"x = s.m--;", {"3:x", "6:s.m"}},
      {"x = f()++;", {"3:x"}},
      {"x = ++y + z;", {"3:x", "6:y"}},
      {"f(x++);", {"6:x"}},
      {"f(a, b);", {}},
      {"{a, b} = c;", {"3:a,b"}},
      {"x <<<= 2;", {"5:x"}},
      {"assign a[i] = b;", {"7:a"}},
      {"force a = b;", {"8:a"}},
      {"release a;", {"9:a"}},
      {"deassign a.b;", {"10:a.b"}},
  };
  for (const auto& c : cases) {
    const auto ast = parse_body(c.body);
    EXPECT_TRUE(ast.problems.empty()) << c.body << ": " << messages(ast)[0];
    EXPECT_EQ(stmt_assignments(ast), c.rows) << c.body;
    for (const auto& row : ast.assignments) {
      EXPECT_EQ(row.process, ast::ProcessKind::Initial) << c.body;
      EXPECT_FALSE(row.has_declared()) << c.body;
    }
  }
}

TEST(AssignmentRows, StartAndEndSpans) {
  struct Case {
    std::string body;
    std::size_t row;
    std::string start;
    std::string end;
  };
  const std::vector<Case> cases = {
      {"obj.cnt++;", 0, "obj", "++"},
      {"x += y--;", 0, "x", "--"},
      // An increment inside an expression spans operator and operand.
      {"x += y--;", 1, "y", "--"},
      {"x = ++z;", 1, "++", "z"},
      {"assign a = b;", 0, "assign", ";"},
      {"release a;", 0, "release", ";"},
  };
  for (const auto& c : cases) {
    const std::string text = "module m; initial begin " + c.body + " end endmodule";
    const auto ast = parse(text);
    ASSERT_GT(ast.assignments.size(), c.row) << c.body;
    const auto& row = ast.assignments[c.row];
    EXPECT_EQ(text_at(text, row.start), c.start) << c.body;
    EXPECT_EQ(text_at(text, row.end), c.end) << c.body;
  }
}

}  // namespace
}  // namespace zandrel::parser
