// The structure of a file: include, define and item entries in source
// order, the "Inactive code" group, the budget, the name filter, node ids
// and the compile status; then every file of the FIFO example and the
// generated corpus.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "analysis/ide/structure/structure.h"
#include "analysis/world/world.h"
#include "analysis/ide/diagnostics/fixture.h"
#include "project/project.h"

// The benchmark corpus generator; its definitions are compiled into this
// test program by analysis/ide/diagnostics/clean_test.cpp.
#include "../../../../bench/synthetic_project.h"

namespace zandrel::structure {
namespace {

namespace fs = std::filesystem;

// Large enough that the tests using it see their files whole: the project checks at the end expect
// incomplete to be false for every compiled file at this budget.
constexpr std::size_t kDefaultBudget = 20000;

// "kind name [detail]" of each top-level node; a group lists its children
// after ": ".
std::vector<std::string> file_entries(const FileStructure& s) {
  std::vector<std::string> out;
  for (const StructureNode& n : s.nodes) {
    std::string line = std::string(n.kind) + " " + n.name;
    if (n.detail) line += " [" + *n.detail + "]";
    // Only a group spells out its children. A module or package is reduced to its own line, so
    // these expectations do not depend on how its members are outlined.
    if (n.kind == "group") {
      line += ":";
      for (const StructureNode& c : n.children) line += " " + c.name + (c.detail ? " [" + *c.detail + "]" : "");
    }
    out.push_back(line);
  }
  return out;
}

// The last part of an id, "kind:name" with a possible "#n" behind it. An id without a separator
// comes back whole, because npos + 1 wraps to 0.
std::string id_tail(const std::string& id) { return id.substr(id.rfind('\x1f') + 1); }

std::optional<filter::FilterPattern> no_filter() { return std::nullopt; }

constexpr const char* kUart =
    "`include \"uart_defs.svh\"\n"     // 0
    "`include \"missing_defs.svh\"\n"  // 25
    "module uart_tx #(parameter int W = 8) (input logic clk, output logic tx);\n"
    "  logic [W-1:0] shift_q;\n"
    "`ifdef UART_DEBUG\n"
    "  initial $display(\"debug\");\n"
    "`else\n"
    "  assign tx = shift_q[0];\n"
    "`endif\n"
    "`ifndef UART_FAST\n"
    "  logic slow_q;\n"
    "`else\n"
    "  logic fast_q;\n"
    "  logic fast_2;\n"
    "  logic fast_3;\n"
    "  logic fast_4;\n"
    "  logic fast_5;\n"
    "  logic fast_6;\n"
    "`endif\n"
    "endmodule\n"
    "`define UART_LATE(a, b) ((a) + (b))\n"
    "`define UART_NONE() 0\n"
    "`define UART_FLAG\n";

// Members are initialised in declaration order, so f has to stay above w and file, which both call
// it. The false in the header's entry keeps it from being compiled as a unit of its own; it is
// reached through the include only. missing_defs.svh is not among the sources, so its include
// stays unresolved.
struct UartStructure : ::testing::Test {
  diagnostics::testing::Fixture f;
  world::World w = f.build({{"/ws/uart_defs.svh", "`define UART_W 8\n", 0, false}, {"/ws/uart_tx.sv", kUart}});
  FileId file = f.file("/ws/uart_tx.sv");
};

TEST_F(UartStructure, EntriesInSourceOrderThenInactiveCode) {
  const FileStructure s = file_structure(w, file, no_filter(), kDefaultBudget);
  EXPECT_EQ(s.status, "ok");
  EXPECT_EQ(s.context, "/ws/uart_tx.sv");
  EXPECT_EQ(s.others, 0u);
  EXPECT_FALSE(s.incomplete);
  // The inactive regions come last although they lie inside the module, and each one counts the
  // directive lines at both of its ends. The detail "()" tells a macro with an empty parameter
  // list from UART_FLAG, which has no list and so no detail.
  EXPECT_EQ(file_entries(s), (std::vector<std::string>{
                                 "include `include \"uart_defs.svh\"",
                                 "include `include \"missing_defs.svh\"",
                                 "module uart_tx",
                                 "define `UART_LATE [(a, b)]",
                                 "define `UART_NONE [()]",
                                 "define `UART_FLAG",
                                 "group Inactive code: lines 5\u20137 [`ifdef UART_DEBUG] lines 12\u201319 [`else]",
                             }));
  // The resolved include targets the top of its file; the other one its own
  // extent.
  ASSERT_TRUE(s.nodes[0].target);
  EXPECT_EQ(s.nodes[0].target->uri, "file:///ws/uart_defs.svh");
  EXPECT_EQ(s.nodes[0].target->range, ide::Range{});
  EXPECT_EQ(s.nodes[1].target, s.nodes[1].extent);
  ASSERT_TRUE(s.nodes[1].extent);
  // Positions count lines from 0, so 1 is the second line of kUart, where the unresolved include
  // stands.
  EXPECT_EQ(s.nodes[1].extent->range.start.line, 1u);
  // The inactive entries carry the flag; their group does not.
  const StructureNode& inactive = s.nodes.back();
  EXPECT_FALSE(inactive.inactive);
  for (const StructureNode& n : inactive.children) EXPECT_TRUE(n.inactive);
}

TEST_F(UartStructure, BudgetStopsEntriesAndInactiveRanges) {
  // Includes, then defines, then items take the budget: the two includes
  // and the first define are made, the rest is refused.
  const FileStructure s = file_structure(w, file, no_filter(), 3);
  // With 3 to spend, uart_tx is lost although it comes before UART_LATE in the text. Nothing is
  // left for the inactive regions either, so their group is absent rather than empty.
  EXPECT_TRUE(s.incomplete);
  EXPECT_EQ(file_entries(s), (std::vector<std::string>{"include `include \"uart_defs.svh\"",
                                                       "include `include \"missing_defs.svh\"",
                                                       "define `UART_LATE [(a, b)]"}));
}

TEST(FileStructure, FiveIncludesAndABudgetOfThree) {
  diagnostics::testing::Fixture f;
  std::string text;
  for (int i = 0; i < 5; ++i) text += "`include \"part" + std::to_string(i) + ".svh\"\n";
  text += "`ifdef NEVER int hidden; `endif\n";
  std::vector<diagnostics::testing::Source> sources;
  for (int i = 0; i < 5; ++i) sources.push_back({"/ws/part" + std::to_string(i) + ".svh", "", 0, false});
  sources.push_back({"/ws/parts.sv", text});
  const world::World w = f.build(sources);
  // The first three includes use up the budget. The other two and the inactive region are refused,
  // which is what incomplete reports.
  const FileStructure s = file_structure(w, f.file("/ws/parts.sv"), no_filter(), 3);
  EXPECT_TRUE(s.incomplete);
  ASSERT_EQ(s.nodes.size(), 3u);
  for (const StructureNode& n : s.nodes) EXPECT_EQ(n.kind, "include");
  // With room, the region (directives included) is "line 6", after
  // "`ifdef NEVER".
  const FileStructure all = file_structure(w, f.file("/ws/parts.sv"), no_filter(), 100);
  EXPECT_FALSE(all.incomplete);
  EXPECT_EQ(file_entries(all).back(), "group Inactive code: line 6 [`ifdef NEVER]");
}

TEST(FileStructure, DirectiveLabels) {
  const std::vector<lexer::Token> t = lexer::lex("`ifdef A x `else y `elsif B `ifndef\n`endif `define Q", 0);
  struct Case {
    std::size_t index;
    std::optional<std::string> label;
  };
  // The tokens are numbered from 0, so 3 is `else and 5 is `elsif. Index 7 shows that the token
  // after `ifndef is taken as the name whatever it is, here the `endif of the next line without
  // its backtick. Tokens that open no branch, and an index past the end such as 40, give no label.
  for (const Case& c : {Case{0, "`ifdef A"}, Case{1, std::nullopt}, Case{3, "`else"}, Case{5, "`elsif B"},
                        Case{7, "`ifndef endif"}, Case{8, std::nullopt}, Case{9, std::nullopt},
                        Case{40, std::nullopt}})
    EXPECT_EQ(directive_label(t, c.index), c.label) << c.index;
  // "`ifndef" as the last token has no name to show.
  EXPECT_EQ(directive_label(lexer::lex("`ifndef", 0), 0), std::nullopt);
  // The label is looked for at the token at the offset, two before, then one
  // before.
  const std::vector<lexer::Token> u = lexer::lex("`ifdef A\nint x;\n`else\nint y;\n", 0);
  EXPECT_EQ(inactive_label(u, 9), "`ifdef A");   // at "int": two before is `ifdef
  EXPECT_EQ(inactive_label(u, 22), "`else");     // at "int" after `else: one before
  EXPECT_EQ(inactive_label(u, 0), "`ifdef A");   // at the directive itself
  // Offset 11 lies inside the "int" that begins at 9, and no label is found from there.
  EXPECT_EQ(inactive_label(u, 11), std::nullopt);
}

TEST(FileStructure, IdsOfSiblingsAndChildren) {
  diagnostics::testing::Fixture f;
  const world::World w = f.build(
      {{"/ws/twice.sv", "module m; logic x; endmodule\nmodule m; logic x; endmodule\n"}});
  const FileStructure s = file_structure(w, f.file("/ws/twice.sv"), no_filter(), kDefaultBudget);
  ASSERT_EQ(s.nodes.size(), 2u);
  // A top-level node has an empty parent id, so its own id begins with the separator. A hex escape
  // swallows every hex digit after it: "\x1fmodule" works because m is none, but a kind such as
  // "field" would need the literal split after \x1f.
  const std::string base = "\x1fmodule:m";
  EXPECT_EQ(s.nodes[0].id, base);
  EXPECT_EQ(s.nodes[1].id, base + "#2");
  for (const StructureNode& m : s.nodes) {
    ASSERT_FALSE(m.children.empty());
    // The child's id is built on its parent's finished id, "#2" included. That keeps the two x
    // signals apart although their own parts are equal.
    EXPECT_EQ(m.children[0].id, m.id + "\x1fgroup:Signals");
    EXPECT_EQ(m.children[0].children[0].id, m.children[0].id + "\x1fsignal:x");
  }

  // A name that looks like a counted id pushes the counter on, and the
  // counter stays raised.
  std::vector<StructureNode> nodes(4);
  const char* names[] = {"x#2", "x", "x", "x"};
  for (int i = 0; i < 4; ++i) {
    nodes[i].name = names[i];
    nodes[i].kind = "signal";
  }
  // Traced: "x#2" takes signal:x#2 and the first "x" takes signal:x. The second "x" would be #2,
  // finds that taken and becomes #3. The last one goes on from there to #4.
  assign_ids(nodes, "p");
  std::vector<std::string> ids;
  for (const StructureNode& n : nodes) ids.push_back(id_tail(n.id));
  EXPECT_EQ(ids, (std::vector<std::string>{"signal:x#2", "signal:x", "signal:x#3", "signal:x#4"}));
  EXPECT_TRUE(nodes[0].id.starts_with("p\x1f"));
}

TEST(FileStructure, FilterKeepsMatchesWithTheirAncestors) {
  diagnostics::testing::Fixture f;
  const world::World w = f.build({{"/ws/agent.sv",
                                   "package agent_pkg;\n"
                                   "  class agent_driver;\n"
                                   "    int unsigned sent;\n"
                                   "    task drive_item(); endtask\n"
                                   "    function void report(); endfunction\n"
                                   "  endclass\n"
                                   "endpackage\n"
                                   "`ifdef NOT_SET\n"
                                   "module inactive_code; endmodule\n"
                                   "`endif\n"}});
  const FileId file = f.file("/ws/agent.sv");
  // The pattern is matched without regard to case, and * stands for the rest of the name. What
  // remains is one path: package, class group, class, method group, method. The Fields group and
  // report are gone.
  const FileStructure method = file_structure(w, file, filter::compile_pattern("DRIVE_i*"), kDefaultBudget);
  ASSERT_EQ(method.nodes.size(), 1u);
  const StructureNode& pkg = method.nodes[0];
  ASSERT_EQ(pkg.children.size(), 1u);
  const StructureNode& classes = pkg.children[0];
  ASSERT_EQ(classes.children.size(), 1u);
  const StructureNode& cls = classes.children[0];
  EXPECT_EQ(cls.name, "agent_driver");
  ASSERT_EQ(cls.children.size(), 1u);
  EXPECT_EQ(cls.children[0].name, "Methods");
  ASSERT_EQ(cls.children[0].children.size(), 1u);
  EXPECT_EQ(cls.children[0].children[0].name, "drive_item");
  // The id still spells out the full chain of ancestors after the filter has dropped the siblings.
  EXPECT_EQ(cls.children[0].children[0].id, cls.children[0].id + "\x1fmethod:drive_item");

  // A matching node stays whole.
  const FileStructure whole = file_structure(w, file, filter::compile_pattern("agent_driver"), kDefaultBudget);
  ASSERT_EQ(whole.nodes.size(), 1u);
  EXPECT_EQ(whole.nodes[0].children[0].children[0].children.size(), 2u);  // Fields, Methods

  // Group titles never match; the inactive entry's name does.
  EXPECT_TRUE(file_structure(w, file, filter::compile_pattern("Inactive code"), kDefaultBudget).nodes.empty());
  EXPECT_EQ(file_entries(file_structure(w, file, filter::compile_pattern("lines 8"), kDefaultBudget)),
            std::vector<std::string>{"group Inactive code: lines 8\u201310 [`ifdef NOT_SET]"});
}

TEST(FileStructure, CompileStatus) {
  diagnostics::testing::Fixture f;
  // The entries ending in false get no unit of their own. common.svh is still compiled through
  // three units, lonely.svh through none, and only_open.svh can be reached only once open.sv has a
  // unit.
  const world::World built = f.build({{"/ws/common.svh", "typedef int word_t;\n", 0, false},
                                      {"/ws/a.sv", "`include \"common.svh\"\nmodule a; endmodule\n"},
                                      {"/ws/b.sv", "`include \"common.svh\"\nmodule b; endmodule\n"},
                                      {"/ws/c.sv", "`include \"common.svh\"\nmodule c; endmodule\n"},
                                      {"/ws/lonely.svh", "int lonely;\n", 0, false},
                                      {"/ws/open.sv", "`include \"only_open.svh\"\nmodule open_m; endmodule\n", 0, false},
                                      {"/ws/only_open.svh", "int only_open;\n", 0, false}});
  // Three units include the header. The first of them, a.sv, is the context, and others counts the
  // remaining two.
  const FileStructure shared = file_structure(built, f.file("/ws/common.svh"), no_filter(), kDefaultBudget);
  EXPECT_EQ(shared.status, "ok");
  EXPECT_EQ(shared.others, 2u);
  EXPECT_EQ(shared.context, "/ws/a.sv");

  const FileStructure none = file_structure(built, f.file("/ws/lonely.svh"), no_filter(), kDefaultBudget);
  EXPECT_EQ(none.status, "none");
  EXPECT_FALSE(none.context);
  EXPECT_TRUE(none.nodes.empty());

  // The ad-hoc unit exists only in the new world, so both lookups below have to use opened and not
  // built.
  const world::World opened = world::add_adhoc_unit(built, f.file("/ws/open.sv"));
  const FileStructure open = file_structure(opened, f.file("/ws/open.sv"), no_filter(), kDefaultBudget);
  EXPECT_EQ(open.status, "not-compiled");
  EXPECT_FALSE(open.context);
  EXPECT_EQ(file_entries(open), (std::vector<std::string>{"include `include \"only_open.svh\"", "module open_m"}));
  // A header reached only through the ad-hoc unit names that unit's file as its context, whereas
  // open.sv itself has none.
  const FileStructure included = file_structure(opened, f.file("/ws/only_open.svh"), no_filter(), kDefaultBudget);
  EXPECT_EQ(included.status, "not-compiled");
  EXPECT_EQ(included.context, "/ws/open.sv");
  EXPECT_EQ(included.others, 0u);
}

// ---- Projects ----

world::World file_structure_project(const std::string& root) {
  // Goes through project loading instead of the fixture: read the project at root, build its
  // define tables, then build the world from both. p is moved into the second step and must not be
  // used after it.
  project::BuildProgress progress;
  project::Project p = project::load_project(root, std::nullopt, {}, progress);
  auto loaded = std::make_shared<const world::LoadedProject>(world::build_define_tables(root, std::move(p), {}));
  return world::build_uncancellable(std::make_shared<vfs::Vfs>(), std::move(loaded));
}

// Counts what the budget pays for. A group or base node adds nothing itself, but its children are
// still counted: a group of three signals counts 3. The parentheses are needed, as + binds more
// tightly than != and &&.
std::size_t structure_budgeted(const std::vector<StructureNode>& nodes) {
  std::size_t n = 0;
  for (const StructureNode& node : nodes)
    n += (node.kind != "group" && node.kind != "base") + structure_budgeted(node.children);
  return n;
}

// Ids must be unique among siblings and extend the parent's id. The set is new at every level, so
// equal ids under different parents are caught by the prefix check, not by the set. The first call
// passes an empty parent.
void check_ids(const std::vector<StructureNode>& nodes, const std::string& parent, const std::string& path) {
  std::set<std::string> seen;
  for (const StructureNode& n : nodes) {
    EXPECT_TRUE(seen.insert(n.id).second) << path << ": " << n.name;
    EXPECT_TRUE(n.id.starts_with(parent + "\x1f")) << path << ": " << n.name;
    check_ids(n.children, n.id, path);
  }
}

// Checks every compiled file, whole and with the small budgets; answers
// how many files needed more than the smallest budget.
std::size_t check_every_structure(const world::World& w) {
  std::size_t large = 0;
  for (FileId file : world::compiled_files(w)) {
    const std::string path = w.vfs->path(file);
    // The whole structure comes first because its node count is the yardstick for the smaller
    // budgets; it would be too low if this one were cut.
    const FileStructure full = file_structure(w, file, no_filter(), kDefaultBudget);
    EXPECT_EQ(full.status, "ok") << path;
    EXPECT_FALSE(full.incomplete) << path;
    check_ids(full.nodes, "", path);
    const std::size_t needed = structure_budgeted(full.nodes);
    for (const std::size_t budget : {std::size_t{100}, std::size_t{20}}) {
      const FileStructure cut = file_structure(w, file, no_filter(), budget);
      EXPECT_LE(structure_budgeted(cut.nodes), budget) << path;
      // Cut must be reported exactly when something is lost. A file that needs 20 nodes is
      // complete with a budget of 20, and one that needs 21 is not.
      EXPECT_EQ(cut.incomplete, needed > budget) << path << " with " << budget;
      check_ids(cut.nodes, "", path);
    }
    // The 20 here is the smallest budget in the list above; change both together.
    large += needed > 20;
  }
  return large;
}

TEST(FileStructureOnProjects, FifoExample) {
  const fs::path fifo = fs::weakly_canonical(fs::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" / "fifo");
  const world::World w = file_structure_project(fifo.string());
  EXPECT_GE(world::compiled_files(w).size(), 7u);
  // More than 0 proves that at least one file was really cut; otherwise the budget checks would
  // pass without testing a cut.
  EXPECT_GT(check_every_structure(w), 0u);
}

TEST(FileStructureOnProjects, GeneratedCorpus) {
  const std::string root = (fs::temp_directory_path() / "zandrel-file-structure-corpus").string();
  std::error_code ec;
  // Clears what an aborted run may have left. The error_code overload does not throw when the
  // directory is missing.
  fs::remove_all(root, ec);
  bench::SyntheticOptions options;
  options.min_lines = 20000;
  // A failed write ends the test here, before the final removal; the removal at the start of the
  // next run then clears the directory.
  ASSERT_TRUE(bench::write_project(bench::generate_project(options), root));
  const world::World w = file_structure_project(root);
  EXPECT_GT(check_every_structure(w), 10u);
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace zandrel::structure
