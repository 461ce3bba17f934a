// Class ancestry: the walk to the UVM roots through extends clauses and the
// type-parameter base idiom, its failures and limits, the class of a method,
// the phase table, and the filing of component paths under their classes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/ide/views/views.h"
#include "analysis/lint/facts/facts.h"
#include "analysis/resolve/session.h"
#include "analysis/lint/fixture.h"

namespace zandrel::facts {
namespace {

using lint::testing::find_item;
using lint::testing::fixture_uvm_sources;
using lint::testing::LintWorld;
using lint::testing::Source;

// The stand-in UVM library as unit 1, then the given sources.
world::World ancestry_world(LintWorld& lw, std::vector<Source> sources) {
  lw.include_dirs = {std::string(lint::testing::kFixtureUvmFolder)};
  std::vector<Source> all = fixture_uvm_sources();
  all.insert(all.end(), sources.begin(), sources.end());
  return lw.build(all);
}

std::string ancestry_root_text(const ClassAncestry& a) {
  if (const auto root = a.root()) {
    switch (*root) {
      case UvmRootKind::None: return "none";
      case UvmRootKind::Object: return "object";
      case UvmRootKind::Component: return "component";
      case UvmRootKind::Port: return "port";
    }
  }
  return "undetermined: " + std::string(std::get<std::string_view>(a.uvm_root));
}

// The chain as class names joined by " > ", or the failure text.
std::string ancestry_chain_text(const world::World& w, const ClassAncestry& a) {
  const std::vector<world::ItemRef>* chain = a.classes();
  if (chain == nullptr) return "failed: " + std::string(std::get<std::string_view>(a.chain));
  std::string out;
  for (const world::ItemRef& r : *chain) {
    if (!out.empty()) out += " > ";
    out += world::item(w, r.unit, r.item).name.view();
  }
  return out;
}

// The tb's package of classes, compiled as unit 2.
constexpr std::string_view kAncestryTb = R"sv(
`include "uvm_macros.svh"
package tb_pkg;
  import uvm_pkg::*;

  interface class bus_if_api;
  endclass

  class bus_port extends uvm_port_base #(bus_if_api);
    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction
  endclass

  class bus_env extends uvm_env;
    `uvm_component_utils(bus_env)
  endclass

  class loop_a extends loop_b;
  endclass
  class loop_b extends loop_a;
  endclass

  class orphan extends no_such_base;
  endclass

  class my_base extends uvm_component;
  endclass

  class layered #(type BASE = uvm_object, int N = 1) extends BASE;
  endclass

  class by_name extends layered #(.BASE(my_base));
  endclass
  class by_position extends layered #(my_base, 2);
  endclass
  class by_default extends layered;
  endclass
  class other_name extends layered #(.N(4));
  endclass
  class by_package extends layered #(helpers_pkg::helper_base);
  endclass

  class sized #(localparam int W = 8);
  endclass

  virtual class abstract_item extends uvm_sequence_item;
    function void f();
    endfunction
    extern function void g();
  endclass

  function void abstract_item::g();
  endfunction
endpackage
)sv";

constexpr std::string_view kAncestryHelpers = R"sv(
package helpers_pkg;
  import uvm_pkg::*;
  class helper_base extends uvm_object;
  endclass
endpackage
)sv";

// A user class named like a UVM root, outside uvm_pkg.
constexpr std::string_view kAncestryLookalike = R"sv(
package fake_pkg;
  class uvm_object;
  endclass
  class fake_item extends uvm_object;
  endclass
endpackage
)sv";

