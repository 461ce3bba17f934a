// The quick-fix checks of the write check: import lines, the name-problem
// and problem-count helpers, the misspelling and import cases with doubles
// of the quick-fix feature, the update and the build, and the two phases'
// attempt limits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "analysis/ide/diagnostics/diagnostics.h"
#include "analysis/vfs/vfs.h"
#include "base/panic.h"
#include "project/fs_fixture.h"
#include "server/check/check.h"
#include "server/check/writes/writes.h"

namespace zandrel::writes {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using zandrel::testing::TempDir;

// Each expected row reads start, end, file id, package. The 7 is the id handed to import_lines,
// which must come back in each result.
TEST(WriteFixesLines, ImportLinesFillAWholeLine) {
  struct Row {
    std::string_view text;
    std::vector<ImportLine> lines;
  };
  // A range runs from the start of the line, blanks included, to past its line ending. In the
  // first row that is 2 blanks, 12 bytes of import and CR LF, so 0 to 16. Without a final newline
  // the range ends with the text, as 11 does. In the two-import row, the 10 bytes of "module m;"
  // and its newline put the first import at 10 to 30, and the second follows at 30 to 47. A
  // trailing comment or a hyphen in the name rules a line out, while an empty package name is
  // accepted.
  const Row rows[] = {
      {"  import p::*;\r\nx\n", {{0, 16, 7, "p"}}},
      {"import p::x;\n", {}},
      {"import p::*; // c\n", {}},
      {"import ::*;\n", {{0, 12, 7, ""}}},
      {"import ::*;", {{0, 11, 7, ""}}},
      {"import p-q::*;\n", {}},
      {"import  p::*;\n", {}},  // the name would start with a blank
      {"module m;\n\timport cfg_pkg::*;\n  import $u_2::*;", {{10, 30, 7, "cfg_pkg"}, {30, 47, 7, "$u_2"}}},
      {"", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(import_lines(row.text, 7), row.lines);
  }
}

// Builds an error in file 1 whose span is four bytes long, so a lookup inside the span can be told
// from one at its start.
Problem fixes_test_problem(std::string_view code, std::uint32_t start, std::string message) {
  return Problem{std::move(message), code, Span{1, start, start + 4}, Severity::Error};
}

TEST(WriteFixesForms, NameProblemsCountsTitlesAndMisspellings) {
  // Two name problems share offset 12 to show that the earlier one in the list wins. The syntax
  // error at 8 has a code that is not a name problem.
  const std::vector<Problem> problems{
      fixes_test_problem("SYNTAX_ERROR", 8, "syntax"),
      fixes_test_problem(diagnostics::UNDECLARED_IDENTIFIER, 12, "first"),
      fixes_test_problem(diagnostics::NON_EXISTING_TYPE, 12, "second"),
      fixes_test_problem(diagnostics::NON_EXISTING_TYPE, 20, "type"),
  };
  // Offset 13 lies inside the span 12 to 16 and still finds nothing, so a problem matches by the
  // start of its span and not by covering the offset.
  const std::pair<std::uint32_t, std::optional<std::string>> at[] = {
      {8, std::nullopt}, {12, "first"}, {20, "type"}, {13, std::nullopt}, {0, std::nullopt}};
  for (const auto& [offset, message] : at) {
    SCOPED_TRACE(offset);
    const std::optional<Problem> found = is_name_problem(problems, offset);
    EXPECT_EQ(found ? std::optional<std::string>(found->message) : std::nullopt, message);
  }

  EXPECT_EQ(problem_counts_text({}), "{}");
  // The counts are given in one order and expected in another: the text lists the codes sorted by
  // name.
  EXPECT_EQ(problem_counts_text({{"UNDECLARED_IDENTIFIER", 2}, {"NON_EXISTING_TYPE", 1}}),
            R"({"NON_EXISTING_TYPE": 1, "UNDECLARED_IDENTIFIER": 2})");

  const std::vector<actions::QuickFix> fixes{{"Did you mean 'data'?", {}, {}, true},
                                             {"Import package 'p' (p::*)", {}, {}, false}};
  // The raw string needs the x delimiter because the title ends in a parenthesis followed by a
  // quote, which would close a plain raw string early.
  EXPECT_EQ(offered_titles(fixes), R"x(["Did you mean 'data'?", "Import package 'p' (p::*)"])x");
  EXPECT_EQ(offered_titles({}), "[]");

  // The first byte stays: "data" never becomes "ata".
  const std::pair<std::uint64_t, std::string_view> misspelled[] = {{0, "dta"}, {1, "daa"}, {2, "dat"}};
  // The number k drops the byte at index k + 1, so a name of n bytes has n - 1 misspellings. For
  // "data", k = 1 drops the 't' and leaves "daa".
  for (const auto& [k, name] : misspelled) EXPECT_EQ(misspelled_name("data", k), name) << k;

  // The expected targets are half the count, rounded down, but at least 1: 5 gives 2, and 1 still
  // gives 1.
  const std::pair<std::uint64_t, std::uint64_t> targets[] = {{1, 1}, {2, 1}, {3, 1}, {5, 2}, {20, 10}};
  for (const auto& [count, target] : targets) EXPECT_EQ(quick_fix_target(count), target) << count;
}

// The monitor, written with CR LF line endings: it needs its import.
constexpr std::string_view kFixesMonLines[] = {
    "module mon(input logic clk);",
    "  import cfg_pkg::*;",
    "  int unsigned depth_seen = DEPTH;",
    "endmodule",
};

// A configuration package that includes its macro and class files, a
// utility package, an interface with a modport, a top module with wildcard
// imports (one of them unused) and a generate block, the CR LF monitor, and
// a probe with a name nothing declares.
class WriteFixesTest : public ::testing::Test {
 protected:
  // Writes the project to disk and loads it. A fatal assertion in here keeps the test body from
  // running, so tests may use project_ without checking it.
  void SetUp() override {
    // The path is made canonical because path() joins root_ with relative names and looks the
    // result up in the store by its text. The directory has to exist first, since canonical throws
    // otherwise.
    root_ = std::filesystem::canonical(dir_.dir("proj")).string();
    // The packages come before the modules that import them. The two .svh files are not listed:
    // they are reached by include through the incdir entry.
    dir_.file("proj/.zandrel/default.build",
              "+incdir+tb\ntb/cfg_pkg.sv\ntb/util_pkg.sv\nrtl/bus_if.sv\nrtl/mon.sv\nrtl/probe.sv\nrtl/top.sv\n"
              "-top top\n");
    // The macro file is included before the class file, because the class uses the macro.
    dir_.file("proj/tb/cfg_pkg.sv",
              "package cfg_pkg;\n"
              "  parameter int DEPTH = 16;\n"
              "  typedef logic [7:0] byte_t;\n"
              "  `include \"cfg_macros.svh\"\n"
              "  `include \"cfg_item.svh\"\n"
              "endpackage\n");
    dir_.file("proj/tb/cfg_macros.svh", "`define CFG_INFO(msg) $display(\"cfg %s\", msg)\n");
    dir_.file("proj/tb/cfg_item.svh",
              "class cfg_item #(int W = 8);\n"
              "  rand bit [W-1:0] payload;\n"
              "  function void show();\n"
              "    `CFG_INFO(\"show\");\n"
              "  endfunction\n"
              "endclass\n");
    dir_.file("proj/tb/util_pkg.sv",
              "package util_pkg;\n"
              "  function automatic int clamp(int v);\n"
              "    return v;\n"
              "  endfunction\n"
              "endpackage\n");
    dir_.file("proj/rtl/bus_if.sv",
              "interface bus_if(input logic clk);\n"
              "  logic req;\n"
              "  modport dut(input clk, input req);\n"
              "endinterface\n");
    // The parentheses make both appends go to mon_text_: first the line, then its CR LF. The text
    // is kept so that the restore check can compare it byte for byte.
    for (std::string_view line : kFixesMonLines) (mon_text_ += line) += "\r\n";
    dir_.file("proj/rtl/mon.sv", mon_text_);
    // The tests find stray_sig by its text and pass its 9 bytes as the site, so a new name here
    // needs a new length there.
    dir_.file("proj/rtl/probe.sv", "module probe;\n  wire tap = stray_sig;\nendmodule\n");
    top_text_ =
        "module top(input logic clk);\n"
        "  import cfg_pkg::*;\n"
        "  import util_pkg::*;\n"
        "  byte_t data_q;\n"
        "  logic [7:0] count;\n"
        "  logic [1:0] state;\n"
        "  logic [1:0] stat;\n"
        "  mon u_mon(.clk);\n"
        "  always_ff @(posedge clk) count <= count + 1;\n"
        "  always_ff @(posedge clk) state <= stat;\n"
        "  always_ff @(posedge clk) data_q <= count;\n"
        "  for (genvar i = 0; i < 2; i++) begin : g_lane\n"
        "    logic lane_q;\n"
        "  end\n"
        "endmodule\n";
    dir_.file("proj/rtl/top.sv", top_text_);
    auto load = check::load_project("check", root_, std::nullopt, {}, stderr);
    ASSERT_TRUE(load) << load.error();
    project_ = load->project;
  }

  // Every call gives a new run over the shared project. Rows therefore start with zero counters,
  // and a double set in one run does not reach the next.
  WriteRun start(const WriteCalls& calls = {}) const {
    return start_run(project_, WriteCheckOptions{.count = 5, .seed = 3, .verbose = false}, nullptr, calls);
  }

  std::string path(std::string_view rel) const { return root_ + "/" + std::string(rel); }

  // A missing file fails the test but does not stop it; the caller goes on with id 0.
  FileId file(const WriteRun& run, std::string_view rel) const {
    const std::optional<FileId> id = run.base.vfs->lookup(path(rel));
    EXPECT_TRUE(id) << rel;
    return id.value_or(0);
  }

  // The offset of `needle` in the top module's text.
  std::uint32_t top_offset(std::string_view needle) const {
    // This finds the first occurrence, so a needle must be long enough to skip earlier ones.
    // "count + 1" is used because a bare "count" would land on the declaration.
    const std::size_t at = top_text_.find(needle);
    EXPECT_NE(at, std::string::npos) << needle;
    return static_cast<std::uint32_t>(at);
  }

  // "rtl/top.sv:{line}:{column}" of an offset of the top module.
  std::string top_location(std::uint32_t offset) const {
    // Line and column both count from 1. For "count + 1" there are 8 newlines before the offset
    // and 36 bytes before it on its line, which gives rtl/top.sv:9:37.
    const std::string_view before = std::string_view(top_text_).substr(0, offset);
    const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
    return fmt::format("rtl/top.sv:{}:{}", std::count(before.begin(), before.end(), '\n') + 1,
                       offset - line_start + 1);
  }

  // The import line of `package` in the file.
  ImportLine import_of(const WriteRun& run, std::string_view rel, std::string_view package) const {
    // The imports are read from the text the run holds, so the ranges fit what import_case will
    // edit. A package that is not found fails the test and yields an empty line.
    const FileId id = file(run, rel);
    for (const ImportLine& line : import_lines(*world::source_file(run.base, id)->text, id))
      if (line.package == package) return line;
    ADD_FAILURE() << package << " in " << rel;
    return {};
  }

  // The store of the base World holds the run's texts and versions again,
  // and every other file reads from disk.
  void expect_store_restored(WriteRun& run, std::string_view rel) const {
    vfs::Vfs& store = *run.base.vfs;
    // Asking the store for the version of the run's own text shows that a case put back the old
    // version along with the text, and did not leave a newer one behind.
    for (const auto& [open_path, document] : run.open)
      EXPECT_EQ(store.version_of_text(*store.lookup(open_path), document.text), document.version) << open_path;
    // A file the run does not hold open must be closed again after the case. Its text is then
    // compared with the fixture's copy, so `rel` has to be the top module or the monitor: other
    // names would be compared with the monitor's text.
    if (!run.open.contains(path(rel))) {
      const FileId id = file(run, rel);
      EXPECT_FALSE(store.is_open(id));
      EXPECT_EQ(*store.shared_text(id), rel == "rtl/top.sv" ? top_text_ : mon_text_);
    }
  }

  // Declared first and so destroyed last: the directory outlives the loaded project that was read
  // from it.
  TempDir dir_;
  std::string root_;
  std::string top_text_;
  std::string mon_text_;
  std::shared_ptr<const world::LoadedProject> project_;
};

// A generator whose first draw below `m` is `k`.
fuzz::FuzzRng fixes_rng_drawing(std::uint64_t m, std::uint64_t k) {
  // Tries seeds 1, 2, 3 and so on until one draws k. The value k must be below m, or the loop
  // finds no seed. The result is a new generator from that seed, because the probe has already
  // spent the draw.
  for (std::uint64_t seed = 1;; ++seed) {
    fuzz::FuzzRng probe(seed);
    if (probe.below(m) == k) return fuzz::FuzzRng(seed);
  }
}

// The real fixes with `change` applied to the one whose title starts with
// `title_start`.
WriteCalls::QuickFixes fixes_changed(std::string title_start, std::function<void(actions::QuickFix&)> change) {
  // The captures are copies, because the returned function is stored in the run and called after
  // this function's arguments are gone.
  return [=](const world::World& w, FileId f, std::uint32_t start, std::uint32_t end) {
    std::vector<actions::QuickFix> fixes = actions::quick_fixes(w, f, start, end);
    for (actions::QuickFix& fix : fixes)
      if (fix.title.starts_with(title_start)) change(fix);
    return fixes;
  };
}

// These fixes carry titles and no edits, so they serve cases where the wanted title is missing and
// nothing gets applied.
WriteCalls::QuickFixes fixes_offering(std::vector<std::string> titles) {
  return [=](const world::World&, FileId, std::uint32_t, std::uint32_t) {
    std::vector<actions::QuickFix> fixes;
    for (const std::string& title : titles) fixes.push_back(actions::QuickFix{title, {}, {}, false});
    return fixes;
  };
}

TEST_F(WriteFixesTest, MisspellingCases) {
  const std::uint32_t count = top_offset("count + 1");
  const std::uint32_t state = top_offset("state <=");
  struct Row {
    std::string name;
    std::uint32_t site;
    std::uint32_t length;
    // The value k is drawn below length - 1. For state, k = 3 drops the byte at index 4 and leaves
    // stat.
    std::optional<std::uint64_t> k;          // forces the misspelled byte
    std::function<void(WriteRun&)> doubles;  // replaces calls of the run
    bool counts;
    std::vector<std::string> finding_parts;  // parts of the one finding, after the label
    std::string note;                        // the note after the label
  };
  // The column `counts` is both the expected return value and the expected change of the
  // quick_fixes counter. A site of length 0 stands for the undeclared name in the probe module. A
  // missing title still counts as a case and leaves a note, while a fix that gives wrong text or
  // cannot be applied leaves a finding.
  const std::vector<Row> rows = {
      {"the fix restores the text", count, 5, std::nullopt, nullptr, true, {}, ""},
      {"a short name", top_offset("clk)"), 3, std::nullopt, nullptr, false, {}, ""},
      {"a name without a definition", 0, 0, std::nullopt, nullptr, false, {}, ""},
      {"a misspelling that still resolves", state, 5, 3, nullptr, false, {}, ""},
      {"a fix that edits a second file",
       count,
       5,
       std::nullopt,
       [&](WriteRun& run) {
         // The extra edit inserts at offset 0 of the monitor. It ends in CR LF like the rest of
         // that file, so the row is about the second file and not about line endings.
         const FileId mon = file(run, "rtl/mon.sv");
         run.calls.quick_fixes = fixes_changed("Did you mean", [=](actions::QuickFix& fix) {
           fix.edits.push_back(instances::SourceEdit{Span{mon, 0, 0}, "// checked\r\n"});
         });
       },
       true,
       {": 'Did you mean' does not restore the text (2 files changed)"},
       ""},
      {"no such title",
       count,
       5,
       std::nullopt,
       [](WriteRun& run) { run.calls.quick_fixes = fixes_offering({"Declare 'cont'", "Did you mean 'counter'?"}); },
       true,
       {},
       R"(: no 'Did you mean' for it (offered: ["Declare 'cont'", "Did you mean 'counter'?"]))"},
      {"a fix the editor would refuse",
       count,
       5,
       std::nullopt,
       [](WriteRun& run) {
         // The copied edit starts where the first one does and ends one byte later, so the two
         // overlap and the edit has to be refused.
         run.calls.quick_fixes = fixes_changed("Did you mean", [](actions::QuickFix& fix) {
           fix.edits.push_back(fix.edits.front());
           fix.edits.back().span.end += 1;
         });
       },
       true,
       {": the editor would refuse the fix: ", "rtl/top.sv: overlapping edits"},
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteRun run = start();
    std::vector<std::string> printed;
    run.progress = [&](std::string_view line) { printed.emplace_back(line); };
    if (row.doubles) row.doubles(run);
    // The bound must be the one the case draws with, length - 1. With another bound the same seed
    // could yield another k.
    if (row.k) run.rng = fixes_rng_drawing(row.length - 1, *row.k);
    const FileId top = file(run, "rtl/top.sv");
    const FileId probe = file(run, "rtl/probe.sv");
    const std::uint32_t stray = static_cast<std::uint32_t>(world::source_file(run.base, probe)->text->find("stray"));
    const bool undefined = row.length == 0;

    // The test draws from a copy of the run's generator before the case runs. It thereby knows
    // which misspelling the case will pick and can build the exact label, without moving the run's
    // own generator.
    fuzz::FuzzRng drawn = run.rng;
    const std::string misspelled =
        row.length < 4 ? "" : misspelled_name(top_text_.substr(row.site, row.length), drawn.below(row.length - 1));
    const std::string label = fmt::format("misspell '{}' as '{}' at {}", top_text_.substr(row.site, row.length),
                                          misspelled, top_location(row.site));
    // Saved for the rows that must not draw: names under four bytes, and the undeclared name,
    // whose length is 0 in the table.
    const fuzz::FuzzRng before = run.rng;
    // The undeclared name is passed with its real range in the probe module, so it is turned down
    // for its missing definition and not for its length.
    const bool counted = undefined ? misspelling_case(run, probe, stray, stray + 9)
                                   : misspelling_case(run, top, row.site, row.site + row.length);

    EXPECT_EQ(counted, row.counts);
    EXPECT_EQ(run.result.quick_fixes, row.counts ? 1u : 0u);
    // k is drawn only for a name that passed the length and definition tests.
    EXPECT_EQ(run.rng.state(), (row.length < 4 ? before : drawn).state());
    // Rows without expected parts must leave no finding at all, so a stray finding in a row that
    // expects a note fails too.
    if (row.finding_parts.empty()) {
      EXPECT_EQ(run.result.findings, std::vector<std::string>{});
    } else {
      ASSERT_EQ(run.result.findings.size(), 1u);
      EXPECT_THAT(run.result.findings[0], StartsWith(label + row.finding_parts[0]));
      for (const std::string& part : row.finding_parts) EXPECT_THAT(run.result.findings[0], HasSubstr(part));
      // The finding is also reported through the progress callback as it is recorded, with a fixed
      // prefix, and nothing else is printed in that run.
      EXPECT_EQ(printed, std::vector<std::string>{"write check: FINDING: " + run.result.findings[0]});
    }
    EXPECT_EQ(run.result.notes, row.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{label + row.note});
    // This runs for each row, since the store must be put back after a refused or wrong fix just
    // as after a good one.
    expect_store_restored(run, "rtl/top.sv");
  }
}

TEST_F(WriteFixesTest, AFailingUpdateIsAnInternalErrorAndTheStoreIsPutBack) {
  WriteRun run = start();
  // The update throws while the misspelled text is in the store, so this covers putting the store
  // back on the way out of an exception.
  run.calls.update = [](const world::World&, std::span<const FileId>,
                        project::BuildProgress&) -> std::optional<world::World> {
    throw std::runtime_error("update broke");
  };
  const std::uint32_t count = top_offset("count + 1");
  // The case returns true although the quick_fixes counter stays at 0 below, so the return value
  // and the counter do not always agree.
  EXPECT_TRUE(misspelling_case(run, file(run, "rtl/top.sv"), count, count + 5));
  // The finding names the place and leaves out the exception's message. A failing build is
  // different: in the import cases its message is part of the finding.
  EXPECT_EQ(run.result.findings,
            std::vector<std::string>{fmt::format("quick fix at {}: internal error", top_location(count))});
  EXPECT_EQ(run.result.quick_fixes, 0u);
  expect_store_restored(run, "rtl/top.sv");
}

TEST_F(WriteFixesTest, ImportCases) {
  // Returns a setup for a run whose build works until call number `failing_call` and throws from
  // then on. An import case builds once after the removal and again after the fix, so 1 and 2 pick
  // the step that fails.
  const auto throwing_build_from = [](int failing_call) {
    return [=](WriteRun& run) {
      // The counter is shared on the heap because a std::function may be copied, and all copies
      // must go on with the same count.
      auto calls = std::make_shared<int>(0);
      run.calls.build = [=](std::shared_ptr<const world::LoadedProject> project,
                            const OpenDocuments& open) -> world::World {
        // The count goes up before the comparison: with 2, the first call sees 1 and builds, and
        // the second sees 2 and throws.
        if (++*calls >= failing_call) throw std::runtime_error("disk gone");
        return build_documents(std::move(project), open);
      };
    };
  };
  struct Row {
    std::string name;
    std::string_view file;
    std::string_view package;
    std::function<void(WriteRun&)> doubles;
    bool counts;
    std::uint64_t quick_fixes;
    std::string finding;                  // after the label
    std::vector<std::string> note_parts;  // after the label
  };
  // An import whose removal raises no problem is no case: it returns false and leaves the counter
  // alone. The same holds if the build after the removal fails, because no fix has been asked for
  // yet. Once a fix has been asked for the case counts, even if none fits or the second build
  // fails.
  const std::vector<Row> rows = {
      {"the fix restores the import", "rtl/mon.sv", "cfg_pkg", nullptr, true, 1, "", {}},
      {"a type of the package", "rtl/top.sv", "cfg_pkg", nullptr, true, 1, "", {}},
      {"an unused import", "rtl/top.sv", "util_pkg", nullptr, false, 0, "", {}},
      {"a bare LF in a CR LF file",
       "rtl/mon.sv",
       "cfg_pkg",
       [](WriteRun& run) {
         // Each pass erases the CR of one CR LF pair, so the loop ends when none is left. The
         // inserted import then ends in a bare LF inside a CR LF file.
         run.calls.quick_fixes = fixes_changed("Import package", [](actions::QuickFix& fix) {
           std::string& text = fix.edits.front().new_text;
           for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
         });
       },
       true,
       1,
       ": rtl/mon.sv: inserted text with other line endings",
       {}},
      {"the wrong package imported",
       "rtl/mon.sv",
       "cfg_pkg",
       [](WriteRun& run) {
         // The package name util_pkg exists, so the changed import is valid, but it does not
         // supply DEPTH. That leaves the one undeclared name in the expected counts. The title is
         // unchanged, so the case still picks this fix.
         run.calls.quick_fixes = fixes_changed("Import package", [](actions::QuickFix& fix) {
           std::string& text = fix.edits.front().new_text;
           text.replace(text.find("cfg_pkg"), 7, "util_pkg");
         });
       },
       true,
       1,
       R"(: problems with the import {}, after the fix {"UNDECLARED_IDENTIFIER": 1})",
       {}},
      {"no import fix offered",
       "rtl/mon.sv",
       "cfg_pkg",
       [](WriteRun& run) { run.calls.quick_fixes = fixes_offering({"Did you mean 'DEPTHS'?"}); },
       true,
       1,
       "",
       {": no 'Import package 'cfg_pkg' (cfg_pkg::*)' for ", "DEPTH", " at rtl/mon.sv:2:",
        R"((offered: ["Did you mean 'DEPTHS'?"]))"}},
      {"the build after the removal fails", "rtl/mon.sv", "cfg_pkg", throwing_build_from(1), false, 0,
       ": internal error in build: disk gone", {}},
      {"the build after the fix fails", "rtl/mon.sv", "cfg_pkg", throwing_build_from(2), true, 1,
       ": internal error in build: disk gone", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteRun run = start();
    if (row.doubles) row.doubles(run);
    const ImportLine line = import_of(run, row.file, row.package);
    const std::string label = fmt::format("remove 'import {}::*' at {}:{}:1", row.package, row.file,
                                          row.file == "rtl/mon.sv" ? 2 : (row.package == "cfg_pkg" ? 2 : 3));

    EXPECT_EQ(import_case(run, line), row.counts);
    EXPECT_EQ(run.result.quick_fixes, row.quick_fixes);
    // The whole finding is compared here, not parts of it, so the label and the text after it must
    // match exactly.
    EXPECT_EQ(run.result.findings,
              row.finding.empty() ? std::vector<std::string>{} : std::vector<std::string>{label + row.finding});
    if (row.note_parts.empty()) {
      EXPECT_EQ(run.result.notes, std::vector<std::string>{});
    } else {
      ASSERT_EQ(run.result.notes.size(), 1u);
      EXPECT_THAT(run.result.notes[0], StartsWith(label + row.note_parts[0]));
      for (const std::string& part : row.note_parts) EXPECT_THAT(run.result.notes[0], HasSubstr(part));
      // The last part must also end the note, so nothing may follow the list of offered titles.
      EXPECT_TRUE(run.result.notes[0].ends_with(row.note_parts.back())) << run.result.notes[0];
    }
  }
}

TEST_F(WriteFixesTest, APanickingFixIsAnInternalErrorAtTheImportLine) {
  WriteRun run = start();
  // The return type is written out because the body has no return statement, and the lambda would
  // otherwise be deduced as returning void.
  run.calls.quick_fixes = [](const world::World&, FileId, std::uint32_t,
                             std::uint32_t) -> std::vector<actions::QuickFix> { ZPANIC("fixes broke"); };
  EXPECT_TRUE(import_case(run, import_of(run, "rtl/mon.sv", "cfg_pkg")));
  // The place is the start of the removed import line, not the use of DEPTH at which the fix was
  // asked for.
  EXPECT_EQ(run.result.findings, std::vector<std::string>{"quick fix at rtl/mon.sv:2:1: internal error"});
}

TEST_F(WriteFixesTest, FileProblemsCountByCode) {
  const WriteRun run = start();
  EXPECT_EQ(file_problems(path("rtl/probe.sv"), run.base), (ProblemCounts{{"UNDECLARED_IDENTIFIER", 1}}));
  EXPECT_EQ(file_problems(path("rtl/top.sv"), run.base), ProblemCounts{});
  // A path the project does not hold gives empty counts, the same answer as a file without
  // problems, so an empty result does not prove that the file exists.
  EXPECT_EQ(file_problems(path("rtl/none.sv"), run.base), ProblemCounts{});
}

TEST_F(WriteFixesTest, PhasesStopAtTheirTargetsAndAttemptLimits) {
  {
    // No misspelling is ever seen: the update answers the unchanged World.
    WriteRun run = start();
    // The copy of the old World never shows the misspelling, so no attempt counts and the phase
    // runs on to its limit, which grows with the cases asked for.
    run.calls.update = [](const world::World& old, std::span<const FileId>,
                          project::BuildProgress&) -> std::optional<world::World> { return world::plain_copy(old); };
    const PhaseCounts done = misspelling_phase(run, 2);
    EXPECT_EQ(done.attempts, 2 * kMisspellAttemptsPerCase);
    EXPECT_EQ(done.counted, 0u);
    EXPECT_EQ(run.result.quick_fixes, 0u);
  }
  {
    WriteRun run = start();
    const PhaseCounts done = misspelling_phase(run, 1);
    // With working calls the phase stops as soon as one case has counted.
    EXPECT_EQ(done.counted, 1u);
    EXPECT_EQ(run.result.quick_fixes, 1u);
    EXPECT_EQ(run.result.findings, std::vector<std::string>{});
  }
  {
    // Every build fails, so no case counts: each import line is tried once.
    WriteRun run = start();
    run.calls.build = [](std::shared_ptr<const world::LoadedProject>, const OpenDocuments&) -> world::World {
      throw std::runtime_error("disk gone");
    };
    const PhaseCounts done = import_phase(run, 2);
    // The monitor has one import line and the top module two. The phase ends when these three have
    // been tried, well below the limit for two cases.
    EXPECT_EQ(done.attempts, 3u);
    EXPECT_EQ(done.counted, 0u);
    // Compared as a set, so the test does not depend on the order in which the phase takes the
    // lines.
    const std::set<std::string> findings(run.result.findings.begin(), run.result.findings.end());
    EXPECT_EQ(findings, (std::set<std::string>{
                            "remove 'import cfg_pkg::*' at rtl/mon.sv:2:1: internal error in build: disk gone",
                            "remove 'import cfg_pkg::*' at rtl/top.sv:2:1: internal error in build: disk gone",
                            "remove 'import util_pkg::*' at rtl/top.sv:3:1: internal error in build: disk gone"}));
  }
  {
    // Twenty-four lines, none counting: one case asked for gives ten attempts.
    WriteRun run = start();
    run.calls.build = [](std::shared_ptr<const world::LoadedProject>, const OpenDocuments&) -> world::World {
      throw std::runtime_error("disk gone");
    };
    // The top module is entered 12 times with its 2 import lines. The entries are not merged,
    // which gives more lines than the limit allows and makes the limit end the phase.
    run.candidates.assign(12, file(run, "rtl/top.sv"));
    const PhaseCounts done = import_phase(run, 1);
    EXPECT_EQ(done.attempts, kImportAttemptsPerCase);
    EXPECT_EQ(done.counted, 0u);
    // Each attempt leaves its own finding, even when it repeats an import line tried before.
    EXPECT_EQ(run.result.findings.size(), kImportAttemptsPerCase);
  }
  {
    WriteRun run = start();
    const PhaseCounts done = import_phase(run, 1);
    EXPECT_EQ(done.counted, 1u);
    EXPECT_EQ(run.result.quick_fixes, 1u);
    EXPECT_EQ(run.result.findings, std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace zandrel::writes
