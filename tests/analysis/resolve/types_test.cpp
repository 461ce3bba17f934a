// Typedef walks, member scopes and dimension counts; members through base
// classes (ancestry limits, cycles) and package re-exports.
#include "base/panic.h"
#include "analysis/resolve/fixture.h"

namespace zandrel::resolve {
namespace {

using ast::ItemKind;
using testing::describe;
using testing::find_item;
using testing::WorldBuilder;

// Unit ids start at 1 for the files handed to the builder, so "@u1" is a.sv and "@u2" is b.sv. The
// cases cover a chain that ends in a class or struct, one that ends in a plain type (none), one
// that loops, and forward class declarations.
TEST(ResolveTypes, FollowTypedefChains) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/a.sv", R"(
package p;
  class A; endclass
  typedef A B;
  typedef B C;
  typedef self_t self_t;
  typedef loop_b loop_a;
  typedef loop_a loop_b;
  typedef struct { int f; } s_t;
  typedef int int_t;
  typedef class X;
  class X; endclass
  typedef class lonely;
  typedef class elsewhere;
endpackage
)"},
                                  {"/ws/b.sv", "class elsewhere; endclass\n"}});
  // "C" takes two hops, C to B to A. A forward "typedef class" leads to the class of that name,
  // whether it is in the package (X) or in another file (elsewhere). With no such class the walk
  // stays on the typedef, as for "lonely".
  struct Case {
    std::string_view name;
    std::string expected;
  } cases[] = {
      {"C", "class p::A@u1"},
      {"self_t", "none"},  // a declaration is not visible in its own type
      {"loop_a", "typedef p::loop_a@u1"},  // 32 hops (an even number) come back to the start
      {"s_t", "struct p::s_t::@u1"},
      {"int_t", "none"},
      {"X", "class p::X@u1"},
      {"lonely", "typedef p::lonely@u1"},
      {"elsewhere", "class elsewhere@u2"},
  };
  for (const Case& c : cases) {
    // The kind is passed because "X" names both a forward typedef and a class in the same package,
    // and the walk has to start from the typedef.
    const ast::ItemId t = find_item(w, 1, c.name, ItemKind::Typedef);
    EXPECT_EQ(describe(w, follow_typedef(w, 1, t)), c.expected) << c.name;
  }
  // Checked after all the cases, so the looping pair, which stops at the hop limit, must also have
  // given its depth back.
  EXPECT_EQ(typedef_depth(), 0u);
}

TEST(ResolveTypes, MemberScopesAndDimensions) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/a.sv", R"(
module sub; endmodule
module top;
  typedef int row_t [4];
  typedef row_t grid_t [2];
  int plain;
  struct { int f; } inline_s;
  row_t two [3][5];
  grid_t g;
  sub u_sub();
  task t; endtask
endmodule
)"}});
  EXPECT_EQ(describe(w, member_scope_of(w, 1, find_item(w, 1, "plain"))), "none");
  // The struct has no name of its own, so nothing follows "top::" in the description; an instance,
  // by contrast, leads to the module it instantiates.
  EXPECT_EQ(describe(w, member_scope_of(w, 1, find_item(w, 1, "inline_s"))), "struct top::@u1");
  EXPECT_EQ(describe(w, member_scope_of(w, 1, find_item(w, 1, "u_sub"))), "module sub@u1");
  EXPECT_EQ(describe(w, member_scope_of(w, 1, find_item(w, 1, "t"))), "none");
  EXPECT_EQ(describe(w, member_scope_of(w, 1, find_item(w, 1, "top"))), "module top@u1");
  // Dimensions on the declaration and on its typedefs add up: "two" has [3][5] itself and [4] from
  // row_t, which makes 3.
  EXPECT_EQ(dimension_count(w, 1, find_item(w, 1, "two")), 3u);
  // "g" has none of its own; grid_t gives one and row_t another.
  EXPECT_EQ(dimension_count(w, 1, find_item(w, 1, "g")), 2u);
  EXPECT_EQ(dimension_count(w, 1, find_item(w, 1, "plain")), 0u);
}

