// Applying a workspace edit as an editor does: version checks, overlaps,
// ranges outside the text, unopened documents read from disk, and the open
// documents after the edit.
#include <gtest/gtest.h>

#include <filesystem>
#include <variant>

#include "project/fs_fixture.h"
#include "server/check/writes/writes.h"

namespace zandrel::writes {
namespace {

using zandrel::testing::TempDir;

// Checks the edit path in three stages. Workspace edits with line and column ranges go through
// apply_workspace_edit, which yields changed files or a refusal; byte-offset edits go straight to
// apply_offset_edits; and open_changed_files turns changed files into the next set of open
// documents. The fixture supplies files on disk and a map of open documents keyed by absolute
// path, and the two later tests work on memory alone. Texts are held by shared pointer, so some
// checks compare pointers to show that a text was passed on, not copied.
SharedText apply_test_text(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

// Lines and columns count from zero and the end column is exclusive: (0, 23, 0, 26) covers the
// three letters of "clk" in the first line of kTopText.
ide::TextEdit apply_test_edit(std::uint32_t line, std::uint32_t from, std::uint32_t to_line, std::uint32_t to,
                              std::string text) {
  return ide::TextEdit{ide::Range{{line, from}, {to_line, to}}, std::move(text)};
}

// Replaces each "<root>" with the test folder.
std::string apply_test_rooted(std::string text, const std::string& root) {
  // The search resumes after the inserted root, so text that came from the root is not scanned
  // again. The 6 is the length of "<root>".
  for (std::size_t at = text.find("<root>"); at != std::string::npos; at = text.find("<root>", at + root.size()))
    text.replace(at, 6, root);
  return text;
}

constexpr std::string_view kTopText =
    "module top(input logic clk);\n"
    "  fifo_if bus(.clk);  // café\n"
    "endmodule\n";

// A package and a module on disk, two of them open in the editor, one file
// in Latin-1 that the editor has not opened.
class WritesApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.file("rtl/top.sv", kTopText);
    dir_.file("tb/agent_pkg.sv", "package agent_pkg;\n  `include \"driver.svh\"\nendpackage\n");
    dir_.file("tb/driver.svh", "class driver #(type T = int);\n  T req;\nendclass\n");
    // The lone byte E9 is "é" in Latin-1 but is not valid UTF-8, so reading this file has to
    // replace it.
    dir_.file("rtl/legacy.sv", "// caf\xE9\nmodule legacy; endmodule\n");
    // The canonical form resolves symbolic links, so the map keys, the URIs and the expected
    // messages all spell the folder the same way.
    root_ = std::filesystem::canonical(dir_.path()).string();
    // The versions 11 and 3 are what an edit must name to be accepted. The driver and legacy files
    // stay out of the map, so an edit to them must carry no version.
    open_.emplace(root_ + "/rtl/top.sv", OpenDocument{11, apply_test_text(std::string(kTopText))});
    open_.emplace(root_ + "/tb/agent_pkg.sv",
                  OpenDocument{3, apply_test_text("package agent_pkg;\n  `include \"driver.svh\"\nendpackage\n")});
  }

  std::string uri(std::string_view relative) const { return ide::file_url(root_ + "/" + std::string(relative)); }

