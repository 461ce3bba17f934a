// The design, verification and lookup requests (designTops, compiledFiles,
// designHierarchy, verificationHierarchy, component, findFile, locate)
// through their handlers on in-memory projects: how raw parameters are read,
// the walk limits the handlers choose, the answers' null and left-out
// members; and the requests answered by the server program over the FIFO
// example and the diagnostics fixture.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/ide/ide.h"
#include "server/handler_fixture.h"
#include "server/scripted_client.h"
#include "server/protocol/message.h"

namespace zandrel::server {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace kinds = spawn_kinds;
using testing::ask;
using testing::at_position;
using testing::handler_uri;
using testing::HandlerProject;

// Reads a file's bytes unchanged. If it cannot be opened, a non-fatal failure is recorded and the
// test goes on with an empty text.
std::string views_read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  EXPECT_TRUE(in) << p;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A snapshot of the project's texts built by these invocations, with the
// build file named and the open files outside the build given ad hoc units.
std::shared_ptr<const world::World> views_snapshot(const HandlerProject& project,
                                                   std::vector<project::BuildInvocation> invocations,
                                                   std::uint64_t revision = 1,
                                                   std::optional<std::string> build_file = std::nullopt,
                                                   const std::vector<std::string>& open_files = {},
                                                   const std::string& root = "/ws") {
  // The project is put together by hand instead of being read from disk: its root, its invocations
  // and the name of a build file. With no name given it counts as a project without a build file,
  // which changes the verification hint.
  project::Project p;
  p.root = root;
  p.invocations = std::move(invocations);
  p.build_file = std::move(build_file);
  world::World w = world::build_uncancellable(
      project.store, std::make_shared<const world::LoadedProject>(world::build_define_tables(root, std::move(p), {})));
  if (!open_files.empty()) {
    std::vector<FileId> open;
    for (const std::string& path : open_files) open.push_back(project.file(path));
    project::BuildProgress progress;
    // The sync gives a new world or nothing. On nothing, the failure is recorded and the world
    // built above is kept, so the function still returns a snapshot and the test goes on to report
    // its own mismatches.
    std::optional<world::World> synced = world::sync_open_files(w, open, progress);
    EXPECT_TRUE(synced);
    if (synced) w = std::move(*synced);
  }
  // The revision is carried in `spare_word`: a snapshot made with 4 gives answers with revision 4.
  // It has to be set after the sync, which replaces `w`, and before the world becomes const.
  w.spare_word = revision;
  return std::make_shared<const world::World>(std::move(w));
}

// Fills in the files and include folders and leaves the rest of the invocation at its defaults;
// the verification fixture adds its plusarg to the result.
project::BuildInvocation views_invocation(std::vector<std::string> files,
                                          std::vector<std::string> include_dirs = {}) {
  project::BuildInvocation inv;
  inv.files = std::move(files);
  inv.include_dirs = std::move(include_dirs);
  return inv;
}

// The names of an array of nodes ("name" members), or the value as text.
std::string views_names(const json::value& nodes, std::string_view key = "name") {
  if (!nodes.is_array()) return "<" + json::serialize(nodes) + ">";
  std::string out;
  for (const json::value& n : nodes.as_array()) {
    if (!out.empty()) out += ",";
    // A node without a text under `key` appears as its JSON in angle brackets, so a malformed
    // answer shows in the comparison. An empty array gives an empty string, which the cases below
    // use for "no root".
    const json::value* v = n.is_object() ? n.as_object().if_contains(key) : nullptr;
    out += v && v->is_string() ? std::string(v->as_string()) : "<" + json::serialize(n) + ">";
  }
  return out;
}

// ---- Design requests ------------------------------------------------------------------------

constexpr const char* kViewsCore = R"(// A register stage and two wrappers that nothing instantiates.
module core #(parameter int W = 8) (input logic clk, input logic [W-1:0] d, output logic [W-1:0] q);
  always_ff @(posedge clk) q <= d;
endmodule

module b;
  logic clk;
  logic [15:0] d, q;
  core #(.W(16)) u_core (.clk(clk), .d(d), .q(q));
endmodule

module a;
  logic clk;
  logic [7:0] d [2], q [2];
  for (genvar i = 0; i < 2; i++) begin : lanes
    core u_lane (.clk(clk), .d(d[i]), .q(q[i]));
  end
endmodule

interface spare_if;
  logic ready;
endinterface
)";

// Nothing instantiates `a`, `b` or `spare_if`, but the interface is no top: the tops are the two
// modules. The helpers take a JSON value of whatever kind, not just an object, so that null and
// arrays can be sent as raw parameters.
struct DesignRequests : ::testing::Test {
  HandlerProject project{{{"/ws/rtl/core.sv", kViewsCore}}};
  std::shared_ptr<const world::World> snapshot =
      views_snapshot(project, {views_invocation({"/ws/rtl/core.sv"})});

  json::value tops(json::value params) {
    return ask(project, kinds::kDesignTops, "zandrel/designTops", std::move(params), snapshot);
  }
  json::value hierarchy(json::value params) {
    return ask(project, kinds::kDesignHierarchy, "zandrel/designHierarchy", std::move(params), snapshot);
  }
};

