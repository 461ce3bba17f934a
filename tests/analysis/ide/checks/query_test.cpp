// The checks query: assertion roles, default clocking and disable counts,
// helpers with their merge and depth rules, labels and macro excerpts,
// connections to instance ports (named, expression, ".*", bind, macro lists)
// and covergroup arguments, the answer's order, and the bus interface of the
// UVM fixture end to end.
#include "analysis/ide/checks/query.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analysis/ide/loaded_folder.h"
#include "analysis/ide/nav/bind_fixture.h"
#include "analysis/resolve/fixture.h"
#include "analysis/ide/diagnostics/fixture.h"

namespace zandrel::checks {
namespace {

using diagnostics::testing::Fixture;
using diagnostics::testing::Source;

// Asks checks_at about the place of a signal's name and compares the tree of check nodes it
// returns with strings. describe() flattens a node, its children and its notes into one string,
// using join() for the roles. Small projects are built in memory, and the bind and UVM tests use
// prepared fixtures. Two results must be kept apart: an empty optional means that the name is not
// something to ask about, while an answer without hits means a declaration that no check uses.
std::string join(const std::vector<std::string_view>& texts) {
  std::string out;
  for (const std::string_view t : texts) out += (out.empty() ? "" : ",") + std::string(t);
  return out;
}

// "kind/group/form/[roles]/label" with " {children}" and " !notes" when present.
std::string describe(const CheckNode& n) {
  // A missing form or label is written as "-", so the number of slash-separated parts stays the
  // same: a sequence without a form reads "sequence/helpers/-/[checked]/s_busy".
  std::string out = std::string(n.kind) + "/" + std::string(n.group) + "/" + std::string(n.form.value_or("-")) +
                    "/[" + join(n.roles) + "]/" + n.label.value_or("-");
  // Children are written before the notes, so a note after the closing brace belongs to this node,
  // and a note inside the braces belongs to a child.
  if (!n.children.empty()) {
    out += " {";
    for (std::size_t i = 0; i < n.children.size(); ++i) out += (i ? "; " : "") + describe(n.children[i]);
    out += "}";
  }
  for (const std::string& note : n.notes) out += " !" + note;
  return out;
}

// Gives one string per top-level node; deeper nodes are inside the string of their parent. The
// order of the answer is kept, so comparing the lists checks it as well.
std::vector<std::string> describe(const std::vector<CheckNode>& nodes) {
  std::vector<std::string> out;
  for (const CheckNode& n : nodes) out.push_back(describe(n));
  return out;
}

struct ChecksQuery : ::testing::Test {
  Fixture f;
  world::World w;

