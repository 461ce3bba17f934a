// The verification hierarchy of whole example folders, loaded as the server
// loads them: the ALU testbench of the diagnostics fixtures over its UVM-like
// library, and the FIFO example whose testbench uses a base library of its
// own (no UVM test at all, and nothing that looks like one).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "analysis/ide/views/components.h"
#include "analysis/ide/loaded_folder.h"

namespace zandrel::views {
namespace {

// One line per node, two blanks of indent per level:
// "name[#dup] kind class [if a && b || c] [: connection] [truncated]".
void hier_example_print(const ComponentNode& node, std::size_t depth, std::string& out) {
  out += std::string(2 * depth, ' ') + node.name;
  if (node.dup) out += "#" + std::to_string(*node.dup);
  out += " " + node.kind + " " + node.class_name;
  if (!node.conditions.empty()) {
    out += " if ";
    for (std::size_t s = 0; s < node.conditions.size(); ++s) {
      if (s) out += " || ";
      for (std::size_t c = 0; c < node.conditions[s].size(); ++c) out += (c ? " && " : "") + node.conditions[s][c];
    }
  }
  if (node.connection) out += " : " + *node.connection;
  if (node.truncated) out += " truncated";
  out += "\n";
  for (const ComponentNode& child : node.children) hier_example_print(child, depth + 1, out);
}

std::string hier_example_tree(const VerificationHierarchy& h) {
  std::string out;
  for (const ComponentNode& root : h.roots) hier_example_print(root, 0, out);
  return out;
}

std::shared_ptr<const ViewQuery> hier_example_check_query() {
  return std::make_shared<const ViewQuery>(query_with(kCheckUvmLimits));
}

TEST(HierarchyExamplesTest, AluTestbenchOfTheDiagnosticsFixtures) {
  const std::string root = std::filesystem::canonical(ZANDREL_FIXTURES "/diagnostics").string();
  const world::World w = ide::testing::build_folder(root, std::make_shared<vfs::Vfs>());
  const VerificationHierarchy h = verification_hierarchy(w, std::nullopt, hier_example_check_query());
  EXPECT_EQ(h.tests, (std::vector<std::string>{"alu_base_test"}));
  EXPECT_FALSE(h.test || h.configured || h.hint || h.stop);
  // The driver and sequencer exist only in an active agent, and the agent
  // connects them only then; the monitor's port reaches the analysis export
  // of the scoreboard's FIFO, which the library handles; nothing connects
  // to the scoreboard's own imp. The test itself makes no connection.
  EXPECT_EQ(hier_example_tree(h),
            "uvm_test_top test alu_base_test\n"
            "  env env alu_env\n"
            "    agent agent alu_agent\n"
            "      mon monitor alu_monitor\n"
            "        ap port uvm_analysis_port : analysis port · → env.sb.actual_fifo.analysis_export\n"
            "          → env.sb.actual_fifo.analysis_export connection \n"
            "      drv driver alu_driver if cfg.is_active == UVM_ACTIVE\n"
            "        seq_item_port port uvm_seq_item_pull_port : seq_item_pull port · possibly → "
            "env.agent.sqr.seq_item_export\n"
            "          → env.agent.sqr.seq_item_export connection only when `get_is_active() == UVM_ACTIVE`\n"
            "        rsp_port port uvm_analysis_port : analysis port · no connection found\n"
            "      sqr sequencer alu_sequencer if cfg.is_active == UVM_ACTIVE\n"
            "        seq_item_export port uvm_seq_item_pull_export : seq_item_pull export · handled inside the UVM "
            "library\n"
            "          ← env.agent.drv.seq_item_port connection only when `get_is_active() == UVM_ACTIVE`\n"
            "    sb scoreboard alu_scoreboard\n"
            "      expected_imp port uvm_analysis_imp_expected : analysis imp · nothing found connecting to it\n"
            "      actual_fifo component uvm_tlm_analysis_fifo\n"
            "        analysis_export port uvm_analysis_export : analysis export · handled inside the UVM library\n"
            "          ← env.agent.mon.ap connection \n");
  ASSERT_EQ(h.roots.size(), 1u);
  // The root stands at the test class's name (lines counted from 0).
  EXPECT_EQ(h.roots[0].def_line, 251u);
  EXPECT_EQ(h.roots[0].line, 251u);
  EXPECT_EQ(h.roots[0].uri, h.roots[0].def_uri);
  ASSERT_TRUE(h.roots[0].uri);
  EXPECT_TRUE(h.roots[0].uri->ends_with("/diagnostics/tb_pkg.sv")) << *h.roots[0].uri;

  // The test named, and the walk cut at four nodes: env, agent, mon and ap
  // are built; the port's connection, the agent's driver and the
  // scoreboard are not, so ap, agent and env are marked cut (the root kept
  // its only child) and the walk's reason is "nodes".
  const VerificationHierarchy cut = verification_hierarchy(
      w, "alu_base_test", std::make_shared<const ViewQuery>(query_with({4, kMatchLimit, kVisitLimit})));
  EXPECT_EQ(cut.stop, "nodes");
  EXPECT_EQ(cut.test, "alu_base_test");
  EXPECT_EQ(hier_example_tree(cut),
            "uvm_test_top test alu_base_test\n"
            "  env env alu_env truncated\n"
            "    agent agent alu_agent truncated\n"
            "      mon monitor alu_monitor\n"
            "        ap port uvm_analysis_port : analysis port · → env.sb.actual_fifo.analysis_export truncated\n");
}

TEST(HierarchyExamplesTest, AluTestbenchSearchedForAClass) {
  const std::string root = std::filesystem::canonical(ZANDREL_FIXTURES "/diagnostics").string();
  const world::World w = ide::testing::build_folder(root, std::make_shared<vfs::Vfs>());
  struct Case {
    const char* class_name;
    const char* tree;
  };
  // Only the components of the class and the way down to them are listed,
  // without ports or connections; the test's own class matches the root.
  const Case cases[] = {
      {"alu_driver",
       "uvm_test_top test alu_base_test\n"
       "  env env alu_env\n"
       "    agent agent alu_agent\n"
       "      drv driver alu_driver if cfg.is_active == UVM_ACTIVE\n"},
      {"alu_base_test", "uvm_test_top test alu_base_test\n"},
      {"alu_item", ""},
  };
  for (const Case& c : cases) {
    ViewQuery q = query_with(kCheckUvmLimits);
    q.target = Target{std::nullopt, std::nullopt, c.class_name};
    const VerificationHierarchy h =
        verification_hierarchy(w, std::nullopt, std::make_shared<const ViewQuery>(std::move(q)));
    EXPECT_EQ(hier_example_tree(h), c.tree) << c.class_name;
    EXPECT_EQ(h.matches, *c.tree ? 1u : 0u) << c.class_name;
  }
}

TEST(HierarchyExamplesTest, FifoExampleWithItsOwnBaseLibraryHasNoTestAndNoHint) {
  const std::string root = std::filesystem::canonical(ZANDREL_FIXTURES "/../../examples/fifo").string();
  const world::World w = ide::testing::build_folder(root, std::make_shared<vfs::Vfs>());
  // The example's classes do build a component tree: its test is only not a
  // UVM one.
  bool has_classes = false;
  for (const world::SharedUnit& unit : w.units)
    if (unit && unit->kind != world::UnitKind::BuiltIn)
      for (const ast::Item& item : unit->ast->items) has_classes |= item.kind == ast::ItemKind::Class;
  ASSERT_TRUE(has_classes);
  for (const std::optional<std::string>& selector : {std::optional<std::string>{}, std::optional<std::string>{"*"}}) {
    const VerificationHierarchy h = verification_hierarchy(w, selector, hier_example_check_query());
    EXPECT_TRUE(h.tests.empty());
    EXPECT_TRUE(h.roots.empty());
    EXPECT_FALSE(h.hint) << *h.hint;
    EXPECT_FALSE(h.test || h.configured || h.stop);
  }
}

}  // namespace
}  // namespace zandrel::views
