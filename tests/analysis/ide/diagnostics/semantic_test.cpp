// Semantic problems of a file: undeclared names, unknown types, design
// elements and packages, unknown connection names and missing members, and
// the places where the checks must stay silent.
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "analysis/resolve/resolve.h"
#include "analysis/ide/diagnostics/fixture.h"

namespace zandrel::diagnostics {
namespace {

using testing::Fixture;
using testing::Options;
using testing::semantic;
using V = std::vector<std::string>;

// The semantic problems of the first source when the texts are compiled in
// order (one unit each), with a build file unless `build_file` is false.
V check(const std::vector<std::string>& texts, bool build_file = true) {
  Fixture f;
  std::vector<testing::Source> sources;
  for (std::size_t i = 0; i < texts.size(); ++i)
    sources.push_back({"/ws/f" + std::to_string(i) + ".sv", texts[i]});
  const world::World w = f.build(sources, Options{build_file, {}});
  return semantic(w);
}

TEST(SemanticProblems, SystemCallWithUndeclaredArgument) {
  Fixture f;
  const std::string text = "module m;\n  initial $display(\"%d\", x);\nendmodule\n";
  const world::World w = f.build({{"/ws/m.sv", text}});
  std::vector<SkippedUse> uses;
  const auto problems = semantic_problems(w, 1, f.file("/ws/m.sv"), uses);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].message, "UNDECLARED_IDENTIFIER: 'x' is not declared");
  EXPECT_EQ(problems[0].code, UNDECLARED_IDENTIFIER);
  EXPECT_EQ(problems[0].severity, Severity::Error);
  const auto x = static_cast<std::uint32_t>(text.find("x)"));
  EXPECT_EQ(problems[0].span, (Span{f.file("/ws/m.sv"), x, x + 1}));
  EXPECT_TRUE(uses.empty());
  // The call opened its own session and closed it again.
  EXPECT_FALSE(resolve::session_open());
}

struct Case {
  const char* what;
  std::vector<std::string> texts;
  V want;
};

void run(const std::vector<Case>& cases, bool build_file = true) {
  for (const Case& c : cases) EXPECT_EQ(check(c.texts, build_file), c.want) << c.what;
}

const std::string kSub =
    "module sub #(parameter W = 1) (input logic a, output logic b);\n"
    "  localparam L = 2;\n  logic inner;\nendmodule\n";

TEST(SemanticProblems, Exemptions) {
  run({
      {"ifdef region in a module body silences the module",
       {"module m;\n`ifdef FOO\n  logic a;\n`endif\n  initial y = 1;\n  initial q.r = 2;\nendmodule\n"},
       {}},
      {"ifdef region inside a task silences only the task",
       {"module m;\n  task t;\n`ifdef FOO\n`endif\n    z = 1;\n  endtask\n  initial y = 1;\nendmodule\n"},
       {"UNDECLARED_IDENTIFIER: 'y' is not declared"}},
      {"wildcard import of an unknown package",
       {"module m;\n  import nopkg::*;\n  initial begin y = 1; z = 2; end\nendmodule\n"},
       {"NON_EXISTING_PACKAGE: Package 'nopkg' is not defined"}},
      {"named import of a declared member has no effect",
       {"module m;\n  import p::x;\n  initial y = x;\nendmodule\n", "package p;\n  int x;\nendpackage\n"},
       {"UNDECLARED_IDENTIFIER: 'y' is not declared"}},
      {"named import from an unknown package",
       {"module m;\n  import nopkg::x;\n  initial y = x;\nendmodule\n"},
       {"NON_EXISTING_PACKAGE: Package 'nopkg' is not defined"}},
      {"unresolved base class",
       {"class c extends unknown_base;\n  function void f();\n    y = 1;\n    this.zz = 2;\n  endfunction\n"
        "endclass\nmodule m;\n  c obj;\n  initial obj.zz = 1;\nendmodule\n"},
       {}},
      {"out-of-block body of a class with an unknown base",
       {"class c extends unknown_base;\n  extern function void f();\nendclass\n"
        "function void c::f();\n  y = 1;\nendfunction\n"},
       {}},
      {"hierarchical name in a module",
       {"module m;\n  initial a.b = 1;\nendmodule\n"},
       {}},
      {"hierarchical name in a package",
       {"package p;\n  int v = a.b;\nendpackage\n"},
       {"UNDECLARED_IDENTIFIER: 'a' is not declared"}},
      {"built-in names and system names",
       {"class c;\n  function void f();\n    super.new();\n    $cast(this, null);\n    std::randomize();\n"
        "  endfunction\nendclass\n"},
       {}},
  });
}

