// The model of one test class as the verification hierarchy builds it: the
// build-time components, the objects their connect, end-of-elaboration and
// start-of-simulation phases create, default sequences moved onto the
// sequencer they address, and the root's truncation marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analysis/ide/filter.h"
#include "analysis/ide/views/components.h"
#include "analysis/ide/diagnostics/fixture.h"

namespace zandrel::views {
namespace {

using diagnostics::testing::Fixture;
using diagnostics::testing::read_fixture;
using diagnostics::testing::Source;

// Agent half of the shared fixture. The sequencer is created in build_phase, conn_cfg in
// connect_phase and eoe_cfg in end_of_elaboration_phase, so the object names in a tm_lines result
// tell which phase was modelled. The text has no package of its own: kTmPackage includes it.
const char* const kTmAgentFile =
    "class hier_cfg extends uvm_object;\n"
    "  `uvm_object_utils(hier_cfg)\n"
    "  function new(string name = \"hier_cfg\"); super.new(name); endfunction\n"
    "endclass\n"
    "class hier_seq extends uvm_sequence #(uvm_sequence_item);\n"
    "  `uvm_object_utils(hier_seq)\n"
    "  function new(string name = \"hier_seq\"); super.new(name); endfunction\n"
    "endclass\n"
    "class hier_sqr extends uvm_sequencer #(uvm_sequence_item);\n"
    "  `uvm_component_utils(hier_sqr)\n"
    "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "endclass\n"
    "class hier_agent extends uvm_agent;\n"
    "  `uvm_component_utils(hier_agent)\n"
    "  hier_sqr sqr;\n"
    "  hier_cfg conn_cfg, eoe_cfg;\n"
    "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  function void build_phase(uvm_phase phase);\n"
    "    sqr = hier_sqr::type_id::create(\"sqr\", this);\n"
    "  endfunction\n"
    "  function void connect_phase(uvm_phase phase);\n"
    "    conn_cfg = hier_cfg::type_id::create(\"conn_cfg\");\n"
    "  endfunction\n"
    "  function void end_of_elaboration_phase(uvm_phase phase);\n"
    "    eoe_cfg = hier_cfg::type_id::create(\"eoe_cfg\");\n"
    "  endfunction\n"
    "endclass\n";

// The names passed to create differ from the handles on purpose of the paths: agents[0] becomes
// uvm_test_top.env.agent and agents[1] becomes uvm_test_top.env.b_agent. The two default sequence
// settings differ in their target: the first spells out one sequencer, the second has a wildcard
// that could address both.
const char* const kTmEnvFile =
    "class hier_env extends uvm_env;\n"
    "  `uvm_component_utils(hier_env)\n"
    "  hier_agent agents[2];\n"
    "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  function void build_phase(uvm_phase phase);\n"
    "    agents[0] = hier_agent::type_id::create(\"agent\", this);\n"
    "    agents[1] = hier_agent::type_id::create(\"b_agent\", this);\n"
    "  endfunction\n"
    "endclass\n"
    "class hier_test extends uvm_test;\n"
    "  `uvm_component_utils(hier_test)\n"
    "  hier_env env;\n"
    "  hier_cfg sos_cfg;\n"
    "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  function void build_phase(uvm_phase phase);\n"
    "    env = hier_env::type_id::create(\"env\", this);\n"
    "    uvm_config_db#(uvm_object_wrapper)::set(this, \"env.agent.sqr.main_phase\", \"default_sequence\",\n"
    "                                            hier_seq::type_id::get());\n"
    "    uvm_config_db#(uvm_object_wrapper)::set(this, \"env.*.sqr.run_phase\", \"default_sequence\",\n"
    "                                            hier_seq::type_id::get());\n"
    "  endfunction\n"
    "  function void start_of_simulation_phase(uvm_phase phase);\n"
    "    sos_cfg = hier_cfg::type_id::create(\"sos_cfg\");\n"
    "  endfunction\n"
    "endclass\n";

// The agent text has to come before the env text, because hier_env and hier_test use hier_agent,
// hier_cfg and hier_seq. Extra packages of single tests reach these classes by importing hier_pkg.
const char* const kTmPackage =
    "package hier_pkg;\n"
    "  import uvm_pkg::*;\n"
    "  `include \"uvm_macros.svh\"\n"
    "  `include \"hier_agent.svh\"\n"
    "  `include \"hier_env.svh\"\n"
    "endpackage\n";

// The loaded UVM world that the model tests share. f has to stay declared before w: members are
// initialized in declaration order, and w is the result of calling build on f.
struct TestModelWorld {
  Fixture f;
  world::World w;
  TestModelWorld() : w(f.build(tm_sources({}))) {}
  TestModelWorld(const std::vector<Source>& extra, const diagnostics::testing::Options& options)
      : w(f.build(tm_sources(extra), options)) {}

