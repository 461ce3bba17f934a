// The walk budget of the tree views (admission of walked and of ready-made
// nodes), the filter test of a node with its retry without array indices,
// and the target test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/ide/views/views.h"

namespace zandrel::views {
namespace {

std::shared_ptr<const ViewQuery> budget_query(WalkLimits limits, std::string_view filter = {},
                                              std::optional<Target> target = std::nullopt) {
  ViewQuery q = query_with(limits);
  q.filter = filter::compile_pattern(filter);
  q.target = std::move(target);
  return std::make_shared<const ViewQuery>(std::move(q));
}

std::string budget_reason(const WalkBudget& b) { return b.stop ? std::string(stop_text(*b.stop)) : "-"; }

// The state of a budget after some steps, as "admitted stop visits nodes".
std::string budget_state(const WalkBudget& b, std::size_t admitted) {
  return std::to_string(admitted) + " " + budget_reason(b) + " " + std::to_string(b.visits) + " " +
         std::to_string(b.nodes);
}

TEST(WalkBudget, AdmissionRules) {
  struct Case {
    const char* what;
    WalkLimits limits;
    std::optional<StopReason> before;
    std::size_t attempts;
    const char* expected;  // admitted, reason, visits left, nodes left
  };
  const Case cases[] = {
      // Each refused attempt still spends its visit.
      {"no nodes", {0, 10, 5}, std::nullopt, 3, "0 nodes 2 0"},
      {"nodes run out", {2, 10, 10}, std::nullopt, 4, "2 nodes 6 0"},
      {"visits run out", {10, 10, 2}, std::nullopt, 4, "2 visits 0 8"},
      // "visits" replaces the "nodes" recorded before it.
      {"nodes then visits", {1, 10, 3}, std::nullopt, 5, "1 visits 0 0"},
      // A recorded "nodes" does not stop the walk; "visits" and "matches" do,
      // and nothing more is spent.
      {"after nodes", {5, 10, 5}, StopReason::Nodes, 2, "2 nodes 3 3"},
      {"after matches", {5, 10, 5}, StopReason::Matches, 2, "0 matches 5 5"},
      {"after visits", {5, 10, 5}, StopReason::Visits, 2, "0 visits 5 5"},
      // "nodes" never replaces "visits" or "matches".
      {"matches kept", {0, 10, 5}, StopReason::Matches, 1, "0 matches 5 0"},
  };
  for (const Case& c : cases) {
    WalkBudget b(budget_query(c.limits), nullptr);
    b.stop = c.before;
    std::size_t admitted = 0;
    for (std::size_t i = 0; i < c.attempts; ++i) admitted += admit_node(b) ? 1 : 0;
    EXPECT_EQ(budget_state(b, admitted), c.expected) << c.what;
  }
}

TEST(WalkBudget, CancellationSpendsAVisitAndRecordsNothing) {
  auto flag = std::make_shared<std::atomic<bool>>(true);
  WalkBudget b(budget_query({5, 10, 5}), flag);
  EXPECT_FALSE(admit_node(b));
  EXPECT_EQ(budget_state(b, 0), "0 - 4 5");
  flag->store(false);
  EXPECT_TRUE(admit_node(b));

  world::World w;
  w.cancel = flag;
  EXPECT_EQ(start_walk(w, budget_query({1, 1, 1})).cancel, flag);
}

TEST(WalkBudget, GivenBackNodeServesALaterSibling) {
  WalkBudget b(budget_query({2, 10, 10}), nullptr);
  ASSERT_TRUE(admit_node(b));              // the parent
  ASSERT_TRUE(admit_node(b));              // a first child
  EXPECT_FALSE(keep_node(b, false, false));  // neither matched nor kept a child
  EXPECT_TRUE(admit_node(b));              // the second child takes its node
  EXPECT_TRUE(keep_node(b, true, false));
  EXPECT_TRUE(keep_node(b, false, true));
  EXPECT_EQ(budget_state(b, 0), "0 - 7 0");
}

TEST(WalkBudget, ReadyMadeNodes) {
  using Ready = std::vector<std::optional<int>>;
  struct Case {
    const char* what;
    WalkLimits limits;
    std::optional<StopReason> before;
    Ready nodes;
    std::vector<int> admitted;
    bool truncated;
    const char* state;
  };
  const Case cases[] = {
      {"as many as visits", {10, 10, 3}, std::nullopt, {1, 2, 3}, {1, 2, 3}, false, "- 0 7"},
      {"one more than visits", {10, 10, 3}, std::nullopt, {1, 2, 3, 4}, {1, 2, 3}, true, "visits 0 7"},
      {"first absent", {10, 10, 3}, std::nullopt, {std::nullopt, 1}, {}, false, "- 3 10"},
      {"absent ends the list", {10, 10, 3}, std::nullopt, {1, std::nullopt, 2}, {1}, false, "- 2 9"},
      // Earlier reasons are not looked at: "matches" still admits, and
      // "visits" replaces it when the visits run out.
      {"after matches", {10, 10, 1}, StopReason::Matches, {1, 2}, {1}, true, "visits 0 9"},
      // Out of nodes: the visit stays spent; "nodes" only without a reason.
      {"out of nodes", {1, 10, 5}, std::nullopt, {1, 2, 3}, {1}, true, "nodes 3 0"},
      {"out of nodes after matches", {0, 10, 5}, StopReason::Matches, {1}, {}, true, "matches 4 0"},
  };
  for (const Case& c : cases) {
    WalkBudget b(budget_query(c.limits), nullptr);
    b.stop = c.before;
    bool truncated = false;
    EXPECT_EQ(walk_stop(b, c.nodes, truncated), c.admitted) << c.what;
    EXPECT_EQ(truncated, c.truncated) << c.what;
    EXPECT_EQ(budget_reason(b) + " " + std::to_string(b.visits) + " " + std::to_string(b.nodes), c.state) << c.what;
  }
}

TEST(WalkBudget, LimitsOfTheRequests) {
  const WalkLimits given = tree_limits(500000, false);
  EXPECT_EQ(given.max_nodes, 100000u);
  EXPECT_EQ(given.max_matches, 5000u);
  EXPECT_EQ(given.max_visits, 2000000u);
  EXPECT_EQ(tree_limits(std::nullopt, false).max_nodes, 20000u);
  EXPECT_EQ(tree_limits(0, false).max_nodes, 0u);
  // With a target, a request may match as many nodes as it builds.
  EXPECT_EQ(tree_limits(300, true).max_matches, 300u);
  EXPECT_EQ(check_hierarchy_limits(7).max_nodes, 7u);
  const ViewQuery files = query_with(kCompiledFilesLimits);
  EXPECT_EQ(files.max_nodes, kNoLimit);
  EXPECT_EQ(files.max_visits, kNoLimit);
  EXPECT_TRUE(files.ports);
  EXPECT_FALSE(files.objects || files.inactive || files.rooted || files.filter || files.target);
}

TEST(FilterMatches, NamesOfANode) {
  struct Case {
    const char* filter;
    std::vector<NameEntry> names;
    bool hit;
  };
  const Case cases[] = {
      {" Env ", {{"my_env"}}, true},
      {" Env ", {{"ENV_top"}}, true},
      {" Env ", {{"top.env"}}, true},
      {"drv", {{"u_agent"}, {"bus_driver"}}, false},
      {"driver", {{"u_agent"}, {"bus_driver"}}, true},
      {"*", {{""}}, true},
      {"**", {{""}}, true},
      // The retry without array indices.
      {"agent.drv", {{"env.agent[0].drv"}}, true},
      {"agent[0].drv", {{"env.agent[0].drv"}}, true},
      {"agent[1].drv", {{"env.agent[0].drv"}}, false},
      {"agent.*", {{"env.agent[i+1][j].drv"}}, true},
      // A "]" outside every group stays: a]b[0] is retried as a]b.
      {"a]b", {{"a]b[0]"}}, true},
      {"ab", {{"a]b[0]"}}, false},
      // File paths keep "*" inside one folder.
      {"src/*.svh", {{"/ws/src/a.svh", U'/'}}, true},
      {"src/*.svh", {{"/ws/src/sub/a.svh", U'/'}}, false},
      {"src/**.svh", {{"/ws/src/sub/a.svh", U'/'}}, true},
      {"", {}, true},
  };
  for (const Case& c : cases) {
    WalkBudget b(budget_query({10, 10, 10}, c.filter), nullptr);
    EXPECT_EQ(filter_matches(b, c.names), c.hit) << c.filter << " / " << (c.names.empty() ? "" : c.names[0].text);
    // Only a filter counts its hits.
    EXPECT_EQ(b.matches, c.hit && *c.filter ? 1u : 0u) << c.filter;
  }
}

TEST(FilterMatches, HitsCountUpToTheLimit) {
  const NameEntry env{"env"};
  WalkBudget b(budget_query({10, 2, 10}, "env"), nullptr);
  b.stop = StopReason::Nodes;
  EXPECT_TRUE(filter_matches(b, std::span(&env, 1)));
  EXPECT_EQ(budget_state(b, 0), "0 nodes 10 10");
  // The second hit reaches the limit and replaces the reason.
  EXPECT_TRUE(filter_matches(b, std::span(&env, 1)));
  EXPECT_EQ(b.matches, 2u);
  EXPECT_EQ(budget_reason(b), "matches");
  EXPECT_FALSE(admit_node(b));

  // A query with a target filters nothing in.
  WalkBudget targeted(budget_query({10, 10, 10}, "env", Target{"core", {}, {}}), nullptr);
  EXPECT_FALSE(filter_matches(targeted, std::span(&env, 1)));
  EXPECT_EQ(targeted.matches, 0u);
}

TEST(IsTarget, RolesOfTheTarget) {
  struct Case {
    const char* what;
    Target target;
    const char* instance;
    const char* definition;
    const char* enclosing;
    const char* class_name;
    bool hit;
  };
  const Case cases[] = {
      {"definition alone", {"core", {}, {}}, "u_core0", "core", "soc", "", true},
      {"definition alone, other parent", {"core", {}, {}}, "u_core1", "core", "cluster", "", true},
      {"instance in definition", {"soc", "u_core", {}}, "u_core", "core", "soc", "", true},
      {"instance elsewhere", {"soc", "u_core", {}}, "u_core", "core", "cluster", "", false},
      {"other instance", {"soc", "u_core", {}}, "u_core1", "core", "soc", "", false},
      {"case counts", {"Core", {}, {}}, "u_core", "core", "soc", "", false},
      {"a design top", {"soc", {}, {}}, "soc", "soc", "", "", true},
      {"test class", {{}, {}, "bus_smoke_test"}, "uvm_test_top", "", "", "bus_smoke_test", true},
      // A class target looks at the class only.
      {"class before definition", {"core", {}, "base_test"}, "u_core", "core", "soc", "", false},
      {"instance alone", {{}, "u_core", {}}, "u_core", "core", "soc", "", false},
  };
  for (const Case& c : cases) {
    WalkBudget b(budget_query({10, 10, 10}, {}, c.target), nullptr);
    EXPECT_EQ(is_target(b, c.instance, c.definition, c.enclosing, c.class_name), c.hit) << c.what;
    EXPECT_EQ(b.matches, c.hit ? 1u : 0u) << c.what;
  }

  WalkBudget no_target(budget_query({10, 10, 10}), nullptr);
  EXPECT_FALSE(is_target(no_target, "u_core", "core", "soc", ""));

  WalkBudget one(budget_query({10, 1, 10}, {}, Target{"core", {}, {}}), nullptr);
  EXPECT_TRUE(is_target(one, "u_core", "core", "soc", ""));
  EXPECT_EQ(budget_reason(one), "matches");
}

}  // namespace
}  // namespace zandrel::views