TEST(ClassAncestry, RootsChainsAndFailures) {
  LintWorld lw;
  const world::World w = ancestry_world(lw, {{"/ws/tb/helpers_pkg.sv", std::string(kAncestryHelpers)},
                                             {"/ws/tb/tb_pkg.sv", std::string(kAncestryTb)},
                                             {"/ws/tb/fake_pkg.sv", std::string(kAncestryLookalike)}});
  struct Case {
    world::UnitId unit;
    const char* cls;
    std::string chain;
    std::string root;
  };
  const std::vector<Case> cases = {
      // A root of the library is found on itself and the walk goes on to its bases.
      {1, "uvm_component", "uvm_component > uvm_report_object > uvm_object > uvm_void", "component"},
      {1, "uvm_sequence",
       "uvm_sequence > uvm_sequence_base > uvm_sequence_item > uvm_transaction > uvm_object > uvm_void", "object"},
      {3, "bus_env", "bus_env > uvm_env > uvm_component > uvm_report_object > uvm_object > uvm_void", "component"},
      // uvm_port_base ends the walk; its parameter is never resolved.
      {3, "bus_port", "bus_port > uvm_port_base", "port"},
      {3, "loop_a", "failed: cyclic base classes", "undetermined: cyclic base classes"},
      {3, "orphan", "failed: unresolved base class", "undetermined: unresolved base class"},
      // The type-parameter idiom: named, positional, default, a named list without BASE, a package path.
      {3, "by_name", "by_name > layered > my_base > uvm_component > uvm_report_object > uvm_object > uvm_void",
       "component"},
      {3, "by_position",
       "by_position > layered > my_base > uvm_component > uvm_report_object > uvm_object > uvm_void", "component"},
      {3, "by_default", "by_default > layered > uvm_object > uvm_void", "object"},
      {3, "other_name", "other_name > layered > uvm_object > uvm_void", "object"},
      {3, "by_package", "by_package > layered > helper_base > uvm_object > uvm_void", "object"},
      // Without a deriving class the default is resolved from the class itself.
      {3, "layered", "layered > uvm_object > uvm_void", "object"},
      {3, "sized", "sized", "none"},
      // A lookalike outside uvm_pkg is no root.
      {4, "fake_item", "fake_item > uvm_object", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cls);
    const ast::ItemId id = find_item(w, c.unit, ast::ItemKind::Class, c.cls);
    ASSERT_NE(id, ast::kNoItem);
    const std::shared_ptr<const ClassAncestry> a = class_ancestry(w, c.unit, id);
    EXPECT_EQ(ancestry_chain_text(w, *a), c.chain);
    EXPECT_EQ(ancestry_root_text(*a), c.root);
    // Cached: the same shared value again.
    EXPECT_EQ(class_ancestry(w, c.unit, id).get(), a.get());
  }
  const auto flags = [&](const char* cls) {
    const ClassAncestry& a = *class_ancestry(w, 3, find_item(w, 3, ast::ItemKind::Class, cls));
    return std::pair(a.parameterized, a.is_virtual);
  };
  EXPECT_EQ(flags("sized"), std::pair(true, false));  // a localparam alone makes it parameterized
  EXPECT_EQ(flags("layered"), std::pair(true, false));
  EXPECT_EQ(flags("abstract_item"), std::pair(false, true));
  EXPECT_EQ(flags("bus_env"), std::pair(false, false));
}

TEST(ClassAncestry, RootFoundBeforeAFailureIsKept) {
  LintWorld lw;
  // A library class whose own base does not resolve: the root is known, the chain is not.
  std::vector<Source> sources = fixture_uvm_sources();
  for (Source& s : sources)
    if (s.path.ends_with("uvm_object_base.svh"))
      s.text.replace(s.text.find("virtual class uvm_object extends uvm_void;"),
                     std::string_view("virtual class uvm_object extends uvm_void;").size(),
                     "virtual class uvm_object extends uvm_missing;");
  const world::World w = lw.build(sources);
  const ClassAncestry& a = *class_ancestry(w, 1, find_item(w, 1, ast::ItemKind::Class, "uvm_component"));
  EXPECT_EQ(ancestry_chain_text(w, a), "failed: unresolved base class");
  EXPECT_EQ(ancestry_root_text(a), "component");
}

TEST(ClassAncestry, ChainsStopAtAThousandClasses) {
  // c0 extends c1 extends ... : n classes in one chain.
  const auto ladder = [](int n) {
    std::string text = "package ladder_pkg;\n";
    for (int i = 0; i < n; ++i)
      text += i + 1 < n ? "  class c" + std::to_string(i) + " extends c" + std::to_string(i + 1) + ";\n  endclass\n"
                        : "  class c" + std::to_string(i) + ";\n  endclass\n";
    return text + "endpackage\n";
  };
  for (int n : {1000, 1001}) {
    SCOPED_TRACE(n);
    LintWorld lw;
    const world::World w = lw.build({{"/ws/ladder_pkg.sv", ladder(n)}});
    const ClassAncestry& a = *class_ancestry(w, 1, find_item(w, 1, ast::ItemKind::Class, "c0"));
    if (n == 1000) {
      ASSERT_NE(a.classes(), nullptr);
      EXPECT_EQ(a.classes()->size(), 1000u);
      EXPECT_EQ(ancestry_root_text(a), "none");
    } else {
      EXPECT_EQ(ancestry_chain_text(w, a), "failed: base classes nested too deeply");
    }
  }
}

