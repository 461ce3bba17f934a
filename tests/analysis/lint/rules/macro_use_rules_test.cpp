// The rules on UVM macro uses and transaction classes: field macros in
// components, the uvm_do family, `uvm_declare_p_sequencer, and classes
// extending uvm_transaction. Only the UVM library's macros and classes count;
// the project's own ones of the same names never do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/lint/rules/rules.h"
#include "uvm_rules_fixture.h"

namespace zandrel::rules {
namespace {

using lint::testing::uvm_rule_run;
using lint::testing::UvmTestbench;
using Lines = std::vector<std::string>;

// A file that redefines the UVM macro names as the project's own and uses
// them; none of the rules reports it.
constexpr std::string_view kMacroOwnDefines = R"sv(`include "uvm_macros.svh"
`define uvm_field_int(ARG, FLAG = 0) if (FLAG) ARG = ARG;
`define uvm_do_with(ITEM, CONSTRAINTS) begin end
`define uvm_declare_p_sequencer(SEQUENCER) SEQUENCER p_sequencer;

package own_pkg;
  import uvm_pkg::*;

  class own_drv extends uvm_driver #(uvm_sequence_item);
    int unsigned depth;
    `uvm_component_utils_begin(own_drv)
      `uvm_field_int(depth)
    `uvm_component_utils_end

    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction : new
  endclass : own_drv

  class own_seq extends uvm_sequence #(uvm_sequence_item);
    `uvm_object_utils(own_seq)
    `uvm_declare_p_sequencer(uvm_sequencer)

    function new(string name = "own_seq");
      super.new(name);
    endfunction : new

    task body();
      `uvm_do_with(req, { 1; })
    endtask : body
  endclass : own_seq
endpackage : own_pkg
)sv";

// fld_item carries a field macro but is a sequence item, not a component, so the rule leaves it
// alone. fld_drv becomes a component through uvm_driver and has two field macros, one finding
// each. lost_drv extends a class that no source of the test declares, so whether it is a component
// cannot be decided.
constexpr std::string_view kFieldPkg = R"sv(`include "uvm_macros.svh"
package fld_pkg;
  import uvm_pkg::*;

  class fld_item extends uvm_sequence_item;
    rand bit [7:0] len;
    `uvm_object_utils_begin(fld_item)
      `uvm_field_int(len, UVM_DEFAULT)
    `uvm_object_utils_end

    function new(string name = "fld_item");
      super.new(name);
    endfunction : new
  endclass : fld_item

  class fld_drv #(int W = 8) extends uvm_driver #(fld_item);
    int unsigned depth;
    string mode;
    `uvm_component_param_utils_begin(fld_drv #(W))
      `uvm_field_int(depth, UVM_DEFAULT)
      `uvm_field_string(mode, UVM_DEFAULT)
    `uvm_component_utils_end

    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction : new
  endclass : fld_drv

  class lost_drv extends fld_missing_base;
    int unsigned depth;
    `uvm_component_utils_begin(lost_drv)
      `uvm_field_int(depth)
    `uvm_component_utils_end
  endclass : lost_drv
endpackage : fld_pkg
)sv";

// Whether a field macro is reported depends on what the enclosing class descends from, not on the
// registration macro around it: lost_drv uses `uvm_component_utils_begin and still counts as
// undecided.
TEST(FieldMacrosInComponent, ComponentsByAncestry) {
  const UvmTestbench tb(
      {{"/ws/tb/fld_pkg.sv", std::string(kFieldPkg)}, {"/ws/tb/own_pkg.sv", std::string(kMacroOwnDefines)}});
  // Each line starts with the macro use as written, arguments included. That tells the two depth
  // fields apart: `uvm_field_int(depth, UVM_DEFAULT) is the one in fld_drv, and
  // `uvm_field_int(depth) in the "?" line is the one in lost_drv. An ancestry that breaks off
  // gives an unknown, never a finding.
  EXPECT_EQ(uvm_rule_run(tb.w, tb.file("/ws/tb/fld_pkg.sv"), 2, "field-macros-in-component"),
            (Lines{"`uvm_field_int(depth, UVM_DEFAULT): `uvm_field_int in component fld_drv: field macros make "
                   "components read the config db implicitly",
                   "`uvm_field_string(mode, UVM_DEFAULT): `uvm_field_string in component fld_drv: field macros make "
                   "components read the config db implicitly",
                   "? class ancestry at `uvm_field_int(depth)"}));
  // own_drv is a real component with a field macro, so ancestry alone would report it. The list
  // stays empty because its `uvm_field_int comes from the file's own `define.
  EXPECT_EQ(uvm_rule_run(tb.w, tb.file("/ws/tb/own_pkg.sv"), 3, "field-macros-in-component"), Lines{});
}

// do_seq::body uses four macros of the family and `uvm_do_something, which only shares the start
// of the name. The module at the end has a fifth use outside any class, written over two lines, so
// the expected text has to keep the line break and the blanks after it.
constexpr std::string_view kDoPkg = R"sv(`include "uvm_macros.svh"
`include "uvm_extra_defines.svh"

package do_pkg;
  import uvm_pkg::*;

  class do_item extends uvm_sequence_item;
    `uvm_object_utils(do_item)
    rand bit [7:0] len;

