// The documentation texts of the time-unit rules (timescale,
// delay-without-unit, timeunit-first) and the coverage rules
// (coverage-weight-goal, illegal-bins).
#include "analysis/lint/rules/docs/texts.h"

namespace zandrel::docs {

namespace {

// A directive is left out only if every inclusion of the file skips it; being active in one is
// enough for a finding. The good example places both declarations first in the module, which also
// satisfies timeunit-first, and keeps #5ns, so the clock period stays 10ns whatever time unit the
// scope has.
constexpr std::string_view kDocTimescale = R"md(## What it finds

Every `` `timescale `` directive in the file. A directive in code that conditional compilation
leaves out in every inclusion of the file is not reported.

## Why

`` `timescale `` stays in force for every file compiled after it, so the time unit of a file
without its own directive depends on the compile order, and two simulators given the files in
another order run different delays. `timeunit` and `timeprecision` inside the package, module or
interface belong to that scope alone (style guide FIL-7).

## Example

```systemverilog bad
`timescale 1ns / 1ps

module clk_gen (output logic clk);
  initial clk = 1'b0;
  always #5ns clk = ~clk;
endmodule
```

```systemverilog good
module clk_gen (output logic clk);
  timeunit 1ns;
  timeprecision 1ps;

  initial clk = 1'b0;
  always #5ns clk = ~clk;
endmodule
```
)md";

// Both examples declare a time unit, which shows that a bare number is reported even where the
// scope's unit is known. With a unit of 1ns, #5 and #5ns last equally long; with 1ps the first
// would shrink to 5ps. Zero is exempt because it is the same in any unit. Named delays are exempt
// too, so the #SETUP in the text for timeunit-first isn't a finding of this rule.
constexpr std::string_view kDocDelayWithoutUnit = R"md(## What it finds

A delay whose value is a plain number that is not zero: a delay control before a statement
(`#10 x = 1;`, `#(1:2:3);`), an intra-assignment delay (`a = #5 b;`, `a <= #5 b;`) and the delay of
a continuous assignment (`assign #5 y = a;`). The "#" is reported.

## Why

A bare `#10` lasts ten of whatever time unit the scope has, which may come from a `` `timescale ``
of another file or from the simulator's default. `#10ns` means the same everywhere (style guide
FIL-7).

## Example

```systemverilog bad
module clk_gen (output logic clk);
  timeunit 1ns;
  timeprecision 1ps;

  initial clk = 1'b0;
  always #5 clk = ~clk;
endmodule
```

```systemverilog good
module clk_gen (output logic clk);
  timeunit 1ns;
  timeprecision 1ps;

  initial clk = 1'b0;
  always #5ns clk = ~clk;
endmodule
```

## Not reported

Delays of zero (`#0`, `#(0:0:0)`), values with x or z digits, delays given by a name or an
expression (`#half_period`, `#(d + 1)`), cycle delays (`##1`), gate and net declaration delays,
continuous assignments written inside a `` `define `` and statements in bodies the statement reader
cannot follow.
)md";

// The package in the example uses time twice, through the literal 2ns and through the delay
// #SETUP. The unit matters even though the literal names its own: SETUP is an integer count of the
// scope's units. With 1ns it holds 2 and the task waits 2ns, while with 1us the value 0.002 rounds
// to 0 and the wait vanishes.
constexpr std::string_view kDocTimeunitFirst = R"md(## What it finds

A module, interface or package that uses delays or time values and whose first items after the
header are not `timeunit` and `timeprecision` declarations (in either order, or one
`timeunit 1ns / 1ps;`). The scope uses time when its own code, a file it includes, or the body of a
macro it uses (directly or through other macros) holds a delay or a literal such as `5ns`. The
declarations may come from a file included right after the header. The scope's name is reported.

A module declared inside another is judged on its own code; programs are not examined.

## Why

Without its own `timeunit` and `timeprecision`, a scope takes its time unit from a
`` `timescale `` compiled earlier or from the simulator's default, so its delays change with the
compile order (style guide FIL-7).

## Example

```systemverilog bad
package bus_timing_pkg;
  localparam time SETUP = 2ns;

  task automatic settle();
    #SETUP;
  endtask
endpackage
```

```systemverilog good
package bus_timing_pkg;
  timeunit 1ns;
  timeprecision 1ps;

  localparam time SETUP = 2ns;

  task automatic settle();
    #SETUP;
  endtask
endpackage
```
)md";

