// The check command's view queries: the duration form, the tree and summary
// printers on hand-made records, `--hier` on a small chip with an interface,
// a parameterized core and a generate loop, `--uvm` and `--uvm-tests` on a
// multi-agent UVM bench, `--registers` and `--regtree` on the generated SoC
// and the peripheral register packages, and the golden outputs of the whole
// command over the FIFO example and the register fixture folder.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <regex>

#include "analysis/ide/registers/registers.h"
#include "analysis/ide/tlm/fixture.h"
#include "analysis/ide/view_tree.h"
#include "analysis/ide/views/views.h"
#include "server/check/check.h"
#include "server/check/test_support.h"

namespace zandrel::check {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using diagnostics::testing::Fixture;
using diagnostics::testing::Source;

// ---- Printers ----

TEST(CheckViewTexts, DurationInItsLargestWholeUnit) {
  struct Case {
    std::int64_t ns;
    std::string_view text;
  };
  // The unit is the largest of s, ms, µs and ns that the value reaches, and what remains is
  // printed as a decimal fraction without trailing zeros. So 1'000'001 ns is one whole millisecond
  // plus 1 ns, a millionth of it, giving 1.000001ms. A negative duration prints as zero.
  const Case cases[] = {
      {1'500'000, "1.5ms"},
      {2'000'000'000, "2s"},
      {999, "999ns"},
      {1'000'001, "1.000001ms"},
      {1'000, "1\u00B5s"},
      {0, "0ns"},
      {1'010, "1.01\u00B5s"},              // trailing zeros of the remainder dropped
      {999'999'999, "999.999999ms"},      // just under a second stays in ms
      {61'000'000'001, "61.000000001s"},  // seconds do not roll over into minutes
      {-5, "0ns"},
  };
  for (const Case& c : cases) EXPECT_EQ(duration_text(std::chrono::nanoseconds(c.ns)), c.text) << c.ns;
}

views::ComponentNode view_node(std::string name, std::string cls, std::string kind,
                               std::vector<views::ComponentNode> children = {}) {
  views::ComponentNode node;
  node.name = std::move(name);
  node.class_name = std::move(cls);
  node.kind = std::move(kind);
  node.children = std::move(children);
  return node;
}

TEST(CheckViewTexts, ComponentAndTestTreeLines) {
  // The tree holds copies of `port`, `second` and `cut`, so their marks have to be set before
  // `roots` is built; a later change to them would not reach the printed text.
  views::ComponentNode port = view_node("ap", "uvm_analysis_port", "port");
  port.connection = "-> sb.actual_fifo.analysis_export";
  port.dup = 2;  // `--uvm` shows the cut, not the duplicate number
  port.truncated = true;
  views::ComponentNode second = view_node("agent", "alu_agent", "agent", {view_node("mon", "alu_monitor", "monitor")});
  second.dup = 2;
  views::ComponentNode cut = view_node("sb", "alu_scoreboard", "scoreboard");
  cut.truncated = true;
  const std::vector<views::ComponentNode> roots = {view_node(
      "uvm_test_top", "multi_test", "test",
      {view_node("env", "multi_env", "env",
                 {view_node("agent", "alu_agent", "agent", {view_node("mon", "alu_monitor", "monitor", {port})}),
                  second, cut})})};

  // The second argument is the starting depth, at two spaces a level. A cut node gets ` ...` ahead
  // of its connection text, and the second `agent` prints just like the first because this printer
  // leaves the duplicate number out.
  EXPECT_EQ(component_tree_text(roots, 0),
            "uvm_test_top : multi_test [test]\n"
            "  env : multi_env [env]\n"
            "    agent : alu_agent [agent]\n"
            "      mon : alu_monitor [monitor]\n"
            "        ap : uvm_analysis_port [port] ... -> sb.actual_fifo.analysis_export\n"
            "    agent : alu_agent [agent]\n"
            "      mon : alu_monitor [monitor]\n"
            "    sb : alu_scoreboard [scoreboard] ...\n");
  // Printing begins at the children of the root with depth 1, which gives `env` the indentation it
  // has under its parent. Here the duplicate number follows the name as `#2`, and the port's
  // connection text is dropped although the same nodes are printed.
  EXPECT_EQ(test_tree_text(roots[0].children, 1),
            "  env : multi_env [env]\n"
            "    agent : alu_agent [agent]\n"
            "      mon : alu_monitor [monitor]\n"
            "        ap#2 : uvm_analysis_port [port] ...\n"
            "    agent#2 : alu_agent [agent]\n"
            "      mon : alu_monitor [monitor]\n"
            "    sb : alu_scoreboard [scoreboard] ...\n");
}

// An empty test list still leaves the spaces on both sides of it, hence two blanks after `tests:`.
// An empty `configured` becomes `-`, and without a hint or roots no further line appears.
TEST(CheckViewTexts, VerificationHeaderWithConfiguredTestAndHint) {
  views::VerificationHierarchy none;
  EXPECT_EQ(verification_text(none), "tests:  (configured: -)\n");

  views::VerificationHierarchy some;
  some.tests = {"test_a", "test_b"};
  some.configured = "test_b";
  some.hint = "No UVM test found: a hint.";
  some.roots = {view_node("uvm_test_top", "test_b", "test", {view_node("env", "bus_env", "env")})};
  EXPECT_EQ(verification_text(some),
            "tests: test_a test_b (configured: test_b)\n"
            "No UVM test found: a hint.\n"
            "uvm_test_top : test_b [test]\n"
            "  env : bus_env [env]\n");
}

TEST(CheckViewTexts, RegisterSummaryLine) {
  registers::RegisterModel model;
  // The summary needs only the sizes of these lists, so default-made elements will do. The counts
  // of entries and fields come in as separate arguments and are not derived from the model, which
  // is why they need not agree with the 5 registers.
  model.blocks.resize(2);
  model.maps.resize(3);
  model.registers.resize(5);
  const RegisterEntryCounts entries{7, 6};
  EXPECT_EQ(register_summary_line("soc_block", model, entries, 11, std::chrono::microseconds(1500)),
            "soc_block: 2 blocks, 3 maps, 5 registers (7 entries in maps, 6 with an address), 11 fields; 1.5ms\n");
  model.stop_reason = "work";
  EXPECT_EQ(register_summary_line("soc_block", model, entries, 11, std::chrono::seconds(2)),
            "soc_block: 2 blocks, 3 maps, 5 registers (7 entries in maps, 6 with an address), 11 fields; 2s, cut "
            "at the work limit\n");
}

// Counting goes down the whole tree but takes in only the registers, memories and register files
// that lie below a map. Here `ctrl`, `buf`, `status` and `chan` make 4 entries, and `chan` has no
// address, which leaves 3 addressed. The two maps, the field `busy` and the register `shadow`
// outside a map add nothing.
TEST(CheckViewTexts, RegisterEntriesCountedOverTheWholeTree) {
  ide::ViewNode root("soc", "block");
  ide::ViewNode map("default_map", "map");
  map.address = "0x0";  // a map is no entry, even with an address
  ide::ViewNode ctrl("ctrl", "register");
  ctrl.address = "0x10";
  ide::ViewNode buf("buf", "memory");
  buf.address = "0x100–0x1ff";
  ide::ViewNode sub("dma", "map");
  ide::ViewNode deep("status", "register");
  deep.address = "0x2000";
  deep.children.emplace_back("busy", "field");
  // Children are copied on assignment, so the tree is put together from the inside out: `deep`
  // gets its field before it enters `sub`, and `sub` is complete before it enters `map`.
  sub.children = {deep, ide::ViewNode("chan", "regfile")};
  map.children = {ctrl, buf, sub};
  ide::ViewNode loose("group", "group");
  loose.children = {ide::ViewNode("shadow", "register")};  // not in a map: no address
  root.children = {map, loose};
  const RegisterEntryCounts counts = register_entry_counts(root);
  EXPECT_EQ(counts.entries, 4u);
  EXPECT_EQ(counts.addressed, 3u);
}

// Makes `count` lines such as `"l0": 0,`, each indented and ended by a line feed. None of them is
// a location line, so the printer's limit of sixty can be hit exactly.
std::string views_numbered_lines(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += "  \"l" + std::to_string(i) + "\": " + std::to_string(i) + ",\n";
  return out;
}

TEST(CheckViewTexts, RegisterTreeLinesWithoutLocationsAndAtMostSixty) {
  struct Case {
    std::string name;
    std::string json;
    std::string printed;
  };
  // Lines whose key is the quoted word `uri` or `def_uri` go, while `line` and `def_line` stay. A
  // last line without a line feed gets one. In the final row 59 numbered lines and `last` make up
  // the sixty, because the two location lines do not count, and `more` falls past the limit.
  const Case cases[] = {
      {"location lines left out",
       "{\n  \"uri\": \"file:///ws/a.sv\",\n  \"line\": 3,\n  \"def_uri\": null,\n  \"def_line\": 1\n}",
       "{\n  \"line\": 3,\n  \"def_line\": 1\n}\n"},
      {"only the quoted word counts as uri", "{\n  \"name\": \"uris\",\n  \"kind\": \"uri_map\"\n}",
       "{\n  \"name\": \"uris\",\n  \"kind\": \"uri_map\"\n}\n"},
      {"CR before LF dropped, a lone CR kept", "{\r\n  \"a\": \"x\ry\"\r\n}", "{\n  \"a\": \"x\ry\"\n}\n"},
      {"empty lines are lines", "a\n\nb", "a\n\nb\n"},
      {"no text, nothing", "", ""},
      {"sixty whole", views_numbered_lines(60), views_numbered_lines(60)},
      {"cut after sixty", views_numbered_lines(61) + "}", views_numbered_lines(60)},
      {"sixty counted after the locations", "\"uri\": 1\n" + views_numbered_lines(59) + "\"def_uri\": 2\nlast\nmore",
       views_numbered_lines(59) + "last\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(register_tree_lines(c.json), c.printed) << c.name;
}

// ---- Queries against built snapshots ----

// The query's answer on both streams.
CheckRun view_query(const world::World& world, std::string_view option, std::string_view value,
                    std::uint64_t max_nodes = 2000) {
  // The query is judged by its two streams; the exit code here is a constant 0, so `code` of the
  // result tells nothing about it.
  return capture_console([&](const Console& console) {
    run_queries(world, option, value, max_nodes, console.out, console.err);
    return 0;
  });
}

// The answer below the "== {option} {value}" header.
std::string views_answer(const CheckRun& run) {
  // The header ends at the first line feed, so an answer without content comes back as an empty
  // string. If the header is missing, the check fails but the function goes on, and output without
  // a line feed is returned as it is.
  const std::size_t feed = run.out.find('\n');
  EXPECT_TRUE(run.out.starts_with("== ") && feed != std::string::npos) << run.out;
  return feed == std::string::npos ? run.out : run.out.substr(feed + 1);
}

std::string view_fixture(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A chip with an APB interface (two modports), a UART core whose lanes a
// generate loop makes, and a scan bench beside it as a second top.
std::vector<Source> chip_sources() {
  // `lane_ctrl` is instantiated by both `uart_core` and `scan_tb`, so it is no top itself; the
  // tops are `chip_top` and `scan_tb`. `chip_top` sets `Lanes` to 3 over the default of 2, so the
  // generate loop makes three lanes.
  return {
      {"/ws/rtl/apb_if.sv",
       "interface apb_if (input logic clk);\n"
       "  logic [31:0] paddr, pwdata, prdata;\n"
       "  logic psel, penable, pwrite;\n"
       "  modport master (output paddr, pwdata, psel, penable, pwrite, input prdata);\n"
       "  modport slave (input paddr, pwdata, psel, penable, pwrite, output prdata);\n"
       "endinterface\n"},
      {"/ws/rtl/uart_core.sv",
       "module lane_ctrl (input logic clk);\n"
       "endmodule\n"
       "module uart_core #(parameter int Lanes = 2) (apb_if.slave bus);\n"
       "  for (genvar i = 0; i < Lanes; i++) begin : g_lane\n"
       "    lane_ctrl u_ctrl (.clk(bus.clk));\n"
       "  end\n"
       "endmodule\n"},
      {"/ws/rtl/chip_top.sv",
       "module chip_top;\n"
       "  logic clk;\n"
       "  apb_if bus (.clk(clk));\n"
       "  uart_core #(.Lanes(3)) u_uart (.bus(bus.slave));\n"
       "endmodule\n"},
      {"/ws/tb/scan_tb.sv",
       "module scan_tb;\n"
       "  lane_ctrl u_probe (.clk(1'b0));\n"
       "endmodule\n"},
  };
}

// Whether some node of the trees is marked truncated.
bool any_truncated(const json::value& value) {
  if (const json::array* nodes = value.if_array()) {
    for (const json::value& node : *nodes)
      if (any_truncated(node)) return true;
    return false;
  }
  // `at` throws when a key is absent, so a node without `truncated` ends the test with an error
  // and is not taken for an uncut one. A node with an empty `children` list ends the recursion.
  const json::object& node = value.as_object();
  return node.at("truncated").as_bool() || any_truncated(node.at("children"));
}

TEST(CheckViewQueries, HierarchyOfEveryTopOrOne) {
  Fixture f;
  const world::World w = f.build(chip_sources());

  const std::string every = views_answer(view_query(w, "--hier", "-"));
  EXPECT_EQ(views_answer(view_query(w, "--hier", "")), every);
  // The writer ends at the closing bracket; the query adds one line feed.
  EXPECT_TRUE(every.ends_with("\n]\n")) << every;
  const json::array tops = json::parse(every).as_array();
  ASSERT_EQ(tops.size(), 2u) << every;
  // The parsed object keeps its members in the order of the text, so this comparison fixes the
  // order of the keys as well as their names.
  std::vector<std::string> keys;
  for (const auto& member : tops[0].as_object()) keys.emplace_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "definition", "kind", "uri", "line", "character", "def_uri",
                                            "def_line", "children", "truncated"}));
  EXPECT_FALSE(any_truncated(tops));

  const json::value chip = json::parse(views_answer(view_query(w, "--hier", "chip_top")));
  ASSERT_EQ(chip.as_array().size(), 1u);
  EXPECT_EQ(chip.as_array()[0].at("name"), "chip_top");
  EXPECT_TRUE(chip.as_array()[0] == tops[0] || chip.as_array()[0] == tops[1]);
  EXPECT_EQ(views_answer(view_query(w, "--hier", "no_such_top")), "[]\n");

  // The node limit comes from --max-nodes.
  const json::value cut = json::parse(views_answer(view_query(w, "--hier", "chip_top", 3)));
  EXPECT_TRUE(any_truncated(cut)) << cut;
  EXPECT_NE(cut, chip);
}

// The multi-agent bench over the ALU testbench: its tests are
// alu_base_test and multi_test.
struct UvmBench {
  tlm::testing::TlmWorld fx{sources()};

  static std::vector<Source> sources() {
    using tlm::testing::read_fixture;
    using tlm::testing::tlm_fixture_text;
    std::vector<Source> out;
    for (const char* name : {"dut_pkg.sv", "bus_if.sv", "tb_pkg.sv"})
      out.push_back({"/ws/" + std::string(name), read_fixture(name)});
    for (const char* name : {"alu_cov.svh", "alu_pipe.svh", "multi_env.svh", "multi_test.svh"})
      out.push_back({"/ws/" + std::string(name), tlm_fixture_text(name), 0, false});
    out.push_back({"/ws/multi_tb_pkg.sv", tlm_fixture_text("multi_tb_pkg.sv")});
    return out;
  }
};

std::vector<std::string> views_lines(std::string_view text) {
  // A line feed ends a line and does not open a new one, so text that ends in one gives no empty
  // last line, and an empty text gives no lines, while an empty line in the middle is kept. With
  // no line feed left, `substr` takes the whole rest and the loop ends.
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    out.emplace_back(text.substr(0, feed));
    text = feed == std::string_view::npos ? std::string_view{} : text.substr(feed + 1);
  }
  return out;
}

TEST(CheckViewQueries, UvmTreeOfEveryTestOrOne) {
  UvmBench bench;
  const world::World& w = bench.fx.w;
  // The run time goes to the error stream, and it varies, so it is matched by a pattern. The
  // answer itself is free of it, which lets the two spellings for all tests be compared as exact
  // text below.
  const CheckRun every = view_query(w, "--uvm", "-");
  EXPECT_TRUE(std::regex_match(every.err, std::regex(R"(uvm: \d+ ms\n)"))) << every.err;
  const std::vector<std::string> lines = views_lines(views_answer(every));
  ASSERT_GT(lines.size(), 20u);
  EXPECT_EQ(lines[0], "tests: alu_base_test multi_test (configured: -)");
  EXPECT_EQ(lines[1], "uvm_test_top : alu_base_test [test]");
  EXPECT_EQ(lines[2], "  env : alu_env [env]");
  EXPECT_EQ(lines[3], "    agent : alu_agent [agent]");
  EXPECT_EQ(lines[4], "      mon : alu_monitor [monitor]");
  // A port shows its connection text after the kind.
  EXPECT_EQ(lines[5],
            "        ap : uvm_analysis_port [port] analysis port \u00B7 \u2192 env.sb.actual_fifo.analysis_export");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "uvm_test_top : multi_test [test]"), 1);
  EXPECT_EQ(views_answer(view_query(w, "--uvm", "")), views_answer(every));

  // One line comes before the tree, so the root of the named test is at index 1. The count of
  // roots shows that the tree of `alu_base_test` is not printed as well.
  const std::vector<std::string> one = views_lines(views_answer(view_query(w, "--uvm", "multi_test")));
  ASSERT_GT(one.size(), 2u);
  EXPECT_EQ(one[1], "uvm_test_top : multi_test [test]");
  EXPECT_EQ(std::count_if(one.begin(), one.end(), [](const std::string& l) { return l.starts_with("uvm_test_top"); }),
            1);
  // An unknown test: the tests line and no tree.
  EXPECT_EQ(views_answer(view_query(w, "--uvm", "no_such_test")), "tests: alu_base_test multi_test (configured: -)\n");
}

// A regression bench: one environment of `agents` agents (each with a
// driver, a monitor and a sequencer) under `tests` tests.
std::vector<Source> bulk_bench(int agents, int tests) {
  std::string tb =
      "package bulk_pkg;\n"
      "  import uvm_pkg::*;\n"
      "  `include \"uvm_macros.svh\"\n"
      "  class bulk_item extends uvm_sequence_item;\n"
      "    `uvm_object_utils(bulk_item)\n"
      "    function new(string name = \"bulk_item\"); super.new(name); endfunction\n"
      "  endclass\n"
      "  class bulk_driver extends uvm_driver #(bulk_item);\n"
      "    `uvm_component_utils(bulk_driver)\n"
      "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
      "  endclass\n"
      "  class bulk_monitor extends uvm_monitor;\n"
      "    `uvm_component_utils(bulk_monitor)\n"
      "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
      "  endclass\n"
      "  class bulk_agent extends uvm_agent;\n"
      "    `uvm_component_utils(bulk_agent)\n"
      "    bulk_driver drv;\n"
      "    bulk_monitor mon;\n"
      "    uvm_sequencer #(bulk_item) sqr;\n"
      "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
      "    virtual function void build_phase(uvm_phase phase);\n"
      "      drv = bulk_driver::type_id::create(\"drv\", this);\n"
      "      mon = bulk_monitor::type_id::create(\"mon\", this);\n"
      "      sqr = uvm_sequencer #(bulk_item)::type_id::create(\"sqr\", this);\n"
      "    endfunction\n"
      "  endclass\n"
      "  class bulk_env extends uvm_env;\n"
      "    `uvm_component_utils(bulk_env)\n";
  std::string creations;
  // Each agent needs text in two places of the class: its field before the constructor and its
  // creation inside `build_phase`. One loop therefore writes the field straight into the package
  // and gathers the creation lines in `creations` until the function is opened.
  for (int k = 0; k < agents; ++k) {
    tb += "    bulk_agent port" + std::to_string(k) + ";\n";
    creations += "      port" + std::to_string(k) + " = bulk_agent::type_id::create(\"port" + std::to_string(k) +
                 "\", this);\n";
  }
  tb += "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
        "    virtual function void build_phase(uvm_phase phase);\n" +
        creations +
        "    endfunction\n"
        "  endclass\n";
  for (int t = 0; t < tests; ++t) {
    // Numbering starts at 10, so up to 90 tests have two-digit numbers and their order by name is
    // the order of declaration. Thirty tests run from `bulk_test_10` to `bulk_test_39`, the names
    // the budget test expects first and last.
    const std::string name = "bulk_test_" + std::to_string(10 + t);
    tb += "  class " + name + " extends uvm_test;\n"
          "    `uvm_component_utils(" + name + ")\n"
          "    bulk_env env;\n"
          "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
          "    virtual function void build_phase(uvm_phase phase);\n"
          "      env = bulk_env::type_id::create(\"env\", this);\n"
          "    endfunction\n"
          "  endclass\n";
  }
  tb += "endpackage\n";
  const fs::path diagnostics = fs::path(ZANDREL_FIXTURES) / "diagnostics";
  return {{"/ws/tb/uvm_macros.svh", view_fixture(diagnostics / "uvm_macros.svh"), 0, false},
          {"/ws/tb/uvm_pkg.sv", view_fixture(diagnostics / "uvm_pkg.sv")},
          {"/ws/tb/bulk_pkg.sv", std::move(tb)}};
}

// Each tree has 242 nodes, so the thirty need 7260 and overrun the budget by 2260. All thirty
// roots must still be printed, and the last one must show that its tree lost nodes, or a cut bench
// would look like a small one.
TEST(CheckViewQueries, UvmTreeMarksTestsCutByTheNodeBudget) {
  Fixture f;
  // 30 tests of 1 + 1 + 60 * 4 nodes each: more than the 5000 that `--uvm`
  // models for all tests together.
  const world::World w = f.build(bulk_bench(60, 30));
  const std::vector<std::string> lines = views_lines(views_answer(view_query(w, "--uvm", "-")));
  ASSERT_GT(lines.size(), 30u);
  std::vector<std::string> roots;
  for (const std::string& line : lines)
    if (line.starts_with("uvm_test_top")) roots.push_back(line);
  ASSERT_EQ(roots.size(), 30u);
  // The first tests are whole and unmarked; the last ones are cut and say so.
  EXPECT_EQ(roots.front(), "uvm_test_top : bulk_test_10 [test]");
  EXPECT_EQ(roots.back(), "uvm_test_top : bulk_test_39 [test] ...");
  const auto first_cut = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.ends_with(" ...");
  });
  ASSERT_NE(first_cut, lines.end());
  // More than 1000 lines before the first mark means that at least four whole trees of 242 lines
  // come first. The budget is thus spent from the front and not divided evenly among the tests,
  // which would cut the very first tree.
  EXPECT_GT(first_cut - lines.begin(), 1000);
}

