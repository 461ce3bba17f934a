// The tree request of the side panel through its handler on an in-memory
// project (a parameterized design with an interface and a generate block,
// the peripheral register package, a UVM environment and its tests): the
// walk settings it derives, which tree each view text gives, the exact keys
// of every answer, the register trim and the register-model cache; then the
// server program over its standard streams on a copy of the FIFO example
// with the register package and the testbench added.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/ide/registers/registers.h"
#include "analysis/ide/views/views.h"
#include "server/handler_fixture.h"
#include "project/fs_fixture.h"
#include "server/scripted_client.h"
#include "server/protocol/message.h"

namespace zandrel::server {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using testing::HandlerProject;
using testing::HandlerSource;

// Reads the file in binary mode, so its bytes reach the project and the copied workspace
// unchanged. A path that cannot be opened records a failure that does not stop the test, and the
// caller goes on with an empty text.
std::string tree_read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  EXPECT_TRUE(in) << p;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Lists the member names in the order the object stores them, so comparing the result with a fixed
// list pins both the set of members and their order. Anything but an object becomes a one-element
// list holding its JSON text, which a failed comparison then prints.
std::vector<std::string> tree_keys(const json::value& value) {
  if (!value.is_object()) return {"<not an object: " + json::serialize(value) + ">"};
  std::vector<std::string> out;
  for (const auto& member : value.as_object()) out.emplace_back(member.key());
  return out;
}

// An empty `key` reads the items as plain strings, as in `tops` or `tests`; another key reads that
// member of each item, as `name` in `roots`. The array order is kept. An item without the member
// makes `at` throw, which GoogleTest reports as a failure.
std::vector<std::string> tree_texts(const json::value& value, std::string_view key) {
  std::vector<std::string> out;
  if (!value.is_array()) return {"<not an array: " + json::serialize(value) + ">"};
  for (const json::value& item : value.as_array()) {
    if (key.empty()) {
      out.emplace_back(item.as_string());
    } else {
      out.emplace_back(item.at(key).as_string());
    }
  }
  return out;
}

// The child named `name` of a node, or null.
const json::value* tree_child(const json::value& node, std::string_view name) {
  // The first child of that name wins. The returned pointer points into `node`'s own array, so it
  // is good as long as the answer it came from is alive and unchanged; a node without a `children`
  // member throws instead of giving null.
  for (const json::value& child : node.at("children").as_array())
    if (child.at("name") == json::value(name)) return &child;
  return nullptr;
}

// Every node of a register tree whose name or class holds `text`.
std::uint64_t tree_count_holding(const json::value& node, std::string_view text) {
  // Both members are optional here: a node without `class`, say, counts as not holding the text in
  // it. The search is for a case-sensitive substring.
  const auto holds = [&](std::string_view key) {
    const json::value* v = node.as_object().if_contains(key);
    return v != nullptr && std::string_view(v->as_string()).find(text) != std::string_view::npos;
  };
  // A node that holds the text in both members still counts once, and a hit does not stop the
  // descent, so matches inside a matching subtree are added too.
  std::uint64_t n = holds("name") || holds("class") ? 1 : 0;
  for (const json::value& child : node.at("children").as_array()) n += tree_count_holding(child, text);
  return n;
}

// Counts the node itself plus everything below it: a root with one child that has two leaves gives
// 4.
std::uint64_t tree_node_count(const json::value& node) {
  std::uint64_t n = 1;
  for (const json::value& child : node.at("children").as_array()) n += tree_node_count(child);
  return n;
}

// With N = 3, `u_core` has three lanes of widths 8, 16 and 24; `u_aux` keeps the default N = 2 and
// has two, 8 and 16 wide. `soc_top` is the one module nothing instantiates, which is why the
// design tree has a single root.
const char* const kTreeDesign = R"(// A core of N lanes on a shared bus, twice in the system.
interface tree_bus_if (input logic clk);
  logic req;
  logic gnt;
  modport host (output req, input gnt);
endinterface

module tree_lane #(parameter int W = 8) (tree_bus_if.host bus);
  logic [W-1:0] data;
endmodule

module tree_core #(parameter int N = 2) (input logic clk);
  tree_bus_if bus (.clk(clk));
  for (genvar i = 0; i < N; i++) begin : g_lane
    tree_lane #(.W(8 * (i + 1))) u_lane (.bus(bus));
  end
endmodule

module soc_top;
  logic clk;
  tree_core #(.N(3)) u_core (.clk(clk));
  tree_core u_aux (.clk(clk));
endmodule
)";

