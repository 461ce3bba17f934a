// The write check's run and its rename case: candidate files, site pools,
// the problem inventory, the draws of the rename phase, and the rename case
// with doubles of the rename feature and of the build that show each of its
// findings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "base/panic.h"
#include "project/fs_fixture.h"
#include "server/check/check.h"
#include "server/check/writes/writes.h"

namespace zandrel::writes {
namespace {

using ::testing::HasSubstr;
using zandrel::testing::TempDir;

// The module file, written with CR LF line endings.
constexpr std::string_view kWriteTopLines[] = {
    "`define CLK_EDGE posedge clk",
    "`define HOLD(sig) sig <= sig",
    "module sub(input logic clk, input logic rst_n, output logic busy);",
    "  assign busy = rst_n;",
    "endmodule : sub",
    "module top(input logic clk, input logic rst_n);",
    "  logic clkx;",
    "  logic busy;",
    "  logic held;",
    "  logic [7:0] data;  // data path register",
    "  wire probe = stray_a | stray_b;",
    "  bus_if bus(.clk);",
    "  sub u_sub(.clk, .rst_n, .busy);",
    "  always_ff @(`CLK_EDGE) clkx <= ~clkx;",
    "  always_ff @(posedge clk) data <= data + 1;",
    "  always_ff @(posedge clk) `HOLD(held);",
    "  for (genvar i = 0; i < 2; i++) begin : g_lane",
    "    logic lane_q;",
    "  end",
    "endmodule",
};

// A testbench package that includes its macro and class files, an interface
// with a modport, the module file, and a monitor in a sibling folder whose
// name starts like the project's and which names the package from outside.
class WriteCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two folder names share the prefix "proj" on purpose: a containment test on the text
    // without a closing slash would count proj_shared as part of the project.
    root_ = std::filesystem::canonical(dir_.dir("proj")).string();
    shared_ = std::filesystem::canonical(dir_.dir("proj_shared")).string();
    // The monitor is listed through "..", so it belongs to the build although it lies outside the
    // folder. That separates "in the build" from "may be renamed in". The two .svh files are
    // reached through includes alone.
    dir_.file("proj/.zandrel/default.build",
              "+incdir+tb\ntb/tb_pkg.sv\nrtl/bus_if.sv\nrtl/top.sv\n../proj_shared/common_mon.sv\n-top top\n");
    dir_.file("proj/tb/tb_pkg.sv",
              "package tb_pkg;\n"
              "  `include \"tb_macros.svh\"\n"
              "  `include \"txn.svh\"\n"
              "endpackage\n");
    // The include guard yields two macro name sites for one macro, the `ifndef and the `define,
    // and the site pool test counts both.
    dir_.file("proj/tb/tb_macros.svh",
              "`ifndef TB_MACROS_SVH\n"
              "`define TB_MACROS_SVH\n"
              "`define TXN_INFO(msg) $display(\"txn %s\", msg)\n"
              "`endif\n");
    dir_.file("proj/tb/txn.svh",
              "class txn #(int W = 8);\n"
              "  rand bit [W-1:0] payload;\n"
              "  function void show();\n"
              "    `TXN_INFO(\"show\");\n"
              "  endfunction\n"
              "endclass\n");
    dir_.file("proj/rtl/bus_if.sv",
              "interface bus_if(input logic clk);\n"
              "  logic req;\n"
              "  logic gnt;\n"
              "  modport dut(input clk, input req, output gnt);\n"
              "endinterface\n");
    // The inner += returns top_text_ itself, so the line break is appended to the same string. The
    // last line gets one too. The member keeps the exact bytes of the file, which makes the
    // offsets computed from it valid in the store.
    for (std::string_view line : kWriteTopLines) (top_text_ += line) += "\r\n";
    dir_.file("proj/rtl/top.sv", top_text_);
    dir_.file("proj_shared/common_mon.sv",
              "module common_mon;\n"
              "  tb_pkg::txn #(8) seen;\n"
              "endmodule\n");
    auto load = check::load_project("check", root_, std::nullopt, {}, stderr);
    ASSERT_TRUE(load) << load.error();
    project_ = load->project;
  }

  // Count and seed are fixed so the draws, and with them the open documents, repeat from test to
  // test. With verbose off, notes are recorded but not printed, which the findings test relies on.
  WriteRun start(const WriteCalls& calls = {}) const {
    return start_run(project_, WriteCheckOptions{.count = 5, .seed = 3, .verbose = false}, nullptr, calls);
  }

