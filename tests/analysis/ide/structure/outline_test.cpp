// The outline of items, classes, design elements and packages: item nodes
// and their details, class members with what they inherit and the override
// marks, process and assertion statements of a module's body, and whole
// projects (the FIFO example and the generated corpus) within a budget.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/ide/structure/structure.h"
#include "analysis/ide/views/views.h"
#include "analysis/world/world.h"
#include "analysis/ide/diagnostics/fixture.h"
#include "project/project.h"

// The benchmark corpus generator; its definitions are compiled into this
// test program by analysis/ide/diagnostics/clean_test.cpp.
#include "../../../../bench/synthetic_project.h"

namespace zandrel::structure {
namespace {

namespace fs = std::filesystem;

// One node a line, two blanks of indent a level:
// "kind name [detail] {mark} (collapsed)".
void outline_dump_into(const std::vector<StructureNode>& nodes, std::size_t depth, std::string& out) {
  for (const StructureNode& n : nodes) {
    out += std::string(2 * depth, ' ') + std::string(n.kind) + " " + n.name;
    if (n.detail) out += " [" + *n.detail + "]";
    // The mark comes after the detail and before "(collapsed)"; the expected texts and the golden
    // file depend on this order.
    if (n.mark) out += " {" + *n.mark + "}";
    if (n.collapsed) out += " (collapsed)";
    out += "\n";
    // The children of a collapsed node are printed too, so the inherited members show up in the
    // expected texts.
    outline_dump_into(n.children, depth + 1, out);
  }
}

// Every node ends in a newline, the last one included, so an expected text must end in one as
// well. No nodes give an empty string.
std::string outline_dump(const std::vector<StructureNode>& nodes) {
  std::string out;
  outline_dump_into(nodes, 0, out);
  return out;
}

// Nodes that take the budget: all but groups and "base" nodes.
std::size_t budgeted_nodes(const std::vector<StructureNode>& nodes) {
  // A group is free but its children are not. In the budget test below, a class, one field and two
  // methods make 4, while their two groups and the base node add nothing.
  std::size_t n = 0;
  for (const StructureNode& node : nodes)
    n += (node.kind != "group" && node.kind != "base") + budgeted_nodes(node.children);
  return n;
}

// The first item of the unit named `name` (and of `kind`, when given).
ast::ItemId item_named(const world::World& w, world::UnitId unit, std::string_view name,
                       std::optional<ast::ItemKind> kind = std::nullopt) {
  // Looks through the unit's items in id order, so the earliest wins when a name occurs more than
  // once. Pass kind when items of different kinds may share the name.
  const ast::Ast& ast = *world::unit(w, unit).ast;
  for (ast::ItemId id = 0; id < ast.items.size(); ++id)
    if (ast.items[id].name == name && (!kind || ast.items[id].kind == *kind)) return id;
  // The failure is not fatal: the caller goes on with item 0, and later expectations may fail as a
  // result. Read the first message.
  ADD_FAILURE() << "no item " << name;
  return 0;
}

// The outline of every top-level item of a file, as the structure of the
// file would collect it.
std::vector<StructureNode> outline_file(OutlineContext& context) {
  // All items share the caller's context, so what one item spends is missing for the next, and
  // truncated and budget can be read from the context afterwards. Only items that stand in
  // context.file are visited, even when the unit holds more files. One item may give several nodes
  // or none.
  std::vector<StructureNode> out;
  for (ast::ItemId id : world::unit(context.world, context.unit).ast->items_of_file(context.file)) {
    std::vector<StructureNode> nodes = outline(context, id);
    std::move(nodes.begin(), nodes.end(), std::back_inserter(out));
  }
  return out;
}

// ---- Item nodes ----

constexpr const char* kStubUvm =
    "package uvm_pkg;\n"
    "  virtual class uvm_object;\n"
    "    virtual function string get_name(); return \"\"; endfunction\n"
    "    virtual function void print(); endfunction\n"
    "  endclass\n"
    "  class uvm_phase; endclass\n"
    "  class uvm_component extends uvm_object;\n"
    "    function new(string name, uvm_component parent); endfunction\n"
    "    virtual function void build_phase(uvm_phase phase); endfunction\n"
    "    virtual task run_phase(uvm_phase phase); endtask\n"
    "  endclass\n"
    "endpackage\n";

constexpr const char* kMacros =
    "`ifndef AGENT_MACROS_SVH\n"
    "`define AGENT_MACROS_SVH\n"
    "`define uvm_component_utils(T) \\\n"
    "  static function string type_name(); return `\"T`\"; endfunction \\\n"
    "  virtual function string get_type_name(); return type_name(); endfunction\n"
    "`define GETTER(n) \\\n"
    "  function int get_``n(); return n; endfunction\n"
    "`endif\n";

// Holds one member for each case of inheritance: a local field that must not be listed in a
// derived class, a protected and a public one that must, a virtual and a plain method, a phase,
// and methods made by two macros.
constexpr const char* kBaseComp =
    "class base_comp extends uvm_component;\n"
    "  local int secret;\n"
    "  protected int count;\n"
    "  int unsigned limit;\n"
    "  `uvm_component_utils(base_comp)\n"
    "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  virtual function void report(); endfunction\n"
    "  function void helper(); endfunction\n"
    "  virtual task run_phase(uvm_phase phase); endtask\n"
    "  `GETTER(count)\n"
    "endclass\n";

// report is declared without the virtual keyword but still overrides base_comp's virtual one.
// payload keeps its type as written, T, even where a derived class sets T to byte.
constexpr const char* kMidComp =
    "class mid_comp #(type T = int) extends base_comp;\n"
    "  T payload;\n"
    "  function void report(); endfunction\n"
    "endclass\n";

// check has its body further down in this file, late has it in the package file, and missing has
// none. _phase ends like a phase name but has nothing before the underscore, and is expected as a
// plain method. The tests below use zero-based line numbers of this text: check is declared on 9,
// missing on 11, and the body of check is on 13.
constexpr const char* kTopComp =
    "class top_comp extends mid_comp #(byte);\n"
    "  `uvm_component_utils(top_comp)\n"
    "  rand local int knob;\n"
    "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  virtual function void report(); endfunction\n"
    "  function void helper(); endfunction\n"
    "  virtual function void build_phase(uvm_phase phase); endfunction\n"
    "  function void _phase(); endfunction\n"
    "  `GETTER(knob)\n"
    "  extern function void check();\n"
    "  extern function void late();\n"
    "  pure virtual function void missing();\n"
    "endclass\n"
    "function void top_comp::check(); endfunction\n";

// The three class files are included inside the package, base first, so they all belong to one
// unit while each keeps its own file. The body of late stands after the includes because its class
// must be known by then.
constexpr const char* kAgentPkg =
    "`include \"agent_macros.svh\"\n"
    "package agent_pkg;\n"
    "  import uvm_pkg::*;\n"
    "  `include \"base_comp.svh\"\n"
    "  `include \"mid_comp.svh\"\n"
    "  `include \"top_comp.svh\"\n"
    "  function void top_comp::late(); endfunction\n"
    "  int unsigned instances;\n"
    "endpackage\n";

// The entries ending in false are headers and get no unit. Units are numbered from 1 in the order
// of the rest, so uvm_pkg.sv is 1 and agent_pkg.sv is 2. A further compiled source placed before
// the package would make kAgentUnit wrong.
struct AgentOutline : ::testing::Test {
  diagnostics::testing::Fixture f;
  world::World w = f.build({{"/ws/uvm_pkg.sv", kStubUvm},
                            {"/ws/agent_macros.svh", kMacros, 0, false},
                            {"/ws/base_comp.svh", kBaseComp, 0, false},
                            {"/ws/mid_comp.svh", kMidComp, 0, false},
                            {"/ws/top_comp.svh", kTopComp, 0, false},
                            {"/ws/agent_pkg.sv", kAgentPkg}});
  static constexpr world::UnitId kAgentUnit = 2;

