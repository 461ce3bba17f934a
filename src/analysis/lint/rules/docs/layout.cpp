// The documentation texts of the naming, class-declaration and file-layout
// rules: letter case and prefixes of names, constraint names, extern
// methods, imports at compilation-unit scope, classes outside packages,
// include guards, file extensions and program blocks.
#include "analysis/lint/rules/docs/texts.h"

namespace zandrel::docs {

namespace {

// The bad block breaks the rule four times: BusWidth is a constant macro and MaxLen a localparam,
// so both need upper case; BusItem is a class and needs lower case; len_ has the right case but
// ends in an underscore. The good block renames just these, including the use of the macro in the
// range of addr. Inherited method names are exempt because renaming an override would stop it from
// overriding.
constexpr std::string_view kDocNamingCase = R"md(## What it finds

A declared name that is not in the letter case its kind asks for: lower_snake_case for modules,
interfaces, programs, packages, classes, functions, tasks, variables, nets, ports, typedefs,
arguments, constraints, covergroups, instances, modports and the like (subcheck `lower`);
UPPER_SNAKE_CASE for parameters, localparams, type parameters and enum literals (subcheck
`upper`). A constant macro, defined without arguments and with one number or string as its body,
is held to UPPER_SNAKE_CASE too. Neither case allows a double underscore or an underscore at the
start or the end.

Escaped identifiers, the constructor `new` and names made by macro expansions are left alone, and
so is a method, with its arguments, whose name is declared by a base class of the UVM library or
of code outside the project, or by an implemented interface class.

## Why

One case for each kind of name, as in the UVM library, shows at a glance whether a name stands for
a constant or for something that changes (style guide NAM-1, NAM-2).

## Example

```systemverilog bad
`define BusWidth 32

package bus_pkg;
  localparam int MaxLen = 16;
  class BusItem;
    rand bit [`BusWidth-1:0] addr;
    rand int unsigned len_;
  endclass
endpackage
```

```systemverilog good
`define BUS_WIDTH 32

package bus_pkg;
  localparam int MAX_LEN = 16;
  class bus_item;
    rand bit [`BUS_WIDTH-1:0] addr;
    rand int unsigned len;
  endclass
endpackage
```
)md";

// Shows one finding of each sort: the macro uvm_bus_note and the variable m_count. Unlike the
// constant-macro part of naming-case, this rule also covers macros with arguments, which is why
// the example macro takes one.
constexpr std::string_view kDocNamingPrefix = R"md(## What it finds

A declared name that starts with `m_` or `uvm_`, and a macro defined in the file whose name starts
with either. A method whose name is declared by a base class of the UVM library or of code outside
the project, or by an implemented interface class, keeps that name and its arguments keep theirs;
names made by macro expansions are skipped.

## Why

`uvm_` belongs to the UVM library and `m_` marks its internals; a project name with either prefix
looks like part of the library and hides which code is whose (style guide NAM-3).

## Example

```systemverilog bad
`define uvm_bus_note(msg) $display(msg)

package bus_pkg;
  class bus_monitor;
    int unsigned m_count;
  endclass
endpackage
```

```systemverilog good
`define BUS_NOTE(msg) $display(msg)

package bus_pkg;
  class bus_monitor;
    int unsigned item_count;
  endclass
endpackage
```
)md";

// Only the ending is tested, so addr_c fails while addr_aligned_cstr passes; the constraint
// expression is the same in both blocks. The exemption for redefinitions matters because a
// constraint replaces the inherited one only under the same name: renamed, both would apply.
constexpr std::string_view kDocConstraintName = R"md(## What it finds

A constraint whose name does not end with `_cstr`. A constraint that redefines a constraint of the
same name declared in a base class keeps the inherited name and is not reported; a constraint of a
class whose base classes cannot be followed to their end is counted under "class ancestry".

## Why

One suffix makes constraints easy to find and easy to switch off by name with
`constraint_mode(0)` (style guide LNG-13).

## Example

```systemverilog bad
class bus_item;
  rand bit [31:0] addr;
  constraint addr_c { addr[1:0] == 2'b00; }
endclass
```

```systemverilog good
class bus_item;
  rand bit [31:0] addr;
  constraint addr_aligned_cstr { addr[1:0] == 2'b00; }
endclass
```
)md";

// The bad block yields one finding, at the prototype inside the class, although the method is
// written in two places. The good block moves the body to where the prototype stood. This text's
// row comes last in the table below.
constexpr std::string_view kDocExternMethod = R"md(## What it finds

A function or task of a class declared with `extern`, reported at the prototype. The body written
outside the class is not reported, and neither are the methods of an interface class.

## Why

Two copies of every signature cost more than they give: they drift apart and every change is
made twice. Define methods in the class body (style guide CLS-2).

## Example

```systemverilog bad
class bus_monitor;
  int unsigned seen;
  extern function void count_item();
endclass

function void bus_monitor::count_item();
  seen++;
endfunction
```

```systemverilog good
class bus_monitor;
  int unsigned seen;
  function void count_item();
    seen++;
  endfunction
endclass
```
)md";

// The good block moves the import into the module, which limits its reach to that module. An
// import in the body is enough here because bus_top has no ports that need the type. Findings
// count items, so one import statement naming two packages gives two.
constexpr std::string_view kDocCompilationUnitImport = R"md(## What it finds

An `import` written at compilation-unit scope, outside any package, module or interface: one
finding per imported item, at the package name.

## Why

An import outside a module, interface or package leaks into every file compiled after it, so the
meaning of a file depends on the compile order (style guide FIL-4).