TEST(CheckViewQueries, UvmHintWhenTheLibraryIsMissing) {
  Fixture f;
  const world::World w = f.build({{"/ws/tb/smoke_test.sv",
                                   "class smoke_env extends uvm_env;\nendclass\n"
                                   "class smoke_test extends uvm_test;\n  smoke_env env;\nendclass\n"}});
  // No source declares `uvm_env` or `uvm_test`, so no test is listed and no tree follows. The hint
  // still counts both classes by what they extend, which gives its 2, and it is the only line
  // besides the header.
  const std::vector<std::string> lines = views_lines(views_answer(view_query(w, "--uvm", "-")));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "tests:  (configured: -)");
  EXPECT_TRUE(lines[1].starts_with("No UVM test found: 2 classes extend")) << lines[1];
  // Without test classes `--uvm-tests` prints nothing, on either stream.
  const CheckRun none = view_query(w, "--uvm-tests", "-");
  EXPECT_EQ(views_answer(none), "");
  EXPECT_EQ(none.err, "");
}

TEST(CheckViewQueries, UvmTestsWithObjectsOnlyForTheExactValue) {
  UvmBench bench;
  const world::World& w = bench.fx.w;
  const CheckRun objects = view_query(w, "--uvm-tests", "objects");
  const std::regex per_test(R"(uvm-tests: alu_base_test \d+ ms\nuvm-tests: multi_test \d+ ms\n)");
  EXPECT_TRUE(std::regex_match(objects.err, per_test))
      << objects.err;
  const std::vector<std::string> with = views_lines(views_answer(objects));
  // The objects the base test makes, below its root; no connection texts.
  EXPECT_NE(std::find(with.begin(), with.end(), "  cfg : alu_config [object]"), with.end());
  EXPECT_NE(std::find(with.begin(), with.end(), "  seq : alu_burst_seq [sequence]"), with.end());
  EXPECT_NE(std::find(with.begin(), with.end(), "        ap : uvm_analysis_port [port]"), with.end());

  const std::string plain = views_answer(view_query(w, "--uvm-tests", "-"));
  EXPECT_EQ(plain.find("[object]"), std::string::npos);
  // `views_lines` has one entry for each line feed, so the two texts may differ by exactly two
  // lines, the `cfg` and `seq` found above. `ssize` keeps both sides of the comparison signed.
  EXPECT_EQ(std::count(plain.begin(), plain.end(), '\n') + 2, std::ssize(with));
  // Near misses count like any other value: the empty text, the singular, a capital letter and a
  // trailing blank all give the list without objects.
  for (const std::string_view value : {"", "object", "Objects", "objects "})
    EXPECT_EQ(views_answer(view_query(w, "--uvm-tests", value)), plain) << value;
}

