// The library-unit pass: lookups in `-y` folders and `-v` files wave by
// wave, the extension order, reuse of unchanged library units, removal of
// those no longer needed and the rebuild of ad-hoc units whose macros moved.
#include <gtest/gtest.h>

#include "analysis/world/world.h"
#include "project/fs_fixture.h"

namespace zandrel::world {
namespace {

using project::BuildInvocation;

// Checks how missing module names are looked up in library folders and files, and what a repeated
// pass keeps, adds or drops. A test stores texts with add, describes an invocation with inv and
// builds with run, which includes the library pass. Tests of later changes edit a text, call
// rebuild for the compiled unit, build the indexes and then call add_library_units themselves.
// That order matters, because the pass works from the units and indexes it is given. Slot 0 is not
// a compiled file, so compiled files start at unit 1 and the first library unit takes the next
// free slot.
struct LibraryFixture : ::testing::Test {
  std::shared_ptr<vfs::Vfs> store = std::make_shared<vfs::Vfs>();

  // Adding a path again replaces its text in the store. Units already built keep their old
  // contents until they are rebuilt.
  std::string add(const std::string& path, std::string body) {
    store->set_text(path, std::make_shared<const std::string>(std::move(body)), 1);
    return path;
  }
  static std::shared_ptr<const LoadedProject> loaded(std::vector<BuildInvocation> invocations) {
    project::Project p;
    p.root = "/ws";
    p.invocations = std::move(invocations);
    return std::make_shared<const LoadedProject>(build_define_tables("/ws", std::move(p), {}));
  }
  World run(std::vector<BuildInvocation> invocations) {
    return build_uncancellable(store, loaded(std::move(invocations)));
  }
  // Leaving the extensions empty selects the default order, which tries .v before .sv; a given
  // list replaces that order completely.
  static BuildInvocation inv(std::vector<std::string> files, std::vector<std::string> dirs = {},
                             std::vector<std::string> lib_files = {}, std::vector<std::string> exts = {}) {
    BuildInvocation i;
    i.files = std::move(files);
    i.library_dirs = std::move(dirs);
    i.library_files = std::move(lib_files);
    i.library_extensions = std::move(exts);
    return i;
  }
  // Follows the order of the library list, which is the order in which the units were found.
  std::vector<std::string> library_roots(const World& w) {
    std::vector<std::string> out;
    for (UnitId id : *w.library_units) out.push_back(*unit(w, id).root_path);
    return out;
  }
  // The unit rebuilt from its file's current text, in place.
  void rebuild(World& w, UnitId id) {
    // This refers to the unit in the slot, so the replacement has to be finished before the slot
    // is assigned at the end; after that the old unit may be gone.
    const Unit& old = unit(w, id);
    // Uses the settings of invocation 0 and the macros the old unit started with, so just the text
    // differs. Indexes and library units are not refreshed here; the caller does that next.
    preproc::Preprocessed pre = preproc::preprocess(*store, w.project->settings[0], old.root, old.incoming_macros);
    Unit u = build_unit(*store, nullptr, id, old.root, old.kind, old.invocation, std::move(pre), old.incoming_macros);
    w.units[id] = std::make_shared<const Unit>(std::move(u));
  }
};

TEST_F(LibraryFixture, InstantiatedModuleFoundInALibraryFolderBecomesOneLibraryUnit) {
  auto top = add("/ws/top.sv", "`define WIDTH 8\nmodule top; fifo u(); endmodule\n");
  add("/lib/fifo.v", "module fifo; localparam W = `WIDTH; endmodule\n");
  World w = run({inv({top}, {"/lib"})});
  // Slot 0, the compiled file and one library unit.
  ASSERT_EQ(w.units.size(), 3u);
  const Unit& lib = unit(w, 2);
  EXPECT_TRUE(lib.library);
  // A library unit is a build unit with a flag set, not a kind of its own, so code that tests the
  // kind alone also picks up library units.
  EXPECT_EQ(lib.kind, UnitKind::Build);
  EXPECT_EQ(lib.invocation, 0);
  EXPECT_EQ(*w.library_units, std::vector<UnitId>{2});
  EXPECT_EQ(library_roots(w), std::vector<std::string>{"/lib/fifo.v"});
  // The library unit starts where the compiled files end.
  EXPECT_NE(macro_table::get(lib.incoming_macros, "WIDTH"), nullptr);
  ASSERT_EQ(w.indexes->design_elements.at(SmallStr("fifo")).size(), 1u);
  EXPECT_EQ(w.indexes->design_elements.at(SmallStr("fifo"))[0].unit, 2u);
  EXPECT_EQ(units_containing_file(w, lib.root), std::vector<UnitId>{2});
}

TEST_F(LibraryFixture, ExtensionOrderAndFolderOrderDecideTheFile) {
  struct Case {
    const char* what;
    std::vector<std::string> present;
    std::vector<std::string> dirs;
    std::vector<std::string> exts;
    // An empty string means that no library unit may be added.
    std::string expected;
  };
  // In the second row both files exist, and the given order .sv, .v selects fifo.sv, where the
  // default order of the first row selects fifo.v. The .svh row shows that a given list gets no
  // fallback: fifo.v is there but is not tried.
  const std::vector<Case> cases = {
      {"default order takes .v first", {"/l1/fifo.v", "/l1/fifo.sv"}, {"/l1"}, {}, "/l1/fifo.v"},
      {"given order .sv then .v", {"/l1/fifo.v", "/l1/fifo.sv"}, {"/l1"}, {".sv", ".v"}, "/l1/fifo.sv"},
      {"default finds .sv when alone", {"/l1/fifo.sv"}, {"/l1"}, {}, "/l1/fifo.sv"},
      {"given extensions only", {"/l1/fifo.v"}, {"/l1"}, {".svh"}, ""},
      {"first folder wins", {"/l1/fifo.v", "/l2/fifo.v"}, {"/l1", "/l2"}, {}, "/l1/fifo.v"},
      {"later folder when the first lacks it", {"/l2/fifo.sv"}, {"/l1", "/l2"}, {}, "/l2/fifo.sv"},
  };
  for (const Case& c : cases) {
    // A new store for each case, since files left over from an earlier row would still be found in
    // the folders.
    store = std::make_shared<vfs::Vfs>();
    auto top = add("/ws/top.sv", "module top; fifo u(); endmodule\n");
    for (const auto& p : c.present) add(p, "module fifo; endmodule\n");
    World w = run({inv({top}, c.dirs, {}, c.exts)});
    const auto roots = library_roots(w);
    if (c.expected.empty()) {
      EXPECT_TRUE(roots.empty()) << c.what;
    } else {
      EXPECT_EQ(roots, std::vector<std::string>{c.expected}) << c.what;
    }
  }
}

TEST_F(LibraryFixture, LibraryFolderOnDiskIsSearchedThroughTheStore) {
  // These files exist on disk and are never put into the store by the test, so the lookup has to
  // go through the store to the file system.
  zandrel::testing::TempDir dir;
  dir.file("lib/fifo.v", "module fifo; ram r(); endmodule\n");
  dir.file("lib/ram.sv", "module ram; endmodule\n");
  auto top = dir.file("top.sv", "module top; fifo u(); endmodule\n");
  World w = run({inv({top}, {dir / "lib"})});
  // The top file needs fifo, and fifo needs ram, which is why ram.sv comes second. The two files
  // also show that the extension is chosen for each name separately.
  EXPECT_EQ(library_roots(w), (std::vector<std::string>{dir / "lib/fifo.v", dir / "lib/ram.sv"}));
}

TEST_F(LibraryFixture, ALibraryUnitsOwnReferencesStartTheNextWave) {
  auto top = add("/ws/top.sv", "module top; fifo u(); endmodule\n");
  add("/lib/fifo.v", "`define FROM_FIFO\nmodule fifo; ram r(); endmodule\n");
  add("/lib/ram.v", "module ram; endmodule\n");
  World w = run({inv({top}, {"/lib"})});
  // The compiled file asks for fifo, which becomes unit 2. Its text asks for ram, a name that was
  // not missing before, and a further wave adds unit 3.
  EXPECT_EQ(*w.library_units, (std::vector<UnitId>{2, 3}));
  EXPECT_EQ(library_roots(w), (std::vector<std::string>{"/lib/fifo.v", "/lib/ram.v"}));
  // The library units of one invocation form one macro chain.
  EXPECT_NE(macro_table::get(unit(w, 3).incoming_macros, "FROM_FIFO"), nullptr);
  // What a library file defines is also passed on to a unit that would be added after it, such as
  // an open document.
  EXPECT_NE(macro_table::get(next_unit_macros(w, 0), "FROM_FIFO"), nullptr);
}

TEST_F(LibraryFixture, LibraryFilesJoinOnlyWhenANameIsMissingAndOnlyOnce) {
  auto top = add("/ws/top.sv", "module top; ghost g(); endmodule\n");
  auto cells = add("/lib/cells.v", "module cell; endmodule\n");
  // A library file has no name to match against, so any missing module brings it in. The cells
  // file joins because of ghost although it does not declare it, and the lookup still ends.
  World w = run({inv({top}, {}, {cells})});
  EXPECT_EQ(library_roots(w), std::vector<std::string>{cells});  // ghost stays missing

  auto complete = add("/ws/complete.sv", "module complete; endmodule\n");
  World none = run({inv({complete}, {}, {cells})});
  EXPECT_TRUE(none.library_units->empty());
  // Nothing is missing here, so the library file is not built: slot 0 and the compiled file are
  // all there is.
  EXPECT_EQ(none.units.size(), 2u);
}

TEST_F(LibraryFixture, MissingLibraryFileStillBecomesAUnit) {
  auto top = add("/ws/top.sv", "module top; ghost g(); endmodule\n");
  World w = run({inv({top}, {}, {"/nowhere/cells.v"})});
  ASSERT_EQ(w.library_units->size(), 1u);
  const Unit& lib = unit(w, w.library_units->front());
  EXPECT_TRUE(lib.library);
  EXPECT_EQ(*lib.root_path, "/nowhere/cells.v");
  // The file has no text to read, so the unit declares nothing and ghost stays unresolved.
  EXPECT_TRUE(library_lookup_names(lib).declared.empty());
}

TEST_F(LibraryFixture, CompiledFileInALibraryFolderNeverBecomesALibraryUnit) {
  // The file name matches the wanted module but the contents do not, so the lookup arrives at a
  // file that is already compiled and must not be added a second time.
  auto compiled = add("/lib/fifo.v", "module not_fifo; endmodule\n");
  auto top = add("/ws/top.sv", "module top; fifo u(); endmodule\n");
  World w = run({inv({compiled, top}, {"/lib"})});
  EXPECT_TRUE(w.library_units->empty());
  EXPECT_EQ(w.units.size(), 3u);
}

TEST_F(LibraryFixture, DesignElementsListBuildUnitsThenTheLibraryUnit) {
  std::vector<std::string> files;
  for (int i = 1; i <= 7; ++i) {
    // Files 3 and 7 declare fifo. The others use ram, and that is what brings in the library file,
    // which happens to declare fifo as well.
    const bool declares = i == 3 || i == 7;
    files.push_back(
        add("/ws/f" + std::to_string(i) + ".sv",
            declares ? "module fifo; endmodule\n" : "module m" + std::to_string(i) + "; ram r(); endmodule\n"));
  }
  add("/lib/ram.v", "module ram; endmodule\nmodule fifo; endmodule\n");
  World w = run({inv(files, {"/lib"})});
  // Seven compiled files take units 1 to 7, so the library unit is 8.
  ASSERT_EQ(*w.library_units, std::vector<UnitId>{8});
  std::vector<UnitId> order;
  for (const ItemRef& r : w.indexes->design_elements.at(SmallStr("fifo"))) order.push_back(r.unit);
  EXPECT_EQ(order, (std::vector<UnitId>{3, 7, 8}));
}

TEST_F(LibraryFixture, APassOverUnchangedUnitsKeepsEveryLibraryUnitAndTheIndexes) {
  auto top = add("/ws/top.sv", "module top; fifo u(); endmodule\n");
  add("/lib/fifo.v", "module fifo; ram r(); endmodule\n");
  add("/lib/ram.v", "module ram; endmodule\n");
  World w = run({inv({top}, {"/lib"})});
  // The copy shares units, indexes and library list with the original, so the comparisons below
  // show whether the pass replaced any of them.
  World again = plain_copy(w);
  project::BuildProgress progress;
  add_library_units(again, progress);
  EXPECT_EQ(*again.library_units, (std::vector<UnitId>{2, 3}));
  EXPECT_EQ(again.units.size(), w.units.size());
  EXPECT_EQ(again.units[2], w.units[2]);  // the same unit object: reused, not rebuilt
  EXPECT_EQ(again.indexes, w.indexes);    // not rebuilt
  // Compares the list pointers, not the contents: the list object itself was kept.
  EXPECT_EQ(again.library_units, w.library_units);
}

TEST_F(LibraryFixture, ChangedIncomingMacrosMakeANewUnitAndEmptyTheOldSlot) {
  auto top = add("/ws/top.sv", "module top; fifo u(); endmodule\n");
  add("/lib/fifo.v", "module fifo; endmodule\n");
  World w = run({inv({top}, {"/lib"})});
  // The new macro is in force at the end of the compiled file, where the library unit starts, so
  // the existing unit no longer matches its starting macros.
  add(top, "`define NEW_MACRO\nmodule top; fifo u(); endmodule\n");
  rebuild(w, 1);
  // The indexes must describe the rebuilt unit before the library pass runs on them.
  build_indexes(w);
  project::BuildProgress progress;
  add_library_units(w, progress);
  // Slot 2 is emptied and the new unit goes into slot 3. The old id is not used again, so an id
  // kept from before cannot come to mean another unit.
  ASSERT_EQ(w.units.size(), 4u);
  EXPECT_EQ(w.units[2], nullptr);
  EXPECT_EQ(*w.library_units, std::vector<UnitId>{3});
  EXPECT_NE(macro_table::get(unit(w, 3).incoming_macros, "NEW_MACRO"), nullptr);
}

TEST_F(LibraryFixture, ModuleNowDeclaredByACompiledFileEmptiesTheLibrarySlot) {
  auto top = add("/ws/top.sv", "module top; fifo u(); endmodule\n");
  add("/lib/fifo.v", "module fifo; endmodule\n");
  World w = run({inv({top}, {"/lib"})});
  ASSERT_EQ(*w.library_units, std::vector<UnitId>{2});
  // Works on a copy with fresh caches, so the first snapshot and its library unit stay as they
  // were.
  World next = copy_with_fresh_caches(w);
  add(top, "module top; fifo u(); endmodule\nmodule fifo; endmodule\n");
  rebuild(next, 1);
  build_indexes(next);
  project::BuildProgress progress;
  add_library_units(next, progress);
  // The slot count does not shrink when a library unit goes: slot 2 remains, but empty.
  EXPECT_EQ(next.units.size(), 3u);
  EXPECT_EQ(next.units[2], nullptr);
  EXPECT_TRUE(next.library_units->empty());
  // The pass also renewed the index, otherwise the entry from the dropped library unit would still
  // be listed.
  EXPECT_EQ(next.indexes->design_elements.at(SmallStr("fifo")).size(), 1u);
  EXPECT_EQ(next.indexes->design_elements.at(SmallStr("fifo"))[0].unit, 1u);
}

TEST_F(LibraryFixture, CancelledPassChangesNothing) {
  auto top = add("/ws/top.sv", "module top; fifo u(); endmodule\n");
  add("/lib/fifo.v", "module fifo; endmodule\n");
  // Built without a library folder, so fifo is missing and the pass has something to find once the
  // project is replaced.
  World w = run({inv({top}, {})});
  // The same units under a project whose invocation names the folder.
  w.project = loaded({inv({top}, {"/lib"})});
  World cancelled = plain_copy(w);
  project::BuildProgress progress;
  progress.cancelled = true;
  add_library_units(cancelled, progress);
  EXPECT_EQ(cancelled.units.size(), 2u);
  // Same list and index objects as before: a cancelled pass leaves no partial result behind.
  EXPECT_EQ(cancelled.library_units, w.library_units);
  EXPECT_EQ(cancelled.indexes, w.indexes);

  // A whole build cancelled from the start answers no snapshot.
  auto p = std::make_shared<project::BuildProgress>();
  p->cancelled = true;
  // The build function signals cancellation with an empty result, which callers have to test
  // before use.
  EXPECT_FALSE(build(store, loaded({inv({top}, {"/lib"})}), p));
}

TEST_F(LibraryFixture, AdHocUnitWhoseMacrosMovedIsRebuiltInItsSlot) {
  auto top = add("/ws/top.sv", "module top; fifo u(); endmodule\n");
  add("/lib/fifo.v", "`define FROM_LIB\nmodule fifo; endmodule\n");
  auto open = add("/ws/open.sv", "module open_doc; endmodule\n");
  World w = run({inv({top}, {})});
  // Returns a new snapshot with the open document as unit 2, the next slot after the compiled
  // file.
  World with_open = add_adhoc_unit(w, store->file_id(open));
  ASSERT_EQ(with_open.units.size(), 3u);
  EXPECT_EQ(macro_table::get(unit(with_open, 2).incoming_macros, "FROM_LIB"), nullptr);

  with_open.project = loaded({inv({top}, {"/lib"})});
  project::BuildProgress progress;
  add_library_units(with_open, progress);
  // The ad-hoc unit already holds slot 2, so the library unit goes behind it. Its higher id does
  // not stop its macros from reaching the ad-hoc unit.
  ASSERT_EQ(*with_open.library_units, std::vector<UnitId>{3});
  const Unit& adhoc = unit(with_open, 2);
  EXPECT_EQ(adhoc.kind, UnitKind::AdHoc);
  EXPECT_EQ(adhoc.id, 2u);
  // A unit outside the build starts from the macros left by the last library unit, so adding one
  // changes its input. It is rebuilt under the same id, and references to unit 2 stay usable.
  EXPECT_NE(macro_table::get(adhoc.incoming_macros, "FROM_LIB"), nullptr);
  EXPECT_EQ(units_containing_file(with_open, store->file_id(open)), std::vector<UnitId>{2});
}

TEST_F(LibraryFixture, LookupNamesListDeclaredElementsAndFirstUsesOfReferences) {
  auto top = add("/ws/top.sv",
                 "module top; fifo a(); ram b(); fifo c(); endmodule\n"
                 "interface bus; endinterface\npackage p; endpackage\nclass k; endclass\n");
  World w = run({inv({top})});
  const LibraryLookupNames names = library_lookup_names(unit(w, 1));
  // Modules and interfaces are listed as declared; the package and the class in the same file are
  // not.
  EXPECT_EQ(names.declared, (std::vector<SmallStr>{SmallStr("top"), SmallStr("bus")}));
  // The second use of fifo adds nothing, and the names keep the order of their first use, which is
  // the order of the lookup.
  EXPECT_EQ(names.referenced, (std::vector<SmallStr>{SmallStr("fifo"), SmallStr("ram")}));
}

TEST(LibraryReuse, UnitQualifiesOnlyUnderEveryCondition) {
  auto store = std::make_shared<vfs::Vfs>();
  MacroTable with_x;
  MacroTable other;
  {
    preproc::Preprocessed pre;
    store->set_text("/m.sv", std::make_shared<const std::string>("`define X 1\n"), 1);
    pre = preproc::preprocess(*store, preproc::IncludeSettings{}, store->file_id("/m.sv"), MacroTable{});
    // The table as it stands after the text, with X defined. The other table stays empty, so the
    // two differ.
    with_x = pre.macro_table;
  }
  auto u = std::make_shared<Unit>();
  u->id = 1;
  u->invocation = 0;
  u->library = true;
  u->incoming_macros = with_x;
  World w;
  w.units = {nullptr, u};
  boost::unordered_flat_set<UnitId, ast::IdHash> kept;
  // The conditions start out fulfilled, and each later check breaks one of them. The set is held
  // by pointer, so inserting into it later changes what this object accepts.
  LibraryReuse ok{&kept, std::nullopt, 0, &with_x};
  EXPECT_TRUE(reusable_library_unit(w, 1, ok));
  LibraryReuse bounded = ok;
  // The id must be greater than the bound: unit 1 fails with bound 1 and passes with bound 0.
  // Without a bound the id is not limited.
  bounded.bound = 1;
  EXPECT_FALSE(reusable_library_unit(w, 1, bounded));
  bounded.bound = 0;
  EXPECT_TRUE(reusable_library_unit(w, 1, bounded));
  LibraryReuse other_inv = ok;
  other_inv.invocation = 1;
  EXPECT_FALSE(reusable_library_unit(w, 1, other_inv));
  LibraryReuse other_macros = ok;
  other_macros.incoming = &other;
  EXPECT_FALSE(reusable_library_unit(w, 1, other_macros));
  // Marks unit 1 as already kept in this pass, after which it does not qualify a second time.
  kept.insert(1);
  EXPECT_FALSE(reusable_library_unit(w, 1, ok));
  EXPECT_FALSE(reusable_library_unit(w, 0, ok));  // an empty slot
}

}  // namespace
}  // namespace zandrel::world
