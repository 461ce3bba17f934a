// Two small cores with their verification binds, for the tests of bind
// directives, upward hierarchical names and `$root` paths.
//
// BindProject: module core
// instantiates ctrl (u_ctrl, with `state`), cs_registers (cs_registers_i,
// with `mip`) and trace_mon (u_trc), which reads its sibling's state
// upward; package core_pkg has an enum item `mip`, imported by the module
// core_binds that writes the binds (and declares its own `P`); checker_m is
// bound into core by name and by instance path, ctrl_sva into ctrl with a
// parameter value, rst_sva into core by `.*`; the testbench tb triggers an
// event of u_trc through `$root` paths, one written through a macro.
//
// CoverageBindProject: a processor soc_top > core > (u_dec: decoder,
// u_alu: alu) whose coverage interface cov_if is bound into core by `.*`
// from a module of binds, under `ifndef`s; cov_if reads u_dec's and
// u_alu's signals upward, in a flop, a covergroup and an assertion.
#ifndef ZANDREL_TESTS_ANALYSIS_IDE_NAV_BIND_FIXTURE_H
#define ZANDREL_TESTS_ANALYSIS_IDE_NAV_BIND_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/ide/diagnostics/fixture.h"
#include "analysis/ide/ide.h"
#include "analysis/resolve/resolve.h"

