// A bus environment on a base library in the mixin style over the real UVM
// 1.2: component and object bases that extend their first type parameter
// (`mx_component_base #(type BASE = uvm_component, type CFG = uvm_object)
// extends BASE`, with a `CFG configuration`), a sequence base that is a
// mixin over a mixin, a register sequence over UVM's own
// `uvm_reg_sequence`, and a test derived from the test base. Members of the
// UVM classes the bases stand for resolve from the derived classes for
// every feature, misspellings there are reported, and inside the generic
// bases, where the binding is only a guess, nothing is.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "analysis/ide/completion/completion.h"
#include "analysis/ide/hover/hover.h"
#include "analysis/ide/nav/uvm_folder.h"
#include "analysis/ide/views/components.h"
#include "analysis/ide/views/views.h"

#ifdef ZANDREL_CORPORA

namespace zandrel::nav {
namespace {

struct MixinBases : ::testing::Test, testing::UvmFolder {
  void SetUp() override {
    share("mixin_bases/tb", "mx", {"tb/mx_base_pkg.sv", "tb/bus_pkg.sv", "tb/tb_top.sv"});
  }
};

TEST_F(MixinBases, NoProblemsInTheEnvironmentNorInUvm) { EXPECT_EQ(problems(), std::vector<std::string>{}); }

TEST_F(MixinBases, DefinitionReachesTheMembersOfTheClassesTheBasesStandFor) {
  const std::vector<DefinitionCase> cases = {
      // A driver over `mx_component_base #(uvm_driver #(bus_item), bus_cfg)`:
      // the port of uvm_driver, its `req` typed by the bound item, and the
      // configuration typed by the bound CFG.
      {"bus_driver.svh", "seq_item_port.get_next_item", 0, "uvm_driver.svh:53 seq_item_port"},
      {"bus_driver.svh", "get_next_item(req)", 14, "uvm_driver.svh:65 req"},
      {"bus_driver.svh", "req.addr", 4, "bus_item.svh:4 addr"},
      {"bus_driver.svh", "configuration.burst_len", 14, "bus_cfg.svh:4 burst_len"},
      // An agent and a test over uvm_agent and uvm_test.
      {"bus_agent.svh", "get_is_active() == UVM_ACTIVE) begin", 0, "uvm_agent.svh:131 get_is_active"},
      {"bus_agent.svh", "driver.seq_item_port.connect", 7, "uvm_driver.svh:53 seq_item_port"},
      {"bus_burst_test.svh", "env.agent.sequencer", 10, "bus_agent.svh:5 sequencer"},
      {"bus_burst_test.svh", "configuration.burst_len;", 14, "bus_cfg.svh:4 burst_len"},
      // A sequence base that is an object base over a sequence.
      {"bus_seq.svh", "repeat (repeats)", 8, "mx_sequence_base.svh:3 repeats"},
      {"bus_seq.svh", "start_item(req)", 0, "uvm_sequence_base.svh:959 start_item"},
      {"bus_seq.svh", "describe(), UVM_LOW", 0, "mx_object_base.svh:8 describe"},
      {"bus_burst_test.svh", "seq.repeats", 4, "mx_sequence_base.svh:3 repeats"},
      // UVM's own register sequence base.
      {"bus_reg_seq.svh", "if (starting_phase", 4, "uvm_sequence_base.svh:531 starting_phase"},
      {"bus_reg_seq.svh", "write_reg(ctrl", 0, "uvm_reg_sequence.svh:222 write_reg"},
      {"bus_burst_test.svh", "regs.start(null)", 5, "uvm_sequence_base.svh:258 start"},
      // Inside a generic base navigation follows the parameter's default.
      {"mx_component_base.svh", "set_report_verbosity_level", 0,
       "uvm_report_object.svh:289 set_report_verbosity_level"},
      {"mx_sequence_base.svh", "if (starting_phase != null) starting_phase.raise", 4,
       "uvm_sequence_base.svh:531 starting_phase"},
  };
  expect_definitions(cases);
  const auto h = hover::hover(w, file("bus_driver.svh"), at("bus_driver.svh", "req.addr", 4));
  ASSERT_TRUE(h);
  EXPECT_NE(h->text.find("rand bit [31:0] addr"), std::string::npos) << h->text;
  EXPECT_NE(h->text.find("class `bus_pkg::bus_item`"), std::string::npos) << h->text;
}

TEST_F(MixinBases, CompletionOffersTheMembersOfTheBoundBases) {
  const auto labels = [&](const char* name, const char* needle, std::uint32_t delta) {
    std::vector<std::string> out;
    for (const completion::CompletionItem& item : completion::complete(w, file(name), at(name, needle, delta)))
      out.push_back(item.label);
    return out;
  };
  const auto offers = [](const std::vector<std::string>& labels, std::string_view label) {
    return std::find(labels.begin(), labels.end(), label) != labels.end();
  };
  // `driver.` in the agent: uvm_driver's port and uvm_component's methods.
  const std::vector<std::string> driver = labels("bus_agent.svh", "driver.seq_item_port.connect", 7);
  EXPECT_TRUE(offers(driver, "seq_item_port"));
  EXPECT_TRUE(offers(driver, "get_full_name"));
  EXPECT_TRUE(offers(driver, "configuration"));
  // `seq.` in the test: the sequence base's, the object base's and UVM's.
  const std::vector<std::string> seq = labels("bus_burst_test.svh", "seq.repeats", 4);
  EXPECT_TRUE(offers(seq, "repeats"));
  EXPECT_TRUE(offers(seq, "describe"));
  EXPECT_TRUE(offers(seq, "start"));
}

TEST_F(MixinBases, ReferencesAndRenamesReachUsesThroughTheBoundBases) {
  own_copy();
  const auto refs = [&](const char* name, const char* needle, std::uint32_t delta) {
    return describe(find_references(w, file(name), at(name, needle, delta), true));
  };
  const std::vector<std::string> repeats = {"bus_burst_test.svh:15 repeats", "bus_seq.svh:9 repeats",
                                            "mx_sequence_base.svh:3 repeats"};
  EXPECT_EQ(refs("mx_sequence_base.svh", "int unsigned repeats", 13), repeats);
  const std::vector<std::string> burst_len = {"bus_burst_test.svh:13 burst_len", "bus_burst_test.svh:15 burst_len",
                                              "bus_cfg.svh:4 burst_len", "bus_cfg.svh:7 burst_len",
                                              "bus_driver.svh:11 burst_len"};
  EXPECT_EQ(refs("bus_cfg.svh", "int unsigned burst_len", 13), burst_len);

  EXPECT_EQ(rename_and_write("mx_sequence_base.svh", "int unsigned repeats", 13, "loops"), repeats);
  load();
  EXPECT_EQ(rename_and_write("bus_cfg.svh", "int unsigned burst_len", 13, "beats"), burst_len);
  load();
  EXPECT_EQ(rename_and_write("mx_object_base.svh", "string describe", 7, "summary"),
            (std::vector<std::string>{"bus_seq.svh:15 describe", "mx_object_base.svh:8 describe"}));
  load();
  EXPECT_EQ(problems(), std::vector<std::string>{});
  for (const char* name : {"bus_seq.svh", "bus_burst_test.svh", "bus_driver.svh"}) {
    const std::string t = text(name);
    EXPECT_EQ(t.find("repeats"), std::string::npos) << name;
    EXPECT_EQ(t.find("burst_len"), std::string::npos) << name;
    EXPECT_EQ(t.find("describe"), std::string::npos) << name;
  }
  EXPECT_EQ(describe(definition(w, file("bus_seq.svh"), at("bus_seq.svh", "repeat (loops)", 8))),
            "mx_sequence_base.svh:3 loops");
}

// A comparator generic over its item reads the item's fields through its
// type parameter; UVM's generic imps, and the imps `uvm_analysis_imp_decl
// writes, call the scoreboard's write methods through theirs.
TEST_F(MixinBases, MembersUsedThroughATypeParameterFollowTheSpecialisations) {
  own_copy();
  const auto refs = [&](const char* name, const char* needle, std::uint32_t delta) {
    return describe(find_references(w, file(name), at(name, needle, delta), true));
  };
  const std::vector<std::string> addr = {"bus_driver.svh:12 addr", "bus_item.svh:4 addr",
                                         "bus_scoreboard.svh:12 addr", "bus_scoreboard.svh:12 addr",
                                         "bus_scoreboard.svh:42 addr"};
  EXPECT_EQ(refs("bus_item.svh", "rand bit [31:0] addr", 16), addr);
  EXPECT_EQ(describe(definition(w, file("bus_scoreboard.svh"), at("bus_scoreboard.svh", "want.addr", 5))),
            "bus_item.svh:4 addr");
  const auto h = hover::hover(w, file("bus_scoreboard.svh"), at("bus_scoreboard.svh", "got.data", 4));
  ASSERT_TRUE(h);
  EXPECT_NE(h->text.find("rand bit [31:0] data"), std::string::npos) << h->text;

  // Every specialisation of the comparator binds bus_item: the generic uses
  // move with the field.
  EXPECT_EQ(rename_and_write("bus_item.svh", "rand bit [31:0] addr", 16, "address"), addr);
  load();
  EXPECT_EQ(problems(), std::vector<std::string>{});
  EXPECT_FALSE(std::regex_search(text("bus_scoreboard.svh"), std::regex(R"(\baddr\b)")));

  const auto refusal = [&](const char* name, const char* needle, std::uint32_t delta, const char* new_name) {
    const auto edit = rename(w, file(name), at(name, needle, delta), new_name);
    return edit.ok() ? std::string("renamed") : edit.error();
  };
  // Written by a macro, and inside UVM: neither can be edited.
  const std::string exp = refusal("bus_scoreboard.svh", "void write_exp", 5, "write_expected");
  EXPECT_NE(exp.find("'write_exp' is also used inside the macro `uvm_analysis_imp_decl (expanded at " +
                     path("bus_scoreboard.svh") + ":1)"),
            std::string::npos)
      << exp;
  EXPECT_EQ(refusal("bus_scoreboard.svh", "void write(", 5, "write_raw"),
            "'write' at " + std::string(ZANDREL_CORPORA) +
                "/uvm-1.2/src/tlm1/uvm_analysis_port.svh:114 is used through a type parameter of generic code, and "
                "some specialisations bind it to a class where 'write' is another declaration or none, which rename "
                "would break");

  // A second specialisation over a class without `data`: the use cannot
  // follow the rename of bus_item's alone.
  replace("bus_scoreboard.svh", "  bus_cmp #(bus_item) cmp;\n",
               "  bus_cmp #(bus_item) cmp;\n  bus_cmp #(bus_cfg) cfg_cmp;\n");
  load();
  EXPECT_EQ(refusal("bus_item.svh", "rand bit [31:0] data", 16, "payload"),
            "'data' at " + path("bus_scoreboard.svh") +
                ":12 is used through a type parameter of generic code, and some specialisations bind it to a class "
                "where 'data' is another declaration or none, which rename would break");
}

// A misspelt name is reported wherever every class of the chain is known,
// through one bound base or several; inside the generic bases, after
// `super.` where every base the specialisations bind is known and none has
// it (a name written alone may be the scope's around them: not there).
TEST_F(MixinBases, MisspellingsAreReportedWhereTheChainIsKnown) {
  own_copy();
  replace("bus_driver.svh", "req.addr), UVM_HIGH", "req.adr), UVM_HIGH");
  replace("bus_driver.svh", "seq_item_port.item_done", "seq_item_prt.item_done");
  replace("bus_agent.svh", "if (get_is_active() == UVM_ACTIVE) begin", "if (get_is_actve() == UVM_ACTIVE) begin");
  replace("bus_burst_test.svh", "seq.repeats = configuration.burst_len", "seq.repeats = configuration.burst_lne");
  replace("bus_reg_seq.svh", "if (starting_phase != null) starting_phase.raise",
               "if (startng_phase != null) starting_phase.raise");
  replace("bus_seq.svh", "repeat (repeats)", "repeat (repeatz)");
  replace("mx_component_base.svh", "set_report_verbosity_level(", "set_report_verbosity_lvl(");
  replace("mx_component_base.svh", "super.start_of_simulation_phase(", "super.start_of_simulation_phse(");
  replace("mx_sequence_base.svh", "starting_phase.drop_objection", "startng_phase.drop_objection");
  replace("mx_object_base.svh", "get_name(), checks_enabled", "get_nme(), checks_enabled");
  load();
  std::vector<std::string> reported = problems();
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, (std::vector<std::string>{
                            "bus_agent.svh:14 UNDECLARED_IDENTIFIER: 'get_is_actve' is not declared",
                            "bus_burst_test.svh:15 NOT_A_MEMBER: 'burst_lne' is not a member of class 'bus_cfg'",
                            "bus_driver.svh:12 NOT_A_MEMBER: 'adr' is not a member of class 'bus_item'",
                            "bus_driver.svh:13 UNDECLARED_IDENTIFIER: 'seq_item_prt' is not declared",
                            "bus_reg_seq.svh:13 UNDECLARED_IDENTIFIER: 'startng_phase' is not declared",
                            "bus_seq.svh:9 UNDECLARED_IDENTIFIER: 'repeatz' is not declared",
                            "mx_component_base.svh:16 NOT_A_MEMBER: 'start_of_simulation_phse' is not a member of "
                            "any type that parameter 'BASE' is bound to",
                        }));
}

TEST_F(MixinBases, TestsOverTheTestBaseAreTestsWithTheirTreeAndOverrides) {
  std::vector<std::string> tests;
  for (const world::ItemRef& t : views::test_classes(w)) tests.emplace_back(world::item(w, t.unit, t.item).name.view());
  EXPECT_EQ(tests, (std::vector<std::string>{"bus_burst_test", "bus_test_base"}));

  const views::VerificationHierarchy h = views::verification_hierarchy(
      w, "bus_burst_test", std::make_shared<const views::ViewQuery>(views::query_with(views::kHierarchyLimits)));
  ASSERT_EQ(h.roots.size(), 1u);
  std::vector<std::string> nodes;
  const auto walk = [&](const auto& self, const views::ComponentNode& n) -> void {
    nodes.push_back(n.path + " : " + n.class_name + " [" + n.kind + "]");
    for (const views::ComponentNode& c : n.children)
      if (c.kind != "port" && c.kind != "connection") self(self, c);
  };
  walk(walk, h.roots[0]);
  EXPECT_EQ(nodes, (std::vector<std::string>{
                       "uvm_test_top : bus_burst_test [test]",
                       "uvm_test_top.env : bus_env [env]",
                       "uvm_test_top.env.agent : bus_agent [agent]",
                       "uvm_test_top.env.agent.driver : bus_driver [driver]",
                       "uvm_test_top.env.agent.sequencer : uvm_sequencer [sequencer]",
                       // The monitor replaced through the agent's bound
                       // type parameter (`MONITOR_T::type_id::set_inst_override`).
                       "uvm_test_top.env.alert_agent : bus_alert_agent [agent]",
                       "uvm_test_top.env.alert_agent.monitor : bus_alert_monitor [monitor]",
                       "uvm_test_top.env.flagging : bus_counted [monitor]",
                       "uvm_test_top.env.counted : bus_counted [monitor]",
                       "uvm_test_top.env.sb : bus_scoreboard [scoreboard]",
                   }));

  // Monitors made straight from the mixin (`bus_counted #(bus_monitor)::
  // type_id::create`): each has the ports of the monitor its list binds,
  // with the environment's connections.
  const auto ports_of = [&](std::string_view name) {
    std::vector<std::string> out;
    for (const views::ComponentNode& env : h.roots[0].children)
      for (const views::ComponentNode& c : env.children)
        if (c.name == name)
          for (const views::ComponentNode& p : c.children)
            if (p.kind == "port") out.push_back(p.name + " " + p.connection.value_or("-"));
    return out;
  };
  EXPECT_EQ(ports_of("counted"), (std::vector<std::string>{"ap analysis port · → env.sb.raw_imp"}));
  EXPECT_EQ(ports_of("flagging"), (std::vector<std::string>{"ap analysis port · no connection found",
                                                             "flagged analysis port · → env.sb.act_imp"}));

  // A sequence made straight from a mixin (`bus_then_burst #(bus_probe_seq)`):
  // its body's `super.body()` runs the probe's body, which starts a burst.
  views::ViewQuery with_objects = views::query_with(views::kHierarchyLimits);
  with_objects.objects = true;
  const views::VerificationHierarchy objects = views::verification_hierarchy(
      w, "bus_burst_test", std::make_shared<const views::ViewQuery>(with_objects));
  ASSERT_EQ(objects.roots.size(), 1u);
  std::vector<std::string> tail;
  for (const views::ComponentNode& n : objects.roots[0].children)
    if (n.name == "tail") {
      tail.push_back(n.class_name + " [" + n.kind + "]");
      for (const views::ComponentNode& c : n.children) tail.push_back(c.name + " : " + c.class_name);
    }
  EXPECT_EQ(tail, (std::vector<std::string>{"bus_then_burst [sequence]", "probe : bus_burst_seq",
                                            "burst : bus_burst_seq"}));
  // The same class as the agent's default sequence.
  std::vector<std::string> by_default;
  const auto find = [&](const auto& self, const views::ComponentNode& n) -> void {
    if (n.path == "uvm_test_top.env.agent.sequencer")
      for (const views::ComponentNode& c : n.children)
        if (c.kind == "sequence") {
          by_default.push_back(c.name + " [" + c.kind + "]");
          for (const views::ComponentNode& s : c.children) by_default.push_back(s.name + " : " + s.class_name);
        }
    for (const views::ComponentNode& c : n.children) self(self, c);
  };
  find(find, objects.roots[0]);
  EXPECT_EQ(by_default, (std::vector<std::string>{"bus_then_burst [sequence]", "probe : bus_burst_seq",
                                                  "burst : bus_burst_seq"}));
}

}  // namespace
}  // namespace zandrel::nav

#endif  // ZANDREL_CORPORA