  std::string path(std::string_view rel) const { return root_ + "/" + std::string(rel); }

  // gtest's ASSERT macros need a void function, so a failed lookup is recorded with EXPECT and 0
  // is returned to let the test go on.
  FileId file(const WriteRun& run, std::string_view rel) const {
    const std::optional<FileId> id = run.base.vfs->lookup(path(rel));
    EXPECT_TRUE(id) << rel;
    return id.value_or(0);
  }

  // The offset of the `nth` occurrence (from 0) of `needle` in the module
  // file, plus `skip`.
  std::uint32_t top_offset(std::string_view needle, std::size_t nth = 0, std::uint32_t skip = 0) const {
    // Each further search starts one byte after the last hit. The skip lets a needle carry
    // context: "(held)" with skip 3 finds the right place and then points at the "l".
    std::size_t at = top_text_.find(needle);
    for (std::size_t i = 0; i < nth && at != std::string::npos; ++i) at = top_text_.find(needle, at + 1);
    EXPECT_NE(at, std::string::npos) << needle;
    return static_cast<std::uint32_t>(at) + skip;
  }

  // "rtl/top.sv:{line}:{column}" of an offset of the module file.
  std::string top_location(std::uint32_t offset) const {
    // Line and column both count from 1, and columns count bytes. For "data;" nine line feeds come
    // before and 14 bytes precede it on its line, which gives rtl/top.sv:10:15. On the first line
    // there is no earlier line feed, so the line starts at 0.
    const std::string_view before = std::string_view(top_text_).substr(0, offset);
    const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
    return fmt::format("rtl/top.sv:{}:{}", std::count(before.begin(), before.end(), '\n') + 1,
                       offset - line_start + 1);
  }

  // An editor range of one line of the module file.
  ide::Range top_range(std::uint32_t offset, std::uint32_t length) const {
    const std::string_view before = std::string_view(top_text_).substr(0, offset);
    const auto line = static_cast<std::uint32_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
    const auto character = static_cast<std::uint32_t>(offset - line_start);
    return ide::Range{{line, character}, {line, character + length}};
  }

  TempDir dir_;
  std::string root_;
  std::string shared_;
  std::string top_text_;
  std::shared_ptr<const world::LoadedProject> project_;
};

TEST_F(WriteCheckTest, CandidatesArePathsUnderTheFolderOnly) {
  const WriteRun run = start();
  std::vector<std::string> paths;
  // The comparison is ordered: an included file comes right after the package that includes it,
  // and then the build list goes on. A change in the order of candidates would change which file a
  // given draw selects.
  for (const FileId id : run.candidates) paths.push_back(world::store_path(run.base, id));
  // The sibling folder shares the text "proj" with the project folder but is
  // outside it; the built-in file is never a candidate.
  EXPECT_EQ(paths, (std::vector<std::string>{path("tb/tb_pkg.sv"), path("tb/tb_macros.svh"), path("tb/txn.svh"),
                                             path("rtl/bus_if.sv"), path("rtl/top.sv")}));
  EXPECT_EQ(run.folder, root_);
  // Up to four candidates are open, with versions from 10.
  EXPECT_FALSE(run.open.empty());
  for (const auto& [open_path, document] : run.open) {
    // The slash after the root matters, since without it a path in proj_shared would pass as well.
    EXPECT_TRUE(open_path.starts_with(root_ + "/")) << open_path;
    ASSERT_TRUE(document.version);
    EXPECT_GE(*document.version, 10);
    EXPECT_LE(*document.version, 13);
  }
}

