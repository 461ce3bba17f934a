// Override families whose base class is named through a typedef: a driver
// library's base specialised once and named by a typedef
// (`typedef dv_base_driver #(tl_item, tl_cfg) tl_base_driver;`), a typedef
// of that typedef, and a plain class behind a typedef. The classes that
// extend the typedef are derived classes of the class it names: a rename of
// the base's method edits every override and `super.` call, a rename of an
// argument every override's argument, and implementations list them. A
// typedef in a class names what is declared before it, not the member the
// class declares with the same name next (`typedef agent agent_t;
// agent_t agent;`), and the name after `virtual` is the interface, also
// where a handle is named like it (`virtual gpio_if gpio_if;`); a class's
// type parameter bound to that interface reaches its signals.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "analysis/ide/completion/completion.h"
#include "analysis/ide/nav/nav.h"
#include "analysis/ide/nav/source_set.h"

namespace zandrel::nav {
namespace {

constexpr const char* kBase = R"(class dv_base_driver #(type ITEM_T = int, type CFG_T = int);
  virtual task reset_signals();
  endtask
  virtual function void build_phase(int phase);
  endfunction
endclass
)";

constexpr const char* kAgent = R"(package tl_agent_pkg;
  `include "dv_base_driver.svh"
  class tl_seq_item;
  endclass
  class tl_agent_cfg;
  endclass
  typedef dv_base_driver #(tl_seq_item, tl_agent_cfg) tl_base_driver;
  typedef tl_base_driver tl_driver_t;

  class tl_host_driver extends tl_base_driver;
    virtual task reset_signals();
      super.reset_signals();
    endtask
    virtual function void build_phase(int phase);
      super.build_phase(phase);
    endfunction
  endclass

  class tl_device_driver extends tl_driver_t;
    virtual task reset_signals();
    endtask
  endclass

  class plain_c;
    virtual function void reset(int phase);
    endfunction
  endclass
  typedef plain_c plain_t;
  class d1_c extends plain_t;
    virtual function void reset(int phase);
      super.reset(phase);
    endfunction
  endclass
endpackage
)";

constexpr const char* kEnv = R"(interface gpio_if;
  logic [7:0] d;
endinterface

package env_pkg;
  class config_db #(type T = int);
    static function bit get(string name, ref T value);
      return 1;
    endfunction
  endclass

  class agent;
    virtual gpio_if gpio_if;
    int monitored_ap;
    function void set_config(int cfg);
      void'(config_db#(virtual gpio_if)::get("gpio_if", gpio_if));
      gpio_if.d = 8'h0;
    endfunction
  endclass

  virtual class monitor_base #(type BFM_T = int);
    BFM_T bfm;
    task run();
      bfm.d <= 8'h1;
    endtask
  endclass
  class gpio_monitor extends monitor_base #(.BFM_T(virtual gpio_if));
  endclass

  class env;
    typedef agent agent_t;
    agent_t agent;
    function void build();
      agent = new();
      agent.set_config(1);
      agent.monitored_ap = 2;
    endfunction
  endclass
endpackage
)";

struct TypedefBases : ::testing::Test, testing::SourceSet {
  TypedefBases() {
    sources = {{"/ws/dv_base_driver.svh", kBase}, {"/ws/tl_agent_pkg.sv", kAgent}, {"/ws/env_pkg.sv", kEnv}};
  }
  void SetUp() override { load(); }
};

TEST_F(TypedefBases, ImplementationsListTheClassesExtendingATypedef) {
  ASSERT_EQ(problems(), std::vector<std::string>{});
  const std::string base = "/ws/dv_base_driver.svh";
  EXPECT_EQ(lines_of(implementations(w, f.file(base), at(base, "reset_signals"))),
            (std::vector<std::string>{"tl_agent_pkg.sv:11 reset_signals", "tl_agent_pkg.sv:20 reset_signals"}));
  EXPECT_EQ(lines_of(implementations(w, f.file("/ws/tl_agent_pkg.sv"), at("/ws/tl_agent_pkg.sv", "reset(int"))),
            (std::vector<std::string>{"tl_agent_pkg.sv:30 reset"}));
}

TEST_F(TypedefBases, ARenameOfTheBaseMethodOrItsArgumentMovesEveryOverride) {
  struct Case {
    const char* path;
    const char* needle;
    std::uint32_t delta;
    const char* new_name;
    std::vector<std::string> edited;
  };
  const std::vector<Case> cases = {
      {"/ws/dv_base_driver.svh", "reset_signals", 0, "reset_bus",
       {"dv_base_driver.svh:2 reset_signals", "tl_agent_pkg.sv:11 reset_signals", "tl_agent_pkg.sv:12 reset_signals",
        "tl_agent_pkg.sv:20 reset_signals"}},
      {"/ws/dv_base_driver.svh", "phase);", 0, "ph",
       {"dv_base_driver.svh:4 phase", "tl_agent_pkg.sv:14 phase", "tl_agent_pkg.sv:15 phase"}},
      {"/ws/tl_agent_pkg.sv", "reset(int", 0, "do_reset",
       {"tl_agent_pkg.sv:25 reset", "tl_agent_pkg.sv:30 reset", "tl_agent_pkg.sv:31 reset"}},
      {"/ws/tl_agent_pkg.sv", "reset_signals();\n    endtask\n  endclass\n\n  class plain_c", 0, "reset_bus",
       {"dv_base_driver.svh:2 reset_signals", "tl_agent_pkg.sv:11 reset_signals", "tl_agent_pkg.sv:12 reset_signals",
        "tl_agent_pkg.sv:20 reset_signals"}},
  };
  const std::map<std::string, std::string> original = sources;
  for (const Case& c : cases) {
    sources = original;
    load();
    EXPECT_EQ(rename_applied(c.path, c.needle, c.delta, c.new_name), c.edited) << c.needle;
    EXPECT_EQ(problems(), std::vector<std::string>{}) << c.needle;
  }
}

TEST_F(TypedefBases, ATypeNameNamesATypeNotAValueOfTheSameName) {
  ASSERT_EQ(problems(), std::vector<std::string>{});
  const std::string e = "/ws/env_pkg.sv";
  const auto definition_at = [&](std::string_view needle, std::uint32_t delta) {
    return lines_of(definition(w, f.file(e), at(e, needle, delta)));
  };
  EXPECT_EQ(definition_at("typedef agent", 8), std::vector<std::string>{"env_pkg.sv:12 agent"});
  EXPECT_EQ(definition_at("agent.set_config", 6), std::vector<std::string>{"env_pkg.sv:15 set_config"});
  EXPECT_EQ(definition_at("agent.monitored_ap", 6), std::vector<std::string>{"env_pkg.sv:14 monitored_ap"});
  EXPECT_EQ(definition_at("agent = new", 0), std::vector<std::string>{"env_pkg.sv:32 agent"});
  EXPECT_EQ(definition_at("virtual gpio_if)", 8), std::vector<std::string>{"env_pkg.sv:1 gpio_if"});
  EXPECT_EQ(definition_at("virtual gpio_if gpio_if", 8), std::vector<std::string>{"env_pkg.sv:1 gpio_if"});

  // Renaming the handle leaves every type name.
  EXPECT_EQ(rename_applied(e, "gpio_if;\n    int", 0, "vif"),
            (std::vector<std::string>{"env_pkg.sv:13 gpio_if", "env_pkg.sv:16 gpio_if", "env_pkg.sv:17 gpio_if"}));
  EXPECT_EQ(problems(), std::vector<std::string>{});
  EXPECT_NE(sources[e].find("config_db#(virtual gpio_if)::get(\"gpio_if\", vif)"), std::string::npos);

  // Through a type parameter bound to the virtual interface.
  EXPECT_EQ(definition_at("bfm.d", 4), std::vector<std::string>{"env_pkg.sv:2 d"});
  std::vector<std::string> offered;
  for (const completion::CompletionItem& item : completion::complete(w, f.file(e), at(e, "bfm.d", 4)))
    offered.push_back(item.label);
  EXPECT_EQ(offered, std::vector<std::string>{"d"});
  EXPECT_EQ(rename_applied(e, "d;", 0, "data"),
            (std::vector<std::string>{"env_pkg.sv:17 d", "env_pkg.sv:2 d", "env_pkg.sv:24 d"}));
  EXPECT_EQ(problems(), std::vector<std::string>{});

  sources[e].replace(at(e, "agent.monitored_ap"), 18, "agent.monitred_ap");
  // The one specialisation binds the interface, which has no `dd`.
  sources[e].replace(at(e, "bfm.data"), 8, "bfm.dd");
  load();
  EXPECT_EQ(problems(),
            (std::vector<std::string>{
                "/ws/env_pkg.sv: NOT_A_MEMBER: 'dd' is not a member of any type that parameter 'BFM_T' is bound to",
                "/ws/env_pkg.sv: NOT_A_MEMBER: 'monitred_ap' is not a member of class 'agent'"}));
}

}  // namespace
}  // namespace zandrel::nav