// The chain is v, t11, t10 and so on down to t0: 13 declarations with one dimension each. Counting
// stops after eight, v and t11 to t5, so the answer is 8 and not 13. From t2 only t2, t1 and t0
// remain, which is under the limit and counted in full.
TEST(ResolveTypes, DimensionChainCountsEightDeclarations) {
  std::string text = "module m;\ntypedef int t0 [1];\n";
  for (int i = 1; i < 12; ++i) text += "typedef t" + std::to_string(i - 1) + " t" + std::to_string(i) + " [1];\n";
  text += "t11 v [1];\nendmodule\n";
  WorldBuilder b;
  const world::World w = b.build({{"/ws/a.sv", text}});
  EXPECT_EQ(dimension_count(w, 1, find_item(w, 1, "v")), 8u);
  EXPECT_EQ(dimension_count(w, 1, find_item(w, 1, "t2", ItemKind::Typedef)), 3u);
}

// Gives depth + 1 classes in one line of descent, c0 being the root. Each class declares a member
// with its own number, so the member that is found or missed tells how far up a walk went.
std::string deep_hierarchy(int depth) {
  std::string text = "class c0; int m0; endclass\n";
  for (int i = 1; i <= depth; ++i) {
    text += "class c" + std::to_string(i) + " extends c" + std::to_string(i - 1) + "; int m" + std::to_string(i) +
            "; endclass\n";
  }
  return text;
}

TEST(ResolveMembers, AncestryLimit) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/a.sv", deep_hierarchy(40)}});
  const ast::ItemId c40 = find_item(w, 1, "c40");
  // c8 is the 32nd ancestor of c40; c7 the 33rd.
  EXPECT_EQ(describe(w, lookup_member(w, 1, c40, "m8")), "variable c8::m8@u1");
  EXPECT_EQ(describe(w, lookup_member(w, 1, c40, "m7")), "none");
  // The last argument is the depth the walk starts from, and it uses up part of the same limit: m8
  // was found from c40 above, but is one class too far when starting at 1.
  EXPECT_EQ(describe(w, class_member(w, 1, c40, "m8", 1)), "none");  // depth 1 reaches the 31st ancestor only
  EXPECT_EQ(describe(w, class_member(w, 1, c40, "m9", 1)), "variable c9::m9@u1");
  // A start past the limit finds nothing, not even a member that c40 declares itself.
  EXPECT_EQ(describe(w, class_member(w, 1, c40, "m40", 33)), "none");
  // The scope walk from a method body sees inherited members through the same limit.
  EXPECT_EQ(base_class_depth(), 0u);
  EXPECT_EQ(base_memo_size(), 0u);
  // This limit is one step tighter than that of member lookup. A member of the 32nd ancestor is
  // still found, but a chain with 32 extends clauses no longer counts as known.
  EXPECT_TRUE(base_chain_known(w, 1, find_item(w, 1, "c31")));
  EXPECT_FALSE(base_chain_known(w, 1, find_item(w, 1, "c32")));  // 32 classes with an extends clause
}