  // Static because it runs inside the constructors' initializer lists, while w does not exist yet.
  // The .svh texts are there to be found by the include directives, with false as their last
  // value; the .sv entries leave that value at its default.
  static std::vector<Source> tm_sources(const std::vector<Source>& extra) {
    std::vector<Source> out{{"/ws/uvm_macros.svh", read_fixture("uvm_macros.svh"), 0, false},
                            {"/ws/uvm_pkg.sv", read_fixture("uvm_pkg.sv")},
                            {"/ws/hier_agent.svh", kTmAgentFile, 0, false},
                            {"/ws/hier_env.svh", kTmEnvFile, 0, false},
                            {"/ws/hier_pkg.sv", kTmPackage}};
    // Extras go last, after uvm_pkg and hier_pkg, since the packages the tests add import one or
    // both of them.
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
  }

  // The same world with +UVM_TESTNAME=<name> on its build.
  void set_testname(std::string name) {
    // The project is copied, changed and then swapped in, so another holder of the old pointer
    // still sees it without the plusarg. The plusarg goes on the first invocation, which must
    // exist. The units are not rebuilt; a query made after this call sees the new name.
    auto loaded = std::make_shared<world::LoadedProject>(*w.project);
    loaded->project.invocations.front().plusargs.push_back({"UVM_TESTNAME", std::move(name)});
    w.project = std::move(loaded);
  }

