// The documentation texts of the text and layout rules: trailing-whitespace,
// formatter-drift, ascii-only, final-newline, line-length, end-label,
// end-comment and todo-format.
#include "analysis/lint/rules/docs/texts.h"

namespace zandrel::docs {

namespace {

// The blank in the bad example is written as @@ because a real one would be invisible in this
// source and would be lost to any editor that strips line ends. The last sentence of the text
// explains the marker to the reader, so the two must change together. For line endings, a line
// ending in a space, CR and LF has one blank to report, and a line ending in just CR and LF has
// none.
constexpr std::string_view kDocTrailingWhitespace = R"md(## What it finds

A line that ends in spaces or tabs; the blanks are reported. A carriage return before the line
feed belongs to the line break and is not counted. Blanks at the end of a line inside a string
literal that runs over several lines are part of the string and are not reported.

## Why

Trailing whitespace is invisible in the editor but shows up as noise in diffs and reviews, and
editors that strip it on save turn every touched line into a change (style guide FMT-2).

## Example

```systemverilog bad
module clk_gen (output logic clk);@@
  initial clk = 1'b0;
endmodule
```

```systemverilog good
module clk_gen (output logic clk);
  initial clk = 1'b0;
endmodule
```

On this page "@@" at the end of a line stands for a trailing space.
)md";

// Both examples carry the lint configuration after the "//@ file:" line, since the rule doesn't
// run without it and the good code would then prove nothing. In the bad example initial is
// indented by 0 and always by 4 where the formatter wants 2; the two lines are adjacent, so they
// make one finding.
constexpr std::string_view kDocFormatterDrift = R"md(## What it finds

Lines that Zandrel's formatter would change (their indentation, trailing blanks or blank lines),
one finding for each run of consecutive such lines. The rule is in `wuxo`, not in the default
`recommended`, and runs only when the lint configuration of the file (`.zandrel/lint.json`) also
says `"formatter": "zandrel"`: the example's configuration turns on both. It formats with the
settings of the nearest `.zandrel/format.json`, the file Format Document reads: the defaults when
there is none or it is not valid JSON, and no check at all when it says `"enable": false`. A file
the formatter cannot format is counted as undecided, not reported. Protected (encrypted) regions
are never changed, so they are never reported.

## Why

A project that names its formatter keeps its code exactly as the formatter makes it, so layout is
never argued about in review nor changed by hand; formatting the file (Format Document) removes
every finding (style guide FMT-13).

## Example

```systemverilog bad
module clk_gen (output logic clk);
initial clk = 1'b0;
    always #5 clk = ~clk;
endmodule
//@ file: .zandrel/lint.json
{"rulesets": ["recommended", "wuxo"], "formatter": "zandrel"}
```

```systemverilog good
module clk_gen (output logic clk);
  initial clk = 1'b0;
  always #5 clk = ~clk;
endmodule
//@ file: .zandrel/lint.json
{"rulesets": ["recommended", "wuxo"], "formatter": "zandrel"}
```
)md";

constexpr std::string_view kDocAsciiOnly = R"md(## What it finds

A character outside ASCII (a code point of 128 or above): the first such character of each line is
reported, named by its code point. Further ones on the same line are not reported again.

## Why

SystemVerilog tools differ in how they read encodings other than ASCII. A non-breaking space or a
typographic quote pasted from a document breaks some of them, and it looks like an ordinary space
or quote in review (style guide FMT-2).

## Example

```systemverilog bad
module clk_gen (output logic clk);
  // the clock’s first edge comes after 5ns
  initial clk = 1'b0;
endmodule
```

```systemverilog good
module clk_gen (output logic clk);
  // the clock's first edge comes after 5ns
  initial clk = 1'b0;
endmodule
```
)md";

// Counting line feeds after endmodule shows the rule: none is reported, one is accepted, two leave
// a blank line and are reported. A closing line that holds only spaces and its line feed passes
// here, and its blanks fall to trailing-whitespace instead.
constexpr std::string_view kDocFinalNewline = R"md(## What it finds

A file that does not end with exactly one newline: its last line has no line feed, or blank lines
follow the last line. An empty file is not reported, and a last line of spaces is not a blank line
here.

## Why

A missing final newline joins the last line with whatever follows it when files are concatenated or
included; extra blank lines at the end are noise (style guide FMT-2).

## Example

```systemverilog bad
module clk_gen (output logic clk);
  initial clk = 1'b0;
endmodule
@@EOF
```

```systemverilog good
module clk_gen (output logic clk);
  initial clk = 1'b0;
endmodule
```
)md";

