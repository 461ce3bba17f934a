/*
 * Generates two synthetic hardware designs as project text held in memory: a parameterized SoC
 * hierarchy and a flat gate-level netlist. For the SoC, small functions write the package, leaves,
 * clusters, tiles and top, and then the same hierarchy is walked in C++ to count the instances
 * that elaboration should give. The sizing formulas therefore exist twice, in C++ and in the
 * SystemVerilog text, and must be changed together. For the netlist, a first pass picks the cells
 * and names their nets, and later passes write declarations and instances from those lists. One
 * seeded generator serves all passes, so the order of its draws shapes the output.
 */
#include "rtl_designs.h"

#include <array>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace zandrel::bench {

namespace {

// Sixty clusters take eight leaf definitions each, 480 places for 240 leaves, so each leaf is
// named by two clusters. The file and module names use three digits.
constexpr std::size_t kLeafDefinitions = 240;
// Four tiles of twenty slots make 80 places for 60 clusters, so clusters 0 to 19 appear in both
// tile 0 and tile 3.
constexpr std::size_t kClusterDefinitions = 60;
// top_text writes t % 4 as literal text, so this constant cannot change alone.
constexpr std::size_t kTileDefinitions = 4;
constexpr std::size_t kClustersPerTile = 20;
constexpr std::size_t kGroups = 4;  // leaf groups of a cluster, two leaf definitions each
// Rows and leaves per row give eight leaves in a group. Their parity r + l splits them four and
// four between the group's two definitions.
constexpr std::size_t kRows = 2;
constexpr std::size_t kLeavesPerRow = 4;

// The same formulas as soc_cfg_pkg's functions, for the expected counts.
std::size_t lane_width(std::size_t kind, std::size_t lane) {
  // Kind 1 alternates: even lanes are 16 bits wide and odd lanes 24.
  switch (kind) {
    case 0: return 8;
    case 1: return 16 + 8 * (lane % 2);
    case 2: return 32;
    default: return 64;
  }
}
// Mode 0 keeps one lane; other modes round up to lanes of 16 bits. Width 24 gives (24 + 15) / 16 =
// 2 lanes, each 24 / 2 = 12 bits wide in the leaf's text.
std::size_t lanes_for(std::size_t width, std::size_t mode) { return mode == 0 ? 1 : (width + 15) / 16; }
// Multiples of four are even, and cluster_leaf hands even numbers to the even positions, where the
// depth is not doubled. The extra cell thus appears at depth 64 but not at 16 or 32.
bool leaf_has_deep_cell(std::size_t leaf) { return leaf % 4 == 0; }
// The bit_cell instances inside one leaf: one per lane, plus u_deep where the leaf has it and the
// depth exceeds 32. Leaf 4 with width 64, depth 64 and mode 2 has 4 + 1 = 5.
std::size_t leaf_cells(std::size_t leaf, std::size_t width, std::size_t depth, std::size_t mode) {
  return lanes_for(width, mode) + (leaf_has_deep_cell(leaf) && depth > 32 ? 1 : 0);
}
// A cluster takes eight consecutive leaf numbers, a pair per group. Cluster 1, group 2, odd gives
// 8 + 4 + 1 = 13; cluster 30 starts at 240, which wraps to leaf 0.
std::size_t cluster_leaf(std::size_t cluster, std::size_t group, bool odd) {
  return (cluster * 2 * kGroups + 2 * group + (odd ? 1 : 0)) % kLeafDefinitions;
}
// Tiles take consecutive runs of twenty clusters and wrap at the end: tile 3, slot 5 is 65 % 60 =
// 5.
std::size_t tile_cluster(std::size_t tile, std::size_t slot) {
  return (tile * kClustersPerTile + slot) % kClusterDefinitions;
}
// Cycles through 16, 32 and 64. It must agree with the DEPTH that tile_text writes for the same
// slot.
std::size_t slot_depth(std::size_t slot) { return std::size_t{16} << (slot % 3); }

// The package's text with `lane_width` written as `case_lane_width` says.
std::string soc_package(bool case_lane_width) {
  std::string out = R"(// Sizing rules shared by every block of the SoC.
package soc_cfg_pkg;
  localparam int LaneBits = 16;

  // The bits of an address into `depth` entries.
  function automatic int addr_bits(int depth);
    int b = 0;
    while ((1 << b) < depth) b++;
    return b;
  endfunction


  function automatic int lanes_for(int width, int mode);
    if (mode == 0) return 1;
    return (width + LaneBits - 1) / LaneBits;
  endfunction

)";
  // Both texts define the same function, once with a case statement and once with an if chain. The
  // widths are equal for every kind, so the expected counts hold for either choice.
  out += case_lane_width ? R"(  function automatic int lane_width(int kind, int lane);
    case (kind)
      0: return 8;
      1: return 16 + 8 * (lane % 2);
      2: return 32;
      default: return 64;
    endcase
  endfunction
)"
                         : R"(  function automatic int lane_width(int kind, int lane);
    if (kind == 0) return 8;
    else if (kind == 1) return 16 + 8 * (lane % 2);
    else if (kind == 2) return 32;
    return 64;
  endfunction
)";
  return out + "endpackage\n";
}

