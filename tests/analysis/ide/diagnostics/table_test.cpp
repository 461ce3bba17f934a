// The snapshot's skipped-region table: built once per snapshot from the
// semantic checks of every compiled file, empty with a build file, carried
// lists taken over as they are, included files checked through their first
// unit only.
#include <gtest/gtest.h>

#include <thread>

#include "analysis/ide/diagnostics/fixture.h"

namespace zandrel::diagnostics {
namespace {

using testing::Fixture;
using testing::Options;

const std::string kPkg = "package p;\n`ifdef FOO\n  int y;\n`endif\nendpackage\n";
const std::string kUser = "module m;\n  import p::*;\n  initial begin y = 1; z = 2; end\nendmodule\n";

TEST(SkippedRegionTable, CountsUsesPerRegion) {
  Fixture f;
  const world::World w = f.build({{"/ws/p.sv", kPkg}, {"/ws/m.sv", kUser}}, Options{false, {}});
  const FileId p = f.file("/ws/p.sv");
  const FileId m = f.file("/ws/m.sv");
  const auto table = world::init_skipped_region_table(w);
  const auto start = static_cast<std::uint32_t>(kPkg.find("`ifdef") + 6);
  const auto end = static_cast<std::uint32_t>(kPkg.find("`endif"));
  // Both undeclared names of m.sv recorded the package's region.
  ASSERT_TRUE(table->by_file.contains(m));
  EXPECT_EQ(*table->by_file.at(m), (std::vector<world::SkippedRegionRef>{{p, start, end}, {p, start, end}}));
  EXPECT_TRUE(table->by_file.at(p)->empty());
  EXPECT_EQ(table->uses(p, start), 2u);
  EXPECT_EQ(table->uses(p, start + 1), 0u);
}

TEST(SkippedRegionTable, EmptyWithABuildFile) {
  Fixture f;
  const world::World w = f.build({{"/ws/p.sv", kPkg}, {"/ws/m.sv", kUser}}, Options{true, {}});
  const auto table = world::init_skipped_region_table(w);
  EXPECT_TRUE(table->by_file.empty());
  EXPECT_TRUE(table->counts.empty());
}

TEST(SkippedRegionTable, BuiltOnceForConcurrentReaders) {
  Fixture f;
  const world::World w = f.build({{"/ws/p.sv", kPkg}, {"/ws/m.sv", kUser}}, Options{false, {}});
  std::shared_ptr<const world::SkippedRegionTable> seen[4];
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&w, &slot] { slot = world::problem_table(w); });
  for (auto& t : threads) t.join();
  for (const auto& t : seen) EXPECT_EQ(t.get(), seen[0].get());
  // A plain copy shares the cell and its table.
  EXPECT_EQ(world::problem_table(world::plain_copy(w)).get(), seen[0].get());
}

TEST(SkippedRegionTable, CarriedListsAreTakenOver) {
  Fixture f;
  world::World w = f.build({{"/ws/p.sv", kPkg}, {"/ws/m.sv", kUser}}, Options{false, {}});
  const FileId m = f.file("/ws/m.sv");
  auto carried = std::make_shared<world::CarriedRegions>();
  auto list = std::make_shared<const std::vector<world::SkippedRegionRef>>(
      std::vector<world::SkippedRegionRef>{{7, 1, 2}});
  carried->by_file[m] = list;
  w.carried_regions = carried;
  const auto table = world::skipped_region_table(w);
  EXPECT_EQ(table.by_file.at(m).get(), list.get());
  EXPECT_EQ(table.uses(7, 1), 1u);
  EXPECT_EQ(table.uses(f.file("/ws/p.sv"), static_cast<std::uint32_t>(kPkg.find("`ifdef") + 6)), 0u);
}

// A header included by two units: only the first unit's check counts.
TEST(SkippedRegionTable, IncludedFileCheckedInItsFirstUnit) {
  Fixture f;
  const world::World w = f.build(
      {
          {"/ws/p.sv", kPkg},
          {"/ws/inc.svh", "initial y = 1;\n", 0, false},
          {"/ws/a.sv", "module a;\n  import p::*;\n`include \"inc.svh\"\nendmodule\n"},
          {"/ws/b.sv", "module b;\n  import p::*;\n`include \"inc.svh\"\nendmodule\n"},
      },
      Options{false, {}});
  const auto table = world::init_skipped_region_table(w);
  const FileId inc = f.file("/ws/inc.svh");
  ASSERT_TRUE(table->by_file.contains(inc));
  EXPECT_EQ(table->by_file.at(inc)->size(), 1u);
  EXPECT_EQ(table->uses(f.file("/ws/p.sv"), static_cast<std::uint32_t>(kPkg.find("`ifdef") + 6)), 1u);
}

TEST(InactiveCode, InnermostScopeAroundARegion) {
  Fixture f;
  const std::string text =
      "class c;\n  function void f();\n`ifdef X\n`endif\n  endfunction\n  function void g(); endfunction\n"
      "endclass\nmodule m;\n  if (1) begin : blk\n`ifdef Y\n`endif\n  end\nendmodule\n";
  const world::World w = f.build({{"/ws/a.sv", text}}, Options{false, {}});
  const Ast& ast = *world::unit(w, 1).ast;
  auto flagged = [&](std::string_view name) {
    for (ast::ItemId i = 0; i < ast.items.size(); ++i)
      if (ast.items[i].name.view() == name) return has_inactive_code(w, world::ItemRef{1, i});
    ADD_FAILURE() << name;
    return false;
  };
  EXPECT_TRUE(flagged("f"));
  EXPECT_FALSE(flagged("c"));
  EXPECT_FALSE(flagged("g"));
  // A generate block cannot hold the flag: its module does.
  EXPECT_FALSE(flagged("blk"));
  EXPECT_TRUE(flagged("m"));
}

}  // namespace
}  // namespace zandrel::diagnostics
