// Following checked connections to the imps they reach, and the texts and
// nodes of endpoints and components, over hand-made connection models.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/ide/tlm/tlm.h"
#include "analysis/ide/views/views.h"
#include "analysis/ide/diagnostics/fixture.h"

namespace zandrel::tlm {
namespace {

using diagnostics::testing::Fixture;

// Tests the following of connections and its texts on models filled by hand, so no SystemVerilog
// bench has to be parsed. A test chains endpoint() and connect() to fill the model and its
// indexes, calls follow() to compute what each port or export reaches, then compares the strings
// and nodes made from the model. follow() must come after the edges it is meant to see, whereas
// the number of calls not followed is taken when a text is asked for. SearchLimitsAndMemo goes
// beneath follow() and drives resolve_connections with a state it can inspect.
struct GraphModel {
  TlmModel model;

  // Assigning through the map replaces an endpoint already recorded at the same path. An empty
  // interface leaves both interface and recognised at their defaults, which is how the endpoint of
  // unknown kind is made.
  GraphModel& endpoint(const std::string& path, EndpointKind kind, std::string interface = "put",
                       bool in_library = false) {
    EndpointInfo info;
    info.kind = kind;
    info.in_library = in_library;
    if (!interface.empty()) {
      info.interface = interface;
      info.recognised = true;
    }
    model.endpoints[path] = info;
    return *this;
  }

  // A checked connection as connect_checks records it; an end written
  // "!why" did not resolve.
  GraphModel& connect(const std::string& source, const std::string& target, bool conditional = false,
                      std::string method = "connect_phase", std::optional<std::string> message = std::nullopt,
                      std::string component = "uvm_test_top.env") {
    TlmConnection k;
    // The text of an end is a path when it resolved and the reason when it did not: "!`x` is not
    // resolved" becomes resolved = false with the text "`x` is not resolved", which nodes later
    // print after "not followed: ".
    const auto end = [](const std::string& text) {
      return text.starts_with("!") ? ConnectionEnd{false, text.substr(1)} : ConnectionEnd{true, text};
    };
    k.source = end(source);
    k.target = end(target);
    // Fixed source texts for both ends. They show up in a node only where an end did not resolve
    // and so has no path to print, as in "? → dst_h".
    k.source_text = "src_h";
    k.target_text = "dst_h";
    k.component = std::move(component);
    k.method = std::move(method);
    k.message = std::move(message);
    k.conditional = conditional;
    // One placeholder condition; a test that needs others overwrites conditions in
    // model.connections afterwards.
    if (conditional) k.conditions = {"c"};
    // Taken before the push_back below, so it is the position this connection is about to get. The
    // indexes hold positions, not pointers, and stay valid when the vector grows.
    const std::size_t index = model.connections.size();
    if (k.source.resolved) model.by_endpoint[k.source.text].push_back(index);
    // A connection from an endpoint to itself is indexed once, or its node would be listed twice
    // under that endpoint.
    if (k.target.resolved && k.target.text != k.source.text) model.by_endpoint[k.target.text].push_back(index);
    // With no source endpoint to hang it on, the call is filed under the component that makes it.
    // An unresolved target alone does not bring it here: the source endpoint still lists it.
    if (!k.source.resolved) model.by_component[k.component].push_back(index);
    // Counts connections, not ends: a call with both ends unresolved adds one.
    if (!k.source.resolved || !k.target.resolved) ++model.unresolved;
    // Has to come last, as the index updates above still read k.
    model.connections.push_back(std::move(k));
    return *this;
  }

