// The explanation of how a file is compiled in one unit: invocation summary,
// macro usages and states, include steps with shadowed copies, inactive
// lines, same-named declarations and their rules, problem counts with the
// cap, and the unit's preprocessor problems in the file.
#include "analysis/ide/context/context.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "project/fs_fixture.h"

namespace zandrel::context {
namespace {

using project::BuildInvocation;

// The tests build a small project, compile it and compare the explanation of one file with exact
// values. Sources go into the shared store through add, or lie on disk in a temporary folder;
// build turns invocations into a World over that store; explain finds the file's default unit and
// asks for its ContextDetail. Sources must be in place before build is called, because the World
// is made from them there and then. Line numbers in the expected values count from 0. The store
// outlives a World, so one test can build several from it.
struct ExplainFixture : ::testing::Test {
  std::shared_ptr<vfs::Vfs> store = std::make_shared<vfs::Vfs>();

  FileId add(const std::string& path, std::string body) {
    return store->set_text(path, std::make_shared<const std::string>(std::move(body)), 1);
  }
  static BuildInvocation inv(std::vector<std::string> files, std::vector<std::string> dirs = {"/ws/inc"}) {
    BuildInvocation i;
    i.files = std::move(files);
    i.include_dirs = std::move(dirs);
    return i;
  }
  // The auto_configured argument overwrites the flag of each invocation passed in, and the project
  // gets a build file path only when it is false, so the two settings agree. Tests that search the
  // disk pass their temporary folder as root, since the project folder is itself searched for
  // includes.
  World build(std::vector<BuildInvocation> invocations, bool auto_configured = false, std::string root = "/ws") {
    project::Project p;
    p.root = root;
    if (!auto_configured) p.build_file = root + "/.zandrel/default.build";
    for (auto& i : invocations) i.auto_configured = auto_configured;
    p.invocations = std::move(invocations);
    // p is moved from in this call, so the root goes in as a separate string and not as p.root.
    auto loaded = std::make_shared<const world::LoadedProject>(world::build_define_tables(root, std::move(p), {}));
    return world::build_uncancellable(store, loaded);
  }
  // The path must already be known to the store, as the lookup result is dereferenced directly.
  FileId id(const std::string& path) { return *store->lookup(path); }
  // The explanation of a file in its default unit.
  ContextDetail explain(const World& w, const std::string& path) {
    const FileId file = id(path);
    auto unit = world::default_unit_of_file(w, file);
    // The expectation does not stop the test. A file without a unit is reported with its path and
    // the call goes on with unit 0, so later mismatches in the same test may follow from this one.
    EXPECT_TRUE(unit) << path;
    return context_explanation(w, unit.value_or(0), file);
  }
  // The result points into d.macros, so the ContextDetail must outlive it; callers keep the detail
  // in a named variable. A missing name records a failure and gives null, which is why callers
  // assert the pointer before they read through it.
  static const MacroUsage* usage(const ContextDetail& d, std::string_view name) {
    for (const auto& m : d.macros)
      if (m.name == name) return &m;
    ADD_FAILURE() << "no macro " << name;
    return nullptr;
  }
};

TEST_F(ExplainFixture, InvocationSummaryKeepsTheFirstTwoHundred) {
  add("/ws/a.sv", "module a; endmodule\n");
  BuildInvocation i = inv({"/ws/a.sv"});
  i.mode = "sim";
  for (int n = 0; n < 250; ++n) i.defines.push_back({fmt::format("D{}", n), std::nullopt});
  for (int n = 0; n < 3; ++n) i.undefines.push_back(fmt::format("U{}", n));
  for (int n = 0; n < 205; ++n) i.include_dirs.push_back(fmt::format("/ws/i{}", n));
  // The library paths need no content in the store, because the summary gives just their number, 2
  // directories and 1 file. The library file is not counted in top_files.
  i.library_dirs = {"/lib1", "/lib2"};
  i.library_files = {"/lib/x.v"};
  World w = build({i});
  const ContextDetail d = explain(w, "/ws/a.sv");
  ASSERT_TRUE(d.invocation);
  const InvocationSummary& s = *d.invocation;
  EXPECT_EQ(s.index, 0u);
  EXPECT_EQ(s.mode, "sim");
  EXPECT_FALSE(s.auto_configured);
  EXPECT_EQ(s.top_files, 1u);
  EXPECT_EQ(s.defines.size(), 200u);
  EXPECT_EQ(s.defines_total, 250u);
  // The list keeps its head in the given order: of D0 to D249 the entries D0 to D199 stay, while
  // defines_total still says 250.
  EXPECT_EQ(s.defines.back().name, "D199");
  EXPECT_EQ(s.undefines.size(), 3u);
  EXPECT_EQ(s.incdirs.size(), 200u);
  // The helper inv supplies /ws/inc first and the loop adds 205 more, so the total is 1 + 205 =
  // 206, of which 200 are kept.
  EXPECT_EQ(s.incdirs_total, 206u);
  EXPECT_EQ(s.incdirs.front(), "/ws/inc");
  EXPECT_EQ(s.lib_dirs, 2u);
  EXPECT_EQ(s.lib_files, 1u);
}

// A formal's default is shown token by token with single spaces, whatever
// its spacing in the source; an `undef that ends the file names nothing.
TEST_F(ExplainFixture, MacroFormalsAndATrailingUndef) {
  // M's third default names W before W is defined, and the call M(2) leaves b and c to their
  // defaults. The text ends straight after the last undef, without a name or a newline, to reach
  // the end-of-file case.
  add("/ws/m.sv",
      "`define M(a, b = x+1, c=`W) a * b\n"
      "`define W 4\n"
      "`define N(first,second) first\n"
      "`define GONE\n"
      "module m;\n"
      "  localparam P = `M(2) + `N(1, 2);\n"
      "endmodule\n"
      "`undef GONE\n"
      "`ifdef GONE\n"
      "`endif\n"
      "`undef");
  // The World is a temporary that is gone after this statement, so the checks below rest on what
  // the detail itself holds.
  const ContextDetail d = explain(build({inv({"/ws/m.sv"})}), "/ws/m.sv");
  const MacroUsage* m = usage(d, "M");
  ASSERT_TRUE(m);
  // The default x+1 gains spaces around the plus sign, and the macro in c's default stays as its
  // name and is not replaced by 4.
  EXPECT_EQ(m->seen.at(0).params, "(a, b = x + 1, c = `W)");
  const MacroUsage* n = usage(d, "N");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->seen.at(0).params, "(first, second)");
  const MacroUsage* gone = usage(d, "GONE");
  ASSERT_TRUE(gone);
  EXPECT_TRUE(gone->undefined);
  EXPECT_TRUE(gone->tested);
  // The bare undef must not mark another macro or add an entry of its own that counts as
  // undefined. GONE alone may carry the flag, from the earlier undef that names it.
  for (const MacroUsage& u : d.macros) EXPECT_EQ(u.undefined, u.name == "GONE") << u.name;
}

TEST_F(ExplainFixture, MacroUsagesAndStates) {
  add("/ws/m.sv",
      "`define W 8\n"                        // 0
      "`define F(a, b=1) a + b\n"            // 1
      "`define U 1\n"                        // 2
      "module m;\n"                          // 3
      "  logic [`W-1:0] x;\n"                // 4
      "`ifdef W\n"                           // 5
      "`endif\n"                             // 6
      "  localparam P = `F(2);\n"            // 7
      "`undef U\n"                           // 8
      "`ifdef U\n"                           // 9
      "`endif\n"                             // 10
      "  localparam C = `CMD;\n"             // 11
      "  localparam R = `wrealZState;\n"     // 12
      "endmodule\n");
  BuildInvocation i = inv({"/ws/m.sv"});
  i.defines = {{"CMD", std::string(130, 'x')}};
  World w = build({i});
  const ContextDetail d = explain(w, "/ws/m.sv");

  // Expanded, then tested under the same definition: one state seen twice.
  const MacroUsage* mw = usage(d, "W");
  ASSERT_TRUE(mw);
  EXPECT_TRUE(mw->used);
  EXPECT_TRUE(mw->tested);
  EXPECT_FALSE(mw->undefined);
  ASSERT_EQ(mw->seen.size(), 1u);
  EXPECT_EQ(mw->seen[0].count, 2u);
  EXPECT_TRUE(mw->seen[0].defined);
  EXPECT_EQ(mw->seen[0].value, "8");
  EXPECT_EQ(mw->seen[0].at, (LineLocation{"file:///ws/m.sv", 0}));
  // W is defined without a parameter list, so params is unset, unlike F below, which shows its
  // formals.
  EXPECT_FALSE(mw->seen[0].params);
  EXPECT_FALSE(mw->seen[0].command_line);

  // Undefined, then tested: defined and not defined, in that order.
  const MacroUsage* mu = usage(d, "U");
  ASSERT_TRUE(mu);
  // U stands in an undef and an ifdef but is not expanded anywhere, so used stays false.
  EXPECT_FALSE(mu->used);
  EXPECT_TRUE(mu->undefined);
  EXPECT_TRUE(mu->tested);
  ASSERT_EQ(mu->seen.size(), 2u);
  EXPECT_TRUE(mu->seen[0].defined);
  EXPECT_FALSE(mu->seen[1].defined);
  EXPECT_EQ(mu->seen[1].value, "");
  // With no definition in force there is no line to point to.
  EXPECT_FALSE(mu->seen[1].at);

  const MacroUsage* mf = usage(d, "F");
  ASSERT_TRUE(mf);
  EXPECT_EQ(mf->seen.at(0).params, "(a, b = 1)");

  const MacroUsage* cmd = usage(d, "CMD");
  ASSERT_TRUE(cmd);
  const MacroState& cs = cmd->seen.at(0);
  // A define from the invocation has no source line, so at stays unset and command_line tells
  // where it came from. A built-in macro is marked predefined instead, as the check of wrealZState
  // shows.
  EXPECT_TRUE(cs.command_line);
  EXPECT_FALSE(cs.predefined);
  EXPECT_FALSE(cs.at);
  // Of the 130 characters the first 120 are shown, followed by one three-byte UTF-8 character that
  // marks the cut.
  EXPECT_EQ(cs.value, std::string(120, 'x') + "\xE2\x80\xA6");

  const MacroUsage* pre = usage(d, "wrealZState");
  ASSERT_TRUE(pre);
  EXPECT_TRUE(pre->seen.at(0).predefined);
  EXPECT_FALSE(pre->seen.at(0).command_line);

  // Names in order of first reference.
  std::vector<std::string> names;
  for (const auto& m : d.macros) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"W", "F", "CMD", "wrealZState", "U"}));
  EXPECT_EQ(d.macros_total, 5u);
}