  // Replaces the whole world, so a test calls this before its first query.
  void load(std::vector<Source> sources) { w = f.build(std::move(sources)); }
  // Uses the first match of the needle. The needles therefore carry some of the text that follows
  // the name, as in "req, output", to land on the declaration in the port list and not on a later
  // use.
  std::optional<ChecksResult> query(std::string_view path, std::string_view needle, std::uint32_t delta = 0) {
    const std::string& text = *world::source_file(w, f.file(path))->text;
    const std::size_t found = text.find(needle);
    EXPECT_NE(found, std::string::npos) << needle;
    return checks_at(w, f.file(path), static_cast<std::uint32_t>(found) + delta);
  }
  std::vector<std::string> nodes(std::string_view path, std::string_view needle, std::uint32_t delta = 0) {
    const auto answer = query(path, needle, delta);
    EXPECT_TRUE(answer) << needle;
    // The failed expectation above does not stop the test, so an empty answer becomes an empty
    // list here instead of being dereferenced.
    return answer ? describe(answer->hits) : std::vector<std::string>{};
  }
};

// Covers the three assertion forms: a1 and a2 are concurrent, im is immediate and df, with final,
// is deferred. In a2 the signal clk is both the clock and part of the checked expression, so one
// node has to carry two roles.
constexpr const char* kArbiter =
    "module arbiter (input logic clk, input logic rst, input logic req, output logic ack);\n"
    "  a1: assert property (@(posedge clk) disable iff (rst) req |-> ack);\n"
    "  a2: assert property (@(posedge clk) clk |-> ##1 ack);\n"
    "  always_comb begin\n"
    "    im: assert (req || !ack);\n"
    "    df: assert final (ack);\n"
    "  end\n"
    "endmodule\n";

TEST_F(ChecksQuery, AssertionRolesAndForms) {
  load({{"/ws/arbiter.sv", kArbiter}});
  EXPECT_EQ(nodes("/ws/arbiter.sv", "clk, input logic rst"),
            (std::vector<std::string>{"assert/checks/concurrent/[clock]/a1", "assert/checks/concurrent/[clock,checked]/a2"}));
  EXPECT_EQ(nodes("/ws/arbiter.sv", "rst, input"), (std::vector<std::string>{"assert/checks/concurrent/[reset]/a1"}));
  EXPECT_EQ(nodes("/ws/arbiter.sv", "req, output"),
            (std::vector<std::string>{"assert/checks/concurrent/[checked]/a1", "assert/checks/immediate/[checked]/im"}));
  // ack is used by all four assertions, so this one query shows the three forms side by side, in
  // the order of the source.
  EXPECT_EQ(nodes("/ws/arbiter.sv", "ack);\n  a1"),
            (std::vector<std::string>{"assert/checks/concurrent/[checked]/a1", "assert/checks/concurrent/[checked]/a2",
                                      "assert/checks/immediate/[checked]/im", "assert/checks/deferred/[checked]/df"}));
  const auto answer = query("/ws/arbiter.sv", "clk, input logic rst");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->target.name, "clk");
  EXPECT_EQ(answer->target.kind, "port of arbiter");
  EXPECT_TRUE(answer->limits.empty());
  // The excerpt runs from the label to the closing parenthesis and leaves out the semicolon.
  EXPECT_EQ(answer->hits[0].detail, "a1: assert property (@(posedge clk) disable iff (rst) req |-> ack)");
  // Lines count from zero: a1 is on the second line of the text.
  EXPECT_EQ(answer->hits[0].line, 1u);
}

TEST_F(ChecksQuery, DefaultClockingCountsAssertionsWithoutTheirOwnClock) {
  // Writes a module with the given number of assertions that name no clock, plus one, own, that
  // does. own must never be part of the count, since it does not depend on the default clocking.
  const auto module = [](int assertions, bool with_default) {
    std::string text =
        "module mon (input logic clk, input logic rst_n, input logic a, input logic b);\n"
        "  clocking cb @(posedge clk);\n"
        "    input a, b;\n"
        "  endclocking\n";
    // The clocking block itself is always present; only this line makes it the default. Without it
    // cb gives no node, although its event uses clk.
    if (with_default) text += "  default clocking cb;\n";
    for (int i = 0; i < assertions; ++i) text += "  p" + std::to_string(i) + ": assert property (a |-> b);\n";
    text += "  own: assert property (@(posedge clk) a);\n";
    return text + "endmodule\n";
  };
  struct Case {
    int assertions;
    bool with_default;
    std::vector<std::string> nodes;
  };
  // The cases with 3 and 1 also check the plural and the singular wording of the note. The last
  // case has the same three assertions but no default clocking, which leaves only own.
  const Case cases[] = {
      {3, true,
       {"assert/checks/concurrent/[clock]/own",
        "default clocking/checks/-/[clock]/cb !applies to 3 concurrent assertions without their own clock"}},
      {1, true,
       {"assert/checks/concurrent/[clock]/own",
        "default clocking/checks/-/[clock]/cb !applies to 1 concurrent assertion without their own clock"}},
      {3, false, {"assert/checks/concurrent/[clock]/own"}},
  };
  for (const Case& c : cases) {
    // Each case gets its own fixture, because all of them put different text under the same path.
    Fixture g;
    const world::World lw = g.build({{"/ws/mon.sv", module(c.assertions, c.with_default)}});
    const std::string& text = *world::source_file(lw, g.file("/ws/mon.sv"))->text;
    const auto answer = checks_at(lw, g.file("/ws/mon.sv"), static_cast<std::uint32_t>(text.find("clk")));
    ASSERT_TRUE(answer);
    auto got = describe(answer->hits);
    // The expected lists are in alphabetical order, so the answer is sorted first; this test does
    // not check the order of the nodes.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.nodes) << c.assertions << " " << c.with_default;
  }
}

// Holds two chains and two loose ends. idle is used by busy, then s_busy, p1, p2 and a_p2, which
// is longer than the search follows. gnt is used by s_twice, then p_gnt, which is both asserted
// and covered. spare is used by a let and a property that nothing refers to.
constexpr const char* kHelpers =
    "module helpers (input logic clk, input logic req, input logic gnt, input logic idle, input logic spare);\n"
    "  let busy = req && !idle;\n"
    "  let unused_let = spare;\n"
    "  sequence s_busy;\n"
    "    busy ##1 busy;\n"
    "  endsequence\n"
    "  property p1;\n"
    "    @(posedge clk) s_busy;\n"
    "  endproperty\n"
    "  property p2;\n"
    "    p1;\n"
    "  endproperty\n"
    "  a_p2: assert property (p2);\n"
    "  sequence s_twice;\n"
    "    gnt ##1 gnt;\n"
    "  endsequence\n"
    "  property p_gnt;\n"
    "    @(posedge clk) req |-> s_twice;\n"
    "  endproperty\n"
    "  a_gnt: assert property (p_gnt);\n"
    "  c_gnt: cover property (p_gnt);\n"
    "  property p_lonely;\n"
    "    @(posedge clk) spare;\n"
    "  endproperty\n"
    "endmodule\n";

// Helpers are followed upwards: the node of the helper that uses the signal is on top, and
// whatever uses that helper is below it, down to the assertions.
TEST_F(ChecksQuery, HelpersMergeAndStopAtTheDepthLimit) {
  load({{"/ws/helpers.sv", kHelpers}});
  // A property asserted twice: one node, both assertions below it. The
  // sequence that uses gnt twice is one node with its role once.
  EXPECT_EQ(nodes("/ws/helpers.sv", "gnt, input"),
            (std::vector<std::string>{
                "sequence/helpers/-/[checked]/s_twice {property/helpers/-/[checked]/p_gnt "
                "{assert/checks/concurrent/[checked]/a_gnt; cover/covers/concurrent/[checked]/c_gnt}}"}));
  // An unused property says so; an unused let gives no node.
  EXPECT_EQ(nodes("/ws/helpers.sv", "spare)"),
            (std::vector<std::string>{"property/helpers/-/[checked]/p_lonely !" + std::string(kDeclarationOnly)}));
  // let -> sequence -> p1 -> p2: p2's walk would run at depth 4.
  const auto deep = query("/ws/helpers.sv", "idle, input");
  ASSERT_TRUE(deep);
  EXPECT_EQ(describe(deep->hits),
            (std::vector<std::string>{"let/helpers/-/[checked]/busy {sequence/helpers/-/[checked]/s_busy "
                                      "{property/helpers/-/[checked]/p1 {property/helpers/-/[checked]/p2}}}"}));
  // The assertion a_p2 below p2 is missing from the tree above, and this limit is how the answer
  // tells the reader that it was cut short.
  EXPECT_EQ(deep->limits, (std::vector<std::string_view>{kLimitDepth}));
}

// The macro takes the label and the signal as arguments, so the assertion text exists only after
// expansion. The second call is long and has a run of spaces, to force both the cut and the
// joining of blanks. In the covergroup, one coverpoint has a label and one has none.
constexpr const char* kMacros =
    "`define CHECK_HIGH(name, sig) \\\n"
    "  name: assert property (@(posedge clk) sig)\n"
    "module covered (input logic clk, input logic [3:0] mode, input logic valid);\n"
    "  `CHECK_HIGH(a_valid, valid);\n"
    "  `CHECK_HIGH(a_long_name_for_the_valid_signal_check, valid &&      valid && valid && valid && valid && valid "
    "&& valid && valid && valid && valid && valid && valid && valid && valid && valid && valid && valid);\n"
    "  covergroup cg @(posedge clk);\n"
    "    coverpoint mode;\n"
    "    cp_mode: coverpoint mode { bins low = {[0:3]}; }\n"
    "  endgroup\n"
    "endmodule\n";

TEST_F(ChecksQuery, LabelsAndMacroExcerpts) {
  load({{"/ws/covered.sv", kMacros}});
  const auto mode = nodes("/ws/covered.sv", "mode, input");
  // A coverpoint without a label is named after its covergroup, "coverpoint of cg"; the other
  // keeps its own label.
  EXPECT_EQ(mode, (std::vector<std::string>{"coverpoint/coverage/-/[checked]/coverpoint of cg",
                                            "coverpoint/coverage/-/[checked]/cp_mode"}));
  const auto answer = query("/ws/covered.sv", "valid);\n  `CHECK");
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->hits.size(), 2u);
  // For an assertion made by a macro the detail shows the invocation as written in the source, not
  // the text it expands to.
  EXPECT_EQ(answer->hits[0].detail, "`CHECK_HIGH(a_valid, valid)");
  const std::string& cut = answer->hits[1].detail;
  EXPECT_EQ(cut.substr(0, 12), "`CHECK_HIGH(");
  // The ellipsis takes three bytes in UTF-8, so the last three bytes of the string are compared.
  EXPECT_EQ(cut.substr(cut.size() - 3), "\u2026");
  // The source has six spaces after the first && of this call; in the excerpt no two spaces may
  // stand together.
  EXPECT_EQ(cut.find("  "), std::string::npos);
  // 159 bytes of source text and the 3 bytes of the ellipsis: 160 characters to the reader, but
  // 162 by size().
  EXPECT_EQ(cut.size(), 159u + 3u);
}

