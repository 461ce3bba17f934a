// The indentation engine, seen through the formatted text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syntax/format/format.h"

namespace zandrel::format {
namespace {

// Edits are computed against the input and then applied to that same string, so both calls must
// see identical text. The result is the whole formatted text, which lets a row compare complete
// strings instead of lists of edits. Leaving out the second argument formats with the defaults.
std::string engine_formatted(const std::string& input, const FormatOptions& options = {}) {
  return apply_edits(input, line_edits(input, options));
}

// Starts from default options, lets the callback change what it wants and returns the result by
// value, so a row can state its difference from the defaults inline. The callback must hold a
// function: calling an empty std::function throws.
FormatOptions with(std::function<void(FormatOptions&)> f) {
  FormatOptions o;
  f(o);
  return o;
}

// The name is printed when a comparison fails, which is how a failing row is found in the long
// table.
struct Case {
  const char* name;
  std::string input;
  std::string expected;
  // The default initializer lets a row stop after the expected text and run with default options.
  FormatOptions options = {};
};

// Rows are independent: each formats its own text from scratch. With the defaults one level is two
// spaces, and continuation_indent counts levels, not columns: in "x = a +" followed by "b;" the
// second line moves to column 2 by default and to column 4 when the option is 2.
TEST(FormatEngine, Table) {
  // Several rows have equal input and expected text; they pin what the engine must leave alone.
  // For example "b" at column 0 below "x = a +" is moved to column 2, but "b" already at column 4
  // stays, because column 4 is where "a" stands in the line above. Changing such a row to a
  // differently indented input would lose that check.
  const std::vector<Case> cases = {
      {"if body indents one level and the next line returns",
       "if (a)\nx = 1;\ny = 2;\n", "if (a)\n  x = 1;\ny = 2;\n"},
      {"nested ifs without begin",
       "if (a)\nif (b)\nx = 1;\nelse\ny = 2;\nz = 3;\n",
       "if (a)\n  if (b)\n    x = 1;\n  else\n    y = 2;\nz = 3;\n"},
      {"begin at the if level, body deeper, end at the if level",
       "always_comb begin\nif (a)\nbegin\nx = 1;\nend\nend\n",
       "always_comb begin\n  if (a)\n  begin\n    x = 1;\n  end\nend\n"},
      {"a begin already one level deeper stays there",
       "initial begin\n  if (a)\n    begin\n      x = 1;\n    end\nend\n",
       "initial begin\n  if (a)\n    begin\n      x = 1;\n    end\nend\n"},
      {"begin after an event control continued on a second line",
       "always_ff @(posedge clk or\n            negedge rst_n) begin\nq <= d;\nend\n",
       "always_ff @(posedge clk or\n            negedge rst_n) begin\n  q <= d;\nend\n"},
      {"end else begin stays at its end's level",
       "module m;\nalways @(posedge clk) begin\nif (a) begin\nx <= 1;\nend else begin\nx <= 0;\nend\nend\nendmodule\n",
       "module m;\n  always @(posedge clk) begin\n    if (a) begin\n      x <= 1;\n    end else begin\n      x <= 0;\n    end\n  end\nendmodule\n"},
      {"case items with indentCaseItems",
       "case (s)\n1: x = 1;\n2:\ny = 2;\ndefault: begin\nz = 3;\nend\nendcase\n",
       "case (s)\n  1: x = 1;\n  2:\n    y = 2;\n  default: begin\n    z = 3;\n  end\nendcase\n"},
      {"case items without indentCaseItems",
       "case (s)\n1: x = 1;\n2:\ny = 2;\nendcase\n", "case (s)\n1: x = 1;\n2:\n  y = 2;\nendcase\n",
       with([](FormatOptions& o) { o.indent_case_items = false; })},
      {"a case label with a ternary and a label after end",
       "case (s)\na ? b : c: x = 1;\n3: begin : blk\ny = 1;\nend : blk\nendcase\n",
       "case (s)\n  a ? b : c: x = 1;\n  3: begin : blk\n    y = 1;\n  end : blk\nendcase\n"},
      {"continuation outside brackets",
       "x = a +\nb;\ny = 1;\n", "x = a +\n  b;\ny = 1;\n"},
      {"continuation aligned with a lexeme above keeps its column",
       "x = a +\n    b;\n", "x = a +\n    b;\n"},
      {"continuation indent 2",
       "x = a +\nb;\n", "x = a +\n    b;\n", with([](FormatOptions& o) { o.continuation_indent = 2; })},
      {"indent list mode: one level deeper than the opener line",
       "foo(a,\nb,\nc);\n", "foo(a,\n  b,\n  c);\n"},
      {"indent list mode: an item aligned under the first item keeps it",
       "foo(a,\n    b);\n", "foo(a,\n    b);\n"},
      {"align list mode: lines up after foo(a,",
       "foo(a,\nb,\nc);\n", "foo(a,\n    b,\n    c);\n",
       with([](FormatOptions& o) { o.list_indent = ListIndent::Align; })},
      {"closing bracket on its own line",
       "foo(\na,\nb\n);\nx = 1;\n", "foo(\n  a,\n  b\n);\nx = 1;\n"},
      {"module header with ports and parameters",
       "module m\n#(parameter W = 8)\n(\ninput a,\noutput b\n);\nassign b = a;\nendmodule\n",
       "module m\n#(parameter W = 8)\n(\n  input a,\n  output b\n);\n  assign b = a;\nendmodule\n"},
      {"class with routines, prototypes and typedef class",
       "typedef class c;\nclass c extends b;\nextern function void f();\npure virtual task t();\n"
       "function new();\nsuper.new();\nendfunction\nendclass\nx = 1;\n",
       "typedef class c;\nclass c extends b;\n  extern function void f();\n  pure virtual task t();\n"
       "  function new();\n    super.new();\n  endfunction\nendclass\nx = 1;\n"},
      {"wait fork and disable fork open no block",
       "task t();\nfork\na();\njoin_none\nwait fork;\ndisable fork;\nx = 1;\nendtask\n",
       "task t();\n  fork\n    a();\n  join_none\n  wait fork;\n  disable fork;\n  x = 1;\nendtask\n"},
      {"assert property with an else action opens no block",
       "module m;\nassert property (@(posedge clk) a |-> b) else $error(\"x\");\nwire w;\nendmodule\n",
       "module m;\n  assert property (@(posedge clk) a |-> b) else $error(\"x\");\n  wire w;\nendmodule\n"},
      {"endmodule without module and an extra end",
       "endmodule\nx = 1;\nbegin\ny = 1;\nend\nend\nz = 1;\n",
       "endmodule\nx = 1;\nbegin\n  y = 1;\nend\nend\nz = 1;\n"},
      {"constraint blocks",
       "class c;\nconstraint k {\nx > 0;\nif (a) {\ny == 1;\n} else {\ny == 2;\n}\n}\nendclass\n",
       "class c;\n  constraint k {\n    x > 0;\n    if (a) {\n      y == 1;\n    } else {\n      y == 2;\n    }\n  }\nendclass\n"},
      {"do while",
       "do begin\nx++;\nend\nwhile (x < 3);\ny = 1;\n", "do begin\n  x++;\nend\nwhile (x < 3);\ny = 1;\n"},
      {"uvm macro blocks",
       "class c;\n`uvm_object_utils_begin(c)\n`uvm_field_int(x, UVM_ALL_ON)\n`uvm_object_utils_end\nint y;\nendclass\n",
       "class c;\n  `uvm_object_utils_begin(c)\n    `uvm_field_int(x, UVM_ALL_ON)\n  `uvm_object_utils_end\n  int y;\nendclass\n"},
      {"fork join with labels, covergroup and properties",
       "module m;\ncovergroup cg @(posedge clk);\ncoverpoint x {\nbins a = {1};\n}\nendgroup\n"
       "property p;\na |-> b;\nendproperty\nendmodule\n",
       "module m;\n  covergroup cg @(posedge clk);\n    coverpoint x {\n      bins a = {1};\n    }\n  endgroup\n"
       "  property p;\n    a |-> b;\n  endproperty\nendmodule\n"},
      {"labelled coverpoints end at their closing brace",
       "covergroup cg;\ncp_a: coverpoint a {\nbins lo = {0};\n}\ncx: cross cp_a, cp_b;\noption.per_instance = 1;\nendgroup\n",
       "covergroup cg;\n  cp_a: coverpoint a {\n    bins lo = {0};\n  }\n  cx: cross cp_a, cp_b;\n  option.per_instance = 1;\nendgroup\n"},
      {"trailing comments align the comment lines below them",
       "x = 1; // one\n       // two\ny = 2;\n", "x = 1; // one\n       // two\ny = 2;\n"},
      {"directives keep, column0 and indent",
       "module m;\n  `ifdef A\nwire a;\n  `endif\nendmodule\n",
       "module m;\n  `ifdef A\n  wire a;\n  `endif\nendmodule\n"},
      {"directives in column 0",
       "module m;\n  `ifdef A\nwire a;\n  `endif\nendmodule\n", "module m;\n`ifdef A\n  wire a;\n`endif\nendmodule\n",
       with([](FormatOptions& o) { o.preprocessor_indent = PreprocessorIndent::Column0; })},
      {"directives indented to the block",
       "module m;\n`ifdef A\nwire a;\n`endif\nendmodule\n", "module m;\n  `ifdef A\n  wire a;\n  `endif\nendmodule\n",
       with([](FormatOptions& o) { o.preprocessor_indent = PreprocessorIndent::Indent; })},
      {"ifdef branches that disagree hold every line from ifdef to endif",
       "module m;\n`ifdef A\ninitial begin\n`else\ninitial\n`endif\nx = 1;\nend\nendmodule\n",
       "module m;\n`ifdef A\ninitial begin\n`else\ninitial\n`endif\n  x = 1;\nend\nendmodule\n"},
      {"ifdef without else carries the state of its branch",
       "module m;\n`ifdef A\ninitial begin\n`endif\nx = 1;\nend\nendmodule\n",
       "module m;\n`ifdef A\n  initial begin\n`endif\n    x = 1;\n  end\nendmodule\n"},
      {"defines keep their indentation",
       "module m;\n    `define X(a) \\\n        a + 1\nwire w;\nendmodule\n",
       "module m;\n    `define X(a) \\\n        a + 1\n  wire w;\nendmodule\n"},
      {"lines inside multi-line strings and comments are never touched",
       "initial begin\ns = \"a\\\n b  \";\n/* x  \n   y  \n*/\nend\n",
       "initial begin\n  s = \"a\\\n b  \";\n  /* x  \n   y  \n*/\nend\n"},
      {"tabs for levels", "module m;\nwire w;\nendmodule\n", "module m;\n\twire w;\nendmodule\n",
       with([](FormatOptions& o) { o.use_tabs = true; o.indent_size = 4; })},
      {"generate for with a label",
       "generate\nfor (genvar i = 0; i < 4; i++) begin : g\nassign x[i] = y[i];\nend\nendgenerate\n",
       "generate\n  for (genvar i = 0; i < 4; i++) begin : g\n    assign x[i] = y[i];\n  end\nendgenerate\n"},
      {"interface class and virtual interface",
       "interface class ic;\npure virtual function void f();\nendclass\nvirtual interface bus_if vif;\ny = 1;\n",
       "interface class ic;\n  pure virtual function void f();\nendclass\nvirtual interface bus_if vif;\ny = 1;\n"},
      {"a comment between if and its statement",
       "if (a)\n// note\nx = 1;\ny = 1;\n", "if (a)\n  // note\n  x = 1;\ny = 1;\n"},
      {"typedef enum braces",
       "typedef enum {\nA,\nB\n} e_t;\nx = 1;\n", "typedef enum {\n  A,\n  B\n} e_t;\nx = 1;\n"},
      {"macro call arguments at column 0 are kept",
       "initial begin\n`uvm_info(\"ID\",\n\"msg\", UVM_LOW)\nx = 1;\nend\n",
       "initial begin\n  `uvm_info(\"ID\",\n\"msg\", UVM_LOW)\n  x = 1;\nend\n"},
  };
  // The checks in this loop do not stop the test, so one run reports every failing row.
  for (const auto& c : cases) {
    std::string out = engine_formatted(c.input, c.options);
    EXPECT_EQ(out, c.expected) << c.name;
    // A second check, independent of the expected text: verify gets the text before and after and
    // must return an empty optional. A row whose expected string was written wrongly to match a
    // bad result can still fail here.
    EXPECT_EQ(verify(c.input, out, false), std::nullopt) << c.name;
  }
}

// Looks at the decisions behind the table's row on disagreeing branches. One branch leaves a begin
// open and the other ends with a bare "initial", so the state after the endif depends on which
// branch is taken.
TEST(FormatEngine, HeldRangesOfDisagreeingBranches) {
  const std::string text = "module m;\n`ifdef A\ninitial begin\n`else\ninitial\n`endif\nx = 1;\nend\nendmodule\n";
  auto lx = lexemes(text);
  auto lines = split_lines(text);
  // The marks are written into the lines in place and derived from the lexemes, so this call has
  // to follow both the scan and the split, and come before the indentation is decided.
  mark_lines(text, lx, lines);
  auto r = indent_lines(text, lx, lines, FormatOptions{}, {});
  // Stops the test when the count is wrong, since the next check reads the first element.
  ASSERT_EQ(r.held.size(), 1u);
  EXPECT_EQ(r.held[0], (std::pair<std::size_t, std::size_t>{1, 5}));
  // Keeping applies to the directives as well as to the code in both branches, so the held block
  // stays exactly as it was typed.
  for (std::size_t l = 1; l <= 5; ++l) EXPECT_EQ(r.decisions[l], IndentDecision::keep()) << l;
  // The decision is two levels, yet the table shows this same line at two spaces, not four. A
  // decision is therefore not yet the final column after a held range, whose lines stay at column
  // 0 here; compare decisions with decisions and text with text.
  EXPECT_EQ(r.decisions[6], IndentDecision::levels(2));

  // Branches that agree hold nothing.
  const std::string same = "`ifdef A\nx = 1;\n`else\ny = 2;\n`endif\n";
  // Both branches consist of one finished statement, so they reach the endif in the same state and
  // there is nothing to disagree about.
  auto lx2 = lexemes(same);
  auto lines2 = split_lines(same);
  mark_lines(same, lx2, lines2);
  EXPECT_TRUE(indent_lines(same, lx2, lines2, FormatOptions{}, {}).held.empty());
}

// Covers the two forms a width can take: the column chosen for an aligned line, and the tabs and
// spaces it is written with.
TEST(FormatEngine, ColumnsForAlignment) {
  // The decision of an aligned continuation is a column, not a level.
  const std::string text = "assign x = a &\n           b;\n";
  auto lx = lexemes(text);
  auto lines = split_lines(text);
  mark_lines(text, lx, lines);
  auto r = indent_lines(text, lx, lines, FormatOptions{}, {});
  // In "assign x = a &" the operand "a" stands at column 11: seven characters for "assign ", then
  // "x = ". The second line begins with eleven spaces, so "b" lines up with it and that column is
  // kept.
  EXPECT_EQ(r.decisions[1], IndentDecision::columns(11));
  // Columns written with tabs: width / indent size tabs, the rest spaces.
  FormatOptions o;
  // With tabs on, indent_size is also the width one tab stands for, so the expected strings below
  // depend on the value 4.
  o.use_tabs = true;
  o.indent_size = 4;
  // "foo(" is four characters wide, so "b" sits at column 4, which is 4 / 4 = 1 tab and no spaces.
  EXPECT_EQ(engine_formatted("foo(a,\n    b);\n", o), "foo(a,\n\tb);\n");
  // Here "a" stands at column 11, after "foo(" and "abcdef(". That is 11 / 4 = 2 tabs with 3
  // spaces left over, so the alignment survives even when it falls between tab stops.
  EXPECT_EQ(engine_formatted("foo(abcdef(a,\n           b));\n", o), "foo(abcdef(a,\n\t\t   b));\n");
}

}  // namespace
}  // namespace zandrel::format