// The bottom of the hierarchy: it instantiates nothing, so each use counts as exactly one
// instance.
constexpr std::string_view kBitCell = R"(// One registered lane.
module bit_cell #(parameter int W = 8, parameter bit INV = 0) (
  input  logic         clk,
  input  logic [W-1:0] d,
  output logic [W-1:0] q
);
  always_ff @(posedge clk) q <= INV ? ~d : d;
endmodule
)";

// The module's instances must match leaf_cells: LANES cells from the generate loop, whichever
// branch of g_lane is taken, plus the conditional u_deep.
std::string leaf_text(std::size_t k) {
  std::string out = fmt::format(
      "// Leaf block {0}: data split into lanes of registered cells.\n"
      "module leaf_{0:03} #(\n"
      "  parameter int W = 8,\n"
      "  parameter int D = 16,\n"
      "  parameter int MODE = 0,\n"
      "  parameter int AW = soc_cfg_pkg::addr_bits(D)\n"
      ") (\n"
      "  input  logic         clk,\n"
      "  input  logic         rst_n,\n"
      "  input  logic [W-1:0] din,\n"
      "  output logic [W-1:0] dout\n"
      ");\n"
      "  localparam int LANES = soc_cfg_pkg::lanes_for(W, MODE);\n"
      "  localparam int LW = W / LANES;\n"
      "  logic [W-1:0] stage;\n"
      "  logic [AW-1:0] ptr;\n"
      "  for (genvar i = 0; i < LANES; i++) begin : g_lane\n"
      "    if (MODE == 2 && i == 0) begin : g_inv\n"
      "      bit_cell #(.W(LW), .INV(1)) u_cell (.clk(clk), .d(din[i*LW +: LW]), .q(stage[i*LW +: LW]));\n"
      "    end else begin : g_pass\n"
      "      bit_cell #(.W(LW)) u_cell (.clk(clk), .d(din[i*LW +: LW]), .q(stage[i*LW +: LW]));\n"
      "    end\n"
      "  end\n",
      k);
  if (leaf_has_deep_cell(k))
    out +=
        "  logic [W-1:0] deep_q;\n"
        "  if (D > 32) begin : g_deep\n"
        "    bit_cell #(.W(W)) u_deep (.clk(clk), .d(stage), .q(deep_q));\n"
        "  end\n";
  // Appended as a plain string because the replication {W{ptr[0]}} holds braces, which fmt would
  // read as replacement fields.
  out +=
      "  always_ff @(posedge clk or negedge rst_n)\n"
      "    if (!rst_n) ptr <= '0;\n"
      "    else ptr <= ptr + 1'b1;\n"
      "  assign dout = stage ^ {W{ptr[0]}};\n"
      "endmodule\n";
  return out;
}