  TempDir dir_;
  std::string root_;
  OpenDocuments open_;
};

// Every row runs against the same open documents, so the rows are independent only because
// applying an edit leaves that map alone, which the last two checks confirm for top.sv.
TEST_F(WritesApplyTest, RefusesOrAppliesAsAnEditorWould) {
  // Expected: a refusal ("<root>" stands for the folder), or each changed
  // file's relative path and new text in order.
  using Changed = std::vector<std::pair<std::string, std::string>>;
  struct Row {
    const char* what;
    std::vector<ide::TextDocumentEdit> documents;
    std::variant<std::string, Changed> expected;
  };
  const std::string top = uri("rtl/top.sv");
  const std::string pkg = uri("tb/agent_pkg.sv");
  const std::string driver = uri("tb/driver.svh");
  const std::string rename_clk = "module top(input logic clk_rn1);\n  fifo_if bus(.clk);  // café\nendmodule\n";
  const std::vector<Row> rows{
      {"stale version", {{top, 10, {apply_test_edit(0, 0, 0, 6, "")}}},
       "<root>/rtl/top.sv: edit for version Some(10), the document has Some(11)"},
      {"no version for an open document", {{pkg, std::nullopt, {apply_test_edit(0, 8, 0, 17, "agent_rn1")}}},
       "<root>/tb/agent_pkg.sv: edit for version None, the document has Some(3)"},
      {"a version for a closed document", {{driver, 4, {apply_test_edit(0, 6, 0, 12, "drv")}}},
       "<root>/tb/driver.svh: edit for version Some(4), the document has None"},
      {"overlapping", {{top, 11, {apply_test_edit(0, 5, 0, 9, "a"), apply_test_edit(0, 8, 0, 12, "b")}}},
       "<root>/rtl/top.sv: overlapping edits"},
      {"touching edits", {{top, 11, {apply_test_edit(0, 9, 0, 12, "B"), apply_test_edit(0, 5, 0, 9, "A")}}},
       Changed{{"rtl/top.sv", "modulABnput logic clk);\n  fifo_if bus(.clk);  // café\nendmodule\n"}}},
      {"insertions at one offset keep their order, after sorting",
       {{top, 11,
         {apply_test_edit(0, 23, 0, 26, "clk_rn1"), apply_test_edit(0, 0, 0, 0, "// a\n"),
          apply_test_edit(0, 0, 0, 0, "// b\n")}}},
       Changed{{"rtl/top.sv", "// a\n// b\n" + rename_clk}}},
      {"one document twice",
       {{top, 11, {apply_test_edit(0, 23, 0, 26, "clk_rn1")}}, {top, 11, {apply_test_edit(1, 15, 1, 18, "x")}}},
       "<root>/rtl/top.sv edited twice"},
      {"start after end", {{top, 11, {apply_test_edit(0, 9, 0, 5, "x")}}}, "<root>/rtl/top.sv: edit outside the text"},
      {"not a file", {{"untitled:Untitled-1", std::nullopt, {}}}, "not a file: untitled:Untitled-1"},
      {"positions past a line and past the text clamp",
       {{top, 11, {apply_test_edit(0, 200, 0, 200, " // ports"), apply_test_edit(40, 0, 41, 3, "// end\n")}}},
       Changed{{"rtl/top.sv",
                "module top(input logic clk); // ports\n  fifo_if bus(.clk);  // café\nendmodule\n// end\n"}}},
      {"UTF-16 columns after a non-ASCII character", {{top, 11, {apply_test_edit(1, 28, 1, 29, "e")}}},
       Changed{{"rtl/top.sv", "module top(input logic clk);\n  fifo_if bus(.clk);  // cafe\nendmodule\n"}}},
      {"a Latin-1 file is edited from its replaced text",
       {{uri("rtl/legacy.sv"), std::nullopt, {apply_test_edit(1, 7, 1, 13, "legacy_rn1")}}},
       Changed{{"rtl/legacy.sv", "// caf\xEF\xBF\xBD\nmodule legacy_rn1; endmodule\n"}}},
      {"a missing file is the empty text", {{uri("rtl/gone.sv"), std::nullopt, {apply_test_edit(3, 4, 3, 9, "x")}}},
       Changed{{"rtl/gone.sv", "x"}}},
      {"several documents in the given order",
       {{pkg, 3, {apply_test_edit(0, 8, 0, 17, "agent_rn1")}}, {top, 11, {apply_test_edit(0, 23, 0, 26, "clk_rn1")}}},
       Changed{{"tb/agent_pkg.sv", "package agent_rn1;\n  `include \"driver.svh\"\nendpackage\n"},
               {"rtl/top.sv", rename_clk}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Result<std::vector<ChangedFile>> got = apply_workspace_edit(ide::WorkspaceEdit{row.documents}, open_);
    // The type held by the variant picks the check: a string means the whole edit must fail with
    // that message, a list means it must succeed.
    if (const auto* refusal = std::get_if<std::string>(&row.expected)) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), apply_test_rooted(*refusal, root_));
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    Changed seen;
    // The extra 1 drops the slash after the root, leaving the relative path the rows use.
    for (const ChangedFile& file : *got) seen.emplace_back(file.path.substr(root_.size() + 1), file.new_text);
    EXPECT_EQ(seen, std::get<Changed>(row.expected));
  }
  // The editor's documents are only read.
  EXPECT_EQ(*open_.at(root_ + "/rtl/top.sv").text, kTopText);
  EXPECT_EQ(open_.at(root_ + "/rtl/top.sv").version, 11);
}

TEST_F(WritesApplyTest, ChangedFileKeepsSortedEditsAndTheSharedOldText) {
  // The edits are listed from last to first so that sorting shows in the result.
  const ide::WorkspaceEdit edit{{{uri("rtl/top.sv"), 11,
                                  {apply_test_edit(1, 15, 1, 18, "clk_rn1(clk)"),
                                   apply_test_edit(0, 23, 0, 26, "clk_rn1")}},
                                 {uri("rtl/legacy.sv"), std::nullopt, {}}}};
  Result<std::vector<ChangedFile>> got = apply_workspace_edit(edit, open_);
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->size(), 2u);
  const ChangedFile& top = (*got)[0];
  EXPECT_EQ(top.old_text, open_.at(root_ + "/rtl/top.sv").text);  // the same object
  // Both offsets refer to the old text: the second edit stays at 44 although the first one makes
  // the new text four bytes longer before it.
  EXPECT_EQ(top.edits, (std::vector<OffsetEdit>{{23, 26, "clk_rn1"}, {44, 47, "clk_rn1(clk)"}}));
  EXPECT_EQ(top.new_text, "module top(input logic clk_rn1);\n  fifo_if bus(.clk_rn1(clk));  // café\nendmodule\n");
  // An unopened document with no edits is still a changed file, read from disk.
  EXPECT_EQ(*(*got)[1].old_text, "// caf\xEF\xBF\xBD\nmodule legacy; endmodule\n");
  EXPECT_EQ((*got)[1].new_text, *(*got)[1].old_text);