// Gives three nested projects: the design alone, with the register package, and with the testbench
// too. `testbench` has no effect unless `registers` is set, since the early return comes first.
// The `false` entries are the include files: available as text but not compiled as roots of their
// own.
std::vector<HandlerSource> tree_sources(bool registers, bool testbench) {
  const fs::path fixtures(ZANDREL_FIXTURES);
  const fs::path periph = fixtures / "registers" / "periph";
  const fs::path tb = fixtures / "server" / "tree";
  std::vector<HandlerSource> out{{"/ws/rtl/soc.sv", kTreeDesign}};
  if (!registers) return out;
  out.push_back({"/ws/ral/uvm_macros.svh", tree_read(fixtures / "diagnostics" / "uvm_macros.svh"), false});
  out.push_back({"/ws/ral/periph_regs.svh", tree_read(periph / "periph_regs.svh"), false});
  out.push_back({"/ws/ral/periph_block.svh", tree_read(periph / "periph_block.svh"), false});
  out.push_back({"/ws/ral/uvm_pkg.sv", tree_read(tb / "uvm_pkg.sv")});
  out.push_back({"/ws/ral/periph_ral_pkg.sv", tree_read(periph / "periph_ral_pkg.sv")});
  if (!testbench) return out;
  out.push_back({"/ws/ral/periph_env.svh", tree_read(tb / "periph_env.svh"), false});
  out.push_back({"/ws/ral/periph_tests.svh", tree_read(tb / "periph_tests.svh"), false});
  out.push_back({"/ws/ral/periph_env_pkg.sv", tree_read(tb / "periph_env_pkg.sv")});
  return out;
}

struct TreeView : ::testing::Test {
  HandlerProject project{tree_sources(true, true)};
  // Built from `project`, so it must stay declared after it: members are initialized in
  // declaration order. The argument 5 is the revision that the answers below carry. GoogleTest
  // makes a fresh fixture object for each test, so no test sees another's snapshot or cache.
  std::shared_ptr<const world::World> snapshot = project.build(5);
  RegisterCache cache = std::make_shared<RegisterTopCache<registers::RegisterModel>>();

  // Reads `snapshot` and `cache` at the time of the call. A test that assigns a new snapshot
  // therefore has its next request answered from it while the cache carries over, which is what
  // the cache test relies on.
  json::value tree(json::object params) {
    return testing::ask(project, spawn_kinds::kTree, "zandrel/tree", std::move(params), snapshot, cache);
  }
};

// ---- Walk settings ------------------------------------------------------------------------

TEST(TreeQuery, BudgetsSwitchesAndRootMode) {
  const TreeParams base{.view = "design",
                        .filter = "u_*",
                        .reveal = std::vector<std::string>{"soc_top", "u_core"}};
  struct Case {
    const char* name;
    std::function<void(TreeParams&)> change;
    std::uint64_t nodes;
    std::uint64_t matches;
  };
  // An absent `maxNodes` gives 20000 and a larger one is held to 100000, so 250000 becomes 100000;
  // 0 is a value of its own and stays 0. Without a target the match limit is 5000. With one it
  // equals the node budget, 20000 or 7, and an empty `Target{}` already counts as a target.
  const std::vector<Case> cases{
      {"no maxNodes", [](TreeParams&) {}, 20000, 5000},
      {"maxNodes above the cap", [](TreeParams& p) { p.max_nodes = 250000; }, 100000, 5000},
      {"maxNodes at the cap", [](TreeParams& p) { p.max_nodes = 100000; }, 100000, 5000},
      {"maxNodes 0", [](TreeParams& p) { p.max_nodes = 0; }, 0, 5000},
      {"a target", [](TreeParams& p) { p.target = Target{.definition = "tree_lane"}; }, 20000, 20000},
      {"a target and maxNodes", [](TreeParams& p) { p.target = Target{}; p.max_nodes = 7; }, 7, 7},
  };
  for (const Case& c : cases) {
    TreeParams params = base;
    c.change(params);
    const views::ViewQuery q = tree_query(params);
    EXPECT_EQ(q.max_nodes, c.nodes) << c.name;
    EXPECT_EQ(q.max_matches, c.matches) << c.name;
    EXPECT_EQ(q.max_visits, 2000000u) << c.name;
  }

  const views::ViewQuery plain = tree_query(base);
  EXPECT_TRUE(plain.ports);
  EXPECT_FALSE(plain.objects);
  EXPECT_FALSE(plain.inactive);
  EXPECT_FALSE(plain.rooted);
  EXPECT_EQ(plain.path, (std::vector<std::string>{"soc_top", "u_core"}));
  ASSERT_TRUE(plain.filter);
  EXPECT_EQ(plain.filter->text, "u_*");
  EXPECT_FALSE(plain.target);

  TreeParams switched = base;
  switched.ports = false;
  switched.objects = true;
  switched.inactive = true;
  switched.target = Target{.definition = "tree_lane", .instance = "u_lane", .class_name = "c"};
  const views::ViewQuery flags = tree_query(switched);
  EXPECT_FALSE(flags.ports);
  EXPECT_TRUE(flags.objects);
  EXPECT_TRUE(flags.inactive);
  ASSERT_TRUE(flags.target);
  EXPECT_EQ(flags.target->definition, "tree_lane");
  EXPECT_EQ(flags.target->instance, "u_lane");
  EXPECT_EQ(flags.target->class_name, "c");

  // Root mode: the path is `root`, filter and target are dropped; only the
  // design view has one.
  TreeParams rooted = switched;
  rooted.root = std::vector<std::string>{"soc_top", "u_aux"};
  const views::ViewQuery below = tree_query(rooted);
  EXPECT_TRUE(below.rooted);
  EXPECT_EQ(below.path, (std::vector<std::string>{"soc_top", "u_aux"}));
  EXPECT_FALSE(below.filter);
  EXPECT_FALSE(below.target);
  EXPECT_EQ(below.max_matches, 20000u);  // the budgets still count the target
  // The same parameters under another view: `root` is ignored, the path comes from `reveal` again
  // (`u_core`, not `u_aux`) and the filter is back.
  rooted.view = "registers";
  const views::ViewQuery other = tree_query(rooted);
  EXPECT_FALSE(other.rooted);
  EXPECT_EQ(other.path, (std::vector<std::string>{"soc_top", "u_core"}));
  EXPECT_TRUE(other.filter);

  // A blank filter compiles to none.
  TreeParams blank = base;
  blank.filter = "  ";
  EXPECT_FALSE(tree_query(blank).filter);
}