TEST(ClassAncestry, MethodClassAndPhaseNames) {
  LintWorld lw;
  const world::World w = ancestry_world(lw, {{"/ws/tb/helpers_pkg.sv", std::string(kAncestryHelpers)},
                                             {"/ws/tb/tb_pkg.sv", std::string(kAncestryTb)}});
  const ast::Ast& ast = *world::unit(w, 3).ast;
  const ast::ItemId cls = find_item(w, 3, ast::ItemKind::Class, "abstract_item");
  std::vector<ast::ItemId> methods;
  for (ast::ItemId id = 0; id < ast.items.size(); ++id)
    if (ast.items[id].kind == ast::ItemKind::Function && (ast.items[id].name == "f" || ast.items[id].name == "g"))
      methods.push_back(id);
  ASSERT_EQ(methods.size(), 3u);  // f, the prototype of g, the out-of-block body of g
  for (ast::ItemId m : methods) EXPECT_EQ(method_class(w, 3, m), (world::ItemRef{3, cls})) << m;
  // A package-level function has no class.
  const ast::ItemId pkg = find_item(w, 3, ast::ItemKind::Package, "tb_pkg");
  EXPECT_EQ(method_class(w, 3, pkg), std::nullopt);

  EXPECT_EQ(uvm_phase("run_phase"), PhaseKind::Task);
  EXPECT_EQ(uvm_phase("main_phase"), PhaseKind::Task);
  EXPECT_EQ(uvm_phase("build_phase"), PhaseKind::Function);
  EXPECT_EQ(uvm_phase("final_phase"), PhaseKind::Function);
  EXPECT_EQ(uvm_phase("Run_phase"), PhaseKind::None);
  EXPECT_EQ(uvm_phase("run"), PhaseKind::None);
  EXPECT_EQ(uvm_phase(""), PhaseKind::None);
}

TEST(ClassPaths, NodesAreFiledUnderTheirClassAndBases) {
  LintWorld lw;
  const world::World w = ancestry_world(lw, {{"/ws/tb/helpers_pkg.sv", std::string(kAncestryHelpers)},
                                             {"/ws/tb/tb_pkg.sv", std::string(kAncestryTb)}});
  const world::ItemRef env{3, find_item(w, 3, ast::ItemKind::Class, "bus_env")};
  const world::ItemRef component{1, find_item(w, 1, ast::ItemKind::Class, "uvm_component")};
  const world::ItemRef uvm_env{1, find_item(w, 1, ast::ItemKind::Class, "uvm_env")};
  const auto key = [&](world::ItemRef r) { return resolve::declaration_key(w, r.unit, r.item); };

  views::ComponentNode root;
  root.path = "uvm_test_top";
  root.created_class = component;
  root.path_exact = true;
  views::ComponentNode env_node;
  env_node.path = "uvm_test_top.env";
  env_node.created_class = env;
  env_node.path_exact = true;
  views::ComponentNode looped = env_node;
  looped.path = "uvm_test_top.env_*";
  looped.count = "4";  // made in a loop: never exact
  views::ComponentNode no_class;
  no_class.path = "uvm_test_top.port";
  no_class.truncated = true;
  root.children = {env_node, looped, no_class};

  ClassPathTable table;
  // The env's own list is full already: it takes nothing more, its bases still do.
  for (int i = 0; i < 256; ++i) table[key(env)].push_back({"filler" + std::to_string(i), false});
  bool truncated = false;
  class_flag_with_bases(w, root, table, truncated);
  EXPECT_TRUE(truncated);
  EXPECT_EQ(table[key(env)].size(), 256u);
  EXPECT_EQ(table[key(uvm_env)],
            (std::vector<ClassPathEntry>{{"uvm_test_top.env", true}, {"uvm_test_top.env_*", false}}));
  EXPECT_EQ(table[key(component)],
            (std::vector<ClassPathEntry>{
                {"uvm_test_top", true}, {"uvm_test_top.env", true}, {"uvm_test_top.env_*", false}}));

  // Only a node marked truncated sets the flag when no list is full.
  ClassPathTable fresh;
  bool cut = false;
  class_flag_with_bases(w, env_node, fresh, cut);
  EXPECT_FALSE(cut);
  class_flag_with_bases(w, no_class, fresh, cut);
  EXPECT_TRUE(cut);
  EXPECT_EQ(fresh[key(env)].size(), 1u);
}

}  // namespace
}  // namespace zandrel::facts