  // An edit with no documents succeeds with an empty list; it is not a refusal.
  Result<std::vector<ChangedFile>> none = apply_workspace_edit(ide::WorkspaceEdit{}, open_);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(WritesOffsetEditsTest, RefusesRangesOutsideTheTextOrInsideACharacter) {
  // The text is 9 bytes long, so offset 9 is a valid insertion point at the end and 10 is outside.
  const std::string text = "// café\n";  // "é" takes bytes 6 and 7
  struct Row {
    std::vector<OffsetEdit> edits;
    std::string expected;  // the new text, or the refusal
  };
  // Offsets are not clamped here, unlike line and column positions. A range may cover "é" whole, 6
  // to 8, but neither start nor end at byte 7. In the last row both insertions at 3 come before
  // the replacement that starts there, in their given order: "a", "b", then "tea".
  const std::vector<Row> rows{
      {{{6, 8, "e"}}, "// cafe\n"},
      {{{3, 20, ""}}, "top.sv: edit outside the text"},
      {{{7, 8, ""}}, "top.sv: edit outside the text"},
      {{{3, 7, ""}}, "top.sv: edit outside the text"},
      {{{10, 10, "x"}}, "top.sv: edit outside the text"},
      {{{9, 9, "x"}}, "// café\nx"},
      {{{0, 2, "/*"}, {1, 3, ""}}, "top.sv: overlapping edits"},
      {{{3, 3, "a"}, {3, 3, "b"}, {3, 6, "tea"}}, "// abtea\xC3\xA9\n"},
  };
  for (const Row& row : rows) {
    Result<std::string> got = apply_offset_edits("top.sv", text, row.edits);
    // One string serves for both outcomes: the new text on success, the message on refusal.
    EXPECT_EQ(got ? *got : got.error(), row.expected) << row.expected;
  }
}

TEST(WritesOpenChangedFilesTest, OpensChangedFilesWithTheNextVersion) {
  OpenDocuments open;
  open.emplace("/p/rtl/top.sv", OpenDocument{12, apply_test_text("module top; endmodule\n")});
  open.emplace("/p/rtl/pkg.sv", OpenDocument{std::nullopt, apply_test_text("package p; endpackage\n")});
  open.emplace("/p/tb/env.sv", OpenDocument{2, apply_test_text("class env; endclass\n")});
  // The changed files cover three cases: open with a version, not open at all, and open without a
  // version. env.sv is left out to show what happens to an untouched document.
  const std::vector<ChangedFile> changed{
      {"/p/rtl/top.sv", "module top_rn1; endmodule\n", {}, open.at("/p/rtl/top.sv").text},
      {"/p/tb/driver.svh", "class driver; endclass\n", {}, apply_test_text("")},
      {"/p/rtl/pkg.sv", "package q; endpackage\n", {}, open.at("/p/rtl/pkg.sv").text},
  };
  const OpenDocuments next = open_changed_files(open, changed);
  struct Row {
    const char* path;
    std::optional<std::int32_t> version;
    const char* text;
  };
  // A known version goes up by one, 12 to 13; a document that had none, or was closed, starts at
  // 1.
  const std::vector<Row> rows{
      {"/p/rtl/pkg.sv", 1, "package q; endpackage\n"},       // open without a version
      {"/p/rtl/top.sv", 13, "module top_rn1; endmodule\n"},  // open with 12
      {"/p/tb/driver.svh", 1, "class driver; endclass\n"},   // closed
      {"/p/tb/env.sv", 2, "class env; endclass\n"},          // not changed
  };
  // With the sizes equal and each of the four distinct paths found below, the result can hold no
  // extra document.
  ASSERT_EQ(next.size(), rows.size());
  for (const Row& row : rows) {
    ASSERT_TRUE(next.contains(row.path)) << row.path;
    EXPECT_EQ(next.at(row.path).version, row.version) << row.path;
    EXPECT_EQ(*next.at(row.path).text, row.text) << row.path;
  }
  // Compares pointers: the unchanged document shares its text with the input map.
  EXPECT_EQ(next.at("/p/tb/env.sv").text, open.at("/p/tb/env.sv").text);
  EXPECT_EQ(open.at("/p/rtl/top.sv").version, 12);  // the input is a copy's source only
}

}  // namespace
}  // namespace zandrel::writes
