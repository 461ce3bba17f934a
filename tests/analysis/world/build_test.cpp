// The project record with its define tables and fingerprints, the built-in
// unit, and the full build: macro chaining per invocation, unit numbering,
// progress, cancellation and results independent of the thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include <tbb/task_arena.h>

#include "analysis/ide/diagnostics/diagnostics.h"
#include "analysis/world/world.h"
#include "project/fs_fixture.h"
#include "support/log_capture.h"
#include "syntax/parser/parser.h"
#include "syntax/preproc/preproc.h"

namespace zandrel::world {
namespace {

using project::BuildInvocation;
using project::BuildPhase;
using project::Project;
using zandrel::testing::TempDir;

// Builds small projects and checks the World that comes out. invocation() and loaded() turn file
// lists into a project record with its define tables, build() or build_uncancellable() runs it
// against a store, and the tests read the result through unit() and the indexes. Unit 0 is the
// built-in file, so the project's own units count from 1, in the order of the invocations and of
// the files in them. Sources are editor texts set in the store or files in a folder on disk; token
// lists live in the store, which is why several tests look there after the build.
vfs::SharedText text(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

// Copies root into the project instead of moving it, because build_define_tables takes the same
// string as an argument of its own.
std::shared_ptr<const LoadedProject> loaded(std::string root, std::vector<BuildInvocation> invocations) {
  Project p;
  p.root = root;
  p.invocations = std::move(invocations);
  return std::make_shared<const LoadedProject>(build_define_tables(root, std::move(p), {}));
}

BuildInvocation invocation(std::vector<std::string> files) {
  BuildInvocation inv;
  inv.files = std::move(files);
  return inv;
}

// Sorts the names so that the tests do not rest on the order in which the table walks its
// definitions. The sort is by bytes, so capitals come first: FLAG, W, wrealXState.
std::vector<std::string> macro_names(const MacroTable& table) {
  std::vector<std::string> out;
  for (const auto& def : macro_table::definitions(table)) out.emplace_back(def->name.view());
  std::sort(out.begin(), out.end());
  return out;
}

// The first use of the name decides; later ones are not looked at. A use without a definition
// means that the macro was undefined at that point. If the name is not used at all, a failure is
// recorded, so that a test expecting false cannot pass because its source lost the use.
bool uses_defined(const Unit& u, std::string_view name) {
  for (const auto& use : u.macro_uses)
    if (use.name == name) return use.definition != nullptr;
  ADD_FAILURE() << "no use of " << name << " in " << *u.root_path;
  return false;
}

// ---- Project record ----

TEST(WorldDefines, NoInvocationGivesOneSettingsEntryAndTheSimulatorMacrosOnly) {
  LoadedProject lp = build_define_tables("/ws", Project{}, {});
  ASSERT_EQ(lp.settings.size(), 1u);
  EXPECT_TRUE(lp.settings[0].include_dirs.empty());
  EXPECT_EQ(lp.settings[0].project_folder, "/ws");
  ASSERT_EQ(lp.define_tables.size(), 1u);
  EXPECT_EQ(macro_names(lp.define_tables[0]), (std::vector<std::string>{"wrealXState", "wrealZState"}));
  EXPECT_EQ(macro_table::get(lp.define_tables[0], "wrealZState")->text, "0.0");
  EXPECT_TRUE(lp.fingerprints.empty());
}

TEST(WorldDefines, DefinesReplaceAndUndefinesRemovePerInvocation) {
  BuildInvocation a;
  a.include_dirs = {"/inc1", "/inc2"};
  // Covers three cases at once: wrealXState replaces the simulator's 0.0 with 1, the second W
  // replaces the first and leaves 2, and FLAG has no value but is still defined, with an empty
  // body.
  a.defines = {{"wrealXState", "1"}, {"W", "1"}, {"W", "2"}, {"FLAG", std::nullopt}};
  // One name that the table holds and one that it does not: removing NEVER_DEFINED must change
  // nothing, while wrealZState disappears from this invocation's table.
  a.undefines = {"wrealZState", "NEVER_DEFINED"};
  BuildInvocation b;
  LoadedProject lp = build_define_tables("/ws", Project{"/ws", {a, b}, {}, {}, {}, {}, {}}, {});
  ASSERT_EQ(lp.settings.size(), 2u);
  ASSERT_EQ(lp.define_tables.size(), 2u);
  ASSERT_EQ(lp.fingerprints.size(), 2u);
  EXPECT_EQ(lp.settings[0].include_dirs, a.include_dirs);
  EXPECT_EQ(macro_names(lp.define_tables[0]), (std::vector<std::string>{"FLAG", "W", "wrealXState"}));
  EXPECT_EQ(macro_table::get(lp.define_tables[0], "W")->text, "2");
  EXPECT_EQ(macro_table::get(lp.define_tables[0], "wrealXState")->text, "1");
  EXPECT_TRUE(macro_table::get(lp.define_tables[0], "FLAG")->body.empty());
  // The other invocation keeps the simulator's definition.
  EXPECT_EQ(macro_table::get(lp.define_tables[1], "wrealXState")->text, "0.0");
  EXPECT_EQ(macro_names(lp.define_tables[1]), (std::vector<std::string>{"wrealXState", "wrealZState"}));
}

TEST(WorldDefines, FingerprintsFollowEveryPreprocessingInput) {
  BuildInvocation base;
  base.include_dirs = {"/a", "/b"};
  base.defines = {{"X", "1"}};
  const std::string fp = fnv1a_hash(base);
  // 3 characters for "v1-" and 16 hex digits for the 64-bit hash make 19. Leading zeros have to be
  // kept, or a small hash would give a shorter text.
  EXPECT_EQ(fp.size(), 19u);
  EXPECT_EQ(fp.substr(0, 3), "v1-");
  EXPECT_EQ(fp.find_first_not_of("0123456789abcdef", 3), std::string::npos);
  EXPECT_EQ(fnv1a_hash(base), fp);

  // Empty invocation: feeds "default" (length 7, then its bytes) and three zero counts.
  std::uint64_t h = 0xcbf29ce484222325ull;
  // One step of FNV-1a: xor the byte in first, then multiply. The reverse order is a different
  // hash and would not match the expected text.
  auto feed_byte = [&](unsigned char c) { h = (h ^ c) * 0x100000001b3ull; };
  // Feeds a number as 8 bytes, the lowest first, so 7 goes in as the byte 7 and then seven zero
  // bytes. Shifting instead of copying memory gives the same bytes on any machine.
  auto feed_num = [&](std::uint64_t n) {
    for (int i = 0; i < 8; ++i) feed_byte(static_cast<unsigned char>(n >> (8 * i)));
  };
  feed_num(7);
  for (char c : std::string("default")) feed_byte(static_cast<unsigned char>(c));
  feed_num(0);
  feed_num(0);
  feed_num(0);
  // Room for the 19 characters and the terminating zero that snprintf writes.
  char expected[20];
  std::snprintf(expected, sizeof expected, "v1-%016llx", static_cast<unsigned long long>(h));
  EXPECT_EQ(fnv1a_hash(BuildInvocation{}), expected);

  struct Case {
    const char* what;
    BuildInvocation changed;
  };
  std::vector<Case> cases;
  {
    // The cases start from a fresh copy of base and alter one input, so a fingerprint that does
    // not move points to the input it misses. Here the same two folders change places, which a
    // hash over an unordered set would not notice.
    auto c = base;
    std::swap(c.include_dirs[0], c.include_dirs[1]);
    cases.push_back({"include order", c});
  }
  {
    auto c = base;
    c.defines[0].value = std::nullopt;
    cases.push_back({"define without value", c});
  }
  {
    auto c = base;
    c.defines[0].value = "";
    cases.push_back({"define with empty value", c});
  }
  {
    auto c = base;
    // The define of X stays in its list, so the undefine list alone has to move the fingerprint.
    c.undefines = {"X"};
    cases.push_back({"undefine", c});
  }
  {
    auto c = base;
    c.mode = "other";
    cases.push_back({"mode", c});
  }
  for (const auto& c : cases) EXPECT_NE(fnv1a_hash(c.changed), fp) << c.what;
  // Both variants already differ from base, whose value is "1". Comparing them with each other
  // shows that the absence of a value is hashed as well, since neither has any value bytes to tell
  // them apart.
  BuildInvocation no_value = base, empty_value = base;
  no_value.defines[0].value = std::nullopt;
  empty_value.defines[0].value = "";
  EXPECT_NE(fnv1a_hash(no_value), fnv1a_hash(empty_value));
}

// A site keeps its span and segment in 12 bytes; a name of a megabyte or a
// segment past 4095 cannot be kept, and the site lists leave it out.
TEST(WorldSites, ASiteKeepsItsSpanAndSegment) {
  // The longest span that fits has 1048575 = 2^20 - 1 bytes and the highest segment is 4095 = 2^12
  // - 1; together they need 20 + 12 = 32 bits. Testing both at their limit shows that neither
  // spills into the other.
  const RefSite longest(Span{3, 100, 100 + 1048575}, 42, 4095);
  EXPECT_EQ(longest.start, 100u);
  EXPECT_EQ(longest.end(), 100u + 1048575u);
  EXPECT_EQ(longest.reference, 42u);
  EXPECT_EQ(longest.segment(), 4095u);
  // The site is asked for its span in a given file, so the caller must pass the file whose list
  // the site came from.
  EXPECT_EQ(longest.span_in(3), (Span{3, 100, 100 + 1048575}));
  EXPECT_EQ(RefSite(Span{3, 7, 7}, 0, 0).end(), 7u);
  // Both limits hold at once here. The next two lines go one past each limit in turn, with the
  // other value small, so each bound is tested alone.
  EXPECT_TRUE(RefSite::fits(1048575, 4095));
  EXPECT_FALSE(RefSite::fits(1048576, 0));
  EXPECT_FALSE(RefSite::fits(1, 4096));
}

TEST(WorldPaths, SamePathComparesTextsThenComponents) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Doubled, final and `.` separators do not count, nor do the kind of slash and the case of the
  // drive letter, but inc and Inc are different folders. The last row has equal texts, so it needs
  // no split into components.
  const Case cases[] = {
      {"/ws/inc", "/ws/inc", true},         {"/ws/inc", "/ws/inc/", true},
      {"/ws//inc", "/ws/./inc", true},      {"C:\\ws\\inc", "c:/ws/inc", true},
      {"/ws/inc", "/ws/Inc", false},        {"/ws/inc", "/ws/inc/sub", false},
      {"\\\\?\\C:\\ws", "\\\\?\\C:\\ws", true},
  };
  for (const Case& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " / " << c.b;
  EXPECT_TRUE(is_builtin_path(builtin_path()));
  // The built-in folder has to match as a whole component; a test for a common text prefix would
  // accept this path.
  EXPECT_FALSE(is_builtin_path("/__zandrel_builtin__x/std.sv"));
}

// ---- Built-in unit and an empty project ----

TEST(WorldBuiltin, TextHasItsFixedShape) {
  const std::string_view t = builtin_text();
  EXPECT_EQ(t.size(), 1322u);
  EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 41);
  // Three line breaks in a row would mean two blank lines, so this allows at most one blank line
  // between declarations. It also relies on the breaks being written as CR LF.
  EXPECT_EQ(t.find("\r\n\r\n\r\n"), std::string_view::npos);
  std::size_t line = 1, at = 0;
  while (t.substr(at).rfind("  class process;\r\n", 0) != 0) {
    at = t.find('\n', at) + 1;
    ++line;
  }
  EXPECT_EQ(line, 25u);
  EXPECT_TRUE(t.ends_with("endpackage\r\n"));
}

// The map of a unit's files answers as the hash map it stands for, whatever
// order its entries are made in, and iterates in id order.
TEST(WorldFileIdMap, EntriesInAnyOrderReadAsAMap) {
  FileIdMap<std::string> map;
  // The ids come out of order and 2 comes twice. The second map[2] must find the first entry and
  // append to it, giving "22", instead of making another row.
  for (FileId f : {7u, 2u, 9u, 2u, 4u}) map[f] += std::to_string(f);
  std::vector<std::pair<FileId, std::string>> rows(map.begin(), map.end());
  EXPECT_EQ(rows, (std::vector<std::pair<FileId, std::string>>{{2, "22"}, {4, "4"}, {7, "7"}, {9, "9"}}));
  EXPECT_EQ(map.find(3), map.end());
  EXPECT_EQ(map.at(9), "9");
  EXPECT_TRUE(map.contains(4));
  EXPECT_EQ(map.count(5), 0u);

  // Made from rows at once: of two rows with one id the later stands.
  const FileIdMap<std::string> made({{5, "a"}, {1, "b"}, {5, "c"}, {3, "d"}, {1, "e"}});
  rows.assign(made.begin(), made.end());
  EXPECT_EQ(rows, (std::vector<std::pair<FileId, std::string>>{{1, "e"}, {3, "d"}, {5, "c"}}));
}

TEST(WorldBuild, ProjectWithoutInvocationsHoldsOnlyTheBuiltInUnit) {
  auto store = std::make_shared<vfs::Vfs>();
  auto progress = std::make_shared<project::BuildProgress>();
  // Taken before the build, because the build puts the built-in text into the store and so raises
  // the revision even for a project without files.
  const std::uint64_t revision = store->revision();
  auto w = build(store, loaded("/ws", {}), progress);
  ASSERT_TRUE(w);
  ASSERT_EQ(w->units.size(), 1u);
  const Unit& u = unit(*w, 0);
  EXPECT_EQ(u.kind, UnitKind::BuiltIn);
  // The built-in unit belongs to no invocation, so code that indexes settings by a unit's
  // invocation has to handle -1.
  EXPECT_EQ(u.invocation, -1);
  EXPECT_EQ(u.id, 0u);
  EXPECT_FALSE(u.library);
  EXPECT_EQ(*u.root_path, "/__zandrel_builtin__/std.sv");
  EXPECT_EQ(u.incoming_macros.size, 0u);
  EXPECT_TRUE(u.problems.empty());
  EXPECT_TRUE(is_builtin_path(*u.root_path));
  auto source = source_file(*w, u.root);
  ASSERT_TRUE(source);
  EXPECT_EQ(*source->text, builtin_text());
  EXPECT_EQ(init_line_index(*source).line_count(), 42u);  // 41 lines and the empty one after the last break
  // The package std is declared and indexed.
  ASSERT_TRUE(w->indexes->std_package);
  EXPECT_EQ(w->indexes->std_package->unit, 0u);
  EXPECT_EQ(item(*w, 0, w->indexes->std_package->item).name, "std");
  EXPECT_EQ(w->indexes->packages.at(SmallStr("std")).size(), 1u);
  // The built-in file has a unit but is not counted as a compiled file, which is also why
  // top_files is 0 below while units is 1.
  EXPECT_TRUE(compiled_files(*w).empty());
  const WorldStatistics s = statistics(*w);
  EXPECT_EQ(s.top_files, 0u);
  EXPECT_EQ(s.units, 1u);
  EXPECT_EQ(s.invocations, 0u);
  EXPECT_EQ(s.packages, 1u);
  EXPECT_EQ(s.macros, 2u);  // the simulator's two predefined macros
  // The last phase entered, with its counters.
  EXPECT_EQ(progress->phase.load(), static_cast<std::uint8_t>(BuildPhase::Indexing));
  EXPECT_EQ(progress->total.load(), 0u);
  EXPECT_EQ(progress->done.load(), 0u);
  EXPECT_GT(store->revision(), revision);

  // Every build sets the built-in text again.
  const std::uint64_t before = store->revision();
  auto again = build(store, loaded("/ws", {}), progress);
  ASSERT_TRUE(again);
  EXPECT_GT(store->revision(), before);
  // The store keeps one id per path, so both worlds name the built-in file by the same id, while
  // the world's own id is new with each build.
  EXPECT_EQ(unit(*again, 0).root, u.root);
  EXPECT_NE(again->id.value(), w->id.value());
}

TEST(WorldBuiltin, PackageDeclaresTheThreeClasses) {
  World w = build_uncancellable(std::make_shared<vfs::Vfs>(), loaded("/ws", {}));
  // The reference points into a unit that w owns, so w has to outlive it.
  const Ast& ast = *unit(w, 0).ast;
  std::vector<std::string> classes;
  for (const auto& it : ast.items)
    if (it.kind == ast::ItemKind::Class) classes.emplace_back(it.name.view());
  EXPECT_EQ(classes, (std::vector<std::string>{"semaphore", "mailbox", "process"}));
}

// ---- Full build ----

struct BuildFixture : ::testing::Test {
  // Made anew for each test, so file ids, cached tokens and the cancelled flag do not carry over.
  // A test that cancels sets the flag on progress before it builds.
  std::shared_ptr<vfs::Vfs> store = std::make_shared<vfs::Vfs>();
  std::shared_ptr<project::BuildProgress> progress = std::make_shared<project::BuildProgress>();