TEST(SemanticProblems, PatternVariablesAreDeclaredInTheGuardedStatement) {
  const std::string head =
      "module m;\n  typedef union tagged { void Invalid; int Valid; } vi_t;\n"
      "  typedef union tagged { void None; struct { logic [3:0] a; int b; } Pair; } p_t;\n"
      "  vi_t v;\n  p_t pr;\n  initial begin\n";
  const std::string tail = "  end\nendmodule\n";
  run({
      {"case items, if conditions with &&& and structure patterns",
       {head +
        "    case (v) matches\n      tagged Valid .n: $display(n);\n      tagged Invalid: ;\n    endcase\n"
        "    if (v matches tagged Valid .k &&& k > 0) $display(k);\n"
        "    if (pr matches tagged Pair '{4'b01zx, .w}) $display(w);\n"
        "    if (pr matches tagged Pair '{a: .*, b: .q}) $display(q);\n" +
        tail},
       {}},
      {"a misspelt use next to a pattern variable",
       {head + "    case (v) matches\n      tagged Valid .n: $display(nn);\n    endcase\n" + tail},
       {"UNDECLARED_IDENTIFIER: 'nn' is not declared"}},
      {"the same name after the case and in the else branch",
       {head +
        "    case (v) matches\n      tagged Valid .n: $display(n);\n    endcase\n    $display(n);\n"
        "    if (v matches tagged Valid .k) $display(k); else $display(k);\n" +
        tail},
       {"UNDECLARED_IDENTIFIER: 'n' is not declared", "UNDECLARED_IDENTIFIER: 'k' is not declared"}},
  });
}

TEST(SemanticProblems, RandomizeIdentifierListNarrowsTheBraces) {
  const std::string item =
      "class item;\n  rand int x;\n  rand int z;\nendclass\n"
      "class driver;\n  item obj;\n  function void run(int y);\n    bit ok;\n";
  const std::string tail = "  endfunction\nendclass\n";
  run({
      {"listed names are the object's, the others the caller's",
       {item + "    ok = obj.randomize() with (x) { x > 0; x < y; };\n" + tail},
       {}},
      {"the plain form looks in the object first",
       {item + "    ok = obj.randomize() with { x > 0; z < y; };\n" + tail},
       {}},
      {"an unlisted member is not the object's inside the braces",
       {item + "    ok = obj.randomize() with (x) { x > 0; z < y; };\n" + tail},
       {"UNDECLARED_IDENTIFIER: 'z' is not declared"}},
      {"an empty list leaves every name to the caller",
       {item + "    ok = obj.randomize() with () { x > y; };\n" + tail},
       {"UNDECLARED_IDENTIFIER: 'x' is not declared"}},
      {"the list changes nothing after the braces",
       {item + "    ok = obj.randomize() with (x) { x > y; } && x;\n" + tail},
       {"UNDECLARED_IDENTIFIER: 'x' is not declared"}},
  });
}

TEST(SemanticProblems, ImplicitNetsPerGenerateBlock) {
  run({
      {"a connected name is an implicit net of its module",
       {"module m;\n  sub u(.a(w), .b());\n  initial $display(w);\nendmodule\n", kSub},
       {}},
      {"a connection in a sibling generate block does not declare it",
       {"module m;\n  if (1) begin : g1\n    sub u(.a(w), .b());\n  end\n"
        "  if (1) begin : g2\n    initial $display(w);\n  end\nendmodule\n",
        kSub},
       {"UNDECLARED_IDENTIFIER: 'w' is not declared"}},
      {"a connection in the module declares it for its generate blocks",
       {"module m;\n  sub u(.a(w), .b());\n  if (1) begin : g2\n    initial $display(w);\n  end\nendmodule\n", kSub},
       {}},
  });
}