TEST(ChecksExcerpt, BoundsAndWhitespace) {
  Fixture f;
  // Mixes spaces, a tab and a line break, and holds two letters of two bytes each, so that byte
  // offsets and characters differ.
  const std::string text = "a  \t b\n   c \u00e9t\u00e9 d";
  const world::World w = f.build({{"/ws/x.sv", text}});
  const FileId file = f.file("/ws/x.sv");
  const auto end = static_cast<std::uint32_t>(text.size());
  // Each run of blanks, the one with the line break included, becomes a single space, while the
  // accented letters are kept whole.
  EXPECT_EQ(source_excerpt(w, file, 0, end), "a b c \u00e9t\u00e9 d");
  // An empty range, a reversed one and one that ends a byte past the text all give an empty
  // string; no part of the range is used.
  EXPECT_EQ(source_excerpt(w, file, 3, 3), "");
  EXPECT_EQ(source_excerpt(w, file, 5, 3), "");
  EXPECT_EQ(source_excerpt(w, file, 0, end + 1), "");
  // Inside the two bytes of "é".
  EXPECT_EQ(source_excerpt(w, file, 0, static_cast<std::uint32_t>(text.find("\u00e9")) + 1), "");
}

// Only port a is asserted. Port b has no check, so a connection to b must give no node, and the
// cases below use it for that.
constexpr const char* kChecker =
    "checker chk (input logic a, input logic b, input logic clk);\n"
    "  a_a: assert property (@(posedge clk) a);\n"
    "endchecker\n";

