// Hierarchical instance paths (downward and upward) and bind directives: their
// targets and the instances they add as members of design elements.
#include "analysis/resolve/fixture.h"

namespace zandrel::resolve {
namespace {

using ast::ItemKind;
using testing::describe;
using testing::find_item;
using testing::WorldBuilder;

TEST(ResolveHier, BindAddedInstancesAreMembersOfTheirTarget) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/a.sv", R"(
module chk(input logic c); endmodule
module m(input logic clk); endmodule
module other; endmodule
module top;
  logic clk;
  m i1(.clk(clk));
  m i2(.clk(clk));
  other i3();
endmodule
bind m chk u_all(.c(clk));
bind m : top.i1, top.i3 chk u_listed(.c(clk));
program prg; endprogram
)"}});
  const ast::ItemId m = find_item(w, 1, "m", ItemKind::Module);
  const ast::ItemId i1 = find_item(w, 1, "i1");
  const ast::ItemId i2 = find_item(w, 1, "i2");
  const ast::ItemId u_all = find_item(w, 1, "u_all");
  const ast::ItemId u_listed = find_item(w, 1, "u_listed");

  const BindTargets every = bind_targets(w, 1, u_all);
  EXPECT_EQ(every.kind, BindTargets::Kind::EveryInstance);
  EXPECT_EQ(describe(w, every.target), "module m@u1");
  const BindTargets listed = bind_targets(w, 1, u_listed);
  ASSERT_EQ(listed.kind, BindTargets::Kind::Instances);
  EXPECT_EQ(listed.instances, (std::vector<ItemRef>{{1, i1}}));  // i3 is no instance of m
  EXPECT_FALSE(inside_bind());

  EXPECT_EQ(lookup_member(w, 1, m, "u_all"), (ItemRef{1, u_all}));
  EXPECT_EQ(lookup_member(w, 1, m, "u_all", ItemRef{1, i2}), (ItemRef{1, u_all}));
  EXPECT_EQ(lookup_member(w, 1, m, "u_listed"), (ItemRef{1, u_listed}));
  EXPECT_EQ(lookup_member(w, 1, m, "u_listed", ItemRef{1, i1}), (ItemRef{1, u_listed}));
  EXPECT_EQ(describe(w, lookup_member(w, 1, m, "u_listed", ItemRef{1, i2})), "none");
  EXPECT_EQ(describe(w, lookup_member(w, 1, find_item(w, 1, "other"), "u_all")), "none");
  // Through a path: i1.u_listed reaches the bound instance with i1 as context.
  EXPECT_EQ(resolve_member_segment(w, ItemRef{1, i1}, "u_listed", ast::kSeparatorDot, 0), (ItemRef{1, u_listed}));
  EXPECT_EQ(describe(w, resolve_member_segment(w, ItemRef{1, i2}, "u_listed", ast::kSeparatorDot, 0)), "none");

  EXPECT_EQ(describe(w, lookup_module(w, 1, 0, "prg")), "none");
  EXPECT_EQ(describe(w, lookup_module(w, 1, 0, "m")), "module m@u1");
}

TEST(ResolveHier, SingleNameTargetPrefersAVisibleInstance) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/a.sv", R"(
module chk; endmodule
module m; endmodule
module u1; endmodule
module top;
  m u1();
  m u2();
  bind u1 chk u_one();
endmodule
)"}});
  const ast::ItemId u1 = find_item(w, 1, "u1", ItemKind::Instance);
  const BindTargets t = bind_targets(w, 1, find_item(w, 1, "u_one"));
  ASSERT_EQ(t.kind, BindTargets::Kind::Instances);
  EXPECT_EQ(t.instances, (std::vector<ItemRef>{{1, u1}}));
  EXPECT_EQ(describe(w, t.target), "module m@u1");
  const ast::ItemId m = find_item(w, 1, "m", ItemKind::Module);
  EXPECT_TRUE(lookup_member(w, 1, m, "u_one", ItemRef{1, u1}));
  EXPECT_FALSE(lookup_member(w, 1, m, "u_one", ItemRef{1, find_item(w, 1, "u2")}));
  EXPECT_FALSE(lookup_member(w, 1, find_item(w, 1, "u1", ItemKind::Module), "u_one"));
}