std::string cluster_text(std::size_t j) {
  std::string out = fmt::format(
      "// Cluster {0}: {1} groups of {2} x {3} leaves.\n"
      "module cluster_{0:02} #(\n"
      "  parameter int KIND = 0,\n"
      "  parameter int DEPTH = 16\n"
      ") (\n"
      "  input  logic        clk,\n"
      "  input  logic        rst_n,\n"
      "  input  logic [63:0] din,\n"
      "  output logic [63:0] dout\n"
      ");\n",
      j, kGroups, kRows, kLeavesPerRow);
  // Each group writes one pair of generate loops, so the text stays short while a cluster
  // elaborates to 4 * 2 * 4 = 32 leaves.
  for (std::size_t n = 0; n < kGroups; ++n) {
    // Even positions pass DEPTH and MODE l % 3; odd ones pass twice the depth and MODE KIND % 3.
    // The counting loop in generate_soc_design repeats these choices and has to follow a change
    // here.
    fmt::format_to(std::back_inserter(out),
                   "  for (genvar r = 0; r < {1}; r++) begin : g_grp{0}\n"
                   "    for (genvar l = 0; l < {2}; l++) begin : g_leaf\n"
                   "      localparam int W = soc_cfg_pkg::lane_width(KIND, l);\n"
                   "      logic [W-1:0] o;\n"
                   "      if ((r + l) % 2 == 0) begin : g_even\n"
                   "        leaf_{3:03} #(.W(W), .D(DEPTH), .MODE(l % 3)) u_leaf (\n"
                   "          .clk, .rst_n, .din(din[W-1:0]), .dout(o));\n"
                   "      end else begin : g_odd\n"
                   "        leaf_{4:03} #(.W(W), .D(DEPTH * 2), .MODE(KIND % 3)) u_leaf (\n"
                   "          .clk(clk), .rst_n(rst_n), .din(din[W-1:0]), .dout(o));\n"
                   "      end\n"
                   "    end\n"
                   "  end\n",
                   n, kRows, kLeavesPerRow, cluster_leaf(j, n, false), cluster_leaf(j, n, true));
  }
  out += "  assign dout = din;\nendmodule\n";
  return out;
}

// The twenty clusters are written out one by one, with KIND computed from TILE at elaboration.
// Tiles of one definition have TILE values equal modulo 4, so slot 2 gets KIND 3 in tile 1 and
// again in tile 5.
std::string tile_text(std::size_t t) {
  std::string out = fmt::format(
      "// Tile kind {0}: {1} clusters on one data bus.\n"
      "module tile_{0} #(parameter int TILE = 0) (\n"
      "  input  logic        clk,\n"
      "  input  logic        rst_n,\n"
      "  input  logic [63:0] din,\n"
      "  output logic [63:0] dout\n"
      ");\n"
      "  logic [63:0] bus [{1}];\n",
      t, kClustersPerTile);
  for (std::size_t c = 0; c < kClustersPerTile; ++c)
    fmt::format_to(std::back_inserter(out),
                   "  cluster_{0:02} #(.KIND((TILE + {1}) % 4), .DEPTH(16 << {2})) u_cl{1} (\n"
                   "    .clk(clk), .rst_n(rst_n), .din(din), .dout(bus[{1}]));\n",
                   tile_cluster(t, c), c, c % 3);
  out += "  assign dout = bus[0];\nendmodule\n";
  return out;
}

// The tile count becomes the default of TILES. The build file sets no parameter, so this default
// decides the size of the elaborated design.
std::string top_text(std::size_t tiles) {
  std::string out = fmt::format(
      "// The SoC: {0} tiles of four kinds.\n"
      "module soc_top #(parameter int TILES = {0}) (\n"
      "  input  logic        clk,\n"
      "  input  logic        rst_n,\n"
      "  input  logic [63:0] din,\n"
      "  output logic [63:0] dout\n"
      ");\n"
      "  logic [63:0] tile_out [TILES];\n"
      "  for (genvar t = 0; t < TILES; t++) begin : g_tile\n",
      tiles);
  // Writes one if, else-if, else chain. The last definition gets the plain else, so each t matches
  // exactly one branch, and the single "end" after the loop closes the chain.
  for (std::size_t k = 0; k < kTileDefinitions; ++k) {
    const bool last = k + 1 == kTileDefinitions;
    out += k == 0 ? "    if (t % 4 == 0) begin : g_kind0\n"
                  : (last ? fmt::format("    end else begin : g_kind{}\n", k)
                          : fmt::format("    end else if (t % 4 == {0}) begin : g_kind{0}\n", k));
    fmt::format_to(std::back_inserter(out),
                   "      tile_{} #(.TILE(t)) u_tile (.clk(clk), .rst_n(rst_n), .din(din), .dout(tile_out[t]));\n", k);
  }
  out +=
      "    end\n"
      "  end\n"
      "  assign dout = tile_out[0];\n"
      "endmodule\n";
  return out;
}

}  // namespace

