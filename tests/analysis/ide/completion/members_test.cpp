// The member listings shared by completion and the other editor features:
// the members of one scope with the enum constants below them, and the
// members of a class followed by those of its ancestors.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <fmt/core.h>

#include "analysis/ide/completion/completion.h"
#include "analysis/resolve/fixture.h"
#include "project/project.h"

namespace zandrel::completion {
namespace {

using resolve::testing::find_item;
using resolve::testing::WorldBuilder;

// The names of the listed items, each at its first appearance.
std::vector<std::string> first_names(const world::World& w, const std::vector<world::ItemRef>& refs) {
  std::vector<std::string> out;
  for (const world::ItemRef& r : refs) {
    std::string name(world::item(w, r.unit, r.item).name.view());
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  }
  return out;
}

// "name" of each listed item, repeats kept.
std::vector<std::string> all_names(const world::World& w, const std::vector<world::ItemRef>& refs) {
  std::vector<std::string> out;
  for (const world::ItemRef& r : refs) out.emplace_back(world::item(w, r.unit, r.item).name.view());
  return out;
}

using Names = std::vector<std::string>;

TEST(ScopeMembers, NamedChildrenThenTheEnumConstantsBelowThem) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/m.sv",
                                   "module m #(parameter int W = 4) (input logic clk);\n"
                                   "  typedef enum {A, B, C} e_t;\n"
                                   "  enum logic [1:0] {X, Y} v;\n"
                                   "  typedef struct packed { logic [3:0] f1; logic f2; } s_t;\n"
                                   "  struct packed { logic g1; } sv;\n"
                                   "  initial begin\n"
                                   "    int hidden;\n"
                                   "  end\n"
                                   "  if (W > 2) begin\n"
                                   "    logic inner;\n"
                                   "  end\n"
                                   "  for (genvar i = 0; i < W; i++) begin : lanes\n"
                                   "    logic lane;\n"
                                   "  end\n"
                                   "endmodule\n"}});
  const ast::ItemId m = find_item(w, 1, "m", ast::ItemKind::Module);
  const std::vector<world::ItemRef> members = scope_members(w, 1, m);
  // e_t, then its constants in reverse; v and its constants; the struct
  // types and variables without their fields; no unnamed initial block; the
  // unnamed generate block under its made-up name.
  EXPECT_EQ(first_names(w, members),
            (Names{"W", "clk", "e_t", "C", "B", "A", "Y", "X", "v", "s_t", "sv", "genblk1", "lanes"}));
  for (const world::ItemRef& r : members) {
    EXPECT_EQ(r.unit, 1u);
    EXPECT_FALSE(world::item(w, 1, r.item).name.empty());
  }
  // Within one sweep of an enum its constants come out in reverse.
  const Names all = all_names(w, members);
  const auto e_t = std::find(all.begin(), all.end(), "e_t");
  ASSERT_GE(std::distance(e_t, all.end()), 4);
  EXPECT_EQ(Names(e_t, e_t + 4), (Names{"e_t", "C", "B", "A"}));

  // The generate block lists its own members.
  const ast::ItemId gen = find_item(w, 1, "genblk1", ast::ItemKind::GenerateBlock);
  EXPECT_EQ(first_names(w, scope_members(w, 1, gen)), Names{"inner"});
  // An enum typedef or variable inside a class brings its constants too.
  const world::World c = b.build({{"/ws/c.sv",
                                   "class pkt;\n"
                                   "  typedef enum bit {READ, WRITE} kind_e;\n"
                                   "  rand kind_e kind;\n"
                                   "  function void show(); endfunction\n"
                                   "endclass\n"}});
  EXPECT_EQ(first_names(c, scope_members(c, 1, find_item(c, 1, "pkt"))),
            (Names{"kind_e", "WRITE", "READ", "kind", "show"}));
}

// A chain of classes c0 <- c1 <- ... <- c39, each with one field f<i>.
std::string class_chain(int count) {
  std::string text = "package chain_pkg;\n  class c0;\n    int f0;\n  endclass\n";
  for (int i = 1; i < count; ++i)
    text += fmt::format("  class c{} extends c{};\n    int f{};\n  endclass\n", i, i - 1, i);
  return text + "endpackage\n";
}

