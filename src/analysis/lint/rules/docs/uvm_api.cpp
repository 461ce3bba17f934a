// The documentation texts of the UVM API rules (deprecated API, internal
// members), the macro-use rules (field macros, the uvm_do family,
// p_sequencer, uvm_transaction) and the reporting and sequence rules
// (direct report calls, message IDs, objections, default sequences).
#include "analysis/lint/rules/docs/texts.h"

namespace zandrel::docs {

namespace {

// The include stands outside the package because macros are plain text that importing uvm_pkg
// doesn't bring in. In the good example the context this and the name "agent" together form the
// path of the child. The type parameter is part of the match, so a value set as uvm_bitstream_t
// isn't found by a get with another type. Setting it in the parent's build_phase is early enough,
// since UVM builds from the top down and the agent's own build_phase runs later. A project's own
// function of a listed name is left alone, so the name by itself doesn't make a finding.
constexpr std::string_view kDocUvmDeprecatedApi = R"md(## What it finds

A name or macro of the UVM library that UVM 1.2 deprecated and IEEE 1800.2 removed: the
`set_config_*` and `get_config_*` methods of `uvm_component` and the package-level `set_config_*`
functions, `print_config_settings`, `global_stop_request`, `uvm_root::stop_request`,
`set_global_timeout`, `set_global_stop_timeout`, `uvm_test_done`, `starting_phase` of
`uvm_sequence_base`, and the macros `` `uvm_sequence_utils ``, `` `uvm_sequencer_utils ``,
`` `uvm_sequencer_param_utils `` (with their `_begin` forms) and those of the old sequence library.
The message names what to use instead.

## Why

Code that uses them does not compile with a current UVM library, nor with UVM 1.2 built with
`+define+UVM_NO_DEPRECATED`; the replacements work with every UVM version since 1.2.

## Example

```systemverilog bad
`include "uvm_macros.svh"
package bus_env_pkg;
  import uvm_pkg::*;

  class bus_env extends uvm_env;
    `uvm_component_utils(bus_env)

    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction

    function void build_phase(uvm_phase phase);
      super.build_phase(phase);
      set_config_int("agent", "is_active", UVM_ACTIVE);
    endfunction
  endclass
endpackage
```

```systemverilog good
`include "uvm_macros.svh"
package bus_env_pkg;
  import uvm_pkg::*;

  class bus_env extends uvm_env;
    `uvm_component_utils(bus_env)

    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction

    function void build_phase(uvm_phase phase);
      super.build_phase(phase);
      uvm_config_db #(uvm_bitstream_t)::set(this, "agent", "is_active", UVM_ACTIVE);
    endfunction
  endclass
endpackage
```

## Not reported

The project's own declarations and macros of these names. A name that does not resolve is counted
under "unresolved name"; a file included twice without an include guard is not checked and is
counted under "repeated inclusion".
)md";

// The good example replaces the field with get_depth(), which gives the position in the chain of
// parent sequences: 1 for a top-level one and 2 for its child. The prefix m_ is not enough for a
// finding, because the member must also belong to a UVM library class; a project class may use the
// prefix freely. The exception for m_sequencer has to stay in step with the rule, since many
// sequences refer to that member by name.
constexpr std::string_view kDocUvmInternalMember = R"md(## What it finds

A reference to a member of a UVM library class whose name starts with `m_`, such as `m_depth` of
`uvm_sequence_item`. `m_sequencer` is documented and not reported.

## Why

Members whose names start with `m_` are UVM's internals: they are renamed, retyped or removed
between UVM versions without notice. UVM's documented methods give the same information in a
form that stays (style guide FAC-11).

## Example

```systemverilog bad
`include "uvm_macros.svh"
package bus_pkg;
  import uvm_pkg::*;

  class bus_item extends uvm_sequence_item;
    `uvm_object_utils(bus_item)
    rand bit [31:0] data;

    function new(string name = "bus_item");
      super.new(name);
    endfunction

    function string convert2string();
      return $sformatf("depth %0d: data=%0h", m_depth, data);
    endfunction
  endclass
endpackage
```

```systemverilog good
`include "uvm_macros.svh"
package bus_pkg;
  import uvm_pkg::*;

  class bus_item extends uvm_sequence_item;
    `uvm_object_utils(bus_item)
    rand bit [31:0] data;

    function new(string name = "bus_item");
      super.new(name);
    endfunction