// The generated SoC register package: block ral_block_soc holding the
// blocks ral_block_dma and ral_block_uart.
world::World soc_world(Fixture& f) {
  const fs::path soc = fs::path(ZANDREL_FIXTURES) / "registers" / "soc";
  std::vector<Source> sources = {{"/ws/soc/uvm_macros.svh",
                                  view_fixture(fs::path(ZANDREL_FIXTURES) / "diagnostics" / "uvm_macros.svh"), 0,
                                  false}};
  for (const char* header :
       {"soc_ral_defines.svh", "soc_ral_regs.svh", "soc_ral_dma.svh", "soc_ral_uart.svh", "soc_ral_top.svh"})
    sources.push_back({std::string("/ws/soc/") + header, view_fixture(soc / header), 0, false});
  for (const char* unit : {"uvm_pkg.sv", "soc_ral_pkg.sv"})
    sources.push_back({std::string("/ws/soc/") + unit, view_fixture(soc / unit)});
  return f.build(sources);
}

// The build time of each summary line written "{time}".
std::string without_durations(const std::string& text) {
  // The second group is the character after the time, put back by `$2`: a line feed normally, a
  // comma when the cut notice follows. So `; 1.5ms` at a line end becomes `; {time}`. The micro
  // sign is two bytes in UTF-8, so the pattern spells out both.
  return std::regex_replace(text, std::regex(R"(; [0-9.]+(s|ms|\xC2\xB5s|ns)(\n|,))"), "; {time}$2");
}