  // Sets the body as an editor text with version 1, so no disk file is needed; source versions of
  // 1 in the tests below come from here. Returns the path so that the call can stand in a file
  // list.
  std::string add(const std::string& path, std::string body) {
    store->set_text(path, text(std::move(body)), 1);
    return path;
  }
  // A cancelled build yields no World. That is recorded as a failure and an empty World is
  // returned, so a test has to check units.size() with ASSERT before it reads a unit.
  World run(std::vector<BuildInvocation> invocations) {
    auto w = build(store, loaded("/ws", std::move(invocations)), progress);
    EXPECT_TRUE(w);
    return w ? std::move(*w) : World{};
  }
};

TEST_F(BuildFixture, MacrosChainThroughOneInvocationAndNotIntoTheNext) {
  auto a = add("/ws/a.sv", "module a; endmodule\n");
  auto b = add("/ws/b.sv", "`define FROM_B 1\nmodule b; endmodule\n");
  auto c = add("/ws/c.sv", "module c; localparam P = `FROM_B; endmodule\n");
  auto d = add("/ws/d.sv", "module d; localparam P = `FROM_B; endmodule\n");
  World w = run({invocation({a, b, c}), invocation({d})});
  // The built-in unit, three units for the first invocation and one for the second: 1 + 3 + 1 = 5.
  // The ids run on across invocations, so d.sv is unit 4.
  ASSERT_EQ(w.units.size(), 5u);
  for (UnitId id = 1; id < 5; ++id) {
    EXPECT_EQ(unit(w, id).id, id);
    EXPECT_EQ(unit(w, id).kind, UnitKind::Build);
  }
  EXPECT_EQ(*unit(w, 1).root_path, a);
  EXPECT_EQ(*unit(w, 3).root_path, c);
  EXPECT_EQ(unit(w, 3).invocation, 0);
  EXPECT_EQ(unit(w, 4).invocation, 1);
  EXPECT_TRUE(uses_defined(unit(w, 3), "FROM_B"));
  EXPECT_FALSE(uses_defined(unit(w, 4), "FROM_B"));
  // Each unit starts from the table the one before it left.
  EXPECT_EQ(unit(w, 3).incoming_macros.root, unit(w, 2).outgoing_macros.root);
  // The first unit of an invocation starts from that invocation's define table itself. Comparing
  // the roots asks for the same table, not for one with equal contents.
  EXPECT_EQ(unit(w, 1).incoming_macros.root, w.project->define_tables[0].root);
  EXPECT_EQ(unit(w, 4).incoming_macros.root, w.project->define_tables[1].root);
  // This is the table a further unit of the invocation would start from: after c.sv, invocation 0
  // still has the FROM_B that b.sv defined, while invocation 1 has not seen it.
  EXPECT_TRUE(macro_table::get(next_unit_macros(w, 0), "FROM_B"));
  EXPECT_FALSE(macro_table::get(next_unit_macros(w, 1), "FROM_B"));
  // There is no invocation 5, and the answer is an empty table instead of a failure.
  EXPECT_EQ(next_unit_macros(w, 5).size, 0u);
  EXPECT_EQ(w.indexes->design_elements.at(SmallStr("c")).front().unit, 3u);
  EXPECT_EQ(compiled_files(w).size(), 4u);
  EXPECT_EQ(statistics(w).top_files, 4u);
}

TEST_F(BuildFixture, RepeatedFileMakesConsecutiveUnitsAndSameFileInTwoInvocationsTwoUnits) {
  // The text shows whether SEEN was defined on entry. Unit 1 defines it and declares first, unit 2
  // inherits it and takes the `else branch, and unit 3 opens the second invocation, where SEEN is
  // unknown again.
  auto a = add("/ws/a.sv", "`ifndef SEEN\n`define SEEN\nmodule first; endmodule\n`else\nmodule again; endmodule\n`endif\n");
  World w = run({invocation({a, a}), invocation({a})});
  ASSERT_EQ(w.units.size(), 4u);
  // The item at index 0 is there even for an empty file, so the first declaration of the text is
  // at index 1.
  auto module_of = [&](UnitId id) { return std::string(unit(w, id).ast->items.at(1).name.view()); };
  EXPECT_EQ(module_of(1), "first");
  EXPECT_EQ(module_of(2), "again");
  EXPECT_EQ(module_of(3), "first");
  EXPECT_EQ(units_reading_file(w, unit(w, 1).root), (std::vector<UnitId>{1, 2, 3}));
}

TEST_F(BuildFixture, InnermostScopeAroundLeftOutCodeIsMarkedForTheChecks) {
  auto a = add("/ws/a.sv",
               "module top;\n`ifdef GONE\n  wire w;\n`endif\nendmodule\n"
               "module calm;\n  function void f();\n`ifdef GONE\n    int i;\n`endif\n  endfunction\nendmodule\n"
               "module plain;\nendmodule\n");
  World w = run({invocation({a})});
  // GONE is undefined, so both regions are left out. The first lies directly in top; the second
  // lies in f, which takes the mark in place of calm around it; plain has no such region. The
  // names come in the order of the item table.
  std::vector<std::string> marked;
  for (const auto& it : unit(w, 1).ast->items)
    if (it.flags & ast::ItemFlags::kSkipChecks) marked.emplace_back(it.name.view());
  EXPECT_EQ(marked, (std::vector<std::string>{"top", "f"}));
}

TEST_F(BuildFixture, MarkedScopeIsTheShortestSubroutineOrClassAroundTheRegion) {
  // The left-out code inside the task marks the task, not its class. The
  // region before the second class (its other header) lies in no item.
  auto a = add("/ws/agent_pkg.sv",
               "package agent_pkg;\n"
               "  class bus_monitor extends base_monitor;\n"
               "    int seen;\n"
               "    task run_phase(uvm_phase phase);\n"
               "`ifdef BUS_TRACE\n"
               "      $display(\"trace\");\n"
               "`endif\n"
               "    endtask\n"
               "  endclass\n"
               "endpackage\n"
               "`ifdef OLD_BASE\n"
               "class bus_scoreboard extends old_base;\n"
               "`else\n"
               "class bus_scoreboard extends base_scoreboard;\n"
               "`endif\n"
               "  int matched;\n"
               "endclass\n");
  World w = run({invocation({a})});
  std::vector<std::string> marked;
  for (const auto& it : unit(w, 1).ast->items)
    if (it.flags & ast::ItemFlags::kSkipChecks) marked.emplace_back(it.name.view());
  // The package, the class and the task all enclose the first region, but only the task, the
  // shortest of them, is marked.
  EXPECT_EQ(marked, std::vector<std::string>{"run_phase"});
}

TEST_F(BuildFixture, SourceVersionsComeFromTheOverlayOnlyForTheTextObjectItHolds) {
  auto a = add("/ws/a.sv", "module a; endmodule\n");
  World w = run({invocation({a})});
  const FileId file = unit(w, 1).root;
  // Preprocesses from the store alone and hands the overlay only to build_unit. The text read is
  // therefore the same in all three cases, and just the recorded version can differ.
  const auto rebuilt = [&](const vfs::TextOverlay& overlay) {
    auto pre = preproc::preprocess(*store, w.project->settings[0], file, MacroTable{});
    return build_unit(*store, &overlay, 1, file, UnitKind::Build, 0, std::move(pre), MacroTable{});
  };
  // The text object the store holds now, which is the one the preprocessor reads; the overlay
  // below has to share exactly this object.
  const vfs::SharedText read = store->text_and_tokens(file)->text;
  vfs::TextOverlay same;
  // Version 7 differs from the store's version 1, so the value found in the unit shows which of
  // the two it was taken from.
  same.texts[file] = {read, 7};
  EXPECT_EQ(rebuilt(same).sources->at(file)->version, 7);
  // Equal content in another object is another text: no version.
  vfs::TextOverlay equal;
  equal.texts[file] = {text(*read), 7};
  EXPECT_EQ(rebuilt(equal).sources->at(file)->version, std::nullopt);
  // A file the overlay does not hold has no version either.
  EXPECT_EQ(rebuilt(vfs::TextOverlay{}).sources->at(file)->version, std::nullopt);
}

// A file's reference sites and named items come out as a full sort orders
// them, also where references were written out of place (a macro that uses
// its arguments in the other order).
TEST_F(BuildFixture, ReferenceSitesAndNamedItemsAreInFullSortOrder) {
  auto a = add("/ws/fifo_pkg.sv",
               "`define FIFO_ASSIGN(src, dst) dst = src;\n"
               "package fifo_pkg;\n"
               "  typedef logic [7:0] byte_t;\n"
               "  localparam int DefaultDepth = 4;\n"
               "  class fifo #(type T = byte_t, int DEPTH = DefaultDepth);\n"
               "    T items[$];\n"
               "    function automatic fifo #(T, DEPTH) clone_with(int unsigned extra = DEPTH + 1);\n"
               "      clone_with = new();\n"
               "    endfunction\n"
               "    function T pop();\n"
               "      T head;\n"
               "      `FIFO_ASSIGN(items[0], head)\n"
               "      return items.pop_front();\n"
               "    endfunction\n"
               "  endclass\n"
               "  class wide_fifo extends fifo #(logic [15:0], 2 * DefaultDepth);\n"
               "    virtual function fifo #(logic [15:0], 2 * DefaultDepth) copy(fifo #(byte_t, 1) other);\n"
               "      return null;\n"
               "    endfunction\n"
               "    extern function byte_t peek(int at = DefaultDepth - 1);\n"
               "  endclass\n"
               "  function byte_t wide_fifo::peek(int at = DefaultDepth - 1);\n"
               "    return byte_t'(at);\n"
               "  endfunction\n"
               "endpackage\n");
  World w = run({invocation({a})});
  const Unit& u = unit(w, 1);
  const FileIndex& fi = u.file_index->at(u.root);

  // Reference and segment break ties between sites with the same span. Without them, equal spans
  // could stand in either order and the comparison of the whole lists would not be fixed.
  const auto site_less = [](const RefSite& x, const RefSite& y) {
    return std::tuple(x.start, x.end(), x.reference, x.segment()) <
           std::tuple(y.start, y.end(), y.reference, y.segment());
  };
  std::vector<RefSite> written;  // in the order of the reference table
  for (std::uint32_t r = 0; r < u.ast->references.size(); ++r) {
    const auto& segments = u.ast->references[r].segments;
    // Keeps the segments a file position can be given for: those not made by a macro body and
    // standing in the root file. The site list is expected to hold the same selection.
    for (std::size_t s = 0; s < segments.size(); ++s)
      if (!segments[s].from_macro && segments[s].span.file == u.root)
        written.push_back(RefSite{segments[s].span, r, static_cast<std::uint16_t>(s)});
  }
  // Guards the test itself. FIFO_ASSIGN puts dst before src, so head is referenced before items[0]
  // although it stands after it in the file. If the table were already in order, the comparison
  // below could not tell a sorted list from an unsorted one.
  ASSERT_FALSE(std::is_sorted(written.begin(), written.end(), site_less)) << "nothing here is written out of place";
  std::sort(written.begin(), written.end(), site_less);
  EXPECT_EQ(fi.sites.list(), written);

  // Sorts a copy by the start of the name, then by item id, and expects no change. The id settles
  // the order of items whose names start at the same place.
  std::vector<ast::ItemId> named(fi.named);
  std::sort(named.begin(), named.end(), [&](ast::ItemId x, ast::ItemId y) {
    return std::pair(u.ast->items[x].name_span.start, x) < std::pair(u.ast->items[y].name_span.start, y);
  });
  EXPECT_EQ(fi.named, named);
}

TEST_F(BuildFixture, UnitIndexesAndSourcesFollowWhatWasRead) {
  auto h = add("/ws/defs.svh", "`define NAME sig_from_macro\n");
  auto a = add("/ws/a.sv",
               "`include \"defs.svh\"\nmodule a;\n  logic x, y;\n  assign x = y;\n  assign x = `NAME;\nendmodule\n");
  World w = run({invocation({a})});
  const Unit& u = unit(w, 1);
  const FileId fa = u.root;
  const FileId fh = *store->lookup(h);
  // The root comes first, then the header it includes. The header was added to the store first and
  // has the lower id, so this is the order of reading, not of ids.
  EXPECT_EQ(u.read_files, (std::vector<FileId>{fa, fh}));
  EXPECT_EQ(units_reading_file(w, fh), (std::vector<UnitId>{1}));
  ASSERT_TRUE(u.sources->contains(fh));
  EXPECT_EQ(u.sources->at(fa)->version, 1);
  // The same text object as the store's.
  EXPECT_EQ(source_file(w, fa)->text, store->text_and_tokens(fa)->text);
  // While the store still holds the unit's text object, the snapshot hands out the store's token
  // list itself, compared here by pointer.
  EXPECT_EQ(file_tokens(w, fa), store->text_and_tokens(fa)->tokens);

  // The macro-made name is a name use, but stands at no file position.
  const NameUses& uses = name_uses(u);
  ASSERT_TRUE(uses.contains(SmallStr("sig_from_macro")));
  ASSERT_TRUE(uses.contains(SmallStr("y")));
  // Every segment of the table is listed once, under its own text, in
  // reference then segment order; a copy of the unit shares the list.
  std::size_t listed = 0;
  for (const auto& [name, list] : uses) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(u.ast->references[list[i].reference].segments[list[i].segment].text, name);
      if (i > 0) {
        // Strictly less, so the check also rules out the same segment being listed twice under one
        // name.
        EXPECT_LT(std::pair(list[i - 1].reference, list[i - 1].segment), std::pair(list[i].reference, list[i].segment));
      }
    }
    listed += list.size();
  }
  std::size_t segments = 0;
  for (const ast::ReferencePath& row : u.ast->references) segments += row.segments.size();
  // The loop above shows that what is listed is right; equal totals show that no segment is left
  // out.
  EXPECT_EQ(listed, segments);
  const Unit copy = u;
  // Compares addresses: the copy must point at the list already made, not at an equal one of its
  // own.
  EXPECT_EQ(&name_uses(copy), &uses);
  const FileIndex& fi = u.file_index->at(fa);
  for (const RefSite& site : fi.sites) {
    const auto& seg = u.ast->references[site.reference].segments[site.segment()];
    EXPECT_FALSE(seg.from_macro);
    // The name comes from the body of NAME, and the text at the place of use reads `NAME. A site
    // there would make a search or rename act on the wrong characters.
    EXPECT_NE(seg.text, "sig_from_macro");
  }
  EXPECT_TRUE(std::is_sorted(fi.sites.begin(), fi.sites.end(), [](const RefSite& x, const RefSite& y) {
    return x.start < y.start;
  }));
  std::vector<std::string> named;
  for (ast::ItemId id : fi.named) named.emplace_back(u.ast->items[id].name.view());
  // x and y share one declaration but are two named items; the order is that of their names in the
  // file.
  EXPECT_EQ(named, (std::vector<std::string>{"a", "x", "y"}));
  ASSERT_FALSE(fi.scopes.empty());
  EXPECT_EQ(u.ast->items[fi.scopes[0]].kind, ast::ItemKind::Module);

