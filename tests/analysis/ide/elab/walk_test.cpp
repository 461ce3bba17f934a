// The instance walk from a top: every instance reached with its path, its
// parameter environment and whether every generate decision on the way was
// determined; recursion, depth and bind directives.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "analysis/ide/elab/elab.h"
#include "analysis/ide/elab/world.h"
#include "analysis/ide/loaded_folder.h"

#include "../../../../bench/synthetic_project.h"

namespace zandrel::elab {
namespace {

// Runs the instance walk over small SystemVerilog sources, the FIFO example and a generated
// project, and compares the instances it reaches with expected paths. Inline sources enter through
// walk_test, which builds a one-file world; the larger projects call walk_test_run directly. That
// function seeds the walk's stacks by hand, lets walk_scope fill the instance map, checks that the
// stacks are back at their seeded state, and flattens the records into strings. Tests then compare
// rows, which show certainty and the value of W, or the sorted paths, along with the flag that
// tells whether the walk was complete.
struct WalkTestResult {
  std::map<std::string, std::vector<std::string>> rows;  // element name → "path[?][ W=v]"
  std::vector<std::string> paths;                        // every path, sorted
  bool complete = false;
  std::uint64_t steps = 0;
};

// Reverse lookup from a declaration key to a name: each design element's prototype key is computed
// and compared, and "?" comes back when none matches.
std::string walk_test_element(const world::World& w, const DeclarationKey& key) {
  for (const auto& [name, elements] : w.indexes->design_elements)
    for (const world::ItemRef& e : elements)
      if (prototype_key(w, e) == key) return std::string(name.view());
  return "?";
}

// Starts the walk at the top the way the values across the design start it:
// the top's name as the only segment, its parameters bound, recorded,
// pushed on the recursion stack and the instance list.
WalkTestResult walk_test_run(const world::World& w, world::ItemRef top) {
  ElabContext ctx = new_context(w);
  InstanceWalk walk(ctx);
  const std::string name(world::item(w, top.unit, top.item).name.view());
  const DeclarationKey key = prototype_key(w, top);
  // The seeded segment has to equal the path given to walk_scope below, since the paths of the
  // instances underneath are expected to begin with it.
  walk.segments = {name};
  enter_top(ctx, top);
  ctx.top_keys = {key};
  const BoundParameters bound = bind_parameters(ctx, std::nullopt, top, root_environment(), walk.segments, {});
  // The top is recorded here because walk_scope adds only what it finds below it; without this
  // line the expected rows would lack the "top" entry.
  walk.instances[key].push_back(InstanceRecord{name, bound.env, true});
  // Pairing the key with a fingerprint of the parameter values lets a module that instantiates
  // itself unchanged be told from one that recurses with new values.
  walk.recursion.emplace_back(key, parameter_fingerprint(bound.params));
  walk.entered.push_back(EnteredInstance{bound.env, key, top.unit, top.item, 1});
  walk_scope(walk, top.unit, top.item, bound.env, name, true);
  // What the walk pushes it must also pop, so only the entries seeded above may remain, no bind
  // may still be open and no current instance may be set.
  EXPECT_EQ(walk.segments, std::vector<std::string>{name});
  EXPECT_EQ(walk.recursion.size(), 1u);
  EXPECT_EQ(walk.entered.size(), 1u);
  EXPECT_EQ(walk.bind_depth, 0u);
  EXPECT_FALSE(ctx.current_instance.has_value());

  WalkTestResult out;
  for (const auto& [k, records] : walk.instances) {
    const std::string element = walk_test_element(w, k);
    // The value of a parameter W of the element, when it has one.
    std::optional<DeclarationKey> width;
    // W is looked up by name in the first element of that name, and its prototype key then serves
    // to read the value from each instance's environment. Elements without a W leave the key empty
    // and their rows show the path alone.
    for (const auto& [n, elements] : w.indexes->design_elements)
      if (n.view() == element)
        for (ast::ItemId p : collect_parameters_and_types(w, elements.front().unit, elements.front().item))
          if (world::item(w, elements.front().unit, p).name.view() == "W")
            width = prototype_key(w, {elements.front().unit, p});
    for (const InstanceRecord& r : records) {
      // An instance under an undetermined condition gets a "?" straight after its path, before any
      // value, as in "top.c.u2? W=1 s32".
      std::string row = r.path + (r.certain ? "" : "?");
      if (width)
        if (const EvalResult* v = lookup_binding(r.env, *width)) row += " W=" + testing::shown(*v);
      out.rows[element].push_back(row);
      out.paths.push_back(r.path);
    }
  }
  // The map is ordered by declaration key, not by path, so the paths are sorted to give a stable
  // order. The rows are left in the order of recording, which the tests therefore check too.
  std::sort(out.paths.begin(), out.paths.end());
  out.complete = walk.complete;
  out.steps = walk.steps;
  return out;
}

// The world lives only for this call; the result can outlive it because it holds just strings, a
// flag and a count.
WalkTestResult walk_test(const std::string& text, std::string_view top = "top") {
  testing::ElabWorld w{{"/ws/a.sv", text}};
  return walk_test_run(w.w, w.find(top, ast::ItemKind::Module));
}

using WalkRows = std::map<std::string, std::vector<std::string>>;

TEST(ElabWalk, InstancesAndGenerateDecisions) {
  const char* const leaf = "module m #(parameter int W = 1); endmodule\n";
  struct Case {
    const char* what;
    std::string text;
    WalkRows rows;
  };
  // In the second case P is 1, so block b is walked and d, under !P, leaves no row. NOPE is
  // declared nowhere, so c is walked but marked uncertain. In the loop case i runs over 0, 1 and
  // 2, and W = i * 2 gives 0, 2 and 4.
  const Case cases[] = {
      {"two instances of one module", std::string(leaf) + "module top; m u1 (); m u2 (); endmodule",
       {{"m", {"top.u1 W=1 s32", "top.u2 W=1 s32"}}, {"top", {"top"}}}},
      {"a true labelled block, an undetermined one, a false one",
       std::string(leaf) +
           "module top #(parameter int P = 1);\n"
           "  if (P) begin : b m u1 (); end\n  if (NOPE) begin : c m u2 (); end\n  if (!P) begin : d m u3 (); end\n"
           "endmodule",
       {{"m", {"top.b.u1 W=1 s32", "top.c.u2? W=1 s32"}}, {"top", {"top"}}}},
      {"one instance per loop value, each with its genvar",
       std::string(leaf) + "module top; for (genvar i = 0; i < 3; i++) begin : g m #(.W(i * 2)) u (); end endmodule",
       {{"m", {"top.g[0].u W=0 s32", "top.g[1].u W=2 s32", "top.g[2].u W=4 s32"}}, {"top", {"top"}}}},
      {"an implicit block names the path",
       std::string(leaf) + "module top; if (1) m u (); endmodule",
       {{"m", {"top.genblk1.u W=1 s32"}}, {"top", {"top"}}}},
  };
  for (const Case& c : cases) {
    const WalkTestResult r = walk_test(c.text);
    EXPECT_EQ(r.rows, c.rows) << c.what;
    // An undetermined condition makes an instance uncertain but does not make the walk incomplete.
    EXPECT_TRUE(r.complete) << c.what;
  }
}

// Instances with the same parameter values share their bodies' work; what
// differs between them (values read from the scope around, a module
// parameter a function reads, a condition, a value's width) still tells
// them apart.
TEST(ElabWalk, SharedWorkKeepsInstancesApart) {
  const char* const leaf = "module m #(parameter int W = 1); endmodule\n";
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> leaves;
  };
  // Most cases use three instances a, b and c where a and c agree and b differs, so a result
  // wrongly reused for b, or b's carried over to c, changes a row. In the width case both values
  // are 3, yet $bits gives 4 for 4'd3 and 32 for the plain literal, so comparing numbers alone
  // would not be enough.
  const Case cases[] = {
      {"an override reading the parent's parameter",
       std::string(leaf) +
           "module mid #(parameter int P = 1); m #(.W(P * 2)) u (); endmodule\n"
           "module top; mid #(.P(1)) a (); mid #(.P(3)) b (); mid #(.P(1)) c (); endmodule",
       {"top.a.u W=2 s32", "top.b.u W=6 s32", "top.c.u W=2 s32"}},
      {"a function of the module reading its parameter, called alike",
       std::string(leaf) +
           "module mid #(parameter int P = 1);\n"
           "  function automatic int f(int x); return x + P; endfunction\n"
           "  m #(.W(f(1))) u ();\nendmodule\n"
           "module top; mid #(.P(1)) a (); mid #(.P(5)) b (); mid #(.P(1)) c (); endmodule",
       {"top.a.u W=2 s32", "top.b.u W=6 s32", "top.c.u W=2 s32"}},
      {"a condition on the parent's parameter",
       std::string(leaf) +
           "module mid #(parameter int P = 1);\n"
           "  if (P > 2) begin : big m #(.W(8)) u (); end else begin : narrow m u (); end\nendmodule\n"
           "module top; mid #(.P(1)) a (); mid #(.P(3)) b (); mid #(.P(1)) c (); endmodule",
       {"top.a.narrow.u W=1 s32", "top.b.big.u W=8 s32", "top.c.narrow.u W=1 s32"}},
      {"the same number in two widths",
       std::string(leaf) +
           "module mid #(parameter P = 1); m #(.W($bits(P))) u (); endmodule\n"
           "module top; mid #(.P(4'd3)) a (); mid #(.P(3)) b (); mid #(.P(4'd3)) c (); endmodule",
       {"top.a.u W=4 s32", "top.b.u W=32 s32", "top.c.u W=4 s32"}},
      {"a loop's genvar read in a value and in a condition",
       std::string(leaf) +
           "module top; for (genvar i = 0; i < 4; i++) begin : g\n"
           "  if (i % 2 == 0) begin : e m #(.W(i + 10)) u (); end\nend endmodule",
       {"top.g[0].e.u W=10 s32", "top.g[2].e.u W=12 s32"}},
  };
  for (const Case& c : cases) {
    const WalkTestResult r = walk_test(c.text);
    EXPECT_EQ(r.rows.at("m"), c.leaves) << c.what;
    EXPECT_TRUE(r.complete) << c.what;
  }