TEST_F(ExplainFixture, MacroNamesAndStatesAreBounded) {
  std::string text = "module m;\n";
  // A name that is merely tested counts as a reference too, so 520 undefined names fill the list
  // past its limit of 500.
  for (int n = 0; n < 520; ++n) text += fmt::format("`ifdef N{}\n`endif\n", n);
  // 25 distinct definitions of one name, each tested once.
  for (int n = 0; n < 25; ++n) text += fmt::format("`define S {}\n`ifdef S\n`endif\n", n);
  text += "endmodule\n";
  add("/ws/m.sv", text);
  World w = build({inv({"/ws/m.sv"})});
  const ContextDetail d = explain(w, "/ws/m.sv");
  EXPECT_EQ(d.macros.size(), 500u);
  // N0 to N519 are 520 names and S makes 521. The total counts distinct names, so the 25
  // definitions of S add one.
  EXPECT_EQ(d.macros_total, 521u);
  // "S" came after the 500th name: cut, still counted in the total.
  EXPECT_EQ(d.macros.back().name, "N499");

  std::string few = "module m;\n";
  for (int n = 0; n < 25; ++n) few += fmt::format("`define S {}\n`ifdef S\n`endif\n", n);
  few += "endmodule\n";
  add("/ws/s.sv", few);
  // The store still holds /ws/m.sv, but this World compiles /ws/s.sv alone.
  World ws = build({inv({"/ws/s.sv"})});
  const ContextDetail ds = explain(ws, "/ws/s.sv");
  ASSERT_EQ(ds.macros.size(), 1u);
  // The 25 definitions differ in value and line, so none of their states merge: 20 are kept and
  // the other 5 are counted in states_cut.
  EXPECT_EQ(ds.macros[0].seen.size(), 20u);
  EXPECT_EQ(ds.macros[0].states_cut, 5u);
}