TEST(ResolveHier, DownwardPathsThroughBlocks) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/a.sv", R"(
module leaf; endmodule
module mid; if (1) begin : g leaf u_leaf(); end endmodule
module top; mid u_mid(); begin : named end endmodule
)"}});
  const ast::ItemId top = find_item(w, 1, "top");
  struct Case {
    std::string_view path;
    std::string expected;
  } cases[] = {
      {"top.u_mid.g.u_leaf", "instance mid::g::u_leaf@u1"},
      {"u_mid.g.u_leaf", "instance mid::g::u_leaf@u1"},
      {"u_mid.g", "none"},  // ends in a generate block
      {"named", "none"},
      {"u_mid", "instance top::u_mid@u1"},
      {"u_mid.nothing", "none"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(w, resolve_hierarchical(w, 1, top, split_hierarchical(c.path))), c.expected) << c.path;
  }
  EXPECT_EQ(split_hierarchical("a.u_arr[2]"), (std::vector<HierSegment>{{"a", ""}, {"u_arr", "[2]"}}));
}

TEST(ResolveHier, UpwardSearchReachesEightLevels) {
  // l0 instantiates l1, ..., l9 instantiates l10; each level declares its own
  // marker instance mk<i>. From inside l10, mk<i> is found upward when it is
  // at most 8 instantiation levels above.
  std::string text = "module marker; endmodule\n";
  for (int i = 0; i <= 10; ++i) {
    text += "module l" + std::to_string(i) + "; marker mk" + std::to_string(i) + "();";
    if (i < 10) text += " l" + std::to_string(i + 1) + " u();";
    text += " endmodule\n";
  }
  WorldBuilder b;
  const world::World w = b.build({{"/ws/a.sv", text}});
  const ast::ItemId l10 = find_item(w, 1, "l10");
  EXPECT_EQ(describe(w, resolve_hierarchical(w, 1, l10, split_hierarchical("mk9"))), "instance l9::mk9@u1");
  EXPECT_EQ(describe(w, resolve_hierarchical(w, 1, l10, split_hierarchical("mk2"))), "instance l2::mk2@u1");
  EXPECT_EQ(describe(w, resolve_hierarchical(w, 1, l10, split_hierarchical("mk1"))), "none");
  EXPECT_EQ(describe(w, resolve_hierarchical(w, 1, l10, split_hierarchical("mk9.nothing"))), "none");
}

}  // namespace
}  // namespace zandrel::resolve

namespace zandrel::resolve {
namespace {

using ast::ItemKind;
using testing::describe;
using testing::find_row;
using testing::WorldBuilder;

constexpr const char* kHierDesign = R"(
package csr_pkg;
  typedef enum logic [1:0] {mip, mie} csr_e;
endpackage
module regs; logic [31:0] mip; endmodule
module ctrl #(parameter int P = 4) (); logic [1:0] state; endmodule
module core; logic clk; regs regs_i(); ctrl u_ctrl(); endmodule
module chk #(parameter int P = 1) (input logic clk, input logic [31:0] mip, input logic [1:0] st); endmodule
module top; core u_core(); endmodule
)";

// The names of bind directives: the target, the instance paths, the bound
// element's ports and parameters, and the connections and parameter values,
// which are seen from the target and never from the directive's own scope
// (which imports an enum item `mip` and declares `P` and `clk`).
TEST(ResolveHier, BindDirectiveNames) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/design.sv", kHierDesign}, {"/ws/binds.sv", R"(
module binds;
  import csr_pkg::*;
  localparam int P = 2;
  logic clk;
  bind core chk #(.P(P)) u_a (.clk, .mip(regs_i.mip), .st(u_ctrl.state));
  bind top.u_core chk u_b (.clk(clk), .mip(regs_i.mip), .st(u_ctrl.state));
  bind ctrl : top.u_core.u_ctrl chk #(.P(P)) u_c (.clk(clk), .mip(), .st(state));
  bind nowhere chk u_d (.clk(clk));
endmodule
)"}});
  const session_guard session(w);
  struct Case {
    std::string_view row;
    std::size_t nth;
    std::size_t segment;
    std::string expected;
  } cases[] = {
      {"core", 0, 0, "module core@u1"},
      {"chk", 0, 0, "module chk@u1"},
      {"P", 0, 0, "parameter chk::P@u1"},
      {"P", 1, 0, "none"},  // core declares no P; the directive's own P is not seen
      {"clk", 0, 0, "port chk::clk@u1"},  // «.clk»: the port, then the target's signal
      {"clk", 1, 0, "variable core::clk@u1"},
      {"mip", 0, 0, "port chk::mip@u1"},  // not the imported enum item
      {"regs_i.mip", 0, 0, "instance core::regs_i@u1"},
      {"regs_i.mip", 0, 1, "variable regs::mip@u1"},
      {"u_ctrl.state", 0, 1, "variable ctrl::state@u1"},
      // Bound through an instance path: the instance's design element.
      {"top.u_core", 0, 0, "module top@u1"},
      {"top.u_core", 0, 1, "instance top::u_core@u1"},
      {"clk", 3, 0, "variable core::clk@u1"},
      {"regs_i.mip", 1, 1, "variable regs::mip@u1"},
      // With an instance list: the design element, then the paths.
      {"ctrl", 0, 0, "module ctrl@u1"},
      {"top.u_core.u_ctrl", 0, 2, "instance core::u_ctrl@u1"},
      {"P", 2, 0, "parameter chk::P@u1"},
      {"P", 3, 0, "parameter ctrl::P@u1"},
      {"clk", 5, 0, "none"},  // ctrl has no clk
      {"mip", 2, 0, "port chk::mip@u1"},
      {"state", 0, 0, "variable ctrl::state@u1"},
      // An unknown target leaves the connections unknown.
      {"nowhere", 0, 0, "none"},
      {"clk", 6, 0, "port chk::clk@u1"},
      {"clk", 7, 0, "none"},
  };
  for (const Case& c : cases) {
    const ast::ReferencePath& row = testing::ast_of(w, 2).references[find_row(w, 2, c.row, c.nth)];
    EXPECT_EQ(describe(w, resolve_path(w, 2, row, c.segment)), c.expected) << c.row << " #" << c.nth << " ." << c.segment;
  }
}