namespace zandrel::nav::testing {

// The tests compare places with literal line and column numbers, so a line added or moved in these
// texts shifts what they expect; this `mip` has to stay at 3:5. It shares its name with
// checker_m's port and a signal of cs_registers, so a lookup that wrongly went through the import
// in core_binds would land here.
inline constexpr const char* kBindCorePkg =
    "package core_pkg;\n"
    "  typedef enum logic [2:0] {\n"
    "    mip,\n"
    "    mie,\n"
    "    mstatus\n"
    "  } csr_num_e;\n"
    "endpackage : core_pkg\n";

// The default P = 4 gives way to 8 in core's u_ctrl. The encoding of state_e follows from its
// order, IDLE 0, RUN 1, HALT 2, and trace_mon and checker_m compare `state` with plain numbers, so
// reordering the items changes what they test.
inline constexpr const char* kBindCtrl =
    "module ctrl #(\n"
    "  parameter int P = 4\n"
    ") (\n"
    "  input logic clk_i,\n"
    "  input logic rst_n\n"
    ");\n"
    "  typedef enum logic [1:0] {IDLE, RUN, HALT} state_e;\n"
    "  state_e state;\n"
    "  always_ff @(posedge clk_i or negedge rst_n) begin : seq\n"
    "    if (!rst_n) state <= IDLE;\n"
    "    else if (P > 1) state <= RUN;\n"
    "  end : seq\n"
    "endmodule : ctrl\n";

inline constexpr const char* kBindCsRegisters =
    "module cs_registers (\n"
    "  input logic        clk_i,\n"
    "  input logic [31:0] csr_wdata_i\n"
    ");\n"
    "  logic [31:0] mip;\n"
    "  always_ff @(posedge clk_i) mip <= csr_wdata_i;\n"
    "endmodule : cs_registers\n";

// Nothing here declares u_ctrl, so the name resolves only by searching upward into the
// instantiating module; the module therefore depends on a parent with an instance of that name.
// The literal 2'd2 is HALT in ctrl's enum.
inline constexpr const char* kBindTraceMon =
    "module trace_mon (input logic clk_i);\n"
    "  event retire;\n"
    "  // u_ctrl is an instance beside this one in core.\n"
    "  always @(posedge clk_i)\n"
    "    if (u_ctrl.state == 2'd2) -> retire;\n"
    "endmodule : trace_mon\n";

// The connection styles are mixed and both matter: when ctrl's clk_i is renamed, the short
// `.clk_i` of u_ctrl must become `.renamed(clk_i)`, while the written-out `.clk_i(clk_i)` belongs
// to cs_registers and stays.
inline constexpr const char* kBindCore =
    "module core (\n"
    "  input logic clk_i,\n"
    "  input logic rst_n\n"
    ");\n"
    "  logic [31:0] wdata;\n"
    "  ctrl #(.P(8)) u_ctrl (.clk_i, .rst_n);\n"
    "  cs_registers cs_registers_i (.clk_i(clk_i), .csr_wdata_i(wdata));\n"
    "  trace_mon u_trc (.clk_i);\n"
    "endmodule : core\n";

// The port `mip` has the name of the signal connected to it, so `.mip(cs_registers_i.mip)` holds
// two different declarations: the first is this port, the second the register's signal.
inline constexpr const char* kBindChecker =
    "module checker_m (\n"
    "  input logic        clk_i,\n"
    "  input logic [31:0] mip,\n"
    "  input logic [1:0]  st\n"
    ");\n"
    "  a_mip_stable: assert property (@(posedge clk_i) st == 2'd0 |-> $stable(mip));\n"
    "endmodule : checker_m\n";

// The default P = 1 differs from ctrl's 4, core's override 8 and core_binds' 2, so the four
// declarations and values called P can be told apart.
inline constexpr const char* kBindCtrlSva =
    "module ctrl_sva #(\n"
    "  parameter int P = 1\n"
    ") (\n"
    "  input logic       clk_i,\n"
    "  input logic       rst_n,\n"
    "  input logic [1:0] state\n"
    ");\n"
    "  property p_known;\n"
    "    @(posedge clk_i) disable iff (!rst_n) !$isunknown(state);\n"
    "  endproperty\n"
    "  a_known: assert property (p_known) else $error(\"state unknown with P=%0d\", P);\n"
    "endmodule : ctrl_sva\n";

// Both port names equal names in core, which is what lets `.*` connect them. For that reason a
// rename of either side is refused: there is no written connection to edit.
inline constexpr const char* kBindRstSva =
    "module rst_sva (\n"
    "  input logic clk_i,\n"
    "  input logic rst_n\n"
    ");\n"
    "  a_reset_held: assert property (@(posedge clk_i) $fell(rst_n) |=> !rst_n);\n"
    "endmodule : rst_sva\n";

// Names in a connection or parameter value are looked up in the bind's target, while the name
// after the dot belongs to the bound element. In `.P(P)` the value is thus ctrl's P, 8 for core's
// u_ctrl, and not the localparam 2 above it. The short `.clk_i` stands for both sides at once, so
// renaming ctrl's port gives `.clk_i(renamed)` and renaming ctrl_sva's gives `.renamed(clk_i)`.
inline constexpr const char* kBindBinds =
    "module core_binds;\n"
    "  import core_pkg::*;\n"
    "  localparam int P = 2;\n"
    "`ifndef NO_CORE_CHECKS\n"
    "  bind core checker_m u_chk (\n"
    "    .clk_i(clk_i),\n"
    "    .mip(cs_registers_i.mip),\n"
    "    .st(u_ctrl.state)\n"
    "  );\n"
    "  bind ctrl ctrl_sva #(.P(P)) u_sva (.clk_i, .rst_n(rst_n), .state(state));\n"
    "  bind core rst_sva u_rst (.*);\n"
    "`endif\n"
    "endmodule : core_binds\n";

// tb has `clk` but no `clk_i`, so the `clk_i` inside the path bind can only come from core. The
// event is named by a plain `$root` path, by one passed to KICK, and by one starting at tb; a use
// in the macro argument is expected at its place in the call, 13:32, not in the `define`.
inline constexpr const char* kBindTb =
    "`define KICK(EV) -> EV;\n"
    "module tb;\n"
    "  logic clk = 1'b0;\n"
    "  logic rst_n;\n"
    "  always #5 clk = ~clk;\n"
    "  core u_dut (.clk_i(clk), .rst_n);\n"
    "  bind tb.u_dut checker_m u_chk_path (.clk_i(clk_i), .mip(cs_registers_i.mip), .st(u_ctrl.state));\n"
    "  initial begin\n"
    "    rst_n = 1'b0;\n"
    "    repeat (2) @(posedge clk);\n"
    "    rst_n = 1'b1;\n"
    "    -> $root.tb.u_dut.u_trc.retire;\n"
    "    `KICK($root.tb.u_dut.u_trc.retire)\n"
    "    @(tb.u_dut.u_trc.retire);\n"
    "  end\n"
    "endmodule : tb\n";

// The files of a project as (path below /ws/, text).
using ProjectFiles = std::vector<std::pair<std::string, std::string>>;

// The list is built on the first call and shared by later ones, so the returned reference stays
// valid between tests.
inline const ProjectFiles& bind_project_files() {
  static const ProjectFiles files = {
      {"rtl/core_pkg.sv", kBindCorePkg}, {"rtl/ctrl.sv", kBindCtrl},          {"rtl/cs_registers.sv", kBindCsRegisters},
      {"rtl/trace_mon.sv", kBindTraceMon}, {"rtl/core.sv", kBindCore},        {"dv/checker_m.sv", kBindChecker},
      {"dv/ctrl_sva.sv", kBindCtrlSva},  {"dv/rst_sva.sv", kBindRstSva},      {"dv/binds.sv", kBindBinds},
      {"tb/tb.sv", kBindTb}};
  return files;
}

inline constexpr const char* kCovCpuPkg =
    "package cpu_pkg;\n"
    "  typedef enum logic [1:0] {ALU_ADD, ALU_SUB, ALU_AND, ALU_OR} alu_op_e;\n"
    "endpackage : cpu_pkg\n";

// instr_valid and rd_addr are internal signals, not ports, so cov_if has to reach them by
// hierarchical name. For instr_i = 32'h00001083, bits 13:12 are 01, giving ALU_SUB, and rd_addr is
// 1 at once; instr_valid turns 1 at the next clock edge because bits 1:0 are 11.
inline constexpr const char* kCovDecoder =
    "module decoder (\n"
    "  input  logic                 clk_i,\n"
    "  input  logic                 rst_ni,\n"
    "  input  logic [31:0]          instr_i,\n"
    "  output cpu_pkg::alu_op_e     alu_op_o\n"
    ");\n"
    "  logic       instr_valid;\n"
    "  logic [4:0] rd_addr;\n"
    "  always_ff @(posedge clk_i or negedge rst_ni) begin\n"
    "    if (!rst_ni) instr_valid <= 1'b0;\n"
    "    else         instr_valid <= instr_i[1:0] == 2'b11;\n"
    "  end\n"
    "  assign rd_addr  = instr_i[11:7];\n"
    "  assign alu_op_o = cpu_pkg::alu_op_e'(instr_i[13:12]);\n"
    "endmodule : decoder\n";

// The port list needs the `cpu_pkg::` prefix because the import comes only in the body. ALU_OR is
// handled by `default`. cov_if reads the internal `result`, which a rename must keep apart from
// the port result_o.
inline constexpr const char* kCovAlu =
    "module alu (\n"
    "  input  cpu_pkg::alu_op_e op_i,\n"
    "  input  logic [31:0]      a_i,\n"
    "  input  logic [31:0]      b_i,\n"
    "  output logic [31:0]      result_o\n"
    ");\n"
    "  import cpu_pkg::*;\n"
    "  logic [31:0] result;\n"
    "  always_comb begin\n"
    "    unique case (op_i)\n"
    "      ALU_ADD: result = a_i + b_i;\n"
    "      ALU_SUB: result = a_i - b_i;\n"
    "      ALU_AND: result = a_i & b_i;\n"
    "      default: result = a_i | b_i;\n"
    "    endcase\n"
    "  end\n"
    "  assign result_o = result;\n"
    "endmodule : alu\n";

inline constexpr const char* kCovCore =
    "module core (\n"
    "  input  logic        clk_i,\n"
    "  input  logic        rst_ni,\n"
    "  input  logic [31:0] instr_i,\n"
    "  output logic [31:0] wb_data_o\n"
    ");\n"
    "  cpu_pkg::alu_op_e alu_op;\n"
    "  logic [31:0] rs1, rs2;\n"
    "  assign rs1 = instr_i;\n"
    "  assign rs2 = {instr_i[15:0], instr_i[31:16]};\n"
    "  decoder u_dec (.clk_i, .rst_ni, .instr_i, .alu_op_o(alu_op));\n"
    "  alu u_alu (.op_i(alu_op), .a_i(rs1), .b_i(rs2), .result_o(wb_data_o));\n"
    "endmodule : core\n";

// The clock and reset have other names here than in core, so cov_if's `.*` finds clk_i and rst_ni
// only if it is resolved in core, the bind's target.
inline constexpr const char* kCovSocTop =
    "module soc_top (\n"
    "  input logic clk,\n"
    "  input logic rst_n\n"
    ");\n"
    "  logic [31:0] instr, wb_data;\n"
    "  core u_core (.clk_i(clk), .rst_ni(rst_n), .instr_i(instr), .wb_data_o(wb_data));\n"
    "endmodule : soc_top\n";

// u_dec and u_alu are not declared here and resolve through core once the interface is bound
// there. The covergroup, its instance and the assertion sit under the `ifndef`, so defining
// SYNTHESIS would leave only the alu_q flop and remove the uses of u_dec.
inline constexpr const char* kCovIf =
    "interface cov_if (\n"
    "  input logic clk_i,\n"
    "  input logic rst_ni\n"
    ");\n"
    "  // Bound into core: u_dec and u_alu are core's instances.\n"
    "  logic [31:0] alu_q;\n"
    "  always_ff @(posedge clk_i) alu_q <= u_alu.result;\n"
    "`ifndef SYNTHESIS\n"
    "  covergroup cg_decode @(posedge clk_i);\n"
    "    cp_valid: coverpoint u_dec.instr_valid;\n"
    "    cp_rd: coverpoint u_dec.rd_addr iff (u_dec.instr_valid);\n"
    "  endgroup\n"
    "  cg_decode cg = new();\n"
    "  a_rd_known: assert property (@(posedge clk_i) disable iff (!rst_ni)\n"
    "    u_dec.instr_valid |-> !$isunknown(u_dec.rd_addr));\n"
    "`endif\n"
    "endinterface : cov_if\n";

inline constexpr const char* kCovBinds =
    "module core_binds;\n"
    "`ifndef NO_CORE_COV\n"
    "  bind core cov_if u_cov (.*);\n"
    "`endif\n"
    "endmodule : core_binds\n";

inline const ProjectFiles& coverage_bind_project_files() {
  // cpu_pkg comes before the modules that refer to it, as SystemVerilog wants a package compiled
  // before its uses; sources() keeps this order.
  static const ProjectFiles files = {{"rtl/cpu_pkg.sv", kCovCpuPkg}, {"rtl/decoder.sv", kCovDecoder},
                                     {"rtl/alu.sv", kCovAlu},         {"rtl/core.sv", kCovCore},
                                     {"rtl/soc_top.sv", kCovSocTop},  {"dv/cov_if.sv", kCovIf},
                                     {"dv/core_binds.sv", kCovBinds}};
  return files;
}

// A project of the files below /ws/, with helpers that find places in it
// and print spans and locations as "<path below /ws/>:<line>:<column> <text>".
struct BindProjectBase : ::testing::Test {
  diagnostics::testing::Fixture f;
  // Must stay declared after `f`: members are initialised in declaration order, and the
  // constructor calls f.build to make this one.
  world::World w;

