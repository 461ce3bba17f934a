// Instance overrides that a component registers relative to itself (`"monitor"`
// with `this`), over the real UVM 1.2 library: UVM puts the component's own
// full name before the path, so the override reaches the creations below
// that component whatever names its parents give it, computed ones included.
// The component tree and the hover over the call agree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/ide/hover/hover.h"
#include "analysis/ide/nav/uvm_folder.h"
#include "analysis/ide/override_impact/override_impact.h"
#include "analysis/ide/views/views.h"

#ifdef ZANDREL_CORPORA

namespace zandrel::override_impact {
namespace {

// The alert agents of tests/fixtures/alert_agents: the environment makes two
// of them with names it computes from a list and one with a fixed name, and
// its own monitor beside them; the test puts a quiet monitor in place of
// every other monitor by a type override.
struct AlertAgents : ::testing::Test, nav::testing::UvmFolder {
  void SetUp() override { share("alert_agents", "alert", {"tb/alert_pkg.sv", "tb/tb_top.sv"}); }
};

// "path: class" of every node named `name` in the tree below `node`.
void nodes_named(const views::ComponentNode& node, std::string_view name, std::vector<std::string>& out) {
  if (node.name == name) out.push_back(node.path + ": " + node.class_name);
  for (const views::ComponentNode& child : node.children) nodes_named(child, name, out);
}

TEST_F(AlertAgents, NoProblems) { EXPECT_EQ(problems(), std::vector<std::string>{}); }

TEST_F(AlertAgents, EachAgentsMonitorIsTheAlertMonitorWhateverTheAgentIsNamed) {
  const views::VerificationHierarchy h = views::verification_hierarchy(
      w, "alert_base_test", std::make_shared<const views::ViewQuery>(views::query_with(views::kCheckUvmLimits)));
  ASSERT_EQ(h.roots.size(), 1u);
  std::vector<std::string> monitors;
  nodes_named(h.roots.front(), "monitor", monitors);
  EXPECT_EQ(monitors, (std::vector<std::string>{
                          "uvm_test_top.env.m_alert_agents[alert_names[i]].monitor: alert_monitor",
                          "uvm_test_top.env.m_esc_agent.monitor: alert_monitor",
                          "uvm_test_top.env.monitor: quiet_monitor",
                      }));
}

TEST_F(AlertAgents, TheHoverNamesTheMonitorsItChangesAndWhyTheOtherKeepsItsClass) {
  const auto answer = hover::hover(w, file("alert_agent.svh"), at("alert_agent.svh", "set_inst_override", 4));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text,
            "**Factory instance override `dv_base_monitor` → `alert_monitor` at `monitor`**"
            "\n\n**Test `alert_base_test`** (as modeled)"
            "\n\nChanges (2):"
            "\n- `uvm_test_top.env.m_alert_agents[alert_names[i]].monitor` (dv_base_monitor → alert_monitor)"
            "\n- `uvm_test_top.env.m_esc_agent.monitor` (dv_base_monitor → alert_monitor)"
            "\n\nNot changed (1):"
            "\n- `uvm_test_top.env.monitor`: its path `uvm_test_top.env.monitor` does not match `monitor` below "
            "the components that register it"
            "\n\n*creations the model does not follow (`create_component_by_name`, `create_object`, ...) are not "
            "counted.*");
}

}  // namespace
}  // namespace zandrel::override_impact

#endif  // ZANDREL_CORPORA