SocDesign generate_soc_design(const SocOptions& options) {
  SocDesign out;
  // The package comes first in the build list because the leaves and clusters call its functions.
  std::string build = "soc/soc_cfg_pkg.sv\nsoc/bit_cell.sv\n";
  out.project.files.push_back({"soc/soc_cfg_pkg.sv", soc_package(options.case_lane_width)});
  out.project.files.push_back({"soc/bit_cell.sv", std::string(kBitCell)});
  for (std::size_t k = 0; k < kLeafDefinitions; ++k)
    out.project.files.push_back({fmt::format("soc/leaf/leaf_{:03}.sv", k), leaf_text(k)});
  for (std::size_t j = 0; j < kClusterDefinitions; ++j)
    out.project.files.push_back({fmt::format("soc/cluster/cluster_{:02}.sv", j), cluster_text(j)});
  for (std::size_t t = 0; t < kTileDefinitions; ++t)
    out.project.files.push_back({fmt::format("soc/tile/tile_{}.sv", t), tile_text(t)});
  out.project.files.push_back({"soc/soc_top.sv", top_text(options.tiles)});
  // Starts at 2 because the package and bit_cell are already in the string.
  for (std::size_t i = 2; i < out.project.files.size(); ++i) build += out.project.files[i].path + "\n";
  out.project.build_file = build + "-top soc_top\n";
  // bit_cell, the leaves, clusters and tiles, and soc_top: 1 + 240 + 60 + 4 + 1 = 306. The package
  // is not a module and is left out.
  out.definitions = 1 + kLeafDefinitions + kClusterDefinitions + kTileDefinitions + 1;

  // The elaborated design, counted by the package's formulas.
  std::vector<std::size_t> leaf_instances(kLeafDefinitions, 0);
  // Follows the generate loops of the text and adds one for each tile, cluster, leaf and bit_cell.
  // A tile holds 20 * 32 = 640 leaves. soc_top itself is not added here.
  for (std::size_t t = 0; t < options.tiles; ++t) {
    ++out.instances;  // the tile
    const std::size_t tile = t % kTileDefinitions;
    for (std::size_t c = 0; c < kClustersPerTile; ++c) {
      ++out.instances;
      const std::size_t cluster = tile_cluster(tile, c);
      // The KIND expression of tile_text, with t standing for TILE.
      const std::size_t kind = (t + c) % 4;
      const std::size_t depth = slot_depth(c);
      for (std::size_t n = 0; n < kGroups; ++n)
        for (std::size_t r = 0; r < kRows; ++r)
          for (std::size_t l = 0; l < kLeavesPerRow; ++l) {
            const bool odd = (r + l) % 2 != 0;
            const std::size_t leaf = cluster_leaf(cluster, n, odd);
            const std::size_t width = lane_width(kind, l);
            // One for the leaf plus its cells. The two calls mirror the g_even and g_odd
            // parameters, including the doubled depth.
            out.instances += 1 + (odd ? leaf_cells(leaf, width, depth * 2, kind % 3)
                                      : leaf_cells(leaf, width, depth, l % 3));
            ++leaf_instances[leaf];
          }
    }
  }
  // The strict comparison keeps the lowest-numbered leaf on a tie; with zero tiles the result is
  // leaf_000 with no instances.
  std::size_t most = 0;
  for (std::size_t k = 0; k < kLeafDefinitions; ++k)
    if (leaf_instances[k] > leaf_instances[most]) most = k;
  out.repeated_leaf = fmt::format("leaf_{:03}", most);
  out.repeated_leaf_instances = leaf_instances[most];
  out.repeated_leaf_file = fmt::format("soc/leaf/leaf_{:03}.sv", most);
  // Leaf files follow the package and bit_cell, so leaf number most sits at index 2 + most.
  const std::string& text = out.project.files[2 + most].text;
  constexpr std::string_view kW = "parameter int W";
  // Points at the W itself, the last character of the searched text: a match at 100 with its 15
  // characters gives 114. The first match is the declaration in the parameter list.
  out.repeated_leaf_w_offset = static_cast<std::uint32_t>(text.find(kW) + kW.size() - 1);
  return out;
}