  // A later edit: the snapshot keeps its own text; its tokens are lexed anew.
  store->set_text(a, text("module changed; endmodule\n"), 2);
  auto tokens = file_tokens(w, fa);
  ASSERT_TRUE(tokens);
  ASSERT_GE(tokens->size(), 4u);
  // In the old text the tokens are `include, "defs.svh", module, a, so the name stands at index 3.
  // The edited text has it at index 1 and reads changed, so the check tells the two apart.
  EXPECT_EQ(tokens->at(3).view(), "a");
  EXPECT_EQ(source_file(w, fa)->version, 1);
}

TEST_F(BuildFixture, MissingFileStillMakesItsUnit) {
  auto b = add("/ws/b.sv", "module b; endmodule\n");
  World w = run({invocation({"/ws/none.sv", b})});
  ASSERT_EQ(w.units.size(), 3u);
  // The missing file keeps its place in the numbering, so b.sv is unit 2 and not unit 1.
  EXPECT_EQ(*unit(w, 1).root_path, "/ws/none.sv");
  // The empty text still yields the one item that stands before any declaration; this is why b is
  // found at index 1 below.
  EXPECT_EQ(unit(w, 1).ast->items.size(), 1u);
  auto source = source_file(w, unit(w, 1).root);
  ASSERT_TRUE(source);
  EXPECT_TRUE(source->text->empty());
  EXPECT_EQ(unit(w, 2).ast->items.at(1).name, "b");
}