TEST(ClassMembers, OwnMembersFirstThenAtMost32Bases) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/chain_pkg.sv", class_chain(40)}});
  const Names names = all_names(w, class_members(w, 1, find_item(w, 1, "c39", ast::ItemKind::Class)));
  Names want;
  for (int i = 39; i >= 7; --i) want.push_back(fmt::format("f{}", i));  // 33 classes
  EXPECT_EQ(names, want);
  // From lower in the chain the whole remaining chain is listed.
  EXPECT_EQ(all_names(w, class_members(w, 1, find_item(w, 1, "c2", ast::ItemKind::Class))),
            (Names{"f2", "f1", "f0"}));
}

TEST(ClassMembers, CyclesStopAtTheLimitAndUnresolvedBasesEndTheList) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/odd.sv",
                                   "class ping extends pong;\n  int a;\nendclass\n"
                                   "class pong extends ping;\n  int b;\nendclass\n"
                                   "class orphan extends no_such_base;\n  int o;\nendclass\n"
                                   "class child extends orphan;\n  int k;\nendclass\n"
                                   "interface class shape;\n  pure virtual function int area();\nendclass\n"
                                   "interface class solid extends shape;\n"
                                   "  pure virtual function int volume();\nendclass\n"
                                   "module top;\n  int t;\nendmodule\n"}});
  const Names cycle = all_names(w, class_members(w, 1, find_item(w, 1, "ping", ast::ItemKind::Class)));
  ASSERT_EQ(cycle.size(), 33u);
  for (std::size_t i = 0; i < cycle.size(); ++i) EXPECT_EQ(cycle[i], i % 2 == 0 ? "a" : "b") << i;
  EXPECT_EQ(all_names(w, class_members(w, 1, find_item(w, 1, "child"))), (Names{"k", "o"}));
  EXPECT_EQ(all_names(w, class_members(w, 1, find_item(w, 1, "solid"))), (Names{"volume", "area"}));
  // Not a class: its own members only.
  EXPECT_EQ(all_names(w, class_members(w, 1, find_item(w, 1, "top"))), Names{"t"});
}

// The example project's driver: its own members, then those of each
// ancestor of the base library, class by class.
TEST(ClassMembers, ExampleProjectDriverAndItsAncestors) {
  const std::string root =
      std::filesystem::canonical(std::filesystem::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" / "fifo")
          .string();
  project::BuildProgress progress;
  project::Project p = project::load_project(root, std::nullopt, {}, progress);
  ASSERT_FALSE(p.invocations.empty());
  auto loaded = std::make_shared<const world::LoadedProject>(world::build_define_tables(root, std::move(p), {}));
  const world::World w = world::build_uncancellable(std::make_shared<vfs::Vfs>(), loaded);
  std::optional<world::ItemRef> driver;
  for (world::UnitId u = 1; u < w.units.size() && !driver; ++u) {
    const ast::Ast& ast = *world::unit(w, u).ast;
    for (ast::ItemId i = 0; i < ast.items.size(); ++i)
      if (ast.items[i].kind == ast::ItemKind::Class && ast.items[i].name.view() == "fifo_driver") driver = world::ItemRef{u, i};
  }
  ASSERT_TRUE(driver.has_value());
  const std::vector<world::ItemRef> members = class_members(w, driver->unit, driver->item);

  // The owners of the listed members, in listing order, each once.
  Names owners;
  std::vector<world::ItemRef> classes;
  for (const world::ItemRef& r : members) {
    const ast::Item& m = world::item(w, r.unit, r.item);
    const world::ItemRef owner{r.unit, m.parent};
    if (classes.empty() || !(classes.back() == owner)) {
      classes.push_back(owner);
      owners.emplace_back(world::item(w, owner.unit, owner.item).name.view());
    }
  }
  EXPECT_EQ(owners, (Names{"fifo_driver", "mu_driver", "mu_component", "mu_object"}));
  // Each class contributes exactly its own scope members.
  std::vector<world::ItemRef> expected;
  for (const world::ItemRef& c : classes) {
    const std::vector<world::ItemRef> own = scope_members(w, c.unit, c.item);
    expected.insert(expected.end(), own.begin(), own.end());
  }
  EXPECT_EQ(members, expected);
  const Names names = all_names(w, members);
  for (const char* name : {"vif", "run_phase", "seq_item_port", "REQ", "m_parent", "add_child", "m_name", "get_name"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  EXPECT_EQ(std::count(names.begin(), names.end(), "new"), 4);
}

}  // namespace
}  // namespace zandrel::completion
