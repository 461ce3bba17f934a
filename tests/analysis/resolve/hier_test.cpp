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
