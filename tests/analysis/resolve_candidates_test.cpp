// Which of several same-named global declarations a unit sees: the first in
// index order with a build file; under automatic configuration all of them,
// nearest root path first.
#include <gtest/gtest.h>

#include "analysis/resolve.h"

namespace zandrel::resolve {
namespace {

using world::ItemRef;
using world::UnitId;

// Fills in only the fields these tests vary; no source is read, and the item numbers in the
// candidates refer to no real item.
std::shared_ptr<world::Unit> unit_at(UnitId id, std::string path, std::int64_t invocation,
                                     world::UnitKind kind = world::UnitKind::Build) {
  auto u = std::make_shared<world::Unit>();
  u->id = id;
  u->root_path = std::make_shared<const std::string>(std::move(path));
  u->invocation = invocation;
  u->kind = kind;
  return u;
}

// The project has a single invocation, index 0. Unit 0 has invocation -1 and unit 5 has 7, so
// neither has an invocation in the project. Each unit stands in the vector at the index equal to
// its id.
world::World make_world(bool auto_configured) {
  auto lp = std::make_shared<world::LoadedProject>();
  project::BuildInvocation inv;
  inv.auto_configured = auto_configured;
  lp->project.invocations.push_back(inv);
  world::World w;
  w.project = lp;
  w.units = {unit_at(0, "/__zandrel_builtin__/std.sv", -1, world::UnitKind::BuiltIn),
             unit_at(1, "/ws/x/deep/m.sv", 0),
             unit_at(2, "/ws/a/b/m.sv", 0),
             unit_at(3, "/ws/a/m.sv", 0),
             unit_at(4, "/ws/a/b/top.sv", 0),
             unit_at(5, "/ws/a/b/other.sv", 7)};
  return w;
}

TEST(VisibleCandidates, RulesByProjectKindAndRequestingUnit) {
  // Each pair is a unit id and an item number, in index order.
  const std::vector<ItemRef> three = {{1, 10}, {2, 20}, {3, 30}};
  struct Case {
    const char* what;
    bool auto_configured;
    std::optional<UnitId> requesting;
    std::vector<ItemRef> candidates;
    std::vector<ItemRef> expected;
  };
  // For unit 4 in /ws/a/b, unit 2 shares four leading components (/, ws, a, b), unit 3 shares
  // three and unit 1 two, hence the order 2, 3, 1. Without a usable invocation for the requester,
  // the first candidate is returned alone even under automatic configuration.
  const std::vector<Case> cases = {
      {"none", true, 4, {}, {}},
      {"one", false, 4, {{3, 30}}, {{3, 30}}},
      {"build file: the first alone", false, 4, three, {{1, 10}}},
      {"auto: nearest first, ties in index order", true, 4, three, {{2, 20}, {3, 30}, {1, 10}}},
      {"auto, built-in requester: the first alone", true, 0, three, {{1, 10}}},
      {"auto, no requester: the first alone", true, std::nullopt, three, {{1, 10}}},
      {"auto, invocation beyond the project: the first alone", true, 5, three, {{1, 10}}},
  };
  for (const Case& c : cases) {
    const world::World w = make_world(c.auto_configured);
    EXPECT_EQ(visible_candidates(w, c.requesting, c.candidates), c.expected) << c.what;
  }
}

TEST(VisibleCandidates, EqualSharingKeepsIndexOrder) {
  world::World w = make_world(true);
  // Units 1 and 3 share two components (/ and ws) with a root in /ws/z.
  w.units.push_back(unit_at(6, "/ws/z/top.sv", 0));
  // Unit 3 comes before unit 1 on purpose: a tie must keep the order given, which a sort by unit
  // id would change.
  const std::vector<ItemRef> list = {{3, 30}, {1, 10}};
  EXPECT_EQ(visible_candidates(w, 6, list), list);
}

}  // namespace
}  // namespace zandrel::resolve