TEST(CheckViewQueries, RegisterSummaryPerBlockClass) {
  Fixture f;
  const world::World w = soc_world(f);
  const std::string every = without_durations(views_answer(view_query(w, "--registers", "*")));
  // The SoC line takes in its sub-blocks: itself with the DMA and the UART makes 3 blocks, their 9
  // and 3 registers make 12, and their 9 and 5 fields make 14. Entries are counted over the tree
  // of maps, so 15 of them beside 12 registers is no contradiction.
  EXPECT_EQ(every,
            "ral_block_dma: 1 blocks, 1 maps, 9 registers (9 entries in maps, 9 with an address), 9 fields; {time}\n"
            "ral_block_soc: 3 blocks, 4 maps, 12 registers (15 entries in maps, 15 with an address), 14 fields; "
            "{time}\n"
            "ral_block_uart: 1 blocks, 1 maps, 3 registers (3 entries in maps, 3 with an address), 5 fields; {time}\n");
  EXPECT_EQ(without_durations(views_answer(view_query(w, "--registers", ""))), every);
  EXPECT_EQ(without_durations(views_answer(view_query(w, "--registers", "ral_block_uart"))),
            views_lines(every)[2] + "\n");
  // The `*` stands for the whole list and is no pattern inside a name, and a name must match in
  // case as well, so these values print the header and nothing below it.
  for (const std::string_view value : {"no_such_block", "ral_block_*", "RAL_BLOCK_SOC"})
    EXPECT_EQ(views_answer(view_query(w, "--registers", value)), "") << value;
}

