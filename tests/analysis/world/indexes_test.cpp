// The global indexes (what enters each map and in which order) and the
// snapshot queries over units and files: default units, the units containing
// a file, what a change can affect, precedence keys and cache sharing.
#include <gtest/gtest.h>

#include "analysis/world/world.h"
#include "base/panic.h"

namespace zandrel::world {
namespace {

using ast::ItemKind;

// Puts small source texts into an in-memory store, turns them into snapshots, and checks what the
// global maps and file queries answer. A test fills a Units object through add, which preprocesses
// and parses real text, or through reader, which makes a unit that merely lists the files it read.
// Both file the unit in a slot numbered by its id. Calling world then joins the slots with a
// project from loaded, sets the list of library units and builds the indexes, in that order, since
// the rank of a library unit comes from its place in that list.
vfs::SharedText indexes_text(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

// The invocations keep their default contents, so just their number and the build file tell two
// projects apart. A test whose units carry invocation 1 has to ask for two, as numbering starts at
// 0.
std::shared_ptr<const LoadedProject> loaded(std::size_t invocations, std::optional<std::string> build_file = {}) {
  project::Project p;
  p.root = "/ws";
  p.invocations.resize(invocations);
  p.build_file = std::move(build_file);
  return std::make_shared<const LoadedProject>(build_define_tables("/ws", std::move(p), {}));
}

// Builds snapshots from source texts with chosen ids, kinds and invocations.
struct Units {
  // File ids come from this store. Units objects whose files are compared by id must therefore
  // share one store, as the can_affect cases do.
  std::shared_ptr<vfs::Vfs> store = std::make_shared<vfs::Vfs>();
  // The index is the unit id. A null slot stands for a unit that does not exist, and queries have
  // to step over it.
  std::vector<SharedUnit> slots;

  FileId file(const std::string& path, std::string body) { return store->set_text(path, indexes_text(std::move(body)), 1); }

  // Preprocesses and builds `path` as unit `id` (gaps stay empty slots).
  const Unit& add(UnitId id, const std::string& path, std::string body, UnitKind kind = UnitKind::Build,
                  std::int64_t invocation = 0, bool library = false) {
    const FileId root = file(path, std::move(body));
    // The settings and the incoming macro table are both empty, so the text sees no macro from the
    // project or from another unit. A macro chain between units cannot be tested through this
    // helper.
    auto pre = preproc::preprocess(*store, PreprocessSettings{}, root, MacroTable{});
    Unit u = build_unit(*store, nullptr, id, root, kind, invocation, std::move(pre), MacroTable{});
    // Has to be set before the unit is filed, because the slots hold pointers to const units.
    u.library = library;
    // The returned reference stays good while the slot keeps this unit. Growing the slot vector
    // moves the pointers, not the units they point to.
    return *place(std::make_shared<const Unit>(std::move(u)));
  }
  // A unit that only reads the given files (no syntax).
  const Unit& reader(UnitId id, std::vector<FileId> files, UnitKind kind = UnitKind::Build,
                     std::int64_t invocation = 0, bool library = false) {
    auto u = std::make_shared<Unit>();
    auto ast = std::make_shared<Ast>();
    // Item 0 is the root that top-level items name as their parent. It is the sole item here, so
    // asking such a unit for item 1 panics.
    ast->items.emplace_back();
    u->ast = ast;
    // The shared members receive empty objects instead of staying null, so a query that reads them
    // finds nothing rather than a null pointer.
    u->file_index = std::make_shared<FileIndexMap>();
    u->name_use_cell = std::make_shared<OnceCell<NameUses>>();
    u->sources = std::make_shared<SourceMap>();
    u->id = id;
    // Root and path are read from the list before it is moved into the unit below. The first file
    // is the root; an empty list falls back to file id 0.
    u->root = files.empty() ? 0 : files.front();
    u->root_path = std::make_shared<const std::string>(store->path(u->root));
    u->read_files = std::move(files);
    u->kind = kind;
    u->invocation = invocation;
    u->library = library;
    return *place(u);
  }
  SharedUnit place(SharedUnit u) {
    // Grows just far enough for the id and leaves null gaps: placing unit 3 first gives four
    // slots, 0 to 2 empty. Units may come in any order, and a second unit with the same id
    // replaces the first, which some tests use to swap in a modified unit.
    if (slots.size() <= u->id) slots.resize(u->id + 1);
    slots[u->id] = u;
    return u;
  }
  World world(std::size_t invocations = 1, std::vector<UnitId> library = {},
              std::optional<std::string> build_file = {}) {
    World w = assemble(slots, store, loaded(invocations, std::move(build_file)));
    // The list is separate from the library flag on a unit. A test can flag a unit and leave it
    // out of the list to see how the two are weighed.
    w.library_units = std::make_shared<const std::vector<UnitId>>(std::move(library));
    build_indexes(w);
    return w;
  }
};

// Keeps the order stored in the map, which is what the precedence tests compare. A unit that
// declares the name twice would appear twice, and an unknown name gives an empty list instead of
// an exception.
std::vector<UnitId> units_of(const ItemRefMap& map, std::string_view name) {
  std::vector<UnitId> out;
  auto it = map.find(name);
  if (it != map.end())
    for (const ItemRef& r : it->second) out.push_back(r.unit);
  return out;
}

// ---- Global indexes ----

TEST(WorldIndexes, SameNamedDeclarationsFollowUnitPrecedence) {
  Units u;
  u.add(0, "/b/std.sv", "module fifo; endmodule\n", UnitKind::BuiltIn, -1);
  u.add(2, "/ws/open_b.sv", "module fifo; endmodule\n", UnitKind::AdHoc);
  u.add(1, "/ws/open_a.sv", "module fifo; endmodule\n", UnitKind::AdHoc);
  u.add(3, "/ws/f3.sv", "module fifo; endmodule\nmodule only3; endmodule\n");
  u.add(7, "/ws/f7.sv", "module fifo; endmodule\n");
  u.add(8, "/lib/fifo_b.v", "module fifo; endmodule\n", UnitKind::Build, 0, true);
  u.add(9, "/lib/fifo_a.v", "module fifo; endmodule\n", UnitKind::Build, 0, true);
  // The list names 9 before 8, so an index that sorted library units by id would put 8 first and
  // fail.
  World w = u.world(1, {9, 8});
  // Build units by id, library units in the order found, the built-in unit,
  // then ad-hoc units by root path.
  EXPECT_EQ(units_of(w.indexes->design_elements, "fifo"), (std::vector<UnitId>{3, 7, 9, 8, 0, 1, 2}));
  EXPECT_EQ(units_of(w.indexes->design_elements, "only3"), (std::vector<UnitId>{3}));

  const UnitSortKeys keys = unit_sort_keys(w);
  // A key is compared by group, then rank, then path. Group 0 holds compiled build units ranked by
  // id, group 1 library units ranked by list position, group 2 the built-in unit and group 3
  // ad-hoc units, whose rank stays 0 so that the path decides.
  EXPECT_EQ(keys.at(3), (UnitSortKey{0, 3, std::nullopt}));
  EXPECT_EQ(keys.at(9), (UnitSortKey{1, 0, "/lib/fifo_a.v"}));
  EXPECT_EQ(keys.at(0), (UnitSortKey{2, 0, std::nullopt}));
  EXPECT_EQ(keys.at(2), (UnitSortKey{3, 0, "/ws/open_b.sv"}));
  // An entry is a unit and an item. Unit 7 is in group 0 and unit 9 in group 1, so the item
  // numbers 5 and 1 are not consulted; they decide only within one unit, as the next check shows
  // with 9 and 10.
  EXPECT_TRUE(index_entry_less(keys, {7, 5}, {9, 1}));
  EXPECT_TRUE(index_entry_less(keys, {3, 9}, {3, 10}));
  EXPECT_TRUE(index_entry_less(keys, {0, 1}, {1, 1}));
  EXPECT_TRUE(index_entry_less(keys, {42, 5}, {3, 1})) << "a unit without key sorts first";
  EXPECT_FALSE(index_entry_less(keys, {1, 1}, {0, 1}));
}

// Both units are flagged as library units but the list names just unit 2. Unit 1 gets the largest
// 32-bit rank and unit 2 gets rank 0, so unit 2 comes first in spite of its higher id.
TEST(WorldIndexes, UnlistedLibraryUnitRanksLast) {
  Units u;
  u.add(1, "/lib/a.v", "module m; endmodule\n", UnitKind::Build, 0, true);
  u.add(2, "/lib/b.v", "module m; endmodule\n", UnitKind::Build, 0, true);
  World w = u.world(1, {2});
  EXPECT_EQ(unit_sort_keys(w).at(1).rank, 0xFFFFFFFFu);
  EXPECT_EQ(units_of(w.indexes->design_elements, "m"), (std::vector<UnitId>{2, 1}));
}

// An enum literal belongs to the scope that encloses the enum. A typedef at file level therefore
// adds its literals to the unit-scope map beside the type name, while one inside a module or
// package adds neither.
TEST(WorldIndexes, EnumLiteralsAtUnitScopeOnly) {
  Units u;
  u.add(1, "/ws/a.sv", "typedef enum {IDLE, BUSY} state_t;\n");
  u.add(2, "/ws/b.sv",
        "module m; typedef enum {M_IDLE, M_BUSY} m_state_t; endmodule\n"
        "package p; typedef enum {P_IDLE} p_state_t; endpackage\n");
  World w = u.world();
  const auto& names = w.indexes->unit_scope_names;
  for (const char* n : {"state_t", "IDLE", "BUSY"}) EXPECT_EQ(units_of(names, n), (std::vector<UnitId>{1})) << n;
  for (const char* n : {"m_state_t", "M_IDLE", "M_BUSY", "p_state_t", "P_IDLE"}) EXPECT_FALSE(names.contains(n)) << n;
  // Design elements and packages have maps of their own, so the two containers can still be found
  // although their contents stay out of the unit-scope names.
  EXPECT_EQ(units_of(w.indexes->design_elements, "m"), (std::vector<UnitId>{2}));
  EXPECT_EQ(units_of(w.indexes->packages, "p"), (std::vector<UnitId>{2}));
}

TEST(WorldIndexes, UnitScopeItemsImportsAndMethodBodies) {
  Units u;
  u.add(1, "/ws/a.sv",
        "import pkg_a::*;\nimport pkg_b::item;\nfunction int helper(); return 1; endfunction\n"
        "function void cls::run(); endfunction\nlogic global_sig;\n");
  u.add(2, "/ws/open.sv", "import pkg_c::*;\n", UnitKind::AdHoc);
  World w = u.world();
  const auto& imports = w.indexes->unit_imports;
  // Three imports were written, but the one in the ad-hoc unit is left out. The assertion also
  // guards the indexing below.
  ASSERT_EQ(imports.size(), 2u);
  // An import of the form ::* has no item name and is stored with nullopt; the next one names its
  // item.
  EXPECT_EQ(imports[0], (UnitImport{SmallStr("pkg_a"), std::nullopt, 0, 1}));
  EXPECT_EQ(imports[1], (UnitImport{SmallStr("pkg_b"), SmallStr("item"), 0, 1}));
  const auto& names = w.indexes->unit_scope_names;
  EXPECT_TRUE(names.contains("helper"));
  EXPECT_TRUE(names.contains("global_sig"));
  EXPECT_FALSE(names.contains("run")) << "an out-of-block method body is in no global map";
}

TEST(WorldIndexes, ClassesAreFiledUnderTheLastSegmentOfEveryBase) {
  // «class c extends pkg::base implements i1, i2;» and «interface class j
  // extends i1;», built by hand: the class parser is not in place yet.
  auto ast = std::make_shared<Ast>();
  ast->items.resize(3);
  // Item 1 will be c and item 2 will be j, which gives the references {1, 1} and {1, 2} expected
  // below, unit first.
  ast->items[0].children = {1, 2};
  // Appends a reference path to the tree and returns a type that points to it by index. Indexes
  // stay right when a later call makes the references vector reallocate; pointers would not.
  auto path = [&](std::vector<std::string> names) {
    ast::ReferencePath r;
    for (auto& n : names) r.segments.push_back(ast::Segment{SmallStr(n), {}, 0, 0, false, false});
    ast->references.push_back(r);
    ast::TypeRef t;
    t.reference = static_cast<ast::ReferenceId>(ast->references.size() - 1);
    return t;
  };
  // This reference, and j below, stay valid because the items vector already has its final size;
  // the path helper grows another vector.
  ast::Item& c = ast->items[1];
  c.kind = ItemKind::Class;
  c.name = SmallStr("c");
  c.parent = 0;
  c.extras().base = path({"pkg", "base"});
  c.extras().extra_bases = {path({"i1"}), path({"i2"}), ast::TypeRef{}};  // the last one is not a name
  ast::Item& j = ast->items[2];
  j.kind = ItemKind::InterfaceClass;
  j.name = SmallStr("j");
  j.parent = 0;
  j.extras().extra_bases = {path({"i1"})};

  Units u;
  const Unit& r = u.reader(1, {u.file("/ws/c.sv", "")});
  auto unit = std::make_shared<Unit>();
  unit->ast = ast;
  unit->id = 1;
  unit->kind = UnitKind::Build;
  unit->read_files = r.read_files;
  // Drops the placeholder made by reader, the object r refers to, so r must not be read after
  // this. Its file list was copied on the line before.
  u.slots[1] = unit;
  World w = u.world();
  const auto& sub = w.indexes->subclasses;
  // The keys are base, i1 and i2. The qualifier pkg makes no key, and neither does the empty type
  // in the implements list.
  EXPECT_EQ(sub.size(), 3u);
  for (const char* base : {"base", "i2"}) {
    ASSERT_TRUE(sub.contains(base)) << base;
    EXPECT_EQ(sub.find(base)->second, (std::vector<ItemRef>{{1, 1}})) << base;
  }
  // Both c and j name i1, and within one unit the entries follow item order.
  EXPECT_EQ(sub.find("i1")->second, (std::vector<ItemRef>{{1, 1}, {1, 2}}));
  EXPECT_FALSE(sub.contains("pkg"));
  EXPECT_TRUE(w.indexes->unit_scope_names.contains("c"));
}

// The same two declarations as in the hand-built tree, taken through the parser, so a difference
// between the two tests points at the syntax tree rather than at the index.
TEST(WorldIndexes, ParsedClassesAreFiledUnderTheirBases) {
  Units u;
  u.add(1, "/ws/c.sv",
        "class c extends pkg::base implements i1, i2;\nendclass\n"
        "interface class j extends i1;\nendclass\n");
  World w = u.world();
  const auto& sub = w.indexes->subclasses;
  ASSERT_FALSE(sub.empty()) << "the classes' base and implemented types were not filed";
  std::vector<std::string> keys;
  for (const auto& [name, refs] : sub) keys.emplace_back(name.view());
  // Sorted so that the check does not rest on the iteration order of the map.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"base", "i1", "i2"}));
  EXPECT_EQ(sub.find("base")->second.size(), 1u);
  EXPECT_EQ(sub.find("i2")->second, sub.find("base")->second);
  EXPECT_EQ(sub.find("i1")->second.size(), 2u);
  // Both classes are filed as subclasses, but the interface class j is not counted here, which
  // leaves c.
  EXPECT_EQ(statistics(w).classes, 1u);
}

TEST(WorldIndexes, MacrosListUnitDefinitionsThenDefineTables) {
  Units u;
  u.add(1, "/ws/a.sv", "`define M 1\n");
  u.add(2, "/ws/b.sv", "`define M 2\n`define ONLY_B\n");
  // The project is made by hand because the shared helper leaves the defines of its invocations
  // empty.
  project::Project p;
  p.root = "/ws";
  p.invocations.resize(1);
  p.invocations[0].defines = {{"M", "3"}};
  World w = assemble(u.slots, u.store,
                     std::make_shared<const LoadedProject>(build_define_tables("/ws", std::move(p), {})));
  // This snapshot does not come from Units::world, so the indexes have to be built explicitly
  // before they are read.
  build_indexes(w);
  const auto& defs = w.indexes->macros.at(SmallStr("M"));
  ASSERT_EQ(defs.size(), 3u);
  EXPECT_EQ(defs[0]->text, "1");
  EXPECT_EQ(defs[1]->text, "2");
  EXPECT_EQ(defs[2]->text, "3");
  // Compares pointers: the index refers to the definition object held by the define table and does
  // not make a copy of its own.
  EXPECT_EQ(defs[2], macro_table::get(w.project->define_tables[0], "M"));
  // Neither source text defines this name, nor does the invocation; it reaches the index as a
  // predefined macro.
  EXPECT_TRUE(w.indexes->macros.contains("wrealZState"));
  EXPECT_EQ(statistics(w).macros, 4u);
}

TEST(WorldIndexes, RebuildResetsEveryCellButSkippedRegions) {
  Units u;
  u.add(1, "/ws/a.sv", "module a; endmodule\n");
  World w = u.world();
  // Holding these pointers keeps the old cells alive. Otherwise a new cell could be allocated at a
  // freed address and compare equal to the one it replaced.
  const auto skipped = w.skipped_regions;
  const auto instances = w.instance_index;
  const auto overrides = w.override_memo;
  const auto classes = w.file_classes;

  // A plain copy gets a new snapshot id but shares units and cells, so work done through one copy
  // serves the other.
  World request = plain_copy(w);
  EXPECT_NE(request.id.value(), w.id.value());
  EXPECT_EQ(request.instance_index, instances);
  EXPECT_EQ(request.units[1], w.units[1]);

  build_indexes(w);
  EXPECT_EQ(w.skipped_regions, skipped);
  EXPECT_NE(w.instance_index, instances);
  EXPECT_NE(w.override_memo, overrides);
  EXPECT_NE(w.file_classes, classes);

  // This copy also renews the skipped regions, which build_indexes leaves alone. It still carries
  // the old indexes, so a caller that changes units afterwards must build the indexes again.
  World updated = copy_with_fresh_caches(w);
  EXPECT_NE(updated.skipped_regions, w.skipped_regions);
  EXPECT_NE(updated.method_body_index, w.method_body_index);
  EXPECT_EQ(updated.indexes, w.indexes);
  EXPECT_EQ(updated.contexts, w.contexts);
  // Ids grow from snapshot to snapshot, so a later copy can be told from an earlier one.
  EXPECT_GT(updated.id.value(), w.id.value());
}

TEST(WorldCells, FilledOnceAndRetriedAfterAFailure) {
  OnceCell<int> cell;
  EXPECT_FALSE(cell.get());
  // The exception passes through to the caller and nothing is stored, so the next call runs its
  // initialiser as if the cell were new.
  EXPECT_THROW(cell.get_or_init([]() -> std::shared_ptr<const int> { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_FALSE(cell.filled());
  int calls = 0;
  // Counts its runs: the second request below is answered from the cell, and the count stays at 1.
  auto make = [&] {
    ++calls;
    return std::make_shared<const int>(7);
  };
  EXPECT_EQ(*cell.get_or_init(make), 7);
  EXPECT_EQ(*cell.get_or_init(make), 7);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(*cell.get(), 7);
}

// ---- Queries over files and units ----

TEST(WorldQueries, DefaultUnitOfFile) {
  Units u;
  const FileId shared = u.file("/ws/shared.svh", "");
  const FileId open = u.file("/ws/open.sv", "");
  // Unit 5 is added before unit 3, so the ascending answers below cannot come from insertion
  // order.
  u.reader(5, {u.file("/ws/five.sv", ""), shared});
  u.reader(3, {u.file("/ws/three.sv", ""), shared});
  u.reader(6, {open}, UnitKind::AdHoc);
  World w = u.world();
  EXPECT_EQ(units_reading_file(w, shared), (std::vector<UnitId>{3, 5}));
  EXPECT_EQ(default_unit_of_file(w, shared), 3u);
  EXPECT_EQ(unit_of_file(w, shared), 3u);
  EXPECT_EQ(units_of_file(w, shared), (std::vector<UnitId>{3, 5}));
  // With no build unit reading the file, its ad-hoc unit becomes the default.
  EXPECT_EQ(default_unit_of_file(w, open), 6u);
  // An id that names no file gives an empty answer from these queries, whereas asking for a
  // missing unit or item further down panics.
  EXPECT_FALSE(default_unit_of_file(w, 999));
  EXPECT_TRUE(units_reading_file(w, 999).empty());
  EXPECT_FALSE(source_file(w, 999));
  EXPECT_FALSE(file_tokens(w, 999));

  // A chosen compile context wins while its unit is present.
  w.contexts->chosen[shared] = 5;
  EXPECT_EQ(unit_of_file(w, shared), 5u);
  // The choice also narrows the list: units 3 and 5 both read the file, but just the chosen one is
  // returned.
  EXPECT_EQ(units_of_file(w, shared), (std::vector<UnitId>{5}));
  // The copy shares the compile contexts, so the choice of unit 5 is still recorded there.
  // Emptying slot 5 is what makes the query fall back to unit 3.
  World removed = copy_with_fresh_caches(w);
  // The slot is emptied, not erased, because erasing it would shift the later units away from
  // their ids.
  removed.units[5] = nullptr;
  build_indexes(removed);
  EXPECT_EQ(unit_of_file(removed, shared), 3u);
  try {
    (void)unit(removed, 5);
    ADD_FAILURE() << "no panic";
  } catch (const panic::InternalError& e) {
    EXPECT_EQ(e.message(), "unit removed");
  }
  EXPECT_THROW((void)unit(removed, 40), panic::InternalError);
  // Unit 3 was made by reader and has just item 0.
  EXPECT_THROW((void)item(w, 3, 1), panic::InternalError);
}

TEST(WorldQueries, UnitsContainingFileOrdersGroups) {
  Units u;
  const FileId inc = u.file("/ws/inc.svh", "");
  u.reader(0, {u.file("/b/std.sv", ""), inc}, UnitKind::BuiltIn, -1);
  u.reader(7, {u.file("/ws/z_open.sv", ""), inc}, UnitKind::AdHoc);
  u.reader(6, {u.file("/ws/a_open.sv", ""), inc}, UnitKind::AdHoc);
  u.reader(4, {inc}, UnitKind::AdHoc);
  u.reader(2, {u.file("/ws/two.sv", ""), inc});
  u.reader(1, {u.file("/ws/one.sv", ""), inc});
  World w = u.world();
  // Build units come first by id, then the ad-hoc units, then the built-in unit. The global
  // indexes differ: there the built-in unit precedes the ad-hoc ones, and those are sorted by root
  // path, which would put a_open.sv (6) before inc.svh (4).
  EXPECT_EQ(units_containing_file(w, inc), (std::vector<UnitId>{1, 2, 4, 6, 7, 0}));
  EXPECT_EQ(default_unit_of_file(w, inc), 1u);
}

// The store holder must stay the first member: members are initialised in the order they are
// declared, and the file ids below are made through it.
struct CanAffect : ::testing::Test {
  Units u;
  FileId a = u.file("/ws/a.svh", "");
  FileId b = u.file("/ws/b.svh", "");
  FileId root1 = u.file("/ws/r1.sv", ""), root2 = u.file("/ws/r2.sv", ""), root3 = u.file("/ws/r3.sv", "");
};

TEST_F(CanAffect, Cases) {
  struct Case {
    const char* what;
    // The tuple follows the parameter order of reader: id, files, kind, invocation and library
    // flag.
    std::vector<std::tuple<UnitId, std::vector<FileId>, UnitKind, std::int64_t, bool>> units;
    std::vector<UnitId> library;
    bool expected;
  };
  const auto B = UnitKind::Build;
  // File a is the one that changed and b the one asked about. With unit 1 reading a and unit 2 of
  // the same invocation reading b the answer is true; swap the two files and it is false, because
  // the reader of b now comes first. One unit that reads both files does not count as affecting
  // itself, which also holds for a library unit.
  const std::vector<Case> cases = {
      {"same build unit", {{1, {root1, a, b}, B, 0, false}}, {}, false},
      {"later build unit of the same invocation", {{1, {root1, a}, B, 0, false}, {2, {root2, b}, B, 0, false}}, {}, true},
      {"earlier build unit only", {{1, {root1, b}, B, 0, false}, {2, {root2, a}, B, 0, false}}, {}, false},
      {"another invocation only", {{1, {root1, a}, B, 0, false}, {2, {root2, b}, B, 1, false}}, {}, false},
      {"ad-hoc unit of the same invocation",
       {{1, {root1, a}, B, 0, false}, {2, {root2, b}, UnitKind::AdHoc, 0, false}}, {}, true},
      {"built-in unit does not count",
       {{0, {root3, b}, UnitKind::BuiltIn, 0, false}, {1, {root1, a}, B, 0, false}}, {}, false},
      {"library unit that alone reads A", {{1, {root1, a, b}, B, 0, true}}, {1}, false},
      {"library unit beside another reader",
       {{1, {root1, a}, B, 0, false}, {2, {root2, a, b}, B, 0, true}}, {2}, true},
      {"changed file read by no build unit", {{1, {root1, a, b}, UnitKind::AdHoc, 0, false}}, {}, false},
  };
  for (const Case& c : cases) {
    // A new object for each case keeps units of an earlier row out of the slots, while the shared
    // store keeps the ids of a and b meaningful.
    Units local;
    local.store = u.store;
    for (const auto& [id, files, kind, inv, lib] : c.units) local.reader(id, files, kind, inv, lib);
    // Two invocations, because one row places a unit in invocation 1.
    World w = local.world(2, c.library);
    EXPECT_EQ(can_affect(w, a, b), c.expected) << c.what;
  }
}

TEST(WorldQueries, NextUnitMacrosPrefersTheLastLibraryUnitOfTheInvocation) {
  Units u;
  // Units in slots are const, so the helper copies the one made by reader, adds a macro to the
  // table it hands on, and puts the copy in the same slot. The macro name then tells which unit
  // next_unit_macros picked.
  auto unit_with = [&](UnitId id, std::int64_t inv, bool lib, const char* name) {
    auto made = std::make_shared<Unit>(u.reader(id, {u.file(fmt::format("/ws/u{}.sv", id), "")}, UnitKind::Build,
                                                 inv, lib));
    macro_table::insert(made->outgoing_macros,
                        std::make_shared<const MacroDef>(preproc::predefine(name, std::nullopt)));
    u.slots[id] = made;
  };
  unit_with(1, 0, false, "BUILD_LAST");
  unit_with(2, 0, true, "LIB_FIRST");
  unit_with(3, 0, true, "LIB_LAST");
  unit_with(4, 1, true, "OTHER_INVOCATION");
  World w = u.world(2, {2, 3, 4});
  // Unit 4 ends the library list but belongs to invocation 1, so for invocation 0 the last match
  // is unit 3.
  EXPECT_TRUE(macro_table::get(next_unit_macros(w, 0), "LIB_LAST"));
  EXPECT_TRUE(macro_table::get(next_unit_macros(w, 1), "OTHER_INVOCATION"));
  // Units 2 and 3 still carry the library flag, but with an empty list the query falls back to
  // build unit 1. The list decides, not the flag.
  World no_libs = u.world(2, {});
  EXPECT_TRUE(macro_table::get(next_unit_macros(no_libs, 0), "BUILD_LAST"));
}

TEST(WorldQueries, DesignElementFilesLookForInactiveCodeDirectlyInBodies) {
  Units u;
  // NOPE is never defined, so the preprocessor skips the region in both texts. Here it lies
  // directly in the module body; in the other text a function encloses it, and that file is not
  // reported.
  const char* direct = "module direct;\n`ifdef NOPE\n  wire x;\n`endif\nendmodule\n";
  const char* nested = "module nested;\n  function void f();\n`ifdef NOPE\n    int y;\n`endif\n  endfunction\nendmodule\n";
  const Unit& d = u.add(1, "/ws/direct.sv", direct);
  u.add(2, "/ws/nested.sv", nested);
  u.add(3, "/ws/plain.sv", "module plain; endmodule\n");
  World w = u.world();
  EXPECT_EQ(design_element_files(w), (std::vector<FileId>{d.root}));
  // The same units under a project that has a build file give no files at all.
  EXPECT_TRUE(design_element_files(u.world(1, {}, std::string("/ws/.zandrel/default.build"))).empty());
}

TEST(WorldQueries, LineIndexIsBuiltOnceAndShared) {
  SourceFile f(std::nullopt, indexes_text("a\nb\n"));
  EXPECT_FALSE(f.has_line_index());
  const span::LineIndex& first = init_line_index(f);
  EXPECT_TRUE(f.has_line_index());
  // Offsets 0 and 2 start the two lines. Offset 4 is the end of the text, where an empty last line
  // starts after the final newline.
  EXPECT_EQ(first.line_starts, (std::vector<std::uint32_t>{0, 2, 4}));
  // Equal addresses show that the second call returned the stored index and did not build another.
  EXPECT_EQ(&init_line_index(f), &first);
}

}  // namespace
}  // namespace zandrel::world
