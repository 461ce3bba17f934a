// A bus agent over the real UVM 1.2 whose names sit where a plain scope walk
// does not find them: modports named in declared types (a virtual interface
// member, a typedef, a module port, `uvm_config_db` values), an inline
// constraint that names the item's fields plainly and the sequence's own
// through `local::`, and a generic agent that makes its driver through
// `DRV::type_id::create`. Definition, hover, references and rename take the
// declaration the language ties each name to, and the renamed code builds
// without a problem.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/ide/hover/hover.h"
#include "analysis/ide/nav/uvm_folder.h"

#ifdef ZANDREL_CORPORA

namespace zandrel::nav {
namespace {

// The agent copied to a folder, with a build file that compiles the real UVM
// package, the interface, the design, the agent and the top; the cases that
// write take a copy of their own.
struct BusAgentNames : ::testing::Test, testing::UvmFolder {
  void SetUp() override {
    share("agent_names/bus_agent", "bus",
                  {"tb/bus_if.sv", "tb/bus_sink.sv", "tb/bus_agent_pkg.sv", "tb/tb_top.sv"});
  }
};

TEST_F(BusAgentNames, NoProblemsInTheAgentNorInUvm) { EXPECT_EQ(problems(), std::vector<std::string>{}); }

TEST_F(BusAgentNames, DefinitionAndHoverTakeTheDeclarationTheLanguageTiesTheNameTo) {
  struct Case {
    const char* file;
    const char* needle;
    std::uint32_t delta;
    int nth;
    const char* target;  // "file:line name"
  };
  const std::vector<Case> cases = {
      // Modports named in types, and the interface before them.
      {"bus_driver.svh", "bus_if.drv_mp vif", 7, 0, "bus_if.sv:20 drv_mp"},
      {"bus_driver.svh", "bus_if.drv_mp vif", 0, 0, "bus_if.sv:4 bus_if"},
      {"bus_driver.svh", "bus_if.drv_mp)::get", 7, 0, "bus_if.sv:20 drv_mp"},
      {"bus_agent_pkg.sv", "bus_if.mon_mp mon_vif_t", 7, 0, "bus_if.sv:21 mon_mp"},
      {"bus_sink.sv", "bus_if.dut_mp bus", 7, 0, "bus_if.sv:22 dut_mp"},
      {"tb_top.sv", "bus_if.drv_mp)::set", 7, 0, "bus_if.sv:20 drv_mp"},
      // Members through modport-typed handles are the interface's.
      {"bus_driver.svh", "vif.drv_cb.valid", 4, 0, "bus_if.sv:9 drv_cb"},
      {"bus_driver.svh", "vif.drv_cb.valid", 11, 0, "bus_if.sv:11 valid"},
      {"bus_driver.svh", "vif.rst_n", 4, 0, "bus_if.sv:4 rst_n"},
      {"bus_monitor.svh", "vif.mon_cb.data", 11, 0, "bus_if.sv:17 data"},
      {"bus_sink.sv", "bus.ready <=", 4, 0, "bus_if.sv:6 ready"},
      // The inline constraint: the item's fields plainly and through `this`,
      // the sequence's through `local::`.
      {"bus_seq.svh", "delay <= local::delay", 0, 0, "bus_item.svh:5 delay"},
      {"bus_seq.svh", "local::delay", 7, 0, "bus_seq.svh:6 delay"},
      {"bus_seq.svh", "delay < local::cfg", 0, 0, "bus_item.svh:5 delay"},
      {"bus_seq.svh", "local::cfg.max_delay", 7, 0, "bus_seq.svh:9 cfg"},
      {"bus_seq.svh", "local::cfg.max_delay", 11, 0, "bus_seq_cfg.svh:4 max_delay"},
      {"bus_seq.svh", "this.data", 5, 0, "bus_item.svh:4 data"},
      // The driver type's registry, by the default in the generic agent and
      // by the bound driver in the agent that binds it.
      {"bus_agent.svh", "DRV::type_id::create", 0, 0, "bus_agent.svh:3 DRV"},
      {"bus_agent.svh", "DRV::type_id::create", 15, 0, "uvm_registry.svh:109 create"},
      {"bus_agent.svh", "DRV::get_type", 5, 0, "bus_driver.svh:38 `uvm_component_utils(bus_slow_driver)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(definition(w, file(c.file), at(c.file, c.needle, c.delta, c.nth))), c.target)
        << c.file << ": " << c.needle << " +" << c.delta;
  }

  const auto hover_text = [&](const char* name, const char* needle, std::uint32_t delta) {
    const auto h = hover::hover(w, file(name), at(name, needle, delta));
    return h ? h->text : std::string("none");
  };
  const auto contains = [](const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
  };
  const std::string modport = hover_text("bus_driver.svh", "bus_if.drv_mp vif", 7);
  EXPECT_TRUE(contains(modport, "modport drv_mp")) << modport;
  const std::string caller = hover_text("bus_seq.svh", "local::delay", 7);
  EXPECT_TRUE(contains(caller, "class `bus_agent_pkg::bus_seq`")) << caller;
  const std::string object = hover_text("bus_seq.svh", "delay <= local::delay", 0);
  EXPECT_TRUE(contains(object, "rand int unsigned delay")) << object;
  EXPECT_TRUE(contains(object, "class `bus_agent_pkg::bus_item`")) << object;
  const std::string create = hover_text("bus_agent.svh", "DRV::type_id::create", 15);
  EXPECT_TRUE(contains(create, "create")) << create;
  EXPECT_TRUE(contains(create, "uvm_component_registry")) << create;
}

TEST_F(BusAgentNames, ReferencesKeepTheTwoDelaysApartAndFindTheModportInTypes) {
  const auto refs = [&](const char* name, const char* needle, std::uint32_t delta) {
    return describe(find_references(w, file(name), at(name, needle, delta), true));
  };
  EXPECT_EQ(refs("bus_if.sv", "modport drv_mp", 8),
            (std::vector<std::string>{"bus_driver.svh:12 drv_mp", "bus_driver.svh:4 drv_mp", "bus_if.sv:20 drv_mp",
                                      "tb_top.sv:13 drv_mp", "tb_top.sv:13 drv_mp"}));
  EXPECT_EQ(refs("bus_if.sv", "modport mon_mp", 8),
            (std::vector<std::string>{"bus_agent_pkg.sv:7 mon_mp", "bus_if.sv:21 mon_mp", "tb_top.sv:14 mon_mp"}));
  // The sequence's delay: its declaration, `local::delay` and the body's
  // own uses; none of the item's.
  EXPECT_EQ(refs("bus_seq.svh", "int unsigned delay", 13),
            (std::vector<std::string>{"bus_seq.svh:20 delay", "bus_seq.svh:23 delay", "bus_seq.svh:23 delay",
                                      "bus_seq.svh:23 delay", "bus_seq.svh:6 delay"}));
  // The item's delay: the inline constraint's plain names, the item's own
  // uses and the driver's `req.delay`.
  EXPECT_EQ(refs("bus_item.svh", "int unsigned delay", 13),
            (std::vector<std::string>{"bus_driver.svh:23 delay", "bus_item.svh:17 delay", "bus_item.svh:5 delay",
                                      "bus_item.svh:7 delay", "bus_seq.svh:20 delay", "bus_seq.svh:20 delay"}));
}

TEST_F(BusAgentNames, RenamingAModportEditsItsTypesAndTheRenamedCodeBuilds) {
  own_copy();
  const std::vector<std::string> sites = rename_and_write("bus_if.sv", "modport drv_mp", 8, "driver_mp");
  EXPECT_EQ(sites, (std::vector<std::string>{"bus_driver.svh:12 drv_mp", "bus_driver.svh:4 drv_mp",
                                             "bus_if.sv:20 drv_mp", "tb_top.sv:13 drv_mp", "tb_top.sv:13 drv_mp"}));
  load();
  EXPECT_EQ(problems(), std::vector<std::string>{});
  EXPECT_EQ(text("bus_driver.svh").find("drv_mp"), std::string::npos);
  EXPECT_EQ(describe(definition(w, file("bus_driver.svh"), at("bus_driver.svh", "bus_if.driver_mp vif", 7))),
            "bus_if.sv:20 driver_mp");
}

// Each delay renamed in turn: the other one's uses stay as they are, and
// after both renames the code builds and means what it meant.
TEST_F(BusAgentNames, RenamingEitherDelayLeavesTheOthersUsesAlone) {
  own_copy();
  EXPECT_EQ(rename_and_write("bus_seq.svh", "int unsigned delay", 13, "max_gap"),
            (std::vector<std::string>{"bus_seq.svh:20 delay", "bus_seq.svh:23 delay", "bus_seq.svh:23 delay",
                                      "bus_seq.svh:23 delay", "bus_seq.svh:6 delay"}));
  EXPECT_NE(text("bus_seq.svh").find("delay <= local::max_gap; delay < local::cfg"), std::string::npos);
  load();
  EXPECT_EQ(problems(), std::vector<std::string>{});

  EXPECT_EQ(rename_and_write("bus_item.svh", "int unsigned delay", 13, "gap"),
            (std::vector<std::string>{"bus_driver.svh:23 delay", "bus_item.svh:17 delay", "bus_item.svh:5 delay",
                                      "bus_item.svh:7 delay", "bus_seq.svh:20 delay", "bus_seq.svh:20 delay"}));
  EXPECT_NE(text("bus_seq.svh").find("gap <= local::max_gap; gap < local::cfg"), std::string::npos);
  load();
  EXPECT_EQ(problems(), std::vector<std::string>{});
  EXPECT_EQ(describe(definition(w, file("bus_seq.svh"), at("bus_seq.svh", "local::max_gap", 7))),
            "bus_seq.svh:6 max_gap");
  EXPECT_EQ(describe(definition(w, file("bus_seq.svh"), at("bus_seq.svh", "gap <= local", 0))), "bus_item.svh:5 gap");
}

// The inline constraint's `idle_data` is the sequence's, as the item has no
// field of that name: renaming the item's `data` to it would hand that name
// to the item, and renaming the sequence's field to `data` would too. A
// `local::` name stays the sequence's whatever the item declares.
TEST_F(BusAgentNames, ARenameThatWouldChangeWhatTheConstraintMeansIsRefused) {
  const auto outcome = [&](const char* name, const char* needle, std::uint32_t delta, const char* new_name) {
    const auto edit = rename(w, file(name), at(name, needle, delta), new_name);
    return edit.ok() ? std::string("renamed") : edit.error();
  };
  EXPECT_EQ(outcome("bus_item.svh", "bit [7:0]    data", 13, "idle_data"),
            "Renaming 'data' to 'idle_data' would clash with the variable 'idle_data' declared at " + path("bus_seq.svh") +
                ":8: its use at " + path("bus_seq.svh") + ":20 would find the renamed variable instead");
  EXPECT_EQ(outcome("bus_seq.svh", "bit [7:0]    idle_data", 13, "data"),
            "Renaming 'idle_data' to 'data' would clash with the variable 'data' declared at " + path("bus_item.svh") +
                ":4: the use at " + path("bus_seq.svh") + ":20 would find it instead");
  EXPECT_EQ(outcome("bus_seq.svh", "int unsigned delay", 13, "data"), "renamed");
}

// Misspelt names: a modport the interface lacks is reported; a member of
// the registry reached through the generic agent's default driver is a
// guess and reports nothing.
TEST_F(BusAgentNames, OnlyKnownNamesAreReported) {
  own_copy();
  replace("bus_driver.svh", "virtual bus_if.drv_mp vif", "virtual bus_if.drv_mpx vif");
  replace("bus_agent.svh", "DRV::type_id::create", "DRV::type_id::createx");
  load();
  EXPECT_EQ(problems(), (std::vector<std::string>{
                            "bus_driver.svh:4 NOT_A_MEMBER: 'drv_mpx' is not declared in interface 'bus_if'"}));
}

}  // namespace
}  // namespace zandrel::nav

#endif  // ZANDREL_CORPORA