namespace {


// Module names and port orders here must match kCells, because some instances are connected by
// position and a swapped port would rewire them without an error.
constexpr std::string_view kCellLibrary = R"(// Standard cell library: functional models.
`timescale 1ns/1ps

primitive udp_mux2 (out, in0, in1, sel);
  output out;
  input in0, in1, sel;
  table
  // in0 in1 sel : out
     0   ?   0  :  0;
     1   ?   0  :  1;
     ?   0   1  :  0;
     ?   1   1  :  1;
     0   0   x  :  0;
     1   1   x  :  1;
  endtable
endprimitive

primitive udp_dff (q, d, clk, rn);
  output q;
  reg q;
  input d, clk, rn;
  table
  // d  clk  rn : q : q+
     ?   ?    0 : ? : 0;
     0  (01)  1 : ? : 0;
     1  (01)  1 : ? : 1;
     ?  (?0)  1 : ? : -;
     *   ?    1 : ? : -;
     ?   ?  (?1) : ? : -;
  endtable
endprimitive

`celldefine
module INVX1 (Y, A);
  output Y;
  input A;
  not g0 (Y, A);
  specify
    (A => Y) = (0.020, 0.018);
  endspecify
endmodule
`endcelldefine

`celldefine
module BUFX2 (Y, A);
  output Y;
  input A;
  buf g0 (Y, A);
endmodule
`endcelldefine

`celldefine
module NAND2X1 (Y, A, B);
  output Y;
  input A, B;
  nand g0 (Y, A, B);
  specify
    (A => Y) = (0.031, 0.027);
    (B => Y) = (0.033, 0.029);
  endspecify
endmodule
`endcelldefine

`celldefine
module NOR2X1 (Y, A, B);
  output Y;
  input A, B;
  nor g0 (Y, A, B);
endmodule
`endcelldefine

`celldefine
module AND2X1 (Y, A, B);
  output Y;
  input A, B;
  and g0 (Y, A, B);
endmodule
`endcelldefine

`celldefine
module XOR2X1 (Y, A, B);
  output Y;
  input A, B;
  xor g0 (Y, A, B);
endmodule
`endcelldefine

`celldefine
module AOI21X1 (Y, A0, A1, B0);
  output Y;
  input A0, A1, B0;
  wire a;
  and g0 (a, A0, A1);
  nor g1 (Y, a, B0);
endmodule
`endcelldefine

`celldefine
module MUX2X1 (Y, A, B, S);
  output Y;
  input A, B, S;
  udp_mux2 u0 (Y, A, B, S);
endmodule
`endcelldefine

`celldefine
module DFFRX1 (Q, QN, D, CK, RN);
  output Q, QN;
  input D, CK, RN;
  udp_dff u0 (Q, D, CK, RN);
  not g0 (QN, Q);
  specify
    (posedge CK => (Q +: D)) = (0.080, 0.075);
  endspecify
endmodule
`endcelldefine
)";

// One row of the cell table. Both the pick by weight and the flip-flop tests depend on the table's
// order: DFFRX1 has to stay last, since "type + 1 == size" is how it is recognised.
struct CellType {
  std::string_view name;
  // Cells with fewer than five ports leave the tail empty, so loops must stop at count.
  std::array<std::string_view, 5> ports;  // outputs first, in declaration order
  std::size_t count;
  // The first ports up to this number get the cell's own nets; the rest are inputs.
  std::size_t outputs;
  unsigned weight;  // out of 100
};

// Inputs of a DFF: D, CK, RN; CK and RN go to the clock and reset ports.
constexpr std::array<CellType, 9> kCells{{
    {"INVX1", {"Y", "A"}, 2, 1, 18},
    {"BUFX2", {"Y", "A"}, 2, 1, 6},
    {"NAND2X1", {"Y", "A", "B"}, 3, 1, 18},
    {"NOR2X1", {"Y", "A", "B"}, 3, 1, 12},
    {"AND2X1", {"Y", "A", "B"}, 3, 1, 8},
    {"XOR2X1", {"Y", "A", "B"}, 3, 1, 8},
    {"AOI21X1", {"Y", "A0", "A1", "B0"}, 4, 1, 10},
    {"MUX2X1", {"Y", "A", "B", "S"}, 4, 1, 8},
    {"DFFRX1", {"Q", "QN", "D", "CK", "RN"}, 5, 2, 12},
}};

// The slashes are not legal in a plain Verilog identifier, so names built from these paths are
// written in escaped form.
constexpr std::array<std::string_view, 12> kBlocks{
    "u_core/alu",           "u_core/lsu",       "u_core/lsu/dcache", "u_core/ifu",
    "u_core/ifu/bpred",     "u_core/dec",       "u_core/exu/mul",    "u_core/exu/div",
    "u_core/csr",           "u_dma/ch0",        "u_dma/ch1",         "u_uncore/noc/rtr_3"};

}  // namespace

// The drivers are settled before any text is written, because the wire declarations need the full
// list of nets. The 64 output assigns at the end step back through the nets, so the options must
// ask for enough cells to give at least 442 nets.
Netlist generate_netlist(const NetlistOptions& options) {
  Netlist out;
  Rng rng(options.seed);
  // Every cell output and every tie gets a net of its own, named first so
  // that every `wire` comes before its first use.
  struct Driver {
    std::size_t type = 0;  // index into kCells; kCells.size() for a constant tie
    std::size_t block = 0;
  };
  std::vector<Driver> drivers;
  std::vector<std::string> nets;  // as written, a space ending an escaped name
  std::vector<std::size_t> first_net;  // each driver's first output net
  // Also counts the escaped names, so it must be called exactly once per net. Ids 0, 1 and 2 are
  // escaped and 3 is plain; the id in the name keeps the nets distinct.
  const auto net_name = [&](std::size_t block, std::size_t id) {
    // Three of four nets keep the hierarchical name of the flattened design.
    if (id % 4 != 3) {
      ++out.escaped_nets;
      // The space at the end is part of the syntax: without it a following comma or parenthesis
      // would be read as part of the name.
      return fmt::format("\\{}/n{} ", kBlocks[block], id);
    }
    return fmt::format("n{}", id);
  };
  // Runs until enough cells exist; ties do not count towards that. For 40 cells, index 39 is a
  // tie, so the loop makes 41 drivers.
  for (std::size_t i = 0; out.cells < options.cells; ++i) {
    Driver d;
    d.block = (i / 500) % kBlocks.size();  // a flattened block's cells stay together
    if (i % 40 == 39) {
      d.type = kCells.size();
    } else {
      // A weighted pick: weights are subtracted until the roll fits. A roll of 30 becomes 12, then
      // 6, which is below 18, so NAND2X1 is chosen. The weights add up to 100, which is what stops
      // the walk inside the table; keep that sum when changing one.
      unsigned roll = static_cast<unsigned>(rng.below(100));
      while (roll >= kCells[d.type].weight) roll -= kCells[d.type].weight, ++d.type;
      ++out.cells;
    }
    // Taken before the outputs are added, so it is the index of the driver's first net. A
    // flip-flop's Q is there and its QN one further.
    first_net.push_back(nets.size());
    const std::size_t outputs = d.type < kCells.size() ? kCells[d.type].outputs : 1;
    for (std::size_t o = 0; o < outputs; ++o) nets.push_back(net_name(d.block, nets.size()));
    drivers.push_back(d);
  }
  out.nets = nets.size();

  std::string text;
  // An estimate that spares repeated growth of a large string; a wrong guess costs time or memory,
  // not correctness.
  text.reserve(nets.size() * 110);
  text +=
      "// Generated by synthesis: flat netlist of the core.\n"
      "`timescale 1ns/1ps\n"
      "module core_netlist ( clk, rst_n, in_data, out_data );\n"
      "  input clk;\n"
      "  input rst_n;\n"
      "  input [63:0] in_data;\n"
      "  output [63:0] out_data;\n";
  // Eight names to a declaration, with a shorter last one: 20 nets give 8, 8 and 4.
  for (std::size_t i = 0; i < nets.size(); i += 8) {
    text += "  wire ";
    for (std::size_t k = i; k < std::min(nets.size(), i + 8); ++k) {
      if (k > i) text += ", ";
      text += nets[k];
    }
    text += ";\n";
  }
  // An input comes from a net driven shortly before, or from the data input.
  const auto input_net = [&](std::size_t before) -> std::string {
    // The very first driver has no earlier net and must use the data input. Later ones do so about
    // once in 16.
    if (before == 0 || rng.below(16) == 0) return fmt::format("in_data[{}]", rng.below(64));
    const std::size_t window = std::min<std::size_t>(before, 2000);
    // With 5 earlier nets the index runs from 4 down to 0; with many, it stays within the last
    // 2000. Since a cell is given its own first net as the bound, it reads nets of earlier drivers
    // alone, and the logic has no combinational loop.
    return nets[before - 1 - rng.below(window)];
  };
  std::size_t flops = 0;
  for (std::size_t i = 0; i < drivers.size(); ++i) {
    const Driver& d = drivers[i];
    const std::size_t net = first_net[i];
    if (d.type == kCells.size()) {
      // The tie value follows the driver's index: 39 is divisible by 3 and gives 1, while 79 gives
      // 0.
      fmt::format_to(std::back_inserter(text), "  assign {} = 1'b{};\n", nets[net], i % 3 == 0 ? 1 : 0);
      ++out.assigns;
      continue;
    }
    const CellType& cell = kCells[d.type];
    std::array<std::string, 5> connected;
    // Ports are filled in table order, and each data input draws from the generator, so reordering
    // this loop changes the netlist for a given seed.
    for (std::size_t p = 0; p < cell.count; ++p) {
      if (p < cell.outputs) connected[p] = nets[net + p];
      else if (cell.ports[p] == "CK") connected[p] = "clk";
      else if (cell.ports[p] == "RN") connected[p] = "rst_n";
      else connected[p] = input_net(net);
    }
    // Flip-flops are named as bits of 32-bit registers: the first is r0_reg[0] and the 33rd
    // r1_reg[0]. Other cells carry their driver index, plain for every third and under the block
    // path otherwise.
    const std::string instance = d.type + 1 == kCells.size()
                                     ? fmt::format("\\{}/r{}_reg[{}] ", kBlocks[d.block], flops / 32, flops % 32)
                                     : (i % 3 == 0 ? fmt::format("U{}", i)
                                                   : fmt::format("\\{}/U{} ", kBlocks[d.block], i));
    // Advanced after the name is made, so numbering starts at 0.
    flops += d.type + 1 == kCells.size() ? 1 : 0;
    fmt::format_to(std::back_inserter(text), "  {} {} ( ", cell.name, instance);
    // One cell in four is connected by position, as some tools write them.
    const bool positional = i % 4 == 1;
    // The positional form relies on connected having the library module's port order; the named
    // form repeats the port names from the table.
    for (std::size_t p = 0; p < cell.count; ++p) {
      if (p > 0) text += ", ";
      if (positional) text += connected[p];
      else fmt::format_to(std::back_inserter(text), ".{}({})", cell.ports[p], connected[p]);
    }
    text += " );\n";
  }
  // Output bit b takes the net 7 * b places before the last one. Bit 63 reaches back 441 places.
  for (std::size_t b = 0; b < 64; ++b)
    fmt::format_to(std::back_inserter(text), "  assign out_data[{}] = {};\n", b, nets[nets.size() - 1 - b * 7]);
  // Added to the constant ties already counted in the loop above.
  out.assigns += 64;
  text += "endmodule\n";

  out.project.files.push_back({out.library_file, std::string(kCellLibrary)});
  out.project.files.push_back({out.netlist_file, std::move(text)});
  // The library is listed ahead of the netlist that uses its cells, and core_netlist is named as
  // the top.
  out.project.build_file = out.library_file + "\n" + out.netlist_file + "\n-top core_netlist\n";
  return out;
}

}  // namespace zandrel::bench