// The module line of the bad example is 128 columns wide, 8 over the default limit; a line of
// exactly 120 passes. With a tab width of 4, an "a", a tab and a "b" take 5 columns: the tab fills
// up to column 4. Shortening the example's names by 8 characters would stop it from showing the
// rule.
constexpr std::string_view kDocLineLength = R"md(## What it finds

A line longer than the limit (parameter `max`, 120 characters unless configured). Every character
counts as one column, whatever its bytes, and a tab moves to the next tab stop (parameter
`tab-width`, 4 unless configured). The whole line is reported.

## Why

Long lines are hard to read side by side in reviews and diffs, and they wrap unpredictably in
terminals (style guide FMT-3).

## Example

```systemverilog bad
module bus_arbiter (input logic clk, input logic rst_n, input logic [3:0] request, output logic [3:0] grant, output logic busy);
endmodule
```

```systemverilog good
module bus_arbiter (
  input  logic       clk,
  input  logic       rst_n,
  input  logic [3:0] request,
  output logic [3:0] grant,
  output logic       busy
);
endmodule
```
)md";

// The bad example gives one finding, for endclass, because endpackage already has its label.
// Examples are shaped for their own rule alone: the good code of several other texts has a bare
// endmodule that this rule would report.
constexpr std::string_view kDocEndLabel = R"md(## What it finds

An `endclass`, `endfunction`, `endtask`, `endmodule`, `endinterface`, `endpackage`, `endgroup`,
`endproperty`, `endsequence` or `endclocking` without a label (`: name`) after it. End keywords in
macro definitions are not reported, nor other end keywords such as `endgenerate` or `endcase`.

## Why

`endclass : bus_driver` is checked by the compiler, so it always names the block it closes; a
comment saying the same is not checked and goes stale (style guide FMT-6).

## Example

```systemverilog bad
package bus_pkg;
  class bus_item;
    rand bit [7:0] data;
  endclass
endpackage : bus_pkg
```

```systemverilog good
package bus_pkg;
  class bus_item;
    rand bit [7:0] data;
  endclass : bus_item
endpackage : bus_pkg
```
)md";

// Adding a label while keeping the comment doesn't clear the finding, as "end : fill_loop // fill"
// is covered too. The good example names the block at begin as well, since a label after end must
// match one given at begin.
constexpr std::string_view kDocEndComment = R"md(## What it finds

A comment on the same line after `end`, or after `end` and its block label: `end // while` or
`end : fill_loop // fill`. A comment on a later line is not reported.

## Why

End comments repeat what the code above says, and nothing checks them: when that code changes they
go stale and mislead. A block label (`begin : fill_loop` ... `end : fill_loop`) is checked by the
compiler (style guide FMT-7).

## Example

```systemverilog bad
module fifo_fill;
  initial begin
    for (int i = 0; i < 4; i++) begin
      $display("%0d", i);
    end // for
  end
endmodule : fifo_fill
```

```systemverilog good
module fifo_fill;
  initial begin
    for (int i = 0; i < 4; i++) begin : fill_loop
      $display("%0d", i);
    end : fill_loop
  end
endmodule : fifo_fill
```
)md";

constexpr std::string_view kDocTodoFormat = R"md(## What it finds

A "TODO" in a comment that is not written `TODO:<owner>:<P1|P2|P3>: <text>`: an owner of letters,
digits, "-", "." or "_", a priority P1, P2 or P3, a space and a note that is not blank. The four
letters of each such "TODO" are reported; "TODO" inside a longer word such as "TODOs" is not.

## Why

A fixed form makes TODOs greppable and summarizable by owner and priority, and the P1s can be
checked before sign-off (style guide DOC-6).

## Example

```systemverilog bad
module fifo_ctrl;
  // TODO add the almost-full flag
endmodule : fifo_ctrl
```

```systemverilog good
module fifo_ctrl;
  // TODO:ann:P2: add the almost-full flag
endmodule : fifo_ctrl
```
)md";

// The constants are tied to their IDs only here, so a text without a row can't be reached from
// outside this file's unnamed namespace.
constexpr DocText kTextRuleDocs[] = {
    {"trailing-whitespace", kDocTrailingWhitespace},
    {"formatter-drift", kDocFormatterDrift},
    {"ascii-only", kDocAsciiOnly},
    {"final-newline", kDocFinalNewline},
    {"line-length", kDocLineLength},
    {"end-label", kDocEndLabel},
    {"end-comment", kDocEndComment},
    {"todo-format", kDocTodoFormat},
};

}  // namespace

// The array converts to a span that carries its length, so rows added above reach the callers
// without a change here.
std::span<const DocText> text_rule_docs() { return kTextRuleDocs; }

}  // namespace zandrel::docs