TEST(WorldBuildDisk, IncludeFoldersAndFilesAreReadFromDisk) {
  const std::string root = std::string(ZANDREL_FIXTURES) + "/world/chain";
  BuildInvocation inv = invocation({root + "/rtl/top.sv", root + "/rtl/user.sv"});
  // The inc folder is listed twice in two written forms, with and without the final slash, and
  // this must not cause a problem in either unit.
  inv.include_dirs = {root + "/inc", root + "/inc/", root + "/rtl"};
  auto store = std::make_shared<vfs::Vfs>();
  World w = build_uncancellable(store, loaded(root, {inv}));
  ASSERT_EQ(w.units.size(), 3u);
  for (UnitId id : {1u, 2u}) EXPECT_TRUE(unit(w, id).problems.empty()) << id;
  // The include folder was listed once into the store's cache.
  EXPECT_TRUE(store->cached_listing(root + "/inc"));
  EXPECT_TRUE(uses_defined(unit(w, 2), "BUS_WIDTH"));
  const auto& pkgs = w.indexes->packages;
  ASSERT_TRUE(pkgs.contains(SmallStr("bus_pkg")));
  EXPECT_EQ(w.indexes->unit_imports.size(), 1u);
  EXPECT_EQ(w.indexes->unit_imports[0].package, "bus_pkg");
  EXPECT_EQ(w.indexes->unit_imports[0].unit, 2u);
  EXPECT_FALSE(w.indexes->unit_imports[0].member);
}

