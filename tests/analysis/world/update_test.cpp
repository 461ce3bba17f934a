// The incremental update: which units are preprocessed again, how the macro
// environment of later units follows an edit (carried tables, rebasing onto
// new definition objects), when the library pass runs, cancellation, and the
// comparison of the new snapshot with the old one.
#include <gtest/gtest.h>

#include <algorithm>

#include "analysis/ide/diagnostics/diagnostics.h"
#include "analysis/world/update.h"

namespace zandrel::world {
namespace {

using project::BuildInvocation;

// Each test puts texts into one in-memory store, builds a first snapshot with run, puts edits, and
// passes the touched file ids to step. The old World stays in the test beside the new one, and
// most expectations compare the two by shared pointer, so they show what was reused and not just
// whether the results look alike.
struct UpdateFixture : ::testing::Test {
  std::shared_ptr<vfs::Vfs> store = std::make_shared<vfs::Vfs>();
  // One counter serves all paths. put increments it first, so the first text gets version 2, and a
  // later put has a higher version even when its bytes equal the earlier ones.
  int version = 1;

  // Replacing a text does not update any snapshot by itself. The test has to list the returned id
  // in the next step call, and it may use the id from an earlier put because the tests rely on one
  // id per path.
  FileId put(const std::string& path, std::string body) {
    return store->set_text(path, std::make_shared<const std::string>(std::move(body)), ++version);
  }
  FileId id(const std::string& path) { return store->file_id(path); }
  static std::shared_ptr<const LoadedProject> loaded(std::vector<BuildInvocation> invocations) {
    project::Project p;
    p.root = "/ws";
    p.invocations = std::move(invocations);
    return std::make_shared<const LoadedProject>(build_define_tables("/ws", std::move(p), {}));
  }
  static BuildInvocation inv(std::vector<std::string> files, std::vector<std::string> dirs = {},
                             std::vector<std::string> lib_files = {}) {
    BuildInvocation i;
    i.files = std::move(files);
    i.library_dirs = std::move(dirs);
    i.library_files = std::move(lib_files);
    return i;
  }
  // The build reads what the store holds at this moment, so the files of the first snapshot must
  // be put before run, and edits after it.
  World run(std::vector<BuildInvocation> invocations) {
    return build_uncancellable(store, loaded(std::move(invocations)));
  }
  // The caller names the changed files, and nothing here works them out from the store. A missing
  // snapshot is reported with ADD_FAILURE because ASSERT macros cannot be used in a function that
  // returns a value. The plain copy then lets the test run on to its other expectations.
  World step(const World& w, std::vector<FileId> changed) {
    project::BuildProgress progress;
    auto next = update(w, changed, progress);
    if (!next) ADD_FAILURE() << "an update that nothing cancels yields a snapshot";
    return next ? std::move(*next) : plain_copy(w);
  }
  // The unit rooted at the file, by path.
  static const Unit& rooted(const World& w, const std::string& path) {
    // Slots may be null and are skipped. The result refers into the given World, so that World, or
    // another owner of the unit, must outlive the reference.
    for (const SharedUnit& u : w.units)
      if (u && *u->root_path == path) return *u;
    // A miss falls back to unit 0, the built-in one, only so that a reference can be returned.
    // Failures that follow this message compare the wrong unit and can be ignored.
    ADD_FAILURE() << "no unit rooted at " << path;
    return *w.units[0];
  }
  // The roots come out in the order of library_units, which the test about the turned library
  // order depends on.
  std::vector<std::string> library_roots(const World& w) {
    std::vector<std::string> out;
    for (UnitId i : *w.library_units) out.push_back(*unit(w, i).root_path);
    return out;
  }
  // Compares the addresses of the trees, not their contents: parsing equal text again would count
  // as reparsed. The old World keeps its tree alive, so a new tree cannot land on the same address
  // by chance.
  static bool reparsed(const World& before, const World& now, const std::string& path) {
    return rooted(before, path).ast != rooted(now, path).ast;
  }
};

TEST_F(UpdateFixture, NothingReachedAnswersAPlainCopySharingTheCaches) {
  put("/ws/a.sv", "module a; endmodule\n");
  const FileId stray = put("/ws/notes.sv", "module notes; endmodule\n");
  World w = run({inv({"/ws/a.sv"}, {"/lib"})});
  // The first round passes no file at all, the second a file that is in the store but belongs to
  // no unit and lies outside /lib, so it cannot matter to the library pass either.
  for (const std::vector<FileId>& changed : {std::vector<FileId>{}, std::vector<FileId>{stray}}) {
    World next = step(w, changed);
    EXPECT_EQ(next.units, w.units);
    EXPECT_EQ(next.skipped_regions, w.skipped_regions);
    EXPECT_EQ(next.module_choices, w.module_choices);
    EXPECT_EQ(next.indexes, w.indexes);
    // Although everything else is shared, the copy is a snapshot of its own and carries a new id.
    EXPECT_NE(next.id.value(), w.id.value());
  }
}

TEST_F(UpdateFixture, AnEditRebuildsItsUnitOnceWithFreshCaches) {
  const FileId a = put("/ws/a.sv", "module a; endmodule\n");
  const FileId inc = put("/ws/common.svh", "localparam P = 1;\n");
  put("/ws/b.sv", "`include \"common.svh\"\nmodule b; endmodule\n");
  World w = run({inv({"/ws/a.sv", "/ws/b.sv"})});
  put("/ws/common.svh", "localparam P = 2;\n");
  put("/ws/a.sv", "module a; logic x; endmodule\n");
  // The ids are given twice and not in unit order. The result must still have one unit per slot,
  // with the same number of slots as before.
  World next = step(w, {inc, a, inc, a});
  EXPECT_TRUE(reparsed(w, next, "/ws/a.sv"));
  EXPECT_TRUE(reparsed(w, next, "/ws/b.sv"));
  EXPECT_NE(next.skipped_regions, w.skipped_regions);
  EXPECT_NE(next.module_choices, w.module_choices);
  ASSERT_EQ(next.units.size(), w.units.size());
  // A UnitId is also the index into units, so a rebuilt unit has to go back into the slot of the
  // one it replaces.
  for (UnitId i = 0; i < next.units.size(); ++i) EXPECT_EQ(next.units[i]->id, i);
  // Even the tree of an empty file has one item, as the library test below shows, so the first
  // declaration is at index 1. Here that is P from the header, and the value 2 proves that the new
  // header text was read.
  EXPECT_EQ(rooted(next, "/ws/b.sv").ast->items[1].value_text(), "2");
  // The built-in unit is untouched.
  EXPECT_EQ(next.units[0], w.units[0]);
}

TEST_F(UpdateFixture, TheSnapshotsOverlayDecidesTheTextsAnUpdateReads) {
  const FileId a = put("/ws/a.sv", "module a; endmodule\n");
  World w = run({inv({"/ws/a.sv"})});
  put("/ws/a.sv", "module a; logic seen; endmodule\n");
  // The three puts of this file pass versions 2, 3 and 4, and the overlay is taken after the
  // second. The update must therefore read the text with "seen", although the store already holds
  // a newer one.
  w.overlay = store->open_files();
  put("/ws/a.sv", "module a; logic later; endmodule\n");  // after the overlay was taken
  World next = step(w, {a});
  const Unit& u = rooted(next, "/ws/a.sv");
  EXPECT_EQ(*u.sources->at(a)->text, "module a; logic seen; endmodule\n");
  EXPECT_EQ(u.sources->at(a)->version, w.overlay->texts.at(a).version);
  // The new snapshot keeps the same overlay object, so an update that starts from it reads the
  // same frozen texts until a caller sets another overlay.
  EXPECT_EQ(next.overlay, w.overlay);
}

// A document opened with the text its units were built from, or edited back
// to it, is not parsed again: the units keep their trees and record the new
// version. Files that did change in the same update are still rebuilt.
TEST_F(UpdateFixture, AnUnchangedTextKeepsItsTreeAndTakesTheNewVersion) {
  const FileId a = put("/ws/a.sv", "module a; endmodule\n");
  const FileId inc = put("/ws/common.svh", "localparam P = 1;\n");
  put("/ws/b.sv", "`include \"common.svh\"\nmodule b; endmodule\n");
  World w = run({inv({"/ws/a.sv", "/ws/b.sv"})});

  put("/ws/a.sv", "module a; endmodule\n");  // equal bytes, a new allocation and version
  World same = step(w, {a});
  EXPECT_FALSE(reparsed(w, same, "/ws/a.sv"));
  EXPECT_EQ(rooted(same, "/ws/a.sv").sources->at(a)->version, store->open_version(a));
  // The old snapshot still records the old version. The update made a new unit record around the
  // shared tree and did not write into the one that w holds.
  EXPECT_NE(rooted(w, "/ws/a.sv").sources->at(a)->version, store->open_version(a));
  // The unit records differ, but equal bytes do not make a file count as changed, so nothing that
  // depends on its content has to be redone.
  EXPECT_TRUE(changed_files(same, w).empty());
  EXPECT_FALSE(declarations_changed(same, w));

  put("/ws/a.sv", "module a; endmodule\n");
  put("/ws/common.svh", "localparam P = 2;\n");
  // Both files have new versions, but only the header has new bytes. The decision falls per file:
  // a.sv keeps its tree while b.sv, which includes the header, is rebuilt.
  World mixed = step(same, {a, inc});
  EXPECT_FALSE(reparsed(same, mixed, "/ws/a.sv"));
  EXPECT_TRUE(reparsed(same, mixed, "/ws/b.sv"));
  EXPECT_EQ(rooted(mixed, "/ws/a.sv").sources->at(a)->version, store->open_version(a));
  EXPECT_EQ(rooted(mixed, "/ws/b.sv").ast->items[1].value_text(), "2");

  put("/ws/a.sv", "module a; logic x; endmodule\n");
  EXPECT_TRUE(reparsed(mixed, step(mixed, {a}), "/ws/a.sv"));
}

// Include searches are remembered between updates; opening or closing an
// included file in the editor must still change what the next update finds.
TEST_F(UpdateFixture, AnIncludedFileOpenedOrClosedInTheEditorIsFoundOrMissedByTheNextUpdate) {
  // There are three answers: found, missed, and no include of that name in the unit. The last is
  // an empty optional, which equals neither true nor false, so both kinds of expectation fail if
  // the include itself disappears.
  const auto found = [](const World& w, const std::string& name) -> std::optional<bool> {
    const Unit& u = rooted(w, "/ws/tb/agent_pkg.sv");
    for (const preproc::Include& i : u.includes)
      if (i.name == name) return i.file.has_value();
    return std::nullopt;
  };
  const auto not_found_problems = [](const World& w) {
    const Unit& u = rooted(w, "/ws/tb/agent_pkg.sv");
    return std::count_if(u.problems.begin(), u.problems.end(),
                         [](const Problem& p) { return p.code == preproc::INCLUDE_NOT_FOUND; });
  };
  // Two includes, of which only agent_item.svh exists at first. The one that is present shows that
  // searches work at all while the other changes between missed and found.
  const std::string pkg_text =
      "package agent_pkg;\n"
      "  `include \"agent_item.svh\"\n"
      "  `include \"agent_driver.svh\"\n"
      "endpackage\n";
  put("/ws/tb/agent_item.svh", "class agent_item #(int W = 8);\n  rand bit [W-1:0] data;\nendclass\n");
  const FileId pkg = put("/ws/tb/agent_pkg.sv", pkg_text);
  World w = run({inv({"/ws/tb/agent_pkg.sv"})});
  EXPECT_EQ(found(w, "agent_item.svh"), true);
  EXPECT_EQ(found(w, "agent_driver.svh"), false);
  EXPECT_EQ(not_found_problems(w), 1);

  // An update that searches again without anything new answers as before.
  put("/ws/tb/agent_pkg.sv", pkg_text + "// edited\n");
  w = step(w, {pkg});
  EXPECT_EQ(found(w, "agent_driver.svh"), false);

  // The missing file is opened in the editor: the next update of the
  // package finds it.
  put("/ws/tb/agent_driver.svh", "class agent_driver;\n  agent_item #(16) item;\nendclass\n");
  put("/ws/tb/agent_pkg.sv", pkg_text);
  // Only the package is listed as changed, not the driver file. The earlier miss therefore has to
  // be forgotten without a hint from the list, or the include would stay unresolved.
  w = step(w, {pkg});
  EXPECT_EQ(found(w, "agent_item.svh"), true);
  EXPECT_EQ(found(w, "agent_driver.svh"), true);
  EXPECT_EQ(not_found_problems(w), 0);

  // Closed again (it exists nowhere else): missed again.
  store->close("/ws/tb/agent_driver.svh");
  put("/ws/tb/agent_pkg.sv", pkg_text + "// edited again\n");
  // The opposite direction: a remembered hit must not outlive the closed file. Again the list
  // names only the package.
  w = step(w, {pkg});
  EXPECT_EQ(found(w, "agent_driver.svh"), false);
  EXPECT_EQ(not_found_problems(w), 1);
}

TEST_F(UpdateFixture, AnAddedDefineReachesLaterUnitsUntilTheEnvironmentCatchesUp) {
  const FileId first = put("/ws/a.sv", "module a; endmodule\n");
  put("/ws/b.sv", "module b; `ifdef NEW logic seen; `endif endmodule\n");
  put("/ws/c.sv", "`undef NEW\nmodule c; endmodule\n");
  put("/ws/d.sv", "module d; `ifdef NEW logic seen; `endif endmodule\n");
  World w = run({inv({"/ws/a.sv", "/ws/b.sv", "/ws/c.sv", "/ws/d.sv"})});
  // NEW now leaves a.sv, so b's conditional becomes active and c starts with a different table. c
  // undefines NEW, so what it hands on has no NEW, just as before the edit, and the chain of
  // rebuilds can stop there.
  put("/ws/a.sv", "`define NEW\nmodule a; endmodule\n");
  World next = step(w, {first});

  EXPECT_TRUE(reparsed(w, next, "/ws/b.sv"));
  EXPECT_TRUE(reparsed(w, next, "/ws/c.sv"));
  // c's outgoing table equals its old one again: d is not redone.
  EXPECT_FALSE(reparsed(w, next, "/ws/d.sv"));
  const Ast& b = *rooted(next, "/ws/b.sv").ast;
  EXPECT_TRUE(std::any_of(b.items.begin(), b.items.end(), [](const ast::Item& i) { return i.name == "seen"; }));
  EXPECT_TRUE(declarations_changed(next, w));
  const std::vector<FileId> files = changed_files(next, w);
  // b and c count as changed although their own texts are the same, because they were preprocessed
  // from another environment. The comparison of whole vectors also checks the order and that d is
  // absent.
  EXPECT_EQ(files, (std::vector<FileId>{first, id("/ws/b.sv"), id("/ws/c.sv")}));
}

TEST_F(UpdateFixture, AMovedDefineRebasesLaterUnitsOntoTheNewDefinition) {
  const FileId first = put("/ws/a.sv", "`define W 8\nmodule a; endmodule\n");
  put("/ws/b.sv", "module b; logic [`W-1:0] x; endmodule\n");
  put("/ws/c.sv", "module c; endmodule\n");
  put("/other/z.sv", "module z; endmodule\n");
  // z.sv is in a second invocation, with a macro environment of its own, so the definitions of the
  // first one do not reach it.
  World w = run({inv({"/ws/a.sv", "/ws/b.sv", "/ws/c.sv"}), inv({"/other/z.sv"})});
  // Only the position of W changes, not its body. Later units would expand to the same tokens and
  // can keep their trees, but they still point to the definition object of the old a.sv and must
  // be moved to the new one.
  put("/ws/a.sv", "\n`define W 8\nmodule a; endmodule\n");
  World next = step(w, {first});

  EXPECT_TRUE(reparsed(w, next, "/ws/a.sv"));
  EXPECT_FALSE(reparsed(w, next, "/ws/b.sv"));
  EXPECT_FALSE(reparsed(w, next, "/ws/c.sv"));
  const MacroDefPtr fresh = macro_table::get(rooted(next, "/ws/a.sv").outgoing_macros, "W");
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, macro_table::get(rooted(w, "/ws/a.sv").outgoing_macros, "W"));
  // The definition's site moved down by the inserted line.
  EXPECT_EQ(fresh->site.start, macro_table::get(rooted(w, "/ws/a.sv").outgoing_macros, "W")->site.start + 1);