  // Scans the units from 1 upwards, and the items of a unit in order, and returns the first class
  // of that name. With two classes of one name, such as the two hier_test classes of the selection
  // tests, the one in the lower unit is found.
  world::ItemRef cls(std::string_view name) const {
    for (world::UnitId u = 1; u < w.units.size(); ++u) {
      const auto& items = world::unit(w, u).ast->items;
      for (ast::ItemId id = 0; id < items.size(); ++id)
        if (items[id].kind == ast::ItemKind::Class && items[id].name == name) return {u, id};
    }
    // ADD_FAILURE marks the test failed without returning, which FAIL could not do in a function
    // that returns a value. The reference below merely lets the caller carry on after that.
    ADD_FAILURE() << "no class " << name;
    return {1, 0};
  }
};

// "path: objects (name@phase) | default sequences (target phase)" of every
// component, depth first.
void tm_flatten(const ComponentModel& node, std::vector<std::string>& out) {
  // The node's own line is pushed before those of its children, so index 0 is the node the walk
  // started from. The bar is written even when nothing stands on either side: a bare component at
  // uvm_test_top.env gives "uvm_test_top.env: |".
  std::string line = node.path + ":";
  // An object whose creation has no known name is printed as "?", so it still counts in the
  // comparison.
  for (const ObjectCreation& o : node.objects) line += " " + o.creation.name.value_or("?") + "@" + o.phase.name;
  line += " |";
  for (const DefaultSequenceSet& s : node.default_sequences) line += " " + s.target_path + " " + s.phase;
  out.push_back(std::move(line));
  for (const ComponentModel& child : node.children) tm_flatten(child, out);
}

// For hier_test the order is fixed by the create calls: 0 is the test, 1 env, 2 agent, 3 its sqr,
// 4 b_agent and 5 its sqr. Tests below index the result by these positions.
std::vector<std::string> tm_lines(const ComponentModel& root) {
  std::vector<std::string> out;
  tm_flatten(root, out);
  return out;
}

// Shows how a setting's target is read: set from the test with "env.agent.sqr.main_phase", the
// context path is put in front and the last segment split off as the phase, giving target
// uvm_test_top.env.agent.sqr and phase main_phase. That target names a modelled sequencer, so the
// setting moves there.
TEST(TestModelTest, ConnectTimeObjectsAndDefaultSequencesPlaced) {
  TestModelWorld fx;
  ModelContext context;
  // This switch turns on both effects checked here: objects created after the build phase are
  // modelled, and settings with an exact target are moved to their sequencer.
  context.objects = true;
  OverrideTable table;
  const ComponentModel root = test_model(fx.w, fx.cls("hier_test"), table, context);
  EXPECT_EQ(root.name, "uvm_test_top");
  EXPECT_EQ(root.kind, "test");
  EXPECT_TRUE(root.path_exact && root.certain);
  EXPECT_FALSE(root.truncated);
  // The exact target goes to the sequencer; the wildcard one stays with its
  // setter, the test.
  EXPECT_EQ(tm_lines(root), (std::vector<std::string>{
                                "uvm_test_top: sos_cfg@start_of_simulation_phase | uvm_test_top.env.*.sqr run_phase",
                                "uvm_test_top.env: |",
                                "uvm_test_top.env.agent: conn_cfg@connect_phase eoe_cfg@end_of_elaboration_phase |",
                                "uvm_test_top.env.agent.sqr: | uvm_test_top.env.agent.sqr main_phase",
                                "uvm_test_top.env.b_agent: conn_cfg@connect_phase eoe_cfg@end_of_elaboration_phase |",
                                "uvm_test_top.env.b_agent.sqr: |",
                            }));
}

// The counterpart of the test above with the objects switch left at its default. The component
// lines are the same six, but both settings stay on the root's line, the exact one included.
TEST(TestModelTest, WithoutObjectsOnlyTheBuildTimeModel) {
  TestModelWorld fx;
  ModelContext context;
  OverrideTable table;
  const ComponentModel root = test_model(fx.w, fx.cls("hier_test"), table, context);
  // Settings stay with the class that makes them; no connect-time objects.
  EXPECT_EQ(tm_lines(root), (std::vector<std::string>{
                                "uvm_test_top: | uvm_test_top.env.agent.sqr main_phase uvm_test_top.env.*.sqr run_phase",
                                "uvm_test_top.env: |",
                                "uvm_test_top.env.agent: |",
                                "uvm_test_top.env.agent.sqr: |",
                                "uvm_test_top.env.b_agent: |",
                                "uvm_test_top.env.b_agent.sqr: |",
                            }));
}

// The table holds no overrides here, just the overflow flag. The flag alone must mark the root,
// because a table that lost entries may have led to other classes than the model shows.
TEST(TestModelTest, OverflowedOverrideTableTruncatesTheRoot) {
  TestModelWorld fx;
  ModelContext context;
  OverrideTable table;
  table.overflow = true;
  EXPECT_TRUE(test_model(fx.w, fx.cls("hier_test"), table, context).truncated);
}

// Calls component_hierarchy directly on a model that test_model has already finished. Running a
// phase a second time appends its objects again, and that duplication is what makes visible which
// nodes the walk ran.
TEST(TestModelTest, HierarchyWalkSkipsRepeatedClassesAndKeepsTheStack) {
  TestModelWorld fx;
  ModelContext context;
  context.objects = true;
  OverrideTable table;
  ComponentModel root = test_model(fx.w, fx.cls("hier_test"), table, context);
  // A snapshot is needed because component_hierarchy changes root in place.
  const std::vector<std::string> before = tm_lines(root);
  // The agent's class already on the stack: neither agent is handed its
  // connect phase again; the root (not a child) still is.
  const Span agent_key = world::item(fx.w, fx.cls("hier_agent").unit, fx.cls("hier_agent").item).name_span;
  ModelRun run{table, 0, {agent_key}};
  component_hierarchy(fx.w, root, PhaseTag{2, "start_of_simulation_phase"}, run, context);
  // The walk must leave the stack as it got it: whatever it pushes on the way down is popped
  // again, and the entry put there by the caller remains.
  EXPECT_EQ(run.stack, (ClassStack{agent_key}));
  std::vector<std::string> after = tm_lines(root);
  ASSERT_EQ(after.size(), before.size());
  // sos_cfg now appears twice, once from test_model and once from the extra walk, which proves
  // that the root's own phase ran.
  EXPECT_EQ(after[0], "uvm_test_top: sos_cfg@start_of_simulation_phase sos_cfg@start_of_simulation_phase"
                      " | uvm_test_top.env.*.sqr run_phase");
  for (std::size_t k = 1; k < after.size(); ++k) EXPECT_EQ(after[k], before[k]);
  // A full stack enters no child either, but still runs the node itself.
  ModelRun full{table, 0, ClassStack(kMaxClassStack, Span{})};
  // The connect phase is chosen because the agents create conn_cfg in it. Had the walk entered
  // them, the agent's line at index 2 would list conn_cfg twice; it has to equal the snapshot
  // instead.
  component_hierarchy(fx.w, root, PhaseTag{2, "connect_phase"}, full, context);
  EXPECT_EQ(full.stack.size(), kMaxClassStack);
  EXPECT_EQ(tm_lines(root)[2], before[2]);
}

// A chain of 70 component classes, each creating the next in its build
// phase and an object in its connect phase, and a component that creates a
// component of its own class; the test holds one of each.
std::string tm_deep_package() {
  // Must stay above the 64 components the walk creates along the chain, so that the chain ends at
  // the stack limit and not because the classes run out.
  constexpr int kDeepClasses = 70;
  std::string text =
      "package deep_pkg;\n"
      "  import uvm_pkg::*;\n"
      "  import hier_pkg::*;\n"
      "  `include \"uvm_macros.svh\"\n";
  // Gives a class one object created in connect_phase. Finding exactly that object on a component
  // later is the sign that its connect phase was modelled.
  const auto connect_object = [](std::string& t) {
    t += "    hier_cfg c;\n"
         "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
         "    function void connect_phase(uvm_phase phase); c = hier_cfg::type_id::create(\"c\"); endfunction\n";
  };
  // Written from the last class to the first, so that deep_1 is already declared when deep_0 names
  // it as the type of its handle.
  for (int k = kDeepClasses - 1; k >= 0; --k) {
    const std::string name = "deep_" + std::to_string(k);
    text += "  class " + name + " extends uvm_component;\n    `uvm_component_utils(" + name + ")\n";
    connect_object(text);
    // The last class, deep_69, gets neither a handle nor a build phase, which ends the chain.
    if (k + 1 < kDeepClasses) {
      const std::string next = "deep_" + std::to_string(k + 1);
      text += "    " + next + " next;\n    function void build_phase(uvm_phase phase); next = " + next +
              "::type_id::create(\"next\", this); endfunction\n";
    }
    text += "  endclass\n";
  }
  // self_comp creates another self_comp in its build phase, so following the creations would never
  // end by itself. The model has to stop when it meets a class that is already on the stack.
  text +=
      "  class self_comp extends uvm_component;\n"
      "    `uvm_component_utils(self_comp)\n"
      "    self_comp inner;\n";
  connect_object(text);
  // The handle s is created under the name "self", so the component is found at uvm_test_top.self
  // and not at uvm_test_top.s.
  text +=
      "    function void build_phase(uvm_phase phase); inner = self_comp::type_id::create(\"inner\", this); "
      "endfunction\n"
      "  endclass\n"
      "  class deep_test extends uvm_test;\n"
      "    `uvm_component_utils(deep_test)\n"
      "    deep_0 d;\n"
      "    self_comp s;\n"
      "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
      "    function void build_phase(uvm_phase phase);\n"
      "      d = deep_0::type_id::create(\"d\", this);\n"
      "      s = self_comp::type_id::create(\"self\", this);\n"
      "    endfunction\n"
      "  endclass\n"
      "endpackage\n";
  return text;
}

TEST(TestModelTest, ConnectTimeFactsStopWhereTheClassStackDoes) {
  TestModelWorld fx({{"/ws/deep_pkg.sv", tm_deep_package()}}, {});
  ModelContext context;
  context.objects = true;
  OverrideTable table;
  const ComponentModel root = test_model(fx.w, fx.cls("deep_test"), table, context);
  // Along the chain: the depth of each component and whether its connect
  // phase was modelled. The stack holds the test and at most 63 classes
  // below it: the 64th is created but neither expanded nor handed its
  // connect phase, and nothing lies below it.
  std::vector<bool> connected;
  // Steps down one component per round: "d" leads from the test to deep_0 and "next" from there
  // on, while the sibling "self" is passed over. The loop ends at a component without children or
  // without one of these names.
  for (const ComponentModel* at = &root; !at->children.empty();) {
    const ComponentModel* next = nullptr;
    for (const ComponentModel& child : at->children)
      if (child.name == "d" || child.name == "next") next = &child;
    if (!next) break;
    // Entry k belongs to deep_k and is true when the component holds a single object and that
    // object comes from the connect phase.
    connected.push_back(next->objects.size() == 1 && next->objects[0].phase.name == "connect_phase");
    at = next;
  }
  // Entries 0 to 63 stand for deep_0 to deep_63. With 63 of them true and the last one false, the
  // gap can only be at deep_63, the class that no longer fits on the stack. The assertion also
  // guards the call of back() below.
  ASSERT_EQ(connected.size(), 64u);
  EXPECT_EQ(std::count(connected.begin(), connected.end(), true), 63);
  EXPECT_FALSE(connected.back());
  // A component of its own class inside: the outer one has its connect
  // phase modelled, the inner one is not entered.
  const ComponentModel* self = model_at_path(root, "uvm_test_top.self");
  ASSERT_NE(self, nullptr);
  // Flattening may start below the root: the paths are stored in full in each node, so they still
  // begin with uvm_test_top.
  EXPECT_EQ(tm_lines(*self), (std::vector<std::string>{"uvm_test_top.self: c@connect_phase |",
                                                       "uvm_test_top.self.inner: |"}));
  EXPECT_TRUE(self->children[0].truncated);
}

TEST(TestModelTest, DefaultSequenceSettingsCollectedAndPlaced) {
  // The first two settings made here must be ignored for their field argument. The last two name
  // no phase in their target and are expected under run_phase. With null as the context the path
  // is taken as it stands, so "uvm_test_top.env.b_agent.sqr" gets no prefix.
  const char* const settings =
      "package settings_pkg;\n"
      "  import uvm_pkg::*;\n"
      "  import hier_pkg::*;\n"
      "  `include \"uvm_macros.svh\"\n"
      "  class settings_test extends hier_test;\n"
      "    `uvm_component_utils(settings_test)\n"
      "    hier_seq main_seq;\n"
      "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
      "    function void build_phase(uvm_phase phase);\n"
      "      super.build_phase(phase);\n"
      "      main_seq = hier_seq::type_id::create(\"main_seq\");\n"
      "      // Field names in another case or built by an expression: not settings.\n"
      "      uvm_config_db#(uvm_object_wrapper)::set(this, \"env.b_agent.sqr.main_phase\", \"Default_Sequence\",\n"
      "                                              hier_seq::type_id::get());\n"
      "      uvm_config_db#(uvm_object_wrapper)::set(this, \"env.b_agent.sqr.main_phase\",\n"
      "                                              {\"default_\", \"sequence\"}, hier_seq::type_id::get());\n"
      "      uvm_config_db#(uvm_sequence_base)::set(this, \"env.b_agent.sqr.reset_phase\", \"default_sequence\",\n"
      "                                             main_seq);\n"
      "      uvm_config_db#(uvm_object_wrapper)::set(null, \"uvm_test_top.env.b_agent.sqr\", \"default_sequence\",\n"
      "                                              hier_seq::type_id::get());\n"
      "      // A component that is no sequencer: the setting stays with its setter.\n"
      "      uvm_config_db#(uvm_object_wrapper)::set(this, \"env.agent\", \"default_sequence\",\n"
      "                                              hier_seq::type_id::get());\n"
      "    endfunction\n"
      "  endclass\n"
      "endpackage\n";
  TestModelWorld fx({{"/ws/settings_pkg.sv", settings}}, {});
  // The same source is modelled with the switch off and on, with a fresh context and override
  // table each time, so nothing carries over between the rounds.
  for (const bool objects : {false, true}) {
    ModelContext context;
    context.objects = objects;
    OverrideTable table;
    const ComponentModel root = test_model(fx.w, fx.cls("settings_test"), table, context);
    std::vector<std::string> lines = tm_lines(root);
    // Still six components: settings_test gets its env through super.build_phase and adds an
    // object and settings, but no component.
    ASSERT_EQ(lines.size(), 6u);
    if (!objects) {
      // Without the objects switch no objects are modelled and the settings
      // stay with the class that makes them, in the order made: the base
      // test's first.
      EXPECT_EQ(lines[0],
                "uvm_test_top: | uvm_test_top.env.agent.sqr main_phase"
                " uvm_test_top.env.*.sqr run_phase uvm_test_top.env.b_agent.sqr reset_phase"
                " uvm_test_top.env.b_agent.sqr run_phase uvm_test_top.env.agent run_phase");
      continue;
    }
    // Three settings have left the root: main_phase went to the first agent's sequencer,
    // reset_phase and run_phase to that of b_agent, where they keep the order they were made in.
    // The wildcard and the one aimed at the agent remain with the test.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "uvm_test_top: main_seq@build_phase sos_cfg@start_of_simulation_phase"
                         " | uvm_test_top.env.*.sqr run_phase uvm_test_top.env.agent run_phase",
                         "uvm_test_top.env: |",
                         "uvm_test_top.env.agent: conn_cfg@connect_phase eoe_cfg@end_of_elaboration_phase |",
                         "uvm_test_top.env.agent.sqr: | uvm_test_top.env.agent.sqr main_phase",
                         "uvm_test_top.env.b_agent: conn_cfg@connect_phase eoe_cfg@end_of_elaboration_phase |",
                         "uvm_test_top.env.b_agent.sqr: | uvm_test_top.env.b_agent.sqr reset_phase"
                         " uvm_test_top.env.b_agent.sqr run_phase",
                     }));
    // The handle of a sequence the setter creates names its class; a
    // factory type handle names none here.
    const ComponentModel* sqr = model_at_path(root, "uvm_test_top.env.b_agent.sqr");
    ASSERT_NE(sqr, nullptr);
    ASSERT_EQ(sqr->default_sequences.size(), 2u);
    const world::ItemRef seq = fx.cls("hier_seq");
    // Entry 0 is the reset_phase setting, whose value is the handle main_seq. The class is
    // identified by unit and item, not by name.
    EXPECT_EQ(sqr->default_sequences[0].sequence, std::make_pair(seq.unit, seq.item));
    // Moving a setting does not change who made it: the setter's path is still that of the test.
    EXPECT_EQ(sqr->default_sequences[0].setter_path, "uvm_test_top");
    EXPECT_FALSE(sqr->default_sequences[1].sequence);
  }
}