TEST_F(DesignRequests, RawParametersCountOnlyAsStrings) {
  // The tops of a design that names none: its uninstantiated modules by name.
  for (const json::value& params : {json::value(nullptr), json::value(json::array{}), json::value({{"a", 1}}),
                                    json::value({{"top", "b"}})}) {
    // The parameters make no difference to `designTops`, `top` included. `b` is declared before
    // `a`, yet the answer is sorted by name.
    EXPECT_EQ(tops(params), (json::array{"a", "b"})) << params;
  }

  struct Case {
    json::value params;
    std::string roots;
  };
  // Parameters that are not an object, and a `top` that is not a string, read as no `top` and give
  // both roots. An instantiated module such as `core` can be named as well, while an empty or
  // unknown name gives no root. That differs from `zandrel/tree`, where an empty top counts as
  // absent.
  const Case cases[] = {
      {nullptr, "a,b"},
      {json::array{"b"}, "a,b"},
      {json::object{}, "a,b"},
      {{{"top", 5}}, "a,b"},
      {{{"top", nullptr}}, "a,b"},
      {{{"top", json::array{"b"}}}, "a,b"},
      // A string is a present name, the empty one included.
      {{{"top", "b"}}, "b"},
      {{{"top", "core"}}, "core"},
      {{{"top", ""}}, ""},
      {{{"top", "nothing"}}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(views_names(hierarchy(c.params)), c.roots) << c.params;
}

TEST_F(DesignRequests, HierarchyNodesCarryTheirParameterValues) {
  const json::value b = hierarchy({{"top", "b"}});
  ASSERT_TRUE(b.is_array() && b.as_array().size() == 1) << b;
  const json::object& root = b.as_array()[0].as_object();
  EXPECT_EQ(root.at("uri"), json::value(handler_uri("/ws/rtl/core.sv")));
  EXPECT_FALSE(root.contains("params")) << "left out when empty";
  ASSERT_EQ(views_names(root.at("children")), "u_core");
  const json::object& core = root.at("children").as_array()[0].as_object();
  EXPECT_EQ(core.at("definition"), json::value("core"));
  // Compared as text, so the order of the members counts too. The value is the 16 set at the
  // instance, not the default 8, and `origin` records this as `override`.
  EXPECT_EQ(json::serialize(core.at("params")),
            R"([{"kind":"parameter","name":"W","origin":"override","state":"evaluated","value":"16"}])");
  EXPECT_EQ(core.at("children"), json::array{});

  // The generate block of `a` holds the lane instances.
  const json::value a = hierarchy({{"top", "a"}});
  // Searching the text finds the lanes at whatever depth the generate block puts them, without
  // fixing the shape of the nodes between.
  const std::string text = json::serialize(a);
  EXPECT_NE(text.find(R"("name":"u_lane")"), std::string::npos) << text;
}

TEST(DesignRequestsLimits, HierarchyCutAtTwentyThousandNodes) {
  // 30 mids of 30 lows of 30 leaves: 27930 instances below the top.
  std::string text = "module leaf; endmodule\n";
  // Builds the modules from the bottom up: `low` holds 30 `leaf`, `mid` 30 `low` and `top` 30
  // `mid`. That makes 30 + 900 + 27000 = 27930 instances, well above the limit of 20000, so the
  // walk has to cut.
  for (const char* level : {"low", "mid", "top"}) {
    const std::string child = std::string(level) == "low" ? "leaf" : std::string(level) == "mid" ? "low" : "mid";
    text += std::string("module ") + level + ";\n";
    for (int i = 0; i < 30; ++i) text += "  " + child + " u" + std::to_string(i) + " ();\n";
    text += "endmodule\n";
  }
  HandlerProject project{{{"/ws/fan.sv", text}}};
  const auto snapshot = views_snapshot(project, {views_invocation({"/ws/fan.sv"})});
  const json::value answer = ask(project, kinds::kDesignHierarchy, "zandrel/designHierarchy", json::object{}, snapshot);
  ASSERT_EQ(views_names(answer), "top");

  std::size_t nodes = 0, truncated = 0, cut_by_nodes = 0;
  std::function<void(const json::object&)> visit = [&](const json::object& node) {
    ++nodes;
    if (node.at("truncated").as_bool()) {
      ++truncated;
      // Each truncated node names the reason, here the node budget, and an untruncated one must
      // have no `cut` member at all.
      EXPECT_EQ(node.at("cut"), json::value("nodes")) << node.at("name");
      ++cut_by_nodes;
    } else {
      EXPECT_FALSE(node.contains("cut")) << node.at("name");
    }
    for (const json::value& child : node.at("children").as_array()) visit(child.as_object());
  };
  visit(answer.as_array()[0].as_object());
  // The count is bounded from both sides: at most 20000 charged nodes plus the root, and more than
  // 19000, which rules out an answer that stops long before the budget is used.
  EXPECT_LE(nodes, 20001u);  // the root takes no node of the budget
  EXPECT_GT(nodes, 19000u);
  EXPECT_GT(truncated, 0u);
  EXPECT_EQ(cut_by_nodes, truncated);
}

// The same file read as the root of two units, an include file in one
// unit, and an open file outside the build.
TEST(CompiledFilesRequest, RootsNumberedLabelledAndComplete) {
  // `false` keeps a text from being compiled by itself: defs.svh is reached through the `include`
  // in tb_pkg.sv, and notes.sv through the list of open files.
  HandlerProject project{{
      {"/ws/tb/defs.svh", "`ifndef DEFS_SVH\n`define DEFS_SVH\n`define WIDTH 8\n`endif\n", false},
      {"/ws/tb/tb_pkg.sv",
       "package tb_pkg;\n  `include \"defs.svh\"\n  typedef logic [`WIDTH-1:0] word_t;\nendpackage\n"},
      {"/ws/rtl/core.sv", kViewsCore},
      {"/scratch/notes.sv", "module scratch; endmodule\n", false},
  }};
  const auto snapshot = views_snapshot(
      project, {views_invocation({"/ws/tb/tb_pkg.sv", "/ws/rtl/core.sv"}), views_invocation({"/ws/rtl/core.sv"})}, 1,
      std::nullopt, {"/scratch/notes.sv"});
  const json::value answer = ask(project, kinds::kCompiledFiles, "zandrel/compiledFiles", {{"ignored", 1}}, snapshot);
  ASSERT_TRUE(answer.is_array()) << answer;

  std::string listing;
  std::function<void(const json::object&, int)> visit = [&](const json::object& node, int depth) {
    listing += std::string(2 * depth, ' ') + std::string(node.at("path").as_string()) + " " +
               std::string(node.at("kind").as_string());
    // `dup` is present just on a repeat: the first core.sv has none, and the second, from the
    // other invocation, has 2.
    if (const json::value* dup = node.if_contains("dup")) listing += " dup=" + json::serialize(*dup);
    listing += "\n";
    EXPECT_EQ(node.at("uri"), json::value(handler_uri(node.at("path").as_string())));
    EXPECT_EQ(node.at("problems"), json::value(0));
    EXPECT_EQ(node.at("truncated"), json::value(false));
    for (const json::value& child : node.at("children").as_array()) visit(child.as_object(), depth + 1);
  };
  for (const json::value& root : answer.as_array()) visit(root.as_object(), 0);
  // Follows the invocations in order: tb_pkg.sv with its include below, core.sv, then core.sv of
  // the second invocation. The open file comes last and is `non-top` because no invocation names
  // it.
  EXPECT_EQ(listing,
            "/ws/tb/tb_pkg.sv top\n"
            "  /ws/tb/defs.svh include\n"
            "/ws/rtl/core.sv top\n"
            "/ws/rtl/core.sv top dup=2\n"
            "/scratch/notes.sv non-top\n");
}

// ---- Verification requests ---------------------------------------------------------------

constexpr const char* kViewsAgent = R"(// The bus agent: its item, a sequence, the driver and the agent itself.
class bus_item extends uvm_sequence_item;
  `uvm_object_utils(bus_item)
  rand bit [7:0] data;
  function new(string name = "bus_item");
    super.new(name);
  endfunction
endclass

class bus_seq extends uvm_sequence #(bus_item);
  `uvm_object_utils(bus_seq)
  function new(string name = "bus_seq");
    super.new(name);
  endfunction
  task body();
    req = bus_item::type_id::create("req");
  endtask
endclass

class bus_driver extends uvm_driver #(bus_item);
  `uvm_component_utils(bus_driver)
  function new(string name, uvm_component parent);
    super.new(name, parent);
  endfunction
  task run_phase(uvm_phase phase);
    seq_item_port.get_next_item(req);
    seq_item_port.item_done();
  endtask
endclass

class bus_agent extends uvm_agent;
  `uvm_component_utils(bus_agent)
  bus_driver drv;
  uvm_sequencer #(bus_item) sqr;
  function new(string name, uvm_component parent);
    super.new(name, parent);
  endfunction
  function void build_phase(uvm_phase phase);
    drv = bus_driver::type_id::create("drv", this);
    sqr = uvm_sequencer#(bus_item)::type_id::create("sqr", this);
  endfunction
endclass
)";

// `bus_chain` creates another `bus_chain` in its own build_phase, so its tree would have no end
// and the walk has to stop at the repeated class. `bus_stats` extends nothing and gives the locate
// cases a class with no UVM role.
constexpr const char* kViewsEnv = R"(// The environment, a statistics helper and a component that builds itself.
class bus_stats;
  int count;
  function void note();
    count++;
  endfunction
endclass

class bus_chain extends uvm_component;
  `uvm_component_utils(bus_chain)
  bus_chain next;
  function new(string name, uvm_component parent);
    super.new(name, parent);
  endfunction
  function void build_phase(uvm_phase phase);
    next = bus_chain::type_id::create("next", this);
  endfunction
endclass

class bus_env extends uvm_env;
  `uvm_component_utils(bus_env)
  bus_agent agent;
  bus_chain chain;
  function new(string name, uvm_component parent);
    super.new(name, parent);
  endfunction
  function void build_phase(uvm_phase phase);
    agent = bus_agent::type_id::create("agent", this);
    chain = bus_chain::type_id::create("chain", this);
  endfunction
endclass
)";