TEST(ResolveMembers, BaseClassesThroughTypedefsCyclesAndUnknownNames) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/a.sv", R"(
class real_base; int r; endclass
typedef real_base alias_t;
class via_alias extends alias_t; endclass
typedef int not_class_t;
class bad extends not_class_t; endclass
class ping extends pong; int a; endclass
class pong extends ping; int b; endclass
class orphan extends undeclared_base; endclass
class fwd_member; typedef class inner; int inner; endclass
)"}});
  // The extends clause names a typedef, so the base is the class behind it; where the typedef
  // leads to int, as for "bad", there is no base.
  EXPECT_EQ(describe(w, base_class(w, 1, find_item(w, 1, "via_alias"))), "class real_base@u1");
  EXPECT_EQ(describe(w, lookup_member(w, 1, find_item(w, 1, "via_alias"), "r")), "variable real_base::r@u1");
  EXPECT_EQ(describe(w, base_class(w, 1, find_item(w, 1, "bad"))), "none");
  const ast::ItemId ping = find_item(w, 1, "ping");
  EXPECT_EQ(describe(w, base_class(w, 1, ping)), "class pong@u1");
  EXPECT_EQ(describe(w, lookup_member(w, 1, ping, "b")), "variable pong::b@u1");
  // Only a name that neither class declares makes the walk go round the ping and pong cycle, so
  // this line shows that it ends.
  EXPECT_EQ(describe(w, lookup_member(w, 1, ping, "neither")), "none");
  // A chain is known only if it reaches a class without an extends clause; a cycle and an
  // undeclared base both fail that.
  EXPECT_FALSE(base_chain_known(w, 1, ping));
  EXPECT_FALSE(base_chain_known(w, 1, find_item(w, 1, "orphan")));
  EXPECT_TRUE(base_chain_known(w, 1, find_item(w, 1, "real_base")));
  EXPECT_EQ(describe(w, lookup_member(w, 1, find_item(w, 1, "alias_t"), "r")), "variable real_base::r@u1");
  // "inner" is both a forward typedef and a variable in the class, and the variable is the answer.
  EXPECT_EQ(describe(w, lookup_member(w, 1, find_item(w, 1, "fwd_member"), "inner")), "variable fwd_member::inner@u1");
  EXPECT_EQ(base_class_depth(), 0u);
  EXPECT_EQ(base_memo_size(), 0u);
}

// A mixin met twice in one chain is a link each time, bound by its own value
// list; a class that comes back bound by the same list (a parameter whose
// default is its own class) ends the chain.
TEST(ResolveMembers, AMixinMetTwiceIsWalkedAndATrueCycleEnds) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/a.sv", R"(
class bc; int level; endclass
class mx #(type BASE = bc) extends BASE; int hops; endclass
class my #(type BASE = bc) extends BASE; int turns; endclass
class s2 extends mx #(mx #(bc)); endclass
class s3 extends mx #(my #(mx #(bc))); endclass
class selfish #(type BASE = selfish) extends BASE; int own; endclass
class user extends selfish; endclass
)"}});
  // Writes the classes of the chain in order, starting with the class itself, then how the walk
  // stopped: at a class without a base, at a repeated binding, or for another reason.
  const auto chain = [&](const char* name) {
    const std::shared_ptr<const BaseChain> c = base_chain(w, ItemRef{1, find_item(w, 1, name)});
    std::string out;
    for (const ChainLink& link : c->links) out += std::string(world::item(w, link.cls.unit, link.cls.item).name.view()) + " ";
    return out + (c->ended ? "(ended)" : c->again ? "(cycle)" : "(cut)");
  };
  // The outer mx is bound to mx #(bc) and the inner one to bc. The value lists differ, so the
  // second mx is a new link and not a cycle.
  EXPECT_EQ(chain("s2"), "s2 mx mx bc (ended)");
  EXPECT_EQ(chain("s3"), "s3 mx my mx bc (ended)");
  // The default of BASE is selfish with its own defaults, which is the same binding again; it ends
  // the chain and is not listed twice.
  EXPECT_EQ(chain("user"), "user selfish (cycle)");
  const ast::ItemId s2 = find_item(w, 1, "s2");
  EXPECT_EQ(describe(w, lookup_member(w, 1, s2, "level")), "variable bc::level@u1");
  EXPECT_EQ(describe(w, lookup_member(w, 1, find_item(w, 1, "s3"), "level")), "variable bc::level@u1");
  EXPECT_TRUE(base_chain_known(w, 1, s2));
  const ast::ItemId user = find_item(w, 1, "user");
  EXPECT_EQ(describe(w, lookup_member(w, 1, user, "own")), "variable selfish::own@u1");
  EXPECT_EQ(describe(w, lookup_member(w, 1, user, "nothing")), "none");
  EXPECT_FALSE(base_chain_known(w, 1, user));
  EXPECT_EQ(base_class_depth(), 0u);
  EXPECT_EQ(base_memo_size(), 0u);
}

