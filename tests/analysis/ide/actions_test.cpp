// Quick fixes of unresolved names over small testbench sources: which
// problems get fixes, the suggestions offered and their order, the import
// and declaration insertions with their placement and line endings, and the
// fixes applied to a copy of the example testbench.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/ide/actions.h"
#include "analysis/ide/diagnostics/diagnostics.h"
#include "analysis/ide/ide.h"
#include "analysis/ide/diagnostics/fixture.h"
#include "loaded_folder.h"
#include "project/fs_fixture.h"

namespace zandrel::actions {
namespace {

using diagnostics::testing::Fixture;
using diagnostics::testing::Source;

// "title" of each fix, with " (preferred)" on preferred ones.
std::vector<std::string> fix_titles(const std::vector<QuickFix>& fixes) {
  // The order of the fixes is kept, so a comparison with the result checks the ranking as well as
  // the wording.
  std::vector<std::string> out;
  for (const QuickFix& fix : fixes) out.push_back(fix.title + (fix.preferred ? " (preferred)" : ""));
  return out;
}

// The fixes of the whole file.
std::vector<QuickFix> all_fixes(const world::World& w, FileId file) { return quick_fixes(w, file, 0, 0xFFFFFFFFu); }

// The file's text with the fix's one edit made.
std::string fixed_text(const world::World& w, const QuickFix& fix) {
  // A fatal ASSERT cannot stand in a function that returns a value. With no edit at all, `at(0)`
  // below throws instead of reading past the end.
  EXPECT_EQ(fix.edits.size(), 1u);
  const instances::SourceEdit& edit = fix.edits.at(0);
  // A copy, so the text held by the world stays as it was and several fixes can be tried against
  // it. The file is the one the edit names.
  std::string text = *world::source_file(w, edit.span.file)->text;
  // The span is half-open in bytes. When start equals end, nothing is removed and the new text is
  // inserted.
  return text.replace(edit.span.start, edit.span.end - edit.span.start, edit.new_text);
}

// The first fix with this title.
const QuickFix* fix_titled(const std::vector<QuickFix>& fixes, std::string_view title) {
  // The result points into `fixes`, so that vector must outlive it and stay unchanged. Titles are
  // compared bare, without the " (preferred)" that `fix_titles` adds.
  for (const QuickFix& fix : fixes)
    if (fix.title == title) return &fix;
  // Records the failure without stopping the test, and the caller then gets null.
  ADD_FAILURE() << "no fix titled " << title;
  return nullptr;
}

// An exchange of neighbours costs 1, but the exchanged pair cannot be edited again. So "ca" cannot
// become "ac" and then "abc" for 2; deleting 'c' and appending 'b' and 'c' costs 3.
TEST(EditDistance, OptimalStringAlignment) {
  const std::tuple<std::string_view, std::string_view, std::uint32_t> cases[] = {
      {"", "abc", 3},
      {"abc", "", 3},
      {"ab", "ba", 1},         // one exchange of neighbours
      {"ca", "abc", 3},        // no substring is edited twice (full Damerau would say 2)
      {"kitten", "sitting", 3},
      {"count", "count", 0},
      {"Count", "count", 1},   // bytes, not letters: callers lower the case first
  };
  for (const auto& [a, b, want] : cases) EXPECT_EQ(edit_distance(a, b), want) << a << " / " << b;
}

// ---- Which problems get fixes ----------------------------------------------------------------

TEST(QuickFixSelection, OnlyTheFirst500ProblemsAreLookedAt) {
  // The names run from undeclared_1000 to undeclared_1500. None of them is declared, so none can
  // be suggested for another and each problem yields one fix, its declaration.
  std::string body;
  for (int i = 0; i < 501; ++i) body += "    undeclared_" + std::to_string(1000 + i) + " = 1;\n";
  Fixture f;
  const world::World w = f.build({{"/ws/m.sv", "module m;\n  initial begin\n" + body + "  end\nendmodule\n"}});
  const FileId file = f.file("/ws/m.sv");
  // All 501 problems are reported, so the missing last fix comes from the cut in `quick_fixes` and
  // not from the checker. The 500th name is undeclared_1499.
  ASSERT_EQ(diagnostics::file_problems(w, file, false).size(), 501u);
  const std::vector<QuickFix> fixes = all_fixes(w, file);
  ASSERT_EQ(fixes.size(), 500u);
  EXPECT_EQ(fixes.front().title, "Declare variable 'undeclared_1000'");
  EXPECT_EQ(fixes.back().title, "Declare variable 'undeclared_1499'");
}

// Both ends of the requested range count as touching. Here `missing` covers bytes 20 to 27: the
// ranges 0..20 and 27..32 reach it, while 0..19 and 28..32 miss it by one byte.
TEST(QuickFixSelection, RangesTouchingAProblemIncludeIt) {
  Fixture f;
  const std::string text = "module m;\n  initial missing = 1;\nendmodule\n";
  const world::World w = f.build({{"/ws/m.sv", text}});
  const FileId file = f.file("/ws/m.sv");
  const auto start = static_cast<std::uint32_t>(text.find("missing"));
  // 7 is the length of "missing", so `end` is the offset just past its last byte.
  const auto end = start + 7;
  EXPECT_EQ(quick_fixes(w, file, 0, start).size(), 1u) << "ends where the problem starts";
  EXPECT_EQ(quick_fixes(w, file, end, end + 5).size(), 1u) << "starts where the problem ends";
  // An empty range, as a bare cursor gives, still finds the problem around it.
  EXPECT_EQ(quick_fixes(w, file, start + 2, start + 2).size(), 1u) << "inside";
  EXPECT_TRUE(quick_fixes(w, file, 0, start - 1).empty());
  EXPECT_TRUE(quick_fixes(w, file, end + 1, end + 5).empty());
}

// The checker reports both codes at a path's first name only; a missing
// member later in a path has a code of its own and gets nothing.
TEST(QuickFixSelection, OtherCodesGetNone) {
  // `dept` is one edit from `depth`, which both the package and the module declare. A close name
  // is therefore at hand, and the empty list can only come from the problem's code.
  Fixture f;
  const world::World w = f.build({
      {"/ws/cfg_pkg.sv", "package cfg_pkg;\n  int depth;\nendpackage\n"},
      {"/ws/m.sv",
       "module m;\n"
       "  int depth;\n"
       "  initial depth = cfg_pkg::dept;\n"
       "endmodule\n"},
  });
  const FileId file = f.file("/ws/m.sv");
  // The exact message is checked first; otherwise a source without problems would also give an
  // empty list and pass.
  EXPECT_EQ(diagnostics::testing::messages(diagnostics::file_problems(w, file, false)),
            std::vector<std::string>{"NOT_A_MEMBER: 'dept' is not declared in package 'cfg_pkg'"});
  EXPECT_EQ(fix_titles(all_fixes(w, file)), std::vector<std::string>{});
}

// ---- Suggestions -----------------------------------------------------------------------------

TEST(QuickFixSuggestions, ByLengthDistanceKindAndOrder) {
  // Each row becomes one module. `want` lists the suggestions first, nearest names in order, and
  // then the declaration where one is offered.
  struct Row {
    const char* what;
    const char* declarations;  // in module m, before the use
    const char* use;           // a statement of an initial block
    std::vector<std::string> want;
  };
  // In the fourth row bet, betas, beth and betz are all one edit from beta; byte order puts betz
  // last, and it is dropped. A lone suggestion is marked preferred, while several at one distance
  // are not. In the last row cfg_pkgs is as close as the others but is a variable, which cannot
  // stand before '::', and no variable is declared for such a name.
  const Row rows[] = {
      {"a 3-byte name is too far from a 5-byte one by length alone", "int count;", "cnt = 1;",
       {"Declare variable 'cnt'"}},
      {"two neighbouring letters exchanged", "int value;", "vaule = 1;",
       {"Did you mean 'value'? (preferred)", "Declare variable 'vaule'"}},
      {"letter case only", "int count;", "Count = 1;", {"Did you mean 'count'? (preferred)", "Declare variable 'Count'"}},
      {"four at one distance: the three smallest by bytes", "int bet; int betz; int betas; int beth;", "beta = 1;",
       {"Did you mean 'bet'?", "Did you mean 'betas'?", "Did you mean 'beth'?", "Declare variable 'beta'"}},
      {"a name under 3 bytes", "int abc;", "ab = 1;", {"Declare variable 'ab'"}},
      {"no close value but a close type", "typedef logic [7:0] word_t;", "x = $bits(wrod_t);",
       {"Did you mean 'word_t'? (preferred)", "Declare variable 'wrod_t'"}},
      {"a name before '::' names scopes only", "int cfg_pkgs; typedef int cfg_pkgx; cfg_pkgg::word_t w;", "x = 1;",
       {"Did you mean 'cfg_pkg'?", "Did you mean 'cfg_pkgx'?"}},
  };
  // A fresh fixture for each row keeps the declarations of one row from being suggested in
  // another.
  for (const Row& row : rows) {
    Fixture f;
    // `x` is declared in every module, so a row that assigns to it adds no problem of its own.
    const std::string text = std::string("module m;\n  int x;\n  ") + row.declarations + "\n  initial begin\n    " +
                             row.use + "\n  end\nendmodule\n";
    // The package is part of every build because the last row needs a real scope name close to its
    // misspelt one.
    const world::World w = f.build({{"/ws/cfg_pkg.sv", "package cfg_pkg;\n  int depth;\nendpackage\n"},
                                    {"/ws/m.sv", text}});
    EXPECT_EQ(fix_titles(all_fixes(w, f.file("/ws/m.sv"))), row.want)
        << row.what << "; problems "
        << ::testing::PrintToString(diagnostics::testing::messages(diagnostics::file_problems(w, f.file("/ws/m.sv"), false)));
  }
}

// A value a list gives a type parameter, by position or by name, is a
// type: only types are offered, and no variable is declared for it.
TEST(QuickFixSuggestions, ATypeParametersValueIsOfferedTypes) {
  // STATS is one letter short of STATUS. The variable `status` would be just as close once case is
  // lowered, so its absence shows that values are left out. The two classes give one fix each, the
  // first for the value by position and the second for the one by name.
  Fixture f;
  const world::World w = f.build({{"/ws/p.sv",
                                   "package p;\n"
                                   "  class base #(type T = int, int N = 1);\n"
                                   "  endclass\n"
                                   "  class c #(type STATUS = int) extends base #(STATS, 1);\n"
                                   "    int status;\n"
                                   "  endclass\n"
                                   "  class d #(type STATUS = int) extends base #(.T(STATS));\n"
                                   "  endclass\n"
                                   "endpackage\n"}});
  EXPECT_EQ(fix_titles(all_fixes(w, f.file("/ws/p.sv"))),
            (std::vector<std::string>{"Did you mean 'STATUS'? (preferred)", "Did you mean 'STATUS'? (preferred)"}));
}

// Both names are 257 bytes long and differ in the last byte only, a distance of 1. The suggestion
// is missing because of the length, and the declaration is still offered.
TEST(QuickFixSuggestions, LongNamesAreNeverCompared) {
  Fixture f;
  const std::string long_name(257, 'a');
  const std::string near_it = long_name.substr(1) + "b";
  const world::World w = f.build({{"/ws/m.sv", "module m;\n  int " + near_it + ";\n  initial " + long_name +
                                                   " = 1;\nendmodule\n"}});
  EXPECT_EQ(fix_titles(all_fixes(w, f.file("/ws/m.sv"))),
            std::vector<std::string>{"Declare variable '" + long_name + "'"});
}

// ---- Imports -----------------------------------------------------------------------------------

// Two packages declaring `item_t`, one whose `run` is only an out-of-block
// method body, and three places a reference to them can stand.
constexpr const char* kTxnPkg =
    "package txn_pkg;\n"
    "  typedef struct { int id; } item_t;\n"
    "  class runner;\n"
    "    extern function void run();\n"
    "  endclass\n"
    "  function void runner::run();\n"
    "  endfunction\n"
    "endpackage\n";
// Sorts before txn_pkg by name although the test below builds it second, so the expected order
// cannot come from the order of the files.
constexpr const char* kAltPkg = "package alt_pkg;\n  typedef int item_t;\nendpackage\n";

// The same unresolved type is used in a module, in a class and at unit level. The titles are the
// same in all three; only the place of the inserted import differs.
TEST(QuickFixImports, SortedPackagesPlacedByTheEnclosingItem) {
  Fixture f;
  const world::World w = f.build({
      {"/ws/txn_pkg.sv", kTxnPkg},
      {"/ws/alt_pkg.sv", kAltPkg},
      {"/ws/dut.sv",
       "module dut (\n"
       "    input logic clk\n"
       ");\n"
       "  item_t last;\n"
       "endmodule\n"},
      {"/ws/scoreboard.svh",
       "  class scoreboard;\n"
       "    item_t expected[$];\n"
       "  endclass\n"},
      {"/ws/top_types.sv", "typedef item_t top_item_t;\n"},
  });
  // Shared by the three checks below. Position 0 is alt_pkg and position 1 is txn_pkg, which the
  // `at()` calls rely on.
  const std::string import_titles[] = {"Import package 'alt_pkg' (alt_pkg::*)", "Import package 'txn_pkg' (txn_pkg::*)"};

  // In a module the import goes after the header's closing ");", as the first item of the body and
  // with the indentation of the items.
  const std::vector<QuickFix> in_module = all_fixes(w, f.file("/ws/dut.sv"));
  EXPECT_EQ(fix_titles(in_module), std::vector<std::string>(std::begin(import_titles), std::end(import_titles)));
  EXPECT_EQ(fixed_text(w, in_module.at(0)),
            "module dut (\n"
            "    input logic clk\n"
            ");\n"
            "  import alt_pkg::*;\n"
            "  item_t last;\n"
            "endmodule\n");

  // A class body cannot hold a package import, so the line goes above the class, indented like the
  // class itself.
  const std::vector<QuickFix> in_class = all_fixes(w, f.file("/ws/scoreboard.svh"));
  ASSERT_EQ(fix_titles(in_class), std::vector<std::string>(std::begin(import_titles), std::end(import_titles)));
  EXPECT_EQ(fixed_text(w, in_class.at(1)),
            "  import txn_pkg::*;\n"
            "  class scoreboard;\n"
            "    item_t expected[$];\n"
            "  endclass\n");

  // At unit level the import goes above the item that uses the type; here that is the very start
  // of the file, with no indentation.
  const std::vector<QuickFix> at_unit_level = all_fixes(w, f.file("/ws/top_types.sv"));
  ASSERT_EQ(fix_titles(at_unit_level), std::vector<std::string>(std::begin(import_titles), std::end(import_titles)));
  EXPECT_EQ(fixed_text(w, at_unit_level.at(0)), "import alt_pkg::*;\ntypedef item_t top_item_t;\n");
}

// `run` exists only as a member of class runner, and its body outside the class does not make it a
// name of the package. An import of txn_pkg::* would not make a bare run() resolve.
TEST(QuickFixImports, NeitherStdNorAnOutOfBlockBodyIsOffered) {
  Fixture f;
  const world::World w = f.build({{"/ws/txn_pkg.sv", kTxnPkg},
                                  {"/ws/m.sv", "module m;\n  initial run();\nendmodule\n"}});
  EXPECT_EQ(packages_declaring(w, "run"), std::vector<std::string>{});
  // `semaphore` is a class of the built-in std package, which needs no import.
  EXPECT_EQ(packages_declaring(w, "semaphore"), std::vector<std::string>{});
  // Shows that the lookup does find txn_pkg for a name it declares, so the two empty answers above
  // mean something.
  EXPECT_EQ(packages_declaring(w, "runner"), std::vector<std::string>{"txn_pkg"});
  // A called name: no declaration either.
  EXPECT_EQ(fix_titles(all_fixes(w, f.file("/ws/m.sv"))), std::vector<std::string>{});
}

// ---- Declarations ---------------------------------------------------------------------------

TEST(QuickFixDeclarations, LogicInAModuleIntInAMethod) {
  // The declaration opens the body of the nearest module or method. It is `logic` in the module,
  // and `int` at the top of the task, outside the repeat block that uses the name.
  Fixture f;
  const world::World w = f.build({
      {"/ws/m.sv",
       "  module m #(parameter int W = 8) (input logic clk);\n"
       "    always @(posedge clk) ready <= 1'b1;\n"
       "  endmodule\n"},
      {"/ws/c.sv",
       "class agent;\n"
       "  task automatic run(int n);\n"
       "    repeat (n) begin\n"
       "      seen++;\n"
       "    end\n"
       "  endtask\n"
       "endclass\n"},
  });
  const std::vector<QuickFix> in_module = all_fixes(w, f.file("/ws/m.sv"));
  // Fatal, since the next check indexes the list.
  ASSERT_EQ(fix_titles(in_module), std::vector<std::string>{"Declare variable 'ready'"});
  EXPECT_EQ(fixed_text(w, in_module[0]),
            "  module m #(parameter int W = 8) (input logic clk);\n"
            "    logic ready;\n"
            "    always @(posedge clk) ready <= 1'b1;\n"
            "  endmodule\n");
  const std::vector<QuickFix> in_method = all_fixes(w, f.file("/ws/c.sv"));
  ASSERT_EQ(fix_titles(in_method), std::vector<std::string>{"Declare variable 'seen'"});
  EXPECT_EQ(fixed_text(w, in_method[0]),
            "class agent;\n"
            "  task automatic run(int n);\n"
            "    int seen;\n"
            "    repeat (n) begin\n"
            "      seen++;\n"
            "    end\n"
            "  endtask\n"
            "endclass\n");
  // The fix carries its problem.
  EXPECT_EQ(in_method[0].diagnostic.code, diagnostics::UNDECLARED_IDENTIFIER);
  // A pure insertion: the span is empty, so the fix overwrites none of the text.
  EXPECT_EQ(in_method[0].edits[0].span.start, in_method[0].edits[0].span.end);
}

// `GETTER(depth)` expands to a get_depth that returns the undeclared `depth`. The method's body
// comes from the macro's text and not from the class, so there is no place in the class to put a
// local declaration.
TEST(QuickFixDeclarations, NoneInsideAMacroMadeMethod) {
  Fixture f;
  const world::World w = f.build({{"/ws/made.sv",
                                   "`define GETTER(NAME) function int get_``NAME(); return NAME; endfunction\n"
                                   "class made_cfg;\n"
                                   "  `GETTER(depth)\n"
                                   "endclass\n"},
                                  {"/ws/written.sv",
                                   "class written_cfg;\n"
                                   "  function int get_depth(); return depth; endfunction\n"
                                   "endclass\n"}});
  const FileId made = f.file("/ws/made.sv");
  // The problem must be reported, or the loop below would pass for want of anything to fix.
  ASSERT_EQ(diagnostics::testing::messages(diagnostics::file_problems(w, made, false)).size(), 1u);
  // Fixes of other kinds are allowed here; only a declaration is ruled out.
  for (const QuickFix& fix : all_fixes(w, made)) EXPECT_FALSE(fix.title.starts_with("Declare variable")) << fix.title;
  // The same method written out gets the declaration.
  EXPECT_EQ(fix_titles(all_fixes(w, f.file("/ws/written.sv"))), std::vector<std::string>{"Declare variable 'depth'"});
}

// txn_pkg.sv ends its lines with "\n" and m.sv with "\r\n". The inserted line follows the file it
// goes into, not the package it names.
TEST(QuickFixDeclarations, CrLfFilesGetCrLfLineBreaks) {
  Fixture f;
  const world::World w = f.build({{"/ws/txn_pkg.sv", kTxnPkg},
                                  {"/ws/m.sv", "module m;\r\n  item_t last;\r\n  initial flag = 1;\r\nendmodule\r\n"}});
  const std::vector<QuickFix> fixes = all_fixes(w, f.file("/ws/m.sv"));
  EXPECT_EQ(fixed_text(w, *fix_titled(fixes, "Import package 'txn_pkg' (txn_pkg::*)")),
            "module m;\r\n  import txn_pkg::*;\r\n  item_t last;\r\n  initial flag = 1;\r\nendmodule\r\n");
  // Each fix is applied alone to the original text, so the import made above does not appear in
  // this result.
  EXPECT_EQ(fixed_text(w, *fix_titled(fixes, "Declare variable 'flag'")),
            "module m;\r\n  logic flag;\r\n  item_t last;\r\n  initial flag = 1;\r\nendmodule\r\n");
  // The line ending is found for each file separately, so one build can mix both kinds.
  EXPECT_EQ(line_ending(w, f.file("/ws/m.sv")), "\r\n");
  EXPECT_EQ(line_ending(w, f.file("/ws/txn_pkg.sv")), "\n");
}

// A design element that opens with its time scale (which must come before
// every other item) and its imports: the import and the declaration go
// after them, and the fixed file builds without a problem.
TEST(QuickFixPlacement, AfterTheTimeScaleAndTheImportsThatOpenTheScope) {
  // Sources are put together from a head and a body, and `want` is the same two parts with one
  // line between them. This pins the insertion to the exact boundary.
  struct Case {
    const char* name;
    std::string source;
    const char* title;
    std::string want;
  };
  // Two separate time declarations, both of which must stay ahead of the new line.
  const std::string fifo_head =
      "module fifo_ctrl #(parameter int DEPTH = 4) (input logic clk);\n"
      "  timeunit 1ns;\n"
      "  timeprecision 1ps;\n";
  const std::string fifo_uses_type =
      "  item_t head;\n"
      "  always @(posedge clk) #1 head <= 0;\n"
      "endmodule\n";
  // Leaves out `item_t`, so `full` is the only name left to resolve.
  const std::string fifo_uses_flag =
      "  always @(posedge clk) #1 full <= 1'b0;\n"
      "endmodule\n";
  // Here the time scale is a single declaration, and a package import closes the head.
  const std::string monitor_head =
      "interface bus_mon_if (input logic clk);\n"
      "  timeunit 1ns / 1ps;\n"
      "  import alt_pkg::*;\n";
  // The DPI line starts with `import` too, but it belongs to the body. Taking it for a package
  // import would put the declaration one line too low.
  const std::string monitor_body =
      "  import \"DPI-C\" function int c_seed();\n"
      "  item_t last;\n"
      "  initial seed = c_seed();\n"
      "endinterface\n";
  const std::vector<Case> cases = {
      {"timeunit and timeprecision, then the import", fifo_head + fifo_uses_type,
       "Import package 'alt_pkg' (alt_pkg::*)", fifo_head + "  import alt_pkg::*;\n" + fifo_uses_type},
      {"timeunit and timeprecision, then the declaration", fifo_head + fifo_uses_flag, "Declare variable 'full'",
       fifo_head + "  logic full;\n" + fifo_uses_flag},
      // A DPI import declares a subroutine: the declaration goes before it.
      {"the time scale and the package import, then the declaration", monitor_head + monitor_body,
       "Declare variable 'seed'", monitor_head + "  logic seed;\n" + monitor_body},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared outside the block so that the fixed text outlives the first fixture and its world.
    std::string fixed;
    {
      Fixture f;
      const world::World w = f.build({{"/ws/alt_pkg.sv", kAltPkg}, {"/ws/unit.sv", c.source}});
      const std::vector<QuickFix> fixes = all_fixes(w, f.file("/ws/unit.sv"));
      const QuickFix* fix = fix_titled(fixes, c.title);
      // A fatal check, because the fix is dereferenced next. It ends the whole test, later cases
      // included.
      ASSERT_NE(fix, nullptr);
      fixed = fixed_text(w, *fix);
    }
    EXPECT_EQ(fixed, c.want);
    // Builds the fixed text from scratch in a new fixture. An import or a variable placed before
    // the time scale would show up here as a problem.
    Fixture again;
    const world::World w = again.build({{"/ws/alt_pkg.sv", kAltPkg}, {"/ws/unit.sv", fixed}});
    EXPECT_EQ(diagnostics::testing::messages(diagnostics::file_problems(w, again.file("/ws/unit.sv"), false)),
              std::vector<std::string>{});
  }
}

// ---- The example testbench ------------------------------------------------------------------

std::string fix_example_read(const std::string& path) {
  // Binary mode keeps "\r\n" as two bytes, so offsets match the file. A file that cannot be opened
  // reads as empty text.
  std::stringstream ss;
  ss << std::ifstream(path, std::ios::binary).rdbuf();
  return ss.str();
}

// Replaces the whole file. The stream is a temporary, so the text is flushed and the file closed
// when the statement ends, before anything reads it back.
void fix_example_write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Writes the edits of a workspace edit to disk.
void fix_example_apply(const ide::WorkspaceEdit& edit) {
  // The function returns void so that ASSERT can be used. A failure leaves this function only; the
  // calling test goes on.
  for (const ide::TextDocumentEdit& doc : edit.document_changes) {
    ASSERT_TRUE(doc.uri.starts_with("file://")) << doc.uri;
    const std::string path = doc.uri.substr(7);
    const std::string text = fix_example_read(path);
    // Positions arrive as line and character and are turned into byte offsets of the text before
    // any edit, so the index is made once and not updated.
    const span::LineIndex lines = span::line_index(text);
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string>> edits;
    for (const ide::TextEdit& e : doc.edits)
      edits.emplace_back(span::offset_at(lines, text, e.range.start.line, e.range.start.character),
                         span::offset_at(lines, text, e.range.end.line, e.range.end.character), e.new_text);
    // The copy below runs from left to right and needs the edits by rising start offset, which the
    // list itself need not have.
    std::sort(edits.begin(), edits.end());
    std::string out;
    std::uint32_t copied = 0;
    // With "abcdef" and the edits (1, 2, "X") and (4, 4, "YY"), the pieces are "a", "X", "cd",
    // "YY" and then "ef", giving "aXcdYYef". The ranges must not overlap, since `start - copied`
    // is unsigned and would wrap.
    for (const auto& [start, end, replacement] : edits) {
      out.append(text, copied, start - copied);
      out += replacement;
      copied = end;
    }
    // What follows the last edit; with no edits this is the whole text.
    out.append(text, copied);
    fix_example_write(path, out);
  }
}

// Breaks a copy of the example in two ways, applies both fixes through one workspace edit on disk,
// and builds the folder again to see that the names resolve.
TEST(QuickFixExample, AMisspeltNameAndAMissingImportFixedAndRebuilt) {
  zandrel::testing::TempDir dir;
  // Resolves symbolic links in the temporary path, because `tb` is built from this root and later
  // serves as the lookup key in the Vfs.
  const std::string root = std::filesystem::canonical(dir.path()).string() + "/fifo";
  std::filesystem::copy(ZANDREL_FIXTURES "/../../examples/fifo", root, std::filesystem::copy_options::recursive);
  const std::string tb = root + "/tb/fifo_tb_pkg.sv";
  std::string text = fix_example_read(tb);
  const std::size_t import_at = text.find("  import fifo_pkg::*;\n");
  // Stops the test if the example no longer holds this line, rather than going on with nothing
  // removed.
  ASSERT_NE(import_at, std::string::npos);
  text.erase(import_at, std::string("  import fifo_pkg::*;\n").size());
  const std::size_t use = text.find("checked++;");
  ASSERT_NE(use, std::string::npos);
  // Overwrites the 7 letters of "checked" and leaves "++" in place. The new spelling exchanges two
  // neighbours, a distance of 1.
  text.replace(use, 7, "chekced");
  fix_example_write(tb, text);

  // Keeps just the two codes for unresolved names, so other problems in the example do not affect
  // the result.
  auto unresolved = [](const world::World& w, FileId file) {
    std::vector<std::string> out;
    for (const Problem& p : diagnostics::file_problems(w, file, false))
      if (p.code == diagnostics::UNDECLARED_IDENTIFIER || p.code == diagnostics::NON_EXISTING_TYPE)
        out.push_back(p.message);
    return out;
  };
  {
    // Each build gets a Vfs of its own, so the second one does not share this one's state.
    const world::World w = ide::testing::build_folder(root, std::make_shared<vfs::Vfs>());
    const FileId file = *w.vfs->lookup(tb);
    // Proves that the damage is seen before the fixes are asked for.
    ASSERT_FALSE(unresolved(w, file).empty());
    const std::vector<QuickFix> fixes = all_fixes(w, file);
    const QuickFix* misspelt = fix_titled(fixes, "Did you mean 'checked'?");
    const QuickFix* import = fix_titled(fixes, "Import package 'fifo_pkg' (fifo_pkg::*)");
    ASSERT_TRUE(misspelt && import);
    std::vector<ide::SpanEdit> edits;
    // Both edits are measured against the same unfixed text, so they go into one workspace edit.
    // Applied one after the other, the first could shift the offsets of the second.
    for (const QuickFix* fix : {misspelt, import})
      edits.emplace_back(fix->edits.at(0).span, fix->edits.at(0).new_text);
    const std::optional<ide::WorkspaceEdit> edit = ide::workspace_edit(w, std::move(edits));
    ASSERT_TRUE(edit);
    fix_example_apply(*edit);
  }
  const world::World after = ide::testing::build_folder(root, std::make_shared<vfs::Vfs>());
  // Covers the testbench package only, the one file that was changed.
  EXPECT_EQ(unresolved(after, *after.vfs->lookup(tb)), std::vector<std::string>{});
  // After the package's leading import, where it stood.
  EXPECT_NE(fix_example_read(tb).find("package fifo_tb_pkg;\n  import mini_uvm_pkg::*;\n  import fifo_pkg::*;\n"),
            std::string::npos);
}

}  // namespace
}  // namespace zandrel::actions