// Absent and empty both read as no name, while a real text passes through. The handler tests below
// see the same rule when `top` or `test` is empty and the answer equals the one without the
// member.
TEST(TreeQuery, AnEmptyTopOrTestCountsAsAbsent) {
  EXPECT_EQ(tree_name(std::nullopt), std::nullopt);
  EXPECT_EQ(tree_name(std::string()), std::nullopt);
  EXPECT_EQ(tree_name(std::string("soc_top")), std::optional<std::string_view>("soc_top"));
}

// ---- View choice --------------------------------------------------------------------------

TEST_F(TreeView, TheExactViewTextChoosesTheTree) {
  const std::vector<std::string> trunk{"incomplete", "matches", "revision", "roots"};
  struct Case {
    const char* view;
    std::vector<std::string> keys;
    const char* root_key;  // a key only that tree's roots have
    const char* root_kind;
  };
  // The match is exact and case-sensitive. `Design`, the empty text and `files` all give the tree
  // of compiled files, recognized by roots of kind `top` with `problems`, so an unknown view is
  // answered rather than refused.
  const std::vector<Case> cases{
      {"design", trunk, "definition", "module"},
      {"registers", {"blocks", "incomplete", "matches", "revision", "roots", "top", "tops"}, "class", "block"},
      {"verification",
       {"configured", "hint", "incomplete", "matches", "revision", "roots", "test", "tests"},
       "path",
       "test"},
      {"Design", trunk, "problems", "top"},
      {"", trunk, "problems", "top"},
      {"files", trunk, "problems", "top"},
  };
  for (const Case& c : cases) {
    const json::value answer = tree({{"view", c.view}});
    EXPECT_EQ(tree_keys(answer), c.keys) << c.view << ": " << answer;
    EXPECT_EQ(answer.at("revision"), json::value(5)) << c.view;
    // `at` throws when the member is missing, so this checks that `incomplete` is present and
    // null. A cut tree carries a text there, such as `nodes`.
    EXPECT_TRUE(answer.at("incomplete").is_null()) << c.view << ": " << answer;
    const json::array& roots = answer.at("roots").as_array();
    ASSERT_FALSE(roots.empty()) << c.view;
    EXPECT_TRUE(roots[0].as_object().contains(c.root_key)) << c.view << ": " << roots[0];
    EXPECT_EQ(roots[0].at("kind"), json::value(c.root_kind)) << c.view << ": " << roots[0];
  }
  // The compiled files: one root per compiled file, the includes below.
  const json::value files = tree({{"view", "files"}});
  EXPECT_EQ(files.at("roots").as_array().size(), project.compiled.size()) << files;
}

// ---- Design -------------------------------------------------------------------------------

