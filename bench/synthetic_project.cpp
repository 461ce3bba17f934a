/*
 * Builds SystemVerilog projects in memory for benchmarks, as a list of paths with their texts plus
 * the text of a build file, and writes such a project to disk. The text functions each fill a
 * Writer and return one source file. The generators call them, name the files and list the sources
 * in compile order. Agent names and field lists are drawn once per block and passed to each text
 * function, which is what keeps the generated files consistent with each other. Random choices
 * come from one Rng passed by reference, so an added or moved draw changes the ones after it.
 */
#include "synthetic_project.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

namespace zandrel::bench {

namespace {


// Some nouns, such as valid and ready, are also fixed signal names in the interface. The index
// that make_fields appends keeps them apart: valid_0 is a field, valid is the handshake.
const std::vector<std::string> kNouns = {"addr", "data", "burst", "resp", "strobe", "len", "id", "prot", "cache",
                                         "user", "qos", "region", "valid", "ready", "last", "err", "mode",
                                         "count", "status", "ctrl", "irq", "fifo_lvl", "credit", "tag"};
// None of these ends in a digit, so a protocol followed by its block number is unique even when
// the same protocol is drawn twice, as in axi0 and axi7.
const std::vector<std::string> kProtocols = {"axi", "apb", "ahb", "spi", "i2c", "uart", "pcie", "eth", "dma",
                                             "ddr", "usb", "can", "jtag", "gpio", "tmr", "wdt"};
// Binary operators placed between a stage's source and a constant in rtl_module.
const std::vector<std::string> kOps = {"+", "-", "&", "|", "^", "<<", ">>", "*"};

// Text with indentation helpers.
class Writer {
 public:
  // The text is an fmt format string, so a brace meant for the SystemVerilog output must be
  // doubled, while a single pair takes the next argument.
  template <class... Args>
  void line(fmt::format_string<Args...> f, Args&&... args) {
    // Two spaces per level. The level must not be negative here, since the cast would turn it into
    // a huge count; every out therefore needs an earlier in.
    out_.append(static_cast<std::size_t>(indent_) * 2, ' ');
    fmt::format_to(std::back_inserter(out_), f, std::forward<Args>(args)...);
    out_ += '\n';
  }
  // Adds only the newline, so empty lines carry no indentation.
  void blank() { out_ += '\n'; }
  // Copies text as it stands, with no indentation, newline or brace handling; the caller supplies
  // complete lines.
  void raw(std::string_view text) { out_ += text; }
  void in() { ++indent_; }
  void out() { --indent_; }
  // Moves the text out of the writer, so this must be the last call on it.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  int indent_ = 0;
};

// Gives four complete lines, the last ending in a newline, so a Writer can take them through raw
// and go on with its first line.
std::string header_comment(std::string_view what, std::size_t index) {
  return fmt::format(
      "//------------------------------------------------------------------------------\n"
      "// {} {}\n"
      "// Generated for benchmarks; the structure follows a typical UVM environment.\n"
      "//------------------------------------------------------------------------------\n",
      what, index);
}

// One signal of an agent. The same list goes into the transaction, the interface, the driver and
// the monitor, so names and widths agree wherever a value is copied.
struct Field {
  std::string name;
  unsigned width;
};

// The position in the list makes each name unique even when a noun is drawn twice. A width must be
// at least 1, because the declarations print width - 1 as the upper bit and an unsigned 0 would
// wrap round.
std::vector<Field> make_fields(Rng& rng, std::size_t count) {
  std::vector<Field> fields;
  for (std::size_t i = 0; i < count; ++i)
    fields.push_back({fmt::format("{}_{}", rng.pick(kNouns), i), static_cast<unsigned>(rng.between(1, 64))});
  return fields;
}

// The macros shared by the generated sources, inside an include guard because several packages
// include this header in one build.
std::string common_header() {
  Writer w;
  w.raw(header_comment("Common macros", 0));
  w.line("`ifndef BENCH_COMMON_SVH");
  w.line("`define BENCH_COMMON_SVH");
  w.blank();
  // The doubled backslash emits one, which continues the macro on the next line. The last line of
  // the body must go without it, or the macro would swallow the text after it.
  w.line("`define BENCH_ASSERT(cond, msg) \\");
  w.line("  assert (cond) else begin \\");
  w.line("    `uvm_error(\"BENCH_ASSERT\", $sformatf(`\"msg: %s`\", `\"cond`\")) \\");
  w.line("  end");
  w.blank();
  // Expands to a whole clocked block with an active-low asynchronous reset. The RTL modules use it
  // for their two pointers.
  w.line("`define BENCH_REG(clk, rst, q, d, init) \\");
  w.line("  always_ff @(posedge clk or negedge rst) \\");
  w.line("    if (!rst) q <= init; \\");
  w.line("    else q <= d;");
  w.blank();
  // Exercises token pasting inside a macro string: the arguments a and b give the string "a_b".
  w.line("`define BENCH_FIELD_NAME(prefix, name) `\"prefix``_``name`\"");
  w.line("`define BENCH_WIDTH 32");
  w.blank();
  w.line("`endif // BENCH_COMMON_SVH");
  return w.take();
}

// A transaction as UVM library packages write them: a typedef'd enum and a
// parameterised class inside the class, a constant from a macro, methods
// declared extern with their bodies after the class in the same file, and
// a debugging region behind an `ifdef`.
std::string transaction_class(Rng& rng, const std::string& agent, const std::vector<Field>& fields) {
  Writer w;
  const std::string cls = agent + "_transaction";
  w.raw(header_comment("Transaction of agent", 0));
  w.line("class {} extends uvm_sequence_item;", cls);
  w.in();
  w.line("typedef enum bit [1:0] {{ KIND_READ, KIND_WRITE, KIND_IDLE }} kind_e;");
  // The macro name stays in the output, so a reader of the file has to expand it. A factor of 4
  // gives 32 * 4 = 128.
  w.line("localparam int unsigned MAX_PAYLOAD = `BENCH_WIDTH * {};", rng.between(2, 8));
  w.blank();
  w.line("// One beat of the payload on the bus.");
  w.line("class beat #(int W = `BENCH_WIDTH);");
  w.in();
  w.line("bit [W-1:0] data;");
  w.line("bit last;");
  w.out();
  w.line("endclass : beat");
  w.blank();
  // A field data_0 of width 8 becomes "rand bit [7:0] data_0;".
  for (const auto& f : fields) w.line("rand bit [{}:0] {};", f.width - 1, f.name);
  w.line("rand kind_e kind;");
  w.line("rand int unsigned delay_cycles;");
  w.line("bit [7:0] payload[$];");
  // Uses the nested class with a width of 8 in place of its macro default of 32.
  w.line("beat #(8) last_beat;");
  w.blank();
  w.line("`uvm_object_utils_begin({})", cls);
  w.in();
  for (const auto& f : fields) w.line("`uvm_field_int({}, UVM_ALL_ON | UVM_HEX)", f.name);
  w.line("`uvm_field_enum(kind_e, kind, UVM_ALL_ON)");
  w.line("`uvm_field_queue_int(payload, UVM_ALL_ON)");
  w.out();
  w.line("`uvm_object_utils_end");
  w.blank();
  // The weight := 8 belongs to the value 0, while :/ 2 is shared by the four values 1 to 4, or 0.5
  // each. Zero thus comes up in 8 of 10 draws, and values above 4 are ruled out whatever upper
  // bound is drawn.
  w.line("constraint c_delay {{ delay_cycles inside {{[0:{}]}}; delay_cycles dist {{ 0 := 8, [1:4] :/ 2 }}; }}",
         rng.between(8, 64));
  w.line("constraint c_payload {{ payload.size() <= MAX_PAYLOAD; solve delay_cycles before payload; }}");
  // Compares the first two fields, so it is left out when there are fewer.
  if (fields.size() > 1)
    w.line("constraint c_order {{ {} != {}; }}", fields[0].name, fields[1].name);
  w.blank();
  // Each extern prototype has its body after the class, and the two signatures must be changed
  // together.
  w.line("extern function new(string name = \"{}\");", cls);
  w.line("extern function string convert2string();");
  w.line("extern function bit do_compare(uvm_object rhs, uvm_comparer comparer);");
  w.line("`ifdef BENCH_TRACE");
  w.line("extern function void trace(string where);");
  w.line("`endif");
  w.out();
  w.line("endclass : {}", cls);
  w.blank();
  w.line("function {}::new(string name = \"{}\");", cls, cls);
  w.in();
  w.line("super.new(name);");
  w.out();
  w.line("endfunction");
  w.blank();
  w.line("function string {}::convert2string();", cls);
  w.in();
  w.line("string s = kind.name();");
  // Appends one " name=value" part per field in hexadecimal. The doubled braces become the
  // SystemVerilog concatenation that extends s.
  for (const auto& f : fields) w.line("s = {{s, $sformatf(\" {}=%0h\", {})}};", f.name, f.name);
  w.line("return s;");
  w.out();
  w.line("endfunction");
  w.blank();
  w.line("/* Compares the fields that matter for the scoreboard;");
  w.line("   the payload is compared element by element. */");
  w.line("function bit {}::do_compare(uvm_object rhs, uvm_comparer comparer);", cls);
  w.in();
  w.line("{} other;", cls);
  // The cast fails for an object of another type, which then counts as unequal before other is
  // read.
  w.line("if (!$cast(other, rhs)) return 0;");
  w.line("return super.do_compare(rhs, comparer) && payload == other.payload;");
  w.out();
  w.line("endfunction");
  w.blank();
  // The body stands behind the same condition as its prototype in the class; with only one of them
  // guarded, a build without the define would have a body and no declaration, or the reverse.
  w.line("`ifdef BENCH_TRACE");
  w.line("function void {}::trace(string where);", cls);
  w.in();
  w.line("`uvm_info(where, convert2string(), UVM_DEBUG)");
  w.out();
  w.line("endfunction");
  w.line("`endif");
  return w.take();
}

// Writes several sequence classes for one agent, all producing the same transaction type. The
// field list must not be empty, because the inline constraint in each body names the first field.
std::string sequence_classes(Rng& rng, const std::string& agent, const std::vector<Field>& fields) {
  Writer w;
  const std::string item = agent + "_transaction";
  w.raw(header_comment("Sequences of agent", 0));
  // The count is drawn once before the loop; drawing it in the loop condition would use up a
  // random value on each test.
  const std::size_t count = rng.between(2, 4);
  for (std::size_t s = 0; s < count; ++s) {
    const std::string cls = fmt::format("{}_seq_{}", agent, s);
    w.line("class {} extends uvm_sequence #({});", cls, item);
    w.in();
    w.line("`uvm_object_utils({})", cls);
    w.line("rand int unsigned num_items = {};", rng.between(1, 100));
    // The upper bound is drawn from 100 upwards and the initial value above from 1 to 100, so the
    // initial value satisfies the constraint.
    w.line("constraint c_num {{ num_items inside {{[1:{}]}}; }}", rng.between(100, 1000));
    w.blank();
    w.line("function new(string name = \"{}\");", cls);
    w.in();
    w.line("super.new(name);");
    w.out();
    w.line("endfunction");
    w.blank();
    w.line("virtual task body();");
    w.in();
    w.line("repeat (num_items) begin");
    w.in();
    w.line("req = {}::type_id::create(\"req\");", item);
    w.line("start_item(req);");
    // The limit is printed in hexadecimal after 'h, so a drawn 255 reads 'hff.
    w.line("if (!req.randomize() with {{ {} < 'h{:x}; }})", fields[0].name, rng.between(16, 4096));
    w.in();
    w.line("`uvm_fatal(get_type_name(), \"randomization failed\")");
    w.out();
    w.line("finish_item(req);");
    w.line("`uvm_info(get_type_name(), $sformatf(\"item %0d: %s\", num_items, req.convert2string()), UVM_HIGH)");
    w.out();
    w.line("end");
    w.out();
    w.line("endtask");
    w.out();
    w.line("endclass");
    w.blank();
  }
  return w.take();
}

// Writes the configuration, driver, monitor and agent classes in that order. Each class names only
// those before it, and the agent comes last because it creates the driver and the monitor. The
// transaction type must already be declared, which the package ensures by including its file
// first.
std::string component_classes(Rng& rng, const std::string& agent, const std::vector<Field>& fields) {
  Writer w;
  const std::string item = agent + "_transaction";
  w.raw(header_comment("Components of agent", 0));
  // Configuration object.
  w.line("class {}_config extends uvm_object;", agent);
  w.in();
  w.line("`uvm_object_utils({}_config)", agent);
  // Driver and monitor reach the bus through this handle, so the names they use on it must be
  // those that agent_interface declares.
  w.line("virtual {}_if vif;", agent);
  w.line("uvm_active_passive_enum is_active = UVM_ACTIVE;");
  w.line("bit has_coverage = 1;");
  w.line("int unsigned timeout_ns = {};", rng.between(1000, 100000));
  w.line("function new(string name = \"{}_config\"); super.new(name); endfunction", agent);
  w.out();
  w.line("endclass");
  w.blank();
  // Driver.
  w.line("class {}_driver extends uvm_driver #({});", agent, item);
  w.in();
  w.line("`uvm_component_utils({}_driver)", agent);
  w.line("{}_config cfg;", agent);
  w.line("function new(string name, uvm_component parent); super.new(name, parent); endfunction");
  w.blank();
  w.line("virtual task run_phase(uvm_phase phase);");
  w.in();
  w.line("forever begin");
  w.in();
  w.line("seq_item_port.get_next_item(req);");
  w.line("repeat (req.delay_cycles) @(posedge cfg.vif.clk);");
  // The field values are set before valid is raised, and valid then stays up until a clock edge at
  // which ready is high. This is the rule that the interface's p_valid_stable property states.
  for (const auto& f : fields) w.line("cfg.vif.{} <= req.{};", f.name, f.name);
  w.line("cfg.vif.valid <= 1'b1;");
  w.line("do @(posedge cfg.vif.clk); while (!cfg.vif.ready);");
  w.line("cfg.vif.valid <= 1'b0;");
  w.line("#1step;");
  w.line("seq_item_port.item_done();");
  w.out();
  w.line("end");
  w.out();
  w.line("endtask");
  w.out();
  w.line("endclass");
  w.blank();
  // Monitor with a covergroup.
  w.line("class {}_monitor extends uvm_monitor;", agent);
  w.in();
  w.line("`uvm_component_utils({}_monitor)", agent);
  w.line("uvm_analysis_port #({}) ap;", item);
  w.line("{}_config cfg;", agent);
  w.line("{} tr;", item);
  w.blank();
  w.line("covergroup cg_{};", agent);
  w.in();
  w.line("option.per_instance = 1;");
  // At most three coverpoints, however many fields the agent has.
  for (std::size_t i = 0; i < std::min<std::size_t>(fields.size(), 3); ++i) {
    w.line("cp_{}: coverpoint tr.{} {{", fields[i].name, fields[i].name);
    w.in();
    // The low bin ends at half the value range, with the range capped at 8 bits. Width 4 gives 16
    // / 2 = 8, so the bins are [0:8] and [9:$]; width 64 is treated as 8 and gives [0:128] and
    // [129:$]. The cap also keeps the shift of the 32-bit constant in range, as a shift by 64
    // would be undefined.
    w.line("bins low = {{[0:{}]}};", (1u << std::min(fields[i].width, 8u)) / 2);
    w.line("bins high = {{[{}:$]}};", (1u << std::min(fields[i].width, 8u)) / 2 + 1);
    w.line("illegal_bins bad = {{'x}};");
    w.out();
    w.line("}}");
  }
  // Both crossed coverpoints exist whenever there are two fields, because the loop above covers
  // the first three.
  if (fields.size() >= 2) w.line("cx: cross cp_{}, cp_{};", fields[0].name, fields[1].name);
  w.out();
  w.line("endgroup");
  w.blank();
  w.line("function new(string name, uvm_component parent);");
  w.in();
  w.line("super.new(name, parent);");
  // A covergroup declared inside a class can only be constructed in that class's constructor, so
  // this cannot move to build_phase.
  w.line("cg_{} = new();", agent);
  w.out();
  w.line("endfunction");
  w.blank();
  w.line("virtual function void build_phase(uvm_phase phase);");
  w.in();
  w.line("super.build_phase(phase);");
  w.line("ap = new(\"ap\", this);");
  // Stops the run when no configuration is found, since run_phase reads the clock and the signals
  // through cfg.
  w.line("if (!uvm_config_db#({}_config)::get(this, \"\", \"cfg\", cfg))", agent);
  w.in();
  w.line("`uvm_fatal(\"NOCFG\", {{\"no configuration for \", get_full_name()}})");
  w.out();
  w.out();
  w.line("endfunction");
  w.blank();
  w.line("virtual task run_phase(uvm_phase phase);");
  w.in();
  w.line("forever begin");
  w.in();
  w.line("@(posedge cfg.vif.clk iff (cfg.vif.valid && cfg.vif.ready));");
  // A new object is made for each transfer, because the analysis port hands out the handle.
  // Filling one object again would change what subscribers have kept.
  w.line("tr = {}::type_id::create(\"tr\");", item);
  for (const auto& f : fields) w.line("tr.{} = cfg.vif.{};", f.name, f.name);
  // The coverpoints read tr, so sampling must come after the copies above.
  w.line("if (cfg.has_coverage) cg_{}.sample();", agent);
  w.line("ap.write(tr);");
  w.out();
  w.line("end");
  w.out();
  w.line("endtask");
  w.out();
  w.line("endclass");
  w.blank();
  // Agent.
  w.line("class {}_agent extends uvm_agent;", agent);
  w.in();
  w.line("`uvm_component_utils({}_agent)", agent);
  w.line("{}_driver drv;", agent);
  w.line("{}_monitor mon;", agent);
  w.line("uvm_sequencer #({}) sqr;", item);
  w.line("{}_config cfg;", agent);
  w.line("function new(string name, uvm_component parent); super.new(name, parent); endfunction");
  w.blank();
  w.line("virtual function void build_phase(uvm_phase phase);");
  w.in();
  w.line("super.build_phase(phase);");
  w.line("void'(uvm_config_db#({}_config)::get(this, \"\", \"cfg\", cfg));", agent);
  w.line("mon = {}_monitor::type_id::create(\"mon\", this);", agent);
  // A passive agent has only the monitor; the driver and the sequencer are created for an active
  // one.
  w.line("if (cfg.is_active == UVM_ACTIVE) begin");
  w.in();
  w.line("drv = {}_driver::type_id::create(\"drv\", this);", agent);
  w.line("sqr = uvm_sequencer#({})::type_id::create(\"sqr\", this);", item);
  w.out();
  w.line("end");
  w.out();
  w.line("endfunction");
  w.blank();
  w.line("virtual function void connect_phase(uvm_phase phase);");
  w.in();
  // Repeats the test from build_phase, because in a passive agent drv and sqr are null.
  w.line("if (cfg.is_active == UVM_ACTIVE) drv.seq_item_port.connect(sqr.seq_item_export);");
  w.out();
  w.line("endfunction");
  w.out();
  w.line("endclass");
  return w.take();
}

// Writes the package that pulls an agent's three .svh files into one scope. Those files are not
// compiled on their own, so their order here is their compile order: the transaction first, then
// the sequences and components that name it.
std::string agent_package(const std::string& agent, std::size_t index) {
  Writer w;
  w.raw(header_comment("Agent package", index));
  // Stands outside the package, since the header holds only macros and these have no package
  // scope.
  w.line("`include \"common/bench_common.svh\"");
  w.blank();
  w.line("package {}_pkg;", agent);
  w.in();
  w.line("import uvm_pkg::*;");
  // Must come before the agent's files, whose text calls the UVM macros.
  w.line("`include \"uvm_macros.svh\"");
  w.blank();
  // The numbered placeholders let the prefix appear three times. Index 3 with agent axi3 gives
  // S3_IDLE, S3_BUSY, S3_DONE and the type axi3_state_e, so the literals of different agents do
  // not clash when their packages are imported together.
  w.line("typedef enum logic [1:0] {{ {0}_IDLE = 2'b00, {0}_BUSY = 2'b01, {0}_DONE = 2'b10 }} {1}_state_e;",
         fmt::format("S{}", index), agent);
  w.line("parameter int unsigned {}_WIDTH = `BENCH_WIDTH;", agent);
  // Yields a real literal with an exponent: index 9 gives 9 % 9 + 1 = 1 and 9 % 7 = 2, hence
  // 1.2e-1.
  w.line("localparam real {}_PERIOD_NS = {}.{}e-1;", agent, index % 9 + 1, index % 7);
  w.blank();
  w.line("`include \"{}/{}_transaction.svh\"", agent, agent);
  w.line("`include \"{}/{}_sequences.svh\"", agent, agent);
  w.line("`include \"{}/{}_components.svh\"", agent, agent);
  w.out();
  w.line("endpackage : {}_pkg", agent);
  return w.take();
}

// Takes no random values, so adding or dropping this text leaves the draws for the other files as
// they are.
std::string agent_interface(const std::string& agent, const std::vector<Field>& fields) {
  Writer w;
  w.raw(header_comment("Interface", 0));
  w.line("interface {}_if (input logic clk, input logic rst_n);", agent);
  w.in();
  for (const auto& f : fields) w.line("logic [{}:0] {};", f.width - 1, f.name);
  w.line("logic valid;");
  w.line("logic ready;");
  w.blank();
  w.line("clocking cb @(posedge clk);");
  w.in();
  w.line("default input #1step output #1ns;");
  w.line("output valid;");
  w.line("input ready;");
  w.out();
  w.line("endclocking");
  w.blank();
  w.line("modport mon (input clk, input valid, input ready);");
  w.line("property p_valid_stable;");
  w.in();
  // When valid is high and ready low at one clock edge, valid must still be high at the next;
  // reset switches the check off.
  w.line("@(posedge clk) disable iff (!rst_n) valid && !ready |=> valid;");
  w.out();
  w.line("endproperty");
  w.line("a_valid_stable: assert property (p_valid_stable) else $error(\"valid dropped before ready\");");
  w.out();
  w.line("endinterface");
  return w.take();
}

// Writes one block of a chain: a pipeline of registers, a small memory with two pointers and, when
// child is given, an instance of the next block. An empty child marks the end of the chain. The
// child must have the same ports and parameters, which holds because it is written by this
// function too.
std::string rtl_module(Rng& rng, const std::string& name, std::size_t index, const std::string& child) {
  Writer w;
  w.raw(header_comment("RTL block", index));
  // Drawn once, since the declarations, assignments and reset lines below must all cover the same
  // stages.
  const std::size_t regs = rng.between(4, 12);
  w.line("module {} #(", name);
  w.in();
  w.line("parameter int WIDTH = {},", rng.pick(std::vector<std::string>{"8", "16", "32", "64"}));
  w.line("parameter int DEPTH = {},", rng.between(2, 32));
  // The cast keeps the low bits of the random value, printed as upper-case hexadecimal padded to
  // eight digits.
  w.line("parameter bit [31:0] RESET_VALUE = 32'h{:08X}", static_cast<unsigned>(rng.next()));
  w.out();
  w.line(") (");
  w.in();
  w.line("input  logic             clk,");
  w.line("input  logic             rst_n,");
  w.line("input  logic [WIDTH-1:0] in_data,");
  w.line("input  logic             in_valid,");
  w.line("output logic             in_ready,");
  w.line("output logic [WIDTH-1:0] out_data,");
  w.line("output logic             out_valid");
  w.out();
  w.line(");");
  w.in();
  w.line("typedef struct packed {{ logic [WIDTH-1:0] data; logic [3:0] tag; }} entry_t;");
  w.line("entry_t mem [DEPTH];");
  for (std::size_t r = 0; r < regs; ++r) w.line("logic [WIDTH-1:0] stage_{}_q, stage_{}_d;", r, r);
  w.line("logic [$clog2(DEPTH)-1:0] wr_ptr, rd_ptr;");
  w.blank();
  for (std::size_t r = 0; r < regs; ++r) {
    // Stage 0 reads the input and each later one the register before it, which makes the stages a
    // pipeline.
    const std::string src = r == 0 ? "in_data" : fmt::format("stage_{}_q", r - 1);
    // An example line is "assign stage_1_d = (stage_0_q + 8'd17) ^ {WIDTH{1'b1}};". The last
    // random bit decides whether the XOR inverts the result or leaves it alone.
    w.line("assign stage_{}_d = ({} {} {}'d{}) ^ {{WIDTH{{1'b{}}}}};", r, src, rng.pick(kOps), rng.between(1, 16),
           rng.between(0, 255), rng.below(2));
  }
  w.blank();
  w.line("always_ff @(posedge clk or negedge rst_n) begin : p_stages");
  w.in();
  w.line("if (!rst_n) begin");
  w.in();
  for (std::size_t r = 0; r < regs; ++r) w.line("stage_{}_q <= RESET_VALUE[WIDTH-1:0];", r);
  w.out();
  w.line("end else if (in_valid && in_ready) begin");
  w.in();
  // The assignments are nonblocking, so all stages move on together by one step for each accepted
  // input.
  for (std::size_t r = 0; r < regs; ++r) w.line("stage_{}_q <= stage_{}_d;", r, r);
  w.out();
  w.line("end");
  w.out();
  w.line("end");
  w.blank();
  w.line("always_comb begin");
  w.in();
  w.line("unique case (rd_ptr[1:0])");
  w.in();
  // Each arm picks a random stage below regs, so it names a register that was declared.
  for (unsigned c = 0; c < 3; ++c) w.line("2'd{}: out_data = stage_{}_q;", c, rng.below(regs));
  w.line("default: out_data = '0;");
  w.out();
  w.line("endcase");
  w.out();
  w.line("end");
  w.blank();
  w.line("generate");
  w.in();
  w.line("for (genvar gi = 0; gi < DEPTH; gi++) begin : g_mem");
  w.in();
  w.line("always_ff @(posedge clk) if (wr_ptr == gi) mem[gi] <= '{{data: in_data, tag: 4'(gi)}};");
  w.out();
  w.line("end");
  // The branch is chosen at elaboration because the slice [WIDTH-1:16] exists only for widths
  // above 16. Widths 8 and 16 take the narrow branch.
  w.line("if (WIDTH > 16) begin : g_wide");
  w.in();
  w.line("assign out_valid = in_valid & (|stage_{}_q[WIDTH-1:16]);", rng.below(regs));
  w.out();
  w.line("end else begin : g_narrow");
  w.in();
  w.line("assign out_valid = in_valid;");
  w.out();
  w.line("end");
  w.out();
  w.line("endgenerate");
  w.blank();
  w.line("assign in_ready = (wr_ptr + 1'b1) != rd_ptr; // full when the pointers meet");
  // Adding the one-bit handshake result moves the pointer by one on an accepted word and by
  // nothing otherwise.
  w.line("`BENCH_REG(clk, rst_n, wr_ptr, wr_ptr + (in_valid & in_ready), '0)");
  w.line("`BENCH_REG(clk, rst_n, rd_ptr, rd_ptr + out_valid, '0)");
  if (!child.empty()) {
    w.blank();
    // The depth shrinks down the chain, for example 32, 17, 9, 5. The + 1 keeps it from falling
    // below 2, since 2 / 2 + 1 is 2 again, so the child's pointer range from $clog2(DEPTH) still
    // has at least one bit.
    w.line("{} #(.WIDTH(WIDTH), .DEPTH(DEPTH / 2 + 1)) u_{} (", child, child);
    w.in();
    w.line(".clk(clk), .rst_n(rst_n), .in_data(out_data), .in_valid(out_valid),");
    w.line(".in_ready(), .out_data(), .out_valid()");
    w.out();
    w.line(");");
  }
  w.blank();
  // Switched on by the +define+BENCH_ASSERTIONS line that generate_project puts in its build file.
  w.line("`ifdef BENCH_ASSERTIONS");
  w.line("a_no_overflow: assert property (@(posedge clk) disable iff (!rst_n) in_valid |-> ##[0:{}] in_ready);",
         rng.between(1, 8));
  w.line("`endif");
  w.out();
  w.line("endmodule : {}", name);
  return w.take();
}

// Instantiates one interface per agent and the top block of each RTL chain, with the blocks' data
// inputs tied off. The two lists are walked separately; the position in tops serves only to make
// the instance names distinct.
std::string testbench_top(const std::vector<std::string>& agents, const std::vector<std::string>& tops) {
  Writer w;
  w.raw(header_comment("Testbench top", 0));
  w.line("module tb_top;");
  w.in();
  w.line("import uvm_pkg::*;");
  w.line("logic clk = 0;");
  w.line("logic rst_n = 0;");
  w.line("always #5ns clk = ~clk;");
  w.line("initial begin rst_n = 0; #100ns rst_n = 1; end");
  w.blank();
  for (const auto& a : agents) w.line("{}_if {}_vif (.clk(clk), .rst_n(rst_n));", a, a);
  w.blank();
  for (std::size_t i = 0; i < tops.size(); ++i)
    w.line("{} u_dut_{} (.clk(clk), .rst_n(rst_n), .in_data('0), .in_valid(1'b0), .in_ready(), .out_data(), "
           ".out_valid());",
           tops[i], i);
  w.blank();
  w.line("initial begin");
  w.in();
  for (const auto& a : agents) {
    // The interfaces must be in the configuration database before run_test below starts the phases
    // that look things up there.
    w.line("uvm_config_db#(virtual {}_if)::set(null, \"uvm_test_top.env.{}*\", \"vif\", {}_vif);", a, a, a);
  }
  w.line("run_test();");
  w.out();
  w.line("end");
  w.out();
  w.line("endmodule");
  return w.take();
}

// Counts newline characters, so a last line without one is not counted: "a\nb" gives 1.
std::size_t count_lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

// Adds up the source files only; the build file is not included, and the same holds for
// byte_count.
std::size_t SyntheticProject::line_count() const {
  std::size_t n = 0;
  for (const auto& f : files) n += count_lines(f.text);
  return n;
}

std::size_t SyntheticProject::byte_count() const {
  std::size_t n = 0;
  for (const auto& f : files) n += f.text.size();
  return n;
}

// Adds whole blocks, each an agent with its own RTL chain, until the running line count reaches
// min_lines. The result therefore overshoots by up to a block, plus the testbench top written
// after the loop. The common header alone has 21 lines, so a min_lines of 21 or less gives no
// blocks at all.
SyntheticProject generate_project(const SyntheticOptions& options) {
  Rng rng(options.seed);
  SyntheticProject project;
  project.files.push_back({"common/bench_common.svh", common_header()});
  std::size_t lines = count_lines(project.files.back().text);

  std::vector<std::string> agents, top_modules, sources;
  for (std::size_t block = 0; lines < options.min_lines; ++block) {
    const std::string agent = fmt::format("{}{}", rng.pick(kProtocols), block);
    const auto fields = make_fields(rng, rng.between(3, 10));
    // A braced list is evaluated from left to right, so the transaction, sequence and component
    // texts take their random values in this order. The positions matter as well, because the
    // interface and the package are picked out by index below.
    std::vector<SyntheticFile> files = {
        {fmt::format("{}/{}_transaction.svh", agent, agent), transaction_class(rng, agent, fields)},
        {fmt::format("{}/{}_sequences.svh", agent, agent), sequence_classes(rng, agent, fields)},
        {fmt::format("{}/{}_components.svh", agent, agent), component_classes(rng, agent, fields)},
        {fmt::format("{}/{}_if.sv", agent, agent), agent_interface(agent, fields)},
        {fmt::format("{}/{}_pkg.sv", agent, agent), agent_package(agent, block)},
    };
    // Only the interface and the package are listed as sources; the three .svh files reach the
    // build through the package's includes. The package must precede the RTL files, whose text
    // uses BENCH_REG without including the common header.
    sources.push_back(files[3].path);
    sources.push_back(files[4].path);
    // A chain of RTL blocks, each instantiating the next.
    const std::size_t depth = rng.between(2, 5);
    std::vector<std::string> names;
    for (std::size_t d = 0; d < depth; ++d) names.push_back(fmt::format("{}_core_l{}", agent, d));
    // Counts down so that a child is written and listed before the block that instantiates it. The
    // decrement inside the test lets the unsigned index stop after 0: a depth of 3 visits 2, 1 and
    // 0, and block 2 gets no child.
    for (std::size_t d = depth; d-- > 0;) {
      const std::string child = d + 1 < depth ? names[d + 1] : std::string();
      // The depth is at most 5, so block * 10 + d is different for each block: block 4 at level 2
      // gets 42.
      files.push_back({fmt::format("rtl/{}.sv", names[d]), rtl_module(rng, names[d], block * 10 + d, child)});
      sources.push_back(files.back().path);
    }
    // The lines are counted before the file is moved away. The entries of sources are copies of
    // the paths and stay valid.
    for (auto& f : files) {
      lines += count_lines(f.text);
      project.files.push_back(std::move(f));
    }
    agents.push_back(agent);
    // Level 0 is the head of the chain, the one block that no other instantiates, so the testbench
    // has to do it.
    top_modules.push_back(names[0]);
  }
  project.files.push_back({"tb/tb_top.sv", testbench_top(agents, top_modules)});
  sources.push_back("tb/tb_top.sv");

  // The include directory is the project root, which lets the includes be written as paths from
  // there, as in "common/bench_common.svh".
  std::string build = "// Build description of the synthetic benchmark project\n+incdir+.\n+define+BENCH_ASSERTIONS\n";
  for (const auto& s : sources) build += s + "\n";
  build += "-top tb_top\n";
  project.build_file = std::move(build);
  return project;
}

// Takes the exact number of agents instead of a line target, and adds one package with an
// environment holding all of them and two tests. With no agents the environment class is still
// written, with an empty build phase.
SyntheticProject generate_uvm_testbench(std::size_t agents, std::uint64_t seed) {
  Rng rng(seed);
  SyntheticProject project;
  project.files.push_back({"common/bench_common.svh", common_header()});
  std::vector<std::string> names, sources;
  for (std::size_t block = 0; block < agents; ++block) {
    const std::string agent = fmt::format("{}{}", rng.pick(kProtocols), block);
    const auto fields = make_fields(rng, rng.between(3, 10));
    project.files.push_back({fmt::format("{}/{}_transaction.svh", agent, agent), transaction_class(rng, agent, fields)});
    project.files.push_back({fmt::format("{}/{}_sequences.svh", agent, agent), sequence_classes(rng, agent, fields)});
    project.files.push_back({fmt::format("{}/{}_components.svh", agent, agent), component_classes(rng, agent, fields)});
    project.files.push_back({fmt::format("{}/{}_pkg.sv", agent, agent), agent_package(agent, block)});
    // Read straight after the package was added, so back() is the package and not one of its
    // included files.
    sources.push_back(project.files.back().path);
    names.push_back(agent);
  }
  Writer w;
  w.raw(header_comment("Environment and tests", 0));
  w.line("package bench_tb_pkg;");
  w.in();
  w.line("import uvm_pkg::*;");
  for (const std::string& agent : names) w.line("import {}_pkg::*;", agent);
  w.blank();
  w.line("class bench_env extends uvm_env;");
  w.in();
  // The same placeholder is used twice: axi0 gives "axi0_agent m_axi0;", and build_phase below
  // creates the member under that name.
  for (const std::string& agent : names) w.line("{0}_agent m_{0};", agent);
  w.line("function new(string name, uvm_component parent); super.new(name, parent); endfunction");
  w.line("virtual function void build_phase(uvm_phase phase);");
  w.in();
  for (const std::string& agent : names) w.line("m_{0} = {0}_agent::type_id::create(\"m_{0}\", this);", agent);
  w.out();
  w.line("endfunction");
  w.out();
  w.line("endclass");
  // The two tests differ only in name, and both build the same environment.
  for (const char* test : {"bench_test_a", "bench_test_b"}) {
    w.blank();
    w.line("class {} extends uvm_test;", test);
    w.in();
    w.line("bench_env env;");
    w.line("function new(string name, uvm_component parent); super.new(name, parent); endfunction");
    w.line("virtual function void build_phase(uvm_phase phase); env = bench_env::type_id::create(\"env\", this); endfunction");
    w.out();
    w.line("endclass");
  }
  w.out();
  w.line("endpackage");
  project.files.push_back({"tb/bench_tb_pkg.sv", w.take()});
  // Comes last, because this package imports every agent package listed before it.
  sources.push_back("tb/bench_tb_pkg.sv");
  std::string build = "// Build description of the generated UVM testbench\n+incdir+.\n";
  for (const auto& file : sources) build += file + "\n";
  project.build_file = std::move(build);
  return project;
}

// Makes one module of at least min_bytes out of short assignments. The seed is fixed, so the size
// is the only thing a caller can vary. A min_bytes below the length of the opening lines gives a
// module without assignments.
SyntheticProject generate_big_module(std::size_t min_bytes) {
  static const char* const kNames[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
  std::string text = header_comment("One large module", 0);
  text += "module big_top (input logic a, b, c, d, output logic e, f, g, h);\n";
  text += "  logic x;\n";
  Rng rng(7);
  std::size_t lines = 0;
  while (text.size() < min_bytes) {
    text += "  assign ";
    // The first four names are the module's inputs and the last four its outputs, so the offset of
    // 4 picks a target, and the draws without it pick the operands.
    text += kNames[4 + rng.below(4)];
    text += " = ";
    text += kNames[rng.below(4)];
    text += " & ";
    text += kNames[rng.below(4)];
    text += ";\n";
    if (++lines % 1000 == 0) text += "  // another thousand lines\n";
  }
  text += "endmodule\n";
  SyntheticProject project;
  project.files.push_back({"rtl/big_top.sv", std::move(text)});
  project.build_file = "rtl/big_top.sv\n-top big_top\n";
  return project;
}

// Puts the classes of all agents into a single package, unlike generate_project, which gives each
// agent its own. Only the package and a small top module are compiled; the class files come in
// through includes. Blocks are added whole until min_lines is reached.
SyntheticProject generate_big_package(const SyntheticOptions& options) {
  Rng rng(options.seed);
  SyntheticProject project;
  project.files.push_back({"common/bench_common.svh", common_header()});
  Writer pkg;
  pkg.raw(header_comment("Package of many classes", 0));
  pkg.line("`include \"common/bench_common.svh\"");
  pkg.blank();
  pkg.line("package big_pkg;");
  pkg.in();
  pkg.line("import uvm_pkg::*;");
  pkg.line("`include \"uvm_macros.svh\"");
  std::size_t lines = count_lines(project.files.back().text) + 8;
  for (std::size_t block = 0; lines < options.min_lines; ++block) {
    const std::string agent = fmt::format("{}{}", rng.pick(kProtocols), block);
    const auto fields = make_fields(rng, rng.between(3, 10));
    std::vector<SyntheticFile> files = {
        {fmt::format("big/{}_transaction.svh", agent), transaction_class(rng, agent, fields)},
        {fmt::format("big/{}_sequences.svh", agent), sequence_classes(rng, agent, fields)},
        {fmt::format("big/{}_components.svh", agent), component_classes(rng, agent, fields)},
    };
    pkg.blank();
    // All blocks share one package scope here, so the block number in the literals is needed to
    // keep them from being declared twice.
    pkg.line("typedef enum logic [1:0] {{ {0}_IDLE = 2'b00, {0}_BUSY = 2'b01, {0}_DONE = 2'b10 }} {1}_state_e;",
             fmt::format("S{}", block), agent);
    pkg.line("parameter int unsigned {}_WIDTH = `BENCH_WIDTH;", agent);
    // Stands for the blank line, the typedef and the parameter written just above.
    lines += 3;
    for (auto& f : files) {
      pkg.line("`include \"{}\"", f.path);
      // The extra line is the include itself. Both the path and the text must be read before the
      // file is moved on the next line.
      lines += count_lines(f.text) + 1;
      project.files.push_back(std::move(f));
    }
  }
  pkg.out();
  pkg.line("endpackage : big_pkg");
  project.files.push_back({"big/big_pkg.sv", pkg.take()});
  project.files.push_back({"tb/tb_top.sv", "module tb_top;\n  import big_pkg::*;\n  initial run_test();\nendmodule\n"});
  project.build_file = "+incdir+.\nbig/big_pkg.sv\ntb/tb_top.sv\n-top tb_top\n";
  return project;
}

// Makes many independent modules of seven lines, each in its own file and with no includes. A
// count of 0 gives no files and an empty build text.
SyntheticProject generate_small_files(std::size_t count) {
  SyntheticProject project;
  std::string build;
  for (std::size_t i = 0; i < count; ++i) {
    Writer w;
    w.line("// Small leaf {}", i);
    // The default width cycles through 1 to 31: leaf 30 gets 31 and leaf 31 starts again at 1.
    w.line("module leaf_{} #(parameter int W = {}) (input logic clk, input logic [W-1:0] d, output logic [W-1:0] q);",
           i, i % 31 + 1);
    w.in();
    w.line("logic [W-1:0] r;");
    w.line("always_ff @(posedge clk) r <= d;");
    w.line("assign q = r;");
    w.out();
    w.line("endmodule");
    project.files.push_back({fmt::format("leaf/leaf_{}.sv", i), w.take()});
    build += project.files.back().path + "\n";
  }
  project.build_file = std::move(build);
  return project;
}

// Writes a register model: per block, four register classes and one block class that creates the
// given number of registers from them. It brings its own small uvm_pkg, so the text depends on the
// two counts and on nothing random.
SyntheticProject generate_register_blocks(std::size_t blocks, std::size_t registers) {
  SyntheticProject project;
  Writer lib;
  lib.line("// The UVM register base classes, reduced to their constructors.");
  lib.line("package uvm_pkg;");
  lib.in();
  lib.line("typedef enum {{ UVM_NO_ENDIAN, UVM_LITTLE_ENDIAN, UVM_BIG_ENDIAN }} uvm_endianness_e;");
  lib.line("typedef enum {{ UVM_NO_COVERAGE }} uvm_coverage_model_e;");
  lib.line("class uvm_object;");
  lib.line("  function new(string name = \"\"); endfunction");
  lib.line("endclass");
  lib.line("class uvm_object_registry #(type T = uvm_object);");
  lib.line("  static function T create(string name = \"\", uvm_object parent = null, string contxt = \"\");");
  lib.line("  endfunction");
  lib.line("endclass");
  lib.line("class uvm_reg_map extends uvm_object; endclass");
  lib.line("class uvm_reg_field extends uvm_object; endclass");
  lib.line("class uvm_reg extends uvm_object;");
  lib.line("  function new(string name = \"\", int unsigned n_bits, int has_coverage); endfunction");
  lib.line("endclass");
  lib.line("class uvm_reg_block extends uvm_object;");
  lib.line("  uvm_reg_map default_map;");
  lib.line("endclass");
  lib.out();
  lib.line("endpackage");
  project.files.push_back({"uvm/uvm_pkg.sv", lib.take()});

  Writer pkg;
  // Gives a class the type_id through which the build functions call create. It is defined before
  // the package opens, so the included block files can use it.
  pkg.line("`define ral_utils(T) typedef uvm_object_registry #(T) type_id;");
  pkg.line("package ral_pkg;");
  pkg.in();
  pkg.line("import uvm_pkg::*;");
  for (std::size_t b = 0; b < blocks; ++b) {
    Writer w;
    w.raw(header_comment("Register block", b));
    for (unsigned kind = 0; kind < 4; ++kind) {
      w.line("class ral_reg_b{}_k{} extends uvm_reg;", b, kind);
      w.in();
      w.line("`ral_utils(ral_reg_b{}_k{})", b, kind);
      w.line("rand uvm_reg_field lo, hi;");
      w.line("function new(string name = \"reg_{}_{}\");", b, kind);
      // The four kinds are 8, 16, 24 and 32 bits wide.
      w.line("  super.new(name, {}, UVM_NO_COVERAGE);", 8u * (kind + 1));
      w.line("endfunction");
      w.out();
      w.line("endclass");
    }
    w.line("class ral_block_{} extends uvm_reg_block;", b);
    w.in();
    w.line("`ral_utils(ral_block_{})", b);
    // Registers take the four kinds in turn, so r5 is of kind 1. The create call in build must use
    // the same r % 4, or the object would not fit the member's type.
    for (std::size_t r = 0; r < registers; ++r) w.line("rand ral_reg_b{}_k{} r{};", b, r % 4, r);
    w.line("function new(string name = \"block_{}\"); endfunction", b);
    w.line("virtual function void build();");
    w.in();
    w.line("this.default_map = create_map(\"\", 0, 4, UVM_LITTLE_ENDIAN);");
    for (std::size_t r = 0; r < registers; ++r) {
      // The empty second argument leaves parent at its default of null, and the full name goes to
      // contxt.
      w.line("this.r{} = ral_reg_b{}_k{}::type_id::create(\"r{}\",,get_full_name());", r, b, r % 4, r);
      w.line("this.r{}.configure(this, null, \"R{}\");", r, r);
      w.line("this.r{}.build();", r);
      // Offsets step by 4 bytes, enough for the widest kind of 32 bits, so registers do not
      // overlap. Register 5 is placed at 'h14.
      w.line("this.default_map.add_reg(this.r{}, 'h{:x}, \"RW\", 0);", r, r * 4);
    }
    w.out();
    w.line("endfunction");
    w.out();
    w.line("endclass");
    project.files.push_back({fmt::format("ral/ral_block_{}.svh", b), w.take()});
    pkg.line("`include \"ral/ral_block_{}.svh\"", b);
  }
  pkg.out();
  pkg.line("endpackage");
  project.files.push_back({"ral/ral_pkg.sv", pkg.take()});
  // The reduced uvm_pkg is listed first because ral_pkg imports it.
  project.build_file = "+incdir+.\nuvm/uvm_pkg.sv\nral/ral_pkg.sv\n";
  return project;
}

// Stops at the first file that fails and returns false; files written before it stay on disk.
// Existing files are overwritten, but files left from an earlier project are not removed.
bool write_project(const SyntheticProject& project, const std::string& root) {
  namespace fs = std::filesystem;
  std::error_code ec;
  auto write = [&](const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return false;
    // Binary mode keeps the newlines as they are on every platform, so the sizes on disk match
    // byte_count.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // A stream that could not be opened is already in a failed state, so this one test covers
    // opening as well as writing.
    return static_cast<bool>(out);
  };
  for (const auto& f : project.files)
    if (!write(fs::path(root) / f.path, f.text)) return false;
  // The build text goes to a fixed place under the root and is written only after all the sources
  // it lists.
  return write(fs::path(root) / ".zandrel" / "default.build", project.build_file);
}

}  // namespace zandrel::bench
