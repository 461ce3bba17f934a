// The documentation texts of the rules about methods that override UVM's
// (phase methods, their signatures, `virtual` on overrides, the sequence
// hooks) and about the instance names given to the factory's create.
#include "analysis/lint/rules/docs/texts.h"

namespace zandrel::docs {

namespace {

// The bad block is a kind finding: build_phase is a task where UVM declares a function, even
// though its argument matches. The good block changes the keyword pair to function void and end of
// function, nothing else. A function build_phase written without a return type would be a return
// finding, because the implicit type counts as logic and UVM's is void. Naming the argument p
// instead of phase would not be reported, as names do not count. The body calls the parent's phase
// first, so the good block also satisfies missing-super-phase-call.
constexpr std::string_view kDocUvmOverrideSignature = R"md(## What it finds

A UVM phase method of a component class (`build_phase`, `run_phase`, `report_phase` and the other
phases) whose declaration does not match the UVM declaration it overrides, one finding per method:

- `kind`: a task where UVM declares a function, or a function where UVM declares a task;
- `arguments`: other arguments than UVM's, by count, direction, type or unpacked dimensions;
- `return`: a function that returns another type than UVM's (an implicit return type counts as
  `logic`).

Types are compared as declarations: `uvm_pkg::uvm_phase`, `uvm_phase` and a typedef of `uvm_phase`
are the same type. Argument names and default values do not count. An argument type that cannot be
resolved and is spelled differently from UVM's is not reported (it is counted under "argument
type"), nor is a method written by a macro or a file included twice without an include guard.

## Why

UVM calls a phase method only through its own virtual declaration. A task `build_phase` does not
override UVM's function: depending on the simulator it is refused late in compilation or is simply
never called, and the component is silently left unbuilt.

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

    task build_phase(uvm_phase phase);
      super.build_phase(phase);
    endtask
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
    endfunction
  endclass
endpackage
```

)md";

// The bad block never calls the parent's phase, so the quick fix applies: it inserts
// super.build_phase(phase); before has_scoreboard = 1; with the same indentation, which gives
// exactly the good block. Had the call stood after the assignment, the method would still be
// reported but get no fix. A local such as int n = 0; stays a declaration, while one initialized
// by a function call counts as code. The fix title is one phrase that the line width splits in two
// here. The fix needs a declared argument because it passes that argument on.
constexpr std::string_view kDocMissingSuperPhaseCall = R"md(## What it finds

A function phase (`build_phase`, `connect_phase`, `end_of_elaboration_phase`,
`start_of_simulation_phase`, `extract_phase`, `check_phase`, `report_phase`, `final_phase`) of a
component class whose first statement after its local declarations is not
`super.<phase>(phase);`. A method that calls its parent's phase later, or only inside a branch, is
reported as well. Task phases such as `run_phase`, objects and overrides of a `pure` method are not
reported.

A local declaration whose initial value calls a function or `new` is code that runs before the
call, not one of the local declarations: `uvm_component parent = get_parent();` before
`super.build_phase(phase);` is reported. Declare the variable without a value
(`uvm_component parent;`) and assign it after the call (`parent = get_parent();`).

## Why

The parent's phase method does work the component relies on: UVM's own (reading the configuration
database in `build_phase`) or a project base class's. Skipped, that work is lost; called late, it
overwrites what the method set up before it (style guide CMP-4).

## Example

```systemverilog bad
`include "uvm_macros.svh"
package bus_env_pkg;
  import uvm_pkg::*;

  class bus_env extends uvm_env;
    `uvm_component_utils(bus_env)

    bit has_scoreboard;

    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction

    function void build_phase(uvm_phase phase);
      has_scoreboard = 1;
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

    bit has_scoreboard;

    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction

    function void build_phase(uvm_phase phase);
      super.build_phase(phase);
      has_scoreboard = 1;
    endfunction
  endclass
endpackage
```

## Fix

When the method does not call its parent's phase at all, the quick fix "Call super.<phase>(<arg>)
first" inserts `super.<phase>(<arg>);` on a line of its own before the first statement, with that
statement's indentation, or before `endfunction` when the method holds only declarations. The fix
is not offered when the first statement is a declaration whose initializer calls a function (the
call cannot go before it), when other text stands before the statement on its line, or when the
method declares no argument. A method that calls its parent's phase in the wrong place gets no fix:
moving the call may change what the method does.
)md";

// The example overrides post_do, with the signature that UVM declares for it, so the hook is the
// only finding meant here. Using uvm_sequence_item as the sequence's item type avoids a separate
// item class. The good block shows where the work belongs, not an equal count: UVM runs post_do
// once per item, but body once per run of the sequence. For a hook written out of block, the
// finding stays on the prototype in the class, so one method gives one finding.
constexpr std::string_view kDocPreDoOverride = R"md(## What it finds

A sequence that overrides one of UVM's item hooks `pre_do`, `mid_do` or `post_do`, declared in
`uvm_sequence_base`. The finding stands on the method in the class; an out-of-block body is not
reported again.

## Why

The hooks run inside UVM's item flow, between `start_item` and `finish_item`, where blocking or
changing the item is easy to get wrong. Put the work in the sequence's `body`; the style guide
allows the hooks only to change a sequence that cannot be edited, together with a factory override
(style guide SEQ-14).

## Example

```systemverilog bad
`include "uvm_macros.svh"
package bus_seq_pkg;
  import uvm_pkg::*;

  class bus_seq extends uvm_sequence #(uvm_sequence_item);
    `uvm_object_utils(bus_seq)

    int unsigned sent;

    function new(string name = "bus_seq");
      super.new(name);
    endfunction

    function void post_do(uvm_sequence_item this_item);
      sent++;
    endfunction
  endclass
endpackage
```

```systemverilog good
`include "uvm_macros.svh"
package bus_seq_pkg;
  import uvm_pkg::*;

  class bus_seq extends uvm_sequence #(uvm_sequence_item);
    `uvm_object_utils(bus_seq)

    int unsigned sent;

    function new(string name = "bus_seq");
      super.new(name);
    endfunction

    task body();
      sent++;
    endtask
  endclass
endpackage
```
)md";

// The two blocks differ in a single word, and the good block is what the quick fix makes of the
// bad one: removing the keyword together with the blanks after it leaves the function keyword at
// the same indentation. The exemptions follow the language as well: a pure method has to be
// declared virtual, and a constructor cannot be. Overrides of only a project class's method stay
// unreported, so the rule depends on the UVM base having a virtual method of that name.
constexpr std::string_view kDocVirtualOnOverride = R"md(## What it finds

The keyword `virtual` on a method that overrides a virtual method of the UVM library, such as
`virtual function void build_phase(uvm_phase phase)` in a component. Constructors, `pure` methods,
methods written by macros and methods that override only a project's own class are not reported.

## Why

An override of a virtual method is virtual whether or not it says so. The style guide keeps
`virtual` for methods that a class introduces for its extensions to override, so that the word
tells the reader something (style guide CLS-4).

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

    virtual function void build_phase(uvm_phase phase);
      super.build_phase(phase);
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
    endfunction
  endclass
endpackage
```

## Fix

The preferred quick fix "Remove `virtual`" deletes the keyword and the blanks after it. A comment
written between `virtual` and the rest of the header stays.
)md";

// In the bad block "bus-monitor" fails because of the hyphen; "monitor" in the good block has only
// allowed characters. An escape is judged after decoding, so "bus\x2Dmonitor" would be reported
// for the same hyphen, although its source text shows none. The name "bus_monitor" would pass this
// rule but not create-name-matches, since the variable is called monitor; the good block satisfies
// both. Both classes are needed because create is called on a registered component.
constexpr std::string_view kDocCreateNameChars = R"md(## What it finds

An instance name given to the factory's `type_id::create` as a string literal that is empty,
contains `__`, or has a character outside `[a-zA-Z0-9_]`. Escape sequences are judged by the
character they stand for. Names built at run time (a variable, `$sformatf`) are not looked at.

## Why