TEST(CheckViewQueries, RegisterTreeOfTheNamedOrFirstTopBlock) {
  Fixture f;
  const world::World w = soc_world(f);
  const std::string top = views_answer(view_query(w, "--regtree", "ral_block_soc"));
  const std::vector<std::string> lines = views_lines(top);
  ASSERT_EQ(lines.size(), 60u);
  EXPECT_EQ(lines[0], "{");
  EXPECT_EQ(lines[1], "  \"name\": \"ral_block_soc\",");
  // The printed lines are those of the whole tree's text, in order, without
  // its location lines.
  const std::string whole = "\n" + view_fixture(fs::path(ZANDREL_FIXTURES) / "registers" / "soc" / "regtree.json");
  // Each line is looked up between two line feeds, so a part of a longer line does not match; the
  // line feed put before `whole` lets its first line match too.
  std::size_t at = 0;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("uri"), std::string::npos) << line;
    at = whole.find("\n" + line + "\n", at);
    ASSERT_NE(at, std::string::npos) << line;
    // One step past the leading line feed is enough: a repeated line such as a closing bracket
    // must then be found at a later place, while the line feed at the end of this match stays free
    // to be the leading one of the next.
    ++at;
  }
  // A name no class has falls back to the first top block.
  EXPECT_EQ(views_answer(view_query(w, "--regtree", "no_such_block")), top);
  EXPECT_EQ(views_answer(view_query(w, "--regtree", "-")), top);
  // A sub-block can be asked for by its class.
  EXPECT_EQ(views_lines(views_answer(view_query(w, "--regtree", "ral_block_uart")))[1],
            "  \"name\": \"ral_block_uart\",");

  // Without register block classes nothing is printed.
  Fixture chip;
  EXPECT_EQ(views_answer(view_query(chip.build(chip_sources()), "--regtree", "-")), "");
}