  // Outlines one file of the agent unit as text. Each call makes its own context, so budgets do
  // not carry over between calls. truncated is read after the outline, since it is set while nodes
  // are made.
  std::string outline_of(std::string_view path, std::size_t budget = 20000, bool* truncated = nullptr) {
    OutlineContext context(w, kAgentUnit, f.file(path), budget);
    const std::string out = outline_dump(outline_file(context));
    if (truncated) *truncated = context.truncated;
    return out;
  }
};

TEST_F(AgentOutline, ClassWithInheritedMembersAndMarks) {
  // The base classes are listed nearest first. Each inherited method names the next class below
  // that replaces it, so report of base_comp says mid_comp and not top_comp. Virtual methods are
  // overridden, others such as helper are hidden. The local field secret and the inherited
  // constructor are left out, and so are the functions from `uvm_component_utils. The list ends at
  // uvm_component: it becomes a single base node, and build_phase, which it also declares, gets no
  // mark.
  EXPECT_EQ(outline_of("/ws/top_comp.svh"),
            "class top_comp [extends mid_comp #(byte)]\n"
            "  group Fields\n"
            "    field knob [rand local int]\n"
            "  group Methods\n"
            "    method new {hides base_comp::new}\n"
            "    method report [virtual void] {overrides mid_comp::report}\n"
            "    method helper [void] {hides base_comp::helper}\n"
            "    phase build_phase [phase virtual void]\n"
            "    method _phase [void]\n"
            "    method get_knob [from `GETTER]\n"
            "    method check [void]\n"
            "    method late [void]\n"
            "    method missing [virtual void]\n"
            "  group Inherited from mid_comp (collapsed)\n"
            "    field payload [T]\n"
            "    method report [void] {overridden in top_comp}\n"
            "  group Inherited from base_comp (collapsed)\n"
            "    field count [protected int]\n"
            "    field limit [int unsigned]\n"
            "    method report [virtual void] {overridden in mid_comp}\n"
            "    method helper [void] {hidden in top_comp}\n"
            "    phase run_phase [phase virtual]\n"
            "    method get_count [int]\n"
            "  base extends uvm_component [UVM]\n");
}

// A node can carry three places: extent for the declaration, target for where to jump, and body
// for an implementation written elsewhere. This test checks each combination that the methods of
// top_comp and its base node produce.
TEST_F(AgentOutline, BaseNodeAndPrototypeTargets) {
  OutlineContext context(w, kAgentUnit, f.file("/ws/top_comp.svh"), 100);
  const std::vector<StructureNode> nodes = outline_file(context);
  ASSERT_EQ(nodes.size(), 1u);
  const StructureNode& base = nodes[0].children.back();
  EXPECT_EQ(base.kind, "base");
  EXPECT_FALSE(base.extent);
  ASSERT_TRUE(base.target);
  EXPECT_EQ(base.target->uri, "file:///ws/uvm_pkg.sv");
  EXPECT_EQ(base.target->range.start.line, 6u);

  // The Fields group comes first, so Methods is child 1; the name is asserted before the lambda
  // relies on it.
  const StructureNode& methods = nodes[0].children[1];
  ASSERT_EQ(methods.name, "Methods");
  // The return type is spelled out because a plain auto would copy the node. When the name is
  // missing, the group itself is returned, which keeps the reference valid while the failure is
  // reported.
  const auto method = [&](std::string_view name) -> const StructureNode& {
    for (const StructureNode& n : methods.children)
      if (n.name == name) return n;
    ADD_FAILURE() << name;
    return methods;
  };
  // The body in the same file: target on the body's name, body over it.
  const StructureNode& check = method("check");
  ASSERT_TRUE(check.target && check.body && check.extent);
  EXPECT_EQ(check.target->uri, "file:///ws/top_comp.svh");
  EXPECT_EQ(check.target->range.start.line, 13u);
  EXPECT_EQ(check.body->range.start.line, 13u);
  EXPECT_EQ(check.extent->range.start.line, 9u);
  // The body in the package file.
  const StructureNode& late = method("late");
  ASSERT_TRUE(late.target && late.body);
  EXPECT_EQ(late.target->uri, "file:///ws/agent_pkg.sv");
  // No body at all: the prototype's own name.
  const StructureNode& missing = method("missing");
  ASSERT_TRUE(missing.target);
  EXPECT_FALSE(missing.body);
  EXPECT_EQ(missing.target->range.start.line, 11u);
  // Columns count from 0 as well: two blanks and "pure virtual function void " take 0 to 28, so
  // the name begins at 29.
  EXPECT_EQ(missing.target->range.start.character, 29u);
}

// Same unit as the class tests but another file. The classes are declared in the included headers,
// so the package's outline does not list them.
TEST_F(AgentOutline, PackageListsOutOfBlockBodiesOfClassesElsewhere) {
  // The body of top_comp::check sits in top_comp.svh (no node there); the
  // body of top_comp::late in the package file gets its own node. The
  // package's variable goes under "Other", the wildcard import first.
  EXPECT_EQ(outline_of("/ws/agent_pkg.sv"),
            "package agent_pkg\n"
            "  group Imports\n"
            "    import uvm_pkg::*\n"
            "  group Functions and tasks\n"
            "    function late [void]\n"
            "  group Other\n"
            "    signal instances [int unsigned]\n");
}

TEST_F(AgentOutline, BudgetCutsMembersAndStaysTruncated) {
  bool truncated = false;
  const std::string out = outline_of("/ws/top_comp.svh", 4, &truncated);
  EXPECT_TRUE(truncated);
  // The 4 go to the class, knob, new and report. The remaining methods are refused, and the
  // inherited groups are left out since none of their members could be made. The base node still
  // appears because it costs nothing.
  EXPECT_EQ(out,
            "class top_comp [extends mid_comp #(byte)]\n"
            "  group Fields\n"
            "    field knob [rand local int]\n"
            "  group Methods\n"
            "    method new {hides base_comp::new}\n"
            "    method report [virtual void] {overrides mid_comp::report}\n"
            "  base extends uvm_component [UVM]\n");

  // With a budget of 1 the first node is made and spends it, which alone does not count as
  // truncated. Only the refused second node sets the flag, and the budget stays at 0; it is
  // unsigned, so counting on below 0 would wrap to a huge value.
  OutlineContext context(w, kAgentUnit, f.file("/ws/top_comp.svh"), 1);
  EXPECT_TRUE(make_node(context, "x", "process", std::nullopt, Span{f.file("/ws/top_comp.svh"), 0, 5}, std::nullopt));
  EXPECT_FALSE(context.truncated);
  EXPECT_FALSE(make_node(context, "y", "process", "d", Span{f.file("/ws/top_comp.svh"), 0, 5}, std::nullopt));
  EXPECT_TRUE(context.truncated);
  EXPECT_EQ(context.budget, 0u);
}

// The listed classes are searched as they stand, without their bases; only the further class is
// followed upwards. That is why print is not found from base_comp alone but is found once
// uvm_component is given, through its base uvm_object.
TEST_F(AgentOutline, VirtualTestFollowsTheFurtherClassAndItsBases) {
  const ast::ItemId base = item_named(w, kAgentUnit, "base_comp", ast::ItemKind::Class);
  const ast::ItemId object = item_named(w, 1, "uvm_object", ast::ItemKind::Class);
  const ast::ItemId component = item_named(w, 1, "uvm_component", ast::ItemKind::Class);
  EXPECT_TRUE(is_virtual_in(w, {{kAgentUnit, base}}, std::nullopt, "report"));
  EXPECT_FALSE(is_virtual_in(w, {{kAgentUnit, base}}, std::nullopt, "helper"));
  EXPECT_FALSE(is_virtual_in(w, {{kAgentUnit, base}}, std::nullopt, "print"));
  // uvm_component's base uvm_object declares print virtual.
  EXPECT_TRUE(is_virtual_in(w, {{kAgentUnit, base}}, world::ItemRef{1, component}, "print"));
  // An empty list is allowed, and the further class itself is searched, not just its bases.
  EXPECT_TRUE(is_virtual_in(w, {}, world::ItemRef{1, object}, "get_name"));
  EXPECT_TRUE(views::in_uvm_pkg(w, {1, component}));
  EXPECT_FALSE(views::in_uvm_pkg(w, {kAgentUnit, base}));
}

TEST(OutlineNodes, DetailsCutAtEightyCharacters) {
  const std::string seventy_seven(77, 'a');
  struct Case {
    std::vector<std::string> words;
    std::optional<std::string> detail;
  };
  // Words are joined with single blanks, and a list of blank or empty words gives no detail at all
  // instead of an empty one. Up to 80 characters stay as they are. Longer text keeps 77 and gets
  // three dots, which makes 80 again: 81 x become 77 x and "...". Counting bytes would wrongly cut
  // 79 x and an "é", which is 81 bytes but 80 characters.
  const Case cases[] = {
      {{}, std::nullopt},
      {{" ", ""}, std::nullopt},
      {{"rand", "local", "int"}, "rand local int"},
      {{std::string(80, 'x')}, std::string(80, 'x')},
      {{std::string(81, 'x')}, std::string(77, 'x') + "..."},
      // "é" is two bytes and one character.
      {{std::string(79, 'x') + "é"}, std::string(79, 'x') + "é"},
      {{"é" + std::string(80, 'x')}, "é" + std::string(76, 'x') + "..."},
      {{std::string(76, 'x') + "éé" + "yyy"}, std::string(76, 'x') + "é..."},
  };
  for (const Case& c : cases) EXPECT_EQ(detail_text(c.words), c.detail) << (c.words.empty() ? "" : c.words[0]);
}

TEST(OutlineNodes, KindsDetailsAndExtentsOfItems) {
  diagnostics::testing::Fixture f;
  // The include stands in the middle of a declaration: the type is in top.sv and the name data_q
  // in the header. top.sv is the only unit, hence the 1 in the lookups below.
  const world::World w = f.build(
      {{"/ws/decl_tail.svh", "  data_q;\n", 0, false},
       {"/ws/top.sv",
        "module top #(parameter int W = 8) (input logic [W-1:0] din, output logic dout);\n"
        "  function void build_phase(); endfunction\n"
        "  typedef struct packed { logic a; } pair_t;\n"
        "  logic [W-1:0]\n"
        "  `include \"decl_tail.svh\"\n"
        "  fifo_if #(.W(W)) bus_if (.clk(din[0]));\n"
        "endmodule\n"}});
  // Builds the node straight from the item, without a context, so neither a budget nor the
  // grouping plays a part here.
  const auto node = [&](std::string_view name) { return item_node(w, 1, item_named(w, 1, name), std::nullopt); };
  struct Case {
    std::string_view name;
    std::string_view kind;
    std::optional<std::string> detail;
  };
  // Details leave out what follows the name: W does not show its default value, and bus_if keeps
  // its parameter assignment but not its port connections. A module has no detail.
  for (const Case& c : {Case{"build_phase", "function", "void"}, Case{"din", "port", "input logic [W-1:0]"},
                        Case{"dout", "port", "output logic"}, Case{"W", "parameter", "int"},
                        Case{"pair_t", "typedef", "struct packed { logic a; }"},
                        Case{"bus_if", "instance", "fifo_if #(.W(W))"}, Case{"top", "module", std::nullopt}}) {
    const StructureNode n = node(c.name);
    EXPECT_EQ(n.kind, c.kind) << c.name;
    EXPECT_EQ(n.detail, c.detail) << c.name;
    EXPECT_EQ(n.name, c.name);
  }
  // The declaration begins in top.sv and names its variable in the header:
  // the extent is the name's location.
  const StructureNode split = node("data_q");
  ASSERT_TRUE(split.extent);
  EXPECT_EQ(split.extent->uri, "file:///ws/decl_tail.svh");
  // Extent and target coincide because a single range cannot span the two files of the
  // declaration.
  EXPECT_EQ(split.extent, split.target);
}

// ---- Design elements ----

constexpr const char* kCtrl =
    "module fifo_ctrl #(parameter int DEPTH = 8) (\n"
    "  input logic clk, input logic rst_n, input logic push, pop\n"
    ");\n"
    "  import fifo_pkg::*;\n"
    "  import other_pkg::word_t;\n"
    "  logic [3:0] count;\n"
    "  logic full, empty, busy, done, ack;\n"
    "  struct_t s;\n"
    "  always_ff @(posedge clk or negedge rst_n) begin : seq_proc\n"
    "    if (!rst_n) count <= '0;\n"
    "    else count <= count + push - pop;\n"
    "    assert (count <= DEPTH);\n"
    "  end\n"
    "  always_comb begin\n"
    "    full = count == DEPTH;\n"
    "  end\n"
    "  always @* empty = count == 0;\n"
    "  always #5 busy = !busy;\n"
    "  initial begin : boot done = 0; end\n"
    "  assign s.a.b[1][2] = full;\n"
    "  assign done = empty;\n"
    "  cover property (done);\n"
    "  assert property (!busy);\n"
    "  p_ack: assert property (@(posedge clk) push |-> ##[1:3] ack);\n"
    "`ifdef SIM_ONLY\n"
    "  always @(posedge clk) $display(\"count %0d\", count);\n"
    "`endif\n"
    "  function automatic bit check(int v);\n"
    "    assert (v > 0);\n"
    "    return v > 1;\n"
    "  endfunction\n"
    "  if (DEPTH > 4) begin\n"
    "    logic [7:0] wide;\n"
    "    always_ff @(posedge clk) wide <= '0;\n"
    "  end\n"
    "  for (genvar i = 0; i < 2; i++) begin : g_lane\n"
    "    logic lane_q;\n"
    "    always_ff @(posedge clk) lane_q <= 1'b0;\n"
    "  end\n"
    "  module inner;\n"
    "    always_comb inner_x = 1;\n"
    "  endmodule\n"
    "endmodule\n";

TEST(OutlineOfElements, ModuleGroupsProcessesAndAssertions) {
  diagnostics::testing::Fixture f;
  const world::World w = f.build({{"/ws/fifo_ctrl.sv", kCtrl}});
  OutlineContext context(w, 1, f.file("/ws/fifo_ctrl.sv"), 20000);
  // Groups come in a fixed order, not in source order. The unnamed generate block gets no node:
  // wide and its always_ff join the module's own groups, while g_lane keeps its members, genvar
  // included. The assertions inside the always_ff block and inside check are not listed, nor is
  // the process under `ifdef SIM_ONLY, which is not defined. The delay of "always #5" is not
  // shown. pop takes its direction and type from push. inner keeps its process to itself.
  EXPECT_EQ(outline_dump(outline_file(context)),
            "module fifo_ctrl\n"
            "  group Imports\n"
            "    import fifo_pkg::*\n"
            "    import other_pkg::word_t\n"
            "  group Parameters\n"
            "    parameter DEPTH [int]\n"
            "  group Ports\n"
            "    port clk [input logic]\n"
            "    port rst_n [input logic]\n"
            "    port push [input logic]\n"
            "    port pop [input logic]\n"
            "  group Signals\n"
            "    signal count [logic [3:0]]\n"
            "    signal full [logic]\n"
            "    signal empty [logic]\n"
            "    signal busy [logic]\n"
            "    signal done [logic]\n"
            "    signal ack [logic]\n"
            "    signal s [struct_t]\n"
            "    signal wide [logic [7:0]]\n"
            "  group Processes\n"
            "    process always_ff @(posedge clk or negedge rst_n) : seq_proc\n"
            "    process always_comb\n"
            "    process always @*\n"
            "    process always\n"
            "    process initial : boot\n"
            // Eight tokens: "assign s . a . b [ 1".
            "    process assign s.a.b[1 ...\n"
            "    process assign done\n"
            "    process always_ff @(posedge clk)\n"
            "  group Generate blocks\n"
            "    generate g_lane\n"
            "      group Signals\n"
            "        signal i\n"
            "        signal lane_q [logic]\n"
            "      group Processes\n"
            "        process always_ff @(posedge clk)\n"
            "  group Functions and tasks\n"
            "    function check [bit]\n"
            "  group Assertions\n"
            "    assertion p_ack\n"
            "    assertion cover property (done)\n"
            "    assertion assert property (!busy) ...\n"
            "  group Other\n"
            "    module inner\n"
            "      group Processes\n"
            "        process always_comb\n");
}

TEST(OutlineOfElements, StatementExtentsAndScanHelpers) {
  diagnostics::testing::Fixture f;
  const world::World w = f.build({{"/ws/fifo_ctrl.sv", kCtrl}});
  const FileId file = f.file("/ws/fifo_ctrl.sv");
  OutlineContext context(w, 1, file, 20000);
  const std::vector<StructureNode> nodes = outline_file(context);
  ASSERT_EQ(nodes.size(), 1u);
  // Each process covers its whole statement: the always_ff block runs to its
  // "end" (line 13), "always #5 busy = !busy;" to its ";".
  std::vector<std::string> extents;
  // Looks only at the groups directly under the module, so the processes of g_lane and inner are
  // not among the eight extents.
  for (const StructureNode& group : nodes[0].children)
    if (group.name == "Processes")
      for (const StructureNode& p : group.children) {
        // Has to be an ASSERT, because the lines below dereference the extent.
        ASSERT_TRUE(p.extent);
        EXPECT_EQ(p.extent, p.target);
        extents.push_back(std::to_string(p.extent->range.start.line + 1) + "-" +
                          std::to_string(p.extent->range.end.line + 1) + ":" +
                          std::to_string(p.extent->range.end.character));
      }
  // Each entry reads "first line-last line:end column", with lines turned into one-based numbers.
  // The column is just past the last character: "17-17:31" is a statement whose line is 31
  // characters long, indent included.
  EXPECT_EQ(extents, (std::vector<std::string>{"9-13:5", "14-16:5", "17-17:31", "18-18:25", "19-19:36",
                                               "20-20:28", "21-21:22", "34-34:40"}));

  // own_tokens drops the tokens inside excluded spans of the same file only.
  const std::vector<lexer::Token> tokens = lexer::lex("a b c d e", file);
  // The tokens begin at 0, 2, 4, 6 and 8. The first span removes b and c. The second lies inside
  // it and must not shorten it: if its end, 4, replaced 5, c would come back. The third covers
  // every offset but belongs to another file.
  const std::vector<Span> excluded = {{file, 2, 5}, {file, 3, 4}, {file + 1, 0, 100}};
  std::string kept;
  for (const lexer::Token& t : own_tokens(tokens, excluded)) kept += t.text.str();
  EXPECT_EQ(kept, "ade");
}

// In this text "(" is token 1, its ")" is 8, "x" is 9, the stray "}" is 10 and the unclosed "(" is
// 11; there are 13 tokens. The result is the index after the closer, or the token count when no
// group closes.
TEST(OutlineOfElements, TokenRunHelpers) {
  const std::vector<lexer::Token> t = lexer::lex("f(a, g[1]) x } (y", 0);
  EXPECT_EQ(views::bracket_group_end(t, 1), 9u);   // past ")"
  EXPECT_EQ(views::bracket_group_end(t, 0), 9u);   // no bracket: the first group after it
  // From "x" the depth falls to -1 at "}"; the "(" brings it back to 0, but
  // only a closer ends a group.
  EXPECT_EQ(views::bracket_group_end(t, 9), t.size());
  EXPECT_EQ(views::bracket_group_end(t, 11), t.size());
  // A start past the end gives the token count, 13, and not the 40 that was passed in.
  EXPECT_EQ(views::bracket_group_end(t, 40), t.size());
  // Any run of blanks or line breaks becomes one blank, and tokens that touched stay together. The
  // macro use keeps its backtick.
  EXPECT_EQ(views::tokens_text(lexer::lex("assign  a.b[1] =\n`W ;", 0)), "assign a.b[1] = `W ;");
  EXPECT_EQ(views::tokens_text({}), "");
}

// ---- Classes with many inherited members ----

TEST(OutlineOfClasses, InheritedMembersAreCapped) {
  std::string base = "class wide_base;\n";
  // One field more than the 2000 inherited members that are listed, so the smallest overrun is
  // tested.
  for (int i = 0; i < 2001; ++i) base += "  int f" + std::to_string(i) + ";\n";
  base += "endclass\n";
  diagnostics::testing::Fixture f;
  const world::World w = f.build({{"/ws/wide.sv",
                                   "package wide_pkg;\n" + base + "class narrow extends wide_base;\nendclass\nendpackage\n"}});
  // The budget is far above the 2001 fields, so truncated can only come from the cap on inherited
  // members.
  OutlineContext context(w, 1, f.file("/ws/wide.sv"), 100000);
  const std::vector<StructureNode> nodes = outline(context, item_named(w, 1, "narrow"));
  ASSERT_EQ(nodes.size(), 1u);
  // narrow declares nothing itself, so the inherited group is its only child; there are no empty
  // Fields or Methods groups.
  ASSERT_EQ(nodes[0].children.size(), 1u);
  EXPECT_EQ(nodes[0].children[0].name, "Inherited from wide_base");
  EXPECT_EQ(nodes[0].children[0].children.size(), 2000u);
  EXPECT_TRUE(context.truncated);
}

TEST(OutlineOfClasses, MacroUseLookup) {
  // Nested uses: the innermost (shortest) covering use answers; outside
  // every use, none.
  diagnostics::testing::Fixture f;
  // `INNER is used only in the body of `OUTER, so the module's text holds a single use, written as
  // `OUTER(v).
  const world::World w = f.build({{"/ws/m.sv",
                                   "`define INNER(x) int x;\n"
                                   "`define OUTER(y) `INNER(y) int y``_2;\n"
                                   "module m;\n"
                                   "  `OUTER(v)\n"
                                   "  int plain;\n"
                                   "endmodule\n"}});
  const FileId file = f.file("/ws/m.sv");
  const std::string& text = *world::source_file(w, file)->text;
  OutlineContext context(w, 1, file, 10);
  // Turns a piece of the source into an offset. The piece must occur in the text, as the result of
  // find is not checked, and its first occurrence counts: with its backtick "`OUTER(v)" finds the
  // use and not the definition.
  const auto at = [&](std::string_view needle, std::uint32_t delta) {
    return macro_at(context, 1, file, static_cast<std::uint32_t>(text.find(needle)) + delta);
  };
  EXPECT_EQ(at("`OUTER(v)", 0), "OUTER");
  // Offset 8 is the closing parenthesis, the last of the nine characters, so the use covers its
  // arguments as well as its name.
  EXPECT_EQ(at("`OUTER(v)", 8), "OUTER");
  EXPECT_EQ(at("int plain", 0), std::nullopt);
  // A file that the unit does not know gives no macro instead of failing.
  EXPECT_EQ(macro_at(context, 1, file + 7, 0), std::nullopt);
}

// ---- Projects ----

world::World outline_load_project(const std::string& root) {
  // Runs the loading steps in the order they depend on each other: project, define tables, world.
  // p is given away in the second step, and the loaded project is then shared with the world as
  // const.
  project::BuildProgress progress;
  project::Project p = project::load_project(root, std::nullopt, {}, progress);
  auto loaded = std::make_shared<const world::LoadedProject>(world::build_define_tables(root, std::move(p), {}));
  return world::build_uncancellable(std::make_shared<vfs::Vfs>(), std::move(loaded));
}

// Outlines every compiled file with the budget; answers the number of files.
std::size_t outline_every_file(const world::World& w, std::size_t budget) {
  std::size_t files = 0;
  for (FileId file : world::compiled_files(w)) {
    // A file that belongs to no unit has nothing to outline; it is skipped and not counted in the
    // result.
    const std::optional<world::UnitId> unit = world::unit_of_file(w, file);
    if (!unit) continue;
    // A new context for each file gives every file the full budget; a shared one would leave
    // nothing for the later files.
    OutlineContext context(w, *unit, file, budget);
    const std::vector<StructureNode> nodes = outline_file(context);
    const std::size_t made = budgeted_nodes(nodes);
    EXPECT_LE(made, budget) << w.vfs->path(file);
    // Every node in the result has cost exactly one. A node that was paid for and then dropped, or
    // added without paying, would break this sum even while the limit above still holds.
    EXPECT_EQ(made + context.budget, budget) << w.vfs->path(file);
    ++files;
  }
  return files;
}

fs::path outline_fifo_example() {
  // The fixtures path is two levels below the directory that holds examples. weakly_canonical
  // resolves the ".." parts, so the path can match the one under which the project's files were
  // loaded.
  return fs::weakly_canonical(fs::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" / "fifo");
}

TEST(OutlineOnProjects, FifoEnvironmentGolden) {
  const world::World w = outline_load_project(outline_fifo_example().string());
  EXPECT_GE(outline_every_file(w, 20000), 7u);
  // The lookup works only after the project is loaded, and it is dereferenced unchecked: the
  // package must be among the loaded files.
  const FileId file = *w.vfs->lookup((outline_fifo_example() / "tb" / "fifo_tb_pkg.sv").string());
  const world::UnitId unit = *world::unit_of_file(w, file);
  OutlineContext context(w, unit, file, 20000);
  const std::vector<StructureNode> nodes = outline(context, item_named(w, unit, "fifo_env", ast::ItemKind::Class));
  // Binary mode reads the bytes as they are, so the golden file needs plain \n line ends. If it
  // cannot be opened, golden stays empty and the comparison fails.
  std::ifstream in(std::string(ZANDREL_FIXTURES) + "/structure/fifo_env_outline.txt", std::ios::binary);
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(outline_dump(nodes), golden.str());
  // Guards the golden text against having been compared with an outline that was cut short.
  EXPECT_FALSE(context.truncated);
}

TEST(OutlineOnProjects, GeneratedCorpusWithinTheBudget) {
  const std::string root = (fs::temp_directory_path() / "zandrel-outline-corpus").string();
  std::error_code ec;
  // Removes the remains of an earlier run that stopped before its clean-up. The directory name
  // differs from the one in the file structure test, so the two do not delete each other's corpus.
  fs::remove_all(root, ec);
  bench::SyntheticOptions options;
  options.min_lines = 20000;
  ASSERT_TRUE(bench::write_project(bench::generate_project(options), root));
  const world::World w = outline_load_project(root);
  // Runs the checks inside the helper for every file; the count makes sure the corpus was really
  // loaded and not nearly empty.
  EXPECT_GT(outline_every_file(w, 20000), 20u);
  // A small budget cuts files short but never exceeds it.
  outline_every_file(w, 25);
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace zandrel::structure
