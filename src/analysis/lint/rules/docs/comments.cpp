// The documentation texts of the rules about lint comments.
#include "analysis/lint/rules/docs/texts.h"

namespace zandrel::docs {

namespace {

// The bad block gives one finding, for its disable line; the enable line gives none. The good
// block drops both and puts a waiver directly above the always_ff. The md delimiter ends the
// literal only at its own closing mark, so quotes, backslashes and parentheses in the examples
// need no escapes.
constexpr std::string_view kDocSuppressionNotWaiver = R"md(## What it finds

Every `zandrel-lint: disable=` and `zandrel-lint: disable-file=` comment. Such a suppression turns
the rules it names off for a region of the file or for the whole file. An `enable=` comment only
ends a region and is not reported.

## Why

A suppression silences rules for everything that follows it, including code written long after the
reason stopped being true. The style guide's record of an exception is a waiver,
`// <ID> waived: <reason>`, on the one statement or declaration it covers (style guide §0).

## Example

```systemverilog bad
module bus_arbiter #(parameter int unsigned N = 4) (
  input  logic         clk_i,
  input  logic [N-1:0] req_i,
  output logic [N-1:0] gnt_o
);
  // zandrel-lint: disable=line-length the grant table is generated from the register map
  always_ff @(posedge clk_i) gnt_o <= req_i & ~(req_i - 1'b1);
  // zandrel-lint: enable=line-length
endmodule
```

```systemverilog good
module bus_arbiter #(parameter int unsigned N = 4) (
  input  logic         clk_i,
  input  logic [N-1:0] req_i,
  output logic [N-1:0] gnt_o
);
  // line-length waived: the grant table is generated from the register map
  always_ff @(posedge clk_i) gnt_o <= req_i & ~(req_i - 1'b1);
endmodule
```
)md";

constexpr std::string_view kDocWaiverWithoutReason = R"md(## What it finds

A waiver (`// <ID> waived: <reason>`) or a `zandrel-lint: disable=` or `disable-file=`
suppression whose reason says nothing: it is empty, "TBD" or "TODO" in any letter case, or exactly
the `<reason>` placeholder that a quick fix inserts. An `enable=` comment needs no reason.

## Why

The style guide (§0) requires every waiver to say why the rule does not apply; a reason is what
reviewers and later readers check.

## Example

```systemverilog bad
class bus_monitor extends uvm_monitor;
  `uvm_component_utils(bus_monitor)

  function new(string name, uvm_component parent);
    super.new(name, parent);
  endfunction

  task run_phase(uvm_phase phase);
    // line-length waived: TODO
    `uvm_info("BUSMON", $sformatf("addr=%0h data=%0h strobe=%0b prot=%0b", 0, 0, 0, 0), UVM_HIGH)
  endtask
endclass
```

```systemverilog good
class bus_monitor extends uvm_monitor;
  `uvm_component_utils(bus_monitor)

  function new(string name, uvm_component parent);
    super.new(name, parent);
  endfunction

  task run_phase(uvm_phase phase);
    // line-length waived: the message format is fixed by the log parser
    `uvm_info("BUSMON", $sformatf("addr=%0h data=%0h strobe=%0b prot=%0b", 0, 0, 0, 0), UVM_HIGH)
  endtask
endclass
```
)md";

// The spelling "line-lenght" in the bad block has to stay: it is the unknown ID that the example
// shows, and correcting it would make both blocks the same text. Since IDs are compared exactly,
// one swapped pair of letters is enough for a finding.
constexpr std::string_view kDocWaiverUnknownId = R"md(## What it finds

A waiver or suppression that names something that is neither the ID of a rule nor a rule of the
style guide (such as `FMT-2`). IDs are compared exactly, so a rule ID in other letter case is
unknown too. A comment naming several unknown IDs gives one finding for each.

## Why

A misspelled rule ID waives nothing, so the finding it was meant for stays (or a later one goes
unnoticed).

## Example

```systemverilog bad
module fifo_status (
  input  logic [3:0] count_i,
  output logic       full_o
);
  // line-lenght waived: the threshold comes from the generated configuration
  assign full_o = count_i == 4'hf;
endmodule
```

```systemverilog good
module fifo_status (
  input  logic [3:0] count_i,
  output logic       full_o
);
  // line-length waived: the threshold comes from the generated configuration
  assign full_o = count_i == 4'hf;
endmodule
```
)md";

// Both blocks hold the same lines in a different order. In the bad one the waiver stands after the
// return and right before endfunction, so nothing follows that it could cover; in the good one it
// stands above the return. Keep the waiver next to that closing keyword when changing the bad
// block.
constexpr std::string_view kDocWaiverUnattached = R"md(## What it finds

A waiver that no statement or declaration follows: it stands right before a closing keyword such
as `end`, `endfunction` or `endclass`, before `else`, before a conditional-compilation directive,
or at the end of the file.

## Why

A waiver covers the statement or declaration right after it; one before `end`, `else` or the end of
the file covers nothing.

## Example

```systemverilog bad
package bus_pkg;
  function automatic logic parity(input logic [7:0] data);
    return ^data;
    // line-length waived: the parity table is generated
  endfunction
endpackage
```

```systemverilog good
package bus_pkg;
  function automatic logic parity(input logic [7:0] data);
    // line-length waived: the parity table is generated
    return ^data;
  endfunction
endpackage
```
)md";

// In the bad block the first enable ends the disable above it, so the second finds line-length
// already switched on and gives the one finding. The good block drops only that second enable. The
// remaining pair must stay in this order, since an enable counts as matched only by a disable
// earlier in the file.
constexpr std::string_view kDocSuppressionUnmatched = R"md(## What it finds

A `zandrel-lint: enable=` comment naming a rule that no earlier `disable=` comment of the file has
switched off, or that an enable before it has already switched on again. A comment that enables
several such rules gives one finding for each.

## Why

An enable that ends no suppression usually means the disable was removed or misspelled.

## Example

```systemverilog bad
interface bus_if (input logic clk);
  logic       valid;
  logic [7:0] data;
  // zandrel-lint: disable=line-length port lists follow the generated pin map
  modport mst (input clk, output valid, output data);
  // zandrel-lint: enable=line-length
  modport slv (input clk, input valid, input data);
  // zandrel-lint: enable=line-length
endinterface
```

```systemverilog good
interface bus_if (input logic clk);
  logic       valid;
  logic [7:0] data;
  // zandrel-lint: disable=line-length port lists follow the generated pin map
  modport mst (input clk, output valid, output data);
  // zandrel-lint: enable=line-length
  modport slv (input clk, input valid, input data);
endinterface
```
)md";

// Each entry pairs a rule ID with its text. The ID must match the registered one exactly: rule_doc
// asks the registry first, so a text under an unregistered ID shows up in stored_doc_ids but is
// never returned by rule_doc. Both members are string views, so exchanging them would still
// compile.
constexpr DocText kDocsCommentRules[] = {
    {"suppression-not-waiver", kDocSuppressionNotWaiver},
    {"waiver-without-reason", kDocWaiverWithoutReason},
    {"waiver-unknown-id", kDocWaiverUnknownId},
    {"waiver-unattached", kDocWaiverUnattached},
    {"suppression-unmatched", kDocSuppressionUnmatched},
};

}  // namespace

// The table has internal linkage, so other sources reach it through this function. The span refers
// to an array with static storage and stays valid for the whole run; docs_families puts it first
// among the families.
std::span<const DocText> comment_rule_docs() { return kDocsCommentRules; }

}  // namespace zandrel::docs
