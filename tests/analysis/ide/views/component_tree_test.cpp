// The served component tree of a test's model: listing under the walk
// budget, reveal paths, filters and targets, hidden ports, the connection
// texts of endpoints, object children and the sequences started below a
// component; and the compatibility of two condition lists.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analysis/ide/views/components.h"
#include "analysis/ide/tlm/fixture.h"

namespace zandrel::views {
namespace {

using tlm::testing::read_fixture;
using tlm::testing::Source;
using tlm::testing::TlmWorld;

// An agent whose children are two ports and nothing else, so that hiding ports leaves it with no
// children and a count of two.
const char* const kTwoPorts =
    "package two_pkg;\n"
    "  import uvm_pkg::*;\n"
    "  class two_port_agent extends uvm_agent;\n"
    "    uvm_analysis_port #(int) a, b;\n"
    "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "    function void build_phase(uvm_phase phase);\n"
    "      a = new(\"a\", this);\n"
    "      b = new(\"b\", this);\n"
    "    endfunction\n"
    "  endclass\n"
    "  class two_test extends uvm_test;\n"
    "    two_port_agent agent;\n"
    "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "    function void build_phase(uvm_phase phase); agent = two_port_agent::type_id::create(\"agent\", this); "
    "endfunction\n"
    "  endclass\n"
    "endpackage\n";

// The set calls differ in the context (this, null, m_env), in an empty instance, in names held in
// variables, and in a value that is cfg.sub and not cfg. The last of them hands on another object,
// so it must add no note to cfg. other is assigned through this.this and created with a variable
// as its name, so its node takes the handle's name.
const char* const kBuildObjects =
    "package cfg_pkg;\n"
    "  import uvm_pkg::*;\n"
    "  `include \"uvm_macros.svh\"\n"
    "  class my_cfg extends uvm_object;\n"
    "    `uvm_object_utils(my_cfg)\n"
    "    my_cfg sub;\n"
    "    function new(string name = \"my_cfg\"); super.new(name); endfunction\n"
    "  endclass\n"
    "  class cfg_env extends uvm_env;\n"
    "    `uvm_component_utils(cfg_env)\n"
    "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  endclass\n"
    "  class cfg_test extends uvm_test;\n"
    "    `uvm_component_utils(cfg_test)\n"
    "    my_cfg cfg, other;\n"
    "    cfg_env m_env;\n"
    "    string where = \"env.agent\", field = \"cfg\";\n"
    "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "    function void build_phase(uvm_phase phase);\n"
    "      cfg = my_cfg::type_id::create(\"cfg\");\n"
    "      uvm_config_db#(my_cfg)::set(this, \"env.agent\", \"cfg\", cfg);\n"
    "      uvm_config_db#(my_cfg)::set(null, \"env.agent\", \"cfg\", cfg);\n"
    "      uvm_config_db#(my_cfg)::set(m_env, \"env.agent\", \"cfg\", cfg);\n"
    "      uvm_config_db#(my_cfg)::set(this, \"\", \"cfg\", cfg);\n"
    "      uvm_config_db#(my_cfg)::set(this, where, field, cfg);\n"
    "      uvm_config_db#(my_cfg)::set(this, \"env.agent\", \"sub\", cfg.sub);\n"
    "      this.this.other = my_cfg::type_id::create(where);\n"
    "      m_env = cfg_env::type_id::create(\"m_env\", this);\n"
    "    endfunction\n"
    "  endclass\n"
    "endpackage\n";

// The sequence library of seq_pkg: a leaf sequence sending items, one that
// starts the leaf from its body, and one that starts itself.
const char* const kSequenceLibrary =
    "class leaf_seq extends uvm_sequence #(seq_item);\n"
    "  `uvm_object_utils(leaf_seq)\n"
    "  function new(string name = \"leaf_seq\"); super.new(name); endfunction\n"
    "  virtual task body();\n"
    "    repeat (4) `uvm_do(req)\n"
    "  endtask\n"
    "endclass\n"
    "class outer_seq extends uvm_sequence #(seq_item);\n"
    "  `uvm_object_utils(outer_seq)\n"
    "  leaf_seq leaf;\n"
    "  function new(string name = \"outer_seq\"); super.new(name); endfunction\n"
    "  virtual task pre_body(); `uvm_info(\"OUTER\", \"starting\", UVM_LOW) endtask\n"
    "  virtual task body();\n"
    "    `uvm_do(leaf)\n"
    "  endtask\n"
    "endclass\n"
    "class fast_seq extends leaf_seq;\n"
    "  `uvm_object_utils(fast_seq)\n"
    "  function new(string name = \"fast_seq\"); super.new(name); endfunction\n"
    "endclass\n"
    "class relay_seq extends uvm_sequence #(seq_item);\n"
    "  `uvm_object_utils(relay_seq)\n"
    "  `uvm_declare_p_sequencer(seq_sequencer)\n"
    "  leaf_seq leaf;\n"
    "  function new(string name = \"relay_seq\"); super.new(name); endfunction\n"
    "  virtual task body();\n"
    "    `uvm_create_on(leaf, p_sequencer)\n"
    "    `uvm_send(leaf)\n"
    "  endtask\n"
    "endclass\n"
    "class self_seq extends uvm_sequence #(seq_item);\n"
    "  `uvm_object_utils(self_seq)\n"
    "  rand int unsigned depth;\n"
    "  self_seq again;\n"
    "  function new(string name = \"self_seq\"); super.new(name); endfunction\n"
    "  virtual task body();\n"
    "    if (depth < 2) `uvm_do(again)\n"
    "  endtask\n"
    "endclass\n";

// The sequence macros that the base test library leaves out.
const char* const kSequenceMacros =
    "`define uvm_create_on(SEQ_OR_ITEM, SEQR) \\\n"
    "  begin \\\n"
    "    SEQ_OR_ITEM = new(`\"SEQ_OR_ITEM`\"); \\\n"
    "    SEQ_OR_ITEM.set_item_context(this, SEQR); \\\n"
    "  end\n"
    "`define uvm_send(SEQ_OR_ITEM) \\\n"
    "  begin \\\n"
    "    start_item(SEQ_OR_ITEM); \\\n"
    "    finish_item(SEQ_OR_ITEM); \\\n"
    "  end\n";

// A sequencer inside an agent inside an environment, and tests starting
// sequences on it in every way a run phase may.
std::string ct_sequence_package() {
  // One start on each of the 17 sequencers of many_test; the package text adds a repeated start on
  // sqrs[0]. That is one more different start than a node lists, which the check for sixteen
  // entries relies on.
  std::string many;
  for (int k = 0; k < 17; ++k) many += "      many.start(sqrs[" + std::to_string(k) + "]);\n";
  // Four tests share the sequence classes. seq_test starts handles by path, by null and through a
  // function, and uses far without creating it. mode_test pairs a conditional creation with a
  // conditional start: the start under fast cannot follow the creation under !(fast), so it joins
  // the fast_seq node alone; its override then turns the later leaf_seq creation into fast_seq.
  // default_test starts nothing itself and names outer_seq in a config_db setting. many_test
  // declares sequencers but creates none.
  return "package seq_pkg;\n"
         "  import uvm_pkg::*;\n"
         "  `include \"uvm_macros.svh\"\n"
         "  `include \"seq_macros.svh\"\n"
         "  class seq_item extends uvm_sequence_item;\n"
         "    `uvm_object_utils(seq_item)\n"
         "    rand bit [7:0] data;\n"
         "    function new(string name = \"seq_item\"); super.new(name); endfunction\n"
         "  endclass\n"
         "  class seq_sequencer extends uvm_sequencer #(seq_item);\n"
         "    `uvm_component_utils(seq_sequencer)\n"
         "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
         "  endclass\n"
         "  class seq_agent extends uvm_agent;\n"
         "    `uvm_component_utils(seq_agent)\n"
         "    seq_sequencer m_sqr;\n"
         "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
         "    function void build_phase(uvm_phase phase);\n"
         "      m_sqr = seq_sequencer::type_id::create(\"m_sqr\", this);\n"
         "    endfunction\n"
         "  endclass\n"
         "  class seq_env extends uvm_env;\n"
         "    `uvm_component_utils(seq_env)\n"
         "    seq_agent m_agent;\n"
         "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
         "    function void build_phase(uvm_phase phase);\n"
         "      m_agent = seq_agent::type_id::create(\"m_agent\", this);\n"
         "    endfunction\n"
         "  endclass\n"
         "  `include \"seq_lib.svh\"\n"
         "  class seq_test extends uvm_test;\n"
         "    `uvm_component_utils(seq_test)\n"
         "    seq_env m_env;\n"
         "    leaf_seq far, boot;\n"
         "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
         "    function void build_phase(uvm_phase phase);\n"
         "      m_env = seq_env::type_id::create(\"m_env\", this);\n"
         "      boot = leaf_seq::type_id::create(\"boot\");\n"
         "    endfunction\n"
         "    function seq_sequencer get_sqr(); return m_env.m_agent.m_sqr; endfunction\n"
         "    task run_phase(uvm_phase phase);\n"
         "      leaf_seq seq;\n"
         "      outer_seq outer;\n"
         "      self_seq loop;\n"
         "      phase.raise_objection(this);\n"
         "      seq = leaf_seq::type_id::create(\"seq\");\n"
         "      seq.start(null);\n"
         "      seq.start(m_env.m_agent.m_sqr);\n"
         "      seq.start(this.m_env.m_agent.m_sqr);\n"
         "      seq.start(m_env.m_agent.m_sqr);\n"
         "      seq.start(get_sqr());\n"
         "      outer = outer_seq::type_id::create(\"outer\");\n"
         "      outer.start(m_env.m_agent.m_sqr);\n"
         "      loop = self_seq::type_id::create(\"loop\");\n"
         "      loop.start(m_env.m_agent.m_sqr);\n"
         "      far.start(m_env.m_agent.m_sqr);\n"
         "      boot.start(m_env.m_agent.m_sqr);\n"
         "      phase.drop_objection(this);\n"
         "    endtask\n"
         "  endclass\n"
         "  class mode_test extends uvm_test;\n"
         "    `uvm_component_utils(mode_test)\n"
         "    seq_env m_env;\n"
         "    bit fast;\n"
         "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
         "    function void build_phase(uvm_phase phase);\n"
         "      m_env = seq_env::type_id::create(\"m_env\", this);\n"
         "    endfunction\n"
         "    task run_phase(uvm_phase phase);\n"
         "      leaf_seq seq, tuned;\n"
         "      if (fast) seq = fast_seq::type_id::create(\"seq\");\n"
         "      else seq = leaf_seq::type_id::create(\"seq\");\n"
         "      if (fast) seq.start(m_env.m_agent.m_sqr);\n"
         "      leaf_seq::type_id::set_type_override(fast_seq::get_type());\n"
         "      tuned = leaf_seq::type_id::create(\"tuned\");\n"
         "      tuned.start(m_env.m_agent.m_sqr);\n"
         "    endtask\n"
         "  endclass\n"
         "  class default_test extends uvm_test;\n"
         "    `uvm_component_utils(default_test)\n"
         "    seq_env m_env;\n"
         "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
         "    function void build_phase(uvm_phase phase);\n"
         "      m_env = seq_env::type_id::create(\"m_env\", this);\n"
         "      uvm_config_db#(uvm_object_wrapper)::set(this, \"m_env.m_agent.m_sqr.main_phase\",\n"
         "                                              \"default_sequence\", outer_seq::type_id::get());\n"
         "    endfunction\n"
         "  endclass\n"
         "  class many_test extends uvm_test;\n"
         "    `uvm_component_utils(many_test)\n"
         "    seq_sequencer sqrs[17];\n"
         "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
         "    task run_phase(uvm_phase phase);\n"
         "      leaf_seq many;\n"
         "      many = leaf_seq::type_id::create(\"many\");\n" +
         many +
         "      many.start(sqrs[0]);\n"
         "    endtask\n"
         "  endclass\n"
         "endpackage\n";
}

std::vector<Source> ct_sources() {
  std::vector<Source> out;
  for (const char* name : {"dut_pkg.sv", "bus_if.sv", "tb_pkg.sv"})
    out.push_back({"/ws/" + std::string(name), read_fixture(name)});
  out.push_back({"/ws/two_pkg.sv", kTwoPorts});
  out.push_back({"/ws/cfg_pkg.sv", kBuildObjects});
  // The two .svh entries are headers that seq_pkg.sv includes by name: its sequence classes come
  // from seq_lib.svh, and the create and send macros that relay_seq uses come from seq_macros.svh.
  out.push_back({"/ws/seq_macros.svh", kSequenceMacros, 0, false});
  out.push_back({"/ws/seq_lib.svh", kSequenceLibrary, 0, false});
  out.push_back({"/ws/seq_pkg.sv", ct_sequence_package()});
  return out;
}

// "path kind class [connection] [truncated]" of every node, depth first.
void ct_flatten(const std::vector<ComponentNode>& nodes, std::vector<std::string>& out) {
  for (const ComponentNode& n : nodes) {
    // A connection node has an empty class name, so its line can end as "uvm_test_top.env
    // connection " with a trailing space that the expected text must keep.
    std::string line = n.path + " " + n.kind + " " + n.class_name;
    if (n.connection) line += " | " + *n.connection;
    if (n.truncated) line += " truncated";
    out.push_back(std::move(line));
    ct_flatten(n.children, out);
  }
}

// What one walk yields: marks tells whether the start component itself lost children, since that
// component has no line of its own, and budget shows what the walk left over.
struct TreeRun {
  std::vector<std::string> lines;
  ParentMarks marks;
  WalkBudget budget;
};

// The members build on each other in declaration order: root needs fx and context, and model needs
// root. connection_model also adds library endpoints to the component model it is given, so root
// has its final ports only once model is built; dropping model changes the expected trees, even in
// runs that are not given it.
struct ComponentTreeTest : ::testing::Test {
  TlmWorld fx{ct_sources()};
  ModelContext context;
  OverrideTable table;  // the fixtures' tests register no overrides
  // Classes of the sequences being expanded, shared by the walks of a test; a walk has to leave it
  // empty, or the next one would cut these classes as recursion.
  ClassStack sequences;
  ComponentModel root = fx.model("alu_base_test", context);
  tlm::TlmModel model = tlm::connection_model(fx.w, root, context);

  TreeRun run(ViewQuery query, const ComponentModel& from, bool with_tlm = true) {
    // The query moves into shared storage held by the budget, so the reveal path is read back from
    // out.budget.query in the call below and not from the parameter, which has been moved from.
    TreeRun out{{}, {}, start_walk(fx.w, std::make_shared<const ViewQuery>(std::move(query)))};
    // Without the connection model the nodes have no connection text and no connection children,
    // which keeps the expected lines of the budget tests short.
    ct_flatten(
        component_tree(fx.w, from, out.budget.query->path, out.budget, out.marks, context, table, sequences,
                       with_tlm ? &model : nullptr),
        out.lines);
    return out;
  }
};

// Varies the node limit alone; the match and visit limits stay at their constants, so a stop in
// these tests comes from nodes unless a test sets another limit.
ViewQuery ct_query(std::uint64_t nodes) {
  ViewQuery q = query_with({nodes, kMatchLimit, kVisitLimit});
  return q;
}

TEST_F(ComponentTreeTest, WholeTreeWithConnections) {
  const TreeRun all = run(ct_query(100), root);
  // A connection shows at both of its ends: the line "uvm_test_top.env connection" stands below
  // mon.ap and again below the fifo's analysis_export. Its path is that of the component whose
  // code connects them. Paths inside the texts leave out uvm_test_top. The driver's connection is
  // made under a condition, hence "possibly" and the condition on the connection line.
  EXPECT_EQ(all.lines,
            (std::vector<std::string>{
                "uvm_test_top.env env alu_env",
                "uvm_test_top.env.agent agent alu_agent",
                "uvm_test_top.env.agent.mon monitor alu_monitor",
                "uvm_test_top.env.agent.mon.ap port uvm_analysis_port | analysis port · → "
                "env.sb.actual_fifo.analysis_export",
                "uvm_test_top.env connection ",
                "uvm_test_top.env.agent.drv driver alu_driver",
                "uvm_test_top.env.agent.drv.seq_item_port port uvm_seq_item_pull_port | seq_item_pull port · "
                "possibly → env.agent.sqr.seq_item_export",
                "uvm_test_top.env.agent connection only when `get_is_active() == UVM_ACTIVE`",
                "uvm_test_top.env.agent.drv.rsp_port port uvm_analysis_port | analysis port · no connection found",
                "uvm_test_top.env.agent.sqr sequencer alu_sequencer",
                "uvm_test_top.env.agent.sqr.seq_item_export port uvm_seq_item_pull_export | seq_item_pull export · "
                "handled inside the UVM library",
                "uvm_test_top.env.agent connection only when `get_is_active() == UVM_ACTIVE`",
                "uvm_test_top.env.sb scoreboard alu_scoreboard",
                "uvm_test_top.env.sb.expected_imp port uvm_analysis_imp_expected | analysis imp · nothing found "
                "connecting to it",
                "uvm_test_top.env.sb.actual_fifo component uvm_tlm_analysis_fifo",
                "uvm_test_top.env.sb.actual_fifo.analysis_export port uvm_analysis_export | analysis export · "
                "handled inside the UVM library",
                "uvm_test_top.env connection ",
            }));
  EXPECT_FALSE(all.budget.stop);
  // Connection lines cost a node like components do: 17 lines leave 83 of 100.
  EXPECT_EQ(all.budget.nodes, 100u - all.lines.size());
}

TEST_F(ComponentTreeTest, BudgetRevealFilterAndTarget) {
  // One node: the environment's first child only.
  const TreeRun one = run(ct_query(1), root.children.at(0), false);
  EXPECT_EQ(one.lines, std::vector<std::string>{"uvm_test_top.env.agent agent alu_agent truncated"});
  // env is the start of this walk and has no line, so the loss of its second child sb is reported
  // through marks and not on a node.
  EXPECT_TRUE(one.marks.truncated);
  EXPECT_EQ(one.budget.stop, StopReason::Nodes);

  // A reveal path builds its ancestors past the limit, not their siblings.
  ViewQuery reveal = ct_query(1);
  // The path holds names below the root, one a level. env and sb are truncated because agent and
  // actual_fifo, their other children, are left out.
  reveal.path = {"env", "sb", "expected_imp"};
  const TreeRun deep = run(reveal, root, false);
  EXPECT_EQ(deep.lines, (std::vector<std::string>{
                            "uvm_test_top.env env alu_env truncated",
                            "uvm_test_top.env.sb scoreboard alu_scoreboard truncated",
                            "uvm_test_top.env.sb.expected_imp port uvm_analysis_imp_expected",
                        }));

  // A filter matching nothing answers nothing and gives every node back.
  ViewQuery none = ct_query(50);
  none.filter = filter::compile_pattern("no_such_thing");
  // An empty filter would let the whole tree through, so the pattern must have compiled before the
  // result means anything.
  ASSERT_TRUE(none.filter);
  const TreeRun empty = run(none, root);
  EXPECT_TRUE(empty.lines.empty());
  // A node that neither matches nor leads to a match is returned to the budget, so the count ends
  // where it began.
  EXPECT_EQ(empty.budget.nodes, 50u);

  // A target class keeps the branch leading to it.
  ViewQuery target = ct_query(50);
  // Names the target by class alone; the first two fields stay empty.
  target.target = Target{std::nullopt, std::nullopt, "alu_driver"};
  const TreeRun found = run(target, root);
  EXPECT_EQ(found.lines, (std::vector<std::string>{
                             "uvm_test_top.env env alu_env",
                             "uvm_test_top.env.agent agent alu_agent",
                             "uvm_test_top.env.agent.drv driver alu_driver",
                         }));
  // env and agent are kept as the way to the driver and do not count, so one match is recorded.
  EXPECT_EQ(found.budget.matches, 1u);
  EXPECT_FALSE(found.budget.stop);
  // At the match limit the walk stops and cuts what is left.
  target.max_matches = 1;
  const TreeRun limited = run(target, root);
  // The mark reaches the driver as well as env and agent: the driver's ports, sqr and sb were
  // still to be walked when the limit was met.
  EXPECT_EQ(limited.lines, (std::vector<std::string>{
                               "uvm_test_top.env env alu_env truncated",
                               "uvm_test_top.env.agent agent alu_agent truncated",
                               "uvm_test_top.env.agent.drv driver alu_driver truncated",
                           }));
  EXPECT_EQ(limited.budget.stop, StopReason::Matches);
}

TEST_F(ComponentTreeTest, HiddenPorts) {
  // two_test is another model, so it gets its own context, and component_tree is called directly
  // because run uses the fixture's context.
  ModelContext own;
  const ComponentModel two = fx.model("two_test", own);
  ViewQuery q = ct_query(50);
  q.ports = false;
  TreeRun out{{}, {}, start_walk(fx.w, std::make_shared<const ViewQuery>(q))};
  const std::vector<ComponentNode> nodes = component_tree(fx.w, two, {}, out.budget, out.marks, own, table, sequences, nullptr);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].ports_hidden, 2u);
  EXPECT_TRUE(nodes[0].children.empty());
}

// The object nodes of alu_base_test's build code, with objects modelled.
struct ObjectNodeTest : ComponentTreeTest {
  // A lambda called at once sets the flag in a member initialiser, so that with_objects is ready
  // before full and full_tlm, which are declared after it and use it. The base class part, with
  // fx, is built earlier still.
  ModelContext with_objects = [] {
    ModelContext c;
    c.objects = true;
    return c;
  }();
  ComponentModel full = fx.model("alu_base_test", with_objects);
  tlm::TlmModel full_tlm = tlm::connection_model(fx.w, full, with_objects);  // adds the library's endpoints

