// The documentation texts of the statement rules: the results of randomize()
// and $cast, and the reporting system tasks in classes.
#include "analysis/lint/rules/docs/texts.h"

namespace zandrel::docs {

namespace {

// The text is a raw string with the delimiter md because it contains a closing parenthesis
// directly followed by a quote, in "Check the result of randomize()"; a plain raw string would end
// there. Code that itself holds a backtick stands between double backticks, since a single one
// would close the Markdown span. The begin and end around the inserted check matter because
// SystemVerilog binds an else to the nearest if: in "if (a) tr.randomize(); else x;" an unwrapped
// check would take over the else.
constexpr std::string_view kDocRandomizeResultDiscarded = R"md(## What it finds

A statement that consists of nothing but a call of the built-in `randomize()`: `obj.randomize();`,
`randomize();`, `this.randomize() with {...};`, `super.randomize();` or `std::randomize(x);`. A
call whose result is assigned, tested or cast with `void'(...)` is not reported, and neither is a
call of a `randomize` that the class or one of its bases declares itself.

## Why

`randomize()` answers 0 when the constraints cannot be met and then leaves every random variable
as it was. A test that throws the result away runs on with stale values and passes without
having sent what it meant to (style guide LNG-10).

## Example

```systemverilog bad
class bus_item;
  rand bit [7:0] len;
  rand bit [31:0] addr;
  constraint len_cstr { len inside {[1:16]}; }
endclass

class bus_stimulus;
  bus_item tr;

  task send_burst(int unsigned count);
    repeat (count) begin
      tr = new();
      tr.randomize() with { addr[1:0] == 2'b00; };
      $display("addr=%0h len=%0d", tr.addr, tr.len);
    end
  endtask
endclass
```

```systemverilog good
class bus_item;
  rand bit [7:0] len;
  rand bit [31:0] addr;
  constraint len_cstr { len inside {[1:16]}; }
endclass

class bus_stimulus;
  bus_item tr;

  task send_burst(int unsigned count);
    repeat (count) begin
      tr = new();
      if (!tr.randomize() with { addr[1:0] == 2'b00; })
        $fatal(1, "tr.randomize() failed");
      $display("addr=%0h len=%0d", tr.addr, tr.len);
    end
  endtask
endclass
```

## Fix

The quick fix "Check the result of randomize()" turns a one-line call into
``if (!tr.randomize()) `uvm_fatal("RAND", "tr.randomize() failed")`` when the compilation unit
defines the UVM report macros, and into `if (!tr.randomize()) $fatal(1, "tr.randomize() failed");`
otherwise. Where the call is the only statement of a branch or loop, the check is wrapped in
`begin` and `end`.

## Not reported

A call written through a macro, a receiver that does not resolve and a body the statement reader
cannot follow are counted as undecided places, not reported. A file included twice without an
include guard is not checked.
)md";

// A single finding covers an assertion even when its expression calls randomize() twice. In the
// example len can be 1 to 7: the class constraint allows 1 to 16 and the inline one cuts that to
// below 8. The good version keeps the same $error, but the call now sits in an ordinary if, which
// assertion control doesn't skip.
constexpr std::string_view kDocRandomizeInAssert = R"md(## What it finds

A call of the built-in `randomize()` inside the expression of an immediate `assert` or `assume`,
such as `assert (tr.randomize());`. One finding per assertion, covering the assertion up to the
closing parenthesis of its expression. `cover` and the property forms are not examined.

## Why

Turning assertions off (`$assertoff`, or a simulator option) skips the whole assertion, and the
`randomize()` call inside it with it: the test then silently runs on values that were never
randomized (style guide LNG-10).

## Example

```systemverilog bad
class bus_item;
  rand bit [7:0] len;
  constraint len_cstr { len inside {[1:16]}; }
endclass

class bus_stimulus;
  bus_item tr = new();

  task next_item();
    assert (tr.randomize() with { len < 8; }) else $error("cannot randomize the item");
  endtask
endclass
```

```systemverilog good
class bus_item;
  rand bit [7:0] len;
  constraint len_cstr { len inside {[1:16]}; }
endclass

class bus_stimulus;
  bus_item tr = new();