    function string convert2string();
      return $sformatf("depth %0d: data=%0h", get_depth(), data);
    endfunction
  endclass
endpackage
```

## Not reported

The project's own `m_` members, UVM's package-level `m_` names, and names that do not resolve.
)md";

// The example uses UVM_HIGH (300) so that the difference shows at the default verbosity of
// UVM_MEDIUM (200). The macro compares the two first and skips $sformatf, while the direct call
// formats the string and then has it filtered out. Calls that come from the macros must be exempt,
// because the macros end in the same methods and every use of them would otherwise be a finding.
// The good line has no semicolon: the macro expands to a complete block, and a semicolon after it
// would add an empty statement, which breaks an if with an else.
constexpr std::string_view kDocDirectReportCall = R"md(## What it finds

A call, written in the file, of UVM's `uvm_report_info`, `uvm_report_warning`, `uvm_report_error`
or `uvm_report_fatal`. The calls that the report macros make are not reported, nor the project's
own methods of these names.

## Why

The report macros first ask whether the message would be shown and build it only then; a direct
call builds the message, with its formatting, every time, even when the verbosity filters it out
(style guide FAC-9). The macros also add the file and line to the report.

## Example

```systemverilog bad
`include "uvm_macros.svh"
package bus_pkg;
  import uvm_pkg::*;

  class bus_driver extends uvm_driver #(uvm_sequence_item);
    `uvm_component_utils(bus_driver)

    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction

    task run_phase(uvm_phase phase);
      uvm_report_info("DRV", $sformatf("%s started", get_full_name()), UVM_HIGH);
    endtask
  endclass
endpackage
```

```systemverilog good
`include "uvm_macros.svh"
package bus_pkg;
  import uvm_pkg::*;

  class bus_driver extends uvm_driver #(uvm_sequence_item);
    `uvm_component_utils(bus_driver)

    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction

    task run_phase(uvm_phase phase);
      `uvm_info("DRV", $sformatf("%s started", get_full_name()), UVM_HIGH)
    endtask
  endclass
endpackage
```
)md";

// get_name() returns just the last part of the hierarchical name, so a monitor at
// uvm_test_top.env.mon would use the ID "mon", and so would a monitor of that name in another
// environment. A fixed ID such as "MON_COUNT" is the same for every instance and can be named in a
// verbosity setting before the testbench is built. Only the call is marked, not the whole macro,
// as only the first argument has to change. Wrapping the call in parentheses keeps the finding,
// but joining it with other text, as in {get_name(), "_CNT"}, ends it.
constexpr std::string_view kDocMessageIdGetName = R"md(## What it finds

A UVM report macro (`` `uvm_info ``, `` `uvm_warning ``, `` `uvm_error ``, `` `uvm_fatal `` and
their `_context` forms) whose message ID is a call of `get_name()`, also through `this.`, `super.`
or a member (`m_env.get_name()`) and inside parentheses. The finding covers the call.

## Why

The instance name depends on where the class is instantiated and is already in the message
header. An ID should be static and say what the message is about, so that it can be filtered,
counted and searched for (style guide MSG-2).

## Example

```systemverilog bad
`include "uvm_macros.svh"
package bus_pkg;
  import uvm_pkg::*;

  class bus_monitor extends uvm_monitor;
    `uvm_component_utils(bus_monitor)
    int unsigned count;

    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction

    function void report_phase(uvm_phase phase);
      `uvm_info(get_name(), $sformatf("%0d transfers seen", count), UVM_LOW)
    endfunction
  endclass
endpackage
```

```systemverilog good
`include "uvm_macros.svh"
package bus_pkg;
  import uvm_pkg::*;

  class bus_monitor extends uvm_monitor;
    `uvm_component_utils(bus_monitor)
    int unsigned count;

    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction

    function void report_phase(uvm_phase phase);
      `uvm_info("MON_COUNT", $sformatf("%0d transfers seen", count), UVM_LOW)
    endfunction
  endclass
endpackage
```

## Not reported

`get_type_name()`, `get_full_name()`, and IDs that only contain `get_name()`, such as a
concatenation with a text.
)md";

// The description is the second parameter, after the object and before the count, and it defaults
// to an empty text. So "raise_objection(this)" and "raise_objection(this, , 2)" both lack one, and
// so does ".description("")". The example raises before its first delay because a run phase
// without any objection can end at time 0, before the 100ns have passed. Each raise needs its
// matching drop, or the phase stays open. The two descriptions in the good example differ, so a
// trace tells what was being waited for and what ended the wait.
constexpr std::string_view kDocObjectionWithoutDescription = R"md(## What it finds

