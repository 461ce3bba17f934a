// The documentation texts of the UVM factory rules: registration macros,
// constructors the factory calls, unregistered classes and components made
// with `new`.
#include "analysis/lint/rules/docs/texts.h"

namespace zandrel::docs {

namespace {

// The raw string's md delimiter lets quotes, parentheses and backticks stand unescaped; only the
// closing sequence with md ends the text. It starts right after the opening parenthesis, so the
// first characters are the first heading with no blank line before it. The order of the listed
// checks matters because a macro gets one finding at most: in the bad block the macro names its
// own class, so other-class passes, and family fires since uvm_env is a component. Under the Fix
// rule, uvm_object_param_utils_begin would become uvm_component_param_utils_begin. The lone
// backtick in the fix title belongs to the macro name.
constexpr std::string_view kDocUvmRegistrationMismatch = R"md(## What it finds

A UVM factory registration macro (`` `uvm_object_utils ``, `` `uvm_component_utils `` and their
`_param`, `_abstract` and `_begin` forms) that does not fit the class it stands in, one finding per
macro at most, checked in this order:

- `other-class`: the macro names another class than the one it is written in;
- `family`: the object macro in a component, or the component macro in an object;
- `param`: a macro that registers by name in a parameterized class;
- `abstract`: a macro that is not abstract in a `virtual` class, when the UVM library in use has
  the abstract macros.

## Why

The factory creates what the macro registers. Another class's name makes the factory create that
class where this one is asked for; the wrong family or a by-name registration of a parameterized
class fails to compile, or fails at run time, only where the factory is used (style guide FAC-2).

## Example

```systemverilog bad
`include "uvm_macros.svh"
package bus_env_pkg;
  import uvm_pkg::*;

  class bus_env extends uvm_env;
    `uvm_object_utils(bus_env)

    function new(string name, uvm_component parent);
      super.new(name, parent);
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
  endclass
endpackage
```

## Fix

For the `family` and `param` findings the quick fix "Use `<macro>" replaces the macro's name with
the fitting one, keeping its `abstract_`, `param_` and `_begin` parts. The `family` fix is the
preferred one.

## Not reported

A macro argument that does not resolve to a class is counted under "unresolved macro argument",
and a class whose base classes cannot be followed under "class ancestry". A file included twice
without an include guard is not checked.
)md";

// The two kinds of class are held to different calls: a component to one form, an object to both
// of its forms. In the bad block new(name) would work, but new() fails because name has no
// default, so the class is reported. The good block differs only in the default value, which makes
// both calls legal. An object without a constructor is included because the implicit one takes no
// arguments and so cannot accept a name.
constexpr std::string_view kDocFactoryIncompatibleConstructor = R"md(## What it finds

A class registered with the factory whose constructor the factory cannot call: a component whose
`new` cannot be called as `new(name, parent)`, and an object whose `new` cannot be called both as
`new()` and as `new(name)`, including an object without any constructor. Classes that use UVM's
`` `uvm_object_new `` or `` `uvm_component_new `` and abstract registrations are not examined.

## Why

The factory constructs a component with `new(name, parent)` and an object with `new()` or
`new(name)`. A constructor that needs other arguments fails when the factory first creates the
class, often in another test and far from the class itself (style guide CLS-8).

## Example

```systemverilog bad
`include "uvm_macros.svh"
package bus_seq_pkg;
  import uvm_pkg::*;

  class bus_item extends uvm_sequence_item;
    `uvm_object_utils(bus_item)

    rand bit [31:0] addr;

    function new(string name);
      super.new(name);
    endfunction
  endclass
endpackage
```

```systemverilog good
`include "uvm_macros.svh"
package bus_seq_pkg;
  import uvm_pkg::*;

  class bus_item extends uvm_sequence_item;
    `uvm_object_utils(bus_item)

    rand bit [31:0] addr;

    function new(string name = "bus_item");
      super.new(name);
    endfunction
  endclass
endpackage
```
)md";

// The three conditions must hold together, so a virtual class, a registration macro or an own
// type_id is each enough to avoid the finding. The two blocks differ only in the added macro line.
// The bad block's constructor already has a default name, which keeps the example to this one
// rule: once registered, the class is also one that the factory can construct.
constexpr std::string_view kDocUvmClassNotRegistered = R"md(## What it finds

A class derived from `uvm_object` or `uvm_component` that is not `virtual`, has no registration
macro and declares no `type_id` of its own. The finding names the macro to add.

## Why

Only registered classes can be created and overridden through the factory: a test cannot replace
an unregistered class, and `type_id::create` cannot make it (style guide FAC-1, FAC-2).

## Example

```systemverilog bad
`include "uvm_macros.svh"
package bus_seq_pkg;
  import uvm_pkg::*;

  class bus_item extends uvm_sequence_item;
    rand bit [31:0] addr;

    function new(string name = "bus_item");
      super.new(name);
    endfunction
  endclass
endpackage
```

```systemverilog good
`include "uvm_macros.svh"
package bus_seq_pkg;
  import uvm_pkg::*;

  class bus_item extends uvm_sequence_item;
    `uvm_object_utils(bus_item)

    rand bit [31:0] addr;

    function new(string name = "bus_item");
      super.new(name);
    endfunction
  endclass
endpackage
```

## Not reported

A class whose body uses a macro of the project, which may register it, is counted under "macro".
)md";

// The example needs two classes: bus_monitor is the component being made and is registered in both
// blocks, since type_id comes from its registration macro. The blocks differ in one statement of
// build_phase, where new("monitor", this) becomes a create call with the same two arguments. The
// instance name equals the variable, so the good block also satisfies create-name-matches. Keep
// that agreement when renaming either one.
constexpr std::string_view kDocComponentCreatedWithNew = R"md(## What it finds

An assignment `= new(...)` to a variable, or an element of an array, whose class derives from
`uvm_component`. TLM ports, exports and imps, analysis FIFOs, components of the UVM library that
are not registered with the factory (`uvm_tlm_fifo`), objects, dynamic arrays (`new[n]`) and
nonblocking assignments are not reported. The message gives a creation that compiles where the
`new` stands: inside a static function with the arguments given to `new` (there is no `this`),
and for a class that registers nothing, after registering it.

## Why

A component made with `new` cannot be replaced by a factory override from a test. Create
components with `type_id::create`; only TLM ports, exports, imps and analysis FIFOs are made with
`new` (style guide FAC-1).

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
      monitor = new("monitor", this);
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

// Pairs each rule ID with its text. It has to follow the constants it names, and a text without a
// row here cannot be reached from outside, because the constants are local to this source file.
// Swapping two constants would still compile, so check both columns of a row. Lookup is by exact
// ID, so the spelling here must be the rule's own.
constexpr DocText kDocsFactoryRules[] = {
    {"uvm-registration-mismatch", kDocUvmRegistrationMismatch},
    {"factory-incompatible-constructor", kDocFactoryIncompatibleConstructor},
    {"uvm-class-not-registered", kDocUvmClassNotRegistered},
    {"component-created-with-new", kDocComponentCreatedWithNew},
};

}  // namespace

// Hands out a view of the table, not a copy. The array and the string literals behind it have
// static storage, so the span and its texts stay valid for the whole run, and the length follows
// the array when a row is added.
std::span<const DocText> factory_rule_docs() { return kDocsFactoryRules; }

}  // namespace zandrel::docs
