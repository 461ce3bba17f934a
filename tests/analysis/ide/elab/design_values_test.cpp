// The values of declarations across the elaborated design: the hover
// section's text, compared whole, for parameters and signal widths; the
// snapshot's memo (shared, recomputed after a cancel, filled from several
// threads, extended by bind holders the design reveals); the FIFO example and
// the generated benchmark corpus.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "analysis/ide/elab/elab.h"
#include "analysis/ide/hover/hover.h"
#include "analysis/ide/loaded_folder.h"
#include "analysis/resolve/resolve.h"
#include "analysis/resolve/fixture.h"

#include "../../../../bench/synthetic_project.h"

namespace zandrel::elab {
namespace {

// An interface with modports and a parameterised lane with a generate block,
// instantiated three times.
const char* const kLanes = R"(
`define LANE_BITS 4
interface bus_if #(parameter int WIDTH = 8) (input logic clk);
  logic [WIDTH-1:0] data;
  logic             valid;
  modport src (output data, valid);
  modport dst (input data, valid);
endinterface

module lane #(
  parameter int  WIDTH = 8,
  parameter type T     = logic [WIDTH-1:0]
) (
  input  logic             clk,
  bus_if.dst               in,
  output logic [WIDTH-1:0] q
);
  localparam int Bytes = (WIDTH + 7) / 8;
  logic [WIDTH-1:0] data_q;
  logic [7:0]       status;
  logic             flag;
  logic [`LANE_BITS-1:0] tag;
  if (WIDTH > 8) begin : wide
    localparam int Extra = WIDTH - 8;
    logic [Extra-1:0] spill;
  end
  always_ff @(posedge clk) data_q <= in.data;
  assign q = data_q;
endmodule

module spare #(parameter int N = 1) ();
endmodule

module top;
  logic clk;
  bus_if #(.WIDTH(8)) bus8 (.clk(clk));
  if (0) begin : off
    spare u_spare ();
  end
  lane u1 (.clk(clk), .in(bus8.dst), .q());
  lane #(.WIDTH(8)) u2 (.clk(clk), .in(bus8.dst), .q());
  lane #(.WIDTH(16)) u3 (.clk(clk), .in(bus8.dst), .q());
endmodule
)";

// A test design given as source text and built as the single file /ws/design.sv. Tests name a
// declaration by its parent and its own name; find turns that into an item, and section asks for
// the text the hover would show for that item.
struct ValuesWorld {
  // Must stay declared before w: members are initialised in declaration order, and the constructor
  // calls builder.build to make w.
  resolve::testing::WorldBuilder builder;
  world::World w;

  explicit ValuesWorld(std::string text) : w(builder.build({{"/ws/design.sv", std::move(text)}})) {}

  // The declaration named `name` whose parent is named `parent`; a design
  // element by its name when `parent` is empty.
  world::ItemRef find(std::string_view parent, std::string_view name) const {
    // The name has to exist in the design, since the lookup result is dereferenced directly. When
    // several elements share the name, the first in the list is taken.
    if (parent.empty()) return w.indexes->design_elements.find(name)->second.front();
    // Units are searched from index 1 and the first match is returned. The parent tells equal
    // names apart: kLanes has a WIDTH in both bus_if and lane. Only the direct parent is compared,
    // so a declaration inside a generate block is found under the block's name, as Extra is under
    // wide and not under lane.
    for (world::UnitId u = 1; u < w.units.size(); ++u) {
      const Ast& ast = *w.units[u]->ast;
      for (ast::ItemId i = 0; i < ast.items.size(); ++i)
        if (ast.items[i].name.view() == name && ast.items[i].has_parent() &&
            ast.items[ast.items[i].parent].name.view() == parent)
          return {u, i};
    }
    // ADD_FAILURE marks the test as failed but does not leave the function, so a default reference
    // still has to be returned.
    ADD_FAILURE() << "no item " << parent << "." << name;
    return {};
  }