A call of `raise_objection` or `drop_objection` of UVM's `uvm_objection` or `uvm_phase` that passes
no description: the argument is left out, empty, or the empty text `""`, by position or as
`.description(...)`.

## Why

The description is what `+UVM_OBJECTION_TRACE` prints for each raise and drop; without it a test
that hangs on an objection does not say who holds it (style guide OBJ-4).

## Example

```systemverilog bad
`include "uvm_macros.svh"
package bus_test_pkg;
  import uvm_pkg::*;

  class bus_test extends uvm_test;
    `uvm_component_utils(bus_test)

    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction

    task run_phase(uvm_phase phase);
      phase.raise_objection(this);
      #100ns;
      phase.drop_objection(this);
    endtask
  endclass
endpackage
```

```systemverilog good
`include "uvm_macros.svh"
package bus_test_pkg;
  import uvm_pkg::*;

  class bus_test extends uvm_test;
    `uvm_component_utils(bus_test)

    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction

    task run_phase(uvm_phase phase);
      phase.raise_objection(this, "waiting for the bus to settle");
      #100ns;
      phase.drop_objection(this, "bus settled");
    endtask
  endclass
endpackage
```

## Not reported

A description held in a variable or built by an expression, the methods of other classes (also
those that a project's objection class declares itself), and calls whose argument list does not
close.
)md";

// The bad example shows why such a setting is hard to follow: the path is a string that includes
// the phase name, and one that matches no sequencer starts nothing and raises no error. In the
// good example the objection is raised before start() and dropped after it. start() returns only
// when the sequence has finished, so this order keeps the phase open for the whole stimulus. The
// deprecated set_config calls are left to the rule uvm-deprecated-api to avoid two findings for
// one line. The text names that rule by its ID, so a rename of the row in the table below has to
// be repeated here.
constexpr std::string_view kDocDefaultSequence = R"md(## What it finds

A `set` of UVM's `uvm_config_db` or `uvm_resource_db` whose field name is the text
`"default_sequence"`, given by position or by name. The finding covers the text.

## Why

A default sequence starts stimulus from configuration, out of sight of the test that should run
it; which sequence runs, and when the test may end, is then decided elsewhere. Start sequences
explicitly from the test (style guide SEQ-11).

## Example

```systemverilog bad
`include "uvm_macros.svh"
package bus_test_pkg;
  import uvm_pkg::*;

  class bus_seq extends uvm_sequence #(uvm_sequence_item);
    `uvm_object_utils(bus_seq)

    function new(string name = "bus_seq");
      super.new(name);
    endfunction
  endclass

  class bus_test extends uvm_test;
    `uvm_component_utils(bus_test)

    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction

    function void build_phase(uvm_phase phase);
      super.build_phase(phase);
      uvm_config_db #(uvm_object_wrapper)::set(this, "env.agent.sequencer.run_phase",
                                               "default_sequence", bus_seq::get_type());
    endfunction
  endclass
endpackage
```

```systemverilog good
`include "uvm_macros.svh"
package bus_test_pkg;
  import uvm_pkg::*;

  class bus_seq extends uvm_sequence #(uvm_sequence_item);
    `uvm_object_utils(bus_seq)

    function new(string name = "bus_seq");
      super.new(name);
    endfunction
  endclass

  class bus_test extends uvm_test;
    `uvm_component_utils(bus_test)
    uvm_sequencer #(uvm_sequence_item) sequencer;

    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction

    task run_phase(uvm_phase phase);
      bus_seq seq = bus_seq::type_id::create("seq");
      phase.raise_objection(this, "running bus_seq");
      seq.start(sequencer);
      phase.drop_objection(this, "bus_seq done");
    endtask
  endclass
endpackage
```

## Not reported

A field name held in a variable or built at run time, and the deprecated `set_config_*` calls
(see uvm-deprecated-api).
)md";

// Only the direct base class counts. If a extends uvm_transaction and b extends a, then a is the
// one finding, and changing its base corrects b as well. The example changes nothing but the name
// of the base: uvm_sequence_item is itself derived from uvm_transaction, so what the class used
// before is still there, and the constructor with its single name argument still fits. The reason
// is one of types, since start_item() takes a uvm_sequence_item and a class derived from
// uvm_transaction directly doesn't convert to it.
constexpr std::string_view kDocExtendsUvmTransaction = R"md(## What it finds

A class declared in the file whose direct base class is UVM's `uvm_transaction`. Classes that a
macro makes and a project's own class named `uvm_transaction` are not examined.