TEST_F(ChecksQuery, NamedConnections) {
  // A null detail marks the cases that expect no hit, where there is no excerpt to compare.
  struct Case {
    const char* connection;
    std::vector<std::string> nodes;
    const char* detail;
  };
  // What counts is how sig stands in the connection. Alone or with a part select it is connected
  // directly; inside sig + 1 it is connected with a note; as the index in x[sig] it only selects a
  // bit of x and gives no node. The positional "sig, x" reaches port a by its place, and its
  // detail is written in the named form.
  const Case cases[] = {
      {".a(sig), .b(x)", {"port/connections/-/[connection]/a of u_chk {assert/checks/concurrent/[checked]/a_a}"},
       "chk u_chk (.a(sig))"},
      {".a(sig + 1), .b(x)",
       {"port/connections/-/[connection]/a of u_chk {assert/checks/concurrent/[checked]/a_a} !connected in an "
        "expression"},
       "chk u_chk (.a(sig + 1))"},
      {".a(sig[1:0]), .b(x)",
       {"port/connections/-/[connection]/a of u_chk {assert/checks/concurrent/[checked]/a_a}"},
       "chk u_chk (.a(sig[1:0]))"},
      {".a(x[sig]), .b(x)", {}, nullptr},
      {".a(x), .b(sig)", {}, nullptr},
      {"sig, x", {"port/connections/-/[connection]/a of u_chk {assert/checks/concurrent/[checked]/a_a}"},
       "chk u_chk (.a(sig))"},
  };
  for (const Case& c : cases) {
    Fixture g;
    // sig and x are declared on lines of their own, so the search for "sig;" below finds the
    // declaration and not a connection.
    const std::string top = std::string("module top (input logic clk);\n  logic [3:0] sig;\n  logic [3:0] x;\n") +
                            "  chk u_chk (" + c.connection + ", .clk(clk));\nendmodule\n";
    const world::World lw = g.build({{"/ws/chk.sv", kChecker}, {"/ws/top.sv", top}});
    const std::string& text = *world::source_file(lw, g.file("/ws/top.sv"))->text;
    const auto answer = checks_at(lw, g.file("/ws/top.sv"), static_cast<std::uint32_t>(text.find("sig;")));
    ASSERT_TRUE(answer) << c.connection;
    EXPECT_EQ(describe(answer->hits), c.nodes) << c.connection;
    // The emptiness test is needed as well as the null test: a failed comparison above does not
    // stop the loop, and hits[0] must exist.
    if (c.detail && !answer->hits.empty()) {
      EXPECT_EQ(answer->hits[0].detail, c.detail) << c.connection;
    }
  }
}

TEST_F(ChecksQuery, WildcardBindAndMacroLists) {
  // The port sig has the same name as the signal in top, which is what lets .* connect the two.
  // Each of the ports sig and a has its own assertion, so the child node shows which port was
  // reached.
  const char* checker =
      "checker sig_chk (input logic sig, input logic a, input logic clk);\n"
      "  a_sig: assert property (@(posedge clk) sig);\n"
      "  a_a: assert property (@(posedge clk) a);\n"
      "endchecker\n";
  // These notes belong to the answer as a whole, unlike the notes of a single node, which
  // describe() writes into the string of that node.
  struct Case {
    const char* body;
    std::vector<std::string> nodes;
    std::vector<std::string> notes;
  };
  const std::string child = "{assert/checks/concurrent/[checked]/a_sig}";
  // With .* alone, sig reaches the port of its name. An explicit .sig(other) takes precedence over
  // the wildcard, so nothing is left for sig. With a macro in the list the whole instance is
  // passed over, even though .sig(sig) is written out beside it; the two instances try the macro
  // before and after that connection, and each one is named in a note.
  const Case cases[] = {
      {"  sig_chk u_chk (.*);\n", {"port/connections/-/[connection]/sig of u_chk (.*) " + child}, {}},
      {"  sig_chk u_chk (.*, .sig(other));\n", {}, {}},
      {"  `define CONN .a(sig)\n  sig_chk u_chk (`CONN, .sig(sig), .clk(clk));\n  sig_chk u2 (.sig(sig), "
       "`CONN, .clk(clk));\n",
       {},
       {"not followed: a macro in the port list of u_chk", "not followed: a macro in the port list of u2"}},
  };
  for (const Case& c : cases) {
    Fixture g;
    const std::string top = std::string("module top (input logic clk);\n  logic sig;\n  logic other;\n  logic a;\n") +
                            c.body + "endmodule\n";
    const world::World lw = g.build({{"/ws/chk.sv", checker}, {"/ws/top.sv", top}});
    const std::string& text = *world::source_file(lw, g.file("/ws/top.sv"))->text;
    const auto answer = checks_at(lw, g.file("/ws/top.sv"), static_cast<std::uint32_t>(text.find("sig;")));
    ASSERT_TRUE(answer) << c.body;
    EXPECT_EQ(describe(answer->hits), c.nodes) << c.body;
    EXPECT_EQ(answer->notes, c.notes) << c.body;
    if (!answer->hits.empty()) {
      EXPECT_EQ(answer->hits[0].detail, "sig_chk u_chk (.*)");
    }
  }
  {
    // The bind stands in a file of its own, and its sig is the signal of the target module top.
    // Port sig gets a constant here, so the only way from the signal is through port a, to a_a and
    // not to a_sig. The label carries "(bind)" to tell it from an instance written in the module.
    Fixture g;
    const world::World lw = g.build({{"/ws/chk.sv", checker},
                                     {"/ws/top.sv", "module top (input logic clk);\n  logic sig;\nendmodule\n"},
                                     {"/ws/binds.sv", "bind top sig_chk u_chk (.a(sig), .sig(1'b1), .clk(clk));\n"}});
    const std::string& text = *world::source_file(lw, g.file("/ws/top.sv"))->text;
    const auto answer = checks_at(lw, g.file("/ws/top.sv"), static_cast<std::uint32_t>(text.find("sig;")));
    ASSERT_TRUE(answer);
    EXPECT_EQ(describe(answer->hits), (std::vector<std::string>{"port/connections/-/[connection]/a of u_chk (bind) "
                                                                "{assert/checks/concurrent/[checked]/a_a}"}));
  }
}