  // The result is empty when the hover has no section for the declaration. The tests compare that
  // with std::nullopt, which keeps "no section" apart from a section with unexpected text.
  std::optional<std::string> section(std::string_view parent, std::string_view name) const {
    const world::ItemRef r = find(parent, name);
    return hover_design_values(w, r.unit, r.item);
  }
};

// Reads the shared slot under its lock and computes nothing, so a test can see what
// instance_values left behind. Null means that no memo is stored yet.
std::shared_ptr<const ValuesMemo> values_test_slot(const world::World& w) {
  std::lock_guard<std::mutex> hold(w.instance_values_memo->lock);
  return w.instance_values_memo->value ? w.instance_values_memo->value->memo : nullptr;
}

// Each element's records as "path" or "path?" (uncertain), by element name.
std::map<std::string, std::vector<std::string>> values_test_rows(const world::World& w, const ValuesMemo& memo) {
  // The memo is keyed by prototype key, so the names come from the element index. A row is created
  // only when a record is added, so an element without instances has no row, and elements of one
  // name would share a row. The sorted map makes the comparison independent of the order of the
  // index, while the paths within a row keep the order of the memo.
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [name, elements] : w.indexes->design_elements)
    for (const world::ItemRef& e : elements)
      if (const auto found = memo.instances.find(prototype_key(w, e)); found != memo.instances.end())
        for (const InstanceRecord& r : found->second)
          out[std::string(name.view())].push_back(r.path + (r.certain ? "" : "?"));
  return out;
}