TEST(CheckViewQueries, SmallRegisterTreePrintedWhole) {
  const fs::path periph = fs::path(ZANDREL_FIXTURES) / "registers" / "periph";
  Fixture f;
  const world::World w = f.build({
      {"/ws/ral/uvm_macros.svh", view_fixture(fs::path(ZANDREL_FIXTURES) / "diagnostics" / "uvm_macros.svh"), 0,
       false},
      {"/ws/ral/periph_regs.svh", view_fixture(periph / "periph_regs.svh"), 0, false},
      {"/ws/ral/periph_block.svh", view_fixture(periph / "periph_block.svh"), 0, false},
      {"/ws/ral/uvm_pkg.sv", view_fixture(fs::path(ZANDREL_FIXTURES) / "registers" / "soc" / "uvm_pkg.sv")},
      {"/ws/ral/periph_ral_pkg.sv", view_fixture(periph / "periph_ral_pkg.sv")},
  });
  // This block is small enough to stay under sixty lines, so the limit plays no part and the
  // effect of dropping the location lines can be seen by itself, up to the closing bracket of the
  // root.
  const std::string tree = views_answer(view_query(w, "--regtree", "periph_sec_block"));
  const std::vector<std::string> lines = views_lines(tree);
  ASSERT_LT(lines.size(), 60u);
  EXPECT_EQ(lines[1], "  \"name\": \"periph_sec_block\",");
  EXPECT_EQ(lines.back(), "}");
  EXPECT_EQ(tree.find("uri"), std::string::npos);
  // Every "{" the tree opens is closed again: nothing but location lines
  // were left out.
  EXPECT_EQ(std::count(tree.begin(), tree.end(), '{'), std::count(tree.begin(), tree.end(), '}'));
}

