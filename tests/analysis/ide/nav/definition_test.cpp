// Definition, type definition and implementations over a class tree whose
// middle class is read by two units, and the limits of the subclass walks
// (a cycle of extends clauses, more derived classes than the cap).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "analysis/ide/nav/nav.h"
#include "analysis/ide/reference.h"
#include "analysis/ide/nav/fixture.h"

namespace zandrel::nav {
namespace {

using testing::ClassTree;
using Names = std::vector<std::string>;

struct NavCase {
  const char* path;
  const char* needle;
  std::uint32_t delta;  // from the needle's first byte
  Names want;
};

TEST_F(ClassTree, Definition) {
  const NavCase rows[] = {
      // A use of a method with an out-of-block body: prototype, then body.
      {"/ws/top.sv", "handle.run", 8, {"p_pkg.sv:11 run", "p_pkg.sv:16 run"}},
      // A method defined in its class: one location.
      {"/ws/top.sv", "derived.drain", 9, {"p_pkg.sv:23 drain"}},
      // A declaration's own name answers itself, then its body.
      {"/ws/p_pkg.sv", "void run();\n    virtual task", 6, {"p_pkg.sv:11 run", "p_pkg.sv:16 run"}},
      {"/ws/p_pkg.sv", "class C", 6, {"p_pkg.sv:20 C"}},
      // Through the header that two units read.
      {"/ws/p_pkg.sv", "extends B", 8, {"b_class.svh:1 B"}},
      // Types of data declarations.
      {"/ws/top.sv", "A handle", 0, {"p_pkg.sv:9 A"}},
      {"/ws/top.sv", "window_t win", 3, {"p_pkg.sv:4 window_t"}},
      // Macros: a defined one's `define name; an undefined one nothing.
      {"/ws/top.sv", "`P_LOG(\"kick", 2, {"p_macros.svh:3 P_LOG"}},
      {"/ws/b_class.svh", "`P_LOG", 1, {"p_macros.svh:3 P_LOG"}},
      {"/ws/top.sv", "`NOT_DEFINED", 2, {}},
      // Includes: a found file's start; an unfound one nothing.
      {"/ws/top.sv", "\"p_macros.svh\"", 3, {"p_macros.svh 0:0-0:0"}},
      {"/ws/top.sv", "\"missing.svh\"", 3, {}},
      // White space, a keyword, a comment.
      {"/ws/top.sv", "  A handle", 0, {}},
      {"/ws/top.sv", "module", 2, {}},
      {"/ws/top.sv", "comment about handle", 15, {}},
      // The built-in package is never pointed into.
      {"/ws/top.sv", "process proc", 2, {}},
  };
  // The last row is a real declaration, only in the built-in unit.
  const auto process = ide::declaration_at(w, f.file("/ws/top.sv"), at("/ws/top.sv", "process proc", 2));
  ASSERT_TRUE(process && std::holds_alternative<world::ItemRef>(*process));
  EXPECT_EQ(std::get<world::ItemRef>(*process).unit, 0u);
  for (const NavCase& r : rows) {
    SCOPED_TRACE(std::string(r.path) + " " + r.needle);
    EXPECT_EQ(describe(definition(w, f.file(r.path), at(r.path, r.needle, r.delta))), r.want);
  }
}

TEST_F(ClassTree, TypeDefinition) {
  const NavCase rows[] = {
      // A variable of a typedef of an anonymous struct: the typedef.
      {"/ws/p_pkg.sv", "bounds;", 2, {"p_pkg.sv:3 range_t"}},
      // A typedef: what its chain finally names (the anonymous struct's typedef).
      {"/ws/p_pkg.sv", "window_t;", 2, {"p_pkg.sv:3 range_t"}},
      {"/ws/p_pkg.sv", "a_alias;", 2, {"p_pkg.sv:9 A"}},
      // A forward `typedef class` reaches the full class.
      {"/ws/p_pkg.sv", "typedef class A", 14, {"p_pkg.sv:9 A"}},
      // A class names itself; a variable of a class type names the class.
      {"/ws/p_pkg.sv", "class C", 6, {"p_pkg.sv:20 C"}},
      {"/ws/top.sv", "handle;", 2, {"p_pkg.sv:9 A"}},
      // A task has no type; nor do macros, includes or white space.
      {"/ws/top.sv", "kick();", 1, {}},
      {"/ws/top.sv", "`P_LOG(\"kick", 2, {}},
      {"/ws/top.sv", "\"p_macros.svh\"", 3, {}},
      {"/ws/top.sv", "  A handle", 0, {}},
  };
  for (const NavCase& r : rows) {
    SCOPED_TRACE(std::string(r.path) + " " + r.needle);
    EXPECT_EQ(describe(type_definition(w, f.file(r.path), at(r.path, r.needle, r.delta))), r.want);
  }
}

TEST_F(ClassTree, Implementations) {
  const NavCase rows[] = {
      // A class: every derived class, B once although two units read it.
      {"/ws/p_pkg.sv", "\n  class A;", 9, {"b_class.svh:1 B", "p_pkg.sv:20 C"}},
      {"/ws/top.sv", "A handle", 0, {"b_class.svh:1 B", "p_pkg.sv:20 C"}},
      // A method of A: its own body first, then each derived class's member
      // of that name, followed by its body.
      {"/ws/top.sv",
       "handle.run",
       8,
       {"p_pkg.sv:16 run", "b_class.svh:2 run", "b_class.svh:6 run", "p_pkg.sv:21 run"}},
      // From the out-of-block body the same answer.
      {"/ws/p_pkg.sv",
       "A::run",
       4,
       {"p_pkg.sv:16 run", "b_class.svh:2 run", "b_class.svh:6 run", "p_pkg.sv:21 run"}},
      {"/ws/p_pkg.sv", "drain();\n    endtask\n    constraint", 1, {"b_class.svh:3 drain", "p_pkg.sv:23 drain"}},
      // An interface class's method: the implementing class and below.
      {"/ws/p_pkg.sv",
       "pure virtual function void run",
       27,
       {"b_class.svh:2 run", "b_class.svh:6 run", "p_pkg.sv:21 run"}},
      // Nothing below: a constraint nobody overrides, a leaf class, a leaf's method.
      {"/ws/p_pkg.sv", "c_size", 1, {}},
      {"/ws/p_pkg.sv", "class C", 6, {}},
      {"/ws/top.sv", "derived.drain", 9, {}},
      // Neither a class nor a method.
      {"/ws/top.sv", "count;", 1, {}},
      {"/ws/top.sv", "`P_LOG(\"kick", 2, {}},
  };
  for (const NavCase& r : rows) {
    SCOPED_TRACE(std::string(r.path) + " " + r.needle);
    EXPECT_EQ(describe(implementations(w, f.file(r.path), at(r.path, r.needle, r.delta))), r.want);
  }
}

TEST_F(ClassTree, SubtypesAreConfirmedAndCountedOncePerDeclaration) {
  // The index files B under "A" and "I" in both units; each name gives B once.
  const auto names = [&](const std::vector<world::ItemRef>& refs) {
    Names out;
    for (const world::ItemRef& r : refs) out.push_back(resolve::qualified_name(w, r.unit, r.item));
    return out;
  };
  const world::ItemRef a = class_named("p::A");
  ASSERT_GE(w.indexes->subclasses.find(std::string_view("A"))->second.size(), 2u);
  EXPECT_EQ(names(subtypes(w, a.unit, a.item)), (Names{"p::B"}));
  const world::ItemRef i = class_named("p::I");
  EXPECT_EQ(names(subtypes(w, i.unit, i.item)), (Names{"p::B"}));
  EXPECT_EQ(names(derived_classes(w, a.unit, a.item)), (Names{"p::B", "p::C"}));
  const world::ItemRef c = class_named("p::C");
  EXPECT_TRUE(subtypes(w, c.unit, c.item).empty());
}

TEST(NavClassWalks, ACycleOfExtendsClausesEnds) {
  diagnostics::testing::Fixture f;
  const world::World w = f.build({{"/ws/cycle.sv",
                                   "package loop_pkg;\n"
                                   "  typedef class Y;\n"
                                   "  class X extends Y; endclass\n"
                                   "  class Y extends X; endclass\n"
                                   "endpackage\n"}});
  const std::string text = *world::source_file(w, f.file("/ws/cycle.sv"))->text;
  const auto x_at = static_cast<std::uint32_t>(text.find("class X") + 6);
  const auto found = implementations(w, f.file("/ws/cycle.sv"), x_at);
  ASSERT_EQ(found.size(), 2u);  // Y, then X itself through the cycle
  EXPECT_EQ(found[0].range.start.line, 3u);
  EXPECT_EQ(found[1].range.start.line, 2u);
}

TEST(NavClassWalks, DerivedClassesStopAtTheCap) {
  // A base with 101 direct subclasses, each with 50 of its own: 5,151
  // descendants, of which the walk keeps the first 5,000.
  std::string text = "package gen_pkg;\n  virtual class base_c;\n    pure virtual function void step();\n  endclass\n";
  for (int i = 0; i <= 100; ++i) {
    text += "  class mid" + std::to_string(i) + " extends base_c;\n    virtual function void step(); endfunction\n"
            "  endclass\n";
    for (int j = 0; j < 50; ++j)
      text += "  class leaf" + std::to_string(i) + "_" + std::to_string(j) + " extends mid" + std::to_string(i) +
              "; endclass\n";
  }
  text += "endpackage\n";
  diagnostics::testing::Fixture f;
  const world::World w = f.build({{"/ws/gen_pkg.sv", text}});
  const world::Unit& unit = world::unit(w, 1);
  ast::ItemId base = 0;
  for (ast::ItemId id = 0; id < unit.ast->items.size(); ++id)
    if (unit.ast->items[id].name == "base_c") base = id;
  const auto derived = derived_classes(w, 1, base);
  EXPECT_EQ(derived.size(), kMaxDerivedClasses);
  std::set<std::pair<std::uint32_t, std::uint32_t>> distinct;
  for (const world::ItemRef& r : derived) distinct.emplace(r.unit, r.item);
  EXPECT_EQ(distinct.size(), kMaxDerivedClasses);
  // Depth first: the last direct subclass is walked first, with its leaves.
  EXPECT_EQ(unit.ast->items[derived[0].item].name, "mid0");
  EXPECT_EQ(unit.ast->items[derived[101].item].name, "leaf100_0");
}

}  // namespace
}  // namespace zandrel::nav