TEST(TestModelTest, ComponentAtAPathFollowsTheFirstChildOnTheWay) {
  // "a" with the children a.b (a leaf), a.bx (holding a.bx.c) and a second
  // a.b holding a.b.c: only the first child on the way is followed.
  const auto node = [](std::string path, std::vector<ComponentModel> children = {}) {
    // Path and children are the two fields filled in, so the lookup has to work from these; names
    // are left empty.
    ComponentModel m;
    m.path = std::move(path);
    m.children = std::move(children);
    return m;
  };
  // The path "a.bx.c" starts with the text "a.b", but the next character is "x" and not a dot, so
  // the leaf a.b is not on the way and a.bx is taken. For "a.b.c" the first a.b is on the way and
  // has no children, so the answer is null although the second a.b holds that path.
  const ComponentModel root = node("a", {node("a.b"), node("a.bx", {node("a.bx.c")}), node("a.b", {node("a.b.c")})});
  // The expected values are addresses inside root, so the comparison checks which node is
  // returned; comparing paths could not tell the two a.b nodes apart.
  const std::pair<std::string_view, const ComponentModel*> cases[] = {
      {"a", &root},
      {"a.b", &root.children[0]},
      {"a.bx", &root.children[1]},
      {"a.bx.c", &root.children[1].children[0]},
      {"a.b.c", nullptr},
      {"a.bx.c.d", nullptr},
      {"a.", nullptr},
      {"b", nullptr},
      {"", nullptr},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(model_at_path(root, path), want) << path;
}

// Four more tests that inherit hier_test's build_phase and so have an env as well. The classes are
// declared with smoke_test first, which lets the expected lists show that tests are sorted by
// name. Three of them have no factory registration and must be listed all the same.
const char* const kTmMoreTests =
    "package more_tests_pkg;\n"
    "  import uvm_pkg::*;\n"
    "  import hier_pkg::*;\n"
    "  `include \"uvm_macros.svh\"\n"
    "  class smoke_test extends hier_test;\n"
    "    `uvm_component_utils(smoke_test)\n"
    "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  endclass\n"
    "  class a_test extends hier_test;\n"
    "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  endclass\n"
    "  class b_test extends hier_test;\n"
    "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  endclass\n"
    "  class c_test extends hier_test;\n"
    "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  endclass\n"
    "endpackage\n";

// An empty filter text leaves the query without a filter instead of compiling an empty pattern.
// reveal is the path of keys to a node that must be listed even if the filter would drop it.
std::shared_ptr<const ViewQuery> tm_query(WalkLimits limits, std::vector<std::string> reveal = {},
                                          std::string_view filter = {}) {
  ViewQuery q = query_with(limits);
  q.path = std::move(reveal);
  if (!filter.empty()) q.filter = filter::compile_pattern(filter);
  return std::make_shared<const ViewQuery>(std::move(q));
}

// Large enough that no walk over these fixtures is cut; the tests of the limits lower one value at
// a time.
constexpr WalkLimits kTmWide{1000, 1000, 1000};

// "class dup truncated children" of every root.
std::vector<std::string> tm_roots(const VerificationHierarchy& h) {
  // For example "hier_test dup2 0" is the second test of that name, not truncated and without
  // children.
  std::vector<std::string> out;
  for (const ComponentNode& r : h.roots)
    out.push_back(r.class_name + (r.dup ? " dup" + std::to_string(*r.dup) : "") + (r.truncated ? " truncated" : "") +
                  " " + std::to_string(r.children.size()));
  return out;
}

TEST(VerificationHierarchyTest, SelectionOfTheTests) {
  TestModelWorld fx({{"/ws/more_tests.sv", kTmMoreTests}}, {});
  const std::vector<std::string> names{"a_test", "b_test", "c_test", "hier_test", "smoke_test"};
  // With no selector and no configured test name, every test found becomes a root.
  VerificationHierarchy all = verification_hierarchy(fx.w, std::nullopt, tm_query(kTmWide));
  EXPECT_EQ(all.tests, names);
  EXPECT_EQ(all.roots.size(), 5u);
  EXPECT_FALSE(all.test || all.configured || all.hint || all.stop);
  ASSERT_FALSE(all.roots.empty());
  const ComponentNode& root = all.roots[0];
  EXPECT_EQ(root.name, "uvm_test_top");
  EXPECT_EQ(root.path, "uvm_test_top");
  EXPECT_EQ(root.kind, "test");
  EXPECT_EQ(root.class_name, "a_test");
  // Nothing instantiates a test in the source, so the root's place is that of its class
  // declaration.
  EXPECT_EQ(root.uri, root.def_uri);
  ASSERT_EQ(root.children.size(), 1u);
  EXPECT_EQ(root.children[0].path, "uvm_test_top.env");

  // From here on the build names smoke_test. It is the choice when no selector is given, while the
  // list of tests still holds all five names.
  fx.set_testname("smoke_test");
  VerificationHierarchy configured = verification_hierarchy(fx.w, std::nullopt, tm_query(kTmWide));
  EXPECT_EQ(configured.tests, names);
  EXPECT_EQ(tm_roots(configured), (std::vector<std::string>{"smoke_test 1"}));
  EXPECT_EQ(configured.test, "smoke_test");
  EXPECT_EQ(configured.configured, "smoke_test");

  // The star overrules the configured test: five roots again and no single test chosen, though the
  // configured name is still reported.
  VerificationHierarchy star = verification_hierarchy(fx.w, "*", tm_query(kTmWide));
  EXPECT_EQ(star.roots.size(), 5u);
  EXPECT_FALSE(star.test);
  EXPECT_EQ(star.configured, "smoke_test");

  VerificationHierarchy named = verification_hierarchy(fx.w, "b_test", tm_query(kTmWide));
  EXPECT_EQ(tm_roots(named), (std::vector<std::string>{"b_test 1"}));
  // An unknown name does not fall back to the configured test or to the whole list. It gives no
  // roots, and the name asked for is returned next to the tests that exist.
  VerificationHierarchy unknown = verification_hierarchy(fx.w, "no_test", tm_query(kTmWide));
  EXPECT_TRUE(unknown.roots.empty());
  EXPECT_EQ(unknown.test, "no_test");
  EXPECT_EQ(unknown.tests, names);
}

TEST(VerificationHierarchyTest, TwoTestsOfOneNameAndTheRevealKey) {
  const char* const other =
      "package other_pkg;\n"
      "  import uvm_pkg::*;\n"
      "  class hier_test extends uvm_test;\n"
      "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
      "  endclass\n"
      "endpackage\n";
  TestModelWorld fx({{"/ws/other_pkg.sv", other}}, {});
  VerificationHierarchy h = verification_hierarchy(fx.w, "*", tm_query(kTmWide));
  // The hier_test with an env comes first and has no number; the bare one from other_pkg gets
  // number 2. Numbering starts with the second of a name.
  EXPECT_EQ(tm_roots(h), (std::vector<std::string>{"hier_test 1", "hier_test dup2 0"}));
  // A filter matching nothing: only the root the reveal path names is listed.
  VerificationHierarchy second = verification_hierarchy(fx.w, "*", tm_query(kTmWide, {"hier_test#2"}, "nomatch"));
  EXPECT_EQ(tm_roots(second), (std::vector<std::string>{"hier_test dup2 0"}));
  // The key without a number means the first hier_test. It shows 0 children here against 1 above,
  // because the reveal path ends at the root and the filter drops the env.
  VerificationHierarchy first = verification_hierarchy(fx.w, "*", tm_query(kTmWide, {"hier_test"}, "nomatch"));
  EXPECT_EQ(tm_roots(first), (std::vector<std::string>{"hier_test 0"}));
}

TEST(VerificationHierarchyTest, LimitsOfTheWalk) {
  TestModelWorld fx({{"/ws/more_tests.sv", kTmMoreTests}}, {});
  // The limits are nodes, matches and visits in that order. The root is not counted: a limit of 2
  // is used up by env and its first agent.
  VerificationHierarchy nodes = verification_hierarchy(fx.w, "hier_test", tm_query({2, 1000, 1000}));
  EXPECT_EQ(nodes.stop, "nodes");
  ASSERT_EQ(nodes.roots.size(), 1u);
  // env and its first agent built, the rest cut below env.
  ASSERT_EQ(nodes.roots[0].children.size(), 1u);
  EXPECT_TRUE(nodes.roots[0].children[0].truncated);
  EXPECT_EQ(nodes.roots[0].children[0].children.size(), 1u);
  // Visits run out in a_test: a reveal naming b_test still models b_test,
  // one naming c_test ends the loop at b_test.
  VerificationHierarchy to_b = verification_hierarchy(fx.w, "*", tm_query({1000, 1000, 2}, {"b_test"}));
  EXPECT_EQ(to_b.stop, "visits");
  ASSERT_EQ(to_b.roots.size(), 2u);
  EXPECT_EQ(to_b.roots[0].class_name, "a_test");
  EXPECT_EQ(to_b.roots[1].class_name, "b_test");
  VerificationHierarchy to_c = verification_hierarchy(fx.w, "*", tm_query({1000, 1000, 2}, {"c_test"}));
  ASSERT_EQ(to_c.roots.size(), 1u);
  EXPECT_EQ(to_c.roots[0].class_name, "a_test");
}

TEST(VerificationHierarchyTest, RevealKeysOfTheRoots) {
  const char* const other =
      "package other_pkg;\n"
      "  import uvm_pkg::*;\n"
      "  class hier_test extends uvm_test;\n"
      "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
      "  endclass\n"
      "endpackage\n";
  TestModelWorld fx({{"/ws/other_pkg.sv", other}}, {});
  const VerificationHierarchy h = verification_hierarchy(fx.w, "*", tm_query(kTmWide));
  // Both roots carry the name uvm_test_top, so the key of the second needs its number to stay
  // distinct.
  EXPECT_EQ(joined_texts(h.roots), (std::vector<std::string>{"uvm_test_top", "uvm_test_top#2"}));
  ASSERT_FALSE(h.roots.empty());
  EXPECT_EQ(joined_texts(h.roots[0].children[0].children), (std::vector<std::string>{"agent", "b_agent"}));
  EXPECT_TRUE(joined_texts({}).empty());
  // item_names gives the bare class names, so the duplicate appears twice without a number.
  EXPECT_EQ(item_names(fx.w, test_classes(fx.w)), (std::vector<std::string>{"hier_test", "hier_test"}));
}

TEST(VerificationHierarchyTest, HintWhenNoTestIsFound) {
  // Three of the four classes extend a UVM base class and are counted; plain is not. uvm_env is
  // named once in the hint although two classes extend it. The package does not import uvm_pkg,
  // which the last of the three hints relies on.
  const char* const classes =
      "package tb_pkg;\n"
      "  class env_a extends uvm_env; endclass\n"
      "  class env_b extends uvm_env; endclass\n"
      "  class t extends uvm_test; endclass\n"
      "  class plain; endclass\n"
      "endpackage\n";
  Fixture f1;
  diagnostics::testing::Options auto_configured;
  // Without a build file the hint points to the setting instead of the -uvm option, and adds the
  // sentence about unknown defines.
  auto_configured.build_file = false;
  world::World no_lib = f1.build({{"/ws/tb_pkg.sv", classes}}, auto_configured);
  VerificationHierarchy h = verification_hierarchy(no_lib, std::nullopt, tm_query(kTmWide));
  EXPECT_TRUE(h.tests.empty() && h.roots.empty());
  EXPECT_EQ(h.hint,
            "No UVM test found: 3 classes extend uvm_env, uvm_test but the UVM library is not compiled: set "
            "zandrel.uvmHome to its folder. Without a build file the simulator's defines are unknown: see the "
            "SKIPPED_CODE notices, or add a build file.");
  Fixture f2;
  world::World with_build = f2.build({{"/ws/tb_pkg.sv", classes}});
  EXPECT_EQ(no_test_hint(with_build),
            "No UVM test found: 3 classes extend uvm_env, uvm_test but the UVM library is not compiled: add -uvm "
            "to the build file (with UVM_HOME or the zandrel.uvmHome setting naming its folder), or its "
            "uvm_pkg.sv.");
  // Now the library is compiled but tb_pkg still lacks the import, so its base classes are not
  // found and the hint names the import as the cause.
  Fixture f3;
  world::World not_imported =
      f3.build({{"/ws/uvm_macros.svh", read_fixture("uvm_macros.svh"), 0, false},
                {"/ws/uvm_pkg.sv", read_fixture("uvm_pkg.sv")},
                {"/ws/tb_pkg.sv", classes}});
  EXPECT_EQ(no_test_hint(not_imported),
            "No UVM test found: 3 classes extend uvm_env, uvm_test but uvm_pkg is not imported where they are "
            "declared.");
  // A design with a test has no hint.
  TestModelWorld fx;
  EXPECT_FALSE(verification_hierarchy(fx.w, std::nullopt, tm_query(kTmWide)).hint);
}

}  // namespace
}  // namespace zandrel::views