TEST(SemanticProblems, MissingMembers) {
  const std::string classes =
      "class c;\n  int f;\n  rand int r;\n  function void m(); endfunction\nendclass\n"
      "typedef struct { int x; } s_t;\n";
  run({
      {"class member", {classes + "module m;\n  c obj;\n  initial obj.nope = 1;\nendmodule\n"},
       {"NOT_A_MEMBER: 'nope' is not a member of class 'c'"}},
      {"built-in methods of classes",
       {classes + "module m;\n  c obj;\n  initial begin obj.randomize(); obj.srandom(1); obj.rand_mode(0); end\n"
                  "endmodule\n"},
       {}},
      {"struct field of an array element",
       {classes + "module m;\n  s_t arr[4];\n  initial begin arr[0].x = 1; arr[0].y = 2; end\nendmodule\n"},
       {"NOT_A_MEMBER: 'y' is not a member of the struct"}},
      {"array methods: fewer selects than dimensions",
       {classes + "module m;\n  s_t arr[4];\n  int q[$];\n  initial begin\n"
                  "    $display(arr.size(), q.size());\n    q.push_back(1);\n  end\nendmodule\n"},
       {}},
      {"package member",
       {"module m;\n  initial $display(p::nope, p::x);\nendmodule\n", "package p;\n  int x;\nendpackage\n"},
       {"NOT_A_MEMBER: 'nope' is not declared in package 'p'"}},
      {"member of an instance's module",
       {"module m;\n  sub u(.a(), .b());\n  initial $display(u.inner, u.nope);\nendmodule\n", kSub},
       {"NOT_A_MEMBER: 'nope' is not declared in module 'sub'"}},
      {"covergroup",
       {"module m;\n  logic [3:0] v;\n  covergroup cg;\n    coverpoint v;\n  endgroup\n  cg c1 = new;\n"
        "  initial begin c1.sample(); $display(c1.get_coverage()); c1.nope(); end\nendmodule\n"},
       {"NOT_A_MEMBER: 'nope' is not a member of covergroup 'cg'"}},
  });
}