TEST_F(ExplainFixture, IncludeStepsWithShadowedCopiesOnDisk) {
  zandrel::testing::TempDir dir;
  // d1 stays empty, so that a header found in d2 comes from the second include directory and not
  // the first.
  const std::string d1 = dir.dir("d1");
  const std::string d2 = dir.dir("d2");
  const std::string d3 = dir.dir("d3");
  dir.file("d2/h.svh", "localparam H = 2;\n");
  dir.file("d3/h.svh", "localparam H = 3;\n");
  dir.file("h.svh", "localparam H = 0;\n");  // the project folder's copy
  dir.dir("d3/sub.svh");                      // a folder of a searched name is no file
  dir.file("d2/sub.svh", "localparam S = 1;\n");
  // The including file lies in src, which holds no header. Its own folder thus gives no match, and
  // the include directories decide.
  const std::string root = dir.file("src/top.sv",
                                    "module top;\n"
                                    "`include \"h.svh\"\n"
                                    "`include \"sub.svh\"\n"
                                    "`include \"gone.svh\"\n"
                                    "endmodule\n");
  // The temporary folder is the project root, which makes its own h.svh a candidate after d1, d2
  // and d3.
  World w = build({inv({root}, {d1, d2, d3})}, false, dir.path());
  const ContextDetail d = explain(w, root);
  ASSERT_EQ(d.includes.size(), 3u);
  EXPECT_EQ(d.includes_total, 3u);
  EXPECT_FALSE(d.probes_cut);

  const IncludeStep& h = d.includes[0];
  EXPECT_EQ(h.line, 1u);
  EXPECT_EQ(h.text, "h.svh");
  EXPECT_EQ(h.resolved, ide::file_url(d2 + "/h.svh"));
  EXPECT_TRUE(h.entered);
  EXPECT_EQ(h.step, kReasonIncdir);
  // Include directories are numbered from 1: d1 has no h.svh, so d2 wins as number 2.
  EXPECT_EQ(h.incdir, std::make_pair(2u, d2));
  // Shadowed copies follow the search order: the later directory d3 first, then the project
  // folder. The chosen file in d2 is not among them.
  EXPECT_EQ(h.shadowed, (std::vector<std::string>{ide::file_url(d3 + "/h.svh"), ide::file_url(dir / "h.svh")}));

  EXPECT_TRUE(d.includes[1].shadowed.empty());

  const IncludeStep& gone = d.includes[2];
  // An include that finds no file keeps its place in the list, while the fields that tell how it
  // was resolved stay unset.
  EXPECT_FALSE(gone.resolved);
  EXPECT_FALSE(gone.entered);
  EXPECT_FALSE(gone.step);
  EXPECT_FALSE(gone.incdir);
  EXPECT_TRUE(gone.shadowed.empty());

  // The unit's preprocessor problems in the file, once each, with their lines.
  ASSERT_EQ(d.preprocessing.size(), 1u);
  EXPECT_EQ(d.preprocessing[0].code, "INCLUDE_NOT_FOUND");
  EXPECT_EQ(d.preprocessing[0].line, 3u);
}