TEST_F(TreeView, DesignTreeAndSubtreesOfOneRevision) {
  // The unfiltered answer on revision 5, with which the last two checks compare whole answers.
  // Equality of JSON objects looks at members and values, not at their order.
  const json::value whole = tree({{"view", "design"}});
  ASSERT_EQ(tree_texts(whole.at("roots"), "name"), std::vector<std::string>{"soc_top"}) << whole;
  EXPECT_EQ(whole.at("matches"), json::value(0));
  const json::value& top = whole.at("roots").at(0);
  EXPECT_EQ(tree_texts(top.at("children"), "name"), (std::vector<std::string>{"u_core", "u_aux"})) << top;

  // A subtree: with the snapshot's revision, without one, or with a filter
  // and a target that root mode drops, it is the same answer.
  const json::array root{"soc_top", "u_core"};
  const json::value sub = tree({{"view", "design"}, {"root", root}, {"revision", 5}});
  EXPECT_EQ(tree_keys(sub), (std::vector<std::string>{"incomplete", "matches", "revision", "roots"})) << sub;
  // A subtree answer is not cut loose from its path: its root is still the top, and `u_core` is
  // found one level below with its children filled in.
  const json::value* core = tree_child(sub.at("roots").at(0), "u_core");
  ASSERT_NE(core, nullptr) << sub;
  EXPECT_FALSE(core->at("children").as_array().empty()) << sub;
  EXPECT_EQ(tree({{"view", "design"}, {"root", root}}), sub);
  EXPECT_EQ(tree({{"view", "design"}, {"root", root}, {"filter", "nothing_matches"},
                  {"target", {{"definition", "nothing"}}}}),
            sub);

  // Another revision, an older or a negative one: only the staleness.
  for (const std::int64_t revision : {4, 6, -1}) {
    const json::value stale = tree({{"view", "design"}, {"root", root}, {"revision", revision}});
    // The revision has to match exactly, so 6 is as stale as 4. The answer reports the snapshot's
    // own revision, 5, not the one asked for, and has no `roots`, so a client learns which
    // revision to ask with next.
    EXPECT_EQ(stale, (json::value{{"revision", 5}, {"stale", true}})) << revision;
  }
  // Without `root` the revision is not looked at.
  EXPECT_EQ(tree({{"view", "design"}, {"revision", 4}}), whole);
  // An empty top is no top.
  EXPECT_EQ(tree({{"view", "design"}, {"top", ""}}), whole);
}

TEST_F(TreeView, DesignFilterAndNodeBudget) {
  const json::value lanes = tree({{"view", "design"}, {"filter", "u_lane"}});
  EXPECT_GT(lanes.at("matches").as_int64(), 0) << lanes;
  const json::value cut = tree({{"view", "design"}, {"maxNodes", 1}});
  EXPECT_EQ(cut.at("incomplete"), json::value("nodes")) << cut;
  // `tree_core` is instantiated twice, yet naming it as top makes it a root.
  EXPECT_EQ(tree({{"view", "design"}, {"top", "tree_core"}}).at("roots").at(0).at("name"), json::value("tree_core"));
}

// ---- Registers ----------------------------------------------------------------------------

TEST_F(TreeView, RegisterBlockChoice) {
  // With no `top` the first of the two blocks is shown, and `top` in the answer names it. `blocks`
  // and `tops` both list the two classes, and `matches` is 0 because no filter was given.
  const json::value first = tree({{"view", "registers"}});
  EXPECT_EQ(first.at("top"), json::value("periph_reg_block")) << first;
  EXPECT_EQ(tree_texts(first.at("blocks"), ""), (std::vector<std::string>{"periph_reg_block", "periph_sec_block"}));
  EXPECT_EQ(tree_texts(first.at("tops"), ""), (std::vector<std::string>{"periph_reg_block", "periph_sec_block"}));
  EXPECT_EQ(first.at("matches"), json::value(0));
  EXPECT_TRUE(first.at("incomplete").is_null()) << first;
  ASSERT_EQ(first.at("roots").as_array().size(), 1u) << first;
  EXPECT_EQ(first.at("roots").at(0).at("kind"), json::value("block"));
  EXPECT_EQ(first.at("roots").at(0).at("class"), json::value("periph_reg_block"));

  // An empty or unknown top shows the same block and names it.
  EXPECT_EQ(tree({{"view", "registers"}, {"top", ""}}), first);
  EXPECT_EQ(tree({{"view", "registers"}, {"top", "no_such_block"}}), first);

  const json::value sec = tree({{"view", "registers"}, {"top", "periph_sec_block"}});
  EXPECT_EQ(sec.at("top"), json::value("periph_sec_block"));
  EXPECT_EQ(sec.at("roots").at(0).at("class"), json::value("periph_sec_block"));
  EXPECT_EQ(sec.at("blocks"), first.at("blocks"));
}

