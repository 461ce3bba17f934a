// Renames of RTL names that keep the code compiling in every configuration:
// a port declared in the style before ANSI headers, its direction on one
// line and its net or variable on another (`output y; reg y;`), is one
// object: a rename from either line edits both, every use and every named
// connection, and references from either line list them all. A signal used
// in a branch an `ifdef` leaves out (`ifdef SIMULATION`, which the
// verification flow defines) is edited there too, and where that text
// declares the name again the rename is refused naming the place.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "analysis/ide/nav/nav.h"
#include "analysis/ide/nav/source_set.h"

namespace zandrel::nav {
namespace {

constexpr const char* kPortsLeaf = R"(module leaf (a, clk, y);
  input a;
  input clk;
  output y;
  wire a;
  reg y;
  always @(posedge clk) y <= a;
endmodule
)";

constexpr const char* kPortsTop = R"(module top;
  wire x, z, c;
  leaf u (.a(x), .clk(c), .y(z));
endmodule
)";

struct RtlRenames : ::testing::Test, testing::SourceSet {
  RtlRenames() { sources = {{"/ws/leaf.v", kPortsLeaf}, {"/ws/top.v", kPortsTop}}; }
  void SetUp() override { load(); }
};

TEST_F(RtlRenames, APortDeclaredOnTwoLinesIsOneObject) {
  ASSERT_EQ(problems(), std::vector<std::string>{});
  const std::string l = "/ws/leaf.v";
  const std::vector<std::string> y = {"leaf.v:1 y", "leaf.v:4 y", "leaf.v:6 y", "leaf.v:7 y", "top.v:3 y"};
  const std::vector<std::string> a = {"leaf.v:1 a", "leaf.v:2 a", "leaf.v:5 a", "leaf.v:7 a", "top.v:3 a"};
  const auto references = [&](const char* needle, std::uint32_t delta) {
    std::vector<std::string> out = testing::describe_spans(w, find_references(w, f.file(l), at(l, needle, delta), true));
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(references("output y", 7), y);
  EXPECT_EQ(references("reg y", 4), y);
  EXPECT_EQ(references("wire a", 5), a);
  EXPECT_EQ(lines_of(definition(w, f.file(l), at(l, "y <= a", 0))), std::vector<std::string>{"leaf.v:4 y"});

  struct Case {
    const char* needle;
    std::uint32_t delta;
    const char* new_name;
    std::vector<std::string> edited;
  };
  const std::vector<Case> cases = {
      {"output y", 7, "q", y},
      {"reg y", 4, "q", y},
      {"input a", 6, "d", a},
      {"wire a", 5, "d", a},
  };
  const std::map<std::string, std::string> original = sources;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.needle);
    sources = original;
    load();
    EXPECT_EQ(rename_applied(l, c.needle, c.delta, c.new_name), c.edited);
    EXPECT_EQ(problems(), std::vector<std::string>{});
  }
}

constexpr const char* kPeri = R"(module peri (input clk, input [3:0] reqs, output logic [3:0] grant);
  logic [3:0] reqs_masked;
  assign reqs_masked = reqs & 4'hE;
  always_ff @(posedge clk) grant <= reqs_masked;
`ifdef SIMULATION
  always @(posedge clk)
    if (reqs_masked != 0) $display("masked %h", reqs_masked);
  mon #(.W(4)) u_mon (.clk(clk), .reqs_masked(reqs_masked));
  function automatic int ones(input logic [3:0] reqs_masked);
    return $countones(reqs_masked);
  endfunction
`endif
endmodule

module mon #(parameter int W = 1) (input clk, input [W-1:0] reqs_masked);
endmodule
)";