// `smoke_test` has no build_phase and no `env` of its own. It gets both from `base_test`, so a
// path such as `uvm_test_top.env` resolves in it through inheritance.
constexpr const char* kViewsTests = R"(// The tests: a base test building the environment and a smoke test.
class base_test extends uvm_test;
  `uvm_component_utils(base_test)
  bus_env env;
  function new(string name, uvm_component parent);
    super.new(name, parent);
  endfunction
  function void build_phase(uvm_phase phase);
    env = bus_env::type_id::create("env", this);
  endfunction
endclass

class smoke_test extends base_test;
  `uvm_component_utils(smoke_test)
  function new(string name, uvm_component parent);
    super.new(name, parent);
  endfunction
endclass
)";

// The include order matters: env.svh names the `bus_agent` of agent.svh, and tests.svh the
// `bus_env` of env.svh. The macro file is not beside the package and is found through the include
// folder /ws/uvm.
constexpr const char* kViewsBusPkg = R"(package bus_pkg;
  import uvm_pkg::*;
  `include "uvm_macros.svh"
  `include "agent.svh"
  `include "env.svh"
  `include "tests.svh"
endpackage
)";

// `run_test()` has no argument, so in UVM the test's name comes from the `UVM_TESTNAME` plusarg,
// which `build` sets or leaves out. The design part serves the locate cases.
constexpr const char* kViewsTbTop = R"(interface bus_if (input logic clk);
  logic       valid;
  logic [7:0] data;
  modport drv (output valid, data);
  modport mon (input valid, data);
