// The check command's `--calls`, `--drivers`, `--loads` and `--checks`: the
// tree printers on hand-made results (every optional part present and
// absent), and the queries on the arbiter fixture (a task of a class
// included into a package, a register written in an always_ff block, and
// checks bound into the design).
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "analysis/ide/checks/query.h"
#include "analysis/ide/drivers/drivers.h"
#include "analysis/vfs/vfs.h"
#include "analysis/world/world.h"
#include "server/check/check.h"
#include "server/check/test_support.h"

namespace zandrel::check {
namespace {

// Builds a site from the fields the tests vary most. process, context, notes and children keep
// their defaults, so a test that wants those parts sets them afterwards. The line is counted from
// 0 and the printer adds one: 30 comes out as ":31".
drivers::AccessSite signal_test_site(std::string_view group, std::string label, std::optional<std::string> uri,
                              std::optional<std::uint32_t> line, std::string detail) {
  drivers::AccessSite site;
  site.group = group;
  site.label = std::move(label);
  site.uri = std::move(uri);
  site.line = line;
  site.detail = std::move(detail);
  return site;
}

TEST(CheckSignalPrintersTest, SiteLinesWithAndWithoutTheirParts) {
  // The URI has an escaped space in both its directory and its file name. The expected text keeps
  // only what follows the last "/", still escaped: "my%20fifo.sv".
  drivers::AccessSite full = signal_test_site("writes", "nonblocking", "file:///p/my%20dir/my%20fifo.sv", 30, "count <= '0;");
  full.process = "always_ff";
  full.context = "tb_top.dut";
  full.notes = {"reset branch", "cut"};
  drivers::AccessSite child = signal_test_site("writes", "blocking", std::nullopt, 4, "x = 1;");
  child.children.push_back(signal_test_site("reads", "port", "file:///p/a.sv", std::nullopt, "a(x)"));
  // push_back copies child, so its own "reads" entry has to be attached before this line; anything
  // added to child later would not reach the tree under full.
  full.children.push_back(child);
  // The second argument is the depth of the first site, at two spaces a level. Each child goes one
  // level deeper, and a detail line stands four spaces to the right of its site: at depth 1 the
  // site is indented by 2, its detail by 6 and its child by 4.
  EXPECT_EQ(access_site_text(full, 1),
            "  writes nonblocking in always_ff @tb_top.dut (reset branch; cut) | my%20fifo.sv:31\n"
            "      count <= '0;\n"
            // No URI: nothing between " | " and the line.
            "    writes blocking | :5\n"
            "        x = 1;\n"
            // No line: no colon.
            "      reads port | a.sv\n"
            "          a(x)\n");
  // A URL without "/" is its own file name.
  EXPECT_EQ(access_site_text(signal_test_site("other", "use", "untitled", 0, ""), 0), "other use | untitled:1\n    \n");
}

// Both summary printers take the elapsed milliseconds as an argument, so hand-made results give a
// fixed text. Limits and notes print as bracketed lists of quoted strings, with inner quotes
// escaped, and the entries below the summary start at depth 1.
TEST(CheckSignalPrintersTest, SummaryLinesQuoteLimitsAndNotes) {
  drivers::Accesses accesses;
  accesses.target.name = "count";
  accesses.target.kind = "variable";
  accesses.mode = "writes";
  accesses.limits = {"sites", "depth"};
  accesses.notes = {"a \"quoted\" note"};
  accesses.sites.push_back(signal_test_site("writes", "continuous", "file:///p/f.sv", 2, "assign count = 0;"));
  EXPECT_EQ(accesses_text(accesses, 7),
            "count (variable) writes: 1 sites, 7 ms, limits [\"sites\", \"depth\"], notes [\"a \\\"quoted\\\" note\"]\n"
            "  writes continuous | f.sv:3\n"
            "      assign count = 0;\n");

  // The checks printer differs from the site printer in its empty parts: a missing form still
  // leaves "[]" and a missing label becomes "-".
  checks::ChecksResult result;
  result.target.name = "gnt";
  result.target.kind = "port of arb";
  checks::CheckNode with_form;
  with_form.group = "assertions";
  with_form.kind = "assert";
  with_form.form = "concurrent";
  with_form.label = "a_onehot";
  with_form.uri = "file:///p/checks.sv";
  with_form.line = 13;
  with_form.detail = "a_onehot: assert property (p_onehot);";
  checks::CheckNode bare;
  bare.group = "helpers";
  bare.kind = "property";
  bare.notes = {"through p"};
  bare.detail = "property p;";
  // A nested node is not part of the count: the summary says "1 hits" although two nodes are
  // printed. The copy is taken here, so bare must be complete by now.
  with_form.children.push_back(bare);
  result.hits.push_back(with_form);
  EXPECT_EQ(checks_text(result, 0),
            "gnt (port of arb): 1 hits, 0 ms, limits [], notes []\n"
            "  assertions assert [concurrent] a_onehot | checks.sv:14\n"
            "      a_onehot: assert property (p_onehot);\n"
            // No form, no label, no URI, no line.
            "    helpers property [] - (through p) | \n"
            "        property p;\n");
}

// The arbiter fixture, built once for the query tests below.
class CheckSignalQueriesTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. A failed ASSERT_TRUE returns from this function
  // at once and leaves world_ null, which the delete in TearDownTestSuite accepts.
  static void SetUpTestSuite() {
    root_ = std::filesystem::canonical(ZANDREL_FIXTURES "/check/arbiter").string();
    auto load = load_project("check", root_, std::nullopt, {}, stderr);
    ASSERT_TRUE(load);
    // The suite owns this world through a raw pointer, released in TearDownTestSuite. The tests
    // all query the same object, so none of them should change it.
    world_ = new world::World(world::build_uncancellable(std::make_shared<vfs::Vfs>(), load->project));
  }
  static void TearDownTestSuite() {
    delete world_;
    world_ = nullptr;
  }