TEST_F(RtlRenames, UsesInCodeAnIfdefLeavesOutAreRenamedOrTheRenameIsRefused) {
  sources = {{"/ws/peri.sv", kPeri}};
  const std::string p = "/ws/peri.sv";
  const std::string with_function = kPeri;
  // Without the function, which declares the name again: every use moves,
  // the left-out ones too, and both configurations compile.
  std::string plain = with_function;
  plain.erase(plain.find("  function automatic"), plain.find("`endif") - plain.find("  function automatic"));
  sources[p] = plain;
  load();
  ASSERT_EQ(problems(), std::vector<std::string>{});
  EXPECT_EQ(rename_applied(p, "logic [3:0] reqs_masked", 12, "reqs_gated"),
            (std::vector<std::string>{"peri.sv:2 reqs_masked", "peri.sv:3 reqs_masked", "peri.sv:4 reqs_masked",
                                      "peri.sv:7 reqs_masked", "peri.sv:7 reqs_masked", "peri.sv:8 reqs_masked"}));
  EXPECT_EQ(problems(), std::vector<std::string>{});
  // The monitor's port of that name stays.
  EXPECT_NE(sources[p].find(".reqs_masked(reqs_gated)"), std::string::npos);
  sources[p] = "`define SIMULATION\n" + sources[p];
  load();
  EXPECT_EQ(problems(), std::vector<std::string>{});

  // With it: the left-out text declares the name again.
  sources[p] = with_function;
  load();
  EXPECT_EQ(rename_applied(p, "logic [3:0] reqs_masked", 12, "reqs_gated"),
            std::vector<std::string>{"refused: 'reqs_masked' is declared again at /ws/peri.sv:9 in code that an "
                                     "`ifdef leaves out, so rename cannot tell which of its uses there mean the "
                                     "renamed declaration"});
  // A name that the left-out code does not write is renamed as before.
  EXPECT_EQ(rename_applied(p, "output logic [3:0] grant", 19, "gnt"),
            (std::vector<std::string>{"peri.sv:1 grant", "peri.sv:4 grant"}));

  // A port declared with its direction only, whose net each configuration
  // declares its own way: the other configuration's `reg` is the same object.
  sources = {{"/ws/resp.v", "module resp (clk, r);\n"
                            "  input clk;\n"
                            "  output [1:0] r;\n"
                            "`ifdef FAST\n"
                            "  reg [1:0] r;\n"
                            "  always @(posedge clk) r <= 2'b01;\n"
                            "`else\n"
                            "  wire [1:0] r;\n"
                            "  assign r = 2'b00;\n"
                            "`endif\n"
                            "endmodule\n"}};
  load();
  ASSERT_EQ(problems(), std::vector<std::string>{});
  EXPECT_EQ(rename_applied("/ws/resp.v", "output [1:0] r", 13, "rsp"),
            (std::vector<std::string>{"resp.v:1 r", "resp.v:3 r", "resp.v:5 r", "resp.v:6 r", "resp.v:8 r",
                                      "resp.v:9 r"}));
  EXPECT_EQ(problems(), std::vector<std::string>{});
  sources["/ws/resp.v"] = "`define FAST\n" + sources["/ws/resp.v"];
  load();
  EXPECT_EQ(problems(), std::vector<std::string>{});
}

// A standard cell as a library writes it: the specify block's path delays
// and timing checks name the ports, so a rename of a port from the netlist's
// library edits them too (the timing check's delayed nets and the
// specparams are the block's own and resolve to nothing, without a problem).
constexpr const char* kCell = R"(`celldefine
module DFFRX1 (Q, D, CK, RN);
  output Q;
  input D, CK, RN;
  reg Q, notifier;
  always @(posedge CK or negedge RN) if (!RN) Q <= 1'b0; else Q <= D;
  specify
    specparam tsu = 0.1;
    if (RN) (posedge CK => (Q +: D)) = (0.08, 0.075);
    (negedge RN => (Q +: 1'b0)) = 0.05;
    $setuphold(posedge CK &&& RN, D, tsu, 0.05, notifier, , , dCK, dD);
  endspecify
endmodule
`endcelldefine
)";

TEST_F(RtlRenames, APortNamedInASpecifyBlockIsRenamedThere) {
  sources = {{"/ws/cells.v", kCell},
             {"/ws/net.v", "module net (input clk, input rn, input d, output q);\n"
                           "  DFFRX1 r0 (.Q(q), .D(d), .CK(clk), .RN(rn));\nendmodule\n"}};
  load();
  ASSERT_EQ(problems(), std::vector<std::string>{});
  const std::string c = "/ws/cells.v";
  const std::vector<std::string> d = {"cells.v:11 D", "cells.v:2 D", "cells.v:4 D", "cells.v:6 D", "cells.v:9 D",
                                      "net.v:2 D"};
  std::vector<std::string> found = testing::describe_spans(w, find_references(w, f.file(c), at(c, "D, CK", 0), true));
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, d);
  const std::map<std::string, std::string> original = sources;
  EXPECT_EQ(rename_applied(c, "D, CK", 0, "DIN"), d);
  EXPECT_EQ(problems(), std::vector<std::string>{});
  sources = original;
  load();
  EXPECT_EQ(rename_applied(c, "input D, CK", 9, "CLK"),
            (std::vector<std::string>{"cells.v:11 CK", "cells.v:2 CK", "cells.v:4 CK", "cells.v:6 CK",
                                      "cells.v:9 CK", "net.v:2 CK"}));
  EXPECT_EQ(problems(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zandrel::nav
