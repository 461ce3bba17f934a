// The design hierarchy: nodes of instances, arrays, generate loops and
// branches, bind-added instances, recursion and depth cuts, the walk's
// budgets, filter and root paths; trees compared whole in a short text form.
// Then the FIFO example and the generated corpus, whose tree must agree with
// the instance walk behind the values across the design.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "analysis/ide/elab/elab.h"
#include "analysis/ide/loaded_folder.h"
#include "analysis/ide/views/views.h"
#include "analysis/resolve/fixture.h"

#include "../../../../bench/synthetic_project.h"

namespace zandrel::views {
namespace {

// One line per node: name, "#dup", "(kind definition)", then the marks that
// are set and the parameters as NAME=value.
void design_test_dump_into(const DesignNode& n, std::size_t depth, std::string& out) {
  // Two spaces for each level, so nesting in an expected text is checked along with the names.
  out += std::string(2 * depth, ' ') + n.name;
  if (n.dup) out += "#" + std::to_string(*n.dup);
  // A generate block has no definition, and the space is dropped with it: "(generate)" against
  // "(module leaf)".
  out += " (" + n.kind + (n.definition.empty() ? "" : " " + n.definition) + ")";
  // The marks come in a fixed order, with the parameters after them. Trees are compared as whole
  // strings, so a change of order or spacing here breaks the expected texts throughout the tests.
  if (n.array) out += " array=\"" + *n.array + "\"";
  if (n.presence) out += " presence=\"" + *n.presence + "\"";
  if (n.bound) out += " bound=\"" + *n.bound + "\"";
  if (n.truncated) out += " truncated";
  if (n.cut) out += " cut=" + *n.cut;
  // A parameter without a value prints "?", as in "C=?" for a default that cannot be evaluated.
  for (const elab::BoundParameter& p : n.params) out += " " + p.name + "=" + p.value.value_or("?");
  out += "\n";
  // Children follow their parent in stored order, which makes the order of siblings part of each
  // comparison.
  for (const DesignNode& c : n.children) design_test_dump_into(c, depth + 1, out);
}

std::string design_test_dump(const std::vector<DesignNode>& nodes) {
  std::string out;
  for (const DesignNode& n : nodes) design_test_dump_into(n, 0, out);
  return out;
}

// The builder is declared before the world because members are initialized in declaration order
// and both constructors call builder.build for w. Swapping the two would use the builder before it
// exists.
struct DesignWorld {
  resolve::testing::WorldBuilder builder;
  world::World w;
  // The single text is stored as /ws/design.sv, the path behind the file URIs that NodeFields
  // expects.
  explicit DesignWorld(std::string text) : w(builder.build({{"/ws/design.sv", std::move(text)}})) {}
  DesignWorld(std::vector<resolve::testing::Source> sources) : w(builder.build(sources)) {}

