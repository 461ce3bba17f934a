// The resolve session and its memo, the scope walk's precedence, and global
// names: same-named design elements, packages and compilation-unit imports.
#include <thread>

#include "analysis/resolve/fixture.h"

namespace zandrel::resolve {
namespace {

using ast::ItemKind;
using testing::describe;
using testing::find_item;
using testing::WorldBuilder;

constexpr std::string_view kPrecedence = R"(
package p1; int x; int y; int z; int w; endpackage
package p2; int x; int y; endpackage
class base; int x; int y; endclass
class c extends base;
  import p2::y;
  import p1::*;
  int x;
  function void f(); int inner; endfunction
endclass
module top;
  import p1::w;
  int w;
  initial begin : blk
    int q;
  end
endmodule
)";

TEST(ResolveScope, PrecedenceWithinAndAcrossScopes) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/a.sv", std::string(kPrecedence)}});
  const ast::ItemId f = find_item(w, 1, "f", ItemKind::Function);
  const ast::ItemId blk = find_item(w, 1, "blk");
  struct Case {
    ast::ItemId scope;
    std::string_view name;
    std::string expected;
  } cases[] = {
      {f, "inner", "variable c::f::inner@u1"},  // own declaration of the inner scope
      {f, "x", "variable c::x@u1"},             // own member over inherited
      {f, "y", "variable base::y@u1"},          // inherited over explicit import
      {f, "z", "variable p1::z@u1"},            // wildcard import
      {blk, "w", "variable top::w@u1"},         // own declaration over explicit import
      {blk, "q", "variable top::blk::q@u1"},
      {blk, "c", "class c@u1"},                 // global level
      {blk, "nothing", "none"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(w, lookup_name(w, 1, c.scope, c.name)), c.expected) << c.name;
  }
}

TEST(ResolveScope, ExplicitImportBeatsWildcardOfAnotherPackage) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/a.sv", R"(
package p1; int v; endpackage
package p2; int v; endpackage
module m; import p1::*; import p2::v; endmodule
)"}});
  EXPECT_EQ(describe(w, lookup_name(w, 1, find_item(w, 1, "m"), "v")), "variable p2::v@u1");
}

TEST(ResolveScope, ForwardTypedefAndClassInOneScope) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/a.sv", R"(
package p;
  typedef class c;
  class c; endclass
  typedef class only_fwd;
endpackage
)"}});
  const ast::ItemId p = find_item(w, 1, "p");
  EXPECT_EQ(describe(w, lookup_name(w, 1, p, "c")), "class p::c@u1");
  EXPECT_EQ(describe(w, lookup_name(w, 1, p, "only_fwd")), "typedef p::only_fwd@u1");
}

TEST(ResolveScope, WalkStopsAfter256Scopes) {
  // 300 nested blocks; a name declared in the module (above the 256th scope
  // seen from the innermost block) is not found, a global name still is.
  std::string text = "module m; int outer;\ninitial begin\n";
  for (int i = 0; i < 300; ++i) text += "begin : b" + std::to_string(i) + "\n";
  for (int i = 0; i < 300; ++i) text += "end\n";
  text += "end\nendmodule\n";
  world::World w;
  std::thread t([&] {  // deep nesting parses on a large stack
    WorldBuilder b;
    w = b.build({{"/ws/a.sv", text}});
  });
  t.join();
  const ast::ItemId inner = find_item(w, 1, "b299");
  const ast::ItemId mid = find_item(w, 1, "b60");
  EXPECT_EQ(describe(w, lookup_name(w, 1, inner, "outer")), "none");
  EXPECT_EQ(describe(w, lookup_name(w, 1, inner, "m")), "module m@u1");
  EXPECT_EQ(describe(w, lookup_name(w, 1, mid, "outer")), "variable m::outer@u1");
}