  GraphModel& follow() {
    follow_connections(model);
    return *this;
  }
};

// The world is built from no extra sources; the text functions take one, but endpoints and
// connections come from the GraphModel. f is declared before w because w's initialiser calls
// f.build(), and members are initialised in order of declaration.
struct GraphTest : ::testing::Test {
  Fixture f;
  world::World w = f.build({});
  std::string text(const GraphModel& g, std::string_view path) { return connection_text(w, path, g.model).first; }
};

constexpr const char* kGraphEnv = "uvm_test_top.env.";

// Gives the full path used as a key in the model. Texts drop the leading "uvm_test_top.", so
// ge_path("p") is the key "uvm_test_top.env.p" but is printed as "env.p".
std::string ge_path(std::string_view rest) { return kGraphEnv + std::string(rest); }

// Following ends at an imp or at an export inside the library. The port p therefore passes through
// e and names c.imp, while the driver's port names the sequencer's export itself.
TEST_F(GraphTest, PortsReachImplementations) {
  GraphModel g;
  g.endpoint(ge_path("agent.drv.seq_item_port"), EndpointKind::Port, "seq_item_pull", true)
      .endpoint(ge_path("agent.sqr.seq_item_export"), EndpointKind::Export, "seq_item_pull", true)
      .endpoint(ge_path("p"), EndpointKind::Port)
      .endpoint(ge_path("e"), EndpointKind::Export)
      .endpoint(ge_path("c.imp"), EndpointKind::Imp)
      .endpoint(ge_path("lonely"), EndpointKind::Port)
      .endpoint(ge_path("odd"), EndpointKind::Unknown, "")
      .connect(ge_path("agent.drv.seq_item_port"), ge_path("agent.sqr.seq_item_export"))
      .connect(ge_path("p"), ge_path("e"))
      .connect(ge_path("e"), ge_path("c.imp"))
      .follow();
  EXPECT_EQ(text(g, ge_path("agent.drv.seq_item_port")), "seq_item_pull port · → env.agent.sqr.seq_item_export");
  EXPECT_EQ(text(g, ge_path("agent.sqr.seq_item_export")), "seq_item_pull export · handled inside the UVM library");
  EXPECT_EQ(text(g, ge_path("p")), "put port · → env.c.imp");
  EXPECT_EQ(text(g, ge_path("e")), "put export · → env.c.imp");
  EXPECT_EQ(text(g, ge_path("c.imp")), "put imp · 1 connection to it");
  EXPECT_EQ(text(g, ge_path("lonely")), "put port · no connection found");
  EXPECT_EQ(text(g, ge_path("odd")), "endpoint of an unknown kind");
  // A path with no endpoint recorded gives the same text as an endpoint of kind Unknown, so asking
  // about a missing path has to be harmless.
  EXPECT_EQ(text(g, "uvm_test_top.nowhere"), "endpoint of an unknown kind");
  // Comparing the whole Reach also proves that nothing was left out of the list and that no flag
  // was raised on the way through e.
  EXPECT_EQ(g.model.reach.at(ge_path("p")), (Reach{{ge_path("c.imp")}, 0, false, false, false}));
  EXPECT_FALSE(g.model.reach.contains(ge_path("c.imp")));  // imps are not followed
}

// "possibly" depends on the routes, not on the first edge: it appears when each route to the
// implementation has a conditional edge, and one unconditional route removes it. The export e,
// which lies past the condition, is certain in the first model.
TEST_F(GraphTest, ConditionalRoutes) {
  GraphModel only;
  only.endpoint(ge_path("p"), EndpointKind::Port)
      .endpoint(ge_path("e"), EndpointKind::Export)
      .endpoint(ge_path("imp"), EndpointKind::Imp)
      .connect(ge_path("p"), ge_path("e"), true)
      .connect(ge_path("e"), ge_path("imp"))
      .follow();
  EXPECT_EQ(text(only, ge_path("p")), "put port · possibly → env.imp");
  EXPECT_EQ(text(only, ge_path("e")), "put export · → env.imp");

  GraphModel both = only;
  both.endpoint(ge_path("e2"), EndpointKind::Export)
      .connect(ge_path("p"), ge_path("e2"))
      .connect(ge_path("e2"), ge_path("imp"));
  // The copy brought along the reach computed for the first model, where p was only possibly
  // connected. Clearing it makes the new result come from the edges added here.
  both.model.reach.clear();
  both.follow();
  EXPECT_EQ(text(both, ge_path("p")), "put port · → env.imp");

  // A conditional edge far down the only route is enough.
  GraphModel deep;
  deep.endpoint(ge_path("p"), EndpointKind::Port)
      .endpoint(ge_path("e"), EndpointKind::Export)
      .endpoint(ge_path("imp"), EndpointKind::Imp)
      .connect(ge_path("p"), ge_path("e"))
      .connect(ge_path("e"), ge_path("imp"), true)
      .follow();
  EXPECT_EQ(text(deep, ge_path("p")), "put port · possibly → env.imp");
}

TEST_F(GraphTest, WhatIsNotFollowed) {
  GraphModel one;
  one.endpoint(ge_path("p"), EndpointKind::Port).connect(ge_path("p"), "!`x` is not resolved").follow();
  EXPECT_EQ(text(one, ge_path("p")), "put port · no connection found (1 connect() call not followed)");
  // Added after follow() and not followed again, yet the count goes from 1 to 2. An unresolved
  // source counts against p as well, because the call is indexed under its resolved target.
  one.connect("!`get()` is not a chain of handles from this component", ge_path("p"));
  EXPECT_EQ(text(one, ge_path("p")), "put port · no connection found (2 connect() calls not followed)");

  // A two-port cycle.
  GraphModel cycle;
  cycle.endpoint(ge_path("a"), EndpointKind::Port)
      .endpoint(ge_path("b"), EndpointKind::Port)
      .connect(ge_path("a"), ge_path("b"))
      .connect(ge_path("b"), ge_path("a"))
      .follow();
  // Neither port can be said to reach nothing: each search comes back to a port it is still
  // visiting and is cut there, so the answer is unknown and not "reaches no implementation".
  const std::string unknown = " · what it reaches is not known (a call on the way not followed, or the search cut)";
  EXPECT_EQ(text(cycle, ge_path("a")), "put port" + unknown);
  EXPECT_EQ(text(cycle, ge_path("b")), "put port" + unknown);

  // Found, and something on the way not followed; a port leading nowhere.
  GraphModel partly;
  partly.endpoint(ge_path("p"), EndpointKind::Port)
      .endpoint(ge_path("q"), EndpointKind::Port)
      .endpoint(ge_path("r"), EndpointKind::Port)
      .endpoint(ge_path("end"), EndpointKind::Port)
      .endpoint(ge_path("imp"), EndpointKind::Imp)
      .connect(ge_path("p"), ge_path("imp"))
      .connect(ge_path("p"), ge_path("q"))
      .connect(ge_path("q"), "!`y` is not resolved")
      .connect(ge_path("r"), ge_path("end"))
      .connect(ge_path("end"), ge_path("end"), false, "connect_phase", "an endpoint cannot connect to itself")
      .follow();
  // The unresolved call leaves q, not p, but its incompleteness passes up the route to p. The
  // implementation already found is still named.
  EXPECT_EQ(text(partly, ge_path("p")), "put port · → env.imp (perhaps more: a call on the way not followed)");
  // The only call leaving end carries a message, so it is no edge to follow and no gap in
  // knowledge either. The search from r finishes, and the text can state a firm negative.
  EXPECT_EQ(text(partly, ge_path("r")), "put port · reaches no implementation");
  // The connection with a message is not counted as outgoing.
  EXPECT_EQ(text(partly, ge_path("end")), "put port · no connection found (1 connect() call not followed)");
}

// Ten implementations are named and the others only counted. The names kept are the first ten in
// order of connection; sorted as text, imp10 would have come before imp2.
TEST_F(GraphTest, CountsOfImplementations) {
  GraphModel fan;
  fan.endpoint(ge_path("ap"), EndpointKind::Port, "analysis");
  for (int k = 0; k < 12; ++k) {
    fan.endpoint(ge_path("imp" + std::to_string(k)), EndpointKind::Imp, "analysis");
    fan.connect(ge_path("ap"), ge_path("imp" + std::to_string(k)));
  }
  fan.follow();
  EXPECT_EQ(text(fan, ge_path("ap")),
            "analysis port · → env.imp0, env.imp1, env.imp2, env.imp3, env.imp4, env.imp5, env.imp6, env.imp7, "
            "env.imp8, env.imp9 and up to 2 more");
  EXPECT_EQ(text(fan, ge_path("imp3")), "analysis imp · 1 connection to it");

  // Past ten implementations, the count is a bound as soon as two routes
  // reached some; an exact count reads "and".
  fan.model.reach[ge_path("ap")].more_is_bound = false;
  EXPECT_TRUE(text(fan, ge_path("ap")).ends_with("env.imp9 and 2 more"));

  // Doubled routes count one implementation many times: the count is
  // clamped to the number of endpoints, as an upper bound.
  GraphModel doubled;
  for (int level = 0; level < 6; ++level) doubled.endpoint(ge_path("l" + std::to_string(level)), EndpointKind::Export);
  for (int level = 0; level < 5; ++level)
    for (int twice = 0; twice < 2; ++twice)
      doubled.connect(ge_path("l" + std::to_string(level)), ge_path("l" + std::to_string(level + 1)));
  for (int k = 0; k < 11; ++k) {
    doubled.endpoint(ge_path("i" + std::to_string(k)), EndpointKind::Imp);
    doubled.connect(ge_path("l5"), ge_path("i" + std::to_string(k)));
  }
  doubled.follow();
  // l5 reaches 11 imps, ten named and 1 more. Each level above has two edges to the next and so
  // doubles the excess: 2 at l4, 4 at l3, 8 at l2 and 16 at l1, still under the limit.
  EXPECT_EQ(doubled.model.reach.at(ge_path("l1")).more, 16u);
  // Doubling once more would give 32, but the model has only 6 exports and 11 imps, so the count
  // stops at 17.
  EXPECT_EQ(doubled.model.reach.at(ge_path("l0")).more, 17u);
  EXPECT_TRUE(doubled.model.reach.at(ge_path("l0")).more_is_bound);
  EXPECT_TRUE(text(doubled, ge_path("l0")).ends_with(" and up to 17 more"));

  GraphModel imp;
  imp.endpoint(ge_path("imp"), EndpointKind::Imp, "analysis");
  // Asked before any connection exists and without follow(): an imp has no reach entry, and its
  // text is about what connects to it.
  EXPECT_EQ(text(imp, ge_path("imp")), "analysis imp · nothing found connecting to it");
  for (const char* p : {"a", "b", "c"})
    imp.endpoint(ge_path(p), EndpointKind::Port, "analysis").connect(ge_path(p), ge_path("imp"));
  imp.follow();
  EXPECT_EQ(text(imp, ge_path("imp")), "analysis imp · 3 connections to it");
}

TEST_F(GraphTest, SearchLimitsAndMemo) {
  GraphModel cycle;
  cycle.endpoint(ge_path("a"), EndpointKind::Port)
      .endpoint(ge_path("b"), EndpointKind::Port)
      .endpoint(ge_path("imp"), EndpointKind::Imp)
      .connect(ge_path("a"), ge_path("b"))
      .connect(ge_path("b"), ge_path("a"))
      .connect(ge_path("b"), ge_path("imp"));
  // follow() is not called here. The edges are built by hand so that each search can start from a
  // chosen state and depth.
  const ConnectionEdges graph = connection_edges(cycle.model);
  FollowState state;
  const Reach a = resolve_connections(ge_path("a"), graph, cycle.model, state, 0);
  // From a the search enters b, meets a again while it is still being visited, and finds imp
  // through b's other edge. The implementation is kept, and the last flag records that the search
  // was cut.
  EXPECT_EQ(a, (Reach{{ge_path("imp")}, 0, false, false, true}));
  // b was cut by the cycle below the top: not remembered.
  EXPECT_TRUE(state.memo.contains(ge_path("a")));
  // What b reached here leaves out whatever lies behind a, because a was already on the stack.
  // Remembering it would hand that partial answer to a later search starting at b.
  EXPECT_FALSE(state.memo.contains(ge_path("b")));
  // Paths have to leave the visiting set on the way out, or the next search with this state would
  // take them for cycles.
  EXPECT_TRUE(state.visiting.empty());
  const std::uint64_t steps = state.steps;
  EXPECT_EQ(resolve_connections(ge_path("a"), graph, cycle.model, state, 0), a);
  EXPECT_EQ(state.steps, steps);  // a memo hit costs no step

  const Reach cut{{}, 0, false, false, true};
  FollowState deep;
  EXPECT_EQ(resolve_connections(ge_path("b"), graph, cycle.model, deep, kMaxFollowDepth + 1), cut);
  // The same state is used again, so the cut answer just above cannot have been remembered. At the
  // limit itself b is still expanded: a would lie one level too deep, but imp is taken directly
  // because imps are not followed.
  EXPECT_EQ(resolve_connections(ge_path("b"), graph, cycle.model, deep, kMaxFollowDepth).implementations.size(), 1u);
  FollowState spent;
  // Starting with the budget already used up reaches the step limit without building a model big
  // enough to exhaust it.
  spent.steps = kMaxFollowSteps;
  EXPECT_EQ(resolve_connections(ge_path("b"), graph, cycle.model, spent, 0), cut);

  // A chain 70 exports long is cut below 64: the port's reach is unknown.
  GraphModel longer;
  longer.endpoint(ge_path("x0"), EndpointKind::Port).endpoint(ge_path("imp"), EndpointKind::Imp);
  for (int k = 1; k < 70; ++k) {
    longer.endpoint(ge_path("x" + std::to_string(k)), EndpointKind::Export);
    longer.connect(ge_path("x" + std::to_string(k - 1)), ge_path("x" + std::to_string(k)));
  }
  longer.connect(ge_path("x69"), ge_path("imp")).follow();
  EXPECT_TRUE(longer.model.reach.at(ge_path("x0")).incomplete);
  // x69 lies 69 edges from x0 but only 9 from x60. The cut in the long search must not spoil the
  // result of an endpoint near the end of the chain.
  EXPECT_EQ(longer.model.reach.at(ge_path("x60")).implementations, std::vector<std::string>{ge_path("imp")});
}

TEST_F(GraphTest, ConnectionNodes) {
  GraphModel g;
  g.endpoint(ge_path("p"), EndpointKind::Port).endpoint(ge_path("imp"), EndpointKind::Imp);
  g.connect(ge_path("p"), ge_path("imp"));
  g.connect(ge_path("p"), ge_path("imp"), true, "build_phase");
  g.connect(ge_path("p"), "!`x` is not resolved");
  g.connect("!`get()` is not a chain of handles from this component", ge_path("imp"));
  g.connect(ge_path("p"), ge_path("p"), false, "connect_phase", "an endpoint cannot connect to itself");
  // Index 1 is the build_phase call, the second one connected. Two conditions show how they are
  // joined with &&.
  g.model.connections[1].conditions = {"c", "mode == 2"};
  g.follow();
  // Flattens each node to its name and class_name, so one comparison covers the order of the
  // nodes, the arrows and the remarks.
  const auto names = [](const std::vector<views::ComponentNode>& nodes) {
    std::vector<std::string> out;
    for (const views::ComponentNode& n : nodes) out.push_back(n.name + " | " + n.class_name);
    return out;
  };
  // The nodes come in order of connection, without the fourth call, which does not touch p. A
  // phase is remarked on only when it is not connect_phase, and the rejected call to itself
  // appears once.
  EXPECT_EQ(names(connection_text(w, ge_path("p"), g.model).second),
            (std::vector<std::string>{
                "→ env.imp | ",
                "→ env.imp | only when `c` && `mode == 2` · made in build_phase",
                "? → dst_h | not followed: `x` is not resolved",
                "✕ → env.p | an endpoint cannot connect to itself",
            }));
  EXPECT_EQ(
      names(connection_text(w, ge_path("imp"), g.model).second),
      (std::vector<std::string>{"← env.p | ", "← env.p | only when `c` && `mode == 2` · made in build_phase",
                                "? ← src_h | not followed: `get()` is not a chain of handles from this component"}));
  // Only the call with an unresolved source is listed under its component; the one with an
  // unresolved target is already shown at p. The lookup takes the exact component, so the parent
  // uvm_test_top gets nothing.
  const std::vector<views::ComponentNode> listed = connection_graph(w, "uvm_test_top.env", g.model);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "? src_h → env.imp");
  EXPECT_EQ(listed[0].class_name, "not followed: `get()` is not a chain of handles from this component");
  EXPECT_EQ(listed[0].path, "uvm_test_top.env");
  EXPECT_EQ(listed[0].kind, "connection");
  EXPECT_FALSE(listed[0].uri);  // the span stands in no file of the snapshot
  EXPECT_TRUE(connection_graph(w, "uvm_test_top", g.model).empty());

