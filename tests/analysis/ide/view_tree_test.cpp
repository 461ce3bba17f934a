// Register view trees: the name filter and the node limit with a reveal path.
#include "analysis/ide/view_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zandrel::ide {
namespace {

ViewNode view_leaf(std::string name, std::string_view kind = "field") { return ViewNode(std::move(name), kind); }

ViewNode view_parent(std::string name, std::string_view kind, std::vector<ViewNode> children) {
  ViewNode n(std::move(name), kind);
  n.children = std::move(children);
  return n;
}

// One node a line, indented: "name" with "*" when truncated.
void view_dump_into(const ViewNode& n, std::size_t depth, std::string& out) {
  out += std::string(2 * depth, ' ') + n.name + (n.truncated ? "*" : "") + "\n";
  for (const ViewNode& c : n.children) view_dump_into(c, depth + 1, out);
}

std::string view_dump(const ViewNode& n) {
  std::string out;
  view_dump_into(n, 0, out);
  return out;
}

// A register block: two maps of registers with fields, and the group of
// elements in no map.
ViewNode soc_regs() {
  ViewNode ctrl = view_parent("CTRL", "register", {view_leaf("EN"), view_leaf("MODE")});
  ctrl.class_name = "ctrl_reg";
  ViewNode stat = view_parent("STAT", "register", {view_leaf("BUSY")});
  stat.class_name = "stat_reg";
  ViewNode root = view_parent(
      "soc_regs", "block",
      {view_parent("apb_map", "map", {std::move(ctrl), std::move(stat)}),
       view_parent("not in a map", "group", {view_parent("DBG", "register", {view_leaf("TRACE_EN")})})});
  root.class_name = "soc_reg_block";
  return root;
}

TEST(ViewTree, NewNodeHasOnlyNameAndKind) {
  const ViewNode n("CTRL", "register");
  EXPECT_EQ(n.name, "CTRL");
  EXPECT_EQ(n.kind, "register");
  EXPECT_FALSE(n.class_name || n.offset || n.address || n.rights || n.bits || n.range || n.access || n.reset ||
               n.register_index || n.uri || n.line || n.character || n.def_uri || n.def_line);
  EXPECT_TRUE(n.notes.empty() && n.children.empty());
  EXPECT_FALSE(n.truncated);
}

TEST(ViewTree, BudgetZeroKeepsTheRevealPath) {
  ViewNode root = soc_regs();
  std::size_t budget = 0;
  const std::vector<std::string> reveal = {"apb_map", "STAT"};
  EXPECT_TRUE(limit_tree_nodes(root, budget, reveal));
  EXPECT_EQ(view_dump(root), "soc_regs*\n  apb_map*\n    STAT*\n");
  EXPECT_EQ(budget, 0u);
}

TEST(ViewTree, LimitKeepsTheFirstNodesInPreOrder) {
  // Five nodes below the root: a(b, c), d(e).
  const auto tree = [] {
    return view_parent("r", "block",
                       {view_parent("a", "map", {view_leaf("b"), view_leaf("c")}), view_parent("d", "map", {view_leaf("e")})});
  };
  {
    ViewNode root = tree();
    std::size_t budget = 5;
    EXPECT_FALSE(limit_tree_nodes(root, budget, {}));
    EXPECT_EQ(view_dump(root), "r\n  a\n    b\n    c\n  d\n    e\n");
  }
  {
    ViewNode root = tree();
    std::size_t budget = 4;
    EXPECT_TRUE(limit_tree_nodes(root, budget, {}));
    EXPECT_EQ(view_dump(root), "r\n  a\n    b\n    c\n  d*\n");
  }
  {
    // The first subtree takes the whole budget: the root loses d.
    ViewNode root = tree();
    std::size_t budget = 3;
    EXPECT_TRUE(limit_tree_nodes(root, budget, {}));
    EXPECT_EQ(view_dump(root), "r*\n  a\n    b\n    c\n");
  }
  {
    // Reveal names compare exactly: "D" is not "d".
    ViewNode root = tree();
    std::size_t budget = 1;
    const std::vector<std::string> reveal = {"D", "e"};
    EXPECT_TRUE(limit_tree_nodes(root, budget, reveal));
    EXPECT_EQ(view_dump(root), "r*\n  a*\n");
  }
  {
    // A later child on the path is kept after the budget ran out; its own
    // children count against nothing left.
    ViewNode root = tree();
    std::size_t budget = 1;
    const std::vector<std::string> reveal = {"d"};
    EXPECT_TRUE(limit_tree_nodes(root, budget, reveal));
    EXPECT_EQ(view_dump(root), "r\n  a*\n  d*\n");
  }
}

TEST(ViewTree, FilterKeepsMatchesAndAncestors) {
  {
    // The root's class matches: the whole tree stays, every match counted.
    std::uint64_t matches = 0;
    const std::optional<ViewNode> kept = filter_tree(soc_regs(), *filter::compile_pattern("reg"), matches);
    ASSERT_TRUE(kept);
    EXPECT_EQ(view_dump(*kept), view_dump(soc_regs()));
    EXPECT_EQ(matches, 3u);  // soc_regs (and its class), ctrl_reg, stat_reg
  }
  {
    ViewNode tree = soc_regs();
    tree.children[1].truncated = true;
    std::uint64_t matches = 0;
    const std::optional<ViewNode> kept = filter_tree(std::move(tree), *filter::compile_pattern("trace"), matches);
    ASSERT_TRUE(kept);
    EXPECT_EQ(view_dump(*kept), "soc_regs\n  not in a map*\n    DBG\n      TRACE_EN\n");
    EXPECT_EQ(matches, 1u);
  }
  {
    std::uint64_t matches = 0;
    EXPECT_FALSE(filter_tree(soc_regs(), *filter::compile_pattern("missing"), matches));
    EXPECT_EQ(matches, 0u);
  }
}

TEST(FilterPatterns, CompileAndMatch) {
  EXPECT_FALSE(filter::compile_pattern(""));
  EXPECT_FALSE(filter::compile_pattern(" \t\u00a0"));
  const filter::FilterPattern env = *filter::compile_pattern("  Env ");
  EXPECT_EQ(env.text, "env");
  EXPECT_FALSE(env.has_wildcard);
  struct Case {
    std::string_view filter;
    std::string_view name;
    char32_t separator;
    bool hit;
  };
  const Case cases[] = {
      {"Env", "my_env", U'.', true},       {"Env", "ENV_top", U'.', true},  {"Env", "top.en", U'.', false},
      {"*", "", U'.', true},               {"**", "a.b", U'.', true},       {"a*c", "abc", U'.', true},
      {"a*c", "a.c", U'.', false},         {"a**c", "a.c", U'.', true},     {"a?c", "abc", U'.', true},
      {"a?c", "a.c", U'.', false},         {"ab?", "xaby", U'.', true},     {"ab?", "ab", U'.', false},
      {"UVM_TEST", "uvm_test_top", U'.', true},
      {"tb/*.sv", "tb/top.sv", U'/', true}, {"tb/*.sv", "tb/sub/top.sv", U'/', false},
      // A wildcard match lower-cases one character at a time: a final
      // capital sigma becomes σ on both sides.
      {"ΑΣ*", "ΑΣ.sv", U'/', true},
      // A plain text and the name it is searched in are lower-cased as whole
      // strings: a word-final Σ becomes ς, one inside a word σ.
      {"αΣ", "xΑΣ", U'.', true},           {"αΣ", "xΑσy", U'.', false},          {"ΑΣ", "ΑΣ.sv", U'/', false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(filter::matches(*filter::compile_pattern(c.filter), c.name, c.separator), c.hit)
        << c.filter << " / " << c.name;

  // Only 63 elements are kept: the trailing "*" of a 71-character text is
  // cut, and the whole text is searched as it stands.
  const std::string long_text = std::string(70, 'a') + "*";
  const filter::FilterPattern cut = *filter::compile_pattern(long_text);
  EXPECT_EQ(cut.elements.size(), filter::kMaxElements);
  EXPECT_FALSE(cut.has_wildcard);
  EXPECT_EQ(cut.text, long_text);
  EXPECT_TRUE(filter::matches(cut, "x" + long_text, U'.'));
  EXPECT_FALSE(filter::matches(cut, std::string(80, 'a'), U'.'));
}

}  // namespace
}  // namespace zandrel::ide
