// Reference paths (first segment by context kind, member segments, local::,
// this/super, array selects) and out-of-block methods with qualified names.
#include "analysis/resolve/fixture.h"

namespace zandrel::resolve {
namespace {

using ast::ItemKind;
using testing::describe;
using testing::find_item;
using testing::find_row;
using testing::WorldBuilder;

// Builds small worlds from inline SystemVerilog and checks where the resolver sends recorded
// references and out-of-block method bodies. Sources become units numbered from 1 in list order;
// find_row and find_item then pick a row or item by spelling and occurrence, so the order of
// declarations and uses inside a source string is part of each test. Answers are compared either
// as ItemRef pairs of unit and item or as the text from describe, which ends in the unit number
// and reads "none" for an empty answer. The helper turns a whole row into such texts, keeping
// unresolved segments in place so that positions still line up.
std::vector<std::string> segments(const world::World& w, world::UnitId u, ast::ReferenceId row) {
  std::vector<std::string> out;
  for (const OptRef& r : resolve_path_segments(w, u, row)) out.push_back(describe(w, r));
  return out;
}

// Order matters here. The package pk must precede the class pk, because the first of the two is
// the one expected to win. The plain arr.y must precede arr[0].y, because both are recorded under
// the spelling "arr.y" and only their occurrence number tells them apart.
constexpr std::string_view kPaths = R"(
package pk; int px; class pc; static int sx; endclass endpackage
class pk; static int shadow; endclass
interface ifc; logic sig; endinterface
class base_c; int b; function void bf(); endfunction endclass
class cls extends base_c;
  int x;
  struct { int f; } s;
  function void m();
    this.x = local::x;
    super.bf();
    s.f = 0;
  endfunction
endclass
module sub(input logic clk); parameter int W = 1; int inside_v; endmodule
module top;
  typedef struct { int y; } item_t;
  item_t arr [4];
  ifc bus();
  sub #(.W(2)) u1(.clk(bus.sig));
  int v;
  initial begin
    arr.y = 1;
    arr[0].y = 2;
    v = pk::px;
    v = u1.inside_v;
  end
endmodule
)";

TEST(ResolvePaths, SegmentsOfRecordedRows) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/a.sv", std::string(kPaths)}});
  struct Case {
    std::string_view row;
    // One text per segment, in path order. A local:: prefix takes up a segment but denotes no
    // declaration, so local::x expects "none" first and the class member second.
    std::vector<std::string> expected;
  } cases[] = {
      {"this.x", {"class cls@u1", "variable cls::x@u1"}},
      {"local::x", {"none", "variable cls::x@u1"}},
      {"super.bf", {"class base_c@u1", "function base_c::bf@u1"}},
      {"s.f", {"variable cls::s@u1", "field cls::f@u1"}},
      {"arr.y", {"variable top::arr@u1", "none"}},  // one unpacked dimension, no select
      {"bus.sig", {"instance top::bus@u1", "variable ifc::sig@u1"}},
      {"u1.inside_v", {"instance top::u1@u1", "variable sub::inside_v@u1"}},
      {"clk", {"port sub::clk@u1"}},  // named port connection
      {"W", {"parameter sub::W@u1"}},  // named parameter assignment
      {"sub", {"module sub@u1"}},
  };
  for (const Case& c : cases) {
    // find_row returns the first occurrence, so "arr.y" here is the use without a select.
    // Comparing whole vectors also checks the number of segments, so an extra or dropped one fails
    // too.
    EXPECT_EQ(segments(w, 1, find_row(w, 1, c.row)), c.expected) << c.row;
  }
  // arr[0].y: the second row spelled "arr.y" carries the select.
  EXPECT_EQ(segments(w, 1, find_row(w, 1, "arr.y", 1)),
            (std::vector<std::string>{"variable top::arr@u1", "field top::item_t::y@u1"}));
  // The root scope declares both a package and a class named pk: the first
  // entry (the package) is what the walk finds, so pk::px goes through it.
  const ast::ReferenceId pkx = find_row(w, 1, "pk::px");
  EXPECT_EQ(describe(w, resolve_ref_by_index(w, 1, pkx, 0)), "package pk@u1");
  // The path has only indices 0 and 1. An index past the end gives the last segment, so 9 yields
  // px, which lets callers ask for the final target without knowing the length.
  EXPECT_EQ(describe(w, resolve_ref_by_index(w, 1, pkx, 9)), "variable pk::px@u1");
  EXPECT_EQ(describe(w, resolve_ref_by_index(w, 1, find_row(w, 1, "local::x"), 0)), "none");
}

// Unit 1 holds a package cp and unit 2 a class cp, and both declare sx, so the answer shows which
// cp was taken. The expected @u2 means that the class in the unit's own scope is used although the
// package comes earlier in the build.
TEST(ResolvePaths, ScopedNameThroughAVisibleClass) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/a.sv", "package cp; int sx; endpackage\n"},
                                  {"/ws/b.sv", "class cp; static int sx; endclass\nmodule mm; int v; initial v = cp::sx; endmodule\n"}});
  const ast::ReferenceId row = find_row(w, 2, "cp::sx");
  EXPECT_EQ(describe(w, resolve_ref_by_index(w, 2, row, 9)), "variable cp::sx@u2");
}