// Uses its own project and cache instead of the fixture, since the fixture's sources include the
// register package. Without a block the answer is shorter: `top`, `matches` and `incomplete` are
// left out, and the requested top `x` is not reported. The lists stay, as empty arrays.
TEST(TreeViewRegisters, AProjectWithoutRegisterBlocks) {
  HandlerProject project{tree_sources(false, false)};
  RegisterCache cache = std::make_shared<RegisterTopCache<registers::RegisterModel>>();
  const json::value answer =
      testing::ask(project, spawn_kinds::kTree, "zandrel/tree", json::object{{"view", "registers"}, {"top", "x"}},
                   project.build(2), cache);
  EXPECT_EQ(answer, (json::value{{"blocks", json::array()}, {"revision", 2}, {"roots", json::array()},
                                 {"tops", json::array()}}));
  // No model was stored: with no block to show, the request leaves the cache empty.
  EXPECT_FALSE(cache->entry());
}

TEST_F(TreeView, RegisterFilter) {
  const json::value whole = tree({{"view", "registers"}});
  const json::value& root = whole.at("roots").at(0);

  const json::value none = tree({{"view", "registers"}, {"filter", "nothing_matches"}});
  // A filter without a hit empties the roots but is not a cut, so `incomplete` stays null and
  // `top` still names the block that was searched.
  EXPECT_EQ(none.at("roots"), json::array());
  EXPECT_EQ(none.at("matches"), json::value(0));
  EXPECT_TRUE(none.at("incomplete").is_null());
  EXPECT_EQ(none.at("top"), json::value("periph_reg_block"));

  // The block's class matches: its whole subtree stays, and every node
  // inside that matches too is counted.
  const json::value block = tree({{"view", "registers"}, {"filter", "periph_reg_block"}});
  ASSERT_EQ(block.at("roots").as_array().size(), 1u) << block;
  EXPECT_EQ(block.at("roots").at(0), root);
  // Just one node holds the full text `periph_reg_block`, the root itself, although its whole
  // subtree is returned: nodes kept because of a matching ancestor are not counted.
  EXPECT_EQ(block.at("matches"), json::value(1));
  const json::value by_class = tree({{"view", "registers"}, {"filter", "periph_reg"}});
  ASSERT_EQ(by_class.at("roots").as_array().size(), 1u) << by_class;
  EXPECT_EQ(by_class.at("roots").at(0), root);
  // The expected count is worked out from the unfiltered tree rather than written down. The check
  // that it is above 1 makes sure this shorter text also hits nodes below the root, which the
  // previous filter did not.
  const std::uint64_t holding = tree_count_holding(root, "periph_reg");
  EXPECT_GT(holding, 1u) << root;
  EXPECT_EQ(by_class.at("matches"), json::value(holding));

  // A register's name: the path down to it stays, its siblings go.
  const json::value ctrl = tree({{"view", "registers"}, {"filter", "ctrl"}});
  EXPECT_GE(ctrl.at("matches").as_int64(), 1) << ctrl;
  EXPECT_LT(tree_node_count(ctrl.at("roots").at(0)), tree_node_count(root)) << ctrl;
}

TEST_F(TreeView, RegisterNodeBudgetKeepsTheRevealPath) {
  const json::value whole = tree({{"view", "registers"}});
  const json::value& root = whole.at("roots").at(0);
  const json::value& map = root.at("children").at(0);
  // At least two children are needed: with a single one under `map` the zero budget would have
  // nothing to drop there and `truncated` could not show.
  ASSERT_GE(map.at("children").as_array().size(), 2u) << root;
  const json::value& reg = map.at("children").at(0);
  const json::array reveal{root.at("name"), map.at("name"), reg.at("name")};

  // The budget is 0, yet the three nodes of the path survive; it is the siblings off the path that
  // the budget removes.
  const json::value cut = tree({{"view", "registers"}, {"maxNodes", 0}, {"reveal", reveal}});
  EXPECT_EQ(cut.at("incomplete"), json::value("nodes")) << cut;
  const json::value& kept = cut.at("roots").at(0);
  EXPECT_EQ(kept.at("name"), root.at("name"));
  EXPECT_FALSE(kept.as_object().contains("truncated")) << kept;  // its one child is on the path
  ASSERT_EQ(tree_texts(kept.at("children"), "name"), std::vector<std::string>{std::string(map.at("name").as_string())})
      << kept;
  const json::value& kept_map = kept.at("children").at(0);
  EXPECT_EQ(kept_map.at("truncated"), json::value(true));
  EXPECT_EQ(tree_texts(kept_map.at("children"), "name"),
            std::vector<std::string>{std::string(reg.at("name").as_string())})
      << kept;

  // Exactly the tree's size left uncut; one node less cuts.
  const std::uint64_t below = tree_node_count(root) - 1;
  EXPECT_TRUE(tree({{"view", "registers"}, {"maxNodes", below}}).at("incomplete").is_null());
  EXPECT_EQ(tree({{"view", "registers"}, {"maxNodes", below - 1}}).at("incomplete"), json::value("nodes"));
}

