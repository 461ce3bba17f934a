// The component a dotted instance path names in the tests' models, the
// matching of one path segment against a component's name, and the design
// element, instance and UVM class that enclose a position of a file.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analysis/ide/ide.h"
#include "analysis/ide/views/components.h"
#include "analysis/ide/diagnostics/fixture.h"

namespace zandrel::views {
namespace {

using diagnostics::testing::Fixture;
using diagnostics::testing::read_fixture;
using diagnostics::testing::Source;

const char* const kLkAgentFile =
    "class lk_item extends uvm_sequence_item;\n"
    "  `uvm_object_utils(lk_item)\n"
    "  rand bit [7:0] data;\n"
    "  function new(string name = \"lk_item\"); super.new(name); endfunction\n"
    "  function string convert2string();\n"
    "    return $sformatf(\"data=%0h\", data);  // in the item\n"
    "  endfunction\n"
    "endclass\n"
    "class lk_seq extends uvm_sequence #(lk_item);\n"
    "  `uvm_object_utils(lk_seq)\n"
    "  function new(string name = \"lk_seq\"); super.new(name); endfunction\n"
    "  task body();\n"
    "    `uvm_do(req)  // in the sequence\n"
    "  endtask\n"
    "endclass\n"
    "class lk_driver extends uvm_driver #(lk_item);\n"
    "  `uvm_component_utils(lk_driver)\n"
    "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  task run_phase(uvm_phase phase);\n"
    "    forever begin\n"
    "      seq_item_port.get_next_item(req);  // in the driver\n"
    "      seq_item_port.item_done();\n"
    "    end\n"
    "  endtask\n"
    "endclass\n"
    "class lk_monitor extends uvm_monitor;\n"
    "  `uvm_component_utils(lk_monitor)\n"
    "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "endclass\n"
    "class lk_agent extends uvm_agent;\n"
    "  `uvm_component_utils(lk_agent)\n"
    "  lk_driver drv;\n"
    "  uvm_sequencer #(lk_item) sqr;\n"
    "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  function void build_phase(uvm_phase phase);\n"
    "    drv = lk_driver::type_id::create(\"drv\", this);\n"
    "    sqr = uvm_sequencer#(lk_item)::type_id::create(\"sqr\", this);\n"
    "  endfunction\n"
    "  function void connect_phase(uvm_phase phase);\n"
    "    drv.seq_item_port.connect(sqr.seq_item_export);\n"
    "  endfunction\n"
    "endclass\n";

// The environments: a small one with a monitor; the full one with an array
// of agents named by a format in a loop, and a chain component that creates
// another of its own class (the model cuts the repetition).
const char* const kLkEnvFile =
    "class lk_small_env extends uvm_env;\n"
    "  `uvm_component_utils(lk_small_env)\n"
    "  lk_monitor mon;\n"
    "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  function void build_phase(uvm_phase phase);\n"
    "    mon = lk_monitor::type_id::create(\"mon\", this);\n"
    "  endfunction\n"
    "endclass\n"
    "class lk_chain extends uvm_component;\n"
    "  `uvm_component_utils(lk_chain)\n"
    "  lk_chain next;\n"
    "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  function void build_phase(uvm_phase phase);\n"
    "    next = lk_chain::type_id::create(\"next\", this);\n"
    "  endfunction\n"
    "endclass\n"
    "class lk_env #(int N = 4) extends uvm_env;\n"
    "  `uvm_component_param_utils(lk_env #(N))\n"
    "  lk_agent agents[N];\n"
    "  lk_chain chain;\n"
    "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  function void build_phase(uvm_phase phase);\n"
    "    foreach (agents[i])\n"
    "      agents[i] = lk_agent::type_id::create($sformatf(\"agent_%0d\", i), this);\n"
    "    chain = lk_chain::type_id::create(\"chain\", this);\n"
    "  endfunction\n"
    "endclass\n";

const char* const kLkTestFile =
    "class lk_alpha_test extends uvm_test;\n"
    "  `uvm_component_utils(lk_alpha_test)\n"
    "  lk_small_env env;\n"
    "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  function void build_phase(uvm_phase phase);\n"
    "    env = lk_small_env::type_id::create(\"env\", this);\n"
    "  endfunction\n"
    "endclass\n"
    "class lk_beta_test extends uvm_test;\n"
    "  `uvm_component_utils(lk_beta_test)\n"
    "  lk_env #(4) env;\n"
    "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  function void build_phase(uvm_phase phase);\n"
    "    env = lk_env#(4)::type_id::create(\"env\", this);\n"
    "  endfunction\n"
    "endclass\n";

// The include order follows the use of the classes: the environments name the agent's classes and
// the tests name the environments. The first "import" here is also a position under test, one
// inside a package but outside its classes, where neither a design element nor a class is
// expected.
const char* const kLkPackage =
    "package lk_pkg;\n"
    "  import uvm_pkg::*;\n"
    "  `include \"uvm_macros.svh\"\n"
    "  `include \"lk_agent.svh\"\n"
    "  `include \"lk_env.svh\"\n"
    "  `include \"lk_tests.svh\"\n"
    "endpackage\n";

// The comments inside the port lists sit before the closing parenthesis, so their offsets still
// belong to the instance, while the one after run_test() is in the module but in no instance. The
// lane instance is inside a generate loop to check that a nested instance is found too.
const char* const kLkTop =
    "interface lk_if(input logic clk);\n"
    "  logic valid;\n"
    "  logic [7:0] data;\n"
    "  modport drv(output valid, data);\n"
    "  modport mon(input valid, data);  // in the interface\n"
    "endinterface\n"
    "module lk_dut(input logic clk, lk_if.mon bus);\n"
    "endmodule\n"
    "module lk_top;\n"
    "  import uvm_pkg::*;\n"
    "  import lk_pkg::*;\n"
    "  logic clk;\n"
    "  lk_if bus_if(.clk(clk));\n"
    "  lk_dut dut(\n"
    "    .clk(clk),\n"
    "    .bus(bus_if.mon)  // dut port\n"
    "  );\n"
    "  for (genvar g = 0; g < 2; g++) begin : lanes\n"
    "    lk_dut lane(.clk(clk), .bus(bus_if) /* lane port */);\n"
    "  end\n"
    "  initial run_test();  // in the top\n"
    "endmodule\n";

// The member order matters: w is initialized by calling build on f, and members are constructed in
// the order of their declaration, so f has to come first.
struct LookupWorld {
  Fixture f;
  world::World w;
  // The three lk_ .svh files reach the world through the includes of lk_pkg.sv. unread.sv has the
  // same false flag but nothing includes it, which makes it the file that no unit reads.
  LookupWorld()
      : w(f.build({{"/ws/uvm_macros.svh", read_fixture("uvm_macros.svh"), 0, false},
                   {"/ws/uvm_pkg.sv", read_fixture("uvm_pkg.sv")},
                   {"/ws/lk_agent.svh", kLkAgentFile, 0, false},
                   {"/ws/lk_env.svh", kLkEnvFile, 0, false},
                   {"/ws/lk_tests.svh", kLkTestFile, 0, false},
                   {"/ws/lk_pkg.sv", kLkPackage},
                   {"/ws/lk_top.sv", kLkTop},
                   {"/ws/unread.sv", "module unread; endmodule\n", 0, false}})) {}