  explicit BindProjectBase(const ProjectFiles& files) : w(f.build(sources(files))) {}

  // Adds the /ws/ root, so at() and text() take full paths such as "/ws/rtl/core.sv", while
  // place() prints them without it.
  static std::vector<diagnostics::testing::Source> sources(const ProjectFiles& files) {
    std::vector<diagnostics::testing::Source> out;
    for (const auto& [path, text] : files) out.push_back({"/ws/" + path, text});
    return out;
  }

  std::string text(std::string_view path) { return *world::source_file(w, f.file(path))->text; }

  // The offset of `delta` bytes into occurrence `nth` (from 0) of `needle`.
  std::uint32_t at(std::string_view path, std::string_view needle, std::uint32_t delta = 0, int nth = 0) {
    const std::string t = text(path);
    std::size_t found = t.find(needle);
    // Each search restarts one byte after the last hit. In tb.sv, "u_trc.retire" with delta 6 and
    // nth 1 skips the `$root` trigger and lands on `retire` in the KICK call.
    for (int i = 0; i < nth && found != std::string::npos; ++i) found = t.find(needle, found + 1);
    // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function returning
    // void; the failure is recorded and the test runs on.
    EXPECT_NE(found, std::string::npos) << needle;
    return static_cast<std::uint32_t>(found) + delta;
  }