// A transaction written as UVM packages write them: a typedef'd enum and a
// parameterised class declared inside it, a constant from a macro, extern
// methods whose bodies follow the class in the same file. Its missing
// members are reported where a handle selects them, and the names it does
// declare (the nested ones too) resolve.
TEST(SemanticProblems, MissingMembersOfAClassWithNestedDeclarations) {
  const std::string item =
      "class bus_item extends uvm_sequence_item;\n"
      "  typedef enum bit [1:0] { KIND_READ, KIND_WRITE, KIND_IDLE } kind_e;\n"
      "  localparam int unsigned MAX_PAYLOAD = `BUS_WIDTH * 4;\n"
      "\n"
      "  // One beat of the payload on the bus.\n"
      "  class beat #(int W = `BUS_WIDTH);\n"
      "    bit [W-1:0] data;\n"
      "    bit last;\n"
      "  endclass : beat\n"
      "\n"
      "  rand bit [31:0] addr;\n"
      "  rand kind_e kind;\n"
      "  bit [7:0] payload[$];\n"
      "  beat #(8) last_beat;\n"
      "\n"
      "  `uvm_object_utils_begin(bus_item)\n"
      "    `uvm_field_int(addr, UVM_ALL_ON | UVM_HEX)\n"
      "    `uvm_field_enum(kind_e, kind, UVM_ALL_ON)\n"
      "  `uvm_object_utils_end\n"
      "\n"
      "  constraint c_payload { payload.size() <= MAX_PAYLOAD; }\n"
      "\n"
      "  extern function new(string name = \"bus_item\");\n"
      "  extern function string convert2string();\n"
      "`ifdef BUS_TRACE\n"
      "  extern function void trace(string where);\n"
      "`endif\n"
      "endclass : bus_item\n"
      "\n"
      "function bus_item::new(string name = \"bus_item\");\n"
      "  super.new(name);\n"
      "endfunction\n"
      "\n"
      "function string bus_item::convert2string();\n"
      "  return $sformatf(\"%s addr=%0h\", kind.name(), addr);\n"
      "endfunction\n";
  const std::string pkg =
      "`define BUS_WIDTH 32\n"
      "package bus_pkg;\n  import uvm_pkg::*;\n  `include \"uvm_macros.svh\"\n  `include \"bus_item.svh\"\n"
      "endpackage : bus_pkg\n";
  const std::string top =
      "module bus_top;\n  import bus_pkg::*;\n  bus_item t;\n"
      "  initial begin\n"
      "    t = bus_item::type_id::create(\"t\");\n"
      "    t.addr = 'h40;\n"
      "    t.last_beat.data = 0;\n"
      "    t.kind = bus_item::KIND_WRITE;\n"
      "    t.no_such_field = 1;\n"
      "    t.last_beat.no_such_bit = 1;\n"
      "    $display(t.convert2string(), bus_item::MAX_PAYLOAD);\n"
      "  end\nendmodule : bus_top\n";
  for (bool build_file : {true, false}) {
    Fixture f;
    const world::World w = f.build({{"/ws/uvm_macros.svh", testing::read_fixture("uvm_macros.svh"), 0, false},
                                    {"/ws/bus_item.svh", item, 0, false},
                                    {"/ws/uvm_pkg.sv", testing::read_fixture("uvm_pkg.sv")},
                                    {"/ws/bus_pkg.sv", pkg},
                                    {"/ws/bus_top.sv", top}},
                                   Options{build_file, {}});
    // The `ifdef region in the class declares only `trace`: with a build
    // file the missing field is reported; without one the region is recorded
    // as a place the name may come from.
    std::vector<SkippedUse> uses;
    const V got = testing::messages(semantic_problems(w, 3, f.file("/ws/bus_top.sv"), uses));
    if (build_file) {
      EXPECT_EQ(got, (V{"NOT_A_MEMBER: 'no_such_field' is not a member of class 'bus_item'",
                        "NOT_A_MEMBER: 'no_such_bit' is not a member of class 'beat'"}));
      EXPECT_TRUE(uses.empty());
    } else {
      EXPECT_EQ(got, (V{"NOT_A_MEMBER: 'no_such_bit' is not a member of class 'beat'"}));
      EXPECT_EQ(uses.size(), 1u);
    }
    // The package and the class file are clean.
    uses.clear();
    EXPECT_EQ(testing::messages(semantic_problems(w, 2, f.file("/ws/bus_item.svh"), uses)), V{})
        << "build file: " << build_file;
  }
  // A name that the inactive region does write stays silent: it may be
  // declared there.
  Fixture f;
  std::string traced = top;
  traced.replace(traced.find("t.no_such_field"), 15, "t.trace");
  const world::World w = f.build({{"/ws/uvm_macros.svh", testing::read_fixture("uvm_macros.svh"), 0, false},
                                  {"/ws/bus_item.svh", item, 0, false},
                                  {"/ws/uvm_pkg.sv", testing::read_fixture("uvm_pkg.sv")},
                                  {"/ws/bus_pkg.sv", pkg},
                                  {"/ws/bus_top.sv", traced}});
  EXPECT_EQ(semantic(w, 3), (V{"NOT_A_MEMBER: 'no_such_bit' is not a member of class 'beat'"}));
}