// In kLanes, u1 takes the default WIDTH 8, u2 sets the same 8 and u3 sets 16, so a default and an
// equal override have to share one line. Bytes follows by integer division: (8 + 7) / 8 is 1 and
// (16 + 7) / 8 is 2.
TEST(DesignValues, SectionsOfTheLaneDesign) {
  const ValuesWorld v(kLanes);
  struct Case {
    const char* parent;
    const char* name;
    std::optional<std::string> want;
  };
  // A wanted std::nullopt means that the section is absent, not that the element has no instances:
  // status and flag belong to lane, which has three, yet their widths cannot differ between them.
  const Case cases[] = {
      {"lane", "WIDTH",
       "**Values in the design hierarchy** (3 instances from top)\n- `8` in top.u1, top.u2\n- `16` in top.u3"},
      // A localparam computed from the instance's parameter.
      {"lane", "Bytes",
       "**Values in the design hierarchy** (3 instances from top)\n- `1` in top.u1, top.u2\n- `2` in top.u3"},
      // A type parameter shows its type text.
      {"lane", "T", "**Values in the design hierarchy** (3 instances from top)\n- `logic [WIDTH-1:0]` in top.u1, top.u2, top.u3"},
      {"lane", "data_q",
       "**Width in the design hierarchy** (3 instances from top)\n- `8 bits` in top.u1, top.u2\n- `16 bits` in top.u3"},
      {"lane", "q",
       "**Width in the design hierarchy** (3 instances from top)\n- `8 bits` in top.u1, top.u2\n- `16 bits` in top.u3"},
      // A range that names a macro counts as one that may differ.
      {"lane", "tag", "**Width in the design hierarchy** (3 instances from top)\n- `4 bits` in top.u1, top.u2, top.u3"},
      {"bus_if", "data", "**Width in the design hierarchy** (1 instance from top)\n- `8 bits` in top.bus8"},
      {"bus_if", "WIDTH", "**Values in the design hierarchy** (1 instance from top)\n- `8` in top.bus8"},
      // A constant range, no range, and declarations inside a generate block.
      {"lane", "status", std::nullopt},
      {"lane", "flag", std::nullopt},
      {"lane", "clk", std::nullopt},
      {"wide", "Extra", std::nullopt},
      {"wide", "spill", std::nullopt},
      // An element only instantiated under a false condition has no instance.
      {"spare", "N", std::nullopt},
      // A modport is no declaration whose values are shown.
      {"bus_if", "src", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(v.section(c.parent, c.name), c.want) << c.parent << "." << c.name;
}

TEST(DesignValues, ShownThroughTheHoverOfAParameter) {
  const ValuesWorld v(kLanes);
  const FileId file = *v.w.vfs->lookup("/ws/design.sv");
  const std::string& text = *world::source_file(v.w, file)->text;
  // The text with the comma and line break matches lane's parameter only, because the WIDTH of
  // bus_if is followed by a closing parenthesis. Adding 1 puts the offset inside the identifier
  // and not on its first character.
  const auto at = static_cast<std::uint32_t>(text.find("WIDTH = 8,\n") + 1);
  const std::optional<hover::HoverResult> h = hover::hover(v.w, file, at);
  ASSERT_TRUE(h.has_value());
  // The source has two spaces between int and WIDTH, and the hover shows one. Only the start and
  // the end of the hover are compared, so whatever stands between the declaration and the values
  // section is left open.
  EXPECT_TRUE(h->text.starts_with("```systemverilog\nparameter int WIDTH = 8\n```")) << h->text;
  EXPECT_TRUE(h->text.ends_with(
      "\n\n**Values in the design hierarchy** (3 instances from top)\n- `8` in top.u1, top.u2\n- `16` in top.u3"))
      << h->text;
}

// State registers made by a macro, the way an SoC writes them: the values
// inside the expansion, named or ordered, count for each instance.
TEST(DesignValues, InstancesWrittenByMacros) {
  // DFF passes the width by name, DFFO by position, and W3 supplies the whole parameter list of an
  // otherwise plain instance. u_p is written without a macro, as the case to compare with.
  const ValuesWorld v(R"(
`define DFF(name, w) leaf #(.W(w)) name ();
`define DFFO(name, w) leaf #(w) name ();
`define W3 #(.W(3))
module leaf #(parameter int W = 1) ();
  logic [W-1:0] q;
endmodule
module top;
  `DFF(u_m, 9)
  `DFF(u_n, 4)
  `DFFO(u_o, 9)
  leaf `W3 u_w ();
  leaf #(5) u_p ();
endmodule
)");
  // Lines come in the order in which a value is first met, not by size: 9 from u_m, 4 from u_n,
  // then 3 and 5. u_o joins the line of u_m because it has the same value, although u_n stands
  // between them.
  const std::string head = "**Values in the design hierarchy** (5 instances from top)\n";
  EXPECT_EQ(v.section("leaf", "W"), head + "- `9` in top.u_m, top.u_o\n- `4` in top.u_n\n- `3` in top.u_w\n- `5` in top.u_p");
  EXPECT_EQ(v.section("leaf", "q"),
            "**Width in the design hierarchy** (5 instances from top)\n"
            "- `9 bits` in top.u_m, top.u_o\n- `4 bits` in top.u_n\n- `3 bits` in top.u_w\n- `5 bits` in top.u_p");
}

// An arbiter whose weights are an unpacked array with a default: the
// default is found (no value is given to an array), the parameters around
// it keep their values, and the hover's declaration keeps the dimensions.
TEST(DesignValues, UnpackedArrayParameterWithADefault) {
  // The two instances differ in WEIGHTS and LOCKED only. WEIGHTS has N_REQ in its dimension and
  // stands before LOCKED, so a default that was read wrongly would show in the values of the
  // parameters next to it.
  const ValuesWorld v(R"(
module wrr_arbiter #(
  parameter int unsigned N_REQ = 4,
  parameter int unsigned WEIGHTS [N_REQ] = '{1, 1, 2, 4},
  parameter bit          LOCKED = 1'b0
) (
  input  logic             clk,
  input  logic             rst_n,
  input  logic [N_REQ-1:0] req,
  output logic [N_REQ-1:0] gnt
);
  localparam int unsigned PRIO [2][N_REQ] = '{'{0, 1, 2, 3}, '{3, 2, 1, 0}};
  localparam int unsigned TOTAL = N_REQ * 2;
  always_ff @(posedge clk or negedge rst_n)
    if (!rst_n) gnt <= '0;
    else gnt <= req & ~(req - 1'b1);
endmodule : wrr_arbiter

module noc_top;
  logic clk, rst_n;
  logic [3:0] rd_req, rd_gnt, wr_req, wr_gnt;
  wrr_arbiter u_arb_rd (.clk, .rst_n, .req(rd_req), .gnt(rd_gnt));
  wrr_arbiter #(.WEIGHTS('{4, 2, 1, 1}), .LOCKED(1'b1)) u_arb_wr (.clk, .rst_n, .req(wr_req), .gnt(wr_gnt));
endmodule : noc_top
)");
  // Ends with the opening of the first list line, so each expectation below goes on directly with
  // its value.
  const std::string both = "**Values in the design hierarchy** (2 instances from noc_top)\n- ";
  // u_arb_wr overrides WEIGHTS and u_arb_rd does not, yet both share one line, since neither gets
  // a value and the reason is the same.
  EXPECT_EQ(v.section("wrr_arbiter", "WEIGHTS"),
            both + "`not evaluated (an unpacked array)` in noc_top.u_arb_rd, noc_top.u_arb_wr");
  EXPECT_EQ(v.section("wrr_arbiter", "PRIO"),
            both + "`not evaluated (an unpacked array)` in noc_top.u_arb_rd, noc_top.u_arb_wr");
  EXPECT_EQ(v.section("wrr_arbiter", "N_REQ"), both + "`4` in noc_top.u_arb_rd, noc_top.u_arb_wr");
  EXPECT_EQ(v.section("wrr_arbiter", "TOTAL"), both + "`8` in noc_top.u_arb_rd, noc_top.u_arb_wr");
  // The sized literals 1'b0 and 1'b1 are shown as plain 0 and 1. This is the one parameter here
  // whose values differ, so it also shows that the override placed after the array assignment
  // reached u_arb_wr.
  EXPECT_EQ(v.section("wrr_arbiter", "LOCKED"),
            both + "`0` in noc_top.u_arb_rd\n- `1` in noc_top.u_arb_wr");

  const FileId file = *v.w.vfs->lookup("/ws/design.sv");
  const std::string& text = *world::source_file(v.w, file)->text;
  // The bracket in the search text picks the declaration, as the override is written .WEIGHTS(
  // without one. The offset plus 1 then falls inside the name.
  for (const auto& [name, line] : std::vector<std::pair<std::string, std::string>>{
           {"WEIGHTS [", "parameter int unsigned WEIGHTS [N_REQ] = '{1, 1, 2, 4}"},
           {"PRIO [", "localparam int unsigned PRIO [2][N_REQ] = '{'{0, 1, 2, 3}, '{3, 2, 1, 0}}"}}) {
    // The hover has to repeat the declaration with its dimensions and its assignment pattern,
    // including the nested one of PRIO, even though the values section refuses to evaluate it.
    const std::optional<hover::HoverResult> h =
        hover::hover(v.w, file, static_cast<std::uint32_t>(text.find(name) + 1));
    ASSERT_TRUE(h.has_value()) << name;
    EXPECT_TRUE(h->text.starts_with("```systemverilog\n" + line + "\n```")) << h->text;
  }
}

// A tile placed by a generate loop with the value `w(i)` for i below `n`.
std::string values_test_loop(int n, const std::string& value) {
  // The value is pasted into the source as an expression, so it may use the genvar: "4" gives each
  // tile the same W, while "i / 15" gives W 0 for i from 0 to 14 and W 1 from 15 on. The instances
  // get the paths that values_test_paths writes, top.g[0].u and up.
  return "module tile #(parameter int W = 1) (input logic clk);\nendmodule\n"
         "module top;\n  logic clk;\n  for (genvar i = 0; i < " +
         std::to_string(n) + "; i++) begin : g\n    tile #(.W(" + value + ")) u (.clk(clk));\n  end\nendmodule\n";
}

// Lists the tiles from `from` up to but not including `to`, separated as in the section: 15 and 17
// give "top.g[15].u, top.g[16].u". An empty range gives an empty string.
std::string values_test_paths(int from, int to) {
  std::string out;
  for (int i = from; i < to; ++i) out += (i == from ? "" : ", ") + std::string("top.g[") + std::to_string(i) + "].u";
  return out;
}

// The section has two limits, 10 value lines and 20 listed paths for all the lines together. With
// 46 tiles and i / 15, the values 0, 1 and 2 have 15 instances each and 3 has one. The first line
// takes 15 paths and the second the remaining 5, leaving 10 uncounted by name; after that a line
// still lists one path, so value 2 shows top.g[30].u and 14 more.
TEST(DesignValues, LayoutBudgets) {
  struct Case {
    const char* what;
    int n;
    const char* value;
    std::string want;
  };
  // With the value i, each of the 12 tiles has its own value. Ten lines are written out, and the
  // last line counts both the values and the instances that were left, here 2 and 2.
  std::string twelve = "**Values in the design hierarchy** (12 instances from top)";
  for (int i = 0; i < 10; ++i) twelve += "\n- `" + std::to_string(i) + "` in top.g[" + std::to_string(i) + "].u";
  twelve += "\n- and 2 other values in 2 instances";
  const Case cases[] = {
      {"one value in 25 instances: 20 paths listed", 25, "4",
       "**Values in the design hierarchy** (25 instances from top)\n- `4` in " + values_test_paths(0, 20) +
           ", and 5 more"},
      {"12 values: 10 lines and the rest counted", 12, "i", twelve},
      {"15 paths, then the 5 left of the budget, then one path per line", 46, "i / 15",
       "**Values in the design hierarchy** (46 instances from top)\n- `0` in " + values_test_paths(0, 15) +
           "\n- `1` in " + values_test_paths(15, 20) + ", and 10 more\n- `2` in top.g[30].u, and 14 more" +
           "\n- `3` in top.g[45].u"},
  };
  for (const Case& c : cases) {
    const ValuesWorld v(values_test_loop(c.n, c.value));
    EXPECT_EQ(v.section("tile", "W"), c.want) << c.what;
  }
}

TEST(DesignValues, StatesAndIncompleteDesigns) {
  struct Case {
    const char* what;
    std::string text;
    const char* parent;
    const char* name;
    std::string want;
  };
  // H is computed from W, so an instance that sets only W still shows a changed H: W 8 gives 16,
  // and a W without a value passes its reason on.
  const std::string tile = "module tile #(parameter int W = 1, parameter int H = W * 2) ();\nendmodule\n";
  std::string chain;
  // Builds c0 to c69, where each module instantiates the next one, so c0 is the only top and the
  // chain is deeper than 64 levels. D equals the module's number, which makes c3 show 3 at
  // c0.u.u.u, three instances below the top. The instances above the limit keep their values, and
  // only the closing note tells that the rest was cut.
  for (int k = 0; k < 70; ++k)
    chain += "module c" + std::to_string(k) + " #(parameter int D = " + std::to_string(k) + ") (); c" +
             std::to_string(k + 1) + " u (); endmodule\n";
  chain += "module c70; endmodule\n";
  // Four of the five rows keep the known values and add what is missing, as a list line or a
  // closing note. In the undecided condition both branches are elaborated, so top.g.a and top.h.b
  // are counted among the 3 instances although a real design has only one of them.
  const Case cases[] = {
      {"a value without a value: the state word and the reason",
       tile + "module top; tile #(.W(8)) a (); tile #(.W(4'bx1)) b (); endmodule\n", "tile", "W",
       "**Values in the design hierarchy** (2 instances from top)\n- `8` in top.a\n"
       "- `not evaluated (an x or z value)` in top.b"},
      // The reason holds backquotes: the code span is fenced by two.
      {"a parameter computed from one without a value carries its reason",
       tile + "module top; tile #(.W(8)) a (); tile #(.W(NO_SUCH)) b (); endmodule\n", "tile", "H",
       "**Values in the design hierarchy** (2 instances from top)\n- `16` in top.a\n"
       "- `` unresolved (`NO_SUCH` is not resolved) `` in top.b"},
      {"a recursion cut: the note ends the section",
       "module r #(parameter int W = 1) (); r #(.W(W)) u (); endmodule\nmodule top; r u (); endmodule\n", "r", "W",
       "**Values in the design hierarchy** (2 instances from top)\n- `1` in top.u, top.u.u\n\n"
       "*The design was not elaborated to its end (a limit, a recursion cut, or a loop not evaluated): other "
       "instances may exist.*"},
      {"instances under a condition the evaluator cannot decide are named",
       tile + "module top; tile #(.W(2)) s (); if (NO_SUCH > 1) begin : g tile #(.W(8)) a (); end "
              "else begin : h tile #(.W(4)) b (); end endmodule\n",
       "tile", "W",
       "**Values in the design hierarchy** (3 instances from top)\n- `2` in top.s\n- `8` in top.g.a\n"
       "- `4` in top.h.b\n\n*Under a generate condition that could not be decided: top.g.a, top.h.b.*"},
      {"the 64-level limit", chain, "c3", "D",
       "**Values in the design hierarchy** (1 instance from c0)\n- `3` in c0.u.u.u\n\n"
       "*The design was not elaborated to its end (a limit, a recursion cut, or a loop not evaluated): other "
       "instances may exist.*"},
  };
  for (const Case& c : cases) {
    const ValuesWorld v(c.text);
    EXPECT_EQ(v.section(c.parent, c.name), c.want) << c.what;
  }
}

TEST(DesignValues, MemoIsSharedByCopiesAndRecomputedAfterACancel) {
  // Not const, unlike in the other tests, because the cancel flag is attached to the world after
  // it is built.
  ValuesWorld v(kLanes);
  // The test keeps its own pointer to the flag, so a later store changes what the world sees
  // without touching the world.
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  v.w.cancel = cancel;
  EXPECT_EQ(instance_values(v.w), nullptr);
  // A cancelled computation must leave the slot empty. If it stored a null or partial memo as the
  // answer, the call after the flag is cleared could not compute a full one.
  EXPECT_EQ(values_test_slot(v.w), nullptr);
  EXPECT_EQ(v.section("lane", "WIDTH"), std::nullopt);

  cancel->store(false);
  const std::shared_ptr<const ValuesMemo> first = instance_values(v.w);
  ASSERT_NE(first, nullptr);
  // Pointers are compared here and below, so a memo computed again with equal contents would fail.
  // That is what shows the sharing.
  EXPECT_EQ(values_test_slot(v.w), first);
  EXPECT_EQ(first->tops, std::vector<std::string>{"top"});
  EXPECT_TRUE(first->complete);
  // spare has no row, because its only instance stands under if (0). The top itself is recorded as
  // an instance whose path is its own name.
  EXPECT_EQ(values_test_rows(v.w, *first),
            (std::map<std::string, std::vector<std::string>>{
                {"bus_if", {"top.bus8"}}, {"lane", {"top.u1", "top.u2", "top.u3"}}, {"top", {"top"}}}));
  // A request's copy of the snapshot shares the slot and its memo.
  const world::World copy = world::plain_copy(v.w);
  EXPECT_EQ(instance_values(copy), first);
  EXPECT_EQ(instance_values(v.w), first);
  // A copy for changed units starts over.
  const world::World fresh = world::copy_with_fresh_caches(v.w);
  // Only the slot is read, since a call to instance_values would fill it and hide whether the copy
  // started empty.
  EXPECT_EQ(values_test_slot(fresh), nullptr);

  // The hover polls the flag too.
  cancel->store(true);
  // The slot still holds the memo from above, so the missing section comes from the flag and not
  // from a failed computation.
  EXPECT_EQ(v.section("lane", "WIDTH"), std::nullopt);
}

TEST(DesignValues, ConcurrentRequestsBothAnswer) {
  const ValuesWorld v(kLanes);
  // Each thread writes its own element, and the main thread reads them only after the joins, so
  // the array needs no lock.
  std::shared_ptr<const ValuesMemo> answers[2];
  // Works as a starting gate: each thread adds one and waits until both have arrived, so the two
  // requests begin close together while the shared slot is still empty.
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      // Each thread asks through its own copy, as a request does. Both copies share the slot of
      // v.w, which is where the two answers meet.
      const world::World copy = world::plain_copy(v.w);
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      answers[t] = instance_values(copy);
    });
  for (std::thread& t : threads) t.join();
  ASSERT_NE(answers[0], nullptr);
  ASSERT_NE(answers[1], nullptr);
  const std::shared_ptr<const ValuesMemo> kept = values_test_slot(v.w);
  // Either thread may have stored its memo first, and both may have computed one, so the test
  // accepts either pointer. The contents are compared through the rows instead.
  EXPECT_TRUE(kept == answers[0] || kept == answers[1]);
  EXPECT_EQ(values_test_rows(v.w, *answers[0]), values_test_rows(v.w, *answers[1]));
  // Once both have finished, a later call has to return the stored memo and not replace it.
  EXPECT_EQ(instance_values(v.w), kept);
}

TEST(DesignValues, BindHoldersRevealedByTheDesignApplyInTheNextPass) {
  // holder's bind applies once the first pass met holder; the instance it
  // binds is itself a holder, whose bind applies in the third pass.
  const ValuesWorld v(R"(
module sva_mon #(parameter int LANES = 2) (); endmodule
module core #(parameter int W = 8) (); endmodule
module late_holder;
  bind core sva_mon #(.LANES(4)) u_mon ();
endmodule
module holder;
  bind core late_holder u_late ();
endmodule
module tb;
  core #(.W(16)) u_core ();
  if (1) begin : g
    holder u_holder ();
  end
endmodule
)");
  const std::shared_ptr<const ValuesMemo> memo = instance_values(v.w);
  ASSERT_NE(memo, nullptr);
  // A bound instance lies below the target and not below the holder: u_late is found at
  // tb.u_core.u_late although the bind stands in holder, which is at tb.g.u_holder. Because
  // late_holder is itself created by a bind, the u_mon row appears only if the passes go on until
  // nothing new turns up.
  EXPECT_EQ(values_test_rows(v.w, *memo), (std::map<std::string, std::vector<std::string>>{
                                              {"core", {"tb.u_core"}},
                                              {"holder", {"tb.g.u_holder"}},
                                              {"late_holder", {"tb.u_core.u_late"}},
                                              {"sva_mon", {"tb.u_core.u_mon"}},
                                              {"tb", {"tb"}},
                                          }));
  EXPECT_TRUE(memo->complete);
  // The expected key set is built from the top and the two revealed holders. core and sva_mon are
  // not passed in, although both have instances.
  DeclKeySet keys;
  collect_declaration_keys(std::vector<world::ItemRef>{v.find("", "tb"), v.find("", "holder"),
                                                       v.find("", "late_holder")},
                           v.w, keys);
  EXPECT_EQ(memo->design_keys, keys);
  // The 4 comes from the parameter list in the bind itself; the default of LANES is 2.
  EXPECT_EQ(v.section("sva_mon", "LANES"),
            "**Values in the design hierarchy** (1 instance from tb)\n- `4` in tb.u_core.u_mon");
}

TEST(DesignValues, UpwardBindPathUsesTheHolderParameter) {
  // watcher's path names u_alu[IDX] with watcher's own default IDX 1.
  const ValuesWorld v(R"(
module alu #(parameter int W = 8) (); endmodule
module chk; endmodule
module core #(parameter int IDX = 1) ();
  alu u_alu [1:0] ();
endmodule
module watcher #(parameter int IDX = 1) ();
  bind top.u_core.u_alu[IDX] chk c_up ();
endmodule
module top;
  core #(.IDX(0)) u_core ();
  watcher #(.IDX(0)) u_w ();
endmodule
)");
  const std::shared_ptr<const ValuesMemo> memo = instance_values(v.w);
  ASSERT_NE(memo, nullptr);
  const auto rows = values_test_rows(v.w, *memo);
  // Has to be an ASSERT, because rows.at below throws when the bind found no target.
  ASSERT_EQ(rows.count("chk"), 1u);
  EXPECT_EQ(rows.at("chk"), std::vector<std::string>{"top.u_core.u_alu.c_up"});
}

// Goes two levels up from the fixtures folder to the examples. weakly_canonical folds the ".."
// parts away and does not fail when the end of the path is missing.
std::filesystem::path values_test_fifo() {
  return std::filesystem::weakly_canonical(std::filesystem::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" /
                                           "fifo");
}

TEST(DesignValues, FifoExample) {
  const world::World w = ide::testing::build_folder(values_test_fifo().string(), std::make_shared<vfs::Vfs>());
  const world::ItemRef fifo = w.indexes->design_elements.find(std::string_view("sync_fifo"))->second.front();
  // Optionals and not plain ids, because 0 is a valid item id and could not mean "not found".
  std::optional<ast::ItemId> depth, wr_ptr;
  for (ast::ItemId child : world::item(w, fifo.unit, fifo.item).children) {
    const std::string_view name = world::item(w, fifo.unit, child).name.view();
    if (name == "Depth") depth = child;
    if (name == "wr_ptr") wr_ptr = child;
  }
  // Both ids are dereferenced below, so the test stops here if either declaration is missing from
  // sync_fifo.
  ASSERT_TRUE(depth && wr_ptr);
  EXPECT_EQ(hover_design_values(w, fifo.unit, *depth),
            "**Values in the design hierarchy** (1 instance from tb_top)\n- `16` in tb_top.dut");
  EXPECT_EQ(hover_design_values(w, fifo.unit, *wr_ptr),
            "**Width in the design hierarchy** (1 instance from tb_top)\n- `4 bits` in tb_top.dut");
}

TEST(DesignValues, GeneratedCorpusCompletes) {
  const std::string root = (std::filesystem::temp_directory_path() / "zandrel-design-values-corpus").string();
  std::error_code ec;
  // The folder name is fixed, so files of a run that stopped at an ASSERT may still be there and
  // would be loaded with the new project. With an error code the call does not throw, and a
  // missing folder is no error.
  std::filesystem::remove_all(root, ec);
  bench::SyntheticOptions options;
  options.min_lines = 20000;
  const bench::SyntheticProject project = bench::generate_project(options);
  ASSERT_TRUE(bench::write_project(project, root));
  const world::World w = ide::testing::build_folder(root, std::make_shared<vfs::Vfs>());
  const std::shared_ptr<const ValuesMemo> memo = instance_values(w);
  ASSERT_NE(memo, nullptr);
  EXPECT_TRUE(memo->complete);
  EXPECT_EQ(memo->tops, std::vector<std::string>{"tb_top"});
  std::size_t records = 0;
  // Adds up the instance lists, since the number of keys would count the elements and not their
  // instances.
  for (const auto& [key, list] : memo->instances) records += list.size();
  EXPECT_GT(records, 2u);
  std::filesystem::remove_all(root, ec);
}

}  // namespace
}  // namespace zandrel::elab
