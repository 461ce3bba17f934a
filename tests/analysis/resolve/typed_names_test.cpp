// Names written inside types and inline constraints: a modport named after
// its interface in a declared type (`virtual bus_if.drv_mp`, a module port,
// a typedef), the two scopes of a `randomize() with` block (`local::`,
// `this`) and a class type parameter used as a scope prefix (`DRV::`).
#include "analysis/resolve/fixture.h"

namespace zandrel::resolve {
namespace {

using testing::describe;
using testing::find_row;
using testing::WorldBuilder;

constexpr const char* kBus = R"(
interface bus_if (input logic clk);
  logic valid;
  typedef logic [7:0] byte_t;
  byte_t data;
  clocking drv_cb @(posedge clk);
    output valid, data;
  endclocking
  modport drv_mp (clocking drv_cb, input clk);
  modport mon_mp (input clk, valid, data);
endinterface : bus_if

module bus_checker (bus_if.mon_mp mon);
  typedef mon.byte_t sample_t;
  sample_t last;
  always @(posedge mon.clk) if (mon.valid) assert (!$isunknown(mon.data));
endmodule : bus_checker
)";

constexpr const char* kAgent = R"(
package agent_pkg;
  typedef virtual bus_if.drv_mp drv_vif_t;

  class registry #(type T = int);
    static function T create(string name);
      return null;
    endfunction
  endclass

  class item;
    rand int unsigned delay;
    rand int unsigned len;
  endclass : item

  class seq_cfg;
    int unsigned max_len = 8;
  endclass

  class seq;
    int unsigned delay = 4;
    seq_cfg cfg;
    item t;
    task body();
      void'(t.randomize() with { delay < local::delay; len <= local::cfg.max_len; this.delay > 0; });
      void'(t.randomize() with { delay == local::this.delay; });
    endtask
  endclass : seq

  class base_driver;
    typedef registry #(base_driver) type_id;
    virtual bus_if.drv_mp vif;
    drv_vif_t alt_vif;
    task run();
      vif.drv_cb.valid <= 1'b1;
      alt_vif.data <= 8'h0;
    endtask
  endclass : base_driver

  class my_driver extends base_driver;
    typedef registry #(my_driver) type_id;
    int unsigned burst;
  endclass : my_driver

  class agent #(type DRV = base_driver);
    DRV drv;
    function void build();
      drv = DRV::type_id::create("drv");
    endfunction
  endclass : agent

  class my_agent extends agent #(my_driver);
    function void build();
      drv = DRV::type_id::create("drv");
    endfunction
  endclass : my_agent
endpackage : agent_pkg
)";

std::vector<std::string> typed_segments(const world::World& w, world::UnitId u, ast::ReferenceId row) {
  std::vector<std::string> out;
  for (const OptRef& r : resolve_path_segments(w, u, row)) out.push_back(describe(w, r));
  return out;
}

struct TypedNames : ::testing::Test {
  WorldBuilder b;
  world::World w = b.build({{"/ws/bus_if.sv", kBus}, {"/ws/agent_pkg.sv", kAgent}});
};

TEST_F(TypedNames, EachSegmentDenotesItsDeclaration) {
  struct Case {
    world::UnitId unit;
    std::string_view row;
    std::size_t nth;
    std::vector<std::string> expected;
  } cases[] = {
      // A modport named in a declared type: the interface, then its modport.
      {1, "bus_if.mon_mp", 0, {"interface bus_if@u1", "modport bus_if::mon_mp@u1"}},
      {2, "bus_if.drv_mp", 0, {"interface bus_if@u1", "modport bus_if::drv_mp@u1"}},  // the typedef
      {2, "bus_if.drv_mp", 1, {"interface bus_if@u1", "modport bus_if::drv_mp@u1"}},  // the class member
      // A type of the interface named through a port of it.
      {1, "mon.byte_t", 0, {"port bus_checker::mon@u1", "typedef bus_if::byte_t@u1"}},
      // Members through a modport-typed handle are the interface's.
      {1, "mon.valid", 0, {"port bus_checker::mon@u1", "variable bus_if::valid@u1"}},
      {2, "vif.drv_cb.valid", 0,
       {"variable agent_pkg::base_driver::vif@u2", "clocking block bus_if::drv_cb@u1",
        "variable bus_if::drv_cb::valid@u1"}},
      {2, "alt_vif.data", 0, {"variable agent_pkg::base_driver::alt_vif@u2", "variable bus_if::data@u1"}},
      // Inside the with-block: plain names and `this.` are the randomized
      // object's, `local::` names the caller's.
      {2, "delay", 0, {"variable agent_pkg::item::delay@u2"}},
      {2, "local::delay", 0, {"none", "variable agent_pkg::seq::delay@u2"}},
      {2, "local::cfg.max_len", 0,
       {"none", "variable agent_pkg::seq::cfg@u2", "variable agent_pkg::seq_cfg::max_len@u2"}},
      {2, "this.delay", 0, {"class agent_pkg::item@u2", "variable agent_pkg::item::delay@u2"}},
      {2, "local::this.delay", 0, {"none", "class agent_pkg::seq@u2", "variable agent_pkg::seq::delay@u2"}},
      // A type parameter as a scope prefix: the default inside the generic
      // class, the bound type where a subclass binds it.
      {2, "DRV::type_id::create", 0,
       {"type parameter agent_pkg::agent::DRV@u2", "typedef agent_pkg::base_driver::type_id@u2",
        "function agent_pkg::registry::create@u2"}},
      {2, "DRV::type_id::create", 1,
       {"type parameter agent_pkg::agent::DRV@u2", "typedef agent_pkg::my_driver::type_id@u2",
        "function agent_pkg::registry::create@u2"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(typed_segments(w, c.unit, find_row(w, c.unit, c.row, c.nth)), c.expected) << c.row << " #" << c.nth;
}

TEST_F(TypedNames, DeclaredTypesThroughAModportAreTheInterface) {
  const ast::ItemId vif = testing::find_item(w, 2, "vif", ast::ItemKind::Variable);
  const ast::ItemId alias = testing::find_item(w, 2, "drv_vif_t", ast::ItemKind::Typedef);
  const ast::ItemId port = testing::find_item(w, 1, "mon", ast::ItemKind::Port);
  EXPECT_EQ(describe(w, member_scope_of(w, 2, vif)), "interface bus_if@u1");
  EXPECT_EQ(describe(w, follow_typedef(w, 2, alias)), "interface bus_if@u1");
  EXPECT_EQ(describe(w, member_scope_of(w, 1, port)), "interface bus_if@u1");
}

// A prefix resting on the default of the generic class's own parameter is a
// guess; where a subclass binds the parameter it is not.
TEST_F(TypedNames, ATypeParameterPrefixSaysWhenItIsGuessed) {
  const ast::ReferencePath& generic = testing::ast_of(w, 2).references[find_row(w, 2, "DRV::type_id::create", 0)];
  const ast::ReferencePath& bound = testing::ast_of(w, 2).references[find_row(w, 2, "DRV::type_id::create", 1)];
  const RowScope in_generic = row_member_scope_checked(w, 2, generic, 1);
  const RowScope in_subclass = row_member_scope_checked(w, 2, bound, 1);
  EXPECT_EQ(describe(w, in_generic.scope), "class agent_pkg::registry@u2");
  EXPECT_TRUE(in_generic.guessed);
  EXPECT_EQ(describe(w, in_subclass.scope), "class agent_pkg::registry@u2");
  EXPECT_FALSE(in_subclass.guessed);
}

}  // namespace
}  // namespace zandrel::resolve