TEST_F(ExplainFixture, ShadowProbesStopAtTheirLimit) {
  zandrel::testing::TempDir dir;
  std::vector<std::string> dirs = {dir.dir("first")};
  // Both headers are found in the first directory, which leaves the other 1100 to be probed for
  // copies they might hide.
  for (int n = 0; n < 1100; ++n) dirs.push_back(dir / fmt::format("none{}", n));
  dir.file("first/a.svh", "localparam A = 1;\n");
  dir.file("first/b.svh", "localparam B = 1;\n");
  const std::string root = dir.file("src/top.sv", "`include \"a.svh\"\n`include \"b.svh\"\nmodule top; endmodule\n");
  World w = build({inv({root}, dirs)}, false, dir.path());
  const ContextDetail d = explain(w, root);
  // 1100 more directories and the project folder for each include: 2202 probes wanted.
  EXPECT_TRUE(d.probes_cut);
  // The limit ends the probing, not the list: both includes are present and the second still tells
  // how it was resolved.
  ASSERT_EQ(d.includes.size(), 2u);
  EXPECT_EQ(d.includes[1].step, kReasonIncdir);
}

TEST_F(ExplainFixture, InactiveLinesLeaveOutTheDirectiveLines) {
  // No macro named NOPE, NOPE2, NOPE3 or m is defined; a module called m does not define one. The
  // ifndef therefore takes its first branch, and its inactive branch is the empty one after the
  // else.
  add("/ws/m.sv",
      "module m;\n"         // 0
      "`ifdef NOPE\n"       // 1
      "  wire a;\n"         // 2
      "  wire b;\n"         // 3
      "`else\n"             // 4
      "  wire c;\n"         // 5
      "`endif\n"            // 6
      "`ifndef m\n"         // 7
      "`else\n"             // 8
      "`endif\n"            // 9
      "`ifdef NOPE2\n"      // 10
      "  wire d;\n"         // 11
      "`elsif NOPE3\n"      // 12
      "  wire e;\n"         // 13
      "`endif\n"            // 14
      "endmodule\n");
  World w = build({inv({"/ws/m.sv"})});
  const ContextDetail d = explain(w, "/ws/m.sv");
  // Lines 2 and 3, and 11 to 13: the false `elsif lies inside the range that
  // runs from the `ifdef to the `endif. The `ifndef region holds no line.
  EXPECT_EQ(d.inactive_lines, 5u);
}