Instance names become parts of hierarchical paths, configuration-database lookups and log lines.
A `-`, a blank or a `.` breaks glob patterns and the tools that read those paths, and `__` is kept
for generated names (style guide NAM-7).

## Example

```systemverilog bad
`include "uvm_macros.svh"
package bus_env_pkg;
  import uvm_pkg::*;

  class bus_monitor extends uvm_monitor;
    `uvm_component_utils(bus_monitor)

    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction
  endclass

  class bus_env extends uvm_env;
    `uvm_component_utils(bus_env)

    bus_monitor monitor;

    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction

    function void build_phase(uvm_phase phase);
      super.build_phase(phase);
      monitor = bus_monitor::type_id::create("bus-monitor", this);
    endfunction
  endclass
endpackage
```

```systemverilog good
`include "uvm_macros.svh"
package bus_env_pkg;
  import uvm_pkg::*;

  class bus_monitor extends uvm_monitor;
    `uvm_component_utils(bus_monitor)

    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction
  endclass

  class bus_env extends uvm_env;
    `uvm_component_utils(bus_env)

    bus_monitor monitor;

    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction

    function void build_phase(uvm_phase phase);
      super.build_phase(phase);
      monitor = bus_monitor::type_id::create("monitor", this);
    endfunction
  endclass
endpackage
```
)md";

// The bad block assigns to monitor but passes "mon", so the two differ and the statement is
// reported. The name "mon" has only allowed characters, which keeps this example apart from
// create-name-chars. Writing this.monitor on the left would give the same result, because only the
// variable's own name is compared. The good block is the same code as the one for
// create-name-chars, so a change to one of them usually belongs in the other too.
constexpr std::string_view kDocCreateNameMatches = R"md(## What it finds

A statement `<variable> = <class>::type_id::create("<name>", ...);` whose instance name, written as
a string literal, differs from the variable it is assigned to. `this.<variable>` is compared by the
variable's name. Assignments to array elements, creates inside other calls and names built at run
time are not looked at.

## Why

With the instance name equal to the variable, a path in a log or a configuration-database setting
leads straight to the line that made the component (style guide NAM-8).

## Example

```systemverilog bad
`include "uvm_macros.svh"
package bus_env_pkg;
  import uvm_pkg::*;

  class bus_monitor extends uvm_monitor;
    `uvm_component_utils(bus_monitor)

    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction
  endclass

  class bus_env extends uvm_env;
    `uvm_component_utils(bus_env)

    bus_monitor monitor;

    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction

    function void build_phase(uvm_phase phase);
      super.build_phase(phase);
      monitor = bus_monitor::type_id::create("mon", this);
    endfunction
  endclass
endpackage
```

```systemverilog good
`include "uvm_macros.svh"
package bus_env_pkg;
  import uvm_pkg::*;

  class bus_monitor extends uvm_monitor;
    `uvm_component_utils(bus_monitor)

    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction
  endclass

  class bus_env extends uvm_env;
    `uvm_component_utils(bus_env)

    bus_monitor monitor;

    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction

    function void build_phase(uvm_phase phase);
      super.build_phase(phase);
      monitor = bus_monitor::type_id::create("monitor", this);
    endfunction
  endclass
endpackage
```
)md";

// Each row binds a rule ID to the constant that holds its text, in the order in which the texts
// are defined above. The compiler does not check that an ID and its text belong together, so a
// copied row needs both columns changed. A new text becomes visible to callers only once it has a
// row here.
constexpr DocText kDocsOverrideRules[] = {
    {"uvm-override-signature", kDocUvmOverrideSignature},
    {"missing-super-phase-call", kDocMissingSuperPhaseCall},
    {"pre-do-override", kDocPreDoOverride},
    {"virtual-on-override", kDocVirtualOnOverride},
    {"create-name-chars", kDocCreateNameChars},
    {"create-name-matches", kDocCreateNameMatches},
};

}  // namespace

// Returns the rows in table order without copying. The caller may keep the span and the string
// views inside it, since they refer to constants that live as long as the program.
std::span<const DocText> override_rule_docs() { return kDocsOverrideRules; }

}  // namespace zandrel::docs