TEST_F(WriteCheckTest, SitePoolsHoldMacroNamesArgumentMiddlesAndHeaders) {
  const WriteRun run = start();
  const FileId top = file(run, "rtl/top.sv");
  const FileId macros = file(run, "tb/tb_macros.svh");
  const FileId txn = file(run, "tb/txn.svh");
  // Offsets are looked up in the text the run itself holds, so they refer to the same bytes as the
  // pools.
  const std::string macros_text = *world::source_file(run.base, macros)->text;
  const std::string txn_text = *world::source_file(run.base, txn)->text;
  const auto in = [](const std::string& text, std::string_view needle, std::uint32_t skip) {
    return static_cast<std::uint32_t>(text.find(needle)) + skip;
  };

  // The sites are written down by meaning and not by position. In the guard line the 8 skips
  // "`define " to reach the name, and the 1 in the uses skips the backquote.
  std::vector<FileOffset> macro_sites{
      // Definitions: the name after "`define ".
      {top, top_offset("CLK_EDGE")},
      {top, top_offset("HOLD")},
      {macros, in(macros_text, "TB_MACROS_SVH", 0)},  // named by `ifndef
      {macros, in(macros_text, "`define TB_MACROS_SVH", 8)},
      {macros, in(macros_text, "TXN_INFO", 0)},
      // Uses: the name after the backquote.
      {top, top_offset("`CLK_EDGE", 0, 1)},
      {top, top_offset("`HOLD(held)", 0, 1)},
      {txn, in(txn_text, "`TXN_INFO", 1)},
  };
  // FileOffset orders by file before the list can be compared, and the ids depend on the order in
  // which the files were read. Sorting the expected list avoids writing that order down here.
  std::sort(macro_sites.begin(), macro_sites.end());
  EXPECT_EQ(run.pools.macros, macro_sites);
  // "(held)": the middle byte of "held)", and "(\"show\")": of "\"show\")".
  std::vector<FileOffset> arguments{{top, top_offset("(held)", 0, 3)}, {txn, in(txn_text, "(\"show\")", 4)}};
  // Counted from the opening parenthesis, "held)" is five bytes from offset 1, so its middle is 1
  // + 2 = 3. The quoted argument with its parenthesis is seven bytes, which gives 1 + 3 = 4.
  std::sort(arguments.begin(), arguments.end());
  EXPECT_EQ(run.pools.macro_arguments, arguments);
  // Files named in the build list, such as tb_pkg.sv, are absent: this pool holds the included
  // files.
  EXPECT_EQ(run.pools.headers, (std::vector<FileId>{macros, txn}));
}

TEST_F(WriteCheckTest, InventoryCountsProblemsByFileLineAndCode) {
  const WriteRun run = start();
  // Two undeclared names on line 11 (0-based 10) of the module file; the
  // monitor outside the folder is clean.
  EXPECT_EQ(run.baseline, (ProblemInventory{{InventoryKey{path("rtl/top.sv"), 10, "UNDECLARED_IDENTIFIER"}, 2}}));
}

// The kind of each attempt and the draws its site takes.
TEST_F(WriteCheckTest, AttemptsCycleKindsAndAnEmptyPoolDrawsAnySite) {
  struct Row {
    std::uint64_t attempt;
    std::vector<FileOffset> SitePools::*emptied;  // null: all pools kept
    bool no_headers;
    std::string_view kind;
    int draws;  // the pool entry, or the file and then the identifier
  };
  // The kind follows the attempt number modulo 4: 1 is a macro argument, 2 a header, 3 any site
  // and 0 a macro name. Attempts 5, 6 and 8 repeat the kinds 1, 2 and 0 with their pool emptied,
  // and each must fall back to any site with its two draws.
  const Row rows[] = {
      {1, nullptr, false, kMacroArgumentSite, 1},
      {2, nullptr, false, kHeaderSite, 2},
      {3, nullptr, false, kAnySite, 2},
      {4, nullptr, false, kMacroSite, 1},
      {5, &SitePools::macro_arguments, false, kAnySite, 2},
      {6, nullptr, true, kAnySite, 2},
      {8, &SitePools::macros, false, kAnySite, 2},
  };
  WriteRun run = start();
  const SitePools pools = run.pools;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.attempt);
    // Restores the full pools before a row empties one, so the rows do not depend on each other.
    // The generator is not reset and runs on from row to row.
    run.pools = pools;
    if (row.emptied != nullptr) (run.pools.*row.emptied).clear();
    if (row.no_headers) run.pools.headers.clear();
    // A copy of the generator is advanced by the expected number of draws and its state compared
    // after the choice. One draw too many or too few would shift all later choices of the same
    // seed, even if this site looked right.
    fuzz::FuzzRng expected = run.rng;
    for (int i = 0; i < row.draws; ++i) expected.next();

    const std::optional<RenameSite> site = choose_rename_site(run, row.attempt);
    EXPECT_EQ(run.rng.state(), expected.state());
    ASSERT_TRUE(site);
    EXPECT_EQ(site->kind, row.kind);
    // Every site but a macro name starts an identifier of its file.
    if (row.kind == kMacroSite) {
      // Searches the saved pools. A macro name is taken as the pool entry stands, so file and
      // offset must both match.
      EXPECT_NE(std::find(pools.macros.begin(), pools.macros.end(), FileOffset{site->file, site->offset}),
                pools.macros.end());
    } else {
      // Pool entries for macro arguments lie in the middle of the argument, so returning such an
      // entry unchanged would fail here. The choice has to move to the start of an identifier.
      const auto identifiers = lex_text(site->file, *world::source_file(run.base, site->file)->text);
      EXPECT_TRUE(std::any_of(identifiers.begin(), identifiers.end(),
                              [&](const auto& span) { return span.first == site->offset; }));
    }
    if (row.kind == kHeaderSite) {
      EXPECT_NE(std::find(pools.headers.begin(), pools.headers.end(), site->file), pools.headers.end());
    }
  }
}