TEST(WorldBuildDisk, TokenListsOfFilesOnlySmallUnitsReadAreReleased) {
  TempDir t;
  t.file("inc/shared.svh", "`define SHARED 1\n");
  t.file("inc/only_a.svh", "`define ONLY_A 2\n");
  t.file("inc/only_big.svh", "`define ONLY_BIG 3\n");
  const std::string a = t.file("a.sv", "`include \"shared.svh\"\n`include \"only_a.svh\"\nmodule a; endmodule\n");
  const std::string b = t.file("b.sv", "`include \"shared.svh\"\nmodule b; localparam P = `SHARED; endmodule\n");
  std::string big_text = "`include \"only_big.svh\"\nmodule big;\n";
  // 6000 declarations make this unit large enough for its token lists to be kept, in contrast to
  // the small units around it.
  for (int i = 0; i < 6000; ++i) big_text += "  wire w" + std::to_string(i) + ";\n";
  const std::string big = t.file("big.sv", big_text + "endmodule\n");
  const std::string open = t.file("open.sv", "module o; endmodule\n");
  auto store = std::make_shared<vfs::Vfs>();
  // The editor text differs from the disk text on purpose: it includes only_a.svh, which gives
  // that header a second reader after a.sv.
  store->set_text(open, text("`include \"only_a.svh\"\nmodule o; endmodule\n"), 1);
  // The order matters. a.sv reads both small headers first, b.sv comes back to shared.svh, and
  // open.sv comes back to only_a.svh, so a list can be released and then needed again.
  BuildInvocation inv = invocation({a, big, b, open});
  inv.include_dirs = {t / "inc"};
  World w = build_uncancellable(store, loaded(t.path(), {inv}));

  // Looks at the store's entry instead of asking for tokens, since asking would lex the file again
  // and hide that its list had been released. The path must already be known to the store, because
  // the lookup is not checked.
  const auto lexed = [&](const std::string& path) { return store->entry(*store->lookup(path))->lexed.has_value(); };
  // Read by one small unit: released. The shared header was released after
  // `a`, lexed again for `b` and kept; `only_a` came back for the open file.
  EXPECT_FALSE(lexed(a));
  EXPECT_FALSE(lexed(b));
  EXPECT_TRUE(lexed(t / "inc/shared.svh"));
  EXPECT_TRUE(lexed(t / "inc/only_a.svh"));
  // A large unit keeps its files' lists for an edit; an open file keeps its own.
  EXPECT_TRUE(lexed(big));
  EXPECT_TRUE(lexed(t / "inc/only_big.svh"));
  EXPECT_TRUE(lexed(open));

  // The units read what they would have read with every list kept.
  EXPECT_TRUE(uses_defined(unit(w, 3), "SHARED"));
  EXPECT_TRUE(unit(w, 3).problems.empty());
  // A released file's tokens are lexed again on demand.
  const FileId fa = *store->lookup(a);
  EXPECT_EQ(*file_tokens(w, fa), lexer::lex(*source_file(w, fa)->text, fa));
}

