/*
 * Checks how a folder of sources becomes a compile list, stage by stage. scan_file sums up one
 * text and scan_job does the same for a file on disk; plan turns the summaries into compile roots
 * in order and include folders; the ignore patterns steer walk, and configure runs the whole chain
 * on a real folder. The scan, pattern and plan tests mostly work on strings, while the configure
 * tests build their folders in a TempDir. Log lines count as results here, so a LogCapture has to
 * exist before the call whose lines it collects.
 */
#include "project/auto.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "project/fs_fixture.h"
#include "support/log_capture.h"

namespace zandrel::autocfg {
namespace {

using testing::LogCapture;
using zandrel::testing::TempDir;
using Strings = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Source-file summary

TEST(ScanFileTest, EmptyTextGivesAnEmptySummary) { EXPECT_EQ(scan_file(""), SourceSummary{}); }

// Backslashes in a path become slashes, so a\b\c.svh is kept as the path a/b/c.svh and the base
// name c.svh. A name without a folder part goes to plain_includes and not to include_paths. Base
// names keep their duplicates, which is why c.svh stands twice, and an include of a macro or of a
// name in angle brackets adds nothing to these lists.
TEST(ScanFileTest, IncludesAreSplitIntoNamesPathsAndPlainNames) {
  auto s = scan_file("`include \"a\\b\\c.svh\"\n`include \"c.svh\"\n`include \"x/y.svh\"\n`include `MAC\n"
                     "`include <sys.svh>\n");
  EXPECT_EQ(s.include_names, (Strings{"c.svh", "c.svh", "y.svh"}));
  EXPECT_EQ(s.include_paths, (Strings{"a/b/c.svh", "x/y.svh"}));
  EXPECT_EQ(s.plain_includes, (Strings{"c.svh"}));
  EXPECT_EQ(s.unconditional_includes, (Strings{"c.svh", "c.svh", "y.svh"}));
}

// A guard is an `ifndef whose block defines the same name. In the third case X is tested but Y is
// defined, so the include stays conditional. In the fourth the outer block is a guard, but the
// `ifdef inside it makes both of its branches conditional.
TEST(ScanFileTest, OnlyIncludeGuardsKeepIncludesUnconditional) {
  struct Case {
    const char* text;
    Strings unconditional;
  };
  const Case cases[] = {
      {"`ifndef X\n`define X\n`include \"y.svh\"\n`endif\n", {"y.svh"}},
      {"`ifdef FOO\n`include \"y.svh\"\n`endif\n`include \"z.svh\"\n", {"z.svh"}},
      {"`ifndef X\n`define Y\n`include \"y.svh\"\n`endif\n", {}},
      {"`ifndef X\n`define X\n`ifdef A\n`include \"y.svh\"\n`else\n`include \"w.svh\"\n`endif\n`endif\n", {}},
      {"`endif\n`endif\n`include \"y.svh\"\n", {"y.svh"}},  // a surplus endif leaves the stack empty
  };
  for (const auto& c : cases) {
    auto s = scan_file(c.text);
    EXPECT_EQ(s.unconditional_includes, c.unconditional) << c.text;
    // Conditional includes are left out of the unconditional list but still stand in
    // include_names. This check tells an include that was seen and judged conditional from one the
    // scan missed, which would give the same empty list.
    EXPECT_FALSE(s.include_names.empty()) << c.text;
  }
}

// Declarations are counted by keyword, while top-level statements depend on the nesting depth, and
// the two can differ. An extern module counts as 1 but opens nothing, so the initial after it is
// at the top. "virtual interface" inside a class and an interface port of a module add to the
// count as well, giving 2, yet the statement after the closing keyword is still found at depth 0.
TEST(ScanFileTest, DesignElementsAndTopLevelStatements) {
  struct Case {
    const char* text;
    bool top_level;
    std::uint64_t declarations;
  };
  const Case cases[] = {
      {"initial $display(1);\n", true, 0},
      {"module m; initial begin end endmodule\n", false, 1},
      {"module m; endmodule\nendmodule\nalways @* x = 1;\n", true, 1},  // surplus endmodule keeps depth 0
      {"extern module e(input a);\ninitial x = 1;\n", true, 1},          // an extern module opens nothing
      {"typedef class c;\ninitial x = 1;\n", true, 1},                   // forward typedef opens nothing
      {"interface class ic; endclass\ninitial x = 1;\n", true, 2},       // "class" opens it, "endclass" closes
      {"class c; virtual interface bus_if vif; endclass\nfinal x = 1;\n", true, 2},
      {"module m(interface p, input a); endmodule\nalways_ff @(posedge c) x <= 1;\n", true, 2},
      {"interface i; endinterface\nalways_comb x = 1;\n", true, 1},
      {"module m; function f; endfunction task t; endtask endmodule\n", false, 3},
      // A macro body that opens a module makes depth unknowable: no top-level statements.
      {"`define M module x;\ninitial y = 1;\n", false, 1},
      {"`define E \\\n  endmodule\ninitial y = 1;\n", false, 0},
      {"`define M(x) x\ninitial y = 1;\n", true, 0},
  };
  for (const auto& c : cases) {
    auto s = scan_file(c.text);
    EXPECT_EQ(s.top_level_statements, c.top_level) << c.text;
    EXPECT_EQ(s.declaration_count, c.declarations) << c.text;
  }
}

// The words automatic and static after "package" are passed over to reach the name. The last
// "package" has no name after it, so it adds to the declaration count but not to the packages.
// Scoped names come from imports, from plain uses and from macro bodies: c stands only inside the
// body of B.
TEST(ScanFileTest, PackagesScopedNamesAndDefines) {
  auto s = scan_file(
      "package automatic p1; endpackage\npackage static p2; endpackage\npackage p3; import q::*; endpackage\n"
      "`define A 1\n`define B(x) c::x\nmodule m; x = cls::y; endmodule\npackage\n");
  EXPECT_EQ(s.packages, (Strings{"p1", "p2", "p3"}));
  EXPECT_EQ(s.scoped_names, (std::set<std::string>{"q", "c", "cls"}));
  EXPECT_EQ(s.define_count, 2u);
  EXPECT_EQ(s.declaration_count, 5u);  // four "package" keywords and a module
}

TEST(ScanJobTest, CancelledOrUnreadableFilesCountAndGiveEmptySummaries) {
  TempDir dir;
  const std::string file = dir.file("a.sv", "package p; endpackage\n");
  project::BuildProgress progress;
  EXPECT_EQ(scan_job(file, progress).second.packages, Strings{"p"});
  EXPECT_EQ(scan_job(dir / "missing.sv", progress).second, SourceSummary{});
  EXPECT_EQ(scan_job(dir.path(), progress).second, SourceSummary{});
  // The same file was read with success above, so its empty summary now comes from the flag alone.
  // The path is still returned, which keeps the result tied to its file.
  progress.cancelled = true;
  auto [path, summary] = scan_job(file, progress);
  EXPECT_EQ(path, file);
  EXPECT_EQ(summary, SourceSummary{});
  // The readable file, the missing one, the folder and the cancelled call each add one. A job that
  // gave up without counting would leave done short of the total for good.
  EXPECT_EQ(progress.done.load(), 4u);
}

// ---------------------------------------------------------------------------
// .gitignore

TEST(GitignoreTest, LinesBecomePatterns) {
  auto patterns = parse_gitignore(
      "# comment\n\n  build/  \r\n!keep.sv\n/abs\ngen/**\n/**\n\\#x.sv\n\\!y.sv\na/b\n//\n*.sv\n");
  Strings rendered;
  for (const auto& p : patterns) rendered.push_back(render_pattern(p));
  EXPECT_EQ(rendered, (Strings{"build/", "!keep.sv", "/abs", "/gen/**", "**", "#x.sv", "!y.sv", "/a/b", "*.sv"}));
  // The negated pattern and the escaped one are both rendered with a leading "!", so the text
  // cannot tell them apart and the flag has to be checked.
  EXPECT_TRUE(patterns[1].negated);
  EXPECT_FALSE(patterns[6].negated);  // an escaped "!" is a name
  EXPECT_TRUE(patterns[3].subtree);
  EXPECT_FALSE(patterns[4].subtree);
}

TEST(GitignoreTest, IgnoredFollowsTheLastMatchingPattern) {
  const std::string root = "/w";
  struct Case {
    const char* gitignore;
    const char* path;
    bool is_dir;
    bool ignored;
  };
  const Case cases[] = {
      {"build/", "/w/build", true, true},
      {"build/", "/w/x/build", true, true},
      {"build/", "/w/build", false, false},  // a file named build is kept
      {"/build", "/w/build", true, true},
      {"/build", "/w/x/build", true, false},  // anchored at the workspace folder
      {"*.sv\n!keep.sv", "/w/keep.sv", false, false},
      {"*.sv\n!keep.sv", "/w/drop.sv", false, true},
      {"!keep.sv\n*.sv", "/w/keep.sv", false, true},
      {"gen/**", "/w/gen", true, false},  // the folder itself is entered
      {"gen/**", "/w/gen/a.sv", false, true},
      {"gen/**", "/w/gen/sub", true, true},
      {"gen/**", "/w/x/gen/a.sv", false, false},
      {"\\#x.sv", "/w/#x.sv", false, true},
      {"#x.sv", "/w/#x.sv", false, false},
      {"a/b.sv", "/w/a/b.sv", false, true},
      {"a/b.sv", "/w/c/a/b.sv", false, false},
      {"", "/w/a.sv", false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ignored(parse_gitignore(c.gitignore), root, c.path, c.is_dir), c.ignored)
        << c.gitignore << " / " << c.path;
}

// ---------------------------------------------------------------------------
// Compile roots, include folders and compile order

Summaries summaries(std::initializer_list<std::pair<const char*, const char*>> files) {
  // Paths are labels here and the text is scanned straight from the string, so no file has to
  // exist. The position in this list is the index that package_definer and facts refer to, so
  // adding or moving an entry changes the numbers the tests expect.
  Summaries out;
  for (const auto& [path, text] : files) out.emplace_back(path, scan_file(text));
  return out;
}

// a_top.sv uses pkg, so z_pkg.sv is moved ahead of it although its name sorts last. b.sv depends
// on neither and stays behind a_top.sv.
TEST(PlanTest, PackageDefinersComeBeforeTheirUsers) {
  auto plan_ = plan(summaries({{"/p/a_top.sv", "module top; x = pkg::x; endmodule"},
                               {"/p/b.sv", "module b; endmodule"},
                               {"/p/z_pkg.sv", "package pkg; endpackage"}}));
  EXPECT_EQ(plan_.files, (Strings{"/p/z_pkg.sv", "/p/a_top.sv", "/p/b.sv"}));
  EXPECT_EQ(plan_.found_include_dirs, Strings{"/p"});
  // The index counts in the summaries given to plan, not in the compile order: z_pkg.sv is
  // compiled first but was entry 2.
  EXPECT_EQ(plan_.package_definer.at("pkg"), 2u);
}

// defs.v and defs.svh hold the same text, so the extension alone makes the one a root and the
// other not. defs.v has defines and no declarations, and it moves ahead of a.sv. init.sv has a
// statement at the top level and no declaration, and it is not compiled on its own.
TEST(PlanTest, MacroFilesFirstAndHeadersNeverRoots) {
  const char* defines = "`define A 1\n`define B 2\n";
  auto plan_ = plan(summaries({{"/p/a.sv", "module a; endmodule"},
                               {"/p/defs.svh", defines},
                               {"/p/defs.v", defines},
                               {"/p/init.sv", "initial $display(1);"}}));
  EXPECT_EQ(plan_.files, (Strings{"/p/defs.v", "/p/a.sv"}));
}

// An included file is normally compiled through its includer. It becomes a root as well when it
// declares a package and its include is conditional, since the include may then not take effect.
// The same package behind an unconditional include stays out.
TEST(PlanTest, IncludedFilesAreRootsOnlyAsConditionallyIncludedPackages) {
  struct Case {
    const char* includer;
    const char* included;
    Strings files;
  };
  const Case cases[] = {
      {"module a; `include \"inc.sv\" endmodule", "wire w;", {"/p/a.sv"}},
      {"`ifdef X\n`include \"inc.sv\"\n`endif\nmodule a; endmodule", "package q; endpackage",
       {"/p/inc.sv", "/p/a.sv"}},
      {"`include \"inc.sv\"\nmodule a; endmodule", "package q; endpackage", {"/p/a.sv"}},
      {"module a;\n`include \"inc.sv\"\nendmodule", "initial x = 1;", {"/p/a.sv"}},
      {"module a; `include \"INC.sv\" endmodule", "wire w;", {"/p/a.sv", "/p/inc.sv"}},  // names compare with case
  };
  for (const auto& c : cases) {
    auto plan_ = plan(summaries({{"/p/a.sv", c.includer}, {"/p/inc.sv", c.included}}));
    EXPECT_EQ(plan_.files, c.files) << c.includer << " / " << c.included;
  }
}

// Without a rule for cycles, each file in one would count as included by another and none would be
// compiled. Where a root outside the cycle reaches it, as top.sv does through a.sv, that root is
// enough. In the cycle through a header a.svh comes first but cannot be a root, so b.sv takes its
// place.
TEST(PlanTest, FilesIncludedOnlyFromTheirOwnCycleStayRoots) {
  struct Case {
    const char* what;
    Summaries files;
    Strings roots;
  };
  const std::vector<Case> cases = {
      {"a file that includes itself", summaries({{"/p/a.sv", "`include \"a.sv\"\nmodule a; endmodule"}}),
       {"/p/a.sv"}},
      {"by a path", summaries({{"/p/rtl/a.sv", "`include \"rtl/a.sv\"\nmodule a; endmodule"}}), {"/p/rtl/a.sv"}},
      // The first file of a cycle that nothing else enters compiles the cycle.
      {"a cycle of two", summaries({{"/p/a.sv", "`include \"b.sv\""}, {"/p/b.sv", "`include \"a.sv\""}}),
       {"/p/a.sv"}},
      {"a cycle through a header",
       summaries({{"/p/a.svh", "`include \"b.sv\""}, {"/p/b.sv", "`include \"a.svh\"\nmodule b; endmodule"}}),
       {"/p/b.sv"}},
      {"a cycle entered from outside",
       summaries({{"/p/a.sv", "`include \"b.sv\""},
                  {"/p/b.sv", "`include \"a.sv\""},
                  {"/p/top.sv", "`include \"a.sv\"\nmodule top; endmodule"}}),
       {"/p/top.sv"}},
      {"what a self-including file includes",
       summaries({{"/p/a.sv", "`include \"a.sv\"\n`include \"c.sv\""}, {"/p/c.sv", "module c; endmodule"}}),
       {"/p/a.sv"}},
      {"a header is never a root", summaries({{"/p/a.svh", "`include \"a.svh\""}}), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(plan(c.files).files, c.roots) << c.what;
}

// "rtl/defs.svh" names the file /w/src/rtl/defs.svh when read from /w/src, so that folder is added
// although no source lies directly in it. It comes after the folders of the files themselves,
// which stand in input order. The "../" path and the absolute one add no folder.
TEST(PlanTest, IncludePathsAddTheFolderWhereTheyResolve) {
  auto plan_ = plan(summaries({{"/w/src/rtl/defs.svh", "`define D 1"},
                               {"/w/top.sv", "`include \"rtl/defs.svh\"\n`include \"../up.svh\"\nmodule t; endmodule"},
                               {"/w/x/up.svh", "`define U 1"},
                               {"/w/y.sv", "`include \"/abs/up.svh\"\nmodule y; endmodule"}}));
  EXPECT_EQ(plan_.found_include_dirs, (Strings{"/w/src/rtl", "/w", "/w/x", "/w/src"}));
  EXPECT_EQ(plan_.files, (Strings{"/w/top.sv", "/w/y.sv"}));
  // Both roots reach up.svh by its base name, so both count its define.
  EXPECT_EQ(plan_.facts.at(1).define_total, 2u);
  // y.sv reaches up.svh alone, which has one define. top.sv reaches defs.svh too, which makes its
  // total 2.
  EXPECT_EQ(plan_.facts.at(3).define_total, 1u);
}

TEST(PlanTest, CyclesAreCutWhereTheWalkEntered) {
  auto plan_ = plan(summaries({{"/p/a.sv", "package a; import b::*; endpackage"},
                               {"/p/b.sv", "package b; import a::*; endpackage"},
                               {"/p/c.sv", "module c; import b::*; endmodule"}}));
  EXPECT_EQ(plan_.files, (Strings{"/p/b.sv", "/p/a.sv", "/p/c.sv"}));
}

// q is declared both in b.sv and in the header that a.sv includes, and the root that declares it
// in its own text wins even though a.sv comes earlier. r is declared in the header alone, so it
// belongs to root 0, the includer, and not to entry 2, the header.
TEST(PlanTest, ARootsOwnPackageWinsOverAnEarlierRootsInclude) {
  auto plan_ = plan(summaries({{"/p/a.sv", "module a; endmodule\n`include \"p.svh\""},
                               {"/p/b.sv", "package q; endpackage"},
                               {"/p/p.svh", "package q; endpackage\npackage r; endpackage"}}));
  EXPECT_EQ(plan_.package_definer.at("q"), 1u);
  EXPECT_EQ(plan_.package_definer.at("r"), 0u);
}

TEST(PlanTest, EmptyInputAndTheReport) {
  LogCapture logs(logging::Level::Trace);
  auto empty = plan({});
  EXPECT_TRUE(empty.files.empty());
  EXPECT_TRUE(empty.found_include_dirs.empty());
  EXPECT_EQ(logs.matching("auto-configuration: 0 files"),
            Strings{"auto-configuration: 0 files compiled on their own, 0 only through `include"});

  // The returned plan is dropped because this part checks the log alone. Two includes lead to no
  // file of the folder, but uvm_macros.svh is left out of the count, so the report speaks of one
  // and names gone.svh. Both definers of p are listed, and both are still compiled.
  plan(summaries({{"/p/a.sv", "`include \"gone.svh\"\n`include \"uvm_macros.svh\"\npackage p; endpackage"},
                  {"/p/b.sv", "package p; endpackage"},
                  {"/p/lonely.svh", "`define L"}}));
  EXPECT_EQ(logs.matching("auto-configuration: 1 headers"),
            Strings{"auto-configuration: 1 headers are included by no file and not compiled, e.g. /p/lonely.svh"});
  EXPECT_EQ(logs.matching("auto-configuration: 1 included"),
            Strings{"auto-configuration: 1 included files are not in the folder: gone.svh"});
  EXPECT_EQ(logs.matching("auto-configuration:   package"), Strings{"auto-configuration:   package p: /p/a.sv, /p/b.sv"});
  EXPECT_EQ(logs.matching("auto-configuration: compile order"),
            (Strings{"auto-configuration: compile order 1: /p/a.sv", "auto-configuration: compile order 2: /p/b.sv"}));
}

// ---------------------------------------------------------------------------
// The folder walk and the configuration

std::vector<std::string> relative(const std::string& root, const std::vector<std::string>& paths) {
  // Cuts the root and the slash after it: with root /w, the path /w/a.sv is cut at 3 and gives
  // a.sv. The paths must lie under root, as this is not checked; a path shorter than the cut makes
  // substr throw.
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.substr(root.size() + 1));
  return out;
}

TEST(ConfigureTest, EmptyFolder) {
  TempDir dir;
  LogCapture logs(logging::Level::Debug);
  project::BuildProgress progress;
  auto inv = configure(dir.path(), {}, progress);
  EXPECT_TRUE(inv.files.empty());
  EXPECT_TRUE(inv.include_dirs.empty());
  EXPECT_TRUE(inv.auto_configured);
  EXPECT_FALSE(inv.limit_reached);
  EXPECT_EQ(inv.mode, "default");
  // The folder that was asked for counts as one itself, so the line says 1 folder although there
  // is nothing in it.
  EXPECT_EQ(logs.matching("auto-configuration: 0 source"), Strings{"auto-configuration: 0 source files in 1 folders"});
  EXPECT_EQ(logs.matching("auto-configuration: the sources do not use UVM").size(), 1u);
}

TEST(ConfigureTest, SkipRulesAndExtensions) {
  TempDir dir;
  // The names come in near pairs. The folder out is skipped while Out and WORK are entered, so
  // folder names compare with case; extensions do not, as a.SV and b.Vh are taken. c.v.bak and
  // d.svhx show that a known extension has to be the whole ending. x/build is a file, which the
  // pattern build/ does not match, but it has no source extension either.
  for (const char* f : {".git/a.sv", ".vscode/b.sv", "node_modules/c.sv", "out/d.sv", "Out/e.sv", "WORK/f.sv",
                        "out.sv", "a.SV", "b.Vh", "c.v.bak", ".sv", "d.svhx", "g.vlib", "build/h.sv", "x/build",
                        "gen/i.sv", "gen/sub/j.sv", "k.sv", "keep.sv", "#x.sv"})
    dir.file(f, "module m; endmodule\n");
  // "*.sv" drops the sources with that ending, and the lines with "!" after it bring some back.
  // Without !e.sv and !f.sv the files in Out and WORK would be missing because of their own names,
  // and the test would say nothing about their folders.
  dir.file(".gitignore", "build/\n*.sv\n!keep.sv\n!out.sv\n!a.SV\n!e.sv\n!f.sv\ngen/**\n\\#x.sv\n");
  LogCapture logs(logging::Level::Debug);
  project::BuildProgress progress;
  WalkResult found = walk(dir.path(), read_gitignore(dir.path()), progress);
  EXPECT_TRUE(found.completed);
  std::vector<std::string> rel = relative(dir.path(), found.files);
  // walk returns its files in the order it met them, so they are sorted before being compared with
  // a fixed list.
  std::sort(rel.begin(), rel.end());
  EXPECT_EQ(rel, (Strings{"Out/e.sv", "WORK/f.sv", "a.SV", "b.Vh", "g.vlib", "keep.sv", "out.sv"}));

  auto skipped = logs.matching("auto-configuration: skipped");
  // Compares whole lines, so the reason in brackets is checked along with the path.
  auto has = [&](const std::string& line) { return std::find(skipped.begin(), skipped.end(), line) != skipped.end(); };
  EXPECT_TRUE(has("auto-configuration: skipped " + (dir / ".vscode") + " (hidden folder)"));
  EXPECT_TRUE(has("auto-configuration: skipped " + (dir / "node_modules") + " (build output or tool folder)"));
  EXPECT_TRUE(has("auto-configuration: skipped " + (dir / "build") + " (matched by .gitignore)"));
  EXPECT_TRUE(has("auto-configuration: skipped " + (dir / "k.sv") + " (matched by .gitignore)"));
  // The .git folder is passed over without a log line, unlike .vscode. Looking for the name before
  // a blank or at the end of a line keeps a mention of .gitignore from counting as a mention of
  // .git.
  for (const auto& line : logs.matching("auto-configuration:"))
    EXPECT_TRUE(line.find("/.git ") == std::string::npos && !line.ends_with("/.git")) << line;
  EXPECT_EQ(logs.matching("auto-configuration: skipping what").size(), 1u);
}

TEST(ConfigureTest, LinksToFoldersAreNotFollowedAndLinksToFilesAreSources) {
  TempDir dir;
  TempDir outside;
  outside.file("lib/m.sv", "module m; endmodule\n");
  // The first argument is the link's name in dir and the second its target. m.sv can be reached in
  // two ways, through the linked folder and through its own link, so a walk that followed folders
  // would find lib/m.sv as well.
  dir.link("lib", outside / "lib");
  dir.link("m.sv", outside / "lib/m.sv");
  dir.link("dangling.sv", outside / "gone.sv");
  LogCapture logs(logging::Level::Debug);
  project::BuildProgress progress;
  auto inv = configure(dir.path(), {}, progress);
  // The source is listed under the path of the link and not under that of its target. The dangling
  // link gives no source and does not stop the run.
  EXPECT_EQ(inv.files, Strings{dir / "m.sv"});
  EXPECT_EQ(logs.matching("auto-configuration: not followed"),
            Strings{"auto-configuration: not followed: " + (dir / "lib") +
                    " (symbolic link to a folder; list its sources in a build file)"});
}

// With a limit of 4 the count runs top.sv, c/1.sv, b/1.sv, b/2.sv and stops there, so folder a
// gives nothing. The subfolders wait on a stack, which is why the last name is entered first.
TEST(ConfigureTest, TheFileLimitKeepsWhatTheLastInFirstOutWalkFoundFirst) {
  TempDir dir;
  for (const char* f : {"a/1.sv", "a/2.sv", "b/1.sv", "b/2.sv", "c/1.sv", "top.sv"}) dir.file(f, "module m; endmodule");
  LogCapture logs(logging::Level::Debug);
  project::BuildProgress progress;
  auto inv = configure(dir.path(), {}, progress, ConfigureOptions{4});
  EXPECT_TRUE(inv.limit_reached);
  // The root's own files first, then its subfolders in reverse name order, in walk order.
  EXPECT_EQ(relative(dir.path(), inv.files), (Strings{"top.sv", "c/1.sv", "b/1.sv", "b/2.sv"}));
  EXPECT_EQ(logs.matching("auto-configuration: stopped"),
            Strings{"auto-configuration: stopped after 4 source files; describe large projects with a build file"});
  // A run that was cut short writes the line about stopping in place of the usual total, so the
  // log does not give 4 as the size of the folder.
  EXPECT_TRUE(logs.matching("auto-configuration: 4 source files in").empty());

  // Exactly the limit: still reached.
  project::BuildProgress again;
  // The folder holds six sources. The flag means that the limit was met, not that files were left
  // out, so 6 sets it and 7 is the smallest limit that does not.
  EXPECT_TRUE(configure(dir.path(), {}, again, ConfigureOptions{6}).limit_reached);
  project::BuildProgress roomy;
  auto all = configure(dir.path(), {}, roomy, ConfigureOptions{7});
  EXPECT_FALSE(all.limit_reached);
  // Below the limit the files come back in path order, unlike the cut list above, which keeps the
  // order of the walk.
  EXPECT_EQ(relative(dir.path(), all.files), (Strings{"a/1.sv", "a/2.sv", "b/1.sv", "b/2.sv", "c/1.sv", "top.sv"}));
}

// The flag is set before the call, so the one source in the folder is not taken. A cancelled run
// must not report the limit as reached, or it would look like a project that is too large.
TEST(ConfigureTest, CancelStopsTheWalkAndStillReturns) {
  TempDir dir;
  dir.file("a.sv", "module a; endmodule");
  project::BuildProgress progress;
  progress.cancelled = true;
  auto inv = configure(dir.path(), {}, progress);
  EXPECT_TRUE(inv.files.empty());
  EXPECT_FALSE(inv.limit_reached);
}

TEST(ConfigureTest, UvmLibraryFromTheHome) {
  TempDir dir;
  dir.file("tb.sv", "module tb; import uvm_pkg::*; endmodule\n");
  TempDir with_src, without_src, empty_home;
  with_src.file("src/uvm_pkg.sv", "package uvm_pkg; endpackage");
  without_src.file("uvm_pkg.sv", "package uvm_pkg; endpackage");
  struct Case {
    project::BuildVariables vars;
    Strings files;
    Strings include_dirs;
    std::string log;
  };
  // The package file may lie in src under the home or directly in it, and the folder where it is
  // found is the one logged. That folder goes first among the include folders and its uvm_pkg.sv
  // first among the files, ahead of the testbench that imports it. A home without the file is
  // reported, and the folder's own sources are still configured.
  const Case cases[] = {
      {{{"UVM_HOME", with_src.path()}},
       {with_src / "src/uvm_pkg.sv", dir / "tb.sv"},
       {with_src / "src", dir.path()},
       "auto-configuration: the sources use UVM; compiling it from " + (with_src / "src")},
      {{{"ZANDREL_UVM_HOME", without_src.path()}, {"UVM_HOME", without_src.path()}},
       {without_src / "uvm_pkg.sv", dir / "tb.sv"},
       {without_src.path(), dir.path()},
       "auto-configuration: the sources use UVM; compiling it from " + without_src.path()},
      {{{"UVM_HOME", ""}, {"ZANDREL_UVM_HOME", with_src.path()}},
       {dir / "tb.sv"},
       {dir.path()},
       "auto-configuration: the sources use UVM, but neither UVM_HOME nor zandrel.uvmHome is set, so UVM is not "
       "compiled"},
      {{{"UVM_HOME", empty_home.path()}},
       {dir / "tb.sv"},
       {dir.path()},
       "auto-configuration: the sources use UVM, but there is no uvm_pkg.sv in " + empty_home.path() +
           " (UVM_HOME or zandrel.uvmHome)"},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps the count of 1 below from including lines of earlier
    // cases.
    LogCapture logs(logging::Level::Debug);
    project::BuildProgress progress;
    auto inv = configure(dir.path(), c.vars, progress);
    EXPECT_EQ(inv.files, c.files) << c.log;
    EXPECT_EQ(inv.include_dirs, c.include_dirs) << c.log;
    EXPECT_EQ(logs.matching(c.log).size(), 1u) << c.log;
  }
}

// UVM_HOME points to a usable copy here, and the folder's own one must still win; compiling both
// would declare uvm_pkg twice. The package is in a header, which is not compiled alone, so uvm.sv,
// which includes it, stands as the definer in both the order and the log.
TEST(ConfigureTest, AFolderThatDeclaresUvmPkgCompilesItsOwnCopy) {
  TempDir dir, home;
  home.file("src/uvm_pkg.sv", "package uvm_pkg; endpackage");
  dir.file("tb.sv", "`include \"uvm_macros.svh\"\nmodule tb; endmodule\n");
  dir.file("uvm/uvm.sv", "`include \"uvm_pkg.svh\"\n");
  dir.file("uvm/uvm_pkg.svh", "package uvm_pkg; endpackage\n");
  LogCapture logs(logging::Level::Debug);
  project::BuildProgress progress;
  auto inv = configure(dir.path(), {{"UVM_HOME", home.path()}}, progress);
  EXPECT_EQ(inv.files, (Strings{dir / "uvm/uvm.sv", dir / "tb.sv"}));  // the definer first
  EXPECT_EQ(logs.matching("auto-configuration: UVM is part of the folder"),
            Strings{"auto-configuration: UVM is part of the folder (" + (dir / "uvm/uvm.sv") + ")"});
}

// A testbench with packages, includes, a UVM-style environment and a design.
TEST(ConfigureTest, FixtureProjectCompilesDefinersBeforeUsersAndMacroFilesFirst) {
  const std::string root = std::string(ZANDREL_FIXTURES) + "/project/auto";
  const std::string uvm = std::string(ZANDREL_FIXTURES) + "/project/realistic/uvm";
  project::BuildProgress progress;
  auto inv = configure(root, {{"UVM_HOME", uvm}}, progress);
  ASSERT_FALSE(inv.files.empty());
  EXPECT_EQ(inv.files.front(), uvm + "/src/uvm_pkg.sv");
  EXPECT_EQ(inv.include_dirs.front(), uvm + "/src");
  // Once configure returns, the work announced in total has been counted off in done, so a
  // progress display can reach its end.
  EXPECT_EQ(progress.done.load(), progress.total.load());

  // The first entry is the UVM package, which lies outside root. It is left out before relative()
  // cuts the paths, since that cut is right only for paths under root.
  Strings files(inv.files.begin() + 1, inv.files.end());
  files = relative(root, files);
  // A missing file is recorded as a failure and gives files.size() as its position, so the test
  // goes on and reports the other files too.
  auto pos = [&](const std::string& f) {
    auto it = std::find(files.begin(), files.end(), f);
    EXPECT_NE(it, files.end()) << f;
    return it - files.begin();
  };
  // Headers and tool folders are never compiled alone.
  for (const auto& f : files) {
    EXPECT_FALSE(is_header(f)) << f;
    EXPECT_FALSE(f.starts_with("out/")) << f;
  }
  // The exact number catches a root too many, which the order checks below would not notice.
  EXPECT_EQ(files.size(), 8u);
  EXPECT_EQ(pos("defs/macros.v"), 0);
  // Every package's definer precedes each root that uses the package.
  const std::pair<const char*, const char*> uses[] = {
      {"pkg/zz_types_pkg.sv", "pkg/alu_pkg.sv"},   {"pkg/zz_types_pkg.sv", "rtl/alu.sv"},
      {"pkg/zz_types_pkg.sv", "rtl/top.sv"},       {"pkg/zz_types_pkg.sv", "tb/agent/agent_pkg.sv"},
      {"pkg/alu_pkg.sv", "rtl/alu.sv"},            {"tb/agent/agent_pkg.sv", "tb/tests/test_pkg.sv"},
      {"tb/tests/test_pkg.sv", "tb/tb_top.sv"},
  };
  // The pairs fix only the order between a definer and its user, so files that do not depend on
  // each other may trade places without breaking the test.
  for (const auto& [definer, user] : uses) EXPECT_LT(pos(definer), pos(user)) << definer << " before " << user;
  // The include written with a folder part resolves from tb.
  EXPECT_NE(std::find(inv.include_dirs.begin(), inv.include_dirs.end(), root + "/tb"), inv.include_dirs.end());
}

}  // namespace
}  // namespace zandrel::autocfg