endinterface

module bus_dut #(parameter int W = 8) (input logic clk, bus_if.mon bus);
endmodule

module tb_top;
  import uvm_pkg::*;
  import bus_pkg::*;
  logic clk;
  bus_if bus (.clk(clk));
  bus_dut #(.W(16)) u_dut (.clk(clk), .bus(bus.mon));
  initial run_test();
endmodule
)";

struct VerificationRequests : ::testing::Test {
  HandlerProject project{{
      {"/ws/uvm/uvm_macros.svh", views_read(fs::path(ZANDREL_FIXTURES) / "diagnostics" / "uvm_macros.svh"), false},
      {"/ws/uvm/uvm_pkg.sv", views_read(fs::path(ZANDREL_FIXTURES) / "diagnostics" / "uvm_pkg.sv")},
      {"/ws/tb/agent.svh", kViewsAgent, false},
      {"/ws/tb/env.svh", kViewsEnv, false},
      {"/ws/tb/tests.svh", kViewsTests, false},
      {"/ws/tb/bus_pkg.sv", kViewsBusPkg},
      {"/ws/tb/tb_top.sv", kViewsTbTop},
  }};

  std::shared_ptr<const world::World> build(std::optional<std::string> testname, std::uint64_t revision) {
    project::BuildInvocation inv = views_invocation(project.compiled, {"/ws/uvm"});
    if (testname) inv.plusargs.push_back({"UVM_TESTNAME", std::move(testname)});
    return views_snapshot(project, {std::move(inv)}, revision);
  }
  // Both snapshots are made by `build`, which reads `project`, so they must stay declared after
  // it. Their revisions differ, 4 and 5, so an answer's revision tells which snapshot it came
  // from.
  const std::shared_ptr<const world::World> plain = build(std::nullopt, 4);
  const std::shared_ptr<const world::World> configured = build("smoke_test", 5);
};

// "test configured roots", null members as null; "<...>" when the tests
// listed are not both tests or a hint is there.
std::string vh_summary(const json::value& answer) {
  if (!answer.is_object()) return "<" + json::serialize(answer) + ">";
  const json::object& o = answer.as_object();
  // The guard makes each plain summary also say that both tests are listed and that no `hint`
  // member exists. Here a missing hint is left out, while the verification tree of `zandrel/tree`
  // has it as null.
  if (o.at("tests") != json::value(json::array{"base_test", "smoke_test"}) || o.contains("hint"))
    return "<" + json::serialize(answer) + ">";
  // Serializing keeps null apart from text: null appears bare and a name in quotes, as in
  // `"smoke_test" "smoke_test" smoke_test`.
  return json::serialize(o.at("test")) + " " + json::serialize(o.at("configured")) + " " +
         views_names(o.at("roots"), "class");
}