  // Instances with equal values hold one environment.
  testing::ElabWorld w{{"/ws/a.sv", std::string(leaf) + "module top; m #(.W(3)) a (); m #(.W(4)) b (); m #(.W(1 + 2)) c (); endmodule"}};
  // The walk is set up by hand here because the environments themselves are compared, and
  // walk_test returns only text. The top is not recorded, which does not matter as only the
  // records of m are read.
  ElabContext ctx = new_context(w.w);
  InstanceWalk walk(ctx);
  const world::ItemRef top = w.find("top", ast::ItemKind::Module);
  walk.segments = {"top"};
  const BoundParameters bound = bind_parameters(ctx, std::nullopt, top, root_environment(), walk.segments, {});
  walk_scope(walk, top.unit, top.item, bound.env, "top", true);
  const std::vector<InstanceRecord>& records = walk.instances.at(prototype_key(w.w, w.find("m", ast::ItemKind::Module)));
  ASSERT_EQ(records.size(), 3u);
  // Records follow source order: a has W = 3, b has 4, and c has 1 + 2, which binds the same value
  // as a.
  EXPECT_EQ(records[0].env, records[2].env);
  EXPECT_NE(records[0].env, records[1].env);
}

// A design that repeats one costly constant function call in every instance
// is evaluated within the budget: each distinct call runs once.
TEST(ElabWalk, RepeatedCallsStayWithinTheBudget) {
  // The argument alternates between 3000 and 3002, so 200 instances make only two distinct calls.
  // Summing k % 3 over 3000 steps gives 1000 * (0 + 1 + 2) = 3000; the two further steps add 0 and
  // 1, giving 3001 for odd i.
  const std::string text =
      "package p;\n"
      "  function automatic int slow(int n);\n"
      "    int acc = 0;\n"
      "    for (int k = 0; k < n; k++) acc = acc + (k % 3);\n"
      "    return acc;\n"
      "  endfunction\n"
      "endpackage\n"
      "module m #(parameter int W = 1); endmodule\n"
      "module top; for (genvar i = 0; i < 200; i++) begin : g m #(.W(p::slow(3000 + 2 * (i % 2)))) u (); end endmodule";
  const WalkTestResult r = walk_test(text);
  const std::vector<std::string>& leaves = r.rows.at("m");
  ASSERT_EQ(leaves.size(), 200u);
  EXPECT_EQ(leaves.front(), "top.g[0].u W=3000 s32");
  EXPECT_EQ(leaves[1], "top.g[1].u W=3001 s32");
  EXPECT_EQ(leaves.back(), "top.g[199].u W=3001 s32");
  EXPECT_TRUE(r.complete);
}

TEST(ElabWalk, RecursionAndDepth) {
  // The same parameters again: recorded once more, not entered.
  const WalkTestResult same = walk_test("module r; r u (); endmodule", "r");
  // The inner r.u has the same key and fingerprint as the top, so it gets a row but its body is
  // not walked, and the result counts as incomplete.
  EXPECT_EQ(same.rows, (WalkRows{{"r", {"r", "r.u"}}}));
  EXPECT_FALSE(same.complete);

  // A parameter that runs down to a false condition unwinds by itself.
  const WalkTestResult down =
      walk_test("module r #(parameter int W = 3); if (W > 0) r #(.W(W - 1)) u (); endmodule", "r");
  // W differs at each level, so no level repeats an earlier one. At W = 0 the condition is false
  // and nothing further is instantiated.
  EXPECT_EQ(down.rows, (WalkRows{{"r", {"r W=3 s32", "r.genblk1.u W=2 s32", "r.genblk1.u.genblk1.u W=1 s32",
                                    "r.genblk1.u.genblk1.u.genblk1.u W=0 s32"}}}));
  EXPECT_TRUE(down.complete);

  // A chain of 70 levels: 64 below the top are recorded, the 64th not entered.
  std::string chain;
  // Each c{k} instantiates c{k+1}, up to c69, which instantiates the empty c70.
  for (int k = 0; k < 70; ++k) chain += "module c" + std::to_string(k) + "; c" + std::to_string(k + 1) + " u (); endmodule\n";
  chain += "module c70; endmodule\n";
  const WalkTestResult deep = walk_test(chain, "c0");
  // The 65 paths are the top c0 plus c1 to c64. Since c64 is not entered, c65 never appears.
  EXPECT_EQ(deep.paths.size(), 65u);
  EXPECT_EQ(deep.rows.count("c64"), 1u);
  EXPECT_EQ(deep.rows.count("c65"), 0u);
  EXPECT_FALSE(deep.complete);
}

TEST(ElabWalk, BindAddedInstances) {
  const WalkTestResult r = walk_test(R"(
module leaf; endmodule
module chk; endmodule
module alu; endmodule
module top; alu u_alu (); endmodule
bind alu chk c_alu ();
bind chk leaf c_leaf ();
)");
  // c_leaf would bind into chk, but chk was itself added by a bind.
  EXPECT_EQ(r.rows, (WalkRows{{"alu", {"top.u_alu"}}, {"chk", {"top.u_alu.c_alu"}}, {"top", {"top"}}}));
  EXPECT_TRUE(r.complete);
}

TEST(ElabWalk, FailedLoopWalksItsBlockOnce) {
  // The loop bound cannot be evaluated, so there are no genvar values: the path has a plain "g"
  // without an index. Unlike an undetermined condition, this leaves the row without a "?" but
  // clears the complete flag.
  const WalkTestResult r = walk_test(
      "module m; endmodule\nmodule top; for (genvar i = 0; i < NOPE; i++) begin : g m u (); end endmodule");
  EXPECT_EQ(r.rows, (WalkRows{{"m", {"top.g.u"}}, {"top", {"top"}}}));
  EXPECT_FALSE(r.complete);
}

TEST(ElabWalk, FifoExample) {
  const std::string root =
      std::filesystem::weakly_canonical(std::filesystem::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" / "fifo")
          .string();
  const world::World w = ide::testing::build_folder(root, std::make_shared<vfs::Vfs>());
  const WalkTestResult r = walk_test_run(w, w.indexes->design_elements.find(std::string_view("tb_top"))->second.front());
  EXPECT_EQ(r.paths, (std::vector<std::string>{"tb_top", "tb_top.bus", "tb_top.dut"}));
  EXPECT_TRUE(r.complete);
}

TEST(ElabWalk, GeneratedCorpus) {
  const std::string root = (std::filesystem::temp_directory_path() / "zandrel-elab-walk-corpus").string();
  std::error_code ec;
  // Files left by an earlier run would be loaded along with the new ones and add elements. The
  // error code overload keeps a failed removal from throwing.
  std::filesystem::remove_all(root, ec);
  bench::SyntheticOptions options;
  options.min_lines = 20000;
  const bench::SyntheticProject project = bench::generate_project(options);
  ASSERT_TRUE(bench::write_project(project, root));
  const world::World w = ide::testing::build_folder(root, std::make_shared<vfs::Vfs>());

  // The expected paths from the generator's file names: one interface
  // instance per agent, one u_dut_{n} per agent's first RTL block, and below
  // it the chain of the agent's further blocks.
  std::vector<std::string> agents;
  std::map<std::string, int> levels;
  for (const bench::SyntheticFile& f : project.files) {
    // The agent's name is the directory before the first slash. For RTL files it is the text
    // between "rtl/" and "_core_l", so "rtl/ab_core_l2.sv" counts one level for "ab".
    if (f.path.ends_with("_if.sv")) agents.push_back(f.path.substr(0, f.path.find('/')));
    if (f.path.starts_with("rtl/")) ++levels[f.path.substr(4, f.path.find("_core_l") - 4)];
  }
  std::vector<std::string> expected{"tb_top"};
  // The number in u_dut_{n} is the agent's position in the order of the generated files, so agents
  // must not be sorted before this loop.
  for (std::size_t n = 0; n < agents.size(); ++n) {
    const std::string& a = agents[n];
    expected.push_back("tb_top." + a + "_vif");
    std::string path = "tb_top.u_dut_" + std::to_string(n);
    expected.push_back(path);
    // Level 0 is the u_dut_{n} instance itself, so the chain starts at 1: three levels add
    // _core_l1 and, below it, _core_l2.
    for (int d = 1; d < levels[a]; ++d) {
      path += ".u_" + a + "_core_l" + std::to_string(d);
      expected.push_back(path);
    }
  }
  // Uses the same string order as the walk's paths, in which u_dut_10 comes before u_dut_2.
  std::sort(expected.begin(), expected.end());
  ASSERT_GT(agents.size(), 1u);

  const WalkTestResult r = walk_test_run(w, w.indexes->design_elements.find(std::string_view("tb_top"))->second.front());
  EXPECT_EQ(r.paths, expected);
  EXPECT_TRUE(r.complete);
  std::filesystem::remove_all(root, ec);
}

}  // namespace
}  // namespace zandrel::elab