// A path whose first name the downward lookup does not know starts in a
// design element that instantiates this one (two levels up here); a single
// name is never looked for upward, and a name found upward is told apart.
TEST(ResolveHier, UpwardPathsInRows) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/a.sv", R"(
module leaf; logic [1:0] state; endmodule
module mon;
  logic seen;
  always_comb seen = u_leaf.state == 2'd1;
  initial seen = u_leaf;
  initial seen = other.state;
endmodule
module sub; mon u_mon(); endmodule
module mid; leaf u_leaf(); sub u_sub(); endmodule
module top; mid u_mid(); endmodule
)"}});
  const session_guard session(w);
  const Ast& ast = testing::ast_of(w, 1);
  const ast::ReferencePath& upward = ast.references[find_row(w, 1, "u_leaf.state")];
  EXPECT_EQ(describe(w, resolve_path(w, 1, upward, 0)), "instance mid::u_leaf@u1");
  EXPECT_EQ(describe(w, resolve_path(w, 1, upward, 1)), "variable leaf::state@u1");
  EXPECT_TRUE(found_upward(w, 1, upward));
  const ast::ReferencePath& single = ast.references[find_row(w, 1, "u_leaf")];
  EXPECT_EQ(describe(w, resolve_path(w, 1, single, 0)), "none");
  EXPECT_FALSE(found_upward(w, 1, single));
  const ast::ReferencePath& unknown = ast.references[find_row(w, 1, "other.state")];
  EXPECT_EQ(describe(w, resolve_path(w, 1, unknown, 1)), "none");
  EXPECT_FALSE(found_upward(w, 1, unknown));
  // Written downward from mid, the same instance is no upward find.
  const ast::ItemId mid = testing::find_item(w, 1, "mid");
  EXPECT_EQ(describe(w, resolve_hierarchical(w, 1, mid, split_hierarchical("u_leaf"))), "instance mid::u_leaf@u1");
}