    function new(string name = "do_item");
      super.new(name);
    endfunction : new
  endclass : do_item

  class do_seq extends uvm_sequence #(do_item);
    `uvm_object_utils(do_seq)

    do_seq sub;

    function new(string name = "do_seq");
      super.new(name);
    endfunction : new

    task body();
      `uvm_do_with(req, { len inside {[1:4]}; })
      `uvm_send_pri(req, 100)
      `uvm_do_seq(sub, m_sequencer)
      `uvm_rand_send_pri_with(req, 10, { len > 0; })
      `uvm_do_something(req)
    endtask : body
  endclass : do_seq
endpackage : do_pkg

module do_harness;
  import uvm_pkg::*;
  import do_pkg::*;

  do_item req;

  initial begin
    `uvm_do_with(req,
                 { len == 2; })
  end
endmodule : do_harness
)sv";

// The body of `uvm_do_something is itself a `uvm_do, and its name starts with uvm_do. Its use in
// do_pkg.sv must still give nothing, so a rule that compared name beginnings, or looked into the
// expansion, would fail here.
TEST(UvmDoMacros, TheEighteenNamesInAndOutsideClasses) {
  // A library macro whose name only starts like the family's.
  const UvmTestbench tb({{"/ws/uvm/uvm_extra_defines.svh", "`define uvm_do_something(ITEM) `uvm_do(ITEM)\n", false},
                         {"/ws/tb/do_pkg.sv", std::string(kDoPkg)},
                         {"/ws/tb/own_pkg.sv", std::string(kMacroOwnDefines)}},
                        "  `include \"uvm_extra_defines.svh\"\n");
  // The advice is the same for each macro of the family, so only the macro's name, without
  // arguments, varies between the use and this tail.
  const std::string tail = ": write create, start_item, randomize (checked) and finish_item explicitly";
  // uvm_do_something is no name of the family.
  EXPECT_EQ(uvm_rule_run(tb.w, tb.file("/ws/tb/do_pkg.sv"), 2, "uvm-do-macros"),
            (Lines{"`uvm_do_with(req, { len inside {[1:4]}; }): `uvm_do_with" + tail,
                   "`uvm_send_pri(req, 100): `uvm_send_pri" + tail,
                   "`uvm_do_seq(sub, m_sequencer): `uvm_do_seq" + tail,
                   "`uvm_rand_send_pri_with(req, 10, { len > 0; }): `uvm_rand_send_pri_with" + tail,
                   "`uvm_do_with(req,\n                 { len == 2; }): `uvm_do_with" + tail}));
  // own_seq calls `uvm_do_with inside a class derived from uvm_sequence, the very place where the
  // library's macro is reported. Only the origin of the macro differs.
  EXPECT_EQ(uvm_rule_run(tb.w, tb.file("/ws/tb/own_pkg.sv"), 3, "uvm-do-macros"), Lines{});
}