  // The answer after the header, with the milliseconds written as "{ms}".
  static std::string answer(std::string_view option, const std::string& relative_position) {
    // The position is path:line:column below the fixture root, with line and column counted from 1
    // as in the printed answers.
    const std::string value = root_ + "/" + relative_position;
    std::string text = query_output(*world_, option, value);
    const std::string header = fmt::format("== {} {}\n", option, value);
    // An ASSERT macro can't be used in a function that returns a value, so a wrong header is
    // reported and the code carries on; the erase below then cuts the same number of characters
    // anyway.
    EXPECT_TRUE(text.starts_with(header)) << text;
    text.erase(0, header.size());
    // The pattern needs the comma on both sides, so it matches the time in a summary such as "2
    // sites, 7 ms, limits" and leaves answers without one, like those of --calls, as they are.
    return std::regex_replace(with_root_placeholder(text, root_, "$ROOT"), std::regex(R"(, \d+ ms,)"), ", {ms} ms,");
  }

  static inline std::string root_;
  static inline world::World* world_ = nullptr;
};

// "<-" lines name callers with the file and lines of their calls; "->" lines name callees with
// just the lines inside the queried body. The first two cases show one relation from both ends:
// run calls drive_one at 8 and 9, and drive_one lists run with the same "8,9".
TEST_F(CheckSignalQueriesTest, CallsOfClassTasksAndModuleFunctions) {
  const std::pair<std::pair<std::string_view, std::string>, std::string> cases[] = {
      // A task with a caller in a module and two callees, one called twice.
      {{"--calls", "tb/arb_driver.svh:6:8"},
       "arb_pkg::arb_driver::run\n"
       "  <- arb_tb (module) $ROOT/tb/arb_tb.sv:22\n"
       "  -> reset (task arb_pkg::arb_driver) at 7\n"
       "  -> drive_one (task arb_pkg::arb_driver) at 8,9\n"},
      // Call sites of one caller joined by ",".
      {{"--calls", "tb/arb_driver.svh:18:8"},
       "arb_pkg::arb_driver::drive_one\n"
       "  <- run (task arb_pkg::arb_driver) $ROOT/tb/arb_driver.svh:8,9\n"},
      {{"--calls", "rtl/arb.sv:12:36"}, "arb::pick\n  <- arb (module) $ROOT/rtl/arb.sv:24\n"},
      // A class field and a keyword are no callables.
      {{"--calls", "tb/arb_driver.svh:3:8"}, "not a function or task\n"},
      {{"--calls", "rtl/arb.sv:2:1"}, "not a function or task\n"},
  };
  for (const auto& [query, want] : cases) EXPECT_EQ(answer(query.first, query.second), want) << query.second;
}

TEST_F(CheckSignalQueriesTest, WritesAndReadsOfAPortThroughABind) {
  EXPECT_EQ(answer("--drivers", "rtl/arb.sv:8:24"),
            "gnt (port of arb) writes: 2 sites, {ms} ms, limits [], notes []\n"
            "  writes nonblocking in always_ff | arb.sv:21\n"
            "      gnt  <= '0;\n"
            "  writes nonblocking in always_ff | arb.sv:24\n"
            "      gnt  <= pick(req, last);\n");
  // The reads follow the bound checker's ".*" connection one level down.
  EXPECT_EQ(answer("--loads", "rtl/arb.sv:8:24"),
            "gnt (port of arb) reads: 5 sites, {ms} ms, limits [], notes []\n"
            "  reads read in always_ff | arb.sv:25\n"
            "      if (|gnt) last <= gnt;\n"
            "  reads read in always_ff | arb.sv:25\n"
            "      if (|gnt) last <= gnt;\n"
            "  reads read | arb.sv:31\n"
            "      assign idle = !req[g] && !gnt[g];\n"
            "  connections gnt of u_checks (bind) (.*) (input) | arb_checks.sv:19\n"
            "      bind arb arb_checks #(.N(N)) u_checks (.*);\n"
            "    reads argument of $onehot0 @u_checks | arb_checks.sv:11\n"
            "        @(posedge clk) disable iff (!rst_n) $onehot0(gnt);\n"
            "    reads read @u_checks | arb_checks.sv:15\n"
            "        a_granted_was_requested: assert property (@(posedge clk) disable iff (!rst_n) |gnt |-> "
            "$past(|req));\n"
            "  connections gnt of dut in arb_tb (connected to an expression: bus.gnt) | arb_tb.sv:10\n"
            "      arb #(.N(4)) dut (\n");
  EXPECT_EQ(answer("--drivers", "rtl/arb.sv:2:1"), "no signal\n");
  EXPECT_EQ(answer("--loads", "rtl/arb.sv:2:1"), "no signal\n");
}

// A check that names the signal itself sits directly under the connection. One that reaches it
// through a property sits under that property: a_onehot mentions only p_onehot, whose body reads
// gnt, so it is one level deeper.
TEST_F(CheckSignalQueriesTest, ChecksThroughABoundCheckerAndAProperty) {
  EXPECT_EQ(answer("--checks", "rtl/arb.sv:8:24"),
            "gnt (port of arb): 1 hits, {ms} ms, limits [], notes []\n"
            "  connections port [] gnt of u_checks (bind) | arb_checks.sv:19\n"
            "      arb_checks u_checks (.*)\n"
            "    checks assert [concurrent] a_granted_was_requested | arb_checks.sv:15\n"
            "        a_granted_was_requested: assert property (@(posedge clk) disable iff (!rst_n) |gnt |-> "
            "$past(|req))\n"
            "    helpers property [] p_onehot | arb_checks.sv:10\n"
            "        property p_onehot; @(posedge clk) disable iff (!rst_n) $onehot0(gnt); endproperty\n"
            "      checks assert [concurrent] a_onehot | arb_checks.sv:14\n"
            "          a_onehot: assert property (p_onehot)\n");
  // a_granted_was_requested reads both gnt and req and so appears in both answers, while p_onehot
  // has no req in it and drops out here.
  EXPECT_EQ(answer("--checks", "rtl/arb.sv:7:24"),
            "req (port of arb): 1 hits, {ms} ms, limits [], notes []\n"
            "  connections port [] req of u_checks (bind) | arb_checks.sv:19\n"
            "      arb_checks u_checks (.*)\n"
            "    checks assert [concurrent] a_granted_was_requested | arb_checks.sv:15\n"
            "        a_granted_was_requested: assert property (@(posedge clk) disable iff (!rst_n) |gnt |-> "
            "$past(|req))\n"
            "    covers cover [concurrent] c_all_requested | arb_checks.sv:16\n"
            "        c_all_requested: cover property (@(posedge clk) &req)\n");
  // A signal that no check reaches still gets its summary line with 0 hits, unlike a position
  // without a declaration, which gets only a message.
  EXPECT_EQ(answer("--checks", "rtl/arb.sv:10:17"), "last (variable): 0 hits, {ms} ms, limits [], notes []\n");
  EXPECT_EQ(answer("--checks", "rtl/arb.sv:2:1"), "no searchable declaration\n");
}

}  // namespace
}  // namespace zandrel::check