TEST(ResolveSession, MemoRules) {
  WorldBuilder ba, bb;
  const world::World a = ba.build({{"/ws/a.sv", "module m; int x; endmodule\n"}});
  const world::World other = bb.build({{"/ws/a.sv", "module m; int x; endmodule\n"}});
  const ast::ItemId m = find_item(a, 1, "m");

  // Without a session nothing is stored.
  ASSERT_FALSE(session_open());
  EXPECT_TRUE(lookup_name(a, 1, m, "x"));
  EXPECT_EQ(memo_get_name(a, 1, m, "x").state, MemoAnswer::State::NoSession);

  {
    session_guard outer(a);
    ASSERT_TRUE(outer.opened());
    EXPECT_EQ(memo_get_name(a, 1, m, "x").state, MemoAnswer::State::Miss);
    EXPECT_TRUE(lookup_name(a, 1, m, "x"));
    EXPECT_FALSE(lookup_name(a, 1, m, "missing"));
    EXPECT_EQ(session_memo_size(), 2u);
    const MemoAnswer missing = memo_get_name(a, 1, m, "missing");
    EXPECT_EQ(missing.state, MemoAnswer::State::Hit);  // not found is memoised too
    EXPECT_FALSE(missing.value);
    // A planted answer is served from the memo: the walk is not repeated.
    memo_entry(1, m, "planted", ItemRef{1, m});
    EXPECT_EQ(lookup_name(a, 1, m, "planted"), (ItemRef{1, m}));

    // A lookup on another World (equal contents) neither reads nor writes A's memo.
    EXPECT_FALSE(lookup_name(other, 1, m, "planted"));
    EXPECT_EQ(memo_get_name(other, 1, m, "x").state, MemoAnswer::State::NoSession);
    EXPECT_EQ(session_memo_size(), 3u);
    EXPECT_EQ(session_world(), a.id.value());

    {
      session_guard nested(other);  // a nested query keeps the outer session
      EXPECT_FALSE(nested.opened());
    }
    EXPECT_TRUE(session_open());
    EXPECT_EQ(session_memo_size(), 3u);
  }
  EXPECT_FALSE(session_open());

  // A session ends also when its query unwinds.
  try {
    session_guard g(a);
    lookup_name(a, 1, m, "x");
    throw std::runtime_error("query failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(session_open());
}

// A session over a whole large file (a netlist's semantic tokens) meets a
// name answer for every net: the memo stays within its limit and answers as
// it did.
TEST(ResolveSession, TheNameMemoStaysWithinItsLimitAndAnswersAsBefore) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/a.sv", "module m; int x; endmodule\n"}});
  const ast::ItemId m = find_item(w, 1, "m");
  session_guard g(w);
  ASSERT_TRUE(g.opened());
  const OptRef x = lookup_name(w, 1, m, "x");
  ASSERT_TRUE(x);
  for (std::size_t i = 0; i < kNameMemoLimit + 10; ++i) {
    EXPECT_FALSE(lookup_name(w, 1, m, "net_with_a_long_name_" + std::to_string(i)));
    ASSERT_LE(session_memo_size(), kNameMemoLimit);
  }
  EXPECT_GT(session_memo_size(), 0u);
  EXPECT_EQ(lookup_name(w, 1, m, "x"), x);
  EXPECT_EQ(memo_get_name(w, 1, m, "x").state, MemoAnswer::State::Hit);
}

TEST(ResolveGlobal, SameNamedModulesUnderBuildFileAndAutomaticConfiguration) {
  const std::vector<testing::Source> sources = {
      {"/ws/a/m.sv", "module m; endmodule\n"},
      {"/ws/b/m.sv", "module m; endmodule\n"},
      {"/ws/b/user.sv", "module user; endmodule\n"},
      {"/ws/a/user.sv", "module user2; endmodule\n"},
  };
  WorldBuilder b1;
  const world::World build_file = b1.build(sources, false);
  for (world::UnitId u : {1u, 2u, 3u, 4u}) {
    EXPECT_EQ(lookup_design_element(build_file, u, "m")->unit, 1u) << u;
  }
  WorldBuilder b2;
  const world::World automatic = b2.build(sources, true);
  EXPECT_EQ(lookup_design_element(automatic, 3, "m")->unit, 2u);  // same folder wins
  EXPECT_EQ(lookup_design_element(automatic, 4, "m")->unit, 1u);
  EXPECT_EQ(lookup_global(automatic, 3, "m")->unit, 2u);
  // The built-in unit always sees the first.
  EXPECT_EQ(lookup_design_element(automatic, 0, "m")->unit, 1u);
}

TEST(ResolveGlobal, PackageMemberPicksThePackageThatDeclaresIt) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/a.sv", "package p; int a; endpackage\n"},
                                  {"/ws/b.sv", "package p; int b; endpackage\n"}},
                                 true);
  EXPECT_EQ(package_member(w, 1, "p", "b")->unit, 2u);
  EXPECT_EQ(package_member(w, 1, "p", "a")->unit, 1u);
  EXPECT_EQ(package_member(w, 1, "p", "neither")->unit, 1u);
  EXPECT_FALSE(package_member(w, 1, "nopkg", "a"));
  // With a build file only the first package is visible.
  WorldBuilder b2;
  const world::World fixed = b2.build({{"/ws/a.sv", "package p; int a; endpackage\n"},
                                       {"/ws/b.sv", "package p; int b; endpackage\n"}});
  EXPECT_EQ(package_member(fixed, 1, "p", "b")->unit, 1u);
}

TEST(ResolveGlobal, UnitLevelImportSeenOnlyByLaterUnitsOfTheSameInvocation) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/pkg.sv", "package p; int shared_v; endpackage\n", 0},
                                  {"/ws/before.sv", "module early; endmodule\n", 0},
                                  {"/ws/imp.sv", "import p::*;\nmodule importer; endmodule\n", 0},
                                  {"/ws/after.sv", "module late; endmodule\n", 0},
                                  {"/ws/other.sv", "module other; endmodule\n", 1}},
                                 false, 2);
  EXPECT_EQ(describe(w, lookup_global(w, 4, "shared_v")), "variable p::shared_v@u1");
  EXPECT_EQ(describe(w, lookup_global(w, 2, "shared_v")), "none");
  EXPECT_EQ(describe(w, lookup_global(w, 5, "shared_v")), "none");
  // The importing unit itself finds it through its root scope's import.
  EXPECT_EQ(describe(w, lookup_name(w, 3, find_item(w, 3, "importer"), "shared_v")), "variable p::shared_v@u1");
}

TEST(ResolveGlobal, UnitScopeNamesOfTheOwnUnitWinAndStdIsLast) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/a.sv", "typedef int t;\nmodule ma; endmodule\n"},
                                  {"/ws/b.sv", "typedef bit t;\nmodule mb; endmodule\n"}});
  EXPECT_EQ(lookup_global(w, 2, "t")->unit, 2u);
  EXPECT_EQ(lookup_global(w, 1, "t")->unit, 1u);
  EXPECT_EQ(describe(w, lookup_global(w, 1, "semaphore")), "class std::semaphore@u0");
}

}  // namespace
}  // namespace zandrel::resolve