TEST_F(ExplainFixture, DuplicateRules) {
  add("/ws/x/a.sv", "module dup; endmodule\nclass shared_c; endclass\n");
  add("/ws/y/b.sv", "class shared_c; endclass\nmodule dup; endmodule\npackage solo; endpackage\n");
  {
    World w = build({inv({"/ws/x/a.sv", "/ws/y/b.sv"})});
    const ContextDetail d = explain(w, "/ws/y/b.sv");
    ASSERT_EQ(d.duplicates.size(), 2u);
    const Duplicate& cls = d.duplicates[0];
    EXPECT_EQ(cls.kind, "class");
    EXPECT_EQ(cls.name, "shared_c");
    EXPECT_EQ(cls.here, (LineLocation{"file:///ws/y/b.sv", 0}));
    // The unit of b.sv has its own shared_c and uses it, so the default is the declaration here
    // and the one in a.sv is listed under others.
    EXPECT_EQ(cls.rule, kReasonOwnUnit);
    EXPECT_EQ(cls.default_location, cls.here);
    EXPECT_EQ(cls.others, (std::vector<LineLocation>{{"file:///ws/x/a.sv", 1}}));
    EXPECT_EQ(cls.others_total, 1u);

    const Duplicate& mod = d.duplicates[1];
    EXPECT_EQ(mod.kind, "module");
    // For the module the copy compiled first wins: a.sv stands before b.sv in the invocation, so
    // the default lies in the other file.
    EXPECT_EQ(mod.rule, kReasonFirstCompiled);
    EXPECT_EQ(mod.here, (LineLocation{"file:///ws/y/b.sv", 1}));
    EXPECT_EQ(mod.default_location, (LineLocation{"file:///ws/x/a.sv", 0}));
    EXPECT_FALSE(d.duplicates_cut);

    // A set cancel flag ends the duplicate scan only.
    World cancelled = world::plain_copy(w);
    // The flag goes on a copy, so w keeps its own. It is already true when explain starts, hence
    // no duplicate is found.
    cancelled.cancel = std::make_shared<std::atomic<bool>>(true);
    const ContextDetail c = explain(cancelled, "/ws/y/b.sv");
    EXPECT_TRUE(c.duplicates.empty());
    EXPECT_TRUE(c.invocation);
  }
  {
    // The same files without a build file: the module's default is now decided by
    // kReasonNearestCopy and no longer by compile order.
    World w = build({inv({"/ws/x/a.sv", "/ws/y/b.sv"})}, true);
    const ContextDetail d = explain(w, "/ws/y/b.sv");
    ASSERT_EQ(d.duplicates.size(), 2u);
    EXPECT_EQ(d.duplicates[1].rule, kReasonNearestCopy);
  }
}

TEST_F(ExplainFixture, DuplicatesStopAtTwoHundred) {
  std::string a;
  // The 205 names exist in both files, 5 more than the limit. The cut is told by a flag here, not
  // by a total.
  for (int n = 0; n < 205; ++n) a += fmt::format("module m{}; endmodule\n", n);
  add("/ws/a.sv", a);
  add("/ws/b.sv", a);
  World w = build({inv({"/ws/a.sv", "/ws/b.sv"})});
  const ContextDetail d = explain(w, "/ws/b.sv");
  EXPECT_EQ(d.duplicates.size(), 200u);
  EXPECT_TRUE(d.duplicates_cut);
}

TEST_F(ExplainFixture, ProblemCountsAreCappedAtFiveHundred) {
  std::string text = "module m;\ninitial begin\n";
  // Nothing declares y0 to y699 or z, so the file has 701 assignments to undeclared names, well
  // past the limit of 500.
  for (int n = 0; n < 700; ++n) text += fmt::format("  y{} = 0;\n", n);
  text += "  z = 0;\nend\nendmodule\n";
  add("/ws/m.sv", text);
  add("/ws/few.sv", "module few;\ninitial begin\n  q = 1;\n  r = 2;\nend\nendmodule\n");
  World w = build({inv({"/ws/m.sv", "/ws/few.sv"})});
  const ContextDetail d = explain(w, "/ws/m.sv");
  EXPECT_TRUE(d.problems_capped);
  std::uint64_t sum = 0;
  // The counts of all codes are added up, because the limit of 500 is checked against their sum.
  for (const auto& [code, count] : d.problem_counts) sum += count;
  EXPECT_EQ(sum, 500u);

  // The cap belongs to the explained file: in the same World, q and r give just 2 problems and no
  // cap.
  const ContextDetail f = explain(w, "/ws/few.sv");
  EXPECT_FALSE(f.problems_capped);
  EXPECT_EQ(f.problem_counts, (std::vector<std::pair<std::string, std::uint64_t>>{{"UNDECLARED_IDENTIFIER", 2}}));
}

}  // namespace
}  // namespace zandrel::context