TEST(ResolvePaths, PackageScopedNamesAndImportRows) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/a.sv", R"(
package pk; int px; endpackage
module mm;
  import pk::px;
  int v;
  initial v = pk::px;
endmodule
)"}});
  // Both the import row and the expression row resolve through the package.
  const ast::ReferenceId import_row = find_row(w, 1, "pk::px");
  EXPECT_EQ(describe(w, resolve_ref_by_index(w, 1, import_row, 1)), "variable pk::px@u1");
  EXPECT_EQ(describe(w, resolve_ref_by_index(w, 1, import_row, 0)), "package pk@u1");
  // Occurrence 1 is the use in the initial block; the import, written earlier in the module, is
  // occurrence 0.
  const ast::ReferenceId expr_row = find_row(w, 1, "pk::px", 1);
  EXPECT_EQ(describe(w, resolve_ref_by_index(w, 1, expr_row, 1)), "variable pk::px@u1");
}

// Every name connected here does exist in sub, so "none" can only come from its kind. L is a
// localparam and clk a port, yet both stand in the parameter list; W is a parameter and plain an
// internal variable, yet both stand in the port list.
TEST(ResolvePaths, NamedConnectionsAcceptOnlyTheirKind) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/a.sv", R"(
module sub(input logic clk); parameter int W = 1; localparam int L = 2; logic plain; endmodule
module top; logic c; sub #(.L(1), .clk(2)) u(.W(c), .plain(c)); endmodule
)"}});
  for (std::string_view name : {"L", "clk", "W", "plain"}) {
    EXPECT_EQ(describe(w, resolve_ref_by_index(w, 1, find_row(w, 1, name), 0)), "none") << name;
  }
}

TEST(ResolveOutOfBlock, BodiesPrototypesAndEnclosingClasses) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/a.sv", R"(
package pkg;
  class D;
    int member;
    extern function void f();
    extern task t();
  endclass
  typedef D C;
  function void C::f();
    int local_v;
    member = 1;
    this.member = 2;
  endfunction
  task D::t(); endtask
  function void pkg::g(); begin : inner end endfunction
  class cls; function void method(); endfunction endclass
endpackage
)"}});
  // Occurrences follow source order: 0 is the extern prototype inside D, 1 the body written after
  // the class.
  const ast::ItemId body = find_item(w, 1, "f", ItemKind::Function, 1);
  const ast::ItemId proto = find_item(w, 1, "f", ItemKind::Function, 0);
  // The body is written as C::f, and C is a typedef of D, so the prefix has to be followed through
  // the typedef to reach the class.
  EXPECT_EQ(describe(w, class_of_method_body(w, 1, body)), "class pkg::D@u1");
  EXPECT_EQ(prototype_of(w, 1, body), (ItemRef{1, proto}));
  EXPECT_EQ(body_of_prototype(w, 1, proto), (ItemRef{1, body}));
  // The body lies in the package, outside D, so member is found only because the walk from a body
  // also enters the class it belongs to.
  EXPECT_EQ(describe(w, lookup_name(w, 1, body, "member")), "variable pkg::D::member@u1");
  EXPECT_EQ(describe(w, resolve_ref_by_index(w, 1, find_row(w, 1, "this.member"), 0)), "class pkg::D@u1");
  EXPECT_EQ(qualified_name(w, 1, body), "pkg::D::f");
  // The body's own name goes through its class, but a name declared inside it follows the lexical
  // parents: local_v sits in f, and f sits directly in pkg, so D does not appear.
  EXPECT_EQ(qualified_name(w, 1, find_item(w, 1, "local_v")), "pkg::f::local_v");
  const ast::ItemId t_proto = find_item(w, 1, "t", ItemKind::Task, 0);
  EXPECT_EQ(body_of_prototype(w, 1, t_proto), (ItemRef{1, find_item(w, 1, "t", ItemKind::Task, 1)}));

  const ast::ItemId g = find_item(w, 1, "g");
  EXPECT_EQ(describe(w, class_of_method_body(w, 1, g)), "none");
  // The prefix in pkg::g names a package, so g has no class and no separate prototype.
  // prototype_of then hands back the item it was given instead of an empty answer.
  EXPECT_EQ(prototype_of(w, 1, g), (ItemRef{1, g}));
  EXPECT_EQ(describe(w, enclosing_class(w, 1, find_item(w, 1, "inner"))), "none");
  const ast::ItemId cls = find_item(w, 1, "cls");
  // A class counts as its own enclosing class.
  EXPECT_EQ(describe(w, enclosing_class(w, 1, cls)), "class pkg::cls@u1");
  EXPECT_EQ(qualified_name(w, 1, find_item(w, 1, "method")), "pkg::cls::method");
  EXPECT_EQ(declaration_key(w, 1, cls).start, world::item(w, 1, cls).name_span.start);
}