TEST_F(VerificationRequests, TheTestsModelledAndTheAnswersMembers) {
  struct Case {
    bool with_testname;
    json::value params;
    std::string summary;
  };
  // A named test wins over the configured one, and the configured one over showing all. The first
  // field is the test modelled, so it is `smoke_test` when just the plusarg names it and null when
  // every test is shown.
  const Case cases[] = {
      {false, json::object{}, "null null base_test,smoke_test"},
      {false, nullptr, "null null base_test,smoke_test"},
      // A test that is not a string or is empty counts as absent.
      {false, {{"test", 5}}, "null null base_test,smoke_test"},
      {true, {{"test", nullptr}}, R"("smoke_test" "smoke_test" smoke_test)"},
      {true, {{"test", ""}}, R"("smoke_test" "smoke_test" smoke_test)"},
      {true, {{"test", 5}}, R"("smoke_test" "smoke_test" smoke_test)"},
      // "*" shows every test even when one is configured.
      {true, {{"test", "*"}}, R"(null "smoke_test" base_test,smoke_test)"},
      {false, {{"test", "base_test"}}, R"("base_test" null base_test)"},
      // A class that is not a test: no root, the text echoed, no hint.
      {false, {{"test", "bus_env"}}, R"("bus_env" null )"},
  };
  for (const Case& c : cases) {
    const json::value answer = ask(project, kinds::kVerificationHierarchy, "zandrel/verificationHierarchy", c.params,
                                   c.with_testname ? configured : plain);
    EXPECT_EQ(vh_summary(answer), c.summary) << c.params << (c.with_testname ? " configured" : "");
  }

  // The roots are whole component trees.
  const json::value base = ask(project, kinds::kVerificationHierarchy, "zandrel/verificationHierarchy",
                               {{"test", "base_test"}}, plain);
  const json::object& root = base.at("roots").as_array()[0].as_object();
  EXPECT_EQ(root.at("name"), json::value("uvm_test_top"));
  EXPECT_EQ(views_names(root.at("children")), "env");
  EXPECT_EQ(views_names(root.at("children").as_array()[0].at("children")), "agent,chain");
}

// "test names matched/segments class unknown incomplete", or "null".
std::string component_summary(const json::value& answer, std::uint64_t revision) {
  // The revision is checked before the hit, so even the `null` summary proves that the answer came
  // from the expected snapshot.
  if (!answer.is_object() || answer.at("revision") != json::value(revision)) return "<" + json::serialize(answer) + ">";
  const json::value& hit = answer.at("hit");
  if (hit.is_null()) return "null";
  const json::object& o = hit.as_object();
  std::string out = std::string(o.at("test").as_string());
  const json::array& names = o.at("names").as_array();
  // The first name is the test's class, not `uvm_test_top`; the later ones are instance names,
  // joined by commas.
  for (std::size_t k = 0; k < names.size(); ++k) out += (k ? "," : " ") + std::string(names[k].as_string());
  // `matched` counts how many of the path's `segments` were found, so a full hit has equal
  // numbers, and `class` is that of the last segment found.
  out += " " + json::serialize(o.at("matched")) + "/" + json::serialize(o.at("segments")) + " " +
         std::string(o.at("class").as_string());
  out += " unknown=" + json::serialize(o.at("unknown_test"));
  if (o.at("incomplete").as_bool()) out += " incomplete";
  return out;
}

TEST_F(VerificationRequests, ComponentsByPath) {
  struct Case {
    bool with_testname;
    json::value params;
    std::string summary;
  };
  // The path has to start at `uvm_test_top`: `env.agent` alone gives no hit. A path that starts
  // right but goes wrong still gives one, for its deepest known part: `uvm_test_top.nothing` has 2
  // segments, 1 matched, and the class is that of the test itself.
  const Case cases[] = {
      {false, {{"path", "env"}}, "null"},
      {false, {{"path", "env.agent"}}, "null"},
      {false, json::object{}, "null"},
      {false, {{"path", 7}}, "null"},
      {false, {{"path", "uvm_test_top"}}, "base_test base_test 1/1 base_test unknown=null"},
      {false, {{"path", "uvm_test_top.env.agent.drv"}},
       "base_test base_test,env,agent,drv 4/4 bus_driver unknown=null"},
      {true, {{"path", "uvm_test_top"}}, "smoke_test smoke_test 1/1 smoke_test unknown=null"},
      // An unknown test falls back on the configured one and is named.
      {true, {{"path", "uvm_test_top.env"}, {"test", "no_such_test"}},
       R"(smoke_test smoke_test,env 2/2 bus_env unknown="no_such_test")"},
      // A test that is empty or not a string is absent, never unknown.
      {true, {{"path", "uvm_test_top.env"}, {"test", ""}}, "smoke_test smoke_test,env 2/2 bus_env unknown=null"},
      {true, {{"path", "uvm_test_top.env"}, {"test", 3}}, "smoke_test smoke_test,env 2/2 bus_env unknown=null"},
      {true, {{"path", "uvm_test_top.env"}, {"test", "base_test"}}, "base_test base_test,env 2/2 bus_env unknown=null"},
      // A miss below a component whose children are all listed is complete;
      // past the cut of the repeated chain class it is not.
      {false, {{"path", "uvm_test_top.nothing"}}, "base_test base_test 1/2 base_test unknown=null"},
      {false, {{"path", "uvm_test_top.env.chain.next.next"}},
       "base_test base_test,env,chain,next 4/5 bus_chain unknown=null incomplete"},
  };
  // In the chain case `chain` and its first `next` are found, which makes 4 of 5; the second
  // `next` lies below the cut, so the answer says `incomplete` instead of claiming that the
  // component does not exist.
  for (const Case& c : cases) {
    const auto& snapshot = c.with_testname ? configured : plain;
    const json::value answer = ask(project, kinds::kComponent, "zandrel/component", c.params, snapshot);
    EXPECT_EQ(component_summary(answer, snapshot_revision(*snapshot)), c.summary) << c.params;
  }
  const json::value drv =
      ask(project, kinds::kComponent, "zandrel/component", {{"path", "uvm_test_top.env.agent.drv"}}, plain);
  // The class is placed in the include file that holds its text, not in the package file that
  // includes it.
  EXPECT_EQ(drv.at("hit").at("uri"), json::value(handler_uri("/ws/tb/agent.svh")));
  EXPECT_EQ(drv.at("hit").at("line"), json::value(19));
}