// A bind's connection that names its target's signal through a
// hierarchical name leads to the bound checker's assertion.
using nav::testing::BindProject;

TEST_F(BindProject, ChecksThroughBindHierarchicalConnections) {
  const auto hits = [&](const char* path, const char* needle) {
    const auto answer = checks_at(w, f.file(path), at(path, needle));
    EXPECT_TRUE(answer) << needle;
    return answer ? describe(answer->hits) : std::vector<std::string>{};
  };
  // The checker is bound twice, as u_chk and u_chk_path, and each instance gives its own node,
  // although both lead to the assertion of the same name.
  EXPECT_EQ(hits("/ws/rtl/cs_registers.sv", "mip;"),
            (std::vector<std::string>{
                "port/connections/-/[connection]/mip of u_chk (bind) {assert/checks/concurrent/[checked]/a_mip_stable}",
                "port/connections/-/[connection]/mip of u_chk_path (bind) "
                "{assert/checks/concurrent/[checked]/a_mip_stable}"}));
  // The plain `.state(state)` of u_sva is found through its target, as before.
  EXPECT_EQ(hits("/ws/rtl/ctrl.sv", "state;"),
            (std::vector<std::string>{
                "port/connections/-/[connection]/st of u_chk (bind) {assert/checks/concurrent/[checked]/a_mip_stable}",
                "port/connections/-/[connection]/state of u_sva (bind) "
                "{property/helpers/-/[checked]/p_known {assert/checks/concurrent/[checked]/a_known}}",
                "port/connections/-/[connection]/st of u_chk_path (bind) "
                "{assert/checks/concurrent/[checked]/a_mip_stable}"}));
}

// The assertion and the coverpoints of cov_if, bound into core, check
// u_dec's signals through upward names.
using nav::testing::CoverageBindProject;

TEST_F(CoverageBindProject, ChecksOfTheBoundInterfaceThroughUpwardNames) {
  // cp_rd appears in both rows with a different role: rd_addr is the value it samples, while
  // instr_valid only gates the sampling. The assertion a_rd_known checks both signals and has the
  // same role in both rows.
  struct Row {
    const char* needle;
    std::vector<std::string> hits;
  } rows[] = {
      {"instr_valid;",
       {"assert/checks/concurrent/[checked]/a_rd_known", "coverpoint/coverage/-/[checked]/cp_valid",
        "coverpoint/coverage/-/[gate]/cp_rd"}},
      {"rd_addr;", {"assert/checks/concurrent/[checked]/a_rd_known", "coverpoint/coverage/-/[checked]/cp_rd"}},
  };
  for (const Row& row : rows) {
    const auto answer = checks_at(w, f.file("/ws/rtl/decoder.sv"), at("/ws/rtl/decoder.sv", row.needle));
    ASSERT_TRUE(answer) << row.needle;
    EXPECT_EQ(describe(answer->hits), row.hits) << row.needle;
  }
}