  const Unit& b = rooted(next, "/ws/b.sv");
  EXPECT_NE(&b, &rooted(w, "/ws/b.sv"));  // a new record around the same tree
  ASSERT_EQ(b.macro_uses.size(), 1u);
  // Pointers are compared on purpose: an equal definition with the old site would send anyone who
  // follows the macro use to a position that is one character off.
  EXPECT_EQ(b.macro_uses[0].definition, fresh);
  EXPECT_EQ(macro_table::get(b.incoming_macros, "W"), fresh);
  // c never uses W, yet its incoming table has to hold the new object as well, because units after
  // it take their definitions from such tables.
  EXPECT_EQ(macro_table::get(rooted(next, "/ws/c.sv").incoming_macros, "W"), fresh);
  // A unit of another invocation holds nothing that was replaced.
  EXPECT_EQ(&rooted(next, "/other/z.sv"), &rooted(w, "/other/z.sv"));

  // Rebased units are new records but do not count as changed: their trees and texts are the same,
  // so only the edited file is reported.
  EXPECT_FALSE(declarations_changed(next, w));
  EXPECT_EQ(changed_files(next, w), std::vector<FileId>{first});
}

TEST_F(UpdateFixture, AChangedDefineBodyRedoesTheLaterUnits) {
  const FileId first = put("/ws/a.sv", "`define W 8\nmodule a; endmodule\n");
  put("/ws/b.sv", "module b; logic [`W-1:0] x; endmodule\n");
  put("/ws/c.sv", "module c; endmodule\n");
  World w = run({inv({"/ws/a.sv", "/ws/b.sv", "/ws/c.sv"})});
  put("/ws/a.sv", "`define W 16\nmodule a; endmodule\n");
  World next = step(w, {first});
  EXPECT_TRUE(reparsed(w, next, "/ws/b.sv"));
  // c does not use W either, but it starts from a table whose content differs. What decides is the
  // incoming environment, not whether the unit uses the macro that changed.
  EXPECT_TRUE(reparsed(w, next, "/ws/c.sv"));
  EXPECT_EQ(macro_table::get(rooted(next, "/ws/c.sv").incoming_macros, "W")->text, "16");
  EXPECT_TRUE(declarations_changed(next, w));
}

TEST_F(UpdateFixture, AFileReadByAnAdHocAndABuildUnitRebuildsBoth) {
  put("/ws/a.sv", "`include \"shared.svh\"\nmodule a; endmodule\n");
  const FileId shared = put("/ws/shared.svh", "localparam S = 1;\n");
  const FileId open = put("/ws/open.sv", "`include \"shared.svh\"\nmodule open_m; endmodule\n");
  World built = run({inv({"/ws/a.sv"})});
  project::BuildProgress progress;
  const std::vector<FileId> open_files{open};
  // open.sv is in no invocation, so the build has no unit for it. Syncing the open files adds one
  // of the ad hoc kind, and shared.svh is then read by two units of different kinds.
  World w = *sync_open_files(built, open_files, progress);
  ASSERT_EQ(rooted(w, "/ws/open.sv").kind, UnitKind::AdHoc);
  put("/ws/shared.svh", "localparam S = 2;\n");
  World next = step(w, {shared});
  EXPECT_TRUE(reparsed(w, next, "/ws/a.sv"));
  EXPECT_TRUE(reparsed(w, next, "/ws/open.sv"));
  EXPECT_EQ(rooted(next, "/ws/open.sv").kind, UnitKind::AdHoc);
}

TEST_F(UpdateFixture, LibraryPassRunsWhenALibraryFileOrTheNeedsChange) {
  // A new file in a `-y` folder that no unit reads yet.
  {
    put("/ws/top.sv", "module top; fifo u(); endmodule\n");
    World w = run({inv({"/ws/top.sv"}, {"/lib"})});
    ASSERT_TRUE(w.library_units->empty());
    const FileId fifo = put("/lib/fifo.v", "module fifo; endmodule\n");
    // No unit has read fifo.v, so a lookup by the files of the units finds nothing. The file
    // matters because it lies in a library folder and top has an instance that is still
    // unresolved.
    World next = step(w, {fifo});
    ASSERT_EQ(next.library_units->size(), 1u);
    EXPECT_EQ(*unit(next, next.library_units->front()).root_path, "/lib/fifo.v");
  }
  // A new instantiation in a compiled file, no library file changed.
  {
    put("/lib/ram.v", "module ram; endmodule\n");
    const FileId top = put("/ws/top.sv", "module top; fifo u(); endmodule\n");
    World w = run({inv({"/ws/top.sv"}, {"/lib"})});
    // The store is shared by both blocks, so the fifo.v put above is found by this first build,
    // and only ram is added by the edit.
    ASSERT_EQ(w.library_units->size(), 1u);
    put("/ws/top.sv", "module top; fifo u(); ram r(); endmodule\n");
    World next = step(w, {top});
    ASSERT_EQ(next.library_units->size(), 2u);
    // The fifo unit keeps its id when the library pass runs again, and the unit for ram is placed
    // after it.
    EXPECT_EQ(next.library_units->front(), w.library_units->front());
    EXPECT_EQ(*unit(next, next.library_units->back()).root_path, "/lib/ram.v");
  }
}

TEST_F(UpdateFixture, EditingOrDeletingAUsedLibraryFileRebuildsItsUnitInPlace) {
  put("/ws/top.sv", "module top; andcell c(); endmodule\n");
  const FileId cells = put("/v/cells.v", "module andcell; endmodule\n");
  World w = run({inv({"/ws/top.sv"}, {}, {"/v/cells.v"})});
  ASSERT_EQ(w.library_units->size(), 1u);
  // This id is used for all three snapshots below, which works only because a rebuilt library unit
  // stays in its slot.
  const UnitId lib = w.library_units->front();

  put("/v/cells.v", "module andcell; logic inner; endmodule\n");
  World edited = step(w, {cells});
  ASSERT_EQ(*edited.library_units, *w.library_units);
  EXPECT_TRUE(unit(edited, lib).library);
  EXPECT_NE(unit(edited, lib).ast, unit(w, lib).ast);

  // A `-v` file that is gone still stands as a unit, an empty one.
  store->close("/v/cells.v");
  World removed = step(edited, {cells});
  ASSERT_EQ(*removed.library_units, *w.library_units);
  EXPECT_EQ(unit(removed, lib).ast->items.size(), 1u);
  // The index must forget the module together with its file, otherwise top would still resolve
  // andcell to a unit that no longer declares it.
  EXPECT_FALSE(removed.indexes->design_elements.contains(SmallStr("andcell")));
  EXPECT_TRUE(declarations_changed(removed, edited));
}

TEST_F(UpdateFixture, AKeptLibraryUnitStartsFromTheDefinitionsNowBeforeIt) {
  const FileId top = put("/ws/top.sv", "module top; p u1(); q u2(); endmodule\n");
  put("/lib/p.v", "`define W 4\nmodule p; endmodule\n");
  put("/lib/q.v", "module q; logic [`W:0] x; endmodule\n");
  World w = run({inv({"/ws/top.sv"}, {"/lib"})});
  // In the first snapshot q comes after p and takes W from p.v. This order is the precondition for
  // the rest of the test.
  ASSERT_EQ(library_roots(w), (std::vector<std::string>{"/lib/p.v", "/lib/q.v"}));
  // The library order turns round; q is kept, its start equal in content.
  put("/ws/top.sv", "`define W 4\nmodule top; q u2(); p u1(); endmodule\n");
  World next = step(w, {top});
  ASSERT_EQ(library_roots(next), (std::vector<std::string>{"/lib/q.v", "/lib/p.v"}));
  const MacroDefPtr from_top = macro_table::get(rooted(next, "/ws/top.sv").outgoing_macros, "W");
  const Unit& q = rooted(next, "/lib/q.v");
  // q now comes before p, so the W it sees is the one from top.sv. The text is 4 in both, which is
  // why q can be kept, but its table and its macro use must point to the definition in top.sv and
  // not to the one in p.v.
  EXPECT_EQ(macro_table::get(q.incoming_macros, "W"), from_top);
  ASSERT_EQ(q.macro_uses.size(), 1u);
  EXPECT_EQ(q.macro_uses[0].definition, from_top);
}

TEST_F(UpdateFixture, CancelledUpdatesYieldNothingAndLeaveTheOldSnapshot) {
  const FileId a = put("/ws/a.sv", "module a; endmodule\n");
  World w = run({inv({"/ws/a.sv"})});
  // Copying the vector copies shared pointers, so the old units stay alive and the comparison at
  // the end shows that no slot of w was replaced.
  const std::vector<SharedUnit> units = w.units;
  put("/ws/a.sv", "module a; logic x; endmodule\n");
  project::BuildProgress progress;
  progress.cancelled = true;
  const std::vector<FileId> changed{a};
  EXPECT_FALSE(update(w, changed, progress).has_value());
  // With nothing changed the update would normally answer a plain copy. A cancelled one yields
  // nothing even then.
  EXPECT_FALSE(update(w, {}, progress).has_value());
  EXPECT_EQ(w.units, units);
}

TEST(UpdateCancellation, CancelledWhileUnitsArePreprocessedAgain) {
  // The store's relexing of the edited (long) file runs inside the parallel
  // preprocessing; it cancels the update from there.
  project::BuildProgress progress;
  vfs::Vfs::Options options;
  // The hook holds a reference to progress, which is declared before the store and so outlives it.
  // It still returns a proper token list, since cancelling does not free the store from having to
  // supply one.
  options.relex = [&progress](std::string_view, std::span<const lexer::Token>, std::string_view text, FileId file) {
    progress.cancelled = true;
    return lexer::lex(text, file);
  };
  auto store = std::make_shared<vfs::Vfs>(options);
  // The current length goes into each name, and it grows with each line, so the signals are all
  // distinct.
  std::string body = "module big;\n";
  while (body.size() < 40000) body += "  logic [7:0] signal_" + std::to_string(body.size()) + ";\n";
  const FileId big = store->set_text("/ws/big.sv", std::make_shared<const std::string>(body + "endmodule\n"), 1);
  store->set_text("/ws/next.sv", std::make_shared<const std::string>("module next; endmodule\n"), 1);
  project::Project p;
  p.root = "/ws";
  p.invocations.emplace_back();
  p.invocations.back().files = {"/ws/big.sv", "/ws/next.sv"};
  World w = build_uncancellable(store, std::make_shared<const LoadedProject>(build_define_tables("/ws", p, {})));
  const std::vector<SharedUnit> units = w.units;
  const auto indexes = w.indexes;

  // The new define would also change the environment of next.sv, so there is still work left for
  // the update at the moment it is cancelled.
  store->set_text("/ws/big.sv", std::make_shared<const std::string>("`define NEW\n" + body + "endmodule\n"), 2);
  const std::vector<FileId> changed{big};
  EXPECT_FALSE(update(w, changed, progress).has_value());
  EXPECT_TRUE(progress.cancelled);
  EXPECT_EQ(w.units, units);
  EXPECT_EQ(w.indexes, indexes);
}

TEST_F(UpdateFixture, UpdatesInARowEachStartFromTheirOwnState) {
  const FileId first = put("/ws/a.sv", "`define W 8\nmodule a; endmodule\n");
  put("/ws/b.sv", "module b; logic [`W-1:0] x; endmodule\n");
  World w = run({inv({"/ws/a.sv", "/ws/b.sv"})});
  put("/ws/a.sv", "\n`define W 8\nmodule a; endmodule\n");
  World once = step(w, {first});
  put("/ws/a.sv", "\n\n`define W 8\nmodule a; endmodule\n");
  // This update starts from once, not from w. b was already moved to a second definition object
  // there and must now move to a third. If the first update had left the old pointer in b, the
  // replacement recorded here would not match it.
  World twice = step(once, {first});
  const MacroDefPtr fresh = macro_table::get(rooted(twice, "/ws/a.sv").outgoing_macros, "W");
  EXPECT_EQ(fresh->site.start, macro_table::get(rooted(w, "/ws/a.sv").outgoing_macros, "W")->site.start + 2);
  EXPECT_EQ(rooted(twice, "/ws/b.sv").macro_uses[0].definition, fresh);
  EXPECT_EQ(rooted(twice, "/ws/b.sv").ast, rooted(w, "/ws/b.sv").ast);
}

// ---- Macro environments ----

MacroDefPtr def(std::string name, std::string text, std::optional<std::vector<std::string>> params = std::nullopt,
                std::uint32_t at = 0) {
  // Each call makes a new object, so two calls with equal arguments give definitions that are
  // equal in content but different as pointers. The rebasing tests are built on that difference.
  auto d = std::make_shared<MacroDef>();
  d->name = SmallStr(name);
  d->text = std::move(text);
  // No parameter list and an empty one are different: without the argument the field stays unset,
  // while an empty vector gives a list with no entries.
  if (params) {
    d->params.emplace();
    for (const std::string& p : *params) d->params->push_back(MacroParam{SmallStr(p), std::nullopt});
  }
  d->site = Span{1, at, at + 1};
  return d;
}

// The start table is taken by value, so table_of({b}, t1) gives a table with B added, and the test
// can go on using t1 as the one without it.
MacroTable table_of(std::initializer_list<MacroDefPtr> defs, MacroTable start = {}) {
  for (const MacroDefPtr& d : defs) macro_table::insert(start, d);
  return start;
}

TEST(RebaseState, OnlyEqualDefinitionsAreRecordedAsReplaced) {
  struct Case {
    const char* what;
    MacroDefPtr old_def;
    MacroDefPtr new_def;
    bool recorded;
  };
  const std::vector<Case> cases = {
      {"moved", def("A", "1", std::nullopt, 0), def("A", "1", std::nullopt, 9), true},
      {"other body", def("A", "1"), def("A", "2"), false},
      {"parameters on one side", def("F", "x", std::vector<std::string>{"a"}), def("F", "x"), false},
      {"same parameters", def("F", "a", std::vector<std::string>{"a"}), def("F", "a", std::vector<std::string>{"a"}),
       true},
      {"renamed parameter", def("F", "a", std::vector<std::string>{"a"}), def("F", "a", std::vector<std::string>{"b"}),
       false},
  };
  for (const Case& c : cases) {
    RebaseState state;
    // KEEP is the same object in both tables. As the log must hold at most one entry, it also
    // shows that unchanged definitions are not recorded.
    const MacroTable base = table_of({def("KEEP", "k")});
    record_unit_replacements(state, table_of({c.old_def}, base), table_of({c.new_def}, base));
    EXPECT_EQ(state.replacements.contains(c.old_def), c.recorded) << c.what;
    EXPECT_EQ(state.log.size(), c.recorded ? 1u : 0u) << c.what;
    // The pair of tables is remembered even when nothing could be recorded as replaced.
    ASSERT_TRUE(state.last_pair.has_value()) << c.what;
  }
}

TEST(RebaseState, SubstitutionFollowsTheLogAndTheMemo) {
  RebaseState state;
  const MacroDefPtr a = def("A", "1"), a2 = def("A", "1", std::nullopt, 5);
  const MacroDefPtr b = def("B", "2"), b2 = def("B", "2", std::nullopt, 7);
  const MacroTable t1 = table_of({a, def("X", "x")});
  const MacroTable t2 = table_of({b}, t1);

  // With no replacements recorded there is no output table, which tells the caller to keep the one
  // it has.
  SubstitutionRecord none = substitute_table(state, t1);
  EXPECT_FALSE(none.output.has_value());

  record_replacement(state, a, a2);
  record_replacement(state, a, a2);  // the same mapping again logs nothing
  EXPECT_EQ(state.log.size(), 1u);
  SubstitutionRecord r1 = substitute_table(state, t1);
  ASSERT_TRUE(r1.output.has_value());
  EXPECT_EQ(macro_table::get(*r1.output, "A"), a2);
  // t1 holds A and X, and only A has a replacement, so the count is 1.
  EXPECT_EQ(r1.count, 1u);

  // Derived from the last record: only B differs between t1 and t2.
  SubstitutionRecord r2 = substitute_table(state, t2);
  ASSERT_TRUE(r2.output.has_value());
  EXPECT_EQ(macro_table::get(*r2.output, "A"), a2);
  EXPECT_EQ(macro_table::get(*r2.output, "B"), b);

  // A later replacement reaches a memoised record through the log.
  record_replacement(state, b, b2);
  SubstitutionRecord again = substitute_table(state, t2);
  ASSERT_TRUE(again.output.has_value());
  EXPECT_EQ(macro_table::get(*again.output, "B"), b2);
  EXPECT_EQ(macro_table::get(*again.output, "A"), a2);
  // The count covers the whole table, not just the last step: A and B are replaced and X is not.
  // The size stays at 3 because substitution exchanges entries and adds none.
  EXPECT_EQ(again.count, 2u);
  EXPECT_EQ(again.output->size, t2.size);

  // A table from scratch agrees with the derived ones.
  RebaseState scratch;
  // Only the map is copied, not the log or the remembered records, so this state has to work the
  // table out from the beginning.
  scratch.replacements = state.replacements;
  SubstitutionRecord direct = substitute_table(scratch, t2);
  EXPECT_EQ(macro_table::definitions(*direct.output), macro_table::definitions(*again.output));

  // The use of X has no definition. Redirecting must leave it null while A and B move to their new
  // objects.
  std::vector<preproc::MacroUse> uses{{SmallStr("A"), a, {}, {}}, {SmallStr("X"), nullptr, {}, {}}};
  std::vector<preproc::MacroRef> refs{{SmallStr("B"), b, {}}};
  redirect_definitions(uses, refs, state.replacements);
  EXPECT_EQ(uses[0].definition, a2);
  EXPECT_EQ(uses[1].definition, nullptr);
  EXPECT_EQ(refs[0].definition, b2);
}

// ---- Paths ----

TEST(SamePathIgnoringCase, ComparesBytesComponentsOrLowerCase) {
  EXPECT_TRUE(same_path_ignoring_case("/lib/x.v", "/lib/x.v"));
  EXPECT_TRUE(same_path_ignoring_case("/lib//x.v", "/lib/x.v"));
  // Case is ignored in the whole path, not just in the drive letter.
  EXPECT_TRUE(same_path_ignoring_case("C:/Lib/X.v", "c:/lib/x.v"));
  EXPECT_FALSE(same_path_ignoring_case("/lib/x.v", "/lib/y.v"));
}

// ---- Declaration digest ----

TEST_F(UpdateFixture, DigestFollowsDeclarationsNotPositionsOrLocals) {
  struct Case {
    const char* what;
    const char* before;
    const char* after;
    bool changes;
  };
  // The last field says whether the edit counts as a change of declarations. In the case with the
  // inactive region neither text declares an active a, yet moving the region from m to n must
  // count, so the digest has to take in where such regions lie.
  const std::vector<Case> cases = {
      {"blank lines", "module m; logic a; endmodule\n", "\n\nmodule m;\n\n logic a; endmodule\n", false},
      {"module renamed", "module m; endmodule\n", "module n; endmodule\n", true},
      {"class member renamed", "class c; int a; endclass\n", "class c; int b; endclass\n", true},
      {"import changed", "module m; import p::*; endmodule\n", "module m; import q::*; endmodule\n", true},
      {"local of a function", "module m; function void f(); int i; endfunction endmodule\n",
       "module m; function void f(); int i; int j; endfunction endmodule\n", false},
      {"variable of a module", "module m; endmodule\n", "module m; int j; endmodule\n", true},
      {"inactive region moves between modules", "module m; `ifdef X int a; `endif endmodule module n; endmodule\n",
       "module m; endmodule module n; `ifdef X int a; `endif endmodule\n", true},
  };
  for (const Case& c : cases) {
    const FileId f = put("/ws/d.sv", c.before);
    World w = run({inv({"/ws/d.sv"})});
    put("/ws/d.sv", c.after);
    World next = step(w, {f});
    const Unit& o = rooted(w, "/ws/d.sv");
    const Unit& n = rooted(next, "/ws/d.sv");
    // Both digests get the same context, with the new snapshot and unit first. Differing results
    // then come from the units and not from different surroundings.
    const DigestContext context{next, w, &n, &o};
    EXPECT_EQ(declaration_digest(o, context) != declaration_digest(n, context), c.changes) << c.what;
    EXPECT_EQ(declarations_changed(next, w), c.changes) << c.what;
    // The file is reported as changed in all cases, also where its declarations are the same.
    // These are two separate questions.
    EXPECT_EQ(changed_files(next, w), std::vector<FileId>{f}) << c.what;
  }
}

TEST_F(UpdateFixture, AmbiguousDesignElementsCountOnlyInAutoConfiguredProjects) {
  put("/ws/m1.sv", "module dup; endmodule\n");
  put("/ws/m2.sv", "module dup; endmodule\n");
  const FileId top = put("/ws/top.sv", "module top; dup u(.a(1)); endmodule\n");
  for (bool automatic : {false, true}) {
    BuildInvocation i = inv({"/ws/m1.sv", "/ws/m2.sv", "/ws/top.sv"});
    i.auto_configured = automatic;
    World w = run({i});
    const Unit& t = rooted(w, "/ws/top.sv");
    // Both sides of the context are the same snapshot and unit, because the question here is about
    // one state and not about an edit. dup is declared by two files, top by one.
    const DigestContext context{w, w, &t, &t};
    EXPECT_EQ(is_ambiguous_design_element(context, "dup"), automatic);
    EXPECT_FALSE(is_ambiguous_design_element(context, "top"));
    // The instance's connections count only when the name is ambiguous.
    put("/ws/top.sv", "module top; dup u(.b(1)); endmodule\n");
    World next = step(w, {top});
    EXPECT_EQ(declarations_changed(next, w), automatic);
    // Puts the first text back for the next round. Otherwise that round would build from .b(1),
    // and its edit would change nothing.
    put("/ws/top.sv", "module top; dup u(.a(1)); endmodule\n");
  }
}

// The digest of an instance of an ambiguous design element reads the
// snapshots it is compared in: the same unit asked again in other snapshots
// answers for those, not with what it answered first.
TEST_F(UpdateFixture, DigestOfOneUnitFollowsTheSnapshotsItIsComparedIn) {
  put("/ws/m1.sv", "module dup; endmodule\n");
  put("/ws/m2.sv", "module dup; endmodule\n");
  put("/ws/top.sv", "module top; dup u(.a(1)); endmodule\n");
  BuildInvocation plain = inv({"/ws/m1.sv", "/ws/m2.sv", "/ws/top.sv"});
  BuildInvocation automatic = plain;
  automatic.auto_configured = true;
  const World w_plain = run({plain});
  const World w_auto = run({automatic});
  const Unit& t = rooted(w_auto, "/ws/top.sv");
  // t belongs to w_auto but is asked about in w_plain first, where dup does not count as
  // ambiguous. The third call repeats this question after the other answer was given, so a result
  // kept from either snapshot would show up.
  const std::uint64_t as_plain = declaration_digest(t, DigestContext{w_plain, w_plain, &t, &t});
  const std::uint64_t as_auto = declaration_digest(t, DigestContext{w_auto, w_auto, &t, &t});
  EXPECT_NE(as_plain, as_auto);
  EXPECT_EQ(declaration_digest(t, DigestContext{w_plain, w_plain, &t, &t}), as_plain);
  // A digest of the unit alone is the same in any snapshots, and a copy of
  // the unit with another tree works out its own.
  const Unit& m = rooted(w_auto, "/ws/m1.sv");
  const std::uint64_t module_digest = declaration_digest(m, DigestContext{w_auto, w_auto, &m, &m});
  EXPECT_EQ(declaration_digest(m, DigestContext{w_plain, w_plain, &m, &m}), module_digest);
  // The copy takes over what the unit already holds, including a digest if one was kept there.
  // After the tree is exchanged, the old value must not be returned.
  Unit copy = m;
  copy.ast = rooted(w_auto, "/ws/top.sv").ast;
  EXPECT_NE(declaration_digest(copy, DigestContext{w_auto, w_auto, &copy, &copy}), module_digest);
}

// ---- Skipped-region carry-over ----

TEST_F(UpdateFixture, SkippedRegionListsOfUnchangedFilesAreCarriedOver) {
  const std::string pkg = "package p1;\n`ifdef FOO\n  int a;\n`endif\nendpackage\n";
  const FileId p = put("/ws/pkg.sv", pkg);
  const FileId user = put("/ws/user.sv", "module m1;\n  import p1::*;\n  initial y1 = 1;\nendmodule\n");
  const FileId other = put("/ws/other.sv", "module o;\nendmodule\n");
  const std::vector<BuildInvocation> invocations{inv({"/ws/pkg.sv", "/ws/user.sv", "/ws/other.sv"})};

  // Never computed: nothing to carry.
  {
    // No problem table was asked for in this snapshot, so the carry has no lists to take over and
    // leaves carried_regions null.
    World w = run(invocations);
    put("/ws/other.sv", "module o;\n\nendmodule\n");
    World next = step(w, {other});
    carry_skipped_regions(next, w);
    EXPECT_EQ(next.carried_regions, nullptr);
    put("/ws/other.sv", "module o;\nendmodule\n");
  }

  World w = run(invocations);
  // Asking for the table computes the lists that are carried below. user.sv must have a list that
  // is not empty, or carrying it over would prove little.
  const auto table = problem_table(w);
  ASSERT_TRUE(table->by_file.contains(user));
  ASSERT_FALSE(table->by_file.at(user)->empty());

  // Blank lines in a module body: the file changed, declarations did not.
  put("/ws/other.sv", "module o;\n\n\nendmodule\n");
  World moved = step(w, {other});
  EXPECT_FALSE(declarations_changed(moved, w));
  EXPECT_EQ(changed_files(moved, w), std::vector<FileId>{other});
  const auto old_cell = moved.skipped_regions;
  carry_skipped_regions(moved, w);
  ASSERT_NE(moved.carried_regions, nullptr);
  // The carry also puts in a new cell for the regions. Holding the old one in a variable keeps its
  // address from being used again.
  EXPECT_NE(moved.skipped_regions, old_cell);
  EXPECT_FALSE(moved.carried_regions->by_file.contains(other));
  EXPECT_EQ(moved.carried_regions->by_file.at(user), table->by_file.at(user));
  const auto again = problem_table(moved);
  EXPECT_EQ(again->by_file.at(user), table->by_file.at(user));  // the same shared list
  // The list of the edited file was left out of the carry and worked out again, so it is compared
  // by content, whereas the list of user.sv is compared as the same object.
  EXPECT_EQ(*again->by_file.at(other), *table->by_file.at(other));
  EXPECT_EQ(again->counts, table->counts);

  // A changed conditional moves inactive ranges: everything is computed again.
  put("/ws/pkg.sv", "package p1;\n`ifdef FOO\n  int a;\n`endif\n`ifdef BAR\n`endif\nendpackage\n");
  World edited = step(moved, {p});
  (void)problem_table(moved);
  // The table of moved was asked for just before. The null result therefore comes from the changed
  // conditional and not from lists that were never computed, as in the block at the start.
  carry_skipped_regions(edited, moved);
  EXPECT_EQ(edited.carried_regions, nullptr);
}

}  // namespace
}  // namespace zandrel::world