TEST(SemanticProblems, ConnectionNames) {
  run({
      {"the three port forms and the parameter label",
       {"module m;\n  sub #(.W(2), .L(3), .X(4)) u(.a(), .b(), .nope(), .inner());\nendmodule\n", kSub},
       {"NON_EXISTING_PORT: 'L' is a localparam of module 'sub', which cannot be overridden",
        "NON_EXISTING_PORT: Parameter 'X' is not declared in module 'sub'",
        "NON_EXISTING_PORT: Port 'nope' is not declared in module 'sub'",
        "NON_EXISTING_PORT: Port 'inner' is not declared in module 'sub' ('inner' is a variable inside it)"}},
      {"named bindings of a class's parameters: its own ones only, never a localparam or a base's",
       {"package p;\n"
        "  class base #(type T = int);\n  endclass\n"
        "  class mon #(type ITEM_T = int, int W = 8) extends base #(.T(ITEM_T));\n"
        "    localparam int L = W;\n  endclass\n"
        "  typedef mon #(.ITEM_T(byte), .W(4)) byte_mon_t;\n"
        "  typedef mon #(.ITEM_T(byte), .COV_T(int), .L(2), .T(int)) bad_mon_t;\n"
        "  typedef nothere #(.X(1)) unknown_t;\n"
        "endpackage\n"},
       {"NON_EXISTING_PORT: Parameter 'COV_T' is not declared in class 'mon'",
        "NON_EXISTING_PORT: Parameter 'L' is not declared in class 'mon' ('L' is a localparam inside it)",
        "NON_EXISTING_PORT: Parameter 'T' is not declared in class 'mon'",
        "NON_EXISTING_TYPE: Type 'nothere' is not defined"}},
      {"an unknown module: one warning, no port problems",
       {"module m;\n  nomod u(.a(), .zz());\nendmodule\n"},
       {"NON_EXISTING_DESIGN_ELEMENT: Design element 'nomod' is not defined"}},
  });
  Fixture f;
  const world::World w = f.build({{"/ws/m.sv", "module m;\n  nomod u();\nendmodule\n"}});
  std::vector<SkippedUse> uses;
  const auto problems = semantic_problems(w, 1, f.file("/ws/m.sv"), uses);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].severity, Severity::Warning);
  EXPECT_EQ(problems[0].code, NON_EXISTING_DESIGN_ELEMENT);
}

TEST(SemanticProblems, DefparamTargets) {
  const std::string mid = "module mid;\n  sub s();\nendmodule\n";
  run({
      {"a parameter the instance's definition lacks, directly and through an instance",
       {"module m;\n  sub u();\n  mid k();\n  defparam u.WW = 1, k.s.WX = 2;\n  defparam u.W = 2, k.s.W = 3;\nendmodule\n",
        kSub, mid},
       {"NON_EXISTING_PORT: Parameter 'WW' is not declared in module 'sub'",
        "NON_EXISTING_PORT: Parameter 'WX' is not declared in module 'sub'"}},
      {"a localparam or another member of that name",
       {"module m;\n  sub u();\n  defparam u.L = 1;\n  defparam u.inner = 1;\nendmodule\n", kSub},
       {"NON_EXISTING_PORT: 'L' is a localparam of module 'sub', which cannot be overridden",
        "NON_EXISTING_PORT: Parameter 'inner' is not declared in module 'sub' ('inner' is a variable inside it)"}},
      {"targets the code cannot know: an unknown or upward first name, a loop's block, an unknown module",
       {"module m;\n  for (genvar i = 0; i < 2; i++) begin : g\n    sub u();\n  end\n  nomod n();\n"
        "  defparam up.u.WW = 1;\n  defparam m.u.WW = 1;\n  defparam g[0].u.WW = 1;\n  defparam n.WW = 1;\nendmodule\n",
        kSub},
       {"NON_EXISTING_DESIGN_ELEMENT: Design element 'nomod' is not defined"}},
  });
}