// The sequencer type is declared in the same package and both sequences are otherwise ordinary, so
// nothing but the macro use itself can cause the findings.
TEST(PSequencer, EveryUseOfTheLibraryMacro) {
  const UvmTestbench tb({{"/ws/tb/seq_pkg.sv", R"sv(`include "uvm_macros.svh"
package seq_pkg;
  import uvm_pkg::*;

  class bus_sequencer extends uvm_sequencer #(uvm_sequence_item);
    `uvm_component_utils(bus_sequencer)

    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction : new
  endclass : bus_sequencer

  class reset_seq extends uvm_sequence #(uvm_sequence_item);
    `uvm_object_utils(reset_seq)
    `uvm_declare_p_sequencer(bus_sequencer)

    function new(string name = "reset_seq");
      super.new(name);
    endfunction : new
  endclass : reset_seq

  class burst_seq extends uvm_sequence #(uvm_sequence_item);
    `uvm_object_utils(burst_seq)
    `uvm_declare_p_sequencer(bus_sequencer)

    function new(string name = "burst_seq");
      super.new(name);
    endfunction : new
  endclass : burst_seq
endpackage : seq_pkg
)sv"},
                         {"/ws/tb/own_pkg.sv", std::string(kMacroOwnDefines)}});
  const std::string finding = ": `uvm_declare_p_sequencer ties the sequence to one sequencer type";
  // The two lines are equal because both sequences name the same sequencer. Both must appear: a
  // rule that dropped findings with the same text, or stopped after the first class, would fail.
  EXPECT_EQ(uvm_rule_run(tb.w, tb.file("/ws/tb/seq_pkg.sv"), 2, "p-sequencer"),
            (Lines{"`uvm_declare_p_sequencer(bus_sequencer)" + finding,
                   "`uvm_declare_p_sequencer(bus_sequencer)" + finding}));
  // The file's own macro also declares a member called p_sequencer in a sequence, yet the rule
  // looks at where the macro was defined and not at what it declares.
  EXPECT_EQ(uvm_rule_run(tb.w, tb.file("/ws/tb/own_pkg.sv"), 3, "p-sequencer"), Lines{});
}

// The classes reach uvm_transaction in different ways: by the imported name (my_txn), by a scoped
// name (scoped_txn), through a project class (my_item) and through uvm_sequence_item (good_item).
// `txn_class(macro) pastes together the name macro_txn, and one more class comes from an included
// file.
constexpr std::string_view kMacroTxnPkg = R"sv(`include "uvm_macros.svh"
`define txn_class(NAME) class NAME``_txn extends uvm_transaction; endclass

package txn_pkg;
  import uvm_pkg::*;

  class my_txn extends uvm_transaction;
    function new(string name = "my_txn");
      super.new(name);
    endfunction : new
  endclass : my_txn

  // Derived from the project's transaction: only the direct base counts.
  class my_item extends my_txn;
    function new(string name = "my_item");
      super.new(name);
    endfunction : new
  endclass : my_item

  class scoped_txn extends uvm_pkg::uvm_transaction;
  endclass : scoped_txn

  class good_item extends uvm_sequence_item;
  endclass : good_item

  `txn_class(macro)
  `include "txn_more.svh"
endpackage : txn_pkg
)sv";

// The base is judged by the class that its name resolves to, so the imported and the scoped
// spelling give the same message, while an equal name in another package gives none.
TEST(ExtendsUvmTransaction, DirectBaseFromUvmPkgOnly) {
  // txn_more.svh has no import of its own. It is included inside txn_pkg after the import of
  // uvm_pkg, which is what makes its uvm_transaction the library's class.
  const UvmTestbench tb({{"/ws/tb/txn_more.svh", "class included_txn extends uvm_transaction;\nendclass\n", false},
                         {"/ws/tb/txn_pkg.sv", std::string(kMacroTxnPkg)},
                         {"/ws/tb/proj_pkg.sv", R"sv(package proj_pkg;
  // The project's own class of that name, outside uvm_pkg.
  class uvm_transaction;
  endclass : uvm_transaction

  class proj_txn extends uvm_transaction;
  endclass : proj_txn
endpackage : proj_pkg
)sv"}});
  // The class whose name a macro makes and the one declared in the included file are not examined here.
  EXPECT_EQ(uvm_rule_run(tb.w, tb.file("/ws/tb/txn_pkg.sv"), 2, "extends-uvm-transaction"),
            (Lines{"my_txn: my_txn extends uvm_transaction: extend uvm_sequence_item",
                   "scoped_txn: scoped_txn extends uvm_transaction: extend uvm_sequence_item"}));
  // The included class is reported when its own file is linted, and it is absent from the result
  // of the including package above, so one declaration does not show up under two files.
  EXPECT_EQ(uvm_rule_run(tb.w, tb.file("/ws/tb/txn_more.svh"), 2, "extends-uvm-transaction"),
            (Lines{"included_txn: included_txn extends uvm_transaction: extend uvm_sequence_item"}));
  // proj_pkg does not import uvm_pkg, so the base of proj_txn is the class declared just above it.
  // Comparing the name alone would report it.
  EXPECT_EQ(uvm_rule_run(tb.w, tb.file("/ws/tb/proj_pkg.sv"), 3, "extends-uvm-transaction"), Lines{});
}

}  // namespace
}  // namespace zandrel::rules