  // "<path below /ws/>:<line>:<column> <text of the span>", from 1.
  std::string place(const Span& s) {
    std::string path = w.vfs->path(s.file);
    const std::string t = *world::source_file(w, s.file)->text;
    const auto line = 1 + std::count(t.begin(), t.begin() + s.start, '\n');
    // Start 0 is handled apart because start - 1 would wrap. On the first line rfind finds
    // nothing, and npos + 1 wraps to 0, the right line start. Example: `mip` in core_pkg.sv starts
    // at offset 51 and its line at 47, so it prints as 3:5.
    const std::size_t line_start = s.start == 0 ? 0 : t.rfind('\n', s.start - 1) + 1;
    if (path.starts_with("/ws/")) path = path.substr(4);
    return path + ":" + std::to_string(line) + ":" + std::to_string(s.start - line_start + 1) + " " +
           t.substr(s.start, s.end - s.start);
  }

  std::vector<std::string> places(std::vector<Span> spans) {
    std::sort(spans.begin(), spans.end(), [&](const Span& a, const Span& b) {
      return std::pair(w.vfs->path(a.file), a.start) < std::pair(w.vfs->path(b.file), b.start);
    });
    std::vector<std::string> out;
    for (const Span& s : spans) out.push_back(place(s));
    return out;
  }