TEST_F(WriteCheckTest, ADeclarationIsRenamedOncePerRun) {
  WriteRun run = start();
  const FileId top = file(run, "rtl/top.sv");
  // Both offsets belong to the original module text. The first site is the declaration, the second
  // a use in the always_ff block below it.
  rename_case(run, RenameSite{top, top_offset("data;"), kAnySite});
  // Reached again through one of its references.
  rename_case(run, RenameSite{top, top_offset("data <="), kAnySite});
  // The second call must leave no trace at all: it counts neither as a rename nor as a refusal,
  // and it adds no finding.
  EXPECT_EQ(run.result.renames, 1u);
  EXPECT_EQ(run.result.refused, 0u);
  EXPECT_EQ(run.result.findings, std::vector<std::string>{});
}

// The rename case against doubles of the rename feature and of the build.
TEST_F(WriteCheckTest, RenameCaseFindings) {
  // Builds the head that findings and notes of a rename share. The location is that of the site,
  // and "(any)" is the kind each row passes.
  const auto label = [&](std::string_view old_name, std::uint32_t at, std::string_view new_name) {
    return fmt::format("rename '{}' (any) at {} to '{}'", old_name, top_location(at), new_name);
  };
  const std::string top_uri = ide::file_url(path("rtl/top.sv"));
  // The real edit with one more edit of the module file.
  const auto with_extra = [&](ide::Range range, std::string text) {
    // Captures by value, because the returned function is called long after range and text of this
    // call are gone. The extra edit goes into the document whose URI is the module file's, next to
    // the real edits.
    return [=](const world::World& w, FileId f, std::uint32_t o, std::string_view name) -> Result<ide::WorkspaceEdit> {
      Result<ide::WorkspaceEdit> edit = nav::rename(w, f, o, name);
      // A refusal by the real rename is passed on as it is, since there is no edit to extend.
      if (!edit) return edit;
      for (ide::TextDocumentEdit& document : edit->document_changes)
        if (document.uri == top_uri) document.edits.push_back(ide::TextEdit{range, text});
      return edit;
    };
  };
  const auto refusing = [](std::string message) {
    return [=](const world::World&, FileId, std::uint32_t, std::string_view) -> Result<ide::WorkspaceEdit> {
      return make_error(message);
    };
  };

  const std::uint32_t data = top_offset("data;");
  const std::uint32_t comment = top_offset("data path");
  const std::uint32_t clk = top_offset("clk", 2);  // the port of top
  const std::uint32_t rst_n = top_offset("rst_n", 2);
  const std::uint32_t clkx = top_offset("clkx");
  // The seventh line break, which ends the line that declares clkx. The row that uses it replaces
  // from here to the start of the next line, so the edit covers exactly the two bytes CR and LF.
  const std::uint32_t clkx_line_end = top_offset("\r\n", 6);
  const std::string outside = fmt::format("Renaming would change {}/x.sv, which is outside the workspace", shared_);
  const std::uint32_t sub = top_offset("sub(input");
  const std::uint32_t sub_label = top_offset(": sub", 0, 2);
  // The location is that of u_sub, whose ports are connected by name without a `.*`. The message
  // has the form of a real refusal, but its reason can be disproved from the text.
  const std::string wildcard = "'data' is also connected by the `.*` of the instance at rtl/top.sv:13:7, which rename "
                               "cannot change";
  // The real edit without its edit of the end label.
  const auto leaving_label = [&](const world::World& w, FileId f, std::uint32_t o,
                                 std::string_view name) -> Result<ide::WorkspaceEdit> {
    Result<ide::WorkspaceEdit> edit = nav::rename(w, f, o, name);
    if (!edit) return edit;
    // Edits are matched by their start, so a range of length 0 is enough to name the label. The
    // declaration of sub is still renamed, which leaves the module and its end label with
    // different names.
    const span::Position label = top_range(sub_label, 0).start;
    for (ide::TextDocumentEdit& document : edit->document_changes)
      std::erase_if(document.edits, [&](const ide::TextEdit& e) { return e.range.start == label; });
    return edit;
  };

  struct Row {
    std::string name;
    std::uint32_t site;
    std::function<void(WriteRun&)> doubles;  // replaces calls of the run
    std::vector<std::string> findings;       // whole texts
    std::vector<std::string> finding_parts;  // parts of the one finding
    std::vector<std::string> note_parts;     // parts of the one note
    std::uint64_t renames;
    std::uint64_t refused;
  };
  // In the comment word row, "data;" grows by 4 bytes when it becomes "data_rn1", and it is the
  // one renamed place before the comment. A place at offset N in the old text is therefore
  // expected at N + 4 in the new one, which is why the finding names both numbers.
  const std::vector<Row> rows = {
      {"a correct rename", data, nullptr, {}, {}, {}, 1, 0},
      {"a spelled-out implicit connection", rst_n, nullptr, {}, {}, {}, 1, 0},
      {"an edit of a word that is no reference",
       data,
       [&](WriteRun& run) { run.calls.rename = with_extra(top_range(comment, 4), "data_rn1"); },
       {label("data", data, "data_rn1") +
        fmt::format(": edits differ from the references: not edited [], edited but not a reference "
                    "[\"rtl/top.sv@{}\"]; after the rename, references are missing [\"rtl/top.sv@{}\"], extra []",
                    comment, comment + 4)},
       {},
       {},
       1,
       0},
      {"CR LF turned into LF",
       data,
       [&](WriteRun& run) { run.calls.rename = with_extra(ide::Range{top_range(clkx_line_end, 0).start, {7, 0}}, "\n"); },
       {},
       {"rtl/top.sv: line endings changed", "rtl/top.sv: replaces '\r\n' with '\n'"},
       {},
       1,
       0},
      {"a longer word replaced",
       clk,
       [&](WriteRun& run) {
         // Which files are open depends on the draws, so the double looks up the version the
         // module file has in this run, or sends none if it is not open.
         const std::optional<std::int32_t> version =
             run.open.contains(path("rtl/top.sv")) ? run.open.at(path("rtl/top.sv")).version : std::nullopt;
         run.calls.rename = [=, this](const world::World&, FileId, std::uint32_t, std::string_view name) {
           return Result<ide::WorkspaceEdit>(ide::WorkspaceEdit{
               {ide::TextDocumentEdit{top_uri, version, {ide::TextEdit{top_range(clkx, 4), std::string(name)}}}}});
         };
       },
       {},
       {"rtl/top.sv: replaces 'clkx' with 'clk_rn1'", "rtl/top.sv: 'clk' occurs 7 times before and 7 after 1 edits",
        fmt::format("edited but not a reference [\"rtl/top.sv@{}\"]", clkx),
        "a use inside a macro body, expanded at rtl/top.sv:14:"},
       {},
       1,
       0},
      {"refused as outside although every place is inside",
       rst_n,
       [&](WriteRun& run) { run.calls.rename = refusing(outside); },
       {label("rst_n", rst_n, "rst_n_rn1") + ": refused although every place is in the workspace: " + outside},
       {},
       {},
       0,
       1},
      {"a rename that leaves an end label",
       sub,
       [&](WriteRun& run) { run.calls.rename = leaving_label; },
       {},
       {fmt::format("not edited [\"rtl/top.sv@{}\"]", sub_label), "'sub' is still written as an end label at rtl/top.sv:5",
        "new problems: rtl/top.sv:5 SYNTAX_ERROR"},
       {},
       1,
       0},
      {"a `.*` refusal where no `.*` connects the name",
       data,
       [&](WriteRun& run) { run.calls.rename = refusing(wildcard); },
       {label("data", data, "data_rn1") + ": refused for a reason that does not hold: " + wildcard},
       {},
       {},
       0,
       1},
      {"refused inside a macro", clk, nullptr, {}, {}, {label("clk", clk, "clk_rn1") + ": refused: ", "inside the macro"}, 0, 1},
      {"a failed build drops the other texts",
       data,
       [&](WriteRun& run) {
         // This is the bad edit of the earlier row, which there leads to a finding about the
         // references. With a build that fails, the expected list holds the build error alone,
         // though the rename still counts as done.
         run.calls.rename = with_extra(top_range(comment, 4), "data_rn1");
         run.calls.build = [](std::shared_ptr<const world::LoadedProject>, const OpenDocuments&) -> world::World {
           throw std::runtime_error("no space left");
         };
       },
       {label("data", data, "data_rn1") + ": internal error in build after rename: no space left"},
       {},
       {},
       1,
       0},
      {"a panic",
       data,
       [&](WriteRun& run) {
         // The panic comes before there is an edit or a refusal, so both counters stay 0. The
         // finding gives the location without the new name, and the exception must not leave
         // rename_case.
         run.calls.rename = [](const world::World&, FileId, std::uint32_t, std::string_view) -> Result<ide::WorkspaceEdit> {
           ZPANIC("rename broke");
         };
       },
       {fmt::format("rename at {}: internal error", top_location(data))},
       {},
       {},
       0,
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row needs its own run: the doubles, the counters and the memory of declarations already
    // renamed all live in it, and several rows use the same site.
    WriteRun run = start();
    std::vector<std::string> printed;
    run.progress = [&](std::string_view line) { printed.emplace_back(line); };
    // The doubles go in after start(), so the base World comes from the real build and just the
    // rename case meets the replaced calls.
    if (row.doubles) row.doubles(run);
    rename_case(run, RenameSite{file(run, "rtl/top.sv"), row.site, kAnySite});

    EXPECT_EQ(run.result.renames, row.renames);
    EXPECT_EQ(run.result.refused, row.refused);
    // Rows with long findings list parts and must produce exactly one finding. The other rows
    // compare the whole list, so an empty list in a row means that no finding is allowed.
    if (!row.finding_parts.empty()) {
      ASSERT_EQ(run.result.findings.size(), 1u);
      for (const std::string& part : row.finding_parts) EXPECT_THAT(run.result.findings[0], HasSubstr(part));
    } else {
      EXPECT_EQ(run.result.findings, row.findings);
    }
    if (!row.note_parts.empty()) {
      ASSERT_EQ(run.result.notes.size(), 1u);
      // A row that expects a note has to give two parts: the first is the start of the note, the
      // second may stand anywhere in it.
      EXPECT_TRUE(run.result.notes[0].starts_with(row.note_parts[0])) << run.result.notes[0];
      EXPECT_THAT(run.result.notes[0], HasSubstr(row.note_parts[1]));
    } else {
      EXPECT_EQ(run.result.notes, std::vector<std::string>{});
    }
    // Findings reach the progress sink at once; notes only when verbose.
    std::vector<std::string> shown;
    // Rebuilds the expected output from the findings, so order and prefix are checked too. In the
    // row refused inside a macro a note exists, yet nothing may be printed.
    for (const std::string& finding : run.result.findings) shown.push_back("write check: FINDING: " + finding);
    EXPECT_EQ(printed, shown);
  }
}

TEST_F(WriteCheckTest, RefusalOutsideTheWorkspaceStandsWhenAReferenceIsThere) {
  WriteRun run = start();
  const FileId pkg = file(run, "tb/tb_pkg.sv");
  // The monitor in the sibling folder names the package; it is not open.
  rename_case(run, RenameSite{pkg, std::string_view("package tb_pkg;").find("tb_pkg"), kAnySite});
  // The counterpart of the row with the untrue refusal: here a reference really lies outside the
  // folder. The refusal is counted, but it is neither a finding nor worth a note.
  EXPECT_EQ(run.result.refused, 1u);
  EXPECT_EQ(run.result.renames, 0u);
  EXPECT_EQ(run.result.findings, std::vector<std::string>{});
  EXPECT_EQ(run.result.notes, std::vector<std::string>{});
}

}  // namespace
}  // namespace zandrel::writes