// A covergroup takes values at two places, and both are followed to the coverpoint that uses the
// formal. new(sig) fills y and leads to cp_y; h.sample(sig) fills x and leads to cp_x. The second
// call goes through a parameter h, so the covergroup has to be found from the type of the handle.
TEST_F(ChecksQuery, CovergroupArguments) {
  load({{"/ws/cov.sv",
         "class cov_collector;\n"
         "  covergroup cg_t (int y) with function sample(bit x);\n"
         "    cp_x: coverpoint x;\n"
         "    cp_y: coverpoint y;\n"
         "  endgroup\n"
         "  bit sig;\n"
         "  function new();\n"
         "    cg_t c = new(sig);\n"
         "  endfunction\n"
         "  function void write(cg_t h);\n"
         "    h.sample(sig);\n"
         "  endfunction\n"
         "endclass\n"}});
  EXPECT_EQ(nodes("/ws/cov.sv", "sig;"),
            (std::vector<std::string>{
                "argument/connections/-/[argument]/y of cg_t.new() {coverpoint/coverage/-/[checked]/cp_y}",
                "argument/connections/-/[argument]/x of cg_t.sample() {coverpoint/coverage/-/[checked]/cp_x}"}));
}

TEST_F(ChecksQuery, NoAnswerForDesignElementsAndSubroutines) {
  // arbiter is full of assertions, so a missing answer for its name cannot come from a lack of
  // checks.
  load({{"/ws/arbiter.sv", std::string(kArbiter) +
                               "class tracker;\n  function void f(); endfunction\n  task t(); endtask\nendclass\n"},
        {"/ws/use.sv", "module use_it;\n  tracker h;\n  initial begin h.f(); h.t(); end\n  arbiter u (.*);\nendmodule\n"}});
  // These are uses of a class, a function, a task and a module. The optional itself must be empty;
  // an answer with no hits would fail this test.
  for (const char* needle : {"tracker h", "f(); h", "t(); end", "arbiter u"})
    EXPECT_FALSE(query("/ws/use.sv", needle)) << needle;
}

TEST(ChecksOrder, GroupThenPlaceThenMade) {
  // Builds a node with only the fields that matter for sorting. The character is set together with
  // the line, so a node without a place has neither.
  const auto node = [](std::string_view group, std::optional<std::string> uri, std::optional<std::uint32_t> line,
                       std::string label) {
    CheckNode n;
    n.group = group;
    n.uri = std::move(uri);
    n.line = line;
    if (line) n.character = 0;
    n.label = std::move(label);
    return n;
  };
  // The list is out of order on purpose. a2 and a2bis share group, file and line, so only the
  // order in which they were made can separate them, and "none" has no place at all.
  std::vector<CheckNode> nodes = {node("connections", "file:///a", 1, "conn"), node("helpers", "file:///a", 1, "h"),
                                  node("checks", "file:///b", 1, "b1"),       node("checks", "file:///a", 9, "a9"),
                                  node("checks", std::nullopt, std::nullopt, "none"),
                                  node("checks", "file:///a", 2, "a2"),       node("coverage", "file:///a", 1, "cv"),
                                  node("covers", "file:///a", 1, "cover"),    node("checks", "file:///a", 2, "a2bis")};
  // Has to come before the sort, because index 1 means h only in the order written above.
  nodes[1].children = {node("checks", "file:///z", 1, "z"), node("checks", "file:///y", 1, "y")};
  sort_site_tree(nodes);
  std::vector<std::string> labels;
  for (const CheckNode& n : nodes) labels.push_back(*n.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"none", "a2", "a2bis", "a9", "b1", "cover", "cv", "h", "conn"}));
  // After the sort h is at index 7. Its children were given as z, y, so finding y first shows that
  // the sort goes into the children too.
  EXPECT_EQ(*nodes[7].children[0].label, "y");

  // Merging: same key adds the missing roles in order.
  std::vector<CheckNode> level;
  CheckNode a = node("checks", std::nullopt, std::nullopt, "a");
  a.roles = {"clock"};
  // b is a copy of a, so it has the same key and differs only in its roles.
  CheckNode b = a;
  b.roles = {"checked", "clock"};
  CheckNode c = a;
  // nth is part of the key: c equals a in everything else and must still become a node of its own.
  c.nth = 1;
  add_node(level, a);
  add_node(level, b);
  add_node(level, c);
  ASSERT_EQ(level.size(), 2u);
  // "clock" was already there and is not added again; "checked" is appended after it, although b
  // lists it first.
  EXPECT_EQ(level[0].roles, (std::vector<std::string_view>{"clock", "checked"}));
}

