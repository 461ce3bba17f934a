// Default sequences of a sequencer and the object nodes of a register-bus
// testbench: the settings moved onto the sequencers they address, the
// sequence nodes made of them (factory overrides, disabled sequences,
// settings of no sequence), their admission under the walk budget, and the
// register model and adapter of the environment's build code.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/ide/views/components.h"
#include "analysis/ide/diagnostics/fixture.h"

namespace zandrel::views {
namespace {

using diagnostics::testing::Fixture;
using diagnostics::testing::Source;

std::string dseq_fixture(const std::string& name) {
  std::ifstream in(std::string(ZANDREL_FIXTURES) + "/sequences/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_FALSE(ss.str().empty()) << name;
  return ss.str();
}

std::vector<Source> dseq_sources() {
  std::vector<Source> out;
  for (const char* name : {"uvm_macros.svh", "bus_item.svh", "bus_seq_lib.svh", "bus_agent.svh", "bus_reg_model.svh",
                           "bus_env.svh", "bus_tests.svh"})
    out.push_back({"/ws/" + std::string(name), dseq_fixture(name), 0, false});
  for (const char* name : {"uvm_pkg.sv", "bus_if.sv", "bus_tb_pkg.sv", "tb_top.sv"})
    out.push_back({"/ws/" + std::string(name), dseq_fixture(name)});
  return out;
}

// "path kind class | notes | start on phase [path] | override from -> to
// [applied] | if conditions" of every node, depth first.
void dseq_flatten(const std::vector<ComponentNode>& nodes, std::vector<std::string>& out) {
  for (const ComponentNode& n : nodes) {
    std::string line = n.path + " " + n.kind + " " + n.class_name;
    if (!n.object) line += " (not an object)";
    for (const std::string& note : n.notes) line += " | " + note;
    for (const StartEntry& s : n.starts) line += " | start " + s.on + " " + s.phase + (s.path ? " path" : "");
    for (const OverrideEntry& o : n.overrides)
      line += " | override " + o.from + " -> " + o.to + (o.applied ? " applied" : "");
    for (const std::vector<std::string>& set : n.conditions)
      for (const std::string& c : set) line += " | if " + c;
    out.push_back(std::move(line));
    dseq_flatten(n.children, out);
  }
}

std::vector<std::string> dseq_lines(const std::vector<ComponentNode>& nodes) {
  std::vector<std::string> out;
  dseq_flatten(nodes, out);
  return out;
}

ViewQuery dseq_query(std::uint64_t nodes) { return query_with({nodes, kMatchLimit, kVisitLimit}); }

// A test's model as the verification hierarchy builds it with objects on:
// the root's phases, the closure of build phases, then the default
// sequences moved onto their sequencers. The override table is kept.
struct DseqModel {
  ComponentModel root;
  OverrideTable table;
  bool full = false;
};

struct DefaultSequencesTest : ::testing::Test {
  Fixture f;
  world::World w = f.build(dseq_sources());
  ModelContext context = [] {
    ModelContext c;
    c.objects = true;
    return c;
  }();
  ClassStack sequences;  // the sequence classes a tree walk is expanding

  world::ItemRef cls(std::string_view name) const {
    for (world::UnitId u = 1; u < w.units.size(); ++u) {
      const auto& items = world::unit(w, u).ast->items;
      for (ast::ItemId id = 0; id < items.size(); ++id)
        if (items[id].kind == ast::ItemKind::Class && items[id].name == name) return {u, id};
    }
    ADD_FAILURE() << "no class " << name;
    return {1, 0};
  }

  std::unique_ptr<DseqModel> model(std::string_view test) {
    auto out = std::make_unique<DseqModel>();
    ComponentModel& root = out->root;
    root.name = "uvm_test_top";
    root.path = "uvm_test_top";
    root.kind = "test";
    root.created = cls(test);
    root.requested = root.created;
    root.path_exact = true;
    root.certain = true;
    ModelRun run{out->table, 0, {world::item(w, root.created->unit, root.created->item).name_span}};
    class_phases(w, root, run, context);
    class_closure(w, root, run, context);
    out->full = attach_default_sequences(w, root);
    return out;
  }

  // The default-sequence nodes of the component at `path`, under a fresh budget.
  std::vector<std::string> nodes_at(const DseqModel& m, std::string_view path, ViewQuery query = dseq_query(100)) {
    const ComponentModel* at = model_at_path(m.root, path);
    if (!at) {
      ADD_FAILURE() << "no component " << path;
      return {};
    }
    WalkBudget budget = start_walk(w, std::make_shared<const ViewQuery>(std::move(query)));
    NameCounts names = at->child_names;
    bool truncated = false;
    return dseq_lines(default_sequences(w, *at, budget.query->path, names, budget, truncated, context, m.table));
  }
};

constexpr std::string_view kDseqSequencer = "uvm_test_top.env.agent.sqr";

TEST_F(DefaultSequencesTest, SettingsOfEachTestOnTheSequencerAndTheSetter) {
  struct Case {
    std::string_view test;
    std::vector<std::string> sequencer;
    std::vector<std::string> root;
  };
  const std::vector<Case> cases{
      // The wrapper of a sequence class, set below the test for main_phase.
      {"bus_smoke_test",
       {"uvm_test_top.env.agent.sqr.bus_write_seq sequence bus_write_seq"
        " | default sequence for main_phase (set in bus_smoke_test)"
        " | start uvm_test_top.env.agent.sqr main_phase path"},
       {}},
      // No phase part: run_phase; a handle made here names the class it holds.
      {"bus_run_test",
       {"uvm_test_top.env.agent.sqr.bus_burst_seq sequence bus_burst_seq"
        " | default sequence for run_phase (set in bus_run_test)"
        " | start uvm_test_top.env.agent.sqr run_phase path"},
       {}},
      // Switched off after the smoke test's setting, each naming its setter.
      {"bus_quiet_test",
       {"uvm_test_top.env.agent.sqr.bus_write_seq sequence bus_write_seq"
        " | default sequence for main_phase (set in bus_smoke_test)"
        " | start uvm_test_top.env.agent.sqr main_phase path",
        "uvm_test_top.env.agent.sqr.default_sequence sequence "
        " | default sequence disabled for uvm_test_top.env.agent.sqr (main_phase) by bus_quiet_test"},
       {}},
      // A type override of the sequence names the node after the replacement.
      {"bus_burst_test",
       {"uvm_test_top.env.agent.sqr.bus_burst_seq sequence bus_burst_seq"
        " | default sequence for main_phase (set in bus_smoke_test)"
        " | start uvm_test_top.env.agent.sqr main_phase path"
        " | override bus_write_seq -> bus_burst_seq applied"},
       {}},
      // A full path from null; an item gives no node; a wildcard target
      // stays with the setter.
      {"bus_scatter_test",
       {"uvm_test_top.env.agent.sqr.bus_write_seq sequence bus_write_seq"
        " | configured default sequence for uvm_test_top.env.agent.sqr (main_phase)"
        " | start uvm_test_top.env.agent.sqr main_phase"},
       {"uvm_test_top.bus_write_seq sequence bus_write_seq"
        " | default sequence for reset_phase (set in bus_scatter_test)"
        " | start uvm_test_top.env.*.sqr reset_phase path"
        " | if !$test$plusargs(\"NO_RESET_SEQ\")"}},
      // No setting at all.
      {"bus_base_test", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.test);
    const std::unique_ptr<DseqModel> m = model(c.test);
    EXPECT_FALSE(m->full);
    EXPECT_EQ(nodes_at(*m, kDseqSequencer), c.sequencer);
    EXPECT_EQ(nodes_at(*m, "uvm_test_top"), c.root);
    // Nothing is left on the components in between.
    EXPECT_EQ(nodes_at(*m, "uvm_test_top.env"), std::vector<std::string>{});
  }
}

TEST_F(DefaultSequencesTest, NodeFieldsAndLocation) {
  const std::unique_ptr<DseqModel> m = model("bus_burst_test");
  const ComponentModel* sqr = model_at_path(m->root, kDseqSequencer);
  ASSERT_NE(sqr, nullptr);
  ASSERT_EQ(sqr->default_sequences.size(), 1u);
  WalkBudget budget = start_walk(w, std::make_shared<const ViewQuery>(dseq_query(10)));
  NameCounts names;
  bool truncated = false;
  const std::vector<ComponentNode> nodes = default_sequences(w, *sqr, {}, names, budget, truncated, context, m->table);
  ASSERT_EQ(nodes.size(), 1u);
  const ComponentNode& node = nodes[0];
  EXPECT_TRUE(node.object);
  EXPECT_EQ(node.created_class, cls("bus_burst_seq"));
  EXPECT_EQ(node.requested_class, cls("bus_write_seq"));
  EXPECT_EQ(node.requested_class_name, "bus_write_seq");
  // At the value: `bus_write_seq::type_id::get());` in the smoke test.
  EXPECT_EQ(node.uri, "file:///ws/bus_tests.svh");
  EXPECT_EQ(node.line, 21u);
  EXPECT_EQ(node.character, 44u);
  EXPECT_EQ(node.def_uri, "file:///ws/bus_seq_lib.svh");
  EXPECT_EQ(node.def_line, 19u);
  ASSERT_EQ(node.overrides.size(), 1u);
  EXPECT_EQ(node.overrides[0].set_in, "bus_burst_test::build_phase");
  EXPECT_FALSE(node.overrides[0].instance);
  EXPECT_EQ(budget.nodes, 9u);
  EXPECT_FALSE(truncated);
}

TEST_F(DefaultSequencesTest, AdmissionAndExpansion) {
  const std::unique_ptr<DseqModel> m = model("bus_smoke_test");
  const ComponentModel* sqr = model_at_path(m->root, kDseqSequencer);
  ASSERT_NE(sqr, nullptr);
  struct Run {
    std::vector<std::string> lines;
    WalkBudget budget;
    bool truncated = false;
    std::vector<std::string> expanded;  // "class: reveal..." per expansion
  };
  auto run = [&](ViewQuery query, bool starts_child) {
    Run out{{}, start_walk(w, std::make_shared<const ViewQuery>(std::move(query))), false, {}};
    const SequenceExpansion expand = [&](const resolve::ChainView& seq, ComponentNode& node,
                                         std::span<const std::string> reveal) {
      std::string seen(world::item(w, seq.cls.unit, seq.cls.item).name.view());
      seen += ":";
      for (const std::string& r : reveal) seen += " " + r;
      for (const StartEntry& s : node.starts) seen += " on " + s.on;
      out.expanded.push_back(seen);
      std::vector<ComponentNode> children;
      if (starts_child)
        children.push_back(object_node(w, "req", node.path, std::nullopt, std::nullopt, "sequence", {}, {}, {}, {},
                                       context));
      return children;
    };
    NameCounts names;
    out.lines = dseq_lines(default_sequences(w, *sqr, out.budget.query->path, names, out.budget, out.truncated,
                                             context, m->table, expand));
    return out;
  };

  // Refused by the filter and nothing started in its body: dropped, its
  // node given back.
  ViewQuery refusing = dseq_query(5);
  refusing.filter = filter::compile_pattern("no_such_thing");
  ASSERT_TRUE(refusing.filter);
  const Run dropped = run(refusing, false);
  EXPECT_TRUE(dropped.lines.empty());
  EXPECT_EQ(dropped.budget.nodes, 5u);
  EXPECT_EQ(dropped.expanded, std::vector<std::string>{"bus_write_seq: on uvm_test_top.env.agent.sqr"});

  // The same node whose body starts a sequence stays, with that child.
  const Run kept = run(refusing, true);
  EXPECT_EQ(kept.lines, (std::vector<std::string>{
                            "uvm_test_top.env.agent.sqr.bus_write_seq sequence bus_write_seq"
                            " | default sequence for main_phase (set in bus_smoke_test)"
                            " | start uvm_test_top.env.agent.sqr main_phase path",
                            "uvm_test_top.env.agent.sqr.bus_write_seq.req sequence ",
                        }));
  EXPECT_EQ(kept.budget.nodes, 4u);

  // On the reveal path: kept past the filter, expanded with the rest.
  ViewQuery revealed = refusing;
  revealed.path = {"bus_write_seq", "req"};
  const Run on_path = run(revealed, false);
  EXPECT_EQ(on_path.lines.size(), 1u);
  EXPECT_EQ(on_path.expanded, std::vector<std::string>{"bus_write_seq: req on uvm_test_top.env.agent.sqr"});

  // A target naming the sequence class counts one match.
  ViewQuery target = dseq_query(5);
  target.target = Target{std::nullopt, std::nullopt, "bus_write_seq"};
  const Run hit = run(target, false);
  EXPECT_EQ(hit.lines.size(), 1u);
  EXPECT_EQ(hit.budget.matches, 1u);

  // No node left: dropped before it is expanded, the parent cut.
  const Run spent = run(dseq_query(0), true);
  EXPECT_TRUE(spent.lines.empty());
  EXPECT_TRUE(spent.truncated);
  EXPECT_TRUE(spent.expanded.empty());
  EXPECT_EQ(spent.budget.stop, StopReason::Nodes);
}

TEST_F(DefaultSequencesTest, ModelAtPathAndCollectionLimit) {
  const std::unique_ptr<DseqModel> m = model("bus_smoke_test");
  struct Case {
    std::string_view path;
    bool found;
  };
  const std::vector<Case> cases{
      {"uvm_test_top", true},
      {"uvm_test_top.env.agent.sqr", true},
      {"uvm_test_top.env.agent.drv", true},
      {"uvm_test_top.env.agen", false},  // a prefix that is no whole name
      {"uvm_test_top.env.agent.sqr.main_phase", false},
      {"env.agent", false},
  };
  for (const Case& c : cases) {
    const ComponentModel* at = model_at_path(m->root, c.path);
    EXPECT_EQ(at != nullptr, c.found) << c.path;
    if (at) {
      EXPECT_EQ(at->path, c.path);
    }
  }

  // The collection stops at its limit and says so once the limit is held.
  for (const std::size_t made : {kMaxDefaultSequenceSets - 1, kMaxDefaultSequenceSets, kMaxDefaultSequenceSets + 1}) {
    ComponentModel root;
    root.path = "uvm_test_top";
    DefaultSequenceSet set;
    set.setter_path = "uvm_test_top";
    set.target_path = "uvm_test_top.env.agent.sqr";
    root.default_sequences.assign(made, set);
    EXPECT_EQ(attach_default_sequences(w, root), made >= kMaxDefaultSequenceSets) << made;
    EXPECT_EQ(root.default_sequences.size(), std::min(made, kMaxDefaultSequenceSets)) << made;
  }
}

TEST_F(DefaultSequencesTest, RegisterModelAndAdapterOfTheEnvironment) {
  // The environment's build code makes a register block, an adapter and a
  // probe item: the first two follow its agent, the item gives no node.
  const std::unique_ptr<DseqModel> m = model("bus_base_test");
  ViewQuery query = dseq_query(100);
  query.ports = false;
  WalkBudget budget = start_walk(w, std::make_shared<const ViewQuery>(std::move(query)));
  ParentMarks marks;
  EXPECT_EQ(dseq_lines(component_tree(w, m->root, {}, budget, marks, context, m->table, sequences, nullptr)),
            (std::vector<std::string>{
                "uvm_test_top.env env bus_env (not an object)",
                "uvm_test_top.env.agent agent bus_agent (not an object)",
                "uvm_test_top.env.agent.sqr sequencer bus_sequencer (not an object)",
                "uvm_test_top.env.agent.drv driver bus_driver (not an object)",
                "uvm_test_top.env.regmodel register model bus_reg_block",
                "uvm_test_top.env.adapter adapter bus_reg_adapter",
            }));
  EXPECT_FALSE(budget.stop);

  // A filter on the adapter's class keeps the branch down to it.
  ViewQuery only = dseq_query(100);
  only.filter = filter::compile_pattern("bus_reg_adapter");
  ASSERT_TRUE(only.filter);
  WalkBudget filtered = start_walk(w, std::make_shared<const ViewQuery>(std::move(only)));
  ParentMarks filtered_marks;
  EXPECT_EQ(dseq_lines(component_tree(w, m->root, {}, filtered, filtered_marks, context, m->table, sequences, nullptr)),
            (std::vector<std::string>{
                "uvm_test_top.env env bus_env (not an object)",
                "uvm_test_top.env.adapter adapter bus_reg_adapter",
            }));
}

}  // namespace
}  // namespace zandrel::views