// The cache holds one entry, told apart here by block and revision. A request with the same pair
// reuses the model even with a filter added; another block or another revision replaces the entry.
TEST_F(TreeView, OneRegisterModelPerSnapshotAndBlock) {
  ASSERT_TRUE(tree({{"view", "registers"}}).is_object());
  const auto built = cache->entry();
  ASSERT_TRUE(built);
  EXPECT_EQ(built->block, "periph_reg_block");
  EXPECT_EQ(built->revision, 5u);
  ASSERT_TRUE(tree({{"view", "registers"}, {"filter", "ctrl"}}).is_object());
  EXPECT_EQ(cache->entry()->model, built->model);

  ASSERT_TRUE(tree({{"view", "registers"}, {"top", "periph_sec_block"}}).is_object());
  EXPECT_EQ(cache->entry()->block, "periph_sec_block");
  EXPECT_NE(cache->entry()->model, built->model);

  // The same texts under revision 6. Asking for the block already cached leaves the revision as
  // the single difference, so the changed entry shows that the revision is part of the key.
  snapshot = project.build(6);
  EXPECT_EQ(tree({{"view", "registers"}, {"top", "periph_sec_block"}}).at("revision"), json::value(6));
  EXPECT_EQ(cache->entry()->revision, 6u);
}

// ---- Verification -------------------------------------------------------------------------

TEST_F(TreeView, VerificationTreeOfEveryTestOrOne) {
  // With neither a requested nor a configured test, each test class becomes a root and `test` is
  // null. `configured` and `hint` are present as null here rather than left out.
  const json::value all = tree({{"view", "verification"}});
  EXPECT_EQ(tree_texts(all.at("tests"), ""), (std::vector<std::string>{"periph_base_test", "periph_smoke_test"}));
  EXPECT_TRUE(all.at("test").is_null()) << all;
  EXPECT_TRUE(all.at("configured").is_null()) << all;
  EXPECT_TRUE(all.at("hint").is_null()) << all;
  EXPECT_EQ(tree_texts(all.at("roots"), "class"), (std::vector<std::string>{"periph_base_test", "periph_smoke_test"}));
  EXPECT_EQ(tree({{"view", "verification"}, {"test", ""}}), all);

  const json::value smoke = tree({{"view", "verification"}, {"test", "periph_smoke_test"}});
  EXPECT_EQ(smoke.at("test"), json::value("periph_smoke_test"));
  EXPECT_EQ(smoke.at("tests"), all.at("tests"));
  ASSERT_EQ(smoke.at("roots").as_array().size(), 1u) << smoke;
  const json::value& test = smoke.at("roots").at(0);
  // The root goes by the instance name that UVM gives the test, `uvm_test_top`; its class name is
  // in `class` and in the answer's `test`.
  EXPECT_EQ(test.at("name"), json::value("uvm_test_top"));
  EXPECT_EQ(tree_texts(test.at("children"), "name"), (std::vector<std::string>{"env", "spare"})) << test;
  const json::value* env = tree_child(test, "env");
  ASSERT_NE(env, nullptr);
  const json::value* agent = tree_child(*env, "agent");
  ASSERT_NE(agent, nullptr) << *env;
  ASSERT_NE(tree_child(*agent, "mon"), nullptr) << *agent;

  const json::value lone = tree({{"view", "verification"}, {"filter", "mon"}, {"test", "periph_base_test"}});
  EXPECT_GE(lone.at("matches").as_int64(), 1) << lone;
}

// The register package and the library are compiled but no test class is. Unlike the register view
// without blocks, this answer keeps its full set of members and leaves `tests` and `roots` empty.
TEST(TreeViewVerification, AProjectWithoutTests) {
  HandlerProject project{tree_sources(true, false)};
  RegisterCache cache = std::make_shared<RegisterTopCache<registers::RegisterModel>>();
  const json::value answer = testing::ask(project, spawn_kinds::kTree, "zandrel/tree",
                                          json::object{{"view", "verification"}}, project.build(1), cache);
  EXPECT_EQ(tree_keys(answer),
            (std::vector<std::string>{"configured", "hint", "incomplete", "matches", "revision", "roots", "test",
                                      "tests"}));
  EXPECT_EQ(answer.at("tests"), json::array());
  EXPECT_EQ(answer.at("roots"), json::array());
}

// ---- Item names ---------------------------------------------------------------------------