  // Makes the world look as if the simulation were started with +UVM_TESTNAME=name. It affects
  // later lookups on this world, so a test that needs the unconfigured answer has to ask before
  // calling it.
  void set_testname(std::string name) {
    // The change is made on a copy that then replaces the pointer in w, so the project object that
    // was loaded before stays as it was for whoever else holds it.
    auto loaded = std::make_shared<world::LoadedProject>(*w.project);
    // front() requires the loaded project to have at least one invocation.
    loaded->project.invocations.front().plusargs.push_back({"UVM_TESTNAME", std::move(name)});
    w.project = std::move(loaded);
  }

  // The byte offset of `marker` in `text`, plus `shift`.
  static std::uint32_t at(std::string_view text, std::string_view marker, std::uint32_t shift = 0) {
    // find gives the first occurrence, so a marker that also appears earlier in the text would
    // silently select the wrong position.
    const std::size_t found = text.find(marker);
    // A fatal ASSERT cannot be used in a function that returns a value. After a missing marker the
    // test therefore goes on with a meaningless offset, and this failure, which prints the marker,
    // is the one to look at first.
    EXPECT_NE(found, std::string_view::npos) << marker;
    return static_cast<std::uint32_t>(found) + shift;
  }
};

// "test names matched/segments class [unknown=...] [incomplete]".
std::string lk_render(const std::optional<ComponentLookup>& found) {
  // A lookup without a result becomes a word of its own, so that the tables can expect it like the
  // other outcomes.
  if (!found) return "none";
  std::string out = found->test;
  // The first name follows a space and the later ones a comma. The test's name shows up twice in
  // the usual answer, once as the test and once as the first matched name, since it stands for the
  // uvm_test_top piece: "lk_alpha_test lk_alpha_test,env 2/3 lk_small_env" is two of three pieces
  // matched, ending at the environment.
  for (std::size_t k = 0; k < found->names.size(); ++k) out += (k ? "," : " ") + found->names[k];
  out += " " + std::to_string(found->matched) + "/" + std::to_string(found->segments) + " " + found->class_name;
  // The two optional parts are added only when they are set, so an expected text without them also
  // checks that they are absent.
  if (found->unknown_test) out += " unknown=" + *found->unknown_test;
  if (found->incomplete) out += " incomplete";
  return out;
}

// Runs whole paths through the search over both tests. The number of matched pieces decides
// between the tests, and a partial match is still an answer that describes the deepest component
// reached.
TEST(ComponentByPathTest, PathsAgainstTwoTests) {
  LookupWorld fx;
  struct Case {
    std::optional<std::string> test;
    std::string path;
    std::string expected;
  };
  // The first piece has to be exactly uvm_test_top, otherwise there is no answer at all, and it
  // counts in both numbers. For uvm_test_top.env.agent_1.sqr.x the pieces up to sqr match and x
  // does not, which gives 4/5. The names come from the model and not from the path: the array of
  // agents is one node, so agent_3 and agents[2] are both reported as agents[i].
  const Case cases[] = {
      {std::nullopt, "env.agent_0", "none"},
      {std::nullopt, "", "none"},
      {std::nullopt, "uvm_test_top_x.env", "none"},
      {std::nullopt, "uvm_test_top", "lk_alpha_test lk_alpha_test 1/1 lk_alpha_test"},
      // Both tests match every piece: the first answers.
      {std::nullopt, "uvm_test_top.env", "lk_alpha_test lk_alpha_test,env 2/2 lk_small_env"},
      {std::nullopt, "uvm_test_top.env.mon", "lk_alpha_test lk_alpha_test,env,mon 3/3 lk_monitor"},
      // Only the second reaches the agents: the deeper match answers.
      {std::nullopt, "uvm_test_top.env.agent_3", "lk_beta_test lk_beta_test,env,agents[i] 3/3 lk_agent"},
      {std::nullopt, "uvm_test_top.env.agents[2].drv",
       "lk_beta_test lk_beta_test,env,agents[i],drv 4/4 lk_driver"},
      {std::nullopt, "uvm_test_top.env.agent_1.sqr.x", "lk_beta_test lk_beta_test,env,agents[i],sqr 4/5 uvm_sequencer"},
      // Neither matches the last piece: a tie, the earlier stays.
      {std::nullopt, "uvm_test_top.env.nothing", "lk_alpha_test lk_alpha_test,env 2/3 lk_small_env"},
      // Empty pieces are kept, and match nothing.
      {std::nullopt, "uvm_test_top..env", "lk_alpha_test lk_alpha_test 1/3 lk_alpha_test"},
      {std::nullopt, "uvm_test_top.env.", "lk_alpha_test lk_alpha_test,env 2/3 lk_small_env"},
      // A named test is the only one tried, even when another would match more.
      {"lk_beta_test", "uvm_test_top.env.mon", "lk_beta_test lk_beta_test,env 2/3 lk_env"},
      // An unknown name is echoed and the search goes on over every test.
      {"no_such_test", "uvm_test_top.env.mon",
       "lk_alpha_test lk_alpha_test,env,mon 3/3 lk_monitor unknown=no_such_test"},
      {"no_such_test", "uvm_test_top.env.agent_0",
       "lk_beta_test lk_beta_test,env,agents[i] 3/3 lk_agent unknown=no_such_test"},
      // The model cuts the chain where its class repeats: the path runs
      // past the cut; a miss below an uncut component is not incomplete.
      {std::nullopt, "uvm_test_top.env.chain.next.next",
       "lk_beta_test lk_beta_test,env,chain,next 4/5 lk_chain incomplete"},
      {std::nullopt, "uvm_test_top.env.chain.other", "lk_beta_test lk_beta_test,env,chain 3/4 lk_chain"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lk_render(component_by_path(fx.w, c.test, c.path)), c.expected) << c.path;
}

// The location is that of the class declaration in the included .svh file, not of the package that
// includes it nor of the place where the component is created.
TEST(ComponentByPathTest, DeclarationLocationsAndTheConfiguredTest) {
  LookupWorld fx;
  const std::optional<ComponentLookup> root = component_by_path(fx.w, std::nullopt, "uvm_test_top");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->uri, ide::file_url("/ws/lk_tests.svh"));
  // Lines count from zero: lk_alpha_test opens its file.
  EXPECT_EQ(root->line, 0u);
  EXPECT_FALSE(root->incomplete || root->unknown_test);
  const std::optional<ComponentLookup> driver = component_by_path(fx.w, std::nullopt, "uvm_test_top.env.agent_2.drv");
  ASSERT_TRUE(driver);
  EXPECT_EQ(driver->uri, ide::file_url("/ws/lk_agent.svh"));
  EXPECT_EQ(driver->line, 15u);

  // UVM_TESTNAME picks the test tried; a test given by name still wins.
  fx.set_testname("lk_beta_test");
  // Without the configured name this path gives 3/3 through lk_alpha_test. The weaker 2/3 shows
  // that the other test was not tried.
  EXPECT_EQ(lk_render(component_by_path(fx.w, std::nullopt, "uvm_test_top.env.mon")),
            "lk_beta_test lk_beta_test,env 2/3 lk_env");
  EXPECT_EQ(lk_render(component_by_path(fx.w, "lk_alpha_test", "uvm_test_top.env.mon")),
            "lk_alpha_test lk_alpha_test,env,mon 3/3 lk_monitor");
  // A configured name that is no test falls back to every test.
  fx.set_testname("gone_test");
  EXPECT_EQ(lk_render(component_by_path(fx.w, std::nullopt, "uvm_test_top.env.agent_0")),
            "lk_beta_test lk_beta_test,env,agents[i] 3/3 lk_agent");
}

// This world has the UVM sources and the top module but not lk_pkg, so there is no test to start
// from. A test given by name then gets no answer either, instead of one that echoes the unknown
// name.
TEST(ComponentByPathTest, NoTestClassAnswersNone) {
  Fixture f;
  const world::World w = f.build({{"/ws/uvm_macros.svh", read_fixture("uvm_macros.svh"), 0, false},
                                  {"/ws/uvm_pkg.sv", read_fixture("uvm_pkg.sv")},
                                  {"/ws/top.sv", kLkTop}});
  EXPECT_FALSE(component_by_path(w, std::nullopt, "uvm_test_top"));
  EXPECT_FALSE(component_by_path(w, "lk_alpha_test", "uvm_test_top.env"));
}

// Builds a model node by hand, so the matching can be tested without parsing any source. Without a
// format the node can match only through its name.
ComponentNode lk_node(std::string name, std::vector<ComponentNode> children = {},
                      std::optional<std::string> format = std::nullopt) {
  ComponentNode node;
  node.name = std::move(name);
  node.name_format = std::move(format);
  node.children = std::move(children);
  return node;
}

// The expected number is a rank: 3 for the exact name, 2 for a fit with the format the name was
// created from, 1 for an index that agrees with a loop variable, 0 for no match. The path walk
// relies on this order when several children fit one segment.
TEST(ComponentPathWalkTest, SegmentAgainstAComponentName) {
  struct Case {
    std::string segment;
    std::string name;
    std::optional<std::string> format;
    int expected;
  };
  // For "agent_17" the literal "agent_" is consumed and %0d takes the digits 17, while "agent_"
  // leaves it no digit and fails. For "grid[5][1]" against "grid[i][1]" the bases are equal, 5
  // agrees with the loop variable i and 1 equals 1, giving 1; with "grid[5][2]" the second index
  // differs and the result is 0.
  const Case cases[] = {
      {"env", "env", std::nullopt, 3},
      {"Env", "env", std::nullopt, 0},
      {"agent_3", "agents[i]", "agent_%0d", 2},
      {"agent_17", "agents[i]", "agent_%0d", 2},
      {"agent_", "agents[i]", "agent_%0d", 0},
      {"agent_x", "agents[i]", "agent_%0d", 0},
      {"agent_3", "agent_3", "agent_%0d", 3},  // the exact name ranks above the format
      {"agents[2]", "agents[i]", "agent_%0d", 1},
      {"agents[7]", "agents[i]", std::nullopt, 1},
      {"agents[x]", "agents[i]", std::nullopt, 1},
      {"agent[7]", "agents[i]", std::nullopt, 0},   // another base
      {"agents", "agents[i]", std::nullopt, 0},     // no index in the segment
      {"agents[1][2]", "agents[i]", std::nullopt, 0},  // another number of indices
      {"agents[2]", "agents[2]", std::nullopt, 3},
      {"agents[3]", "agents[2]", std::nullopt, 0},  // numbers only: no loop variable
      {"grid[5][1]", "grid[i][1]", std::nullopt, 1},
      {"grid[5][2]", "grid[i][1]", std::nullopt, 0},
      {"grid[5][1]]", "grid[i][1]", std::nullopt, 1},  // trailing "]" dropped
      {"grid[5][j]", "grid[i][j]", std::nullopt, 1},
      {"bad[1]", "bad[]", std::nullopt, 0},  // an empty index never agrees
      {"bad[1][2]", "bad[i][]", std::nullopt, 0},
      {"m_%d", "m", "m_%%d", 2},  // "%%" is one "%"
      {"m_5", "m", "m_%%d", 0},
      {"m_%", "m[i]", "m_%", 0},  // a format ending in "%" matches nothing
      {"anything", "x[i]", "%s", 2},
      {"", "x[i]", "%s", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(match_component_name(c.segment, lk_node(c.name, {}, c.format)), c.expected)
        << c.segment << " against " << c.name;
}

// The segments start below the root, which is neither matched nor returned. Children that fit are
// tried from the highest rank down, a deeper match replaces a shallower one, and the walk ends
// once all segments are matched.
TEST(ComponentPathWalkTest, DeepestMatchBestClassFirstUnderTheBudget) {
  // Three children matching "agent_1" or "agents[2]" in different ways.
  const ComponentNode root = lk_node(
      "uvm_test_top", {lk_node("agents[i]", {lk_node("drv")}, "agent_%0d"),
                       lk_node("agent_1", {lk_node("mon")}), lk_node("agents[2]", {lk_node("sqr")})});
  struct Case {
    std::vector<std::string> segments;
    std::uint64_t budget;
    std::vector<std::string> expected;
    std::uint64_t left;
  };
  // One unit of budget is spent for each node that matches, and none for a child that does not.
  // For agent_1, drv the walk enters agent_1, finds no drv there, then enters agents[i] and its
  // drv: three units, so 10 leaves 7 and a budget of 3 is just enough. With less, the best path
  // found so far is returned.
  const Case cases[] = {
      {{}, 10, {}, 10},
      {{"nothing"}, 10, {}, 10},
      {{"agent_1", "mon"}, 10, {"agent_1", "mon"}, 8},          // the exact name first; all matched ends it
      {{"agent_1", "drv"}, 10, {"agents[i]", "drv"}, 7},        // deeper through the format
      {{"agent_1", "x"}, 10, {"agent_1"}, 8},                   // equal depths: the first found
      {{"agents[2]", "sqr"}, 10, {"agents[2]", "sqr"}, 8},      // exact before the loop variable
      {{"agents[2]", "drv"}, 10, {"agents[i]", "drv"}, 7},
      {{"agents[5]", "sqr"}, 10, {"agents[i]"}, 9},
      {{"agent_1", "drv"}, 0, {}, 0},
      {{"agent_1", "drv"}, 1, {"agent_1"}, 0},
      // Two steps: agent_1, then agents[i], whose drv is out of budget.
      {{"agent_1", "drv"}, 2, {"agent_1"}, 0},
      {{"agent_1", "drv"}, 3, {"agents[i]", "drv"}, 0},
  };
  for (const Case& c : cases) {
    // The walk counts this variable down through a reference, so it works on a copy and the
    // remainder can be compared afterwards.
    std::uint64_t budget = c.budget;
    std::vector<std::string> names;
    for (const ComponentNode* node : component_path_walk(root, c.segments, budget)) names.push_back(node->name);
    EXPECT_EQ(names, c.expected) << ::testing::PrintToString(c.segments) << " budget " << c.budget;
    EXPECT_EQ(budget, c.left) << ::testing::PrintToString(c.segments) << " budget " << c.budget;
  }
}

// "design(uri file) | instance | class:kind".
std::string lk_render(const UvmLocation& at) {
  // A missing part is written as "-", so the three columns keep their places.
  std::string out = at.design ? at.design->name : "-";
  if (at.design) {
    // No expected text contains this mark, so a design element that comes back with a kind fails
    // the comparison.
    if (at.design->kind) out += "(kind!)";
    // Keeps only the file name after the last slash. Without a slash, npos + 1 wraps to 0 and the
    // whole text is kept.
    out += at.design->uri ? "@" + at.design->uri->substr(at.design->uri->rfind('/') + 1) : "@?";
  }
  out += " | " + at.instance.value_or("-") + " | ";
  if (!at.cls) return out + "-";
  out += at.cls->name + ":" + std::string(at.cls->kind.value_or("none"));
  out += at.cls->uri ? "@" + at.cls->uri->substr(at.cls->uri->rfind('/') + 1) : "@?";
  return out;
}

// Design element, instance and class are separate answers for one offset. In these cases a
// position inside a class has no design element, and one inside a module or interface has no
// class.
TEST(LocateUvmClassTest, DesignInstanceAndClassAtAPosition) {
  LookupWorld fx;
  struct Case {
    std::string file;
    std::string text;
    std::string marker;
    std::uint32_t shift;
    std::string expected;
  };
  // The shift moves the offset into the marker: 2 in ".bus(bus_if.mon)" lands inside the port
  // name, and 3 in "lk_beta_test extends" inside the class name. lk_item is expected without a
  // kind although the sequence beside it is an object. The lane instance is named without its
  // generate block or index.
  const Case cases[] = {
      {"/ws/lk_agent.svh", kLkAgentFile, "// in the driver", 0, "- | - | lk_driver:component@lk_agent.svh"},
      {"/ws/lk_agent.svh", kLkAgentFile, "drv = lk_driver", 0, "- | - | lk_agent:component@lk_agent.svh"},
      {"/ws/lk_agent.svh", kLkAgentFile, "// in the sequence", 0, "- | - | lk_seq:object@lk_agent.svh"},
      {"/ws/lk_agent.svh", kLkAgentFile, "// in the item", 0, "- | - | lk_item:none@lk_agent.svh"},
      {"/ws/lk_env.svh", kLkEnvFile, "foreach", 0, "- | - | lk_env:component@lk_env.svh"},
      {"/ws/lk_tests.svh", kLkTestFile, "lk_beta_test extends", 3, "- | - | lk_beta_test:component@lk_tests.svh"},
      {"/ws/lk_top.sv", kLkTop, "// dut port", 0, "lk_top@lk_top.sv | dut | -"},
      {"/ws/lk_top.sv", kLkTop, ".bus(bus_if.mon)", 2, "lk_top@lk_top.sv | dut | -"},
      {"/ws/lk_top.sv", kLkTop, "/* lane port */", 0, "lk_top@lk_top.sv | lane | -"},
      {"/ws/lk_top.sv", kLkTop, "// in the top", 0, "lk_top@lk_top.sv | - | -"},
      {"/ws/lk_top.sv", kLkTop, "// in the interface", 0, "lk_if@lk_top.sv | - | -"},
      {"/ws/lk_top.sv", kLkTop, "bus);\nendmodule", 0, "lk_dut@lk_top.sv | - | -"},
      {"/ws/lk_pkg.sv", kLkPackage, "import", 0, "- | - | -"},
  };
  for (const Case& c : cases) {
    // The offset counts within the named file itself, also for an .svh file that is compiled only
    // as part of the package.
    const UvmLocation at = locate_uvm_class(fx.w, fx.f.file(c.file), LookupWorld::at(c.text, c.marker, c.shift));
    EXPECT_EQ(lk_render(at), c.expected) << c.file << " at " << c.marker;
  }
  // A file that no unit reads.
  const UvmLocation nowhere = locate_uvm_class(fx.w, fx.f.file("/ws/unread.sv"), 3);
  // Compares the whole value and not its rendering, so no part may be filled in.
  EXPECT_EQ(nowhere, UvmLocation{});
}

TEST(LocateUvmClassTest, LocatedItemNamesAndPlacesTheItem) {
  LookupWorld fx;
  const UvmLocation at = locate_uvm_class(fx.w, fx.f.file("/ws/lk_top.sv"), LookupWorld::at(kLkTop, "// in the top"));
  ASSERT_TRUE(at.design);
  // Checks the full URI, which the rendering shortens to the file name.
  EXPECT_EQ(*at.design, (UvmClassInfo{"lk_top", ide::file_url("/ws/lk_top.sv"), std::nullopt}));
  // A class of the built-in file has no URI.
  bool seen = false;
  for (world::UnitId u = 0; u < fx.w.units.size(); ++u) {
    // Slots of the unit list can be null, so that is tested before the kind is read.
    if (!fx.w.units[u] || fx.w.units[u]->kind != world::UnitKind::BuiltIn) continue;
    const auto& items = fx.w.units[u]->ast->items;
    for (ast::ItemId id = 0; id < items.size(); ++id)
      if (items[id].kind == ast::ItemKind::Class && items[id].name == "mailbox") {
        seen = true;
        EXPECT_EQ(located_item(fx.w, u, id), (UvmClassInfo{"mailbox", std::nullopt, std::nullopt}));
      }
  }
  // Without this check the test would pass even if the loop never met the class.
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace zandrel::views
