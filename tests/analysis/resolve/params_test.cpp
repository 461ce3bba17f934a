// Members reached through class type parameters: the type a parameter
// stands for as seen from the class where the use is written, through
// specialisations by position and by name, defaults naming other parameters,
// generic classes passing their own parameters on, and loops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/resolve/fixture.h"

namespace zandrel::resolve {
namespace {

using testing::describe;
using testing::find_row;
using testing::WorldBuilder;

constexpr const char* kLibrary =
    "package lib;\n"
    "  class base_item;\n"
    "    int id;\n"
    "  endclass\n"
    "  class port #(type REQ = base_item, type RSP = REQ);\n"
    "    REQ req;\n"
    "    RSP rsp;\n"
    "    task use_default();\n"
    "      req.id = 0;\n"
    "    endtask\n"
    "  endclass\n"
    "  class registry #(type T = base_item, string NAME = \"<unknown>\");\n"
    "    static function T create(string name = \"\");\n"
    "      return null;\n"
    "    endfunction\n"
    "  endclass\n"
    "  class keeper #(type T);\n"
    "    T held;\n"
    "  endclass\n"
    "endpackage\n";

constexpr const char* kUser =
    "package user;\n"
    "  import lib::*;\n"
    "  class pkt extends base_item;\n"
    "    typedef registry #(pkt, \"pkt\") type_id;\n"
    "    int addr;\n"
    "  endclass\n"
    "  class ack extends base_item;\n"
    "    int status;\n"
    "  endclass\n"
    "  class by_position extends port #(pkt, ack);\n"
    "    task t(); req.addr = rsp.status; endtask\n"
    "  endclass\n"
    "  class by_name extends port #(.REQ(pkt));\n"
    "    task t(); rsp.addr = 1; endtask\n"
    "  endclass\n"
    "  class generic #(type ITEM = base_item) extends port #(ITEM);\n"
    "    task t(); req.id = 2; endtask\n"
    "  endclass\n"
    "  class concrete extends generic #(pkt);\n"
    "    task t(); req.addr = 3; this.rsp.addr = 4; endtask\n"
    "  endclass\n"
    "  class grandchild extends concrete;\n"
    "    task t(); rsp.addr = 5; endtask\n"
    "  endclass\n"
    "  class open_keeper extends keeper;\n"
    "    task t(); held.addr = 6; endtask\n"
    "  endclass\n"
    "  class loop_a #(type T = pkt) extends loop_b #(T);\n"
    "    T x;\n"
    "    task t(); x.addr = 7; endtask\n"
    "  endclass\n"
    "  class loop_b #(type T = ack) extends loop_a #(T);\n"
    "    task t(); x.status = 10; endtask\n"
    "  endclass\n"
    "  typedef port #(ack) ack_port_t;\n"
    "  class watcher;\n"
    "    ack_port_t p;\n"
    "    concrete c;\n"
    "    task t(); p.req.status = 8; c.req.addr = 9; endtask\n"
    "    function int made(); return pkt::type_id::create(\"made\").addr; endfunction\n"
    "  endclass\n"
    "endpackage\n";

TEST(TypeParameterBinding, MembersFollowTheTypeAParameterStandsForWhereTheUseIsWritten) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/lib.sv", kLibrary}, {"/ws/user.sv", kUser}});
  struct Case {
    world::UnitId unit;
    const char* row;
    std::size_t nth;
    const char* expected;
  };
  const std::vector<Case> cases = {
      // Inside the generic class itself the default stands.
      {1, "req.id", 0, "variable lib::base_item::id@u1"},
      // Values by position; RSP given its own value.
      {2, "req.addr", 0, "variable user::pkt::addr@u2"},
      {2, "rsp.status", 0, "variable user::ack::status@u2"},
      // By name; RSP's default names REQ, which the clause binds.
      {2, "rsp.addr", 0, "variable user::pkt::addr@u2"},
      // A generic class passing its parameter on: its own default inside it...
      {2, "req.id", 0, "variable lib::base_item::id@u1"},
      // ...and the value its subclass gives, step by step through each level.
      {2, "req.addr", 1, "variable user::pkt::addr@u2"},
      {2, "this.rsp.addr", 0, "variable user::pkt::addr@u2"},
      {2, "rsp.addr", 1, "variable user::pkt::addr@u2"},
      // No value and no default: nothing, as before.
      {2, "held.addr", 0, "none"},
      // Classes extending each other: the walk ends; the default holds.
      {2, "x.addr", 0, "variable user::pkt::addr@u2"},
      {2, "x.status", 0, "variable user::ack::status@u2"},
      // Through a typedef of a specialisation, and through a member whose
      // class binds the parameter.
      {2, "p.req.status", 0, "variable user::ack::status@u2"},
      {2, "c.req.addr", 0, "variable user::pkt::addr@u2"},
      // What the factory's create of a specialised registry returns.
      {2, "pkt::type_id::create.addr", 0, "variable user::pkt::addr@u2"},
  };
  const session_guard session(w);
  for (const Case& c : cases) {
    const ast::ReferenceId row = find_row(w, c.unit, c.row, c.nth);
    EXPECT_EQ(describe(w, resolve_ref_by_index(w, c.unit, row, SIZE_MAX)), c.expected) << c.row << " #" << c.nth;
  }
}

TEST(TypeParameterBinding, AnswersAreTheSameWithAndWithoutASession) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/lib.sv", kLibrary}, {"/ws/user.sv", kUser}});
  const ast::ReferenceId first = find_row(w, 2, "rsp.addr", 0);
  const ast::ReferenceId chained = find_row(w, 2, "rsp.addr", 1);
  const std::string plain = describe(w, resolve_ref_by_index(w, 2, chained, SIZE_MAX));
  const session_guard session(w);
  // The memo of one view must not answer for another.
  EXPECT_EQ(describe(w, resolve_ref_by_index(w, 2, first, SIZE_MAX)), "variable user::pkt::addr@u2");
  EXPECT_EQ(describe(w, resolve_ref_by_index(w, 2, chained, SIZE_MAX)), plain);
  EXPECT_EQ(plain, "variable user::pkt::addr@u2");
}

}  // namespace
}  // namespace zandrel::resolve