TEST_F(TreeView, ItemNamesInListOrder) {
  const registers::BlockChoice choice = registers::find_block(*snapshot, std::nullopt);
  // Turns the block list round and repeats its first item at the end, so the expected names
  // (second, first, second) come out only if `item_names` neither sorts nor removes duplicates.
  std::vector<world::ItemRef> items(choice.classes.classes.rbegin(), choice.classes.classes.rend());
  items.push_back(items.front());
  EXPECT_EQ(item_names(*snapshot, items),
            (std::vector<std::string>{"periph_sec_block", "periph_reg_block", "periph_sec_block"}));
  EXPECT_TRUE(item_names(*snapshot, {}).empty());
}

// ---- The server program ------------------------------------------------------------------

// The answer to request `id`, or a text naming what came instead.
json::value tree_program_answer(testing::ScriptedClient& client, std::int64_t id) {
  // A missing response or an error comes back as a JSON string. The next tree_keys check then
  // fails with that text in its message, so the cause is visible without more code at each call.
  const std::optional<message::Message> m = client.response(id);
  if (!m) return "<no response>";
  const auto& response = std::get<message::Response>(*m);
  if (response.error) return json::value("<error: " + response.error->message + ">");
  return response.result;
}

TEST(TreeProgramTest, FourTreesOfTheFifoExampleWithARegisterModel) {
  // The path of the server comes from the environment. Without it the test fails instead of being
  // skipped, so a run outside ctest cannot pass by doing nothing.
  const char* program = std::getenv("ZANDREL_TEST_BINARY");
  if (program == nullptr) FAIL() << "ZANDREL_TEST_BINARY names no program (ctest sets it to the built zandrel-server)";

  // The FIFO example, with the peripheral's register package and a UVM
  // testbench that holds its register model added to the build.
  zandrel::testing::TempDir dir;
  const fs::path fixtures(ZANDREL_FIXTURES);
  const fs::path ws = fs::path(dir.path()) / "ws";
  fs::copy(fixtures / ".." / ".." / "examples" / "fifo", ws, fs::copy_options::recursive);
  const fs::path periph = fixtures / "registers" / "periph";
  const fs::path tb = fixtures / "server" / "tree";
  for (const fs::path& from : {fixtures / "diagnostics" / "uvm_macros.svh", tb / "uvm_pkg.sv", periph / "periph_regs.svh",
                               periph / "periph_block.svh", periph / "periph_ral_pkg.sv", tb / "periph_env.svh",
                               tb / "periph_tests.svh", tb / "periph_env_pkg.sv"}) {
    dir.file("ws/ral/" + from.filename().string(), tree_read(from));
  }
  std::string build = tree_read(ws / ".zandrel" / "default.build");
  const std::string lib = "lib/mini_uvm_pkg.sv\n";
  const std::size_t at = build.find(lib);
  ASSERT_NE(at, std::string::npos) << build;
  // The insertion goes right after the newline of the found line, so the packages compile after
  // `mini_uvm_pkg.sv` and before the FIFO sources, which is the order the file tree is checked for
  // below.
  build.insert(at + lib.size(), "+incdir+ral\nral/uvm_pkg.sv\nral/periph_ral_pkg.sv\nral/periph_env_pkg.sv\n");
  dir.file("ws/.zandrel/default.build", build);
  const std::string root = fs::canonical(ws).string();

  testing::ScriptedClient client({program});
  client.send(message::Request{message::RequestId(1), "initialize",
                               json::object{{"processId", nullptr},
                                            {"rootUri", "file://" + root},
                                            {"capabilities", json::object{}}}});
  client.send(message::Notification{"initialized", json::object{}});
  ASSERT_TRUE(client.response(1));
  ASSERT_TRUE(client.notification("zandrel/status")) << "the first build did not finish";

  std::int64_t next = 2;
  auto ask = [&](json::object params) {
    const std::int64_t id = next++;
    client.send(message::Request{message::RequestId(id), "zandrel/tree", std::move(params)});
    return tree_program_answer(client, id);
  };

  const json::value design = ask({{"view", "design"}});
  ASSERT_EQ(tree_keys(design), (std::vector<std::string>{"incomplete", "matches", "revision", "roots"})) << design;
  EXPECT_EQ(tree_texts(design.at("roots"), "name"), std::vector<std::string>{"tb_top"});
  const json::value* dut = tree_child(design.at("roots").at(0), "dut");
  ASSERT_NE(dut, nullptr) << design;
  EXPECT_EQ(dut->at("definition"), json::value("sync_fifo"));
  // The server numbers its snapshots itself, so the revision is taken from the first answer and
  // not assumed.
  const json::value revision = design.at("revision");

  const json::value regs = ask({{"view", "registers"}});
  EXPECT_EQ(tree_keys(regs),
            (std::vector<std::string>{"blocks", "incomplete", "matches", "revision", "roots", "top", "tops"}))
      << regs;
  EXPECT_EQ(regs.at("top"), json::value("periph_reg_block"));
  EXPECT_EQ(tree_texts(regs.at("roots"), "class"), std::vector<std::string>{"periph_reg_block"});

  const json::value uvm = ask({{"view", "verification"}, {"test", "periph_base_test"}});
  EXPECT_EQ(tree_keys(uvm), (std::vector<std::string>{"configured", "hint", "incomplete", "matches", "revision",
                                                      "roots", "test", "tests"}))
      << uvm;
  ASSERT_EQ(uvm.at("roots").as_array().size(), 1u) << uvm;
  EXPECT_EQ(tree_texts(uvm.at("roots").at(0).at("children"), "name"), std::vector<std::string>{"env"});
  const json::value* env = tree_child(uvm.at("roots").at(0), "env");
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(tree_texts(env->at("children"), "name"), std::vector<std::string>{"agent"}) << *env;

  const json::value files = ask({{"view", "files"}});
  EXPECT_EQ(tree_keys(files), (std::vector<std::string>{"incomplete", "matches", "revision", "roots"})) << files;
  std::vector<std::string> paths = tree_texts(files.at("roots"), "path");
  for (std::string& path : paths) path = fs::path(path).filename().string();
  EXPECT_EQ(paths, (std::vector<std::string>{"mini_uvm_pkg.sv", "uvm_pkg.sv", "periph_ral_pkg.sv",
                                             "periph_env_pkg.sv", "fifo_pkg.sv", "sync_fifo.sv", "fifo_if.sv",
                                             "fifo_tb_pkg.sv", "tb_top.sv"}))
      << files;
  for (const json::value& answer : {design, regs, uvm, files}) EXPECT_EQ(answer.at("revision"), revision);

  // Expanding the design's dut on the revision the tree came from.
  const json::array dut_path{"tb_top", "dut"};
  const json::value expanded = ask({{"view", "design"}, {"root", dut_path}, {"revision", revision}});
  ASSERT_EQ(tree_texts(expanded.at("roots"), "name"), std::vector<std::string>{"tb_top"}) << expanded;
  const json::value* again = tree_child(expanded.at("roots").at(0), "dut");
  ASSERT_NE(again, nullptr) << expanded;
  EXPECT_EQ(*again, *dut);

  // An edit installs a new snapshot: the old revision is stale.
  const std::string top_uri = "file://" + root + "/tb/tb_top.sv";
  const std::string top_text = tree_read(ws / "tb" / "tb_top.sv");
  client.send(message::Notification{
      "textDocument/didOpen",
      json::object{{"textDocument",
                    {{"uri", top_uri}, {"languageId", "systemverilog"}, {"version", 1}, {"text", top_text}}}}});
  // A change without a range replaces the whole document, as the language server protocol defines
  // it. The new text is the old one with a comment line in front, so everything moves down by one
  // line.
  client.send(message::Notification{
      "textDocument/didChange",
      json::object{{"textDocument", {{"uri", top_uri}, {"version", 2}}},
                   {"contentChanges", json::array{json::object{{"text", "// edited\n" + top_text}}}}}});
  // No status is awaited after the edit. The request follows the change on the same stream and
  // must already find the new snapshot.
  const json::value stale = ask({{"view", "design"}, {"root", dut_path}, {"revision", revision}});
  ASSERT_EQ(tree_keys(stale), (std::vector<std::string>{"revision", "stale"})) << stale;
  EXPECT_EQ(stale.at("stale"), json::value(true));
  EXPECT_GT(stale.at("revision").to_number<std::uint64_t>(), revision.to_number<std::uint64_t>());
  // On the new revision the subtree is answered, one line further down.
  const json::value fresh = ask({{"view", "design"}, {"root", dut_path}, {"revision", stale.at("revision")}});
  ASSERT_EQ(tree_texts(fresh.at("roots"), "name"), std::vector<std::string>{"tb_top"}) << fresh;
  const json::value* moved = tree_child(fresh.at("roots").at(0), "dut");
  ASSERT_NE(moved, nullptr) << fresh;
  EXPECT_EQ(moved->at("line").to_number<std::uint32_t>(), dut->at("line").to_number<std::uint32_t>() + 1);
  EXPECT_EQ(moved->at("params"), dut->at("params"));

  // The last request, so `next` is not advanced. The protocol has a server exit with code 0 when
  // `exit` follows a `shutdown`, which the wait below checks.
  client.send(message::Request{message::RequestId(next), "shutdown", nullptr});
  ASSERT_TRUE(client.response(next));
  client.send(message::Notification{"exit", nullptr});
  EXPECT_EQ(client.server.wait(), 0);
}

}  // namespace
}  // namespace zandrel::server
