// Class headers whose extends clauses reach each other: through member
// types of the classes they name, parameter defaults, typedefs and package
// imports, written by a seeded generator. Every lookup must finish within a
// fixed number of steps (counted by the resolver, not timed), however the
// clauses are tangled.
#include <random>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "analysis/resolve/fixture.h"

namespace zandrel::resolve {
namespace {

using testing::describe;
using testing::find_item;
using testing::WorldBuilder;

// Classes c0..c{n-1} spread over two packages that import each other; each
// header is one of the tangled shapes, and each class declares a member type
// and a member that the others' clauses and the module's code name.
std::string tangled_headers(std::uint32_t seed, int classes) {
  std::mt19937 rng(seed);
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::string pkg[2];
  for (int i = 0; i < classes; ++i) {
    const std::string c = fmt::format("c{}", i);
    const std::string o = fmt::format("c{}", pick(classes));  // may be the class itself
    const std::string p = fmt::format("c{}", pick(classes));
    std::string header;
    switch (pick(7)) {
      case 0:  // the member type of another class
        header = fmt::format("class {} extends {}::base_t;", c, o);
        break;
      case 1:  // a type parameter whose default names another class
        header = fmt::format("class {} #(type BASE = {}) extends BASE;", c, o);
        break;
      case 2:  // a default that is itself another class's member type
        header = fmt::format("class {} #(type BASE = {}::base_t) extends BASE;", c, o);
        break;
      case 3:  // a parameterised base whose argument names a third class
        header = fmt::format("class {} extends {} #({}::base_t);", c, o, p);
        break;
      case 4:  // through the other package's import
        header = fmt::format("class {} extends pkg_{}::{};", c, 1 - i % 2, o);
        break;
      case 5:  // a member type of the class's own base
        header = fmt::format("class {} extends {}::base_t::base_t;", c, o);
        break;
      default:  // a plain name, often the start of a cycle
        header = fmt::format("class {} extends {};", c, o);
        break;
    }
    pkg[i % 2] += fmt::format(
        "  {}\n"
        "    typedef {} base_t;\n"
        "    base_t peer;\n"
        "    {}::base_t other;\n"
        "    function void touch(); peer.other = other.peer; endfunction\n"
        "  endclass : {}\n",
        header, p, o, c);
  }
  return fmt::format(
      "package pkg_0;\n  import pkg_1::*;\n{}endpackage : pkg_0\n"
      "package pkg_1;\n  import pkg_0::*;\n{}endpackage : pkg_1\n"
      "module tangled_top;\n  import pkg_0::*;\n  import pkg_1::*;\n  c0 h0;\n  c1 h1;\n"
      "  initial begin\n    h0.peer.other.touch();\n    h1.other.peer.touch();\n  end\nendmodule : tangled_top\n",
      pkg[0], pkg[1]);
}

// Steps that the whole sweep below may take per class: a lookup visits a
// few scopes, and a base-class walk resolves each clause at most once; a
// class that extends its own type parameter (`#(type BASE = c3) extends
// BASE`) is walked on to what the classes below bind it to.
constexpr std::uint64_t kStepsPerClass = 2000;

TEST(ResolveCycles, TangledExtendsClausesResolveInBoundedSteps) {
  for (std::uint32_t seed = 1; seed <= 24; ++seed) {
    constexpr int kClasses = 12;
    WorldBuilder b;
    const world::World w = b.build({{"/ws/tangled_pkg.sv", tangled_headers(seed, kClasses)}});
    const Ast& ast = testing::ast_of(w, 1);
    session_guard session(w);
    const std::uint64_t before = lookup_steps();
    for (ast::ItemId id = 0; id < ast.items.size(); ++id) {
      if (!is_class_kind(ast.items[id].kind)) continue;
      (void)base_class(w, 1, id);
      (void)base_chain_known(w, 1, id);
      for (const char* name : {"peer", "other", "base_t", "touch", "missing"}) (void)lookup_member(w, 1, id, name);
    }
    for (ast::ReferenceId row = 0; row < ast.references.size(); ++row) (void)resolve_path_segments(w, 1, row);
    const std::uint64_t steps = lookup_steps() - before;
    EXPECT_LE(steps, kStepsPerClass * kClasses) << "seed " << seed << "\n" << tangled_headers(seed, kClasses);
    EXPECT_EQ(base_class_depth(), 0u);
    EXPECT_EQ(base_memo_size(), 0u);
  }
}

TEST(ResolveCycles, AClauseThatReachesItselfHasNoBase) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/a.sv", R"(
package cyc_pkg;
  class plain_base; int level; endclass
  // The clause names the class's own member type: it has no base there.
  class self_typed extends self_typed::base_t;
    typedef plain_base base_t;
  endclass
  // Each default names the other class.
  class left_c #(type B = right_c) extends B; endclass
  class right_c #(type B = left_c) extends B; endclass
  // A clause that reaches a real class through another's member type.
  class via_member extends holder::base_t; endclass
  class holder; typedef plain_base base_t; endclass
endpackage
)"}});
  EXPECT_EQ(describe(w, base_class(w, 1, find_item(w, 1, "via_member"))), "class cyc_pkg::plain_base@u1");
  EXPECT_EQ(describe(w, lookup_member(w, 1, find_item(w, 1, "via_member"), "level")),
            "variable cyc_pkg::plain_base::level@u1");
  EXPECT_EQ(describe(w, base_class(w, 1, find_item(w, 1, "self_typed"))), "class cyc_pkg::plain_base@u1");
  const std::uint64_t before = lookup_steps();
  (void)base_class(w, 1, find_item(w, 1, "left_c"));
  (void)lookup_member(w, 1, find_item(w, 1, "right_c"), "level");
  EXPECT_LE(lookup_steps() - before, 200u);
  EXPECT_EQ(base_memo_size(), 0u);
}

}  // namespace
}  // namespace zandrel::resolve