// A user-defined primitive instantiated with a delay and names, as the cell
// models of a standard-cell library write it.
TEST(SemanticProblems, GateStyleInstancesOfUserPrimitives) {
  const std::string udp =
      "primitive udp_dff$P (output reg q, input d, input c);\n  table 0 r : ? : 0; 1 r : ? : 1; endtable\n"
      "endprimitive\n";
  run({
      {"delays, strengths, several and unnamed instances",
       {"`define UNIT_DELAY #1\n"
        "module cell (output q, output q2, input d, input clk);\n  wire buf_q, t;\n"
        "  udp_dff$P `UNIT_DELAY dff0 (buf_q, d, clk);\n"
        "  udp_dff$P (strong0, pull1) #2 dff1 (t, d, clk);\n"
        "  udp_dff$P #1 dff2 (q, buf_q, clk), dff3 (q2, t, clk), (t, d, clk);\n"
        "endmodule\n",
        udp},
       {}},
      {"a misspelt primitive is still reported",
       {"module cell (output q, input d, input clk);\n  udp_dff$Q #1 dff0 (q, d, clk);\nendmodule\n", udp},
       {"NON_EXISTING_DESIGN_ELEMENT: Design element 'udp_dff$Q' is not defined"}},
  });
}

TEST(SemanticProblems, TypesAndPackages) {
  run({
      {"types, and a scoped name in a module",
       {"module m;\n  no_t v;\n  q::r_t w;\n  initial $display(nopkg2::z);\nendmodule\n"},
       {"NON_EXISTING_TYPE: Type 'no_t' is not defined", "NON_EXISTING_TYPE: 'q' is not defined"}},
      {"a scoped name with an unknown package outside a design element",
       {"package p;\n  int v = nopkg2::z;\nendpackage\n"},
       {"UNDECLARED_IDENTIFIER: 'nopkg2' is not declared"}},
  });
}

// A package with inactive code directly in its body may declare what an
// importing scope misses: without a build file the name is not reported and
// the region is recorded as a use; with a build file it is reported.
TEST(SemanticProblems, SkippedRegionsOfImportedPackages) {
  const std::vector<std::string> texts = {
      "module m;\n  import p::*;\n  initial y = 1;\nendmodule\n",
      "package p;\n`ifdef FOO\n  int y;\n`endif\n  function void f();\n`ifdef BAR\n`endif\n  endfunction\n"
      "endpackage\n"};
  EXPECT_EQ(check(texts, true), V{"UNDECLARED_IDENTIFIER: 'y' is not declared"});

  Fixture f;
  const world::World w =
      f.build({{"/ws/m.sv", texts[0]}, {"/ws/p.sv", texts[1]}}, Options{false, {}});
  std::vector<SkippedUse> uses;
  EXPECT_TRUE(semantic_problems(w, 1, f.file("/ws/m.sv"), uses).empty());
  const FileId p = f.file("/ws/p.sv");
  const auto start = static_cast<std::uint32_t>(texts[1].find("`ifdef") + 6);
  const auto end = static_cast<std::uint32_t>(texts[1].find("`endif"));
  EXPECT_EQ(uses, (std::vector<SkippedUse>{{p, start, end}}));

  // The region inside the function does not count for the package.
  const world::ItemRef pkg{2, 1};
  ASSERT_EQ(world::item(w, 2, 1).name.view(), "p");
  EXPECT_EQ(skipped_region_in_scope(w, pkg), (SkippedUse{p, start, end}));
  const std::string only_nested = "package p;\n  function void f();\n`ifdef BAR\n`endif\n  endfunction\nendpackage\n";
  Fixture g;
  const world::World w2 = g.build({{"/ws/p.sv", only_nested}}, Options{false, {}});
  EXPECT_FALSE(skipped_region_in_scope(w2, world::ItemRef{1, 1}));
}

// A package holding inactive code directly in its body misses no member.
TEST(SemanticProblems, MissingMemberOfPackageWithInactiveCode) {
  Fixture f;
  const std::string pkg = "package p;\n`ifdef FOO\n  int y;\n`endif\nendpackage\n";
  const world::World w = f.build(
      {{"/ws/m.sv", "module m;\n  initial $display(p::y);\nendmodule\n"}, {"/ws/p.sv", pkg}}, Options{false, {}});
  std::vector<SkippedUse> uses;
  EXPECT_TRUE(semantic_problems(w, 1, f.file("/ws/m.sv"), uses).empty());
  EXPECT_TRUE(uses.empty());
  EXPECT_TRUE(has_inactive_code(w, world::ItemRef{2, 1}));
  EXPECT_FALSE(has_inactive_code(w, world::ItemRef{1, 1}));
}

