// Inside the generic classes of the mixin fixture over the real UVM 1.2:
// the agent generic over its monitor reaches the monitor's port through
// `MONITOR_T` (`monitor.ap.connect(items)`, `MONITOR_T::type_id::create`),
// and `bus_counted`, a mixin over the monitor it extends, writes through
// that monitor's `ap`. Each answers from the class the specialisations
// bind, and a rename of the port moves every such use.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "analysis/ide/hover/hover.h"
#include "analysis/ide/nav/uvm_folder.h"

#ifdef ZANDREL_CORPORA

namespace zandrel::nav {
namespace {

struct MixinGenericCode : ::testing::Test, testing::UvmFolder {
  void SetUp() override {
    share("mixin_bases/tb", "mx", {"tb/mx_base_pkg.sv", "tb/bus_pkg.sv", "tb/tb_top.sv"});
  }
};

TEST_F(MixinGenericCode, NamesThroughTheMonitorParameterAnswerFromTheBoundMonitor) {
  own_copy();
  ASSERT_EQ(problems(), std::vector<std::string>{});
  const std::vector<DefinitionCase> cases = {
      // The port's method, through the monitor's port.
      {"bus_gen_agent.svh", "monitor.ap.connect", 11, "uvm_port_base.svh:432 connect"},
      // The factory of the bound monitor, through the parameter.
      {"bus_gen_agent.svh", "MONITOR_T::type_id::create", 22, "uvm_registry.svh:109 create"},
      // A mixin's name from the monitor it extends, and its own.
      {"bus_monitor.svh", "ap.write(t)", 0, "bus_monitor.svh:4 ap"},
      {"bus_monitor.svh", "ap.write(t)", 3, "uvm_analysis_port.svh:70 write"},
      {"bus_monitor.svh", "this.written", 5, "bus_monitor.svh:26 written"},
  };
  expect_definitions(cases);
  const auto h = hover::hover(w, file("bus_gen_agent.svh"), at("bus_gen_agent.svh", "monitor.ap.connect", 11));
  ASSERT_TRUE(h);
  EXPECT_NE(h->text.find("connect"), std::string::npos) << h->text;

  // With the environment's port through a monitor the mixin binds directly
  // (`bus_counted #(bus_monitor) counted; counted.ap`).
  const std::vector<std::string> ap = {"bus_env.svh:26 ap", "bus_gen_agent.svh:21 ap", "bus_monitor.svh:33 ap",
                                       "bus_monitor.svh:4 ap", "bus_monitor.svh:8 ap"};
  EXPECT_EQ(describe(find_references(w, file("bus_monitor.svh"), at("bus_monitor.svh", ") ap;", 2), true)), ap);
  EXPECT_EQ(rename_and_write("bus_monitor.svh", ") ap;", 2, "item_port"), ap);
  load();
  EXPECT_EQ(problems(), std::vector<std::string>{});
  // The port's name string stays.
  for (const char* name : {"bus_monitor.svh", "bus_gen_agent.svh", "bus_env.svh"})
    EXPECT_FALSE(std::regex_search(text(name), std::regex(R"((^|[^"])\bap\b($|[^"]))"))) << name;
  EXPECT_EQ(describe(definition(w, file("bus_gen_agent.svh"),
                                at("bus_gen_agent.svh", "monitor.item_port.connect", 18))),
            "uvm_port_base.svh:432 connect");
}

}  // namespace
}  // namespace zandrel::nav

#endif  // ZANDREL_CORPORA