## Why

Sequencers, drivers and sequences work with `uvm_sequence_item`, which extends `uvm_transaction`
with what they need; a transaction derived from `uvm_transaction` directly cannot be sent
through a sequence (style guide TRN-1).

## Example

```systemverilog bad
`include "uvm_macros.svh"
package bus_pkg;
  import uvm_pkg::*;

  class bus_txn extends uvm_transaction;
    `uvm_object_utils(bus_txn)
    rand bit [31:0] data;

    function new(string name = "bus_txn");
      super.new(name);
    endfunction
  endclass
endpackage
```

```systemverilog good
`include "uvm_macros.svh"
package bus_pkg;
  import uvm_pkg::*;

  class bus_txn extends uvm_sequence_item;
    `uvm_object_utils(bus_txn)
    rand bit [31:0] data;

    function new(string name = "bus_txn");
      super.new(name);
    endfunction
  endclass
endpackage
```
)md";

// In the bad example the lookup happens with no build_phase in sight: the inherited one calls
// apply_config_settings, which goes through the fields the macros registered. The good example
// drops the begin and end forms of the utility macro, as no field is left to list between them,
// and asks for the value itself. get() returns 0 when there is no entry and leaves max_delay as it
// was, which for an int is 0, so the fallback of 4 has to be set in that branch. The same macros
// in a sequence item are accepted, because items have no build_phase that reads the configuration.
constexpr std::string_view kDocFieldMacrosInComponent = R"md(## What it finds

A use of a UVM field macro (`` `uvm_field_int ``, `` `uvm_field_object `` and the others whose
names start with `uvm_field_`) in a class derived from `uvm_component`. Field macros in objects
and sequence items are not reported. The finding covers the whole macro call.

## Why

Field macros in a component make `apply_config_settings` read the configuration database for
every field behind the scenes, in `build_phase`, for fields the component never asked for. The
style guide wants configuration read explicitly, where it is used (style guide FAC-4).

## Example

```systemverilog bad
`include "uvm_macros.svh"
package bus_pkg;
  import uvm_pkg::*;

  class bus_driver extends uvm_driver #(uvm_sequence_item);
    int max_delay;

    `uvm_component_utils_begin(bus_driver)
      `uvm_field_int(max_delay, UVM_DEFAULT)
    `uvm_component_utils_end

    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction
  endclass
endpackage
```

```systemverilog good
`include "uvm_macros.svh"
package bus_pkg;
  import uvm_pkg::*;

  class bus_driver extends uvm_driver #(uvm_sequence_item);
    `uvm_component_utils(bus_driver)
    int max_delay;

    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction

    function void build_phase(uvm_phase phase);
      super.build_phase(phase);
      if (!uvm_config_db #(int)::get(this, "", "max_delay", max_delay))
        max_delay = 4;
    endfunction
  endclass
endpackage
```

## Not reported

A class whose base classes cannot be followed is counted under "class ancestry".
)md";

// The good example spells out what the macro does, and the order matters. start_item() waits until
// the sequencer grants the item, so randomizing after it picks the values as late as possible.
// finish_item() hands the item over and waits for the driver to complete it. It runs even after a
// failed randomization, because the grant has already been given and the driver is waiting for an
// item. The constraint allows len from 0 to 7, as this bus_item has no constraint of its own. req
// needs no declaration, since uvm_sequence provides it with the type bus_item. The error macro
// stands as the only statement of the if and needs neither a semicolon nor a begin and end.
constexpr std::string_view kDocUvmDoMacros = R"md(## What it finds

A use of one of UVM's sequence macros that create, randomize and send an item or sequence in one
step: `` `uvm_do `` and its `_pri`, `_with`, `_on` and `_seq` forms, `` `uvm_create ``,
`` `uvm_create_on ``, `` `uvm_send ``, `` `uvm_send_pri `` and the `` `uvm_rand_send `` forms,
inside a sequence or anywhere else. The finding covers the call with its arguments.

## Why

The macros hide `create`, `start_item`, `randomize` and `finish_item`: the randomization result is
not checked the way the test wants, and the steps cannot be changed or debugged one at a time.
Write the steps explicitly (style guide FAC-7).

## Example

```systemverilog bad
`include "uvm_macros.svh"
package bus_pkg;
  import uvm_pkg::*;

  class bus_item extends uvm_sequence_item;
    `uvm_object_utils(bus_item)
    rand bit [7:0] len;

    function new(string name = "bus_item");
      super.new(name);
    endfunction
  endclass

  class bus_seq extends uvm_sequence #(bus_item);
    `uvm_object_utils(bus_seq)

    function new(string name = "bus_seq");
      super.new(name);
    endfunction

    task body();
      `uvm_do_with(req, { len < 8; })
    endtask
  endclass
endpackage
```

