// A bus agent over the real UVM 1.2 in the shape of framework-made benches
// (tests/fixtures/bfm_bench): drivers from a driver library reached through
// a typedef of a specialised base and a typedef of that typedef; a monitor
// and a configuration whose BFM handles are virtual interfaces bound through
// class type parameters; an environment of typedef'd agents; a test that
// overrides a parameterised sequence through its own registry; an
// end-labelled constructor macro; a handle named like its interface.
// Nothing of it is a problem, navigation and renames follow the typedefs and
// the bindings, and each misspelt twin of a use is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analysis/ide/hover/hover.h"
#include "analysis/ide/nav/uvm_folder.h"
#include "analysis/ide/views/components.h"
#include "analysis/ide/views/views.h"

#ifdef ZANDREL_CORPORA

namespace zandrel::nav {
namespace {

struct BfmBench : ::testing::Test, testing::UvmFolder {
  void SetUp() override { share("bfm_bench", "bfm", {"tb/bfm_pkg.sv", "tb/bfm_ifs.sv", "tb/tb_top.sv"}); }

  // "file:line text" of every location, sorted.
  std::vector<std::string> describe_all(const std::vector<ide::Location>& ls) const {
    std::vector<std::string> out;
    for (const ide::Location& l : ls) out.push_back(describe(std::vector<ide::Location>{l}));
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(BfmBench, NoProblemInTheBenchNorInUvm) { EXPECT_EQ(problems(), std::vector<std::string>{}); }

TEST_F(BfmBench, DefinitionsFollowTheTypedefsAndTheBoundInterfaces) {
  expect_definitions({
      // A super. call in a driver whose base is a typedef of a typedef.
      {"tl_drivers.svh", "super.reset_signals", 6, "dv_base_driver.svh:26 reset_signals"},
      {"tl_drivers.svh", "extends tl_device_base_driver", 8, "tl_drivers.svh:32 tl_device_base_driver"},
      // Through the configuration the typedef binds to the driver's CFG_T,
      // then its DRIVER_BFM_BIND_T: the driver BFM's task, not the monitor's.
      {"tl_drivers.svh", "cfg.driver_bfm.wait_for_reset", 15, "bfm_ifs.sv:23 wait_for_reset"},
      {"tl_drivers.svh", "cfg.driver_bfm.drive(", 15, "bfm_ifs.sv:27 drive"},
      // The monitor's BFM_BIND_T, bound by name to the interface.
      {"monitor.svh", "bfm.wait_for_reset", 4, "bfm_ifs.sv:14 wait_for_reset"},
      {"monitor.svh", "bfm.proxy_id", 4, "bfm_ifs.sv:9 proxy_id"},
      // The interface's handle of the monitor that registers itself.
      {"monitor.svh", "bfm.proxy =", 4, "bfm_ifs.sv:10 proxy"},
      {"bfm_ifs.sv", "proxy.notify_transaction", 6, "monitor.svh:31 notify_transaction"},
      // Inside the generic configuration: its one binding.
      {"agent_cfg.svh", "monitor_bfm.wait_for_reset", 12, "bfm_ifs.sv:14 wait_for_reset"},
      // The configuration's own task of the same name.
      {"tests.svh", "cfg.wait_for_reset", 4, "agent_cfg.svh:12 wait_for_reset"},
      // The agent's port, not the monitor's of the same name.
      {"env.svh", "agent.monitored_ap", 6, "agent.svh:8 monitored_ap"},
      {"agent.svh", "monitor.monitored_ap", 8, "monitor.svh:14 monitored_ap"},
      {"env.svh", "agent = agent_t", 0, "env.svh:6 agent"},
      {"env.svh", "agent_t::type_id::create", 0, "env.svh:4 agent_t"},
      {"env.svh", "typedef agent agent_t", 8, "agent.svh:1 agent"},
      {"tests.svh", "m_env.agent.sequencer", 12, "agent.svh:7 sequencer"},
      {"tests.svh", "b_seq#(8)::get_type", 0, "seqs.svh:17 b_seq"},
      {"tl_item.svh", "`OBJ_NEW", 1, "bfm_pkg.sv:7 OBJ_NEW"},
      // The handle and the interface it is named after.
      {"tests.svh", "virtual gpio_if gpio_if", 8, "bfm_ifs.sv:36 gpio_if"},
      {"tests.svh", "uvm_config_db#(virtual gpio_if)::get", 23, "bfm_ifs.sv:36 gpio_if"},
      {"tests.svh", "\"gpio_if\", gpio_if)", 11, "tests.svh:6 gpio_if"},
      {"tests.svh", "gpio_if.pins", 0, "tests.svh:6 gpio_if"},
      {"tests.svh", "gpio_if.pins", 8, "bfm_ifs.sv:37 pins"},
  });
  // The type of a handle typed by a class's type parameter: what the
  // parameter is bound to, also inside the generic configuration, where
  // the default (int) names no type.
  struct TypeCase {
    const char* file;
    const char* needle;
    std::uint32_t delta;
    const char* target;
  };
  const std::vector<TypeCase> type_cases = {
      {"monitor.svh", "bfm.wait_for_reset", 0, "bfm_ifs.sv:4 mon_bfm"},
      {"agent_cfg.svh", "monitor_bfm.wait_for_reset", 0, "bfm_ifs.sv:4 mon_bfm"},
      {"tl_drivers.svh", "cfg.driver_bfm.wait_for_reset", 4, "bfm_ifs.sv:19 drv_bfm"},
  };
  for (const TypeCase& c : type_cases)
    EXPECT_EQ(describe(type_definition(w, file(c.file), at(c.file, c.needle, c.delta))), c.target)
        << c.file << ": " << c.needle << " +" << c.delta;
  // The factory's create through the typedef of the environment.
  const std::string create = describe(definition(w, file("env.svh"), at("env.svh", "agent_t::type_id::create", 18)));
  EXPECT_TRUE(create.ends_with(" create")) << create;
  EXPECT_TRUE(create.starts_with("uvm_registry.svh:")) << create;
}

TEST_F(BfmBench, ReferencesAndImplementationsReachEveryOverrideAndBoundCaller) {
  struct Case {
    const char* what;
    const char* file;
    const char* needle;
    std::uint32_t delta;
    std::vector<std::string> found;
  };
  const std::vector<Case> implementation_cases = {
      {"the base reset_signals", "dv_base_driver.svh", "task reset_signals", 5,
       {"tl_drivers.svh:20 reset_signals", "tl_drivers.svh:51 reset_signals"}},
      {"the base drive_item", "dv_base_driver.svh", "task drive_item", 5,
       {"tl_drivers.svh:25 drive_item", "tl_drivers.svh:56 drive_item"}},
      {"the base run_phase", "dv_base_driver.svh", "task run_phase", 5,
       {"tl_drivers.svh:15 run_phase", "tl_drivers.svh:46 run_phase"}},
      // A typedef of a class answers as the class: both name one type.
      {"the typedef of the specialised base", "tl_drivers.svh", "extends tl_base_driver", 8,
       {"tl_drivers.svh:3 tl_host_driver", "tl_drivers.svh:34 tl_device_driver"}},
      {"the typedef of that typedef", "tl_drivers.svh", "typedef tl_base_driver tl_device_base_driver", 23,
       {"tl_drivers.svh:3 tl_host_driver", "tl_drivers.svh:34 tl_device_driver"}},
  };
  for (const Case& c : implementation_cases)
    EXPECT_EQ(describe_all(implementations(w, file(c.file), at(c.file, c.needle, c.delta))), c.found) << c.what;

  const std::vector<Case> reference_cases = {
      // Callers through both bound parameters; the driver BFM's task and the
      // configuration's task of the same name are others.
      {"the monitor BFM's wait_for_reset", "bfm_ifs.sv", "task wait_for_reset", 5,
       {"agent_cfg.svh:13 wait_for_reset", "bfm_ifs.sv:14 wait_for_reset", "bfm_ifs.sv:16 wait_for_reset",
        "monitor.svh:26 wait_for_reset"}},
      {"the driver BFM's wait_for_reset", "bfm_ifs.sv", "endtask : wait_for_reset\n\n  task drive", 10,
       {"bfm_ifs.sv:23 wait_for_reset", "bfm_ifs.sv:25 wait_for_reset", "tl_drivers.svh:16 wait_for_reset"}},
      {"the agent's monitored_ap", "agent.svh", "monitored_ap;", 0,
       {"agent.svh:19 monitored_ap", "agent.svh:28 monitored_ap", "agent.svh:8 monitored_ap",
        "env.svh:22 monitored_ap"}},
      {"the interface gpio_if", "bfm_ifs.sv", "interface gpio_if", 10,
       {"bfm_ifs.sv:36 gpio_if", "bfm_ifs.sv:38 gpio_if", "tb_top.sv:13 gpio_if", "tb_top.sv:21 gpio_if",
        "tests.svh:19 gpio_if", "tests.svh:6 gpio_if"}},
  };
  for (const Case& c : reference_cases)
    EXPECT_EQ(describe_all(references(w, file(c.file), at(c.file, c.needle, c.delta), true)), c.found) << c.what;
}

TEST_F(BfmBench, TheRegistryOverrideMayChangeTheSequenceTheTestStarts) {
  const auto answer = hover::hover(w, file("tests.svh"), at("tests.svh", "::type_id::set_type_override", 12));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->text.starts_with("**Factory type override `a_seq` → `b_seq`**")) << answer->text;
  EXPECT_NE(answer->text.find("**Test `bfm_b_seq_test`** (as modeled)\n\nMay change (1):\n- `uvm_test_top.seq`"),
            std::string::npos)
      << answer->text;
}

// "path: class" of every node below `node` whose name is one of `names`.
void nodes_named(const views::ComponentNode& node, const std::vector<std::string>& names,
                 std::vector<std::string>& out) {
  if (std::find(names.begin(), names.end(), node.name) != names.end())
    out.push_back(node.path + ": " + node.class_name);
  for (const views::ComponentNode& child : node.children) nodes_named(child, names, out);
}

TEST_F(BfmBench, BothAgentsOfTheTestAppearWithTheirClasses) {
  const views::VerificationHierarchy h = views::verification_hierarchy(
      w, "bfm_base_test", std::make_shared<const views::ViewQuery>(views::query_with(views::kCheckUvmLimits)));
  ASSERT_EQ(h.roots.size(), 1u);
  std::vector<std::string> found;
  nodes_named(h.roots.front(), {"agent", "peer_agent", "driver", "monitor"}, found);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{
                       "uvm_test_top.m_env.agent.driver: tl_host_driver",
                       "uvm_test_top.m_env.agent.monitor: my_monitor",
                       "uvm_test_top.m_env.agent: agent",
                       "uvm_test_top.m_env.peer_agent.driver: tl_device_driver",
                       "uvm_test_top.m_env.peer_agent.monitor: my_monitor",
                       "uvm_test_top.m_env.peer_agent: agent",
                   }));
}

TEST_F(BfmBench, RenamesMoveEveryOverrideAndBoundCallerAndNothingElse) {
  const std::vector<RenameCase> cases = {
      // Every override, its end label and its super. call; the base's call.
      {"dv_base_driver.svh", "task reset_signals", 5, "reset_bus",
       {"dv_base_driver.svh:17 reset_signals", "dv_base_driver.svh:26 reset_signals",
        "dv_base_driver.svh:27 reset_signals", "tl_drivers.svh:20 reset_signals", "tl_drivers.svh:21 reset_signals",
        "tl_drivers.svh:23 reset_signals", "tl_drivers.svh:47 reset_signals", "tl_drivers.svh:51 reset_signals",
        "tl_drivers.svh:53 reset_signals", "tl_drivers.svh:54 reset_signals"}},
      // The argument in the base and in every override, with its uses.
      {"dv_base_driver.svh", "gap_cycles", 0, "idle_cycles",
       {"dv_base_driver.svh:29 gap_cycles", "tl_drivers.svh:25 gap_cycles", "tl_drivers.svh:26 gap_cycles",
        "tl_drivers.svh:56 gap_cycles", "tl_drivers.svh:57 gap_cycles", "tl_drivers.svh:57 gap_cycles"}},
      // The monitor BFM's task and its callers through both bound
      // parameters; the driver BFM's and the configuration's tasks stay.
      {"bfm_ifs.sv", "task wait_for_reset", 5, "wait_reset_done",
       {"agent_cfg.svh:13 wait_for_reset", "bfm_ifs.sv:14 wait_for_reset", "bfm_ifs.sv:16 wait_for_reset",
        "monitor.svh:26 wait_for_reset"}},
      // The handle; the interface's name in its type and the string stay.
      {"tests.svh", "virtual gpio_if gpio_if", 16, "gpio_vif",
       {"tests.svh:19 gpio_if", "tests.svh:30 gpio_if", "tests.svh:6 gpio_if"}},
  };
  expect_renames_build(cases);
}

TEST_F(BfmBench, EachMisspeltTwinIsReported) {
  own_copy();
  struct Case {
    const char* file;
    const char* written;
    const char* misspelt;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"monitor.svh", "bfm.wait_for_reset", "bfm.wait_for_resett",
       "monitor.svh:26 NOT_A_MEMBER: 'wait_for_resett' is not declared in interface 'mon_bfm'"},
      {"agent_cfg.svh", "monitor_bfm.wait_for_reset", "monitor_bfm.wait_for_resett",
       "agent_cfg.svh:13 NOT_A_MEMBER: 'wait_for_resett' is not a member of any type that parameter "
       "'MONITOR_BFM_BIND_T' is bound to"},
      {"env.svh", "agent.monitored_ap", "agent.monitred_ap",
       "env.svh:22 NOT_A_MEMBER: 'monitred_ap' is not a member of class 'agent'"},
      // Through the driver's CFG_T, then the configuration's
      // DRIVER_BFM_BIND_T, both bound by the typedef of the base.
      {"tl_drivers.svh", "cfg.driver_bfm.wait_for_reset", "cfg.driver_bfm.wait_for_resett",
       "tl_drivers.svh:16 NOT_A_MEMBER: 'wait_for_resett' is not declared in interface 'drv_bfm'"},
      {"bfm_ifs.sv", "proxy.notify_transaction", "proxy.notify_transactionn",
       "bfm_ifs.sv:12 NOT_A_MEMBER: 'notify_transactionn' is not a member of class 'my_monitor'"},
  };
  // All at once, in one build: each is a use of its own.
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    replace(c.file, c.written, c.misspelt);
    expected.push_back(c.expected);
  }
  load();
  std::vector<std::string> found = problems();
  std::sort(found.begin(), found.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace zandrel::nav

#endif  // ZANDREL_CORPORA