// A design element that a bind directive places in a target sees the
// target's names upward, as an instance written in the target would: by
// target name, by instance path, by instance list, from a directive at the
// compilation unit's scope or inside a module with names of its own; and
// both ways at once for an element that is also instantiated.
TEST(ResolveHier, UpwardPathsFromBoundElements) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/rtl.sv", R"(
module dec; logic instr_valid; endmodule
module alu; logic [31:0] result; endmodule
module core; dec u_dec(); alu u_alu(); endmodule
module soc; core u_core(); endmodule
module lone; alu u_alu(); mon u_mon(); endmodule
)"},
                                  {"/ws/binds.sv", R"(
bind core cov_a u_a();
bind core mon u_m();
module binds_holder;
  dec u_dec();
  bind soc.u_core cov_b u_b();
  bind core : soc.u_core cov_c u_c();
  bind core : soc.u_nothing cov_d u_d();
endmodule
)"},
                                  {"/ws/cov.sv", R"(
interface cov_a;
  logic v = u_dec.instr_valid;
  logic [31:0] r = u_core.u_alu.result;
endinterface
interface cov_b; logic v = u_dec.instr_valid; endinterface
interface cov_c; logic [31:0] r = u_alu.result; endinterface
interface cov_d; logic v = u_dec.instr_valid; endinterface
module mon; logic v = u_dec.instr_valid; logic [31:0] r = u_alu.result; endmodule
)"}});
  const session_guard session(w);
  struct Case {
    std::string_view row;
    std::size_t nth;
    std::size_t segment;
    std::string expected;
  } cases[] = {
      {"u_dec.instr_valid", 0, 0, "instance core::u_dec@u1"},
      {"u_dec.instr_valid", 0, 1, "variable dec::instr_valid@u1"},
      {"u_core.u_alu.result", 0, 0, "instance soc::u_core@u1"},  // two levels: core, then soc
      {"u_core.u_alu.result", 0, 2, "variable alu::result@u1"},
      // Bound through soc.u_core by a directive inside a module that has a
      // u_dec of its own: core's.
      {"u_dec.instr_valid", 1, 0, "instance core::u_dec@u1"},
      {"u_alu.result", 0, 1, "variable alu::result@u1"},
      // The list names no instance of core: the bind places nothing.
      {"u_dec.instr_valid", 2, 0, "none"},
      // mon sits in lone and is bound into core: u_dec only core has.
      {"u_dec.instr_valid", 3, 0, "instance core::u_dec@u1"},
      {"u_alu.result", 1, 1, "variable alu::result@u1"},
  };
  for (const Case& c : cases) {
    const ast::ReferencePath& row = testing::ast_of(w, 3).references[find_row(w, 3, c.row, c.nth)];
    EXPECT_EQ(describe(w, resolve_path(w, 3, row, c.segment)), c.expected) << c.row << " #" << c.nth << " ." << c.segment;
    EXPECT_EQ(found_upward(w, 3, row), c.expected != "none") << c.row << " #" << c.nth;
  }
}

// A bind whose target is itself found upward from the element it binds:
// where that element sits depends on the search being made. The search ends
// with no answer, with a session and without one.
TEST(ResolveHier, BindTargetFoundUpwardFromTheBoundElementEnds) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/a.sv", R"(
module leaf; logic q; endmodule
module holder;
  bind u_sib.u_leaf holder u_h();
  logic v = u_sib.u_leaf.q;
endmodule
)"}});
  const ast::ReferencePath& row = testing::ast_of(w, 1).references[find_row(w, 1, "u_sib.u_leaf.q")];
  EXPECT_EQ(describe(w, resolve_path(w, 1, row, 0)), "none");
  const session_guard session(w);
  EXPECT_EQ(describe(w, resolve_path(w, 1, row, 2)), "none");
  EXPECT_FALSE(found_upward(w, 1, row));
}

// «$root.top.x» names from the top of the design: its second name is a
// design element, never a name seen from the scope it is written in.
TEST(ResolveHier, RootedPaths) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/a.sv", R"(
module leaf; event done; endmodule
module tb;
  leaf u_leaf();
  initial begin
    -> $root.tb.u_leaf.done;
    -> $root.u_leaf.done;
  end
endmodule
)"}});
  const session_guard session(w);
  const Ast& ast = testing::ast_of(w, 1);
  const ast::ReferencePath& rooted = ast.references[find_row(w, 1, "$root.tb.u_leaf.done")];
  EXPECT_EQ(describe(w, resolve_path(w, 1, rooted, 0)), "none");
  EXPECT_EQ(describe(w, resolve_path(w, 1, rooted, 1)), "module tb@u1");
  EXPECT_EQ(describe(w, resolve_path(w, 1, rooted, 3)), "variable leaf::done@u1");
  const ast::ReferencePath& not_top = ast.references[find_row(w, 1, "$root.u_leaf.done")];
  EXPECT_EQ(describe(w, resolve_path(w, 1, not_top, 3)), "none");
}

}  // namespace
}  // namespace zandrel::resolve