TEST(ChecksExample, BusInterface) {
  // canonical throws if the folder does not exist, so a wrong fixture path fails here and not in a
  // later lookup.
  const std::string root = std::filesystem::canonical(ZANDREL_FIXTURES "/uvm").string();
  auto store = std::make_shared<vfs::Vfs>();
  const world::World w = ide::testing::build_folder(root, store);
  // The lookup works only after build_folder has put the files into the store.
  const FileId bus = *store->lookup(root + "/bus_if.sv");
  const std::string& text = *world::source_file(w, bus)->text;
  const auto clk = checks_at(w, bus, static_cast<std::uint32_t>(text.find("clk, input logic rst_n")));
  ASSERT_TRUE(clk);
  const auto kinds = describe(clk->hits);
  // Compares the beginning of each string only, so the count in a note and anything after the
  // checked part may change without breaking the test. A failure prints the whole list.
  const auto has = [&](std::string_view prefix) {
    return std::any_of(kinds.begin(), kinds.end(), [&](const std::string& k) { return k.starts_with(prefix); });
  };
  EXPECT_TRUE(has("default clocking/checks/-/[clock]/mon_cb !applies to")) << ::testing::PrintToString(kinds);
  EXPECT_TRUE(has("property/helpers/-/[clock]/p_valid_stable {assert/checks/concurrent/[checked]/a_valid_stable}"))
      << ::testing::PrintToString(kinds);
  EXPECT_TRUE(has("property/helpers/-/[clock]/p_no_x {assert/checks/concurrent/[checked]/a_no_x_valid}"))
      << ::testing::PrintToString(kinds);
  // This loop would pass without running its check if there were no such node; the first has()
  // above makes sure that there is one. The line counts from zero.
  for (const CheckNode& n : clk->hits)
    if (n.kind == "default clocking") {
      EXPECT_EQ(n.line, static_cast<std::uint32_t>(21));
    }
  const auto rst = checks_at(w, bus, static_cast<std::uint32_t>(text.find("rst_n);")));
  ASSERT_TRUE(rst);
  const auto rst_kinds = describe(rst->hits);
  EXPECT_TRUE(std::any_of(rst_kinds.begin(), rst_kinds.end(),
                          [](const std::string& k) { return k.starts_with("default disable/checks/-/[reset]"); }))
      << ::testing::PrintToString(rst_kinds);
}

// Counts the nodes of a list with everything below them. For tb_top.clk that is "clk of bus" with
// nine nodes below it and "clk of u_dut" with four: 1 + 9 + 1 + 4 = 15, shown as "2/15".
std::size_t count_nodes(const std::vector<CheckNode>& nodes) {
  std::size_t n = nodes.size();
  for (const CheckNode& node : nodes) n += count_nodes(node.children);
  return n;
}