  task next_item();
    if (!tr.randomize() with { len < 8; }) $error("cannot randomize the item");
  endtask
endclass
```
)md";

// In the example rd starts as null. If item refers to a plain bus_item, the cast fails and leaves
// rd null, so the following $display would read rd.data through a null handle. The good version
// gets 0 from the function form, the negation makes the condition true, and $fatal runs before
// that read.
constexpr std::string_view kDocCastAsTask = R"md(## What it finds

A statement that calls `$cast` as a task, `$cast(dst, src);`, instead of using its result. A
`$cast` whose result is tested, assigned or combined with other terms is not reported.

## Why

A failed task-form `$cast` is only a run-time error that the simulator may continue past, with the
destination left unchanged. Called as a function, the failure can be reported where it happens
(style guide LNG-20).

## Example

```systemverilog bad
class bus_item;
  bit [31:0] addr;
endclass

class bus_read_item extends bus_item;
  bit [31:0] data;
endclass

class bus_scoreboard;
  function void check_read(bus_item item);
    bus_read_item rd;
    $cast(rd, item);
    $display("read %0h from %0h", rd.data, rd.addr);
  endfunction
endclass
```

```systemverilog good
class bus_item;
  bit [31:0] addr;
endclass

class bus_read_item extends bus_item;
  bit [31:0] data;
endclass

class bus_scoreboard;
  function void check_read(bus_item item);
    bus_read_item rd;
    if (!$cast(rd, item)) $fatal(1, "$cast failed");
    $display("read %0h from %0h", rd.data, rd.addr);
  endfunction
endclass
```

## Fix

The quick fix "Check the result of $cast" writes
``if (!$cast(rd, item)) `uvm_fatal("CAST", "$cast failed")`` when the compilation unit defines the
UVM report macros, and `if (!$cast(rd, item)) $fatal(1, "$cast failed");` otherwise, wrapped in
`begin` and `end` where the statement is the only one of a branch or loop.
)md";

// This text and the one for randomize-result-discarded split the cases between them: that one
// excludes calls cast with void', and this one covers just those. A change to the boundary in one
// text has to be made in the other as well.
constexpr std::string_view kDocRandomizeVoidCast = R"md(## What it finds

A statement that throws the result of the built-in `randomize()` away with `void'(...)`, such as
`void'(tr.randomize());`.

## Why

The style guide asks for the result of every `randomize()` to be checked (LNG-10). `void'` only
says that the result is ignored on purpose; a failed randomization still goes unnoticed.

## Example

```systemverilog bad
class bus_item;
  rand bit [7:0] len;
  constraint len_cstr { len inside {[1:16]}; }
endclass

class bus_stimulus;
  bus_item tr = new();

  task next_item();
    void'(tr.randomize());
  endtask
endclass
```

```systemverilog good
class bus_item;
  rand bit [7:0] len;
  constraint len_cstr { len inside {[1:16]}; }
endclass

class bus_stimulus;
  bus_item tr = new();

  task next_item();
    if (!tr.randomize()) $fatal(1, "tr.randomize() failed");
  endtask
endclass
```
)md";

// Two scopes are at work here: the $display forms count in any class, the other tasks only in
// classes derived from the three UVM bases. That is why the example replaces $display with $info
// and is then accepted, as bus_stats has no base class. The same $info in a class derived from
// uvm_component would be a finding, and a report macro would be needed there.
constexpr std::string_view kDocDisplayInUvmClass = R"md(## What it finds

`$display`, `$displayb`, `$displayh` and `$displayo` in a method of any class, and `$write`,
`$strobe`, `$monitor` (with their radix forms), `$info`, `$warning`, `$error` and `$fatal` in a
method of a class derived from `uvm_object`, `uvm_component` or `uvm_port_base`. Methods defined
outside their class count as the class's. Modules, interfaces, programs and packages are not
examined.

## Why

Classes must not print with `$display`. UVM classes report only through the UVM report macros
(`` `uvm_info ``, `` `uvm_warning ``, `` `uvm_error ``, `` `uvm_fatal ``), whose messages the test
can filter, count and redirect (style guide MSG-1).

## Example

```systemverilog bad
package bus_util_pkg;
  class bus_stats;
    int unsigned reads;
    int unsigned writes;

    function void print();
      $display("reads=%0d writes=%0d", reads, writes);
    endfunction
  endclass
endpackage
```

```systemverilog good
package bus_util_pkg;
  class bus_stats;
    int unsigned reads;
    int unsigned writes;

    function void print();
      $info("reads=%0d writes=%0d", reads, writes);
    endfunction
  endclass
endpackage
```

## Not reported

A class whose base classes cannot be followed to their end is counted under "class ancestry" for
its other reporting tasks; its `$display` calls are still reported.
)md";

// Each row pairs a rule ID with its text by position. Both fields are string views, so swapped
// values would still compile. The array takes its size from the rows, so a new rule needs a
// constant above and a row here, and no count to update. An ID must not appear in another family's
// table either, as the store may name each rule just once.
constexpr DocText kDocsStatementRules[] = {
    {"randomize-result-discarded", kDocRandomizeResultDiscarded},
    {"randomize-in-assert", kDocRandomizeInAssert},
    {"cast-as-task", kDocCastAsTask},
    {"randomize-void-cast", kDocRandomizeVoidCast},
    {"display-in-uvm-class", kDocDisplayInUvmClass},
};

}  // namespace

// The span points into a constexpr array of static storage duration, and the views in it point to
// string literals, so callers may keep both for the whole run without copying. The array itself
// has internal linkage, which makes this function its only way out.
std::span<const DocText> statement_rule_docs() { return kDocsStatementRules; }

}  // namespace zandrel::docs