```systemverilog good
`include "uvm_macros.svh"
package bus_pkg;
  import uvm_pkg::*;

  class bus_item extends uvm_sequence_item;
    `uvm_object_utils(bus_item)
    rand bit [7:0] len;

    function new(string name = "bus_item");
      super.new(name);
    endfunction
  endclass

  class bus_seq extends uvm_sequence #(bus_item);
    `uvm_object_utils(bus_seq)

    function new(string name = "bus_seq");
      super.new(name);
    endfunction

    task body();
      req = bus_item::type_id::create("req");
      start_item(req);
      if (!req.randomize() with { len < 8; })
        `uvm_error("RANDFAIL", "cannot randomize the item")
      finish_item(req);
    endtask
  endclass
endpackage
```
)md";

// In the good example burst_len moves from the sequencer into the sequence, with the same default
// of 4, so the loop still sends four items. The class bus_sequencer is then no longer needed, and
// the sequence runs on any sequencer that accepts uvm_sequence_item. A test that wants another
// length has to set the field before it calls start(), because repeat evaluates its count once, on
// entry to the loop. The rule looks at the macro alone: the uses of p_sequencer inside body() make
// no findings of their own, but they stop compiling once the macro is removed, so both have to go
// together.
constexpr std::string_view kDocPSequencer = R"md(## What it finds

Every use of UVM's `` `uvm_declare_p_sequencer `` macro. The finding covers the call.

## Why

The macro casts the sequencer to one type when the sequence starts, so the sequence runs on that
sequencer type only and fails on any other (style guide FAC-8). Give the sequence what it needs
through the configuration database or a handle set by the test instead (see SEQ-8).

## Example

```systemverilog bad
`include "uvm_macros.svh"
package bus_pkg;
  import uvm_pkg::*;

  class bus_sequencer extends uvm_sequencer #(uvm_sequence_item);
    `uvm_component_utils(bus_sequencer)
    int unsigned burst_len = 4;

    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction
  endclass

  class bus_seq extends uvm_sequence #(uvm_sequence_item);
    `uvm_object_utils(bus_seq)
    `uvm_declare_p_sequencer(bus_sequencer)

    function new(string name = "bus_seq");
      super.new(name);
    endfunction

    task body();
      repeat (p_sequencer.burst_len) begin
        req = uvm_sequence_item::type_id::create("req");
        start_item(req);
        finish_item(req);
      end
    endtask
  endclass
endpackage
```

```systemverilog good
`include "uvm_macros.svh"
package bus_pkg;
  import uvm_pkg::*;

  class bus_seq extends uvm_sequence #(uvm_sequence_item);
    `uvm_object_utils(bus_seq)
    int unsigned burst_len = 4;

    function new(string name = "bus_seq");
      super.new(name);
    endfunction

    task body();
      repeat (burst_len) begin
        req = uvm_sequence_item::type_id::create("req");
        start_item(req);
        finish_item(req);
      end
    endtask
  endclass
endpackage
```
)md";

// The IDs are more than keys: the text for default-sequence sends its reader to uvm-deprecated-api
// by name, and no compiler checks that such a reference still matches a row. The store and the
// registry must hold the same IDs as well, so adding, renaming or removing a row calls for the
// same change in the registry.
constexpr DocText kDocsUvmApiRules[] = {
    {"uvm-deprecated-api", kDocUvmDeprecatedApi},
    {"uvm-internal-member", kDocUvmInternalMember},
    {"direct-report-call", kDocDirectReportCall},
    {"message-id-get-name", kDocMessageIdGetName},
    {"objection-without-description", kDocObjectionWithoutDescription},
    {"default-sequence", kDocDefaultSequence},
    {"extends-uvm-transaction", kDocExtendsUvmTransaction},
    {"field-macros-in-component", kDocFieldMacrosInComponent},
    {"uvm-do-macros", kDocUvmDoMacros},
    {"p-sequencer", kDocPSequencer},
};

}  // namespace

// The texts stay where the compiler put them; what is returned is a pointer and a length, cheap to
// pass by value. The elements are const, so a caller can't alter a text for the others.
std::span<const DocText> uvm_api_rule_docs() { return kDocsUvmApiRules; }

}  // namespace zandrel::docs