TEST(WorldBuildDisk, BuildThatNoEditFollowsKeepsNoTokenListsNorResumeLogs) {
  TempDir t;
  t.file("inc/only_big.svh", "`define ONLY_BIG 3\n");
  const std::string small = t.file("small.sv", "module small; endmodule\n");
  std::string big_text = "`include \"only_big.svh\"\n";
  // Four modules of 1500 wires give the unit 6000 declarations, the same number as in the test
  // above, but spread over several modules.
  for (int m = 0; m < 4; ++m) {
    big_text += "module big" + std::to_string(m) + ";\n";
    for (int i = 0; i < 1500; ++i) big_text += "  wire w" + std::to_string(i) + ";\n";
    big_text += "endmodule\n";
  }
  const std::string big = t.file("big.sv", big_text);
  const std::string open = t.file("open.sv", "module o; endmodule\n");
  BuildInvocation inv = invocation({small, big, open});
  inv.include_dirs = {t / "inc"};

  // Keeps the store next to its world, because whether a token list was released can be seen only
  // in the store.
  struct Built {
    std::shared_ptr<vfs::Vfs> store;
    World world;
  };
  const auto build_with = [&](bool edits_follow) {
    // Each build gets its own store; in a shared one, lists kept by the first build would look as
    // if the second had kept them.
    auto store = std::make_shared<vfs::Vfs>();
    store->set_text(open, text("module o; endmodule\n"), 1);
    World w = build_uncancellable(store, loaded(t.path(), {inv}), BuildSettings{.edits_follow = edits_follow});
    return Built{std::move(store), std::move(w)};
  };
  const Built edited = build_with(true);
  const Built read_only = build_with(false);
  const auto lexed = [](const Built& b, const std::string& path) {
    return b.store->entry(*b.store->lookup(path))->lexed.has_value();
  };

  // Edits follow: the large unit keeps its files' lists and its resume log.
  EXPECT_TRUE(lexed(edited, big));
  EXPECT_TRUE(lexed(edited, t / "inc/only_big.svh"));
  // Unit 2 is big.sv, the second file of the invocation.
  EXPECT_NE(unit(edited.world, 2).resume, nullptr);
  // No edit follows: every closed file's list is let go, no unit keeps a log;
  // the open file keeps its own list.
  EXPECT_FALSE(lexed(read_only, big));
  EXPECT_FALSE(lexed(read_only, t / "inc/only_big.svh"));
  EXPECT_FALSE(lexed(read_only, small));
  EXPECT_TRUE(lexed(read_only, open));
  // Has to be an ASSERT: the loop below uses the ids of one world to index the other.
  ASSERT_EQ(read_only.world.units.size(), edited.world.units.size());
  for (UnitId id = 1; id < read_only.world.units.size(); ++id) {  // unit 0 is the built-in file
    EXPECT_EQ(unit(read_only.world, id).resume, nullptr) << id;
    // The trees are the same either way.
    std::string difference;
    EXPECT_TRUE(parser::same_tables(*unit(edited.world, id).ast, *unit(read_only.world, id).ast, &difference))
        << id << ": " << difference;
  }
  // A released list is lexed again on demand.
  const FileId fb = *read_only.store->lookup(big);
  // The expected tokens come from the string the file was written from, so this also shows that
  // the text itself is still available after the release.
  EXPECT_EQ(*file_tokens(read_only.world, fb), lexer::lex(big_text, fb));
}

TEST_F(BuildFixture, CancelBeforeReadingYieldsNothing) {
  auto a = add("/ws/a.sv", "module a; endmodule\n");
  progress->cancelled = true;
  EXPECT_FALSE(build(store, loaded("/ws", {invocation({a})}), progress));
  // The build gave up in the first phase and did not enter preprocessing.
  EXPECT_EQ(progress->phase.load(), static_cast<std::uint8_t>(BuildPhase::Reading));
  EXPECT_EQ(progress->done.load(), 1u);  // counted, though skipped
  // A fresh, uncancelled progress record builds the same project.
  EXPECT_EQ(build_uncancellable(store, loaded("/ws", {invocation({a})})).units.size(), 2u);
}

TEST(WorldBuildCancel, CancellingDuringPreprocessingYieldsNothingAndKeepsFilesCached) {
  // The header is first read while the first unit is preprocessed; its token
  // cache is relexed then, and the relex hook cancels the build at that moment.
  auto progress = std::make_shared<project::BuildProgress>();
  vfs::Vfs::Options options;
  options.check_relex = false;
  // Lexes the whole new text, so the tokens returned are correct and the only side effect is the
  // cancellation. The hook captures progress by reference and runs while build() is using the same
  // record.
  options.relex = [&](std::string_view, std::span<const lexer::Token>, std::string_view now, FileId file) {
    progress->cancelled = true;
    return lexer::lex(now, file);
  };
  auto store = std::make_shared<vfs::Vfs>(options);
  // The padding brings the header up to the size from which the store calls the relex hook instead
  // of lexing afresh; with a short header the build would not be cancelled.
  const std::string filler(vfs::kRelexThreshold, ' ');
  const FileId header = store->set_text("/ws/big.svh", text(filler + "`define OLD\n"), 1);
  // Fills the token cache for the first text. Without old tokens there would be nothing to relex
  // when the second text is read, and the hook would not run.
  ASSERT_TRUE(store->text_and_tokens(header));
  // Makes the cached tokens stale but does not read them. The next read comes from the `include in
  // a.sv during the build, and that is the moment the hook sets the flag.
  store->set_text("/ws/big.svh", text(filler + "`define NEW\n"), 2);
  std::vector<std::string> files = {"/ws/a.sv", "/ws/b.sv", "/ws/c.sv"};
  store->set_text(files[0], text("`include \"big.svh\"\nmodule a; endmodule\n"), 1);
  store->set_text(files[1], text("module b; endmodule\n"), 1);
  store->set_text(files[2], text("module c; endmodule\n"), 1);

  EXPECT_FALSE(build(store, loaded("/ws", {invocation(files)}), progress));
  EXPECT_EQ(progress->phase.load(), static_cast<std::uint8_t>(BuildPhase::Preprocessing));
  EXPECT_EQ(progress->total.load(), 3u);
  // a.sv, whose preprocessing hit the cancellation, is counted as done; b.sv and c.sv are not
  // reached, so the count stays at 1 of 3.
  EXPECT_EQ(progress->done.load(), 1u);
  for (const auto& f : files) {
    auto e = store->entry(*store->lookup(f));
    ASSERT_TRUE(e);
    // The tokens made in the reading phase stay in the store, so a build started after the
    // cancelled one need not lex these files again.
    EXPECT_TRUE(e->lexed) << f;
  }
}