TEST(ResolveMembers, PackageReExports) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/a.sv", R"(
package p1; int x; endpackage
package p2; import p1::x; export p1::x; endpackage
package p3; import p2::*; export *::*; endpackage
package loop_a; import loop_b::*; export loop_b::*; endpackage
package loop_b; import loop_a::*; export loop_a::*; endpackage
)"}});
  // Takes two re-exports: p3 passes on what it imports from p2, and p2 passes on x from p1. The
  // result names the package that declares x.
  EXPECT_EQ(describe(w, lookup_member(w, 1, find_item(w, 1, "p3"), "x")), "variable p1::x@u1");
  EXPECT_EQ(describe(w, lookup_member(w, 1, find_item(w, 1, "p2"), "x")), "variable p1::x@u1");
  // Each loop package re-exports the other and neither declares x, so the search has to stop by
  // itself.
  EXPECT_EQ(describe(w, lookup_member(w, 1, find_item(w, 1, "loop_a"), "x")), "none");
}

TEST(ResolveMembers, NoMemoInsideBaseClassOrTypedefWalks) {
  // A class whose base is named through a typedef: the typedef walk and the
  // base-class walk both look names up; none of those answers is memoised.
  WorldBuilder b;
  const world::World w = b.build({{"/ws/a.sv", R"(
class root_c; endclass
typedef root_c root_t;
class leaf extends root_t; function void f(); endfunction endclass
)"}});
  // The session is open from here, so the memo could take entries; the zero below is due to the
  // walks and not to a closed session.
  session_guard g(w);
  EXPECT_TRUE(base_class(w, 1, find_item(w, 1, "leaf")));
  EXPECT_TRUE(follow_typedef(w, 1, find_item(w, 1, "root_t")));
  EXPECT_EQ(session_memo_size(), 0u);
  // A plain lookup from inside f, outside both walks, does leave one entry.
  EXPECT_TRUE(lookup_name(w, 1, find_item(w, 1, "f"), "root_c"));
  EXPECT_EQ(session_memo_size(), 1u);
}

}  // namespace
}  // namespace zandrel::resolve

namespace zandrel::resolve {
namespace {

TEST(ResolveTypes, CountersAreRestoredWhenAWalkUnwinds) {
  // The typedef and the extends clause name a class of unit 2, whose slot is
  // then emptied: reaching it stops the walk with "unit removed".
  testing::WorldBuilder b;
  world::World w = b.build({{"/ws/a.sv", "typedef far_c alias_t;\nclass near_c extends far_c; endclass\n"},
                            {"/ws/b.sv", "class far_c; endclass\n"}});
  // Only the slot is emptied, after the build, so unit 1 keeps its id and its items can still be
  // found.
  w.units[2] = nullptr;
  session_guard guard(w);
  const ast::ItemId alias = testing::find_item(w, 1, "alias_t");
  const ast::ItemId near_c = testing::find_item(w, 1, "near_c");
  // The exception leaves from the middle of a walk, so the depth must be restored during
  // unwinding; a leftover count would carry over into the next walk.
  EXPECT_THROW(follow_typedef(w, 1, alias), panic::InternalError);
  EXPECT_EQ(typedef_depth(), 0u);
  EXPECT_THROW(base_class(w, 1, near_c), panic::InternalError);
  EXPECT_EQ(base_class_depth(), 0u);
  EXPECT_EQ(base_memo_size(), 0u);
  // Neither exception may close the session, which belongs to the guard in this scope.
  EXPECT_TRUE(session_open());
}

}  // namespace
}  // namespace zandrel::resolve
