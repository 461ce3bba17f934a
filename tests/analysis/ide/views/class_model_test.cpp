// The class model of tests over the UVM-like base library: children with
// their names, paths, kinds and classes, alternatives of conditional
// creations, object creations, recursion guards, and the whole model of
// the ALU testbench's base test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/ide/views/views.h"
#include "analysis/ide/diagnostics/fixture.h"

namespace zandrel::views {
namespace {

using diagnostics::testing::Fixture;
using diagnostics::testing::read_fixture;
using diagnostics::testing::Source;

// Model source for the first two tests below. The declarations differ in what their base chains
// reach: my_sb comes to uvm_component through tb_base, sb_through to uvm_scoreboard through
// my_scoreboard_base, and orphan stops at missing_base, which has no declaration. not_a_class,
// missing_a, missing_b and my_seq are undeclared too, and the expected trees rely on that, so
// declaring one of these names changes the results.
const char* const kModelPackage =
    "package model_pkg;\n"
    "  import uvm_pkg::*;\n"
    "  class my_agent extends uvm_agent;\n"
    "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  endclass\n"
    "  class alt_agent extends uvm_agent;\n"
    "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  endclass\n"
    "  class tb_base extends uvm_component;\n"
    "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  endclass\n"
    "  class my_sb extends tb_base;\n"  // a scoreboard through a testbench base
    "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  endclass\n"
    "  class my_scoreboard_base extends uvm_scoreboard;\n"
    "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  endclass\n"
    "  class sb_through extends my_scoreboard_base;\n"
    "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  endclass\n"
    "  class orphan extends missing_base;\n"
    "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  endclass\n"
    "  class my_cfg extends uvm_object;\n"
    "    function new(string name = \"my_cfg\"); super.new(name); endfunction\n"
    "  endclass\n"
    "  class alt_cfg extends uvm_object;\n"
    "    function new(string name = \"alt_cfg\"); super.new(name); endfunction\n"
    "  endclass\n"
    "  class my_env extends uvm_env;\n"
    "    my_agent agent_h, cfg_agent, nulled;\n"
    "    uvm_component h, u;\n"
    "    my_sb sb;\n"
    "    sb_through sb2;\n"
    "    orphan o;\n"
    "    not_a_class m;\n"
    "    my_cfg cfg;\n"
    "    bit c;\n"
    "    string nm = \"x\";\n"
    "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "    function void build_phase(uvm_phase phase);\n"
    "      agent_h = my_agent::type_id::create(\"agent\", this);\n"
    "      this.cfg_agent = my_agent::type_id::create(nm, this);\n"
    "      nulled = my_agent::type_id::create(\"nulled\", null);\n"
    "      if (c) h = my_agent::type_id::create(\"h\", this);\n"
    "      else h = alt_agent::type_id::create(\"h\", this);\n"
    "      if (c) u = missing_a::type_id::create(\"u\", this);\n"
    "      else u = missing_b::type_id::create(\"u\", this);\n"
    "      sb = my_sb::type_id::create(\"sb\", this);\n"
    "      sb2 = sb_through::type_id::create(\"sb2\", this);\n"
    "      o = orphan::type_id::create(\"o\", this);\n"
    "      m = new(\"m\", this);\n"
    "      if (c) cfg = my_cfg::type_id::create(\"cfg\");\n"
    "      else cfg = alt_cfg::type_id::create(\"cfg\");\n"
    "    endfunction\n"
    "  endclass\n"
    "  class self_maker extends uvm_component;\n"
    "    self_maker again;\n"
    "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "    function void build_phase(uvm_phase phase); again = self_maker::type_id::create(\"again\", this); endfunction\n"
    "  endclass\n"
    "  class my_test extends uvm_test;\n"
    "    my_env m_env;\n"
    "    self_maker s;\n"
    "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "    function void build_phase(uvm_phase phase);\n"
    "      m_env = my_env::type_id::create(\"m_env\", this);\n"
    "      s = self_maker::type_id::create(\"s\", this);\n"
    "      uvm_config_db#(uvm_object_wrapper)::set(this, \"m_env.agent.sqr.main_phase\", \"default_sequence\",\n"
    "                                              my_seq::type_id::get());\n"
    "    endfunction\n"
    "  endclass\n"
    "endpackage\n";

// f is declared before w because members are initialised in declaration order and the constructor
// fills w from f.build; with the two swapped, build would run on a Fixture that does not exist
// yet.
struct ModelWorld {
  Fixture f;
  world::World w;
  explicit ModelWorld(std::vector<Source> sources) : w(f.build(sources)) {}

  // Scans the units from id 1 upwards and returns the first class item with the name, whatever
  // package it stands in, so a name declared in two units gives the one with the lower id. Id 0 is
  // left out of the scan.
  world::ItemRef cls(std::string_view name) const {
    for (world::UnitId u = 1; u < w.units.size(); ++u) {
      const auto& items = world::unit(w, u).ast->items;
      for (ast::ItemId id = 0; id < items.size(); ++id)
        if (items[id].kind == ast::ItemKind::Class && items[id].name == name) return {u, id};
    }
    // ADD_FAILURE marks the test failed but lets it run on, so the function still has to return
    // something; item 0 of unit 1 is a placeholder, and results after this message mean nothing.
    ADD_FAILURE() << "no class " << name;
    return {1, 0};
  }

  // The model of a test: its root, built as the verification hierarchy does.
  ComponentModel model(std::string_view test, ModelContext& context) const {
    ComponentModel root;
    root.name = "uvm_test_top";
    root.path = "uvm_test_top";
    root.kind = "test";
    root.created = cls(test);
    root.requested = root.created;
    root.path_exact = true;
    root.certain = true;
    OverrideTable table;
    // created must be set before this line, because its unit and item are read here to find the
    // span of the test class's name, with which the run starts. The override table is empty, so
    // the walk begins with no override known.
    ModelRun run{table, 0, {world::item(w, root.created->unit, root.created->item).name_span}};
    class_phases(w, root, run, context);
    class_closure(w, root, run, context);
    return root;
  }
};

// An empty reference becomes a dash, which keeps the class column filled: a creation whose class
// was not found reads "unresolved -" in the expected trees.
std::string md_name(const world::World& w, const std::optional<world::ItemRef>& ref) {
  return ref ? std::string(world::item(w, ref->unit, ref->item).name.view()) : "-";
}

// (path, kind, class, truncated) of every node below the root, depth first.
void md_flatten(const world::World& w, const ComponentModel& node, std::vector<std::string>& out) {
  for (const ComponentModel& child : node.children) {
    out.push_back(child.path + " " + std::string(child.kind) + " " + md_name(w, child.created) +
                  (child.truncated ? " truncated" : "") + (child.certain ? "" : " uncertain"));
    md_flatten(w, child, out);
  }
}

std::vector<std::string> md_tree(const world::World& w, const ComponentModel& root) {
  std::vector<std::string> out;
  md_flatten(w, root, out);
  return out;
}

// Looks at direct children only and returns the first with the name, or null. The pointer goes
// into node.children, so it holds only while that vector is left unchanged.
const ComponentModel* md_child(const ComponentModel& node, std::string_view name) {
  for (const ComponentModel& child : node.children)
    if (child.name == name) return &child;
  return nullptr;
}

TEST(ClassModel, ChildrenKindsAndAlternatives) {
  ModelWorld fx({{"/ws/uvm_macros.svh", read_fixture("uvm_macros.svh"), 0, false},
                 {"/ws/uvm_pkg.sv", read_fixture("uvm_pkg.sv")},
                 {"/ws/model_pkg.sv", kModelPackage}});
  ModelContext context;
  const ComponentModel root = fx.model("my_test", context);
  // cfg_agent is created with the variable nm as its name, and the node is named after its handle
  // and not after the value "x". nulled has a null parent and cfg is created without one, so
  // neither appears below m_env. The two branches for h and for u give one uncertain node each. m
  // has an undeclared type but an unconditional creation, so it is unresolved yet carries no
  // uncertain mark, and orphan falls back to the kind component.
  EXPECT_EQ(md_tree(fx.w, root), (std::vector<std::string>{
                                     "uvm_test_top.m_env env my_env",
                                     "uvm_test_top.m_env.agent agent my_agent",
                                     "uvm_test_top.m_env.cfg_agent agent my_agent",
                                     "uvm_test_top.m_env.h agent my_agent uncertain",
                                     "uvm_test_top.m_env.u unresolved - uncertain",
                                     "uvm_test_top.m_env.sb component my_sb",
                                     "uvm_test_top.m_env.sb2 scoreboard sb_through",
                                     "uvm_test_top.m_env.o component orphan",
                                     "uvm_test_top.m_env.m unresolved -",
                                     "uvm_test_top.s component self_maker",
                                     "uvm_test_top.s.again component self_maker truncated",
                                 }));
  const ComponentModel& env = *md_child(root, "m_env");
  const ComponentModel& h = *md_child(env, "h");
  // The creation under c comes first and gives the node its class my_agent; the else branch
  // becomes the alternative, with the condition text negated to !(c). The size is asserted because
  // the next lines index element 0.
  ASSERT_EQ(h.alternatives.size(), 1u);
  EXPECT_EQ(h.alternatives[0].class_name, "alt_agent");
  EXPECT_EQ(h.alternatives[0].conditions, (ConditionSets{{"!(c)"}}));
  EXPECT_EQ(condition_texts(h.sites), (ConditionSets{{"c"}}));
  const ComponentModel& u = *md_child(env, "u");
  // Neither missing_a nor missing_b resolves, so there is no class to list as an alternative; both
  // creations remain as sites of one node. Their conditions c and !(c) stay two separate sets, one
  // for each site.
  EXPECT_TRUE(u.alternatives.empty());
  EXPECT_EQ(condition_texts(u.sites), (ConditionSets{{"c"}, {"!(c)"}}));
  // s is the first self_maker and is expanded; again would be a second one inside it, so it is cut
  // with no children.
  EXPECT_TRUE(md_child(*md_child(root, "s"), "again")->children.empty());
  EXPECT_TRUE(env.objects.empty());  // objects not asked for

  // The test's default-sequence setting, with the sequencer path it addresses.
  ASSERT_EQ(root.default_sequences.size(), 1u);
  EXPECT_EQ(root.default_sequences[0].setter_path, "uvm_test_top");
  // The last segment main_phase is split off the instance path and the rest is joined to the
  // setter's path. my_agent creates no sqr, so the target path is given even though the model has
  // no component there.
  EXPECT_EQ(root.default_sequences[0].target_path, "uvm_test_top.m_env.agent.sqr");
  EXPECT_EQ(root.default_sequences[0].phase, "main_phase");
  // The value is kept as tokens: my_seq, ::, type_id, ::, get, ( and ) make seven.
  EXPECT_EQ(root.default_sequences[0].value.size(), 7u);
}

TEST(ClassModel, ObjectCreations) {
  ModelWorld fx({{"/ws/uvm_macros.svh", read_fixture("uvm_macros.svh"), 0, false},
                 {"/ws/uvm_pkg.sv", read_fixture("uvm_pkg.sv")},
                 {"/ws/model_pkg.sv", kModelPackage}});
  ModelContext context;
  // Set before the model is built, because building reads the flag; with the default the test
  // above finds env.objects empty.
  context.objects = true;
  const ComponentModel root = fx.model("my_test", context);
  const ComponentModel& env = *md_child(root, "m_env");
  EXPECT_EQ(md_child(env, "cfg"), nullptr);  // an object is never a component child
  // Both branches assign the handle cfg, so they are gathered into one entry led by the first
  // creation, my_cfg.
  ASSERT_EQ(env.objects.size(), 1u);
  const ObjectCreation& cfg = env.objects[0];
  EXPECT_EQ(md_name(fx.w, cfg.created), "my_cfg");
  EXPECT_EQ(cfg.role, "object");
  ASSERT_EQ(cfg.alternatives.size(), 1u);
  EXPECT_EQ(cfg.alternatives[0].class_name, "alt_cfg");
  // alternatives carries the other class by name, while further holds the second creation itself
  // with its resolved class and conditions.
  ASSERT_EQ(cfg.further.size(), 1u);
  EXPECT_EQ(md_name(fx.w, cfg.further[0].created), "alt_cfg");
  EXPECT_EQ(cfg.further[0].conditions, (ConditionSets{{"!(c)"}}));
}

TEST(ClassModel, AluBaseTest) {
  std::vector<Source> sources{{"/ws/uvm_macros.svh", read_fixture("uvm_macros.svh"), 0, false}};
  for (const char* name : {"uvm_pkg.sv", "dut_pkg.sv", "bus_if.sv", "tb_pkg.sv"})
    sources.push_back({"/ws/" + std::string(name), read_fixture(name)});
  ModelWorld fx(std::move(sources));
  ModelContext context;
  const ComponentModel root = fx.model("alu_base_test", context);
  // Ports that belong to library classes, such as seq_item_port of the driver, are not in this
  // list; they join the model when tlm::connection_model runs on it, as component_tree_test.cpp
  // does.
  EXPECT_EQ(md_tree(fx.w, root), (std::vector<std::string>{
                                     "uvm_test_top.env env alu_env",
                                     "uvm_test_top.env.agent agent alu_agent",
                                     "uvm_test_top.env.agent.mon monitor alu_monitor",
                                     "uvm_test_top.env.agent.mon.ap port uvm_analysis_port",
                                     "uvm_test_top.env.agent.drv driver alu_driver uncertain",
                                     "uvm_test_top.env.agent.sqr sequencer alu_sequencer uncertain",
                                     "uvm_test_top.env.sb scoreboard alu_scoreboard",
                                     "uvm_test_top.env.sb.expected_imp port uvm_analysis_imp_expected",
                                     "uvm_test_top.env.sb.actual_fifo component uvm_tlm_analysis_fifo",
                                 }));
  // The connections and the configuration reach the class facts.
  const ComponentModel& env = *md_child(root, "env");
  // The setting is the test's own call and the connection is made by the environment, so each is
  // found on the node whose class contains the call.
  ASSERT_TRUE(root.activity);
  ASSERT_EQ(root.activity->settings.size(), 1u);
  EXPECT_EQ(root.activity->settings[0].call.field, "cfg");
  ASSERT_TRUE(env.activity);
  ASSERT_EQ(env.activity->connections.size(), 1u);
  EXPECT_EQ(env.activity->connections[0].phase, "connect_phase");
}

}  // namespace
}  // namespace zandrel::views