  // Searches the objects of the test itself, not those of components below it. Without a match the
  // test is marked failed and the first object is returned to satisfy the reference; with no
  // objects, at(0) throws.
  const ObjectCreation& creation_of(std::string_view name) {
    for (const ObjectCreation& made : full.objects)
      if (made.creation.name == name) return made;
    ADD_FAILURE() << "no object creation " << name;
    return full.objects.at(0);
  }

  // Gives the node the source position of cfg and passes created for both the created and the
  // requested class, so tests of names and budgets need not care about either. A null created
  // stands for an unresolved class.
  ComponentNode node_named(std::string_view name, const std::optional<world::ItemRef>& created,
                           std::span<const CreationSite> sites = {}) {
    const ObjectCreation& cfg = creation_of("cfg");
    return object_node(fx.w, name, "uvm_test_top", created, created, "config", cfg.creation.target_span, sites, {},
                       {}, with_objects);
  }
};

TEST_F(ObjectNodeTest, FieldsOfAnObjectNode) {
  const ObjectCreation& cfg = creation_of("cfg");
  const ComponentNode node = object_node(fx.w, "cfg", "uvm_test_top", cfg.created, cfg.requested, cfg.role,
                                         cfg.creation.target_span, {}, cfg.overrides,
                                         {"set in config_db for uvm_test_top.env.* as \"cfg\""}, with_objects);
  EXPECT_EQ(node.name, "cfg");
  EXPECT_EQ(node.path, "uvm_test_top.cfg");
  EXPECT_EQ(node.class_name, "alu_config");
  EXPECT_EQ(node.kind, cfg.role);
  EXPECT_TRUE(node.object);
  EXPECT_EQ(node.uri, "file:///ws/tb_pkg.sv");
  EXPECT_EQ(node.line, 259u);  // the `cfg = alu_config::type_id::create("cfg");` line
  EXPECT_EQ(node.def_uri, "file:///ws/tb_pkg.sv");
  // Declaration line of alu_config in tb_pkg.sv; inserting lines above it in the fixture shifts
  // this number and the creation line before.
  EXPECT_EQ(node.def_line, 53u);
  EXPECT_TRUE(node.conditions.empty());
  EXPECT_FALSE(node.count);
  EXPECT_EQ(node.notes, std::vector<std::string>{"set in config_db for uvm_test_top.env.* as \"cfg\""});
  // Created and requested are the same class here, so the requested name is left out; it appears
  // in the next node, where alu_burst_seq is created for a requested alu_base_seq.
  EXPECT_FALSE(node.requested_class_name);
  EXPECT_FALSE(node.dup);
  EXPECT_FALSE(node.by_factory);

  // A requested base class differing from the created one stays hidden.
  const ComponentNode seq = object_node(fx.w, "seq", "uvm_test_top", fx.cls("alu_burst_seq"), fx.cls("alu_base_seq"),
                                        "sequence", cfg.creation.target_span, {}, {}, {}, with_objects);
  EXPECT_EQ(seq.class_name, "alu_burst_seq");
  EXPECT_EQ(seq.requested_class_name, "alu_base_seq");
  EXPECT_EQ(seq.requested_class, fx.cls("alu_base_seq"));

  // Conditions: one unconditional path drops them, equal paths count once.
  const StatementContext c = IfContext{"c", false};
  // Both sites carry the condition c and fold into one set, so the result is not {c}, {c}.
  const std::vector<CreationSite> guarded{{c}, {c}};
  EXPECT_EQ(node_named("cfg", cfg.created, guarded).conditions, ConditionSets{{"c"}});
  // The second site has no condition, so the object is made whether or not c holds, and a shown
  // condition would mislead.
  const std::vector<CreationSite> either{{c}, {}};
  EXPECT_TRUE(node_named("cfg", cfg.created, either).conditions.empty());
}

TEST_F(ObjectNodeTest, NameCountAndAdmission) {
  const std::optional<world::ItemRef> cfg_class = fx.cls("alu_config");
  // Reveal names number duplicates from 2: "cfg#2" means the second cfg under the parent, and the
  // plain first one does not fit it.
  const std::vector<std::string> second_cfg{"cfg#2"};
  // Admission changes nodes, visits, matches and stop in the budget, so the blocks below start
  // from a new one.
  auto fresh = [&](std::uint64_t nodes, std::optional<filter::FilterPattern> filter = std::nullopt) {
    ViewQuery q = ct_query(nodes);
    q.filter = std::move(filter);
    return start_walk(fx.w, std::make_shared<const ViewQuery>(std::move(q)));
  };

  // The second cfg under one parent: dup 2, revealed as cfg#2.
  {
    WalkBudget budget = fresh(10);
    NameCounts names;
    bool truncated = false;
    ComponentNode first = node_named("cfg", cfg_class);
    ComponentNode second = node_named("cfg", cfg_class);
    // The first field says whether the node is kept, the second whether it lies on the reveal
    // path. names counts the cfg nodes, so the two admissions must run in this order for second to
    // be number 2.
    EXPECT_EQ(admit_object_node(first, names, second_cfg, budget, truncated), (ObjectAdmission{true, false}));
    EXPECT_EQ(admit_object_node(second, names, second_cfg, budget, truncated), (ObjectAdmission{true, true}));
    EXPECT_FALSE(first.dup);
    EXPECT_EQ(second.dup, 2u);
    EXPECT_EQ(second.name, "cfg");
    EXPECT_EQ(budget.nodes, 8u);
    EXPECT_FALSE(truncated);
  }
  // Visits exhausted: the revealed node goes on without a visit, another is
  // dropped and cuts its parent.
  {
    WalkBudget budget = fresh(10);
    budget.visits = 0;
    NameCounts names;
    bool truncated = false;
    ComponentNode off = node_named("other", cfg_class);
    EXPECT_EQ(admit_object_node(off, names, second_cfg, budget, truncated), (ObjectAdmission{false, false}));
    EXPECT_TRUE(truncated);
    EXPECT_EQ(budget.stop, StopReason::Visits);
    // Stands for a first cfg admitted earlier, so the node below is the second and fits cfg#2.
    names["cfg"] = 1;
    ComponentNode on = node_named("cfg", cfg_class);
    EXPECT_EQ(admit_object_node(on, names, second_cfg, budget, truncated), (ObjectAdmission{true, true}));
    // The exempt node takes no visit, so the count stays at zero, but it still costs a node: 9 of
    // 10 are left.
    EXPECT_EQ(budget.visits, 0u);
    EXPECT_EQ(budget.nodes, 9u);
  }
  // No node left: "nodes", the node dropped, the parent cut.
  {
    WalkBudget budget = fresh(0);
    NameCounts names;
    bool truncated = false;
    ComponentNode node = node_named("cfg", cfg_class);
    EXPECT_FALSE(admit_object_node(node, names, {}, budget, truncated).kept);
    EXPECT_TRUE(truncated);
    EXPECT_EQ(budget.stop, StopReason::Nodes);
  }
  // The last node taken by a node the filter refuses is given back.
  {
    WalkBudget budget = fresh(1, filter::compile_pattern("no_such_thing"));
    NameCounts names;
    bool truncated = false;
    ComponentNode node = node_named("cfg", cfg_class);
    EXPECT_FALSE(admit_object_node(node, names, {}, budget, truncated).kept);
    EXPECT_EQ(budget.nodes, 1u);
    // A refusal by the filter is not a cut: the parent is not marked and the walk does not stop,
    // though the budget held a single node.
    EXPECT_FALSE(truncated);
    EXPECT_FALSE(budget.stop);
    // The filter offers the requested class too.
    WalkBudget by_base = fresh(1, filter::compile_pattern("alu_base_seq"));
    ComponentNode seq = object_node(fx.w, "seq", "uvm_test_top", fx.cls("alu_burst_seq"), fx.cls("alu_base_seq"),
                                    "sequence", creation_of("cfg").creation.target_span, {}, {}, {}, with_objects);
    // The created class alu_burst_seq does not fit the pattern, so it is the requested class that
    // lets the node in.
    EXPECT_TRUE(admit_object_node(seq, names, {}, by_base, truncated).kept);
  }
  // A target counts a hit only on a node with a created class and stops at
  // the match limit.
  {
    ViewQuery q = ct_query(10);
    q.target = Target{std::nullopt, std::nullopt, "alu_config"};
    q.max_matches = 1;
    WalkBudget budget = start_walk(fx.w, std::make_shared<const ViewQuery>(std::move(q)));
    NameCounts names;
    bool truncated = false;
    ComponentNode unresolved = node_named("x", std::nullopt);
    // The class name alone equals the target while created is empty: the node is kept but no match
    // is counted.
    unresolved.class_name = "alu_config";
    EXPECT_TRUE(admit_object_node(unresolved, names, {}, budget, truncated).kept);
    EXPECT_EQ(budget.matches, 0u);
    ComponentNode other = node_named("y", fx.cls("alu_item"));
    EXPECT_FALSE(admit_object_node(other, names, {}, budget, truncated).kept);
    ComponentNode hit = node_named("cfg", cfg_class);
    // The node that meets the limit is itself kept; the stop takes effect for the next one, which
    // is refused and marks the parent.
    EXPECT_TRUE(admit_object_node(hit, names, {}, budget, truncated).kept);
    EXPECT_EQ(budget.matches, 1u);
    EXPECT_EQ(budget.stop, StopReason::Matches);
    ComponentNode after = node_named("cfg2", cfg_class);
    EXPECT_FALSE(admit_object_node(after, names, {}, budget, truncated).kept);
    EXPECT_TRUE(truncated);
  }
}

// "path kind class [object] [elsewhere] [truncated] [| notes] [@ starts]"
// of every node, depth first; a start reads "on phase [path] [if c && d]".
void ct_flatten_objects(const std::vector<ComponentNode>& nodes, std::vector<std::string>& out) {
  for (const ComponentNode& n : nodes) {
    std::string line = n.path + " " + n.kind + " " + n.class_name;
    if (n.object) line += " object";
    if (n.dup) line += " #" + std::to_string(*n.dup);
    if (n.allocated) line += " " + *n.allocated;
    // Conditions are printed for object nodes only, so a component created under a condition shows
    // none in these lines. Sets are alternatives and the texts in a set hold together: {a, b} and
    // {c} print as " when a && b when c".
    for (const std::vector<std::string>& set : n.object ? n.conditions : ConditionSets{}) {
      line += " when";
      for (std::size_t k = 0; k < set.size(); ++k) line += (k ? " && " : " ") + set[k];
    }
    for (const OverrideEntry& entry : n.overrides) line += " (" + entry.from + " -> " + entry.to + ")";
    if (n.truncated) line += " truncated";
    for (const std::string& note : n.notes) line += " | " + note;
    for (const StartEntry& start : n.starts) {
      line += " @ " + start.on + " " + start.phase;
      // "path" marks a start whose sequencer was resolved to a component path; without it,
      // start.on is other text, such as get_sqr() as written or the note for null.
      if (start.path) line += " path";
      for (const std::vector<std::string>& set : start.conditions) {
        line += " if";
        for (std::size_t k = 0; k < set.size(); ++k) line += (k ? " && " : " ") + set[k];
      }
    }
    out.push_back(std::move(line));
    ct_flatten_objects(n.children, out);
  }
}

TEST_F(ObjectNodeTest, ObjectChildrenInTheTree) {
  // alu_base_test: its configuration object follows the environment.
  TreeRun all{{}, {}, start_walk(fx.w, std::make_shared<const ViewQuery>(ct_query(100)))};
  // full has its library ports from full_tlm, built in the fixture, but the walk is given no
  // connection model, so the port lines carry no connection text.
  ct_flatten_objects(component_tree(fx.w, full, {}, all.budget, all.marks, with_objects, table, sequences, nullptr), all.lines);
  EXPECT_EQ(all.lines, (std::vector<std::string>{
                           "uvm_test_top.env env alu_env",
                           "uvm_test_top.env.agent agent alu_agent",
                           "uvm_test_top.env.agent.mon monitor alu_monitor",
                           "uvm_test_top.env.agent.mon.ap port uvm_analysis_port",
                           "uvm_test_top.env.agent.drv driver alu_driver",
                           "uvm_test_top.env.agent.drv.seq_item_port port uvm_seq_item_pull_port",
                           "uvm_test_top.env.agent.drv.rsp_port port uvm_analysis_port",
                           "uvm_test_top.env.agent.sqr sequencer alu_sequencer",
                           "uvm_test_top.env.agent.sqr.seq_item_export port uvm_seq_item_pull_export",
                           "uvm_test_top.env.sb scoreboard alu_scoreboard",
                           "uvm_test_top.env.sb.expected_imp port uvm_analysis_imp_expected",
                           "uvm_test_top.env.sb.actual_fifo component uvm_tlm_analysis_fifo",
                           "uvm_test_top.env.sb.actual_fifo.analysis_export port uvm_analysis_export",
                           "uvm_test_top.cfg object alu_config object | set in config_db for uvm_test_top.env.* as \"cfg\"",
                           "uvm_test_top.seq sequence alu_burst_seq object @ uvm_test_top.env.agent.sqr run_phase path",
                       }));
  EXPECT_FALSE(all.budget.stop);

  // The notes of each way of handing an object on, and a handle reached
  // through this.this.
  ModelContext own;
  own.objects = true;
  const ComponentModel test = fx.model("cfg_test", own);
  TreeRun built{{}, {}, start_walk(fx.w, std::make_shared<const ViewQuery>(ct_query(100)))};
  ct_flatten_objects(component_tree(fx.w, test, {}, built.budget, built.marks, own, table, sequences, nullptr), built.lines);
  // The target of a note follows the set call's context: this puts uvm_test_top in front, null
  // leaves env.agent as it is, and m_env is written as "m_env + env.agent" without being resolved.
  // An empty instance names the test itself. where and field are variables, so "?" stands for both
  // although they have initial values. The set of cfg.sub leaves no note.
  EXPECT_EQ(built.lines, (std::vector<std::string>{
                             "uvm_test_top.m_env env cfg_env",
                             "uvm_test_top.cfg object my_cfg object"
                             " | set in config_db for uvm_test_top.env.agent as \"cfg\""
                             " | set in config_db for env.agent as \"cfg\""
                             " | set in config_db for m_env + env.agent as \"cfg\""
                             " | set in config_db for uvm_test_top as \"cfg\""
                             " | set in config_db for uvm_test_top.? as \"?\"",
                             "uvm_test_top.other object my_cfg object",
                         }));

  // Objects off: no object children.
  TreeRun none{{}, {}, start_walk(fx.w, std::make_shared<const ViewQuery>(ct_query(100)))};
  // test was modelled with objects on; the flag in the context given to component_tree is what
  // leaves them out here.
  ModelContext off;
  ct_flatten_objects(component_tree(fx.w, test, {}, none.budget, none.marks, off, table, sequences, nullptr), none.lines);
  EXPECT_EQ(none.lines, std::vector<std::string>{"uvm_test_top.m_env env cfg_env"});
}

// The sequences seq_test's run phase starts, and what their bodies start.
struct SequenceTreeTest : ObjectNodeTest {
  // Models the test in a new context, attaches its default sequences and flattens the walked tree.
  // Attaching must come before the walk, or the sequence that default_test names in its setting
  // would not be in the model when component_tree reads it.
  std::vector<std::string> tree_of(std::string_view test, ViewQuery query = ct_query(100)) {
    ModelContext own;
    own.objects = true;
    ComponentModel model = fx.model(test, own);
    attach_default_sequences(fx.w, model);
    TreeRun walked{{}, {}, start_walk(fx.w, std::make_shared<const ViewQuery>(std::move(query)))};
    ct_flatten_objects(component_tree(fx.w, model, {}, walked.budget, walked.marks, own, table, sequences, nullptr),
                       walked.lines);
    // The stack is shared with later calls in the same test, so a class left on it would be cut
    // there as if it were starting itself.
    EXPECT_TRUE(sequences.empty());
    return walked.lines;
  }
};

TEST_F(SequenceTreeTest, StartsOfARunPhase) {
  // Sequencer path shared by the expected lines. Sequences come after the components, those with a
  // creation in creation order, boot from the build phase first; far has a start and no creation
  // and comes last, though far.start stands before boot.start in the source.
  const std::string sqr = "uvm_test_top.m_env.m_agent.m_sqr";
  EXPECT_EQ(tree_of("seq_test"),
            (std::vector<std::string>{
                "uvm_test_top.m_env env seq_env",
                "uvm_test_top.m_env.m_agent agent seq_agent",
                sqr + " sequencer seq_sequencer",
                // Created by the build phase, started by the run phase.
                "uvm_test_top.boot sequence leaf_seq object @ " + sqr + " run_phase path",
                // null, a handle chain (with or without this., twice: one
                // entry), and a call shown as written.
                "uvm_test_top.seq sequence leaf_seq object @ null (no sequencer) run_phase @ " + sqr +
                    " run_phase path @ get_sqr() run_phase",
                "uvm_test_top.outer sequence outer_seq object @ " + sqr + " run_phase path",
                // A macro start in a body runs on the parent's sequencer.
                "uvm_test_top.outer.leaf sequence leaf_seq object @ " + sqr + " body path",
                // A sequence starting itself: expanded once, then cut.
                "uvm_test_top.loop sequence self_seq object @ " + sqr + " run_phase path",
                "uvm_test_top.loop.again sequence self_seq object when depth < 2 truncated @ " + sqr +
                    " body path if depth < 2",
                // Started here, created elsewhere.
                "uvm_test_top.far sequence leaf_seq object elsewhere @ " + sqr + " run_phase path",
            }));

  // A start joins the creations of its handle that its conditions allow;
  // a run-time override changes the creations after it.
  EXPECT_EQ(tree_of("mode_test"),
            (std::vector<std::string>{
                "uvm_test_top.m_env env seq_env",
                "uvm_test_top.m_env.m_agent agent seq_agent",
                sqr + " sequencer seq_sequencer",
                "uvm_test_top.seq sequence fast_seq object when fast @ " + sqr + " run_phase path if fast",
                "uvm_test_top.seq sequence leaf_seq object #2 when !(fast)",
                "uvm_test_top.tuned sequence fast_seq object (leaf_seq -> fast_seq) @ " + sqr + " run_phase path",
            }));
  // mode_test sets an override in its run phase; the table shared by the fixture must not keep it,
  // or later walks would begin with it.
  EXPECT_TRUE(table.list.records.empty());

  // Seventeen different starts list the first sixteen.
  const std::vector<std::string> many = tree_of("many_test");
  // many_test creates none of its sequencers, so the sequence is the one line.
  ASSERT_EQ(many.size(), 1u);
  // No "path" follows the starts, because sqrs[0] to sqrs[15] have no component in the model and
  // stay as written. The 17th start, on sqrs[16], is dropped without a truncated mark, and the
  // repeated sqrs[0] adds nothing.
  std::string expected = "uvm_test_top.many sequence leaf_seq object";
  for (int k = 0; k < 16; ++k) expected += " @ sqrs[" + std::to_string(k) + "] run_phase";
  EXPECT_EQ(many[0], expected);
}

TEST_F(SequenceTreeTest, DefaultSequenceWithWhatItsBodyStarts) {
  const std::string sqr = "uvm_test_top.m_env.m_agent.m_sqr";
  // The setting has no handle to name the node after, so it takes the class name outer_seq and
  // hangs below the sequencer it addresses. The note keeps the phase and the class that made the
  // setting.
  const std::vector<std::string> whole{
      "uvm_test_top.m_env env seq_env",
      "uvm_test_top.m_env.m_agent agent seq_agent",
      sqr + " sequencer seq_sequencer",
      sqr + ".outer_seq sequence outer_seq object | default sequence for main_phase (set in default_test) @ " + sqr +
          " main_phase path",
      sqr + ".outer_seq.leaf sequence leaf_seq object @ " + sqr + " body path",
  };
  EXPECT_EQ(tree_of("default_test"), whole);
  // The default sequence matches nothing itself and stays for its child.
  ViewQuery leaf = ct_query(100);
  leaf.filter = filter::compile_pattern("leaf_seq");
  ASSERT_TRUE(leaf.filter);
  EXPECT_EQ(tree_of("default_test", leaf), whole);
}

TEST_F(SequenceTreeTest, FilterKeepsTheSequencesLeadingToAMatch) {
  // Built here and not through tree_of, because the budget and the marks are checked as well as
  // the lines.
  ModelContext own;
  own.objects = true;
  const ComponentModel model = fx.model("seq_test", own);
  ViewQuery q = ct_query(100);
  q.filter = filter::compile_pattern("leaf_seq");
  ASSERT_TRUE(q.filter);
  TreeRun walked{{}, {}, start_walk(fx.w, std::make_shared<const ViewQuery>(std::move(q)))};
  ct_flatten_objects(component_tree(fx.w, model, {}, walked.budget, walked.marks, own, table, sequences, nullptr),
                     walked.lines);
  const std::string sqr = "uvm_test_top.m_env.m_agent.m_sqr";
  // outer stays for its child; loop, matching nothing below, is dropped.
  EXPECT_EQ(walked.lines, (std::vector<std::string>{
                              "uvm_test_top.boot sequence leaf_seq object @ " + sqr + " run_phase path",
                              "uvm_test_top.seq sequence leaf_seq object @ null (no sequencer) run_phase @ " + sqr +
                                  " run_phase path @ get_sqr() run_phase",
                              "uvm_test_top.outer sequence outer_seq object @ " + sqr + " run_phase path",
                              "uvm_test_top.outer.leaf sequence leaf_seq object @ " + sqr + " body path",
                              "uvm_test_top.far sequence leaf_seq object elsewhere @ " + sqr + " run_phase path",
                          }));
  // Five lines leave 95: m_env, m_agent, m_sqr and the loop sequence cost nothing in the end.
  EXPECT_EQ(walked.budget.nodes, 100u - walked.lines.size());

  // One node: the first sequence only, its parent cut.
  TreeRun one{{}, {}, start_walk(fx.w, std::make_shared<const ViewQuery>(ct_query(4)))};
  ct_flatten_objects(component_tree(fx.w, model, {}, one.budget, one.marks, own, table, sequences, nullptr),
                     one.lines);
  // The four nodes go to m_env, m_agent, m_sqr and boot, in that order.
  ASSERT_EQ(one.lines.size(), 4u);
  // Compares the first 34 characters only, which leaves the starts and marks at the end of the
  // line out of the check.
  EXPECT_EQ(one.lines.back().substr(0, 34), "uvm_test_top.boot sequence leaf_se");
  EXPECT_TRUE(one.marks.truncated);
  EXPECT_EQ(one.budget.stop, StopReason::Nodes);
}

TEST_F(SequenceTreeTest, BodyOfOneSequence) {
  const world::ItemRef outer = fx.cls("outer_seq");
  // Makes a new node and budget for each call, while the caller owns the stack and can prefill it.
  // sequence_body_calls returns the children and marks the node passed to it when it refuses to
  // expand the class, which is why the node itself is printed too.
  const auto expand = [&](std::span<const SequencerContext> contexts, ClassStack& stack) {
    ComponentNode node = object_node(fx.w, "outer", "uvm_test_top", outer, outer, "sequence",
                                     world::item(fx.w, outer.unit, outer.item).name_span, {}, {}, {}, with_objects);
    WalkBudget budget = start_walk(fx.w, std::make_shared<const ViewQuery>(ct_query(10)));
    node.children = sequence_body_calls(fx.w, outer, node, contexts, {}, budget, stack, with_objects, table);
    std::vector<std::string> lines;
    ct_flatten_objects({node}, lines);
    return lines;
  };
  // Without sequencer contexts the child runs on its parent's sequencer,
  // with two it lists both; the walk's own state is as it was after.
  with_objects.visits = 7;
  // Set beforehand like visits, so that a body walk that does not restore the two is noticed
  // below.
  with_objects.truncated = true;
  ClassStack stack;
  EXPECT_EQ(expand({}, stack), (std::vector<std::string>{
                                   "uvm_test_top.outer sequence outer_seq object",
                                   "uvm_test_top.outer.leaf sequence leaf_seq object"
                                   " @ the parent sequence's sequencer body",
                               }));
  EXPECT_TRUE(stack.empty());
  EXPECT_EQ(with_objects.visits, 7u);
  EXPECT_TRUE(with_objects.truncated);
  // The flag says whether the text is a component path; it comes out as "path" after the first
  // start and not after p_sequencer.
  const std::vector<SequencerContext> two{{"uvm_test_top.env.agent.sqr", true}, {"p_sequencer", false}};
  EXPECT_EQ(expand(two, stack), (std::vector<std::string>{
                                    "uvm_test_top.outer sequence outer_seq object",
                                    "uvm_test_top.outer.leaf sequence leaf_seq object"
                                    " @ uvm_test_top.env.agent.sqr body path @ p_sequencer body",
                                }));
  // A sequence created on a sequencer and sent later runs on that sequencer.
  const world::ItemRef relay = fx.cls("relay_seq");
  // relay_seq names the sequencer at creation and sends without naming one. The children are
  // flattened directly here, so there is no line for relay itself.
  ComponentNode node = object_node(fx.w, "relay", "uvm_test_top", relay, relay, "sequence",
                                   world::item(fx.w, relay.unit, relay.item).name_span, {}, {}, {}, with_objects);
  WalkBudget budget = start_walk(fx.w, std::make_shared<const ViewQuery>(ct_query(10)));
  std::vector<std::string> relayed;
  ct_flatten_objects(sequence_body_calls(fx.w, relay, node, {}, {}, budget, stack, with_objects, table), relayed);
  EXPECT_EQ(relayed, std::vector<std::string>{"uvm_test_top.relay.leaf sequence leaf_seq object @ p_sequencer body"});

  // A class being expanded, or one class too deep, is cut.
  ClassStack inside{world::item(fx.w, outer.unit, outer.item).name_span};
  // The class's name span identifies it on the stack; with it there already the body is not
  // expanded.
  EXPECT_EQ(expand({}, inside), std::vector<std::string>{"uvm_test_top.outer sequence outer_seq object truncated"});
  // Filled with empty spans, which are not the span of outer_seq, so the cut comes from the depth
  // limit and not from recursion.
  ClassStack deep(kMaxSequenceNesting, Span{});
  EXPECT_EQ(expand({}, deep), std::vector<std::string>{"uvm_test_top.outer sequence outer_seq object truncated"});
  // A refused class must leave the stack as it was, so the depth is unchanged.
  EXPECT_EQ(deep.size(), kMaxSequenceNesting);
}

TEST(ConditionsCompatible, Table) {
  // The second field marks the else branch: not_c is the branch taken when c is false.
  const StatementContext c = IfContext{"c", false};
  const StatementContext not_c = IfContext{"c", true};
  const StatementContext d = IfContext{"d", false};
  // A case text is the selector, a colon and the label. Two labels of one selector exclude each
  // other; mode and kind are independent.
  const StatementContext mode_a = CaseContext{"mode: A"};
  const StatementContext mode_b = CaseContext{"mode: B"};
  const StatementContext kind_a = CaseContext{"kind: A"};
  LoopContext loop;
  loop.keyword = "for";
  struct Case {
    std::vector<StatementContext> a, b;
    bool expected;
  };
  // Lists are compared position by position and the first unequal pair decides. For {d, c} against
  // {c, not_c} that is d with c, which may both hold, so c against not_c has no say. {c} against
  // {c, not_c} ends after the equal first pair.
  const std::vector<Case> cases{
      {{c}, {not_c}, false},
      {{mode_a}, {mode_b}, false},
      {{c}, {c}, true},
      {{c}, {d}, true},            // different conditions may both hold
      {{mode_a}, {kind_a}, true},  // different selectors
      {{c}, {mode_a}, true},       // different variants
      {{c}, {StatementContext{loop}}, true},
      {{}, {not_c}, true},                // one list empty
      {{c, mode_a}, {c, mode_b}, false},  // the first difference decides
      {{d, c}, {c, not_c}, true},
      {{c}, {c, not_c}, true},  // compared up to the shorter
  };
  for (std::size_t k = 0; k < cases.size(); ++k)
    EXPECT_EQ(conditions_compatible(cases[k].a, cases[k].b), cases[k].expected) << k;
}

}  // namespace
}  // namespace zandrel::views
