// The accesses query through connections: gate and switch terminals,
// subroutine and system task arguments, port connections of instances
// (named, ordered, ".*" and bind), and ports followed outward to the
// instances of their module.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analysis/ide/drivers/drivers.h"
#include "analysis/ide/loaded_folder.h"
#include "analysis/ide/nav/bind_fixture.h"
#include "analysis/resolve/fixture.h"
#include "analysis/ide/diagnostics/fixture.h"

namespace zandrel::drivers {
namespace {

using diagnostics::testing::Fixture;

constexpr const char* kConnGates =
    "module gates;\n"
    "  wire y, a, b, o1, o2, i, p, q, c;\n"
    "  and g (y, a, b);\n"
    "  buf (o1, o2, i);\n"
    "  tran (p, q);\n"
    "  rtranif1 sw (p, q, c);\n"
    "endmodule\n";

constexpr const char* kConnCalls =
    "module calls;\n"
    "  logic [7:0] mem [0:15];\n"
    "  string fname;\n"
    "  logic ov, io, num;\n"
    "  task automatic t(input logic i, output logic o);\n"
    "    o = i;\n"
    "  endtask\n"
    "  task automatic tio(inout logic x);\n"
    "    x = ~x;\n"
    "  endtask\n"
    "  initial begin\n"
    "    t(1'b0, ov);\n"
    "    tio(io);\n"
    "    $readmemh(fname, mem);\n"
    "    void'($sscanf(\"7\", \"%d\", num));\n"
    "  end\n"
    "endmodule\n"
    "module hdr (a, b);\n"
    "  input a;\n"
    "  output b;\n"
    "  assign b = a;\n"
    "endmodule\n";

// A leaf with an input and an output, and a top that connects it by name,
// by position, through selects and expressions, to an unknown module and
// past its ports.
constexpr const char* kConnPorts =
    "module leaf (input logic i, output logic d);\n"
    "  assign d = i;\n"
    "endmodule\n"
    "module ptop;\n"
    "  logic sig, e, w, k, l, extra, z;\n"
    "  logic [3:0] v;\n"
    "  logic x [4];\n"
    "  leaf u (.i(1'b0), .d(sig));\n"
    "  leaf u2 (.i(x[w]), .d(v[3]));\n"
    "  leaf u3 (.i(1'b0), .d(e + 1));\n"
    "  nosuch u4 (.a(z));\n"
    "  leaf u5 (k, l, extra);\n"
    "  logic held, synced;\n"
    "  leaf u6 ((* keep *) .i(held), (* async *) .d(synced));\n"
    "endmodule\n";

constexpr const char* kConnWildcard =
    "module sub (input logic s, output logic o);\n"
    "  assign o = s;\n"
    "endmodule\n"
    "module wtop;\n"
    "  logic s, o, other, o2;\n"
    "  sub u (.*);\n"
    "  sub v (.s(other), .o(o2), .*);\n"
    "endmodule\n";

constexpr const char* kConnBind =
    "module dut (input logic clk);\n"
    "  logic s;\n"
    "  always_ff @(posedge clk) s <= ~s;\n"
    "endmodule\n"
    "module chk (input logic p);\n"
    "  logic seen;\n"
    "  assign seen = p;\n"
    "endmodule\n"
    "module btop;\n"
    "  logic clk;\n"
    "  dut d1 (.clk(clk));\n"
    "  dut d2 (.clk(clk));\n"
    "endmodule\n"
    "bind dut chk u_c (.p(s));\n"
    "bind dut: btop.d1 chk u_n (.p(s));\n";

constexpr const char* kConnUp =
    "module sub2 (input logic p);\n"
    "  logic q;\n"
    "  assign q = p;\n"
    "endmodule\n"
    "module utop;\n"
    "  logic a, b, c;\n"
    "  assign a = 1'b1;\n"
    "  sub2 u1 (.p(a));\n"
    "  sub2 u2 ();\n"
    "  sub2 u3 (.p({b, c}));\n"
    "  sub2 u4 (.p(nosuch));\n"
    "  sub2 u5 (a);\n"
    "endmodule\n";

// "kind/group/label" with "[notes]" and "{children}" when there are any;
// children add their context as "@context".
std::string conn_describe(const AccessSite& s) {
  std::string out = std::string(s.kind) + "/" + std::string(s.group) + "/" + s.label;
  if (!s.context.empty()) out += "@" + s.context;
  if (!s.notes.empty()) {
    out += "[";
    for (std::size_t i = 0; i < s.notes.size(); ++i) out += (i ? ";" : "") + s.notes[i];
    out += "]";
  }
  if (!s.children.empty()) {
    out += "{";
    for (std::size_t i = 0; i < s.children.size(); ++i) out += (i ? "," : "") + conn_describe(s.children[i]);
    out += "}";
  }
  return out;
}

std::vector<std::string> conn_describe(const std::vector<AccessSite>& sites) {
  std::vector<std::string> out;
  for (const AccessSite& s : sites) out.push_back(conn_describe(s));
  return out;
}

struct DriversConnections : ::testing::Test {
  Fixture f;
  world::World w = f.build({{"/ws/gates.sv", kConnGates},
                            {"/ws/calls.sv", kConnCalls},
                            {"/ws/ports.sv", kConnPorts},
                            {"/ws/wild.sv", kConnWildcard},
                            {"/ws/bind.sv", kConnBind},
                            {"/ws/up.sv", kConnUp}});