// Every named declaration of the interface and the top, as "parent.name",
// with its answer: "top/all" node counts, or "-" when the name is no
// searchable declaration. The counts follow from the fixtures by hand:
// - bus_if.clk: default clocking mon_cb (two concurrent assertions without a
//   clock: a_valid_stable and a_no_x_valid), the macro-made a_kind_known, the
//   cover c_handshake, the covergroup event of bus_pkg's cg_clocked through
//   vif.clk, the unused sequence s_stable, and the properties p_valid_stable
//   and p_no_x with one assertion each; the clocking block drv_cb has no
//   default clocking, and modport lists and the always block are no checks.
// - A clocking block's signal is a declaration of its own: only the
//   coverpoints on vif.mon_cb.valid and vif.mon_cb.ready use one; the block
//   mon_cb is named by both. A modport port answers as the interface signal
//   it names; an expression port (.word(data)) declares its own.
// - dut.clk reaches bus_checker's default clocking through both binds (the
//   named .clk(clk) and the .* of u_chk2); dut.bus through .valid(bus.valid)
//   and .ready(bus.ready) of the named bind, each to p_ready_follows and its
//   assertion; dut.rst_n meets no port of bus_checker.
// - tb_top.clk reaches bus_if.clk's seven nodes (nine with their children)
//   through "clk of bus", and dut.clk's four through "clk of u_dut";
//   tb_top.rst_n reaches bus_if.rst_n's three (four) through "rst_n of bus";
//   .rst_n of u_dut leads to a port without checks, which makes no node.
// - The named bind's bus.valid and bus.ready name the interface through
//   dut's port bus: bus_if.valid and bus_if.ready (and the modport's valid
//   and ready) each reach p_ready_follows and its assertion through them,
//   one node more at the top and three in all. Its plain clk is found
//   through the target (dut.clk above), never as tb_top's clk.
TEST(ChecksExample, NodeCountsOfEveryDeclaration) {
  const std::string root = std::filesystem::canonical(ZANDREL_FIXTURES "/uvm").string();
  auto store = std::make_shared<vfs::Vfs>();
  const world::World w = ide::testing::build_folder(root, store);
  // The key is the name of the parent and the name of the item, so the modport dut of bus_if and
  // the module dut share the prefix "dut."; their members have different names, which keeps the
  // rows apart. "0/0" is an answer without any checks and "-" is no answer.
  const std::map<std::string, std::string> expected = {
      // bus_if.sv
      {"$unit.$unit", "-"},
      {"$unit.bus_if", "-"},
      {"bus_if.WIDTH", "0/0"},
      {"bus_if.clk", "7/9"},
      {"bus_if.rst_n", "3/4"},
      {"bus_if.valid", "5/9"},
      {"bus_if.ready", "3/7"},
      {"bus_if.data", "3/4"},
      {"bus_if.kind", "1/1"},
      {"bus_if.drv_cb", "0/0"},
      {"drv_cb.valid", "0/0"},
      {"drv_cb.data", "0/0"},
      {"drv_cb.kind", "0/0"},
      {"drv_cb.ready", "0/0"},
      {"bus_if.mon_cb", "2/2"},
      {"mon_cb.valid", "2/2"},
      {"mon_cb.ready", "1/1"},
      {"mon_cb.data", "0/0"},
      {"mon_cb.kind", "0/0"},
      {"mon_cb.sampled_data", "0/0"},
      {"bus_if.drv", "-"},
      {"drv.drv_cb", "0/0"},
      {"drv.rst_n", "3/4"},
      {"drv.reset_bus", "-"},
      {"bus_if.mon", "-"},
      {"mon.mon_cb", "2/2"},
      {"mon.clk", "7/9"},
      {"mon.rst_n", "3/4"},
      {"bus_if.dut", "-"},
      {"dut.valid", "5/9"},
      {"dut.data", "3/4"},
      {"dut.kind", "1/1"},
      {"dut.ready", "3/7"},
      {"dut.word", "0/0"},
      {"bus_if.reset_bus", "-"},
      {"bus_if.s_handshake", "1/1"},
      {"s_handshake.max_wait", "0/0"},
      {"s_handshake.count", "1/2"},
      {"bus_if.s_stable", "0/0"},
      {"bus_if.p_valid_stable", "1/1"},
      {"bus_if.p_no_x", "1/1"},
      {"p_no_x.sig", "1/2"},
      {"bus_if.a_valid_stable", "-"},  // assertion labels
      {"bus_if.a_no_x_valid", "-"},
      {"bus_if.c_handshake", "-"},
      {"bus_if.a_kind_known", "-"},
      // tb_top.sv
      {"$unit.tb_cfg_pkg", "-"},
      {"tb_cfg_pkg.TIMEOUT", "0/0"},
      {"$unit.bus_checker", "-"},
      {"bus_checker.clk", "1/1"},
      {"bus_checker.valid", "1/2"},
      {"bus_checker.ready", "1/2"},
      {"bus_checker.cb", "0/0"},
      {"bus_checker.p_ready_follows", "1/1"},
      {"$unit.dut", "-"},
      {"dut.W", "0/0"},
      {"dut.clk", "2/4"},
      {"dut.rst_n", "0/0"},
      {"dut.bus", "2/6"},
      {"dut.regs", "0/0"},
      {"dut.sel", "0/0"},
      {"dut.g", "0/0"},
      {"dut.gen_regs", "-"},
      {"$unit.tb_top", "-"},
      {"tb_top.clk", "2/15"},
      {"tb_top.rst_n", "1/5"},
      {"tb_top.bus", "-"},
      {"tb_top.u_dut", "-"},
      {"tb_top.u_chk", "-"},
      {"tb_top.u_chk2", "-"},
  };
  std::map<std::string, std::string> found;
  for (const char* name : {"/bus_if.sv", "/tb_top.sv"}) {
    const FileId file = *store->lookup(root + name);
    for (const world::UnitId unit : world::units_of_file(w, file)) {
      const ast::Ast& ast = *world::unit(w, unit).ast;
      for (const ast::Item& item : ast.items) {
        // The tree of a unit can also hold items from files it includes. Their offsets belong to
        // another text, so asking about them with this file would hit a wrong place.
        if (item.name.empty() || item.name_span.file != file) continue;
        // An item without a parent, or below one without a name, is listed under "$unit". That is
        // also why the root item appears as "$unit.$unit".
        const std::string parent =
            item.has_parent() && !ast.items[item.parent].name.empty() ? std::string(ast.items[item.parent].name.view())
                                                                      : "$unit";
        const std::string key = parent + "." + std::string(item.name.view());
        // Declared outside the macro so that the result can be read after it. If checks_at throws,
        // the optional stays empty, and the key is reported as a failure and counted as "-".
        std::optional<ChecksResult> answer;
        EXPECT_NO_THROW(answer = checks_at(w, file, item.name_span.start)) << key;
        std::string counts = "-";
        if (answer) {
          // An answer cut short by a limit would make its counts meaningless, so no declaration of
          // the fixture may reach one.
          EXPECT_TRUE(answer->limits.empty()) << key;
          counts = std::to_string(answer->hits.size()) + "/" + std::to_string(count_nodes(answer->hits));
        }
        // emplace keeps the first entry of a key, so a name met again in another unit of the same
        // file does not replace the earlier result.
        found.emplace(key, counts);
      }
    }
  }
  // The two maps are compared in both directions. This loop finds rows whose declaration is gone
  // or whose counts differ; the one after it finds declarations without a row and prints their
  // counts, so a name added to the fixture cannot go unnoticed.
  for (const auto& [key, counts] : expected) {
    const auto it = found.find(key);
    if (it == found.end()) {
      ADD_FAILURE() << key << " is not declared in the fixture";
    } else {
      EXPECT_EQ(it->second, counts) << key;
    }
  }
  for (const auto& [key, counts] : found)
    if (!expected.contains(key)) ADD_FAILURE() << key << " answers " << counts << " and has no row";
}

}  // namespace
}  // namespace zandrel::checks