// ---- The whole command over the example and fixture folders ----

TEST(CheckViewGolden, FifoExampleHierarchyAndTestbench) {
  const std::string root = fs::canonical(ZANDREL_FIXTURES "/../../examples/fifo").string();
  const CheckRun run = run_check({root, "-q", "--hier", "-", "--uvm", "-", "--uvm-tests", "-"});
  EXPECT_EQ(run.code, 0) << run.err;
  // The example's own test library is no UVM: no test, and no hint.
  EXPECT_EQ(with_root_placeholder(run.out, "file://" + root, "$ROOT_URL"),
            "== --hier -\n" + fixture_text("check/golden/fifo_design_hierarchy.json") +
                "== --uvm -\ntests:  (configured: -)\n== --uvm-tests -\n");
  // The leading line feed in the pattern asks for other output before the timing line on the error
  // stream. The `uvm-tests:` time is printed once for each test, so an example without tests has
  // none.
  EXPECT_TRUE(std::regex_search(run.err, std::regex(R"(\nuvm: \d+ ms\n)"))) << run.err;
  EXPECT_EQ(run.err.find("uvm-tests:"), std::string::npos) << run.err;
}

// A parameterised CPU top configured through defines: every parameter has
// a value, exactly the chosen register file is instantiated, and no
// procedural block makes a node.
TEST(CheckViewGolden, ParameterisedCpuTopHierarchy) {
  const std::string root = fs::canonical(ZANDREL_FIXTURES "/check/cpu_top").string();
  const CheckRun run = run_check({root, "-q", "--hier", "-"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(with_root_placeholder(run.out, "file://" + root, "$ROOT_URL"),
            "== --hier -\n" + fixture_text("check/golden/cpu_top_hierarchy.json"));
}

TEST(CheckViewGolden, RegisterFixtureFolder) {
  const std::string root = fs::canonical(ZANDREL_FIXTURES "/registers").string();
  // The empty value for `--regtree` names no class and so falls back to the first top block, while
  // the last query names the SoC block outright. The golden text covers the answers to all three
  // queries in this order.
  const CheckRun run = run_check({root, "-q", "--registers", "*", "--regtree", "", "--regtree", "ral_block_soc"});
  // The folder's packages include a UVM macro file it does not hold: errors,
  // but every register model still builds.
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_EQ(without_durations(run.out), fixture_text("check/golden/registers_views.txt"));
}

}  // namespace
}  // namespace zandrel::check
