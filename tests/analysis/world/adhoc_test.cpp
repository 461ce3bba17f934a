// Open documents outside the build: ad-hoc units added with the next free
// id, removed once a build unit reads the file, and the order in which the
// units containing a file are listed.
#include <gtest/gtest.h>

#include "analysis/world/world.h"

namespace zandrel::world {
namespace {

using project::BuildInvocation;

struct AdHocFixture : ::testing::Test {
  std::shared_ptr<vfs::Vfs> store = std::make_shared<vfs::Vfs>();
  project::BuildProgress progress;

  FileId add(const std::string& path, std::string body) {
    return store->set_text(path, std::make_shared<const std::string>(std::move(body)), 1);
  }
  World run(std::vector<std::vector<std::string>> invocations) {
    project::Project p;
    p.root = "/ws";
    for (auto& files : invocations) {
      BuildInvocation inv;
      inv.files = std::move(files);
      p.invocations.push_back(std::move(inv));
    }
    return build_uncancellable(store,
                               std::make_shared<const LoadedProject>(build_define_tables("/ws", std::move(p), {})));
  }
  std::vector<UnitId> adhoc_ids(const World& w) {
    std::vector<UnitId> out;
    for (const auto& u : w.units)
      if (u && u->kind == UnitKind::AdHoc) out.push_back(u->id);
    return out;
  }
};

TEST_F(AdHocFixture, OpenFileOutsideTheBuildGetsOneUnitWithTheNextId) {
  add("/ws/a.sv", "`define FROM_A\nmodule a; endmodule\n");
  add("/ws/b.sv", "`define FROM_B\nmodule b; endmodule\n");
  const FileId open = add("/ws/open.sv", "module o; endmodule\n");
  World w = run({{"/ws/a.sv"}, {"/ws/b.sv"}});
  ASSERT_EQ(w.units.size(), 3u);
  const std::vector<FileId> files = {open, open};
  auto synced = sync_open_files(w, files, progress);
  ASSERT_TRUE(synced);
  ASSERT_EQ(synced->units.size(), 4u);
  EXPECT_EQ(adhoc_ids(*synced), std::vector<UnitId>{3});
  const Unit& u = unit(*synced, 3);
  EXPECT_EQ(u.root, open);
  EXPECT_EQ(u.invocation, 1);  // the last invocation
  EXPECT_FALSE(u.library);
  // Its macros are those the last invocation ends with.
  EXPECT_NE(macro_table::get(u.incoming_macros, "FROM_B"), nullptr);
  EXPECT_EQ(macro_table::get(u.incoming_macros, "FROM_A"), nullptr);
  EXPECT_EQ(units_containing_file(*synced, open), std::vector<UnitId>{3});
  ASSERT_EQ(synced->indexes->design_elements.count(SmallStr("o")), 1u);
  // The lazily built cells of the new snapshot are fresh.
  EXPECT_NE(synced->module_choices, w.module_choices);

  // A second sync changes nothing and keeps the caches.
  auto again = sync_open_files(*synced, files, progress);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->units.size(), 4u);
  EXPECT_EQ(again->module_choices, synced->module_choices);
  EXPECT_NE(again->id.value(), synced->id.value());
}

TEST_F(AdHocFixture, ReadByABuildUnitRemovesTheAdHocUnitAndLeavesItsSlotEmpty) {
  const FileId a = add("/ws/a.sv", "module a; endmodule\n");
  const FileId open = add("/ws/open.sv", "module o; endmodule\n");
  World w = run({{"/ws/a.sv"}});
  auto with_open = sync_open_files(w, std::vector<FileId>{open}, progress);
  ASSERT_TRUE(with_open);
  ASSERT_EQ(adhoc_ids(*with_open), std::vector<UnitId>{2});

  // The build now reads the file: a.sv includes it (a later snapshot made by hand).
  add("/ws/a.sv", "module a; endmodule\n`include \"open.sv\"\n");
  World later = copy_with_fresh_caches(*with_open);
  {
    const Unit& old = unit(later, 1);
    auto pre = preproc::preprocess(*store, later.project->settings[0], a, old.incoming_macros);
    later.units[1] = std::make_shared<const Unit>(
        build_unit(*store, nullptr, 1, a, UnitKind::Build, 0, std::move(pre), old.incoming_macros));
    build_indexes(later);
  }
  auto synced = sync_open_files(later, std::vector<FileId>{open}, progress);
  ASSERT_TRUE(synced);
  EXPECT_EQ(synced->units.size(), 3u);
  EXPECT_EQ(synced->units[2], nullptr);
  EXPECT_TRUE(adhoc_ids(*synced).empty());
  EXPECT_EQ(units_containing_file(*synced, open), std::vector<UnitId>{1});
}

TEST_F(AdHocFixture, AFileThatOnlyAnAdHocUnitIncludesStillGetsItsOwnUnit) {
  add("/ws/a.sv", "module a; endmodule\n");
  const FileId outer = add("/ws/outer.sv", "`include \"inner.sv\"\n");
  const FileId inner = add("/ws/inner.sv", "module inner; endmodule\n");
  World w = run({{"/ws/a.sv"}});
  auto synced = sync_open_files(w, std::vector<FileId>{outer, inner}, progress);
  ASSERT_TRUE(synced);
  EXPECT_EQ(adhoc_ids(*synced), (std::vector<UnitId>{2, 3}));
  EXPECT_EQ(unit(*synced, 3).root, inner);
  // The file's own ad-hoc unit first, then the one that includes it.
  EXPECT_EQ(units_containing_file(*synced, inner), (std::vector<UnitId>{3, 2}));
}

TEST_F(AdHocFixture, UnitsContainingFileOrderBuildUnitsOwnAdHocOthersByPathBuiltIn) {
  const FileId shared = add("/ws/shared.svh", "`define SHARED\n");
  add("/ws/b1.sv", "`include \"shared.svh\"\nmodule b1; endmodule\n");
  add("/ws/b2.sv", "`include \"shared.svh\"\nmodule b2; endmodule\n");
  const FileId z = add("/ws/z.sv", "`include \"shared.svh\"\n");
  const FileId y = add("/ws/y.sv", "`include \"shared.svh\"\n");
  World w = run({{"/ws/b2.sv"}, {"/ws/b1.sv"}});
  // z gets the lower id, y the lower path.
  World with_z = add_adhoc_unit(w, z);
  World with_y = add_adhoc_unit(with_z, y);
  EXPECT_EQ(units_containing_file(w, shared), (std::vector<UnitId>{1, 2}));  // build units only: by id
  // Ad-hoc units that include the file follow the build units, by root path.
  EXPECT_EQ(units_containing_file(with_y, shared), (std::vector<UnitId>{1, 2, 4, 3}));

  // A snapshot whose ad-hoc units read the shared file: add one rooted at it
  // by hand, the way a document of the file would have been before the
  // build read it.
  World mixed = copy_with_fresh_caches(with_y);
  auto pre = preproc::preprocess(*store, mixed.project->settings[0], shared, MacroTable{});
  mixed.units.push_back(std::make_shared<const Unit>(
      build_unit(*store, nullptr, 5, shared, UnitKind::AdHoc, 1, std::move(pre), MacroTable{})));
  build_indexes(mixed);
  EXPECT_EQ(units_containing_file(mixed, shared), (std::vector<UnitId>{1, 2, 5, 4, 3}));
}

TEST_F(AdHocFixture, ProjectWithoutInvocationsUsesIndexZeroAndTheFirstSettings) {
  const FileId open = add("/ws/open.sv", "module o; endmodule\n");
  World w = run({});
  World with_open = add_adhoc_unit(w, open);
  ASSERT_EQ(with_open.units.size(), 2u);
  EXPECT_EQ(unit(with_open, 1).invocation, 0);
  EXPECT_NE(macro_table::get(unit(with_open, 1).incoming_macros, "wrealZState"), nullptr);
}

TEST_F(AdHocFixture, AddAndRemoveAnswerPlainCopiesWhenNothingIsToDo) {
  const FileId a = add("/ws/a.sv", "module a; endmodule\n");
  const FileId open = add("/ws/open.sv", "module o; endmodule\n");
  World w = run({{"/ws/a.sv"}});
  World same = add_adhoc_unit(w, a);  // read by a build unit
  EXPECT_EQ(same.units.size(), w.units.size());
  EXPECT_EQ(same.instance_index, w.instance_index);
  World none = remove_adhoc_units(w, open);
  EXPECT_EQ(none.instance_index, w.instance_index);

  World with_open = add_adhoc_unit(w, open);
  World twice = add_adhoc_unit(with_open, open);
  EXPECT_EQ(twice.units.size(), 3u);
  World removed = remove_adhoc_units(with_open, open);
  ASSERT_EQ(removed.units.size(), 3u);
  EXPECT_EQ(removed.units[2], nullptr);
  EXPECT_TRUE(units_containing_file(removed, open).empty());
  // A removed slot is never reused.
  World reopened = add_adhoc_unit(removed, open);
  EXPECT_EQ(adhoc_ids(reopened), std::vector<UnitId>{3});
}

TEST_F(AdHocFixture, CancelledSyncAnswersNothingUnlessTheListIsEmpty) {
  const FileId a = add("/ws/a.sv", "module a; endmodule\n");
  World w = run({{"/ws/a.sv"}});
  progress.cancelled = true;
  EXPECT_FALSE(sync_open_files(w, std::vector<FileId>{a}, progress));  // even though nothing would change
  auto empty = sync_open_files(w, std::vector<FileId>{}, progress);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->units.size(), w.units.size());
  EXPECT_EQ(empty->skipped_regions, w.skipped_regions);
}

}  // namespace
}  // namespace zandrel::world