// A readable digest of everything the build decides, for comparing builds.
std::string digest(const World& w) {
  std::string out;
  for (const auto& slot : w.units) {
    // Assumes that no slot is empty. That holds for a fresh build; a world from which ad-hoc units
    // were removed has null slots and must not be passed here.
    const Unit& u = *slot;
    out += fmt::format("unit {} {} {} {}\n", u.id, *u.root_path, u.invocation, static_cast<int>(u.kind));
    for (const auto& it : u.ast->items)
      out += fmt::format(" i {} {} {} {}-{}\n", static_cast<int>(it.kind), it.name.view(), it.parent, it.span.start,
                         it.span.end);
    for (const auto& r : u.ast->references) out += fmt::format(" r {}\n", r.segments.front().text.view());
    for (const auto& p : u.ast->problems) out += " sp " + p.message + "\n";
    for (const auto& p : u.problems) out += " pp " + p.message + "\n";
    for (FileId f : u.read_files) out += fmt::format(" f {}\n", f);
    std::vector<FileId> files;
    for (const auto& [f, idx] : *u.file_index) files.push_back(f);
    std::sort(files.begin(), files.end());
    for (FileId f : files) {
      const FileIndex& idx = u.file_index->at(f);
      out += fmt::format(" fi {} {} {} {}\n", f, idx.sites.size(), idx.named.size(), idx.scopes.size());
    }
  }
  // Sorts the lines by name, since the order of the map is not part of the result. The references
  // within a line keep their order, so an index filled in an order that depends on threads shows
  // up as a difference.
  auto dump = [&](const char* what, const ItemRefMap& map) {
    std::vector<std::string> lines;
    for (const auto& [name, refs] : map) {
      std::string l = fmt::format("{} {}:", what, name.view());
      for (const auto& r : refs) l += fmt::format(" {}/{}", r.unit, r.item);
      lines.push_back(l);
    }
    std::sort(lines.begin(), lines.end());
    for (auto& l : lines) out += l + "\n";
  };
  dump("pkg", w.indexes->packages);
  dump("de", w.indexes->design_elements);
  dump("usn", w.indexes->unit_scope_names);
  std::vector<std::string> macros;
  // Records just the number of definitions per macro name, not their order or contents.
  for (const auto& [name, defs] : w.indexes->macros) macros.push_back(fmt::format("m {} {}", name.view(), defs.size()));
  std::sort(macros.begin(), macros.end());
  for (auto& l : macros) out += l + "\n";
  return out;
}

TEST(WorldBuildThreads, SameWorldWithOneTwoAndEightThreads) {
  TempDir t;
  std::vector<std::string> first, second;
  t.file("inc/common.svh", "`define WIDTH 8\ntypedef logic [`WIDTH-1:0] word_t;\n");
  // Even files go to the first invocation and odd ones to the second, 12 each. All of them declare
  // a module named fifo, so the index entry for that name holds 24 references whose order can be
  // compared.
  for (int i = 0; i < 24; ++i) {
    const std::string n = std::to_string(i);
    std::string body = "`include \"common.svh\"\n";
    if (i % 3 == 0) body += "`define LOCAL_" + n + " " + n + "\n";
    body += "package p" + n + ";\n  typedef enum {A" + n + ", B" + n + "} e" + n + "_t;\nendpackage\n";
    body += "module fifo;\n  logic [`WIDTH-1:0] d" + n + ";\nendmodule\n";
    body += "module top" + n + ";\n  fifo u();\n  wire w = p" + n + "::A" + n + ";\n";
    // File 1 uses LOCAL_0, which file 0 defines, but the two are in different invocations, so the
    // macro is unknown there. The same holds for 4, 7 and so on, and the resulting problems are
    // part of the digest.
    if (i > 0 && (i - 1) % 3 == 0) body += "  localparam L = `LOCAL_" + std::to_string(i - 1) + ";\n";
    // Broken syntax in all files makes the parser report problems, so their texts and order are
    // compared as well.
    body += "  broken syntax here (\nendmodule\n";
    (i % 2 ? second : first).push_back(t.file("src/f" + n + ".sv", body));
  }
  BuildInvocation a = invocation(first), b = invocation(second);
  a.include_dirs = b.include_dirs = {t / "inc"};
  auto lp = loaded(t.path(), {a, b});
  auto build_with = [&](int threads) {
    // The arena limits how many threads take part in the parallel work started inside execute(). A
    // new store for each run means that file ids are given out again and could differ if they
    // depended on timing.
    tbb::task_arena arena(threads);
    std::optional<World> w;
    arena.execute([&] { w = build(std::make_shared<vfs::Vfs>(), lp, std::make_shared<project::BuildProgress>()); });
    return digest(*w);
  };
  const std::string one = build_with(1);
  // Makes sure the digest has real content; two empty digests would also be equal.
  EXPECT_NE(one.find("de fifo:"), std::string::npos);
  EXPECT_EQ(build_with(2), one);
  EXPECT_EQ(build_with(8), one);
  // Runs eight threads a second time, because a result that depends on timing need not show in a
  // single run.
  EXPECT_EQ(build_with(8), one);
}



TEST(WorldBuildDisk, ANetlistThatNoEditFollowsIsParsedInBlocksToTheSameTree) {
  // A flat netlist after its `timescale line: a build that no edit follows
  // parses it over blocks of its tokens, lexed again from the text; one
  // that edits follow over its token list.
  TempDir t;
  std::string text = "`timescale 1ns/1ps\nmodule top (y);\n  output y;\n";
  // Each round adds one wire and one instance. The wire names are escaped identifiers, which end
  // only at white space, so the blank before the semicolon or bracket belongs to the syntax.
  for (int i = 0; i < 300; ++i)
    text += "  wire \\n" + std::to_string(i) + " ;\n  (* keep *) BUF u" + std::to_string(i) + " (.A(\\n" +
            std::to_string(i) + " ), .Y(y));\n";
  text += "endmodule\nmodule BUF (A, Y);\n  input A;\n  output Y;\n  assign Y = A;\nendmodule\n";
  const std::string netlist = t.file("netlist.v", text);
  const auto build_with = [&](bool edits_follow) {
    return build_uncancellable(std::make_shared<vfs::Vfs>(), loaded(t.path(), {invocation({netlist})}),
                               BuildSettings{.edits_follow = edits_follow});
  };
  // Without an edit to follow, its tokens after the `timescale line are
  // planned into blocks: its whole token list is never made.
  const auto planned = [&](const zandrel::testing::LogCapture& logs) { return logs.matching(netlist + ": ").size(); };
  // Optional, so that the world can be made inside the block below and still be compared after it.
  std::optional<World> edited;
  {
    // The block ends this capture before the next one starts, so the messages of the two builds
    // are counted apart.
    zandrel::testing::LogCapture logs;
    edited = build_with(true);
    EXPECT_EQ(planned(logs), 0u);
  }
  zandrel::testing::LogCapture logs;
  const World read_only = build_with(false);
  // One message naming the file shows that the block path was really taken. Without this check the
  // trees could match simply because both builds parsed in the same way.
  EXPECT_EQ(planned(logs), 1u);
  std::string difference;
  EXPECT_TRUE(parser::same_tables(*unit(*edited, 1).ast, *unit(read_only, 1).ast, &difference)) << difference;
  // 300 wires and 300 instances are 600 items; the modules and ports bring the count above that,
  // so the parse did not stop early.
  EXPECT_GT(unit(read_only, 1).ast->items.size(), 600u);
  EXPECT_TRUE(ast::same_name_tables(*unit(read_only, 1).ast, *unit(*edited, 1).ast));
  EXPECT_EQ(unit(read_only, 1).problems.size(), unit(*edited, 1).problems.size());
}