  // Conditions that cannot be shown, and a path outside the test top.
  TlmConnection odd;
  // This path does not start with "uvm_test_top.", so it is printed in full, while the target is
  // shortened to "b".
  odd.source = {true, "top.a"};
  odd.target = {true, "uvm_test_top.b"};
  odd.method = "connect_phase";
  odd.conditional = true;
  // A single "?" makes the whole set unknown: naming only "c" would claim that it is the full
  // condition.
  odd.conditions = {"c", "?"};
  EXPECT_EQ(connection_node(w, odd, std::nullopt).name, "top.a → b");
  EXPECT_EQ(connection_node(w, odd, std::nullopt).class_name, "under conditions that are not known");
  odd.conditions.clear();
  // The last argument is the endpoint the node is seen from. Given the target, the name keeps only
  // the other end with an arrow pointing in; with nullopt both ends are named.
  EXPECT_EQ(connection_node(w, odd, "uvm_test_top.b").class_name, "under conditions that are not known");
  EXPECT_EQ(connection_node(w, odd, "uvm_test_top.b").name, "← top.a");
}

TEST_F(GraphTest, ManyConnectionsAndCutModels) {
  GraphModel g;
  g.endpoint(ge_path("imp"), EndpointKind::Imp, "analysis").endpoint(ge_path("ap"), EndpointKind::Port, "analysis");
  // These 25 calls are indexed twice, under imp as their target and under the component for lack
  // of a source. Both lists below are therefore long enough to be shortened.
  for (int k = 0; k < 25; ++k) g.connect("!`h" + std::to_string(k) + "` is not resolved", ge_path("imp"));
  g.connect(ge_path("ap"), ge_path("imp"));
  g.follow();
  const auto [imp_text, imp_nodes] = connection_text(w, ge_path("imp"), g.model);
  EXPECT_EQ(imp_text, "analysis imp · 1 connection to it");
  // Twenty nodes and a closing one for the rest: imp has 25 unresolved calls and 1 resolved, so 6
  // are left over. The component's list lacks the resolved call and leaves 5.
  ASSERT_EQ(imp_nodes.size(), 21u);
  EXPECT_EQ(imp_nodes.back().name, "… 6 more");
  EXPECT_EQ(imp_nodes.back().kind, "connection");
  EXPECT_TRUE(imp_nodes.back().class_name.empty());
  const std::vector<views::ComponentNode> under = connection_graph(w, "uvm_test_top.env", g.model);
  ASSERT_EQ(under.size(), 21u);
  EXPECT_EQ(under.back().name, "… 5 more");

  GraphModel cut;
  cut.endpoint(ge_path("p"), EndpointKind::Port)
      .endpoint(ge_path("lonely"), EndpointKind::Port)
      .endpoint(ge_path("e"), EndpointKind::Export, "put", true)
      .endpoint(ge_path("imp"), EndpointKind::Imp)
      .endpoint(ge_path("none"), EndpointKind::Imp)
      .connect(ge_path("p"), ge_path("imp"))
      .follow();
  // Set after follow(), so the mark comes from the flag at the time the text is made. It is added
  // to firm answers too, since a dropped connection could change them.
  cut.model.cut = true;
  const std::string mark = " (connections cut at a limit)";
  EXPECT_EQ(text(cut, ge_path("p")), "put port · → env.imp" + mark);
  EXPECT_EQ(text(cut, ge_path("lonely")), "put port · no connection found" + mark);
  EXPECT_EQ(text(cut, ge_path("e")), "put export · handled inside the UVM library" + mark);
  EXPECT_EQ(text(cut, ge_path("imp")), "put imp · 1 connection to it" + mark);
  EXPECT_EQ(text(cut, ge_path("none")), "put imp · nothing found connecting to it" + mark);
}

}  // namespace
}  // namespace zandrel::tlm
