// Which of several same-named global declarations a unit sees: the first in
// index order with a build file; under automatic configuration all of them,
// nearest root path first.
#include <gtest/gtest.h>

#include "analysis/resolve/resolve.h"

namespace zandrel::resolve {
namespace {

using world::ItemRef;
using world::UnitId;

std::shared_ptr<world::Unit> unit_at(UnitId id, std::string path, std::int64_t invocation,
                                     world::UnitKind kind = world::UnitKind::Build) {
  auto u = std::make_shared<world::Unit>();
  u->id = id;
  u->root_path = std::make_shared<const std::string>(std::move(path));
  u->invocation = invocation;
  u->kind = kind;
  return u;
}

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
  const std::vector<ItemRef> three = {{1, 10}, {2, 20}, {3, 30}};
  struct Case {
    const char* what;
    bool auto_configured;
    std::optional<UnitId> requesting;
    std::vector<ItemRef> candidates;
    std::vector<ItemRef> expected;
  };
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
  const std::vector<ItemRef> list = {{3, 30}, {1, 10}};
  EXPECT_EQ(visible_candidates(w, 6, list), list);
}

// Windows roots share components under the path rules: a drive prefix and
// its root, a network share's \\host\share prefix as one component.
TEST(VisibleCandidates, WindowsRootsCountPrefixRootAndFolders) {
  struct Case {
    const char* what;
    std::string requesting;
    std::vector<std::string> roots;  // units 2.., offered in this order
    std::vector<world::UnitId> expected;
  };
  const std::vector<Case> cases = {
      {"drive: 4 (same folder), 3 (prefix, root, a), 2 (prefix, root), 0 (other drive)",
       "C:\\a\\b\\top.sv",
       {"D:\\a\\b\\m.sv", "C:\\z\\m.sv", "C:\\a\\c\\m.sv", "C:\\a\\b\\m.sv"},
       {5, 4, 3, 2}},
      {"share: 3 (prefix, root, x), 2 (prefix, root), 0 (other share)",
       "\\\\host\\share\\x\\top.sv",
       {"\\\\host\\other\\x\\m.sv", "\\\\host\\share\\y\\m.sv", "\\\\host\\share\\x\\m.sv"},
       {4, 3, 2}},
      // A drive and a share have nothing in common: index order stays.
      {"drive against share", "C:\\a\\top.sv", {"\\\\host\\share\\a\\m.sv", "D:\\a\\m.sv"}, {2, 3}},
  };
  for (const Case& c : cases) {
    world::World w = make_world(true);
    w.units.resize(1);
    w.units.push_back(unit_at(1, c.requesting, 0));
    std::vector<ItemRef> offered;
    for (const std::string& root : c.roots) {
      const auto id = static_cast<UnitId>(w.units.size());
      w.units.push_back(unit_at(id, root, 0));
      offered.push_back({id, 1});
    }
    std::vector<UnitId> order;
    for (const ItemRef& r : visible_candidates(w, 1, offered)) order.push_back(r.unit);
    EXPECT_EQ(order, c.expected) << c.what;
  }
}

}  // namespace
}  // namespace zandrel::resolve