TEST(SemanticProblems, KindNames) {
  EXPECT_EQ(diagnostics::kind_name(ast::ItemKind::CompilationUnit), "compilation unit");
  EXPECT_EQ(diagnostics::kind_name(ast::ItemKind::InterfaceClass), "interface class");
  EXPECT_EQ(diagnostics::kind_name(ast::ItemKind::TypeParameter), "type parameter");
  EXPECT_EQ(diagnostics::kind_name(ast::ItemKind::GenerateBlock), "generate block");
  EXPECT_EQ(diagnostics::kind_name(ast::ItemKind::ClockingBlock), "clocking block");
  EXPECT_EQ(diagnostics::kind_name(ast::ItemKind::Genvar), "genvar");
}

// A file with many reference rows is checked in ranges on several threads:
// problems and skipped-code uses come out in row order, each once, and the
// implicit nets of the unit (made once, on first need) still exempt names.
TEST(SemanticProblems, ManyRowsCheckedInRangesKeepRowOrder) {
  std::string text =
      "package p;\n`ifdef FOO\n  int y;\n`endif\nendpackage\n"
      "module sub (input logic a, output logic b);\nendmodule\n"
      "module big_top;\n  logic a, b, c;\n  sub u(.a(w), .b());\n";
  std::vector<std::size_t> missing;  // offsets of the names to be reported
  for (int i = 0; i < 25000; ++i) {
    if (i % 2500 == 1234) {
      const std::string name = "missing_" + std::to_string(i);
      missing.push_back(text.size() + std::string("  assign a = ").size());
      text += "  assign a = " + name + ";\n";
    } else if (i % 7000 == 5) {
      text += "  assign a = w;\n";
    } else {
      text += "  assign a = b & c;\n";
    }
  }
  text += "endmodule\nmodule reader;\n  import p::*;\n";
  std::size_t y_uses = 0;
  for (int i = 0; i < 3000; ++i, ++y_uses) text += "  initial y = 1;\n";
  text += "endmodule\n";

  for (const bool build_file : {true, false}) {
    Fixture f;
    const world::World w = f.build({{"/ws/big.sv", text}}, Options{build_file, {}});
    const FileId file = f.file("/ws/big.sv");
    ASSERT_GE(world::unit(w, 1).ast->references.size(), std::size_t{1} << 16);
    std::vector<SkippedUse> uses;
    const std::vector<Problem> problems = semantic_problems(w, 1, file, uses);
    // With a build file the names of the skipped region are reported too.
    const std::size_t reported_y = build_file ? y_uses : 0;
    ASSERT_EQ(problems.size(), missing.size() + reported_y) << build_file;
    for (std::size_t i = 0; i < missing.size(); ++i) {
      EXPECT_EQ(problems[i].span.start, missing[i]) << i;
      EXPECT_EQ(problems[i].message, fmt::format("UNDECLARED_IDENTIFIER: '{}' is not declared",
                                                 text.substr(missing[i], text.find(';', missing[i]) - missing[i])));
    }
    for (std::size_t i = missing.size() + 1; i < problems.size(); ++i)
      EXPECT_LT(problems[i - 1].span.start, problems[i].span.start) << i;
    EXPECT_EQ(uses.size(), build_file ? 0 : y_uses);
    EXPECT_FALSE(resolve::session_open());
  }
}

// An outer session stays open and in use: the call neither ends it nor
// opens a second one.
TEST(SemanticProblems, UsesAnOpenSession) {
  Fixture f;
  const world::World w = f.build({{"/ws/m.sv", "module m;\n  initial y = 1;\nendmodule\n"}});
  {
    resolve::session_guard outer(w);
    EXPECT_EQ(semantic(w).size(), 1u);
    EXPECT_TRUE(resolve::session_open());
  }
  EXPECT_FALSE(resolve::session_open());
}

}  // namespace
}  // namespace zandrel::diagnostics