// A build that no edit follows (`check`) lists the reference sites of a
// unit's files only when one of its lists is first read: the problems of a
// unit of one file do not need them. Once read, from several threads at once,
// every list is the one a build that edits follow makes at once, for a unit
// of several files (a package that includes class files) and for a large one
// whose sites are listed in ranges on several threads.
TEST(WorldBuildDisk, ABuildNoEditFollowsListsSitesWhenFirstReadAsTheOtherBuildDoes) {
  TempDir t;
  t.file("inc/item_a.svh", "class item_a; int a; function int get(); return a; endfunction endclass\n");
  t.file("inc/item_b.svh", "class item_b extends item_a; function int twice(); return get() + a; endfunction endclass\n");
  const std::string pkg =
      t.file("pkg.sv", "package pkg;\n`include \"item_a.svh\"\n`include \"item_b.svh\"\n  item_b b;\nendpackage\n");
  std::string big = "module cells;\n  wire n0;\n";
  // An instance names BUF and two nets. Counted as one reference each, 23000 instances give 69000,
  // which is above the 65536 by which the test picks out this unit below.
  for (int i = 0; i < 23000; ++i)
    big += "  wire n" + std::to_string(i + 1) + ";\n  BUF u" + std::to_string(i) + " (.A(n" + std::to_string(i) +
           "), .Y(n" + std::to_string(i + 1) + "));\n";
  big += "  assign n0 = undeclared_net;\nendmodule\nmodule BUF (input A, output Y);\n  assign Y = A;\nendmodule\n";
  const std::string cells = t.file("cells.sv", big);
  BuildInvocation inv = invocation({pkg, cells});
  inv.include_dirs = {t / "inc"};
  const auto build_with = [&](bool edits_follow) {
    return build_uncancellable(std::make_shared<vfs::Vfs>(), loaded(t.path(), {inv}),
                               BuildSettings{.edits_follow = edits_follow});
  };
  const World edited = build_with(true);
  const World read_only = build_with(false);
  ASSERT_EQ(edited.units.size(), read_only.units.size());
  // Skips empty slots and units without a file index, then visits the files of the remaining units
  // one by one.
  const auto every_entry = [](const World& w, auto&& visit) {
    for (const auto& u : w.units)
      if (u && u->file_index)
        for (const auto& [file, index] : *u->file_index) visit(*u, file, index);
  };
  std::size_t entries = 0;
  every_entry(edited, [&](const Unit&, FileId, const FileIndex& index) { EXPECT_TRUE(index.sites.made()); });
  // (The built-in package's unit is made as in any build.)
  every_entry(read_only, [&](const Unit& u, FileId, const FileIndex& index) {
    if (u.kind != UnitKind::Build) return;
    EXPECT_FALSE(index.sites.made());
    ++entries;
  });
  EXPECT_GE(entries, 4u);  // the package, its two class files, the cells

  // The problems of the cells' unit of one file leave its lists unmade.
  const Unit* cells_unit = nullptr;
  // Finds the unit by its shape, one file and more than 65536 references, so the test also fails
  // if the netlist becomes too small to count as large.
  for (const auto& u : read_only.units)
    if (u && u->file_index && u->file_index->size() == 1 && u->ast->references.size() > (std::size_t{1} << 16)) cells_unit = u.get();
  ASSERT_NE(cells_unit, nullptr);
  const FileId cells_file = cells_unit->file_index->begin()->first;
  const std::vector<Problem> problems = diagnostics::file_problems(read_only, cells_file, false);
  EXPECT_EQ(problems, diagnostics::file_problems(edited, cells_file, false));
  EXPECT_TRUE(std::any_of(problems.begin(), problems.end(),
                          [](const Problem& p) { return p.message.find("undeclared_net") != std::string::npos; }));
  // Has to stand before the reads below, which make the lists. Finding the undeclared net must
  // have worked without them.
  EXPECT_FALSE(cells_unit->file_index->begin()->second.sites.made());

  // First reads on several threads at once.
  std::vector<const FileIndex*> indexes;
  // Collects the addresses first, so that the threads start with the reads themselves. read_only
  // is const and outlives the threads, so the pointers stay valid.
  every_entry(read_only, [&](const Unit&, FileId, const FileIndex& index) { indexes.push_back(&index); });
  std::vector<std::size_t> sizes(indexes.size());
  {
    std::vector<std::thread> readers;
    // One thread per file entry. The package and its two class files belong to one unit, so three
    // of the threads can ask for the first listing of the same unit together. Each writes only its
    // own element of sizes, which needs no lock.
    for (std::size_t i = 0; i < indexes.size(); ++i)
      readers.emplace_back([&, i] { sizes[i] = indexes[i]->sites.size(); });
    // All threads have to be joined before sizes is read and before indexes goes out of use.
    for (std::thread& r : readers) r.join();
  }
  // Reads again on one thread: a list seen half made during the race would have given a smaller
  // size then.
  for (std::size_t i = 0; i < indexes.size(); ++i) EXPECT_EQ(sizes[i], indexes[i]->sites.size());
  for (std::size_t u = 0; u < edited.units.size(); ++u) {
    if (!edited.units[u] || !edited.units[u]->file_index) continue;
    const FileIndexMap& a = *edited.units[u]->file_index;
    const FileIndexMap& b = *read_only.units[u]->file_index;
    ASSERT_EQ(a.size(), b.size()) << u;
    for (const auto& [file, index] : a) {
      const auto other = b.find(file);
      // Stops here if the file is absent, because the lines below dereference the iterator.
      ASSERT_NE(other, b.end()) << file;
      EXPECT_TRUE(other->second.sites.made());
      EXPECT_FALSE(index.sites.empty()) << file;
      EXPECT_EQ(index.sites.list(), other->second.sites.list()) << file;
    }
  }
}

TEST(WorldBuildDisk, ANetlistThePreprocessorChangesIsNotPlannedAndBuildsTheSame) {
  // The same shape with a macro past the first lines, and with a first line
  // that leaves a macro behind: preprocessed as usual.
  TempDir t;
  std::string body = "module top (y);\n  output y;\n";
  for (int i = 0; i < 200; ++i) body += "  wire \\n" + std::to_string(i) + " ;\n";
  // In the first text the macro definition comes after the `timescale line and is used at the end;
  // in the second it is the first line itself. In both, the tokens to parse cannot be taken
  // straight from the text.
  for (const std::string& text : {"`timescale 1ns/1ps\n`define W 2\n" + body + "  wire [`W:0] z;\nendmodule\n",
                                  "`define W 2\n" + body + "endmodule\n"}) {
    // Both rounds write the same path. The builds use new stores, so the text of the first round
    // is not found again in the second.
    const std::string netlist = t.file("netlist.v", text);
    zandrel::testing::LogCapture logs;
    const World read_only = build_uncancellable(std::make_shared<vfs::Vfs>(), loaded(t.path(), {invocation({netlist})}),
                                                BuildSettings{.edits_follow = false});
    // No message naming the file: the build has to notice the macro and go through the
    // preprocessor, although no edit follows and the file looks like a netlist.
    EXPECT_TRUE(logs.matching(netlist + ": ").empty()) << text.substr(0, 30);
    const World edited = build_uncancellable(std::make_shared<vfs::Vfs>(), loaded(t.path(), {invocation({netlist})}));
    std::string difference;
    EXPECT_TRUE(parser::same_tables(*unit(edited, 1).ast, *unit(read_only, 1).ast, &difference)) << difference;
    EXPECT_TRUE(unit(read_only, 1).problems.empty());
  }
}

}  // namespace
}  // namespace zandrel::world