TEST(ResolveOutOfBlock, BodyOfAClassInAnotherUnitUsesTheClassScopeNotItsImports) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/cls.sv", R"(
package q; int from_q; endpackage
package p; int from_p; endpackage
import p::*;
class K; extern function void f(); endclass
)"},
                                  {"/ws/body.sv", R"(
import q::*;
function void K::f();
  from_q = 1;
endfunction
)"}},
                                 false);
  // Unit 2 sees K through unit 1's compilation-unit scope names.
  const ast::ItemId body = find_item(w, 2, "f");
  EXPECT_EQ(describe(w, class_of_method_body(w, 2, body)), "class K@u1");
  // From the body the walk goes to K in unit 1 and on to the scopes around K, where p::* is
  // imported. The q::* import beside the body in unit 2 is not consulted, hence "none" for from_q
  // below.
  EXPECT_EQ(describe(w, lookup_name(w, 2, body, "from_p")), "variable p::from_p@u1");
  EXPECT_EQ(describe(w, lookup_name(w, 2, body, "from_q")), "none");
}

}  // namespace
}  // namespace zandrel::resolve

namespace zandrel::resolve {
namespace {

TEST(ResolvePaths, RandomizeArgumentsLookInTheObjectsClassFirst) {
  testing::WorldBuilder b;
  const world::World w = b.build({{"/ws/a.sv", R"(
class pkt; rand int len; rand int kind; endclass
module top;
  int len;
  int only_here;
  pkt p;
  initial begin
    void'(p.randomize() with { len < 5; only_here > 0; });
  end
endmodule
)"}});
  std::vector<std::string> seen;
  const Ast& ast = testing::ast_of(w, 1);
  for (ast::ReferenceId r = 0; r < ast.references.size(); ++r) {
    // Rows outside the with-block, such as the call on p itself, are skipped. The comparison below
    // therefore also proves that exactly two rows carry this context, in source order.
    if (ast.references[r].context != ast::ContextKind::kRandomizeWith) continue;
    seen.push_back(testing::describe(w, resolve_ref_by_index(w, 1, r, 0)));
  }
  // Both pkt and top declare len, and the object's class wins. only_here is missing from pkt, so
  // the lookup falls back to the calling module.
  EXPECT_EQ(seen, (std::vector<std::string>{"variable pkt::len@u1", "variable top::only_here@u1"}));
}

// The bodies are written in the opposite order to the classes. Pairing them by position or by bare
// name would link c1's prototype to c2's body, so only the class prefix gives the right pairs.
TEST(ResolveOutOfBlock, SameNamedBodiesOfTwoClasses) {
  testing::WorldBuilder b;
  const world::World w = b.build({{"/ws/a.sv", R"(
class c1; extern function void run(); endclass
class c2; extern function void run(); endclass
function void c2::run(); endfunction
function void c1::run(); endfunction
)"}});
  using ast::ItemKind;
  const ast::ItemId p1 = testing::find_item(w, 1, "run", ItemKind::Function, 0);
  const ast::ItemId p2 = testing::find_item(w, 1, "run", ItemKind::Function, 1);
  const ast::ItemId body2 = testing::find_item(w, 1, "run", ItemKind::Function, 2);
  const ast::ItemId body1 = testing::find_item(w, 1, "run", ItemKind::Function, 3);
  EXPECT_EQ(body_of_prototype(w, 1, p1), (ItemRef{1, body1}));
  EXPECT_EQ(body_of_prototype(w, 1, p2), (ItemRef{1, body2}));
  EXPECT_EQ(prototype_of(w, 1, body2), (ItemRef{1, p2}));
  EXPECT_FALSE(body_of_prototype(w, 1, body1));  // a body is no prototype
}

}  // namespace
}  // namespace zandrel::resolve

namespace zandrel::resolve {
namespace {

TEST(ResolvePaths, DesignElementNameUsesTheChoiceTableForItsSite) {
  testing::WorldBuilder b;
  const world::World w = b.build({{"/ws/x/m.sv", "module m(input logic a); endmodule\n"},
                                  {"/ws/y/m.sv", "module m(input logic b); endmodule\n"},
                                  {"/ws/z/top.sv", "module top; logic s; m u(.b(s)); endmodule\n"}},
                                 true);
  // Without the site's choice the nearer-or-earlier definition (unit 1) would win.
  EXPECT_EQ(lookup_design_element(w, 3, "m")->unit, 1u);
  // The instance connects .b, a port that only unit 2's m declares. The plain lookup above gives
  // unit 1, whereas resolving the recorded row gives unit 2, and the connection name must then
  // resolve in that same module.
  const OptRef chosen = resolve_ref_by_index(w, 3, testing::find_row(w, 3, "m"), 0);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->unit, 2u);
  EXPECT_EQ(testing::describe(w, resolve_ref_by_index(w, 3, testing::find_row(w, 3, "b"), 0)), "port m::b@u2");
}

}  // namespace
}  // namespace zandrel::resolve