  std::optional<Accesses> query(std::string_view path, std::string_view needle, std::uint32_t delta, bool writes) {
    const std::string& text = *world::source_file(w, f.file(path))->text;
    const std::size_t found = text.find(needle);
    EXPECT_NE(found, std::string::npos) << needle;
    return accesses(w, f.file(path), static_cast<std::uint32_t>(found) + delta, writes);
  }
};

struct ConnCase {
  const char* path;
  const char* needle;  // names the declaration at `delta`
  std::uint32_t delta;
  bool writes;
  std::vector<std::string> sites;
};

void conn_run(DriversConnections& t, const std::vector<ConnCase>& cases) {
  for (const ConnCase& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.needle + (c.writes ? " writes" : " reads"));
    const auto answer = t.query(c.path, c.needle, c.delta, c.writes);
    ASSERT_TRUE(answer);
    EXPECT_EQ(conn_describe(answer->sites), c.sites);
    EXPECT_TRUE(answer->limits.empty());
  }
}

TEST_F(DriversConnections, GateAndSwitchTerminals) {
  conn_run(*this, {
                      {"/ws/gates.sv", "y, a", 0, true, {"gate output/writes/gate output"}},
                      {"/ws/gates.sv", "y, a", 0, false, {}},
                      {"/ws/gates.sv", "a, b", 0, false, {"gate input/reads/gate input"}},
                      {"/ws/gates.sv", "a, b", 0, true, {}},
                      {"/ws/gates.sv", "b, o1", 0, false, {"gate input/reads/gate input"}},
                      {"/ws/gates.sv", "o1,", 0, true, {"gate output/writes/gate output"}},
                      {"/ws/gates.sv", "o2,", 0, true, {"gate output/writes/gate output"}},
                      {"/ws/gates.sv", "i, p", 0, true, {}},
                      {"/ws/gates.sv", "i, p", 0, false, {"gate input/reads/gate input"}},
                      // Both terminals of tran and rtranif1 are switch terminals in either
                      // mode; the control of rtranif1 is an input.
                      {"/ws/gates.sv", "p, q", 0, true,
                       {"switch terminal/other/switch terminal", "switch terminal/other/switch terminal"}},
                      {"/ws/gates.sv", "q, c", 0, false,
                       {"switch terminal/other/switch terminal", "switch terminal/other/switch terminal"}},
                      {"/ws/gates.sv", "c;", 0, false, {"gate input/reads/gate input"}},
                      {"/ws/gates.sv", "c;", 0, true, {}},
                  });
}

TEST_F(DriversConnections, SubroutineAndSystemTaskArguments) {
  conn_run(*this, {
                      {"/ws/calls.sv", "ov,", 0, true, {"argument/writes/argument of t"}},
                      {"/ws/calls.sv", "ov,", 0, false, {}},
                      {"/ws/calls.sv", "io,", 0, true, {"argument/writes/argument of tio"}},
                      {"/ws/calls.sv", "io,", 0, false, {"argument/reads/argument of tio"}},
                      {"/ws/calls.sv", "mem [", 0, true, {"argument/writes/argument of $readmemh"}},
                      {"/ws/calls.sv", "mem [", 0, false, {}},
                      {"/ws/calls.sv", "fname;", 0, false, {"argument/reads/argument of $readmemh"}},
                      {"/ws/calls.sv", "fname;", 0, true, {}},
                      {"/ws/calls.sv", "num;", 0, true, {"argument/writes/argument of $sscanf"}},
                      // The names in a module header's port list are no connection.
                      {"/ws/calls.sv", "a;", 0, false, {"read/reads/read"}},
                  });
}

TEST_F(DriversConnections, PortConnectionsOfInstances) {
  conn_run(*this, {
                      // An output port writes the connected signal: its writes inside leaf
                      // are the children, in the instance's context.
                      {"/ws/ports.sv", "sig,", 0, true, {"port/connections/d of u (output){continuous/writes/continuous@u}"}},
                      {"/ws/ports.sv", "sig,", 0, false, {}},
                      // A bit select is followed; an index of another signal only reads.
                      {"/ws/ports.sv", "v;", 0, true, {"port/connections/d of u2 (output){continuous/writes/continuous@u2}"}},
                      {"/ws/ports.sv", "w, k", 0, false, {"read/reads/read"}},
                      {"/ws/ports.sv", "w, k", 0, true, {}},
                      {"/ws/ports.sv", "e, w", 0, true,
                       {"port/connections/d of u3 (output)[connected in an expression: not followed]"}},
                      {"/ws/ports.sv", "z;", 0, true, {"port/connections/connection of u4[module not found: not followed]"}},
                      {"/ws/ports.sv", "z;", 0, false, {"port/connections/connection of u4[module not found: not followed]"}},
                      // Ordered connections: by position, and past the ports.
                      {"/ws/ports.sv", "k, l", 0, false, {"port/connections/i of u5 (input){read/reads/read@u5}"}},
                      {"/ws/ports.sv", "l, extra", 0, true, {"port/connections/d of u5 (output){continuous/writes/continuous@u5}"}},
                      {"/ws/ports.sv", "extra,", 0, false,
                       {"port/connections/connection of u5[port not known: not followed]"}},
                      // Attributes before a named connection.
                      {"/ws/ports.sv", "held,", 0, false, {"port/connections/i of u6 (input){read/reads/read@u6}"}},
                      {"/ws/ports.sv", "synced;", 0, true,
                       {"port/connections/d of u6 (output){continuous/writes/continuous@u6}"}},
                  });
}

TEST_F(DriversConnections, WildcardAndBindConnections) {
  conn_run(*this, {
                      {"/ws/wild.sv", "s, o, other", 0, false, {"port/connections/s of u (.*) (input){read/reads/read@u}"}},
                      {"/ws/wild.sv", "s, o, other", 0, true, {}},
                      {"/ws/wild.sv", "o, other", 0, true, {"port/connections/o of u (.*) (output){continuous/writes/continuous@u}"}},
                      // v connects s by name: the wildcard leaves it alone.
                      {"/ws/wild.sv", "other,", 0, false, {"port/connections/s of v (input){read/reads/read@v}"}},
                      // Binds into dut connect s to chk's p; the second only through btop.d1.
                      {"/ws/bind.sv", "s;", 0, false,
                       {"read/reads/read",
                        "port/connections/p of u_c (bind) (input){read/reads/read@u_c}",
                        "port/connections/p of u_n (bind, named instances) (input){read/reads/read@u_n}"}},
                  });
}

// A bind's connection that names its target's signal through a
// hierarchical name, and a sibling's signal read upward: the bind's port is
// followed into the bound checker as for a plain name.
using nav::testing::BindProject;

TEST_F(BindProject, BindHierarchicalAndUpwardReads) {
  struct Row {
    const char* path;
    const char* needle;
    std::vector<std::string> sites;
  } rows[] = {
      {"/ws/rtl/cs_registers.sv", "mip;",
       {"port/connections/mip of u_chk (bind) (input){argument/reads/argument of $stable@u_chk}",
        "port/connections/mip of u_chk_path (bind, named instances) (input){argument/reads/argument of "
        "$stable@u_chk_path}"}},
      {"/ws/rtl/ctrl.sv", "state;",
       {"read/reads/read", "port/connections/st of u_chk (bind) (input){read/reads/read@u_chk}",
        "port/connections/st of u_chk_path (bind, named instances) (input){read/reads/read@u_chk_path}",
        "port/connections/state of u_sva (bind) (input){argument/reads/argument of $isunknown@u_sva}"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.needle);
    const auto answer = accesses(w, f.file(row.path), at(row.path, row.needle), false);
    ASSERT_TRUE(answer);
    EXPECT_EQ(conn_describe(answer->sites), row.sites);
    EXPECT_TRUE(answer->limits.empty());
  }
}

// cov_if, bound into core, reads u_dec's and u_alu's signals upward.
using nav::testing::CoverageBindProject;

TEST_F(CoverageBindProject, ReadsOfTheBoundInterfaceThroughUpwardNames) {
  struct Row {
    const char* path;
    const char* needle;
    std::vector<std::string> sites;  // each with the source line that holds it
  } rows[] = {
      {"/ws/rtl/decoder.sv", "instr_valid;",
       {"read/reads/read | cp_valid: coverpoint u_dec.instr_valid;",
        "read/reads/read | cp_rd: coverpoint u_dec.rd_addr iff (u_dec.instr_valid);",
        "read/reads/read | u_dec.instr_valid |-> !$isunknown(u_dec.rd_addr));"}},
      {"/ws/rtl/alu.sv", "result;",
       {"read/reads/read | assign result_o = result;",
        "read/reads/read | always_ff @(posedge clk_i) alu_q <= u_alu.result;"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.needle);
    const auto answer = accesses(w, f.file(row.path), at(row.path, row.needle), false);
    ASSERT_TRUE(answer);
    std::vector<std::string> sites;
    for (const AccessSite& s : answer->sites) sites.push_back(conn_describe(s) + " | " + s.detail);
    EXPECT_EQ(sites, row.sites);
    EXPECT_TRUE(answer->limits.empty());
  }
}

TEST_F(DriversConnections, PortsFollowedToTheirInstances) {
  conn_run(*this, {
                      {"/ws/up.sv", "p);", 0, true,
                       {"instance/connections/p of u1 in utop{continuous/writes/continuous@utop}",
                        "instance/connections/p of u2 in utop[left unconnected]",
                        "instance/connections/p of u3 in utop[connected to an expression: {b, c}]",
                        "instance/connections/p of u4 in utop[connection not resolved]",
                        "instance/connections/p of u5 in utop{continuous/writes/continuous@utop}"}},
                      // An input port is not followed outward in reads mode.
                      {"/ws/up.sv", "p);", 0, false, {"read/reads/read"}},
                  });
}

TEST_F(DriversConnections, NamedBindOnlyThroughItsInstances) {
  const world::UnitId unit = *world::unit_of_file(w, f.file("/ws/bind.sv"));
  const ast::ItemId s = resolve::testing::find_item(w, unit, "s", ast::ItemKind::Variable);
  const ast::ItemId d1 = resolve::testing::find_item(w, unit, "d1", ast::ItemKind::Instance);
  const ast::ItemId d2 = resolve::testing::find_item(w, unit, "d2", ast::ItemKind::Instance);
  resolve::session_guard session(w);
  const auto labels = [&](ast::ItemId through) {
    DriversWalk walk(w, false);
    std::vector<std::string> out;
    for (const AccessSite& site : drivers_walk(walk, unit, s, "btop", world::ItemRef{unit, through}, std::nullopt, 1))
      if (site.kind == "port") out.push_back(site.label);
    return out;
  };
  EXPECT_EQ(labels(d1), (std::vector<std::string>{"p of u_c (bind) (input)",
                                                  "p of u_n (bind, named instances) (input)"}));
  EXPECT_EQ(labels(d2), std::vector<std::string>{"p of u_c (bind) (input)"});
}

TEST_F(DriversConnections, BindInstancesAsSeenFromTheirPorts) {
  // Writes of chk's p: the two binds, the named one only into btop.d1.
  const auto answer = query("/ws/bind.sv", "p);", 0, true);
  ASSERT_TRUE(answer);
  EXPECT_EQ(conn_describe(answer->sites),
            (std::vector<std::string>{
                "instance/connections/p of u_c (bind) in dut{nonblocking/writes/nonblocking@dut}",
                "instance/connections/p of u_n (bind, named instances) in dut{nonblocking/writes/nonblocking@dut}"}));
}

TEST(DriversConnectionLimits, SixtyInstancesAndFiveHundredConnections) {
  std::string text = "module stage (input logic p);\nendmodule\nmodule many;\n  logic s;\n  assign s = 1'b0;\n";
  for (int i = 0; i < 60; ++i) text += "  stage c" + std::to_string(i) + " (.p(s));\n";
  text += "endmodule\n";
  Fixture f;
  const world::World w = f.build({{"/ws/many.sv", text}});
  const auto up = accesses(w, f.file("/ws/many.sv"), static_cast<std::uint32_t>(text.find("p);")), true);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->sites.size(), 50u);
  EXPECT_EQ(up->limits, std::vector<std::string_view>{kLimitInstances});
  EXPECT_EQ(up->sites.back().label, "p of c49 in many");

  // 600 connections of one signal (by position, so that the port's own
  // search stays small): 500 are followed, the rest give no site.
  std::string wide = "module stage (input logic p);\nendmodule\nmodule wide;\n  logic s;\n";
  for (int i = 0; i < 600; ++i) wide += "  stage c" + std::to_string(i) + " (s);\n";
  wide += "endmodule\n";
  Fixture g;
  const world::World ww = g.build({{"/ws/wide.sv", wide}});
  const auto down = accesses(ww, g.file("/ws/wide.sv"), static_cast<std::uint32_t>(wide.find("s;")), false);
  ASSERT_TRUE(down);
  EXPECT_EQ(down->sites.size(), 500u);
  EXPECT_EQ(down->limits, std::vector<std::string_view>{kLimitConnections});
}

TEST(DriversConnectionHelpers, PlainConnectionsAndSystemTasks) {
  const auto tokens_of = [](std::string_view text) { return lexer::lex(text, 1); };
  struct Case {
    const char* expression;
    std::size_t r;
    bool plain;
  };
  const Case cases[] = {
      {"s", 0, true},          {"s[3]", 0, true},      {"s[i+1][2]", 0, true}, {"bus.s", 2, true},
      {"bus.s[1]", 2, true},   {"s + 1", 0, false},    {"{a, s}", 2, false},
      // A name with selects passes whichever token the reference is: the bracket
      // count of the port rule tells an index from the signal.
      {"x[s]", 2, true},
      {"bus.s", 0, false},     {"s[3", 0, false},      {"", 0, false},
  };
  for (const Case& c : cases) {
    const auto t = tokens_of(c.expression);
    EXPECT_EQ(is_plain_connection(t, c.r), c.plain) << c.expression;
  }
  EXPECT_TRUE(is_plain_select(tokens_of("s[1][2]")));
  EXPECT_FALSE(is_plain_select(tokens_of("bus.s")));

  EXPECT_TRUE(system_task_writes("$cast", 0));
  EXPECT_FALSE(system_task_writes("$cast", 1));
  EXPECT_TRUE(system_task_writes("$fscanf", 2));
  EXPECT_TRUE(system_task_writes("$fscanf", 5));
  EXPECT_FALSE(system_task_writes("$fscanf", 1));
  EXPECT_TRUE(system_task_writes("$value$plusargs", 1));
  EXPECT_FALSE(system_task_writes("$display", 0));
}

TEST(DriversConnectionExample, FifoPortsThroughTheTestbench) {
  const std::string root = std::filesystem::canonical(ZANDREL_FIXTURES "/../../examples/fifo").string();
  auto store = std::make_shared<vfs::Vfs>();
  const world::World w = ide::testing::build_folder(root, store);
  const FileId fifo = *store->lookup(root + "/rtl/sync_fifo.sv");
  const std::string& text = *world::source_file(w, fifo)->text;
  const auto on = [&](std::string_view needle, bool writes) {
    const auto answer = accesses(w, fifo, static_cast<std::uint32_t>(text.find(needle)), writes);
    EXPECT_TRUE(answer) << needle;
    return answer ? conn_describe(answer->sites) : std::vector<std::string>{};
  };
  const auto last = [](const std::vector<std::string>& sites) { return sites.empty() ? std::string() : sites.back(); };
  EXPECT_EQ(last(on("clk,", true)),
            "instance/connections/clk of dut in tb_top{blocking/writes/blocking@tb_top,"
            "variable initializer/writes/variable initializer@tb_top}");
  EXPECT_EQ(last(on("full,", false)),
            "instance/connections/full of dut in tb_top[connected to an expression: bus.full]");
  EXPECT_EQ(last(on("rst_n,", true)),
            "instance/connections/rst_n of dut in tb_top[connected to an expression: bus.rst_n]");

  // Every port of the example answers in both modes without a fault.
  std::size_t queried = 0;
  for (const world::SharedUnit& slot : w.units) {
    if (!slot || slot->kind == world::UnitKind::BuiltIn) continue;
    for (const ast::Item& item : slot->ast->items) {
      if (item.kind != ast::ItemKind::Port || item.name_span.file == 0 || item.name.empty()) continue;
      for (const bool writes : {true, false})
        if (accesses(w, item.name_span.file, item.name_span.start, writes)) ++queried;
    }
  }
  EXPECT_GT(queried, 10u);
}

}  // namespace
}  // namespace zandrel::drivers