// Coverage of a group is the weighted mean of its coverpoints and crosses. In the bad example,
// cp_len at 50% with weight 2 and cp_write at 100% with weight 1 give 66.7%, where equal weights
// give 75%. In the good example both coverpoints weigh 0 and the cross keeps its default of 1, so
// the group's figure is that of the cross. The zeros pass only because the cross lists both
// coverpoints; without it each would be a finding.
constexpr std::string_view kDocCoverageWeightGoal = R"md(## What it finds

An assignment to `option.goal` with another value than 100 or to `option.weight` with another value
than 1, in a covergroup, a coverpoint or a cross, or through a handle of a covergroup
(`cg_inst.option.goal = 80;`). A weight of 0 on a coverpoint that a cross of its covergroup lists
is not reported: such a coverpoint only builds the cross.

## Why

A goal under 100 hides coverage holes behind a finished-looking number, and weights turn the total
into a negotiation over which holes count (style guide COV-7).

## Example

```systemverilog bad
class bus_coverage;
  bit [3:0] len;
  bit write;

  covergroup bus_cg;
    option.goal = 90;
    cp_len: coverpoint len {
      option.weight = 2;
    }
    cp_write: coverpoint write;
  endgroup

  function new();
    bus_cg = new();
  endfunction
endclass
```

```systemverilog good
class bus_coverage;
  bit [3:0] len;
  bit write;

  covergroup bus_cg;
    cp_len: coverpoint len {
      option.weight = 0;
    }
    cp_write: coverpoint write {
      option.weight = 0;
    }
    len_x_write: cross cp_len, cp_write;
  endgroup

  function new();
    bus_cg = new();
  endfunction
endclass
```

## Not reported

`type_option` settings, assignments inside a `` `define `` and `option.` assignments outside every
covergroup without a handle. A handle that does not resolve and a zero weight on a coverpoint
without a label or a single-name expression are counted as undecided places.
)md";

// The bins still account for all 16 values of len after the change: 1 to 4, 5 to 15, and 0 as
// ignored. In sample() the member len has to be set first, because the assertion and the
// coverpoint both read it. A zero length raises $error, and the sampling that follows doesn't
// count it.
constexpr std::string_view kDocIllegalBins = R"md(## What it finds

Every `illegal_bins` keyword, wherever it stands in the file, except in the text of a
`` `define ``.

## Why

Coverage only samples: a hit on an illegal bin is reported by the coverage tool, if at all, long
after the fact and without the test failing where it happened. Exclude the values with
`ignore_bins` and make an assertion or a checker report them as errors (style guide COV-6).

## Example

```systemverilog bad
class burst_coverage;
  bit [3:0] len;

  covergroup len_cg;
    cp_len: coverpoint len {
      bins short_burst = {[1:4]};
      bins long_burst = {[5:15]};
      illegal_bins zero = {0};
    }
  endgroup

  function new();
    len_cg = new();
  endfunction
endclass
```

```systemverilog good
class burst_coverage;
  bit [3:0] len;

  covergroup len_cg;
    cp_len: coverpoint len {
      bins short_burst = {[1:4]};
      bins long_burst = {[5:15]};
      ignore_bins zero = {0};
    }
  endgroup

  function new();
    len_cg = new();
  endfunction

  function void sample(bit [3:0] burst_len);
    len = burst_len;
    assert (len != 0) else $error("zero-length burst");
    len_cg.sample();
  endfunction
endclass
```
)md";

// The rows stand in another order than the constants above. That has no effect on the pairing,
// which goes by name, but a caller that walks the table sees the rows in this order.
constexpr DocText kDocsTimeCoverageRules[] = {
    {"delay-without-unit", kDocDelayWithoutUnit},
    {"timeunit-first", kDocTimeunitFirst},
    {"coverage-weight-goal", kDocCoverageWeightGoal},
    {"timescale", kDocTimescale},
    {"illegal-bins", kDocIllegalBins},
};

}  // namespace

// Returning the array converts it to a span of read-only elements; nothing is allocated, and the
// result stays valid until the program ends.
std::span<const DocText> time_coverage_rule_docs() { return kDocsTimeCoverageRules; }

}  // namespace zandrel::docs