  DesignTree tree(ViewQuery query = query_with(kHierarchyLimits), std::optional<std::string_view> top = {}) const {
    return design_hierarchy(w, top, query);
  }
  // The temporary tree lives until the end of the full expression, so its tops can be passed by
  // reference to the dump.
  std::string dump(ViewQuery query = query_with(kHierarchyLimits), std::optional<std::string_view> top = {}) const {
    return design_test_dump(tree(std::move(query), top).tops);
  }
};

// Sets just the node budget and leaves the match and visit limits at their usual values, so that a
// cut in these small trees comes from the node count.
ViewQuery design_test_query(std::uint64_t nodes, std::string_view filter = {}) {
  ViewQuery q = query_with({nodes, kMatchLimit, kVisitLimit});
  // An empty filter argument leaves the query without a filter instead of compiling an empty
  // pattern.
  if (!filter.empty()) q.filter = filter::compile_pattern(filter);
  return q;
}

TEST(DesignHierarchy, InstanceAndGenerateNodes) {
  const std::string leaf = "module leaf #(parameter int W = 1) (); endmodule\n";
  struct Case {
    const char* what;
    std::string text;
    std::string want;
  };
  std::string chain;
  // Builds c0 to c69, each holding one instance u of the next module. The empty c70 ends the
  // chain, so the cut seen at level 64 comes from the depth limit and not from a missing
  // definition.
  for (int k = 0; k < 70; ++k)
    chain += "module c" + std::to_string(k) + "; c" + std::to_string(k + 1) + " u (); endmodule\n";
  chain += "module c70; endmodule\n";
  std::string chain_want = "c0 (module c0)\n";
  // Level k is an instance of module ck indented by 2k spaces. Level 64 is still listed but
  // carries the cut, and c65 to c70 do not appear, which gives 65 lines in all.
  for (int k = 1; k <= 64; ++k)
    chain_want += std::string(2 * k, ' ') + "u (module c" + std::to_string(k) + ")" +
                  (k == 64 ? " presence=\"not followed: 64 levels of instances\" truncated cut=recursion" : "") +
                  "\n";
  // In the first case W is i + 4, so the values 4, 5 and 6 prove that each iteration is evaluated
  // with its own genvar. Array sizes count both bounds: [3:0] is 4 instances and [0:7] is 8. The
  // two recursive cases differ in their values: r inside r with W=1 both times is listed once more
  // and cut, while W running 2, 1, 0 is followed until its condition turns false.
  const Case cases[] = {
      {"a generate loop: one node per value, the genvar in the parameters",
       leaf + "module top; for (genvar i = 0; i < 3; i++) begin : blk leaf #(.W(i + 4)) u (); end endmodule\n",
       "top (module top)\n"
       "  blk[0] (generate)\n    u (module leaf) W=4\n"
       "  blk[1] (generate)\n    u (module leaf) W=5\n"
       "  blk[2] (generate)\n    u (module leaf) W=6\n"},
      {"a negative genvar value",
       leaf + "module top; for (genvar i = -1; i < 0; i++) begin : blk leaf u (); end endmodule\n",
       "top (module top)\n  blk[-1] (generate)\n    u (module leaf) W=1\n"},
      {"a loop without values: one node, walked once; its entries take its presence",
       leaf + "module top; for (genvar i = 0; i < NOPE; i++) begin : blk leaf u (); end endmodule\n",
       "top (module top)\n"
       "  blk (generate) presence=\"undetermined: loop not evaluated: `NOPE` is not resolved\"\n"
       "    u (module leaf) presence=\"undetermined: loop not evaluated: `NOPE` is not resolved\" W=1\n"},
      {"a second name in one body is numbered; not across iterations",
       leaf + "module top; leaf u (); leaf u ();\n"
              "  for (genvar i = 0; i < 2; i++) begin : g leaf u (); end\nendmodule\n",
       "top (module top)\n  u (module leaf) W=1\n  u#2 (module leaf) W=1\n"
       "  g[0] (generate)\n    u (module leaf) W=1\n  g[1] (generate)\n    u (module leaf) W=1\n"},
      {"instance arrays",
       leaf + "module top; leaf a [3:0] (); leaf b [0:7] (); leaf c [NOPE:0] (); endmodule\n",
       "top (module top)\n"
       "  a (module leaf) array=\"[3:0] \u00b7 4 instances\" W=1\n"
       "  b (module leaf) array=\"[0:7] \u00b7 8 instances\" W=1\n"
       "  c (module leaf) array=\"[\u2026] \u00b7 range not evaluated: `NOPE` is not resolved\" W=1\n"},
      {"an unresolved definition", "module top; foo #(8) u (); endmodule\n",
       "top (module top)\n  u (unresolved foo)\n"},
      {"self-instantiation with equal parameters",
       "module r #(parameter int W = 1) (); r #(.W(W)) u (); endmodule\nmodule top; r u (); endmodule\n",
       "top (module top)\n  u (module r) W=1\n"
       "    u (module r) presence=\"not followed: it contains itself with the same parameter values\" truncated "
       "cut=recursion W=1\n"},
      {"a parameter running down to a stop condition is followed",
       "module r #(parameter int W = 2) (); if (W > 0) begin : g r #(.W(W - 1)) u (); end endmodule\n"
       "module top; r u (); endmodule\n",
       "top (module top)\n  u (module r) W=2\n    g (generate)\n      u (module r) W=1\n        g (generate)\n"
       "          u (module r) W=0\n"},
      {"70 levels: level 64 is not followed", chain, chain_want},
  };
  for (const Case& c : cases) {
    // Each case gets a world of its own, so the modules named top and leaf in different cases do
    // not meet.
    const DesignWorld d(c.text);
    EXPECT_EQ(d.dump(), c.want) << c.what;
  }
}

TEST(DesignHierarchy, NodeFields) {
  const DesignWorld d("module leaf; endmodule\nmodule top;\n  for (genvar i = 0; i < 1; i++) begin : blk\n"
                      "    leaf u ();\n  end\nendmodule\n");
  // The tree is kept in a local because the node references below point into it.
  const DesignTree t = d.tree();
  ASSERT_EQ(t.tops.size(), 1u);
  const DesignNode& top = t.tops[0];
  EXPECT_EQ(top.uri, "file:///ws/design.sv");
  // A top has no instantiation to point at, so its own location and that of its definition are in
  // the same file.
  EXPECT_EQ(top.def_uri, top.uri);
  EXPECT_EQ(top.line, 1u);
  ASSERT_EQ(top.children.size(), 1u);
  const DesignNode& blk = top.children[0];
  EXPECT_EQ(blk.definition, "");
  // Unlike an instance, a generate block has no definition to jump to, so the URI is absent and
  // not just empty.
  EXPECT_FALSE(blk.def_uri);
  EXPECT_EQ(blk.line, 2u);
  ASSERT_EQ(blk.children.size(), 1u);
  const DesignNode& u = blk.children[0];
  EXPECT_EQ(u.line, 3u);
  // Four spaces, "leaf" and one more space take columns 0 to 8, so column 9 is the instance name u
  // and not the module name.
  EXPECT_EQ(u.character, 9u);
  EXPECT_EQ(u.def_uri, "file:///ws/design.sv");
  EXPECT_EQ(u.def_line, 0u);
  EXPECT_FALSE(u.deferred);
  EXPECT_FALSE(t.stop);
}

TEST(DesignHierarchy, GenerateBranches) {
  // The text is cut right after "C = " so that each case can splice in its own default value for
  // the condition.
  const std::string head =
      "module leaf; endmodule\nmodule top #(parameter int C = ";
  // The second conditional has no begin or label. It is the second generate construct of the
  // module, so its block goes by the implicit name genblk2.
  const std::string body = ") ();\n  if (C) begin : g\n    leaf u1 ();\n    leaf u2 ();\n  end\n"
                           "  if (C) leaf v ();\nendmodule\n";
  ViewQuery inactive = query_with(kHierarchyLimits);
  inactive.inactive = true;
  struct Case {
    const char* what;
    std::string value;
    bool inactive;
    std::string want;
  };
  // With C = 0 both blocks vanish unless the query asks for inactive ones, and then the instances
  // repeat the reason of their block. With NOPE the condition has no value, so the blocks stay
  // visible even without that flag and are marked undetermined instead of being taken for false.
  const Case cases[] = {
      {"taken", "1", false,
       "top (module top) C=1\n  g (generate)\n    u1 (module leaf)\n    u2 (module leaf)\n"
       "  genblk2 (generate)\n    v (module leaf)\n"},
      {"not taken", "0", false, "top (module top) C=0\n"},
      {"not taken, shown", "0", true,
       "top (module top) C=0\n"
       "  g (generate) presence=\"not elaborated: condition false\"\n"
       "    u1 (module leaf) presence=\"not elaborated: condition false\"\n"
       "    u2 (module leaf) presence=\"not elaborated: condition false\"\n"
       "  genblk2 (generate) presence=\"not elaborated: condition false\"\n"
       "    v (module leaf) presence=\"not elaborated: condition false\"\n"},
      {"undetermined", "NOPE", false,
       "top (module top) C=?\n"
       "  g (generate) presence=\"undetermined: condition not evaluated: `NOPE` is not resolved\"\n"
       "    u1 (module leaf) presence=\"undetermined: condition not evaluated: `NOPE` is not resolved\"\n"
       "    u2 (module leaf) presence=\"undetermined: condition not evaluated: `NOPE` is not resolved\"\n"
       "  genblk2 (generate) presence=\"undetermined: condition not evaluated: `NOPE` is not resolved\"\n"
       "    v (module leaf) presence=\"undetermined: condition not evaluated: `NOPE` is not resolved\"\n"},
  };
  for (const Case& c : cases) {
    const DesignWorld d(head + c.value + body);
    ViewQuery q = query_with(kHierarchyLimits);
    q.inactive = c.inactive;
    EXPECT_EQ(d.dump(q), c.want) << c.what;
  }
  // The group node stands at its first child; the labelled block at its label.
  const DesignWorld d(head + "1" + body);
  const DesignTree t = d.tree();
  ASSERT_EQ(t.tops.at(0).children.size(), 2u);
  EXPECT_EQ(t.tops[0].children[0].line, 2u);
  EXPECT_EQ(t.tops[0].children[1].line, 6u);
  // Without a label to stand on, the implicit block shares the column of its instance v.
  EXPECT_EQ(t.tops[0].children[1].character, t.tops[0].children[1].children.at(0).character);
}

// A generate block earns a node by holding an instance or, when its presence is in doubt, a
// declaration. Blocks with nothing but procedural code are left out, however deeply they nest and
// whatever their condition.
TEST(DesignHierarchy, ProceduralBlocksAreNoNodes) {
  // Every branch hangs on a parameter without a value, so each block
  // carries a presence text.
  const DesignWorld d(
      "module leaf; endmodule\n"
      "module top #(parameter bit Enable = NOPE) (input logic clk);\n"
      "  logic [7:0] count;\n"
      "  if (Enable) begin : g_proc\n"  // procedural code only: no node
      "    always_comb begin\n"
      "      if (count == '0) begin : named_stmt end\n"
      "      for (int i = 0; i < 4; i++) begin end\n"
      "    end\n"
      "    initial begin $display(\"on\"); end\n"
      "  end : g_proc\n"
      "  if (Enable) begin : g_decl\n"  // a declaration the values hover lists
      "    logic ready;\n"
      "    always_comb ready = count != '0;\n"
      "  end : g_decl\n"
      "  if (Enable) begin : g_inst\n"
      "    leaf u ();\n"
      "    initial begin end\n"
      "  end : g_inst\n"
      "  if (Enable) begin : g_outer\n"  // nested generate holding only code: no node either
      "    if (Enable) begin : g_inner\n"
      "      final begin end\n"
      "    end\n"
      "  end\n"
      "  if (Enable) always_ff @(posedge clk) begin count <= count + 1; end\n"  // implicit block, code only
      "  if (Enable) wire spare;\n"  // implicit block with a declaration
      "  function automatic int twice(int v); begin return 2 * v; end endfunction\n"
      "  always @(posedge clk) begin : tick end\n"
      "endmodule\n");
  // The text ends in a newline, so appending it also closes the line of the node it marks.
  const std::string why = " presence=\"undetermined: condition not evaluated: `NOPE` is not resolved\"\n";
  // The number in genblk6 counts every generate construct of the module body, shown or not:
  // g_proc, g_decl, g_inst, g_outer, the always_ff branch, then the wire. The one nested in
  // g_outer is not counted at this level.
  EXPECT_EQ(d.dump(), "top (module top) Enable=?\n"
                      "  g_decl (generate)" + why +
                      "  g_inst (generate)" + why +
                      "    u (module leaf)" + why +
                      "  genblk6 (generate)" + why);
  // The same blocks with the branches known to be taken: nothing but the
  // instance's block.
  const DesignWorld taken(
      "module leaf; endmodule\n"
      "module top #(parameter bit Enable = 1) ();\n"
      "  if (Enable) begin : g_proc\n"
      "    initial begin $display(\"on\"); end\n"
      "  end\n"
      "  if (Enable) begin : g_decl\n"
      "    logic ready;\n"
      "  end\n"
      "  if (Enable) begin : g_inst\n"
      "    leaf u ();\n"
      "  end\n"
      "endmodule\n");
  // g_decl was listed above because of its undetermined condition. Here the condition holds, there
  // is no presence text to show, and a block with just a declaration drops out.
  EXPECT_EQ(taken.dump(), "top (module top) Enable=1\n  g_inst (generate)\n    u (module leaf)\n");
}

// An instance's ordered parameter values bind to the definition's header
// list whatever conditional code its body holds; only a conditional or a
// macro inside that list leaves the list unknown.
TEST(DesignHierarchy, OrderedValuesAndConditionalCode) {
  // Both instances pass the same value 8, once by position and once by name, so a difference
  // between them comes from how the value is bound.
  const std::string tb =
      "module tb;\n"
      "  localparam int NumIrqs = 8;\n"
      "  wire [NumIrqs-1:0] irq;\n"
      "  pins_if #(NumIrqs) u_pos (irq);\n"
      "  pins_if #(.Width(NumIrqs)) u_named (irq);\n"
      "endmodule\n";
  // The conditional code here sits after the parameter and port lists, where it cannot shift the
  // position of a parameter.
  const std::string body =
      "  logic [Width-1:0] pins_o, pins_oe;\n"
      "`ifdef VERILATOR\n"
      "  assign pins = 'z;\n"
      "`else\n"
      "  for (genvar i = 0; i < Width; i++) begin : gen_pin\n"
      "    assign pins[i] = pins_oe[i] ? pins_o[i] : 1'bz;\n"
      "  end\n"
      "`endif\n"
      "endmodule\n";
  const std::string port = ") (inout [Width-1:0] pins);\n";
  // This is the reason attached to a parameter without a value. The loop below prints it in
  // parentheses in place of the value.
  const std::string unknown = "(the parameter list of the definition is not known)";
  struct Case {
    const char* what;
    std::string header;  // "module pins_if #(" up to the end of the parameter list
    std::string u_pos;   // the parameters of u_pos, then of u_named
    std::string u_named;
  };
  // By position, 8 goes to the first parameter, which is certain just for a plain list. With a
  // conditional inside the list, every parameter of u_pos is unknown, even D with its default of
  // 2, and it makes no difference whether the branch is taken. The named form needs no positions:
  // Width is 8 and the rest keep their defaults. Debug is missing from the second case because
  // PINS_DEBUG is not defined.
  const Case cases[] = {
      {"a plain header list: the body's conditional code cannot change it",
       "module pins_if #(parameter int Width = 1, parameter int D = 2", "Width=8 D=2", "Width=8 D=2"},
      {"a parameter left out of the list by a conditional",
       "module pins_if #(\n  parameter int Width = 1,\n`ifdef PINS_DEBUG\n  parameter int Debug = 0,\n`endif\n"
       "  parameter int D = 2\n",
       "Width=" + unknown + " D=" + unknown, "Width=8 D=2"},
      {"a conditional whose branch is taken",
       "module pins_if #(\n  parameter int Width = 1,\n`ifndef PINS_DEBUG\n  parameter int D = 2,\n`endif\n"
       "  parameter int Slew = 0\n",
       "Width=" + unknown + " D=" + unknown + " Slew=" + unknown, "Width=8 D=2 Slew=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DesignWorld d(tb + c.header + port + body);
    const DesignTree t = d.tree(query_with(kHierarchyLimits), "tb");
    ASSERT_EQ(t.tops.size(), 1u);
    // Keyed by instance name, so the checks do not depend on the order of children. An instance
    // that is missing reads as an empty string and fails the comparison.
    std::map<std::string, std::string> params;
    for (const DesignNode& n : t.tops[0].children) {
      std::string text;
      // Pairs are joined by single spaces, as in "Width=8 D=2", and a parameter without a value
      // shows its reason.
      for (const elab::BoundParameter& p : n.params)
        text += (text.empty() ? "" : " ") + p.name + "=" + p.value.value_or("(" + p.why.value_or("?") + ")");
      params[n.name] = text;
    }
    EXPECT_EQ(params["u_pos"], c.u_pos);
    EXPECT_EQ(params["u_named"], c.u_named);
  }
}

TEST(DesignHierarchy, BindAddedInstances) {
  std::string binds = "// Checkers bound into the design.\n";
  for (int line = 2; line < 12; ++line) binds += "//\n";
  binds += "bind mymod checker_mod chk (.clk(clk));\n";     // line 12
  // The instance list after the colon narrows this bind to top.m2, so m1 must not get it and the
  // mark has to name the instance.
  binds += "bind mymod : top.m2 checker_mod only (.clk(clk));\n";  // line 13
  // checker_mod itself instantiates mymod, the module the binds aim at. If the bind applied there
  // too, each inner would receive another chk with another inner, without end.
  const DesignWorld d(std::vector<resolve::testing::Source>{
      {"/ws/design.sv",
       "module checker_mod (input logic clk); mymod #(.W(2)) inner (.clk(clk)); endmodule\n"
       "module mymod #(parameter int W = 1) (input logic clk); endmodule\n"
       "module top; logic clk; mymod m1 (.clk(clk)); mymod m2 (.clk(clk)); endmodule\n"},
      {"/ws/binds.sv", binds},
  });
  // The mymod inside each bound checker gets no checker of its own.
  EXPECT_EQ(d.dump(),
            "top (module top)\n"
            "  m1 (module mymod) W=1\n"
            "    chk (module checker_mod) bound=\"binds.sv:12\"\n"
            "      inner (module mymod) W=2\n"
            "  m2 (module mymod) W=1\n"
            "    chk (module checker_mod) bound=\"binds.sv:12\"\n"
            "      inner (module mymod) W=2\n"
            "    only (module checker_mod) bound=\"binds.sv:13, into top.m2 only\"\n"
            "      inner (module mymod) W=2\n");
}

TEST(DesignHierarchy, Budgets) {
  // 30,000 leaves under one top.
  std::string wide = "module leaf; endmodule\nmodule top;\n";
  for (int i = 0; i < 30000; ++i) wide += "  leaf u" + std::to_string(i) + " ();\n";
  wide += "endmodule\n";
  const DesignWorld many(wide);
  // The budget is 10,000 short of the number of leaves, so the cut falls in the middle of one
  // parent's children.
  const DesignTree cut = many.tree(design_test_query(20000));
  ASSERT_EQ(cut.tops.size(), 1u);
  // Exactly 20,000 children fit, which shows that the top node is not charged to the budget.
  EXPECT_EQ(cut.tops[0].children.size(), 20000u);
  EXPECT_TRUE(cut.tops[0].truncated);
  EXPECT_EQ(cut.tops[0].cut, "nodes");
  EXPECT_EQ(cut.stop, StopReason::Nodes);

  // Two deep subtrees A and B.
  const DesignWorld deep(
      "module l3; endmodule\nmodule l2; l3 x (); endmodule\nmodule l1; l2 x (); endmodule\n"
      "module top; l1 a (); l1 b (); endmodule\n");
  // Without a filter, siblings are admitted before the walk goes deeper: a and b take two nodes
  // and a's x the third. What lies below a.x and b is then cut, and both carry the mark.
  EXPECT_EQ(deep.dump(design_test_query(3)),
            "top (module top)\n"
            "  a (module l1)\n    x (module l2) truncated cut=nodes\n"
            "  b (module l1) truncated cut=nodes\n");
  // With a filter, even one that matches everything, a subtree is finished before its next
  // sibling. The three nodes go to a and the two x below it, b is not reached, and the cut is
  // marked on top.
  EXPECT_EQ(deep.dump(design_test_query(3, "*")),
            "top (module top) truncated cut=nodes\n"
            "  a (module l1)\n    x (module l2)\n      x (module l3)\n");

  // A root path shows only its node, also without budget.
  ViewQuery rooted = design_test_query(0);
  rooted.rooted = true;
  // The sibling b is absent from both trees below. With a budget of 0 the path's own nodes still
  // appear and a is marked as cut; with 100 its whole subtree follows.
  rooted.path = {"top", "a"};
  EXPECT_EQ(deep.dump(rooted), "top (module top)\n  a (module l1) truncated cut=nodes\n");
  rooted.max_nodes = 100;
  EXPECT_EQ(deep.dump(rooted), "top (module top)\n  a (module l1)\n    x (module l2)\n      x (module l3)\n");

  // A reveal path through a cut tree: its nodes stay, their siblings past the budget do not.
  ViewQuery reveal = design_test_query(1);
  // The one node of the budget goes to a, whose content is then cut. The nodes of b's branch are
  // kept because the path names them.
  reveal.path = {"top", "b", "x", "x"};
  EXPECT_EQ(deep.dump(reveal),
            "top (module top)\n  a (module l1) truncated cut=nodes\n  b (module l1)\n    x (module l2)\n"
            "      x (module l3)\n");

  // A filter that matches nothing, and a top that does not exist.
  const DesignTree none = deep.tree(design_test_query(100, "nothing_like_this"));
  EXPECT_TRUE(none.tops.empty());
  // An empty tree caused by the filter must not be reported as a walk that ran out of budget.
  EXPECT_FALSE(none.stop);
  EXPECT_TRUE(deep.tree(query_with(kHierarchyLimits), "no_such_top").tops.empty());
  // A module that is instantiated elsewhere can still be asked for as the top, and then stands at
  // the root under its module name.
  EXPECT_EQ(deep.dump(query_with(kHierarchyLimits), "l1"), "l1 (module l1)\n  x (module l2)\n    x (module l3)\n");

  // An instance left unelaborated is truncated only when its body could hold something.
  const DesignWorld leaves(
      "module empty; endmodule\nmodule holds; empty e (); endmodule\nmodule bound_to; endmodule\n"
      "module chk; endmodule\nbind bound_to chk c ();\n"
      "module top; empty p (); holds q (); bound_to r (); endmodule\n");
  // The three nodes go to p, q and r, leaving nothing for their content. The body of empty holds
  // nothing, so p is complete. bound_to is just as empty in its own text, but a bind adds c to it,
  // so r has to be marked like q.
  EXPECT_EQ(leaves.dump(design_test_query(3)),
            "top (module top)\n  p (module empty)\n  q (module holds) truncated cut=nodes\n"
            "  r (module bound_to) truncated cut=nodes\n");
}

std::filesystem::path design_test_fifo() {
  // The path climbs out of the fixtures folder, and weakly_canonical folds the ".." parts away
  // before the folder is loaded.
  return std::filesystem::weakly_canonical(std::filesystem::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" /
                                           "fifo");
}

TEST(DesignHierarchy, FifoExample) {
  const world::World w = ide::testing::build_folder(design_test_fifo().string(), std::make_shared<vfs::Vfs>());
  const DesignTree t = design_hierarchy(w, std::nullopt, query_with(kHierarchyLimits));
  EXPECT_EQ(design_test_dump(t.tops),
            "tb_top (module tb_top)\n"
            "  bus (interface fifo_if)\n"
            "  dut (module sync_fifo) Depth=16 AddrWidth=4\n");
  ASSERT_EQ(t.tops.size(), 1u);
  // The second child is dut, as the tree above shows, and at() throws if it is missing.
  const std::vector<elab::BoundParameter>& params = t.tops[0].children.at(1).params;
  ASSERT_EQ(params.size(), 2u);
  // Depth gets its value from the instantiation. AddrWidth is a localparam, which cannot be
  // overridden there but is listed among the parameters all the same.
  EXPECT_EQ(params[0].origin, elab::ValueOrigin::Override);
  EXPECT_EQ(params[1].kind, elab::ParameterKind::Localparam);
}

// Every resolved instance of the tree by path, with its parameters.
void design_test_paths(const DesignNode& n, const std::string& path, std::map<std::string, std::string>& out) {
  // Written as "NAME=value " with a trailing space. The text built from the memo further down has
  // to use the same form, since the two maps are compared as strings.
  std::string params;
  for (const elab::BoundParameter& p : n.params) params += p.name + "=" + p.value.value_or("?") + " ";
  // Generate blocks and unresolved instances are walked through but get no entry of their own,
  // because the other side of the comparison holds records of resolved instances.
  if (n.kind != "generate" && n.kind != "unresolved") out[path] = params;
  for (const DesignNode& c : n.children) {
    // A generate block without a name adds no segment, so its children keep the parent's path. A
    // named one does: an instance u in blk[0] of top becomes top.blk[0].u.
    const std::string name = c.kind == "generate" && c.name.empty() ? path : path + "." + c.name;
    design_test_paths(c, name, out);
  }
}

TEST(DesignHierarchy, GeneratedCorpusAgreesWithTheInstanceWalk) {
  const std::string root = (std::filesystem::temp_directory_path() / "zandrel-design-hierarchy-corpus").string();
  std::error_code ec;
  // The folder name is fixed, so files left by a run that stopped early are cleared first and
  // cannot join the corpus. The error_code overload reports a failure without throwing.
  std::filesystem::remove_all(root, ec);
  bench::SyntheticOptions options;
  options.min_lines = 20000;
  ASSERT_TRUE(bench::write_project(bench::generate_project(options), root));
  const world::World w = ide::testing::build_folder(root, std::make_shared<vfs::Vfs>());

  // Nodes and visits are unlimited because a cut tree would lack paths that the memo has. The next
  // check confirms that nothing stopped the walk.
  const DesignTree t = design_hierarchy(w, std::nullopt, query_with({kNoLimit, kMatchLimit, kNoLimit}));
  EXPECT_FALSE(t.stop);
  std::map<std::string, std::string> from_tree;
  for (const DesignNode& top : t.tops) design_test_paths(top, top.name, from_tree);

  // The second source of truth: the instance records behind the values shown across the design,
  // gathered separately from the tree above.
  const std::shared_ptr<const elab::ValuesMemo> memo = elab::instance_values(w);
  ASSERT_NE(memo, nullptr);
  std::map<std::string, std::string> from_memo;
  for (const auto& [name, elements] : w.indexes->design_elements) {
    // Where several elements share a name, the first one stands for it.
    const world::ItemRef& e = elements.front();
    const auto found = memo->instances.find(elab::prototype_key(w, e));
    // An element without instance records has nothing to compare and is skipped.
    if (found == memo->instances.end()) continue;
    // Collected once for each definition and reused for all its instances. The order of this list
    // must agree with the order of a node's params for the texts to match.
    const auto params = elab::collect_parameters_and_types(w, e.unit, e.item);
    for (const elab::InstanceRecord& r : found->second) {
      std::string text;
      for (ast::ItemId p : params) {
        const elab::EvalResult* v = elab::lookup_binding(r.env, elab::prototype_key(w, {e.unit, p}));
        // A null pointer means no binding, and a binding may itself hold no value. Both print "?",
        // as the tree side does for a missing value.
        text += std::string(world::item(w, e.unit, p).name.view()) + "=" +
                (v && *v ? elab::format_value(**v) : std::string("?")) + " ";
      }
      from_memo[r.path] = text;
    }
  }
  // Two empty maps would compare equal, so this makes sure that there was something to compare.
  EXPECT_GT(from_tree.size(), 2u);
  EXPECT_EQ(from_tree, from_memo);
  // Reached when no ASSERT has ended the test early, which is why the folder is also cleared at
  // the start.
  std::filesystem::remove_all(root, ec);
}

}  // namespace
}  // namespace zandrel::views