TEST(VerificationHint, NoTestWithoutTheLibrary) {
  // The two classes that extend UVM bases count for the hint; `lonely_cfg` extends nothing and is
  // left out, hence `2 classes`. The UVM package is not among the sources, so the bases stay
  // unresolved and no test is found.
  HandlerProject project{{{"/ws/tb/lonely_pkg.sv", R"(package lonely_pkg;
  class lonely_test extends uvm_test;
  endclass
  class lonely_env extends uvm_env;
  endclass
  class lonely_cfg;
  endclass
endpackage
)"}}};
  struct Case {
    std::optional<std::string> build_file;
    std::string hint;
  };
  // The advice depends on whether the project has a build file: without one it points to the
  // setting, with one it first names the `-uvm` option to add.
  const Case cases[] = {
      {std::nullopt,
       "No UVM test found: 2 classes extend uvm_test, uvm_env but the UVM library is not compiled: set "
       "zandrel.uvmHome to its folder. Without a build file the simulator's defines are unknown: see the "
       "SKIPPED_CODE notices, or add a build file."},
      {"/ws/.zandrel/default.build",
       "No UVM test found: 2 classes extend uvm_test, uvm_env but the UVM library is not compiled: add -uvm to the "
       "build file (with UVM_HOME or the zandrel.uvmHome setting naming its folder), or its uvm_pkg.sv."},
  };
  for (const Case& c : cases) {
    const auto snapshot = views_snapshot(project, {views_invocation(project.compiled)}, 1, c.build_file);
    const json::value answer =
        ask(project, kinds::kVerificationHierarchy, "zandrel/verificationHierarchy", json::object{}, snapshot);
    ASSERT_TRUE(answer.is_object()) << answer;
    EXPECT_EQ(answer.at("tests"), json::array{});
    EXPECT_EQ(answer.at("roots"), json::array{});
    EXPECT_EQ(answer.at("hint"), json::value(c.hint));
  }
}

// ---- Lookup requests ----------------------------------------------------------------------

// Two folders on disk, each with a top file including its own inc/defs.svh.
struct FindFileRequest : ::testing::Test {
  // The process id keeps test programs that run at the same time out of each other's folders.
  // SetUp still removes the folder first, in case a run that ended early left one behind.
  fs::path root = fs::temp_directory_path() / ("zandrel-views-find-" + std::to_string(::getpid()));
  HandlerProject project;
  std::shared_ptr<const world::World> snapshot;

  void SetUp() override {
    fs::remove_all(root);
    // Each text goes both to disk and into the project. The project's copy is what the snapshot is
    // built from, and the folders on disk let a `base` resolve to a real folder.
    for (const char* side : {"a", "b"}) {
      const fs::path dir = root / side;
      fs::create_directories(dir / "inc");
      const std::string defs = std::string("`define SIDE_") + side + "\n";
      const std::string top = std::string("`include \"inc/defs.svh\"\nmodule top_") + side + "; endmodule\n";
      std::ofstream(dir / "inc" / "defs.svh") << defs;
      std::ofstream(dir / "top.sv") << top;
      project.set((dir / "inc" / "defs.svh").string(), defs);
      project.set((dir / "top.sv").string(), top);
    }
    // Built in SetUp and not as a member initializer, because the sources are added just above.
    // The root is the temporary folder in place of `/ws`.
    snapshot = views_snapshot(
        project, {views_invocation({(root / "a" / "top.sv").string(), (root / "b" / "top.sv").string()})}, 1,
        std::nullopt, {}, root.string());
  }
  void TearDown() override { fs::remove_all(root); }

  std::string uri(const char* side) const { return ide::file_url((root / side / "inc" / "defs.svh").string()); }
};

TEST_F(FindFileRequest, NamesBasesAndParameterShapes) {
  const json::array both{uri("a"), uri("b")};
  struct Case {
    json::value params;
    json::array files;
  };
  // The name is compared without regard to case and as a trailing part of the path: `inc/defs.svh`
  // fits both files, `a/inc/defs.svh` just one. With folder b as the base, the joined path exists
  // and the answer narrows to that file. A missing or unusable path gives an empty list.
  const Case cases[] = {
      {{{"path", "DEFS.SVH"}}, both},
      {{{"path", "inc/defs.svh"}}, both},
      {{{"path", "a/inc/defs.svh"}}, {uri("a")}},
      // Joined onto the base first, which names a real folder.
      {{{"path", "inc/defs.svh"}, {"base", ide::file_url((root / "b").string())}}, {uri("b")}},
      // A base that is not a `file:` URI, or not a string, is no base.
      {{{"path", "inc/defs.svh"}, {"base", "https://example.com" + (root / "b").string()}}, both},
      {{{"path", "inc/defs.svh"}, {"base", "not a uri"}}, both},
      {{{"path", "inc/defs.svh"}, {"base", 5}}, both},
      {{{"path", "other.svh"}}, {}},
      {json::object{}, {}},
      {{{"path", 3}}, {}},
      {nullptr, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ask(project, kinds::kFindFile, "zandrel/findFile", c.params, snapshot),
              json::value(json::object{{"files", c.files}}))
        << c.params;
  }
}

TEST_F(VerificationRequests, LocateDesignInstanceAndClass) {
  struct Case {
    const char* path;
    const char* needle;
    std::uint32_t delta;
    json::object expected;
  };
  const json::value agent(handler_uri("/ws/tb/agent.svh"));
  const json::value env(handler_uri("/ws/tb/env.svh"));
  const json::value top(handler_uri("/ws/tb/tb_top.sv"));
  // Each needle has to lead to the wanted place. `logic clk;` with its semicolon passes over the
  // port lists of `bus_if` and `bus_dut`, where `clk` is followed by a bracket or a comma, and
  // lands in `tb_top`. The delta 2 puts the position inside the name `u_dut`.
  const Case cases[] = {
      // A class method of a package: only the class, of no UVM role.
      {"/ws/tb/env.svh", "count++", 0,
       {{"design", nullptr}, {"instance", nullptr}, {"class", {{"name", "bus_stats"}, {"uri", env}}}}},
      // An instance statement: the module and the instance.
      {"/ws/tb/tb_top.sv", "u_dut", 2,
       {{"design", {{"name", "tb_top"}, {"uri", top}}}, {"instance", "u_dut"}, {"class", nullptr}}},
      {"/ws/tb/tb_top.sv", "logic clk;", 0,
       {{"design", {{"name", "tb_top"}, {"uri", top}}}, {"instance", nullptr}, {"class", nullptr}}},
      {"/ws/tb/agent.svh", "item_done", 0,
       {{"design", nullptr},
        {"instance", nullptr},
        {"class", {{"name", "bus_driver"}, {"uri", agent}, {"kind", "component"}}}}},
      {"/ws/tb/agent.svh", "req = bus_item", 0,
       {{"design", nullptr},
        {"instance", nullptr},
        {"class", {{"name", "bus_seq"}, {"uri", agent}, {"kind", "object"}}}}},
      // A sequence item has no role of its own.
      {"/ws/tb/agent.svh", "rand bit", 0,
       {{"design", nullptr}, {"instance", nullptr}, {"class", {{"name", "bus_item"}, {"uri", agent}}}}},
  };
  for (const Case& c : cases) {
    // The revision of `plain` is added to a copy, so the table need not repeat it. JSON objects
    // compare equal regardless of member order, so it may be added last.
    json::object expected = c.expected;
    expected["revision"] = 4;
    const json::value params = at_position(c.path, project.position_of(c.path, c.needle, c.delta));
    EXPECT_EQ(ask(project, kinds::kLocate, "zandrel/locate", params, plain), json::value(expected)) << c.needle;
  }
  // A document the snapshot does not know: every member null, the revision kept.
  const json::value unknown = at_position("/ws/tb/unknown.sv", {{"line", 0}, {"character", 0}});
  // Asked of `configured` and not of `plain`, hence 5. The members are present as null, so a
  // client can read them without checking for absence.
  EXPECT_EQ(ask(project, kinds::kLocate, "zandrel/locate", unknown, configured),
            json::value({{"revision", 5}, {"design", nullptr}, {"instance", nullptr}, {"class", nullptr}}));
}

// ---- The server program ---------------------------------------------------------------------

const char* views_program() { return std::getenv("ZANDREL_TEST_BINARY"); }

// A session of the server program on `root`, its build finished.
struct ViewsSession {
  testing::ScriptedClient client;
  // Starts at 2 because the constructor uses id 1 for `initialize`; each request takes a new id,
  // by which its response is picked out.
  std::int64_t next = 2;

  // Needs a program path that is not null, which the test checks before making a session. The
  // checks are EXPECT because GoogleTest's fatal ASSERT cannot be used in a constructor. The wait
  // for the status notification holds requests back until the first build is through.
  explicit ViewsSession(const std::string& root) : client({views_program()}) {
    client.send(message::Request{message::RequestId(1), "initialize",
                                 json::object{{"processId", nullptr},
                                              {"rootUri", "file://" + root},
                                              {"capabilities", json::object{}}}});
    client.send(message::Notification{"initialized", json::object{}});
    EXPECT_TRUE(client.response(1));
    EXPECT_TRUE(client.notification("zandrel/status"));
  }
  // The result of one request, or a text naming the error.
  json::value ask(std::string method, json::value params) {
    const std::int64_t id = next++;
    client.send(message::Request{message::RequestId(id), std::move(method), std::move(params)});
    auto m = client.response(id);
    if (!m) return "<no answer>";
    const auto& response = std::get<message::Response>(*m);
    // An error turns into a JSON string with code and message, so a comparison with the expected
    // value fails and prints it.
    if (response.error)
      return json::value("<error " + std::to_string(response.error->code) + " " + response.error->message + ">");
    return response.result;
  }
  int finish() {
    // Shutdown is answered before `exit` is sent, the order the protocol asks for, and the
    // server's exit code is returned. The session takes no request after this.
    client.send(message::Request{message::RequestId(next), "shutdown", nullptr});
    EXPECT_TRUE(client.response(next));
    client.send(message::Notification{"exit", nullptr});
    return client.server.wait();
  }
};

TEST(ViewRequestsProgram, FifoExampleAndDiagnosticsFixture) {
  // Checked before a session exists, since the session passes the path on without looking at it.
  if (views_program() == nullptr)
    FAIL() << "ZANDREL_TEST_BINARY names no program (ctest sets it to the built zandrel-server)";
  {
    const std::string root =
        fs::canonical(fs::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" / "fifo").string();
    // The build file's sources, in their order.
    std::vector<std::string> sources;
    std::istringstream build(views_read(fs::path(root) / ".zandrel" / "default.build"));
    for (std::string line; std::getline(build, line);) {
      // Drops blank lines, comments and options that start with `+` or `-`. What remains is a
      // source path relative to the root, so `lib/mini_uvm_pkg.sv` becomes the root followed by
      // that path.
      if (line.empty() || line.starts_with("//") || line.starts_with("+") || line.starts_with("-")) continue;
      sources.push_back(root + "/" + line);
    }
    ASSERT_FALSE(sources.empty());

    ViewsSession s(root);
    EXPECT_EQ(s.ask("zandrel/designTops", nullptr), json::array{"tb_top"});
    const json::value files = s.ask("zandrel/compiledFiles", json::object{});
    ASSERT_TRUE(files.is_array()) << files;
    std::vector<std::string> roots;
    for (const json::value& f : files.as_array()) {
      roots.emplace_back(f.at("path").as_string());
      EXPECT_EQ(f.at("kind"), json::value("top")) << f.at("path");
    }
    // The expected list comes from the build file itself, so a source added to the example needs
    // no change here; the order counts too.
    EXPECT_EQ(roots, sources);
    const json::value tree = s.ask("zandrel/designHierarchy", {{"top", "tb_top"}});
    EXPECT_EQ(views_names(tree), "tb_top");
    // The testbench runs on its own small library, not UVM: no test, no hint.
    const json::value uvm = s.ask("zandrel/verificationHierarchy", json::object{});
    ASSERT_TRUE(uvm.is_object()) << uvm;
    EXPECT_EQ(uvm.at("tests"), json::array{});
    EXPECT_FALSE(uvm.as_object().contains("hint")) << uvm;
    EXPECT_EQ(s.ask("zandrel/findFile", {{"path", "SYNC_FIFO.SV"}}),
              (json::object{{"files", json::array{"file://" + root + "/rtl/sync_fifo.sv"}}}));
    EXPECT_EQ(s.finish(), 0);
  }
  {
    const std::string root = fs::canonical(fs::path(ZANDREL_FIXTURES) / "diagnostics").string();
    ViewsSession s(root);
    const json::value uvm = s.ask("zandrel/verificationHierarchy", json::object{});
    ASSERT_TRUE(uvm.is_object()) << uvm;
    EXPECT_EQ(uvm.at("tests"), json::array{"alu_base_test"});
    EXPECT_EQ(views_names(uvm.at("roots"), "class"), "alu_base_test");
    const json::value drv = s.ask("zandrel/component", {{"path", "uvm_test_top.env.agent.drv"}});
    ASSERT_TRUE(drv.is_object()) << drv;
    EXPECT_TRUE(drv.at("revision").is_number()) << drv;
    ASSERT_TRUE(drv.at("hit").is_object()) << drv;
    EXPECT_EQ(drv.at("hit").at("class"), json::value("alu_driver"));
    EXPECT_EQ(drv.at("hit").at("matched"), json::value(4));
    const std::string tb = root + "/tb_pkg.sv";
    const std::string text = views_read(tb);
    const std::size_t at = text.find("class alu_driver");
    ASSERT_NE(at, std::string::npos);
    // The number of newlines before the class is its zero-based line, the form that positions use
    // in the protocol. Two lines further down, column 4 lies inside the class body.
    const auto line = static_cast<std::uint32_t>(std::count(text.begin(), text.begin() + at, '\n'));
    const json::value located =
        s.ask("zandrel/locate", json::object{{"textDocument", {{"uri", "file://" + tb}}},
                                             {"position", {{"line", line + 2}, {"character", 4}}}});
    ASSERT_TRUE(located.is_object()) << located;
    EXPECT_EQ(located.at("class"),
              (json::object{{"kind", "component"}, {"name", "alu_driver"}, {"uri", "file://" + tb}}));
    EXPECT_EQ(s.finish(), 0);
  }
}

}  // namespace
}  // namespace zandrel::server
