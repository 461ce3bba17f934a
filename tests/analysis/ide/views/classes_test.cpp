// The test classes of a snapshot, the target of a default-sequence setting,
// and the node operations the tree views share.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/ide/views/views.h"
#include "analysis/ide/diagnostics/fixture.h"

namespace zandrel::views {
namespace {

namespace fs = std::filesystem;
using diagnostics::testing::Fixture;
using diagnostics::testing::Source;

// "pkg::name" of each class, "$unit" outside packages.
std::vector<std::string> classes_named(const world::World& w, const std::vector<world::ItemRef>& refs) {
  // The scope is the nearest enclosing package, found by following parent links upwards until
  // kNoItem; a class with no package above it keeps "$unit".
  std::vector<std::string> out;
  for (const world::ItemRef& r : refs) {
    const ast::Ast& ast = *world::unit(w, r.unit).ast;
    std::string scope = "$unit";
    for (ast::ItemId p = ast.items[r.item].parent; p != ast::kNoItem; p = ast.items[p].parent)
      if (ast.items[p].kind == ast::ItemKind::Package) {
        scope = ast.items[p].name.str();
        break;
      }
    out.push_back(scope + "::" + ast.items[r.item].name.str());
  }
  return out;
}

// uvm_report_test and ovm_bridge_test both reach uvm_test and yet are absent from the expected
// lists, since they sit in library packages. They show that reaching the base is not enough to be
// listed.
constexpr const char* kClassesUvm =
    "package uvm_pkg;\n"
    "  virtual class uvm_object;\n  endclass\n"
    "  class uvm_component extends uvm_object;\n  endclass\n"
    "  class uvm_test extends uvm_component;\n  endclass\n"
    "  class uvm_report_test extends uvm_test;\n  endclass\n"
    "endpackage\n"
    "package ovm_pkg;\n"
    "  import uvm_pkg::*;\n"
    "  class ovm_bridge_test extends uvm_test;\n  endclass\n"
    "endpackage\n";

TEST(TestClasses, ListedByNameAndBaseChain) {
  Fixture f;
  // other_pkg.sv is given before test_pkg.sv, and both include shared_tests.svh, so shared_test is
  // reported under other_pkg. local_pkg declares its own uvm_test: local_test is still listed,
  // because the chain is matched by class name and not by the library's declaration. Changing the
  // order of these sources can change the expected scopes and the order of the two smoke_test
  // entries.
  const world::World w = f.build({
      {"/ws/lib/uvm_pkg.sv", kClassesUvm},
      {"/ws/tb/shared_tests.svh",
       "class shared_test extends uvm_test;\n  function new(string name);\n  endfunction\nendclass\n", 0, false},
      {"/ws/tb/other_pkg.sv",
       "package other_pkg;\n  import uvm_pkg::*;\n  `include \"shared_tests.svh\"\n"
       "  class smoke_test extends uvm_test;\n  endclass\nendpackage\n"},
      {"/ws/tb/test_pkg.sv",
       "package test_pkg;\n"
       "  import uvm_pkg::*;\n"
       "  `include \"shared_tests.svh\"\n"
       "  virtual class base_test extends uvm_test;\n  endclass\n"
       "  class b_test extends base_test;\n  endclass\n"
       "  class a_test2 #(int N = 2) extends base_test;\n  endclass\n"
       "  class a_test extends b_test;\n  endclass\n"
       "  class smoke_test extends base_test;\n  endclass\n"
       "  class broken_test extends missing_base;\n  endclass\n"
       "  class not_a_test extends uvm_component;\n  endclass\n"
       "endpackage\n"},
      {"/ws/tb/local_pkg.sv",
       "package local_pkg;\n"
       "  class uvm_test;\n  endclass\n"
       "  class local_test extends uvm_test;\n  endclass\n"
       "endpackage\n"
       "class top_level_test extends uvm_pkg::uvm_test;\nendclass\n"},
  });
  // Left out: the virtual base_test, every class named uvm_test, the library
  // packages' classes, a broken chain and a class that is no test. The
  // shared header's class is listed once, from the first unit; classes of
  // equal name keep their unit order.
  EXPECT_EQ(classes_named(w, test_classes(w)),
            (std::vector<std::string>{"test_pkg::a_test", "test_pkg::a_test2", "test_pkg::b_test",
                                      "local_pkg::local_test", "other_pkg::shared_test", "other_pkg::smoke_test",
                                      "test_pkg::smoke_test", "$unit::top_level_test"}));
}

TEST(TestClasses, ChainOfAtMostThirtyTwoClasses) {
  // c0 extends uvm_test, c1 extends c0, ...: c30 reaches uvm_test as the
  // 32nd class looked at, c31 would need a 33rd.
  std::string chain = "package chain_pkg;\n  import uvm_pkg::*;\n  class c0 extends uvm_test;\n  endclass\n";
  // Together with c0 the loop gives 32 classes, c0 to c31. From c30 the walk looks at c30 down to
  // c0, which is 31 classes, and then at uvm_test as the 32nd.
  for (int i = 1; i <= 31; ++i)
    chain += "  class c" + std::to_string(i) + " extends c" + std::to_string(i - 1) + ";\n  endclass\n";
  chain += "endpackage\n";
  Fixture f;
  const world::World w = f.build({{"/ws/lib/uvm_pkg.sv", kClassesUvm}, {"/ws/tb/chain_pkg.sv", chain}});
  const std::vector<std::string> names = classes_named(w, test_classes(w));
  EXPECT_EQ(names.size(), 31u);
  EXPECT_NE(std::find(names.begin(), names.end(), "chain_pkg::c30"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "chain_pkg::c31"), names.end());
  // The order is that of the text, so chain_pkg::c10 comes before chain_pkg::c2.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

// Reads in binary mode so that the bytes are passed on without newline translation. A file that
// cannot be opened gives an empty string, with no error raised here.
std::string classes_read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The bus testbench of the fixtures over the stand-in UVM library.
TEST(TestClasses, BusTestbenchFixture) {
  const fs::path uvm = fs::path(ZANDREL_FIXTURES) / "uvm";
  const fs::path lib = fs::path(ZANDREL_FIXTURES) / "diagnostics";
  // Both directories hold a uvm_macros.svh, so the library goes under /ws/lib and the testbench
  // under /ws/tb; in one directory the two paths would collide.
  std::vector<Source> sources = {
      {"/ws/lib/uvm_macros.svh", classes_read(lib / "uvm_macros.svh"), 0, false},
      {"/ws/lib/uvm_pkg.sv", classes_read(lib / "uvm_pkg.sv")},
  };
  for (const char* header : {"uvm_macros.svh", "bus_env.svh", "bus_base_test.svh", "bus_tests.svh"})
    sources.push_back({std::string("/ws/tb/") + header, classes_read(uvm / header), 0, false});
  for (const char* unit : {"bus_if.sv", "bus_pkg.sv", "bus_tests_pkg.sv", "tb_top.sv"})
    sources.push_back({std::string("/ws/tb/") + unit, classes_read(uvm / unit)});
  Fixture f;
  const world::World w = f.build(sources);
  for (const world::SharedUnit& u : w.units) {
    // The pointer is tested before use, and units of other kinds are skipped. Build units must be
    // free of problems, because a fixture that no longer parses could otherwise appear only as a
    // test class absent from the list below.
    if (u && u->kind == world::UnitKind::Build) {
      EXPECT_TRUE(u->problems.empty() && u->ast->problems.empty()) << *u->root_path;
    }
  }
  EXPECT_EQ(classes_named(w, test_classes(w)),
            (std::vector<std::string>{"bus_tests_pkg::bus_burst_test", "bus_tests_pkg::bus_error_test",
                                      "bus_tests_pkg::bus_smoke_test"}));
}

TEST(DefaultSequenceTarget, PathAndPhaseOfASetting) {
  // context is the source text of the setting's first argument, lexed in the loop below; instance
  // is the path string of its second.
  struct Case {
    const char* context;
    const char* instance;
    SequenceTarget expected;
  };
  // The setter is uvm_test_top.env. With this, "agent.sqr.main_phase" is joined to it and then
  // loses its last segment to the phase; without a phase segment run_phase is assumed. An empty
  // instance gives the setter's path with no trailing dot. A lone "main_phase" stays part of the
  // path, since the phase must follow a dot, and "_phase" by itself is enough of a suffix to
  // count.
  const Case cases[] = {
      {"this", "agent.sqr.main_phase", {"uvm_test_top.env.agent.sqr", "main_phase"}},
      {"this", "agent.sqr", {"uvm_test_top.env.agent.sqr", "run_phase"}},
      {"this", "", {"uvm_test_top.env", "run_phase"}},
      {"this", "main_phase", {"uvm_test_top.env.main_phase", "run_phase"}},
      {"this", "agent.sqr.reset_phase", {"uvm_test_top.env.agent.sqr", "reset_phase"}},
      {"this", "agent.*.run_phase", {"uvm_test_top.env.agent.*", "run_phase"}},
      // The last segment must end in "_phase".
      {"this", "agent.sqr.main_phases", {"uvm_test_top.env.agent.sqr.main_phases", "run_phase"}},
      {"this", "agent._phase", {"uvm_test_top.env.agent", "_phase"}},
      // Any other context takes the path as full.
      {"null", "uvm_test_top.env.agent.sqr.main_phase", {"uvm_test_top.env.agent.sqr", "main_phase"}},
      {"uvm_root::get()", "*.sqr", {"*.sqr", "run_phase"}},
      {"this.m_env", "agent.sqr", {"agent.sqr", "run_phase"}},
      {"", "agent.sqr", {"agent.sqr", "run_phase"}},
  };
  for (const Case& c : cases) {
    // The function takes tokens, so "this.m_env" arrives as three of them and does not count as
    // this.
    const std::vector<lexer::Token> context = lexer::lex(c.context, 1);
    EXPECT_EQ(default_sequence_target("uvm_test_top.env", context, c.instance), c.expected)
        << c.context << " / " << c.instance;
  }
  // A "this" that is not a keyword token does not count.
  std::vector<lexer::Token> ident = lexer::lex("this", 1);
  ident[0].kind = lexer::TokenKind::Ident;
  EXPECT_EQ(default_sequence_target("uvm_test_top.env", ident, "sqr").path, "sqr");
}

TEST(ViewNodes, InternName) {
  // The flag tells whether the name was seen before and the number counts its uses so far. Counts
  // are kept by name: other.sv starts at 1 although top.sv is already at 2.
  NameCounts counts;
  EXPECT_EQ(intern_name(counts, "file:///ws/top.sv"), (InternedName{false, 1}));
  EXPECT_EQ(intern_name(counts, "file:///ws/top.sv"), (InternedName{true, 2}));
  EXPECT_EQ(intern_name(counts, "file:///ws/other.sv"), (InternedName{false, 1}));
  EXPECT_EQ(intern_name(counts, "file:///ws/top.sv"), (InternedName{true, 3}));
}

// A node of the shape the design hierarchy builds.
struct SpliceNode {
  std::string name;
  // Number of a body still to be filled in, used as the key into DeferredBodies; empty when there
  // is none to wait for.
  std::optional<std::uint64_t> deferred;
  std::vector<SpliceNode> children;
  bool truncated = false;
  // Text that tells what cut the node; fill_cut_text sets it on truncated nodes that have none.
  std::optional<std::string> cut;
};

// The initialiser follows the member order of SpliceNode, so reordering the fields breaks it.
// truncated and cut start off; the tests set them on the built tree.
SpliceNode splice_node(std::string name, std::vector<SpliceNode> children = {},
                       std::optional<std::uint64_t> deferred = std::nullopt) {
  return {std::move(name), deferred, std::move(children), false, std::nullopt};
}

// One node a line: name, "#n" while deferred, "*" when truncated, the cut text.
void splice_dump_into(const std::vector<SpliceNode>& nodes, std::size_t depth, std::string& out) {
  for (const SpliceNode& n : nodes) {
    out += std::string(2 * depth, ' ') + n.name + (n.deferred ? "#" + std::to_string(*n.deferred) : "") +
           (n.truncated ? "*" : "") + (n.cut ? " (" + *n.cut + ")" : "") + "\n";
    splice_dump_into(n.children, depth + 1, out);
  }
}

std::string splice_dump(const std::vector<SpliceNode>& nodes) {
  std::string out;
  splice_dump_into(nodes, 0, out);
  return out;
}

TEST(ViewNodes, ApplyNodeStatesSplicesDeferredBodies) {
  std::vector<SpliceNode> tree = {splice_node(
      "soc", {splice_node("u_core0", {splice_node("stale")}, 1), splice_node("u_core1", {}, 2),
              splice_node("u_bus", {splice_node("u_arb", {}, 3)}), splice_node("u_dbg", {splice_node("keep")}, 4)})};
  // u_core1 is truncated already while its body below says false; the node must stay truncated.
  tree[0].children[1].truncated = true;
  // A body is a list of children with a truncated flag, or nothing. 1 replaces the stale child of
  // u_core0, 3 has an empty list and marks u_arb truncated, 4 is present without a body, so u_dbg
  // keeps its child and loses its number, and 7 belongs to no node.
  DeferredBodies<SpliceNode> bodies;
  bodies[1] = std::make_pair(std::vector<SpliceNode>{splice_node("u_alu"), splice_node("u_lsu", {}, 9)}, false);
  bodies[2] = std::make_pair(std::vector<SpliceNode>{splice_node("u_alu")}, false);
  bodies[3] = std::make_pair(std::vector<SpliceNode>{}, true);
  bodies[4] = std::nullopt;
  bodies[7] = std::make_pair(std::vector<SpliceNode>{splice_node("unused")}, false);
  apply_node_states(tree, bodies);
  // The replacing children are not walked: u_lsu keeps its number. A body
  // entry without children leaves the node's own; the flags are OR-ed.
  EXPECT_EQ(splice_dump(tree),
            "soc\n"
            "  u_core0\n"
            "    u_alu\n"
            "    u_lsu#9\n"
            "  u_core1*\n"
            "    u_alu\n"
            "  u_bus\n"
            "    u_arb*\n"
            "  u_dbg\n"
            "    keep\n");
  // Used entries leave the table.
  EXPECT_EQ(bodies.size(), 1u);
  // Entry 7 matched no node and stays; entries 1 to 4 are gone, even 4, which brought no body.
  EXPECT_TRUE(bodies.contains(7));
}

TEST(ViewNodes, FillCutTextKeepsAnExistingText) {
  std::vector<SpliceNode> tree = {
      splice_node("soc", {splice_node("u_core", {splice_node("u_alu")}), splice_node("u_bus")})};
  tree[0].truncated = true;
  tree[0].children[0].truncated = true;
  tree[0].children[0].children[0].truncated = true;
  // The innermost node was cut for another reason and has its text already, which the fill must
  // not overwrite; u_bus is not truncated and gets none.
  tree[0].children[0].children[0].cut = "visits";
  fill_cut_text(tree, "nodes");
  EXPECT_EQ(splice_dump(tree),
            "soc* (nodes)\n"
            "  u_core* (nodes)\n"
            "    u_alu* (visits)\n"
            "  u_bus\n");
}

}  // namespace
}  // namespace zandrel::views