## Example

```systemverilog bad
package bus_pkg;
  typedef logic [31:0] addr_t;
endpackage

import bus_pkg::*;

module bus_top;
  addr_t addr;
endmodule
```

```systemverilog good
package bus_pkg;
  typedef logic [31:0] addr_t;
endpackage

module bus_top;
  import bus_pkg::*;
  addr_t addr;
endmodule
```
)md";

// The bad block is a class at compilation-unit scope, the shortest of the reported placements. The
// good block wraps the same class in a package without changing it.
constexpr std::string_view kDocClassOutsidePackage = R"md(## What it finds

A class or interface class declared outside a package: at compilation-unit scope, or inside a
module, interface or program (also within a generate block or another class there). In example
files a class inside a module is allowed.

## Why

Classes in packages have one definition that the whole testbench shares; a class declared in a
module or at compilation-unit scope is a separate type in every place it is compiled (style guide
FIL-3).

## Example

```systemverilog bad
class bus_item;
  rand bit [31:0] addr;
endclass
```

```systemverilog good
package bus_pkg;
  class bus_item;
    rand bit [31:0] addr;
  endclass
endpackage
```
)md";

// The declaration alone is the finding, so both blocks can stay empty. This text uses only the
// three required sections.
constexpr std::string_view kDocProgramBlock = R"md(## What it finds

A `program` declaration.

## Why

Program blocks change event scheduling, which hides races instead of fixing them; generate clocks
and resets in modules (style guide IFC-2).

## Example

```systemverilog bad
program test_prog;
endprogram
```

```systemverilog good
module test_top;
endmodule
```
)md";

// Both blocks describe two files: the lines before the file marker belong to ex.sv, the rest to
// bus_cfg.svh, and the page names them because there are several. The expected guard comes from
// the runs bus, cfg and svh, joined as BUS_CFG_SVH, which the good block uses. The define of
// BUS_DATA_WIDTH in the bad block is no guard, since no conditional surrounds the file.
constexpr std::string_view kDocIncludeGuard = R"md(## What it finds

A file that is included (not compiled on its own) without an include guard around all of it, or
with a guard that is not named after the file. The expected name joins the runs of letters and
digits of the file name in upper case with "_": bus_driver.sv asks for `BUS_DRIVER_SV`. Leading,
trailing and doubled underscores of the guard do not count, so `__BUS_DRIVER_SV__` is fine. A
guard with an `else` at its own level, or with code after its `endif`, is no guard.

## Why

A guard makes a second `include harmless; naming it after the file avoids two files sharing one
guard, where the second file silently vanishes (style guide FIL-6).

## Example

```systemverilog bad
package bus_pkg;
  `include "bus_cfg.svh"
endpackage
//@ file: bus_cfg.svh
`define BUS_DATA_WIDTH 32
typedef logic [`BUS_DATA_WIDTH-1:0] bus_data_t;
```

```systemverilog good
package bus_pkg;
  `include "bus_cfg.svh"
endpackage
//@ file: bus_cfg.svh
`ifndef BUS_CFG_SVH
`define BUS_CFG_SVH
`define BUS_DATA_WIDTH 32
typedef logic [`BUS_DATA_WIDTH-1:0] bus_data_t;
`endif
```
)md";

// In the bad block the included .svh file holds a class, which counts as code. The good block
// keeps the class in the package and leaves a macro, a typedef and a localparam in the header. Its
// include has to stand before the class, because addr uses bus_addr_t from that file.
constexpr std::string_view kDocFileExtension = R"md(## What it finds

A compiled file whose extension is not .sv (.v and .vh pass too), an included file whose
extension is none of .sv, .svh, .v and .vh, and an included .svh file that holds code: a module,
interface, program, package, class, function, task or covergroup, a variable or net outside any
struct, enum or typedef, a continuous assignment or a procedural block. Macros, typedefs,
structs, enums and parameters are what a .svh file is for.

## Why

Compiled units and files included into packages use .sv; .svh is for macro and header files only,
so the extension tells what a file may hold (style guide FIL-2).

## Example

```systemverilog bad
package bus_pkg;
  `include "bus_item.svh"
endpackage
//@ file: bus_item.svh
class bus_item;
  rand bit [31:0] addr;
endclass
```

```systemverilog good
package bus_pkg;
  `include "bus_defs.svh"
  class bus_item;
    rand bus_addr_t addr;
  endclass
endpackage
//@ file: bus_defs.svh
`define BUS_ADDR_WIDTH 32
typedef logic [`BUS_ADDR_WIDTH-1:0] bus_addr_t;
localparam int BUS_MAX_LEN = 16;
```
)md";

// The rows are not in the order in which the texts are defined above: extern-method is defined
// fourth but listed last, and program-block follows the two file rules. Callers of the span see
// the order of the rows, so place a new rule by its row and not by where its text stands.
constexpr DocText kDocsLayoutRules[] = {
    {"naming-case", kDocNamingCase},
    {"naming-prefix", kDocNamingPrefix},
    {"constraint-name", kDocConstraintName},
    {"compilation-unit-import", kDocCompilationUnitImport},
    {"class-outside-package", kDocClassOutsidePackage},
    {"include-guard", kDocIncludeGuard},
    {"file-extension", kDocFileExtension},
    {"program-block", kDocProgramBlock},
    {"extern-method", kDocExternMethod},
};

}  // namespace

// The table is local to this source file, so this function is its way out. The span points into
// static storage and needs no owner.
std::span<const DocText> layout_rule_docs() { return kDocsLayoutRules; }

}  // namespace zandrel::docs