  // "<path below /ws/>:<line from 1> <text of the range>" of a location.
  std::string place(const ide::Location& l) {
    const std::string prefix = "file:///ws/";
    EXPECT_TRUE(l.uri.starts_with(prefix)) << l.uri;
    const FileId file = f.file("/ws/" + l.uri.substr(prefix.size()));
    // Turns the location's line and character back into byte offsets so the Span overload can do
    // the printing. Both results are dereferenced unchecked, so the range must lie within the
    // file.
    const auto start = ide::position_offset(w, file, l.range.start.line, l.range.start.character);
    const auto end = ide::position_offset(w, file, l.range.end.line, l.range.end.character);
    return place(Span{file, *start, *end});
  }

  // Unlike the Span overload, this keeps the order it is given.
  std::vector<std::string> places(const std::vector<ide::Location>& locations) {
    std::vector<std::string> out;
    for (const ide::Location& l : locations) out.push_back(place(l));
    return out;
  }
};

// GoogleTest constructs a fixture object for each test, so every test analyses its own World; only
// the file list is shared.
struct BindProject : BindProjectBase {
  BindProject() : BindProjectBase(bind_project_files()) {}
};

struct CoverageBindProject : BindProjectBase {
  CoverageBindProject() : BindProjectBase(coverage_bind_project_files()) {}
};

}  // namespace zandrel::nav::testing

#endif  // ZANDREL_TESTS_ANALYSIS_IDE_NAV_BIND_FIXTURE_H
