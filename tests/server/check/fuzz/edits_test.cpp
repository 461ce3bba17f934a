// Random edits of the update fuzzer: snippets, header search and the
// fourteen edit kinds, driven by scripted draws and by a seeded generator.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "server/check/fuzz/fuzz.h"

namespace {

using zandrel::fuzz::DrawSource;
using zandrel::fuzz::EditContext;
using zandrel::fuzz::NamePools;

// Answers the scripted outputs in order; running past the end is a test
// failure (the code took a draw the script did not expect).
class ScriptedDraws final : public DrawSource {
 public:
  explicit ScriptedDraws(std::vector<std::uint64_t> outputs) : outputs_(std::move(outputs)) {}
  std::uint64_t next() override {
    if (position_ >= outputs_.size()) {
      ADD_FAILURE() << "a draw past the end of the script";
      return 0;
    }
    return outputs_[position_++];
  }
  std::size_t position() const { return position_; }
  std::size_t size() const { return outputs_.size(); }

 private:
  std::vector<std::uint64_t> outputs_;
  std::size_t position_ = 0;
};

std::vector<std::uint64_t> repeated(const std::vector<std::uint64_t>& attempt, int times) {
  std::vector<std::uint64_t> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), attempt.begin(), attempt.end());
  return out;
}

struct EditRun {
  std::optional<zandrel::fuzz::MadeEdit> edit;
  std::size_t draws_taken = 0;
  std::uint64_t serial = 0;
};

EditRun run_edit(std::string_view text, std::vector<std::uint64_t> script, std::uint64_t serial = 0,
                 std::optional<std::string_view> paste = std::nullopt, const NamePools& pools = {}) {
  ScriptedDraws draws(std::move(script));
  EditContext context{draws, pools, serial};
  EditRun run;
  run.edit = zandrel::fuzz::make_edit(context, text, paste);
  run.draws_taken = draws.position();
  run.serial = serial;
  EXPECT_EQ(draws.position(), draws.size()) << "the script was not used up";
  return run;
}

std::string edited(std::string_view text, std::vector<std::uint64_t> script, std::string_view kind,
                   std::uint64_t serial = 0, std::optional<std::string_view> paste = std::nullopt) {
  EditRun run = run_edit(text, std::move(script), serial, paste);
  if (!run.edit) {
    ADD_FAILURE() << "no edit";
    return {};
  }
  EXPECT_EQ(run.edit->kind, kind);
  return run.edit->text;
}

TEST(FuzzSnippetTest, SnippetsWithEmptyPools) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "  int fuzz_v7 = 7;"},
      {3, "  import fuzz_missing_pkg::*;"},
      {4, "  int fuzz_h7;"},
      {7, "  localparam int FUZZ_P7 = `FUZZ_UNDEFINED;"},
      {8, "`undef FUZZ_UNDEFINED"},
      {9, "`include \"fuzz_missing.svh\""},
      {10, "  typedef enum { FZ_A7, FZ_B7 } fuzz_e7;"},
      {5, "  typedef struct packed { logic [3:0] f7; } fuzz_s7_t;"},
      {23, "  // edited 7"},  // 23 mod 12 = 11
  };
  NamePools empty;
  for (const auto& [draw, expected] : cases) {
    ScriptedDraws draws({draw});
    std::uint64_t serial = 6;
    EditContext context{draws, empty, serial};
    EXPECT_EQ(zandrel::fuzz::snippet_line(context), expected);
    EXPECT_EQ(serial, 7u) << "every snippet takes a serial number";
    EXPECT_EQ(draws.position(), 1u) << "an empty pool takes no draw";
  }
  // With one name in the pool the pick takes a draw of its own.
  NamePools pools;
  pools.packages = {"bus_pkg"};
  ScriptedDraws draws({3, 0});
  std::uint64_t serial = 0;
  EditContext context{draws, pools, serial};
  EXPECT_EQ(zandrel::fuzz::snippet_line(context), "  import bus_pkg::*;");
  EXPECT_EQ(draws.position(), 2u);
}

TEST(FuzzSnippetTest, LineAfterHeader) {
  static constexpr std::string_view kClass[] = {"class"};
  static constexpr std::string_view kElements[] = {"module", "package", "interface", "program"};
  struct Case {
    std::string text;
    bool class_keyword;
    std::optional<std::size_t> line;
  };
  const std::vector<Case> cases = {
      {"`include \"uvm_macros.svh\"\nclass bus_driver #(type REQ = bus_item, int W = 8)\n"
       "    extends uvm_driver #(REQ);\n  REQ req;\nendclass\n",
       true, 3},
      {"module sync_fifo #(parameter int D = 4) (input logic clk,\n  output logic [D-1:0] q);\n"
       "  assign q = '0;\nendmodule\n",
       false, 2},
      {"typedef class bus_env;\nclass bus_env; endclass\n", true, 1},
      {"package p;\n  int x;\nendpackage;", false, 1},
      {"interface bus_if;", false, 1},
      {"module m #(parameter int P[2] = '{1,\n  2}) (input a\n);\nendmodule\n", false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ScriptedDraws draws({0});
    std::span<const std::string_view> keywords =
        c.class_keyword ? std::span<const std::string_view>(kClass) : std::span<const std::string_view>(kElements);
    EXPECT_EQ(zandrel::fuzz::line_after_header(c.text, keywords, draws), c.line);
    EXPECT_EQ(draws.position(), 1u);
  }
  // The ";" on the last line of a text without a final newline: the line count.
  ScriptedDraws last({0});
  EXPECT_EQ(zandrel::fuzz::line_after_header("// top\nmodule m;", kElements, last), 2u);
  // The second of two headers when the draw says so.
  ScriptedDraws second({1});
  EXPECT_EQ(zandrel::fuzz::line_after_header("class a;\nendclass\nclass b;\nendclass\n", kClass, second), 3u);
  // No keyword: nothing, and no draw.
  ScriptedDraws none({});
  EXPECT_EQ(zandrel::fuzz::line_after_header("module m; endmodule\n", kClass, none), std::nullopt);
  EXPECT_EQ(none.position(), 0u);
}

TEST(FuzzEditTest, EmptyText) {
  // insert-blank-line builds the empty text again: all 8 attempts fail.
  EXPECT_FALSE(run_edit("", repeated({0, 0}, 8)).edit);
  EXPECT_EQ(edited("", {0, 6, 0}, "insert-line"), "  int fuzz_v1 = 1;");
  EXPECT_EQ(edited("", {0, 86, 1, 9}, "paste-lines", 0, "a\r\nb\r\nc\r\n"), "b\nc");
  // Every other kind does not apply; each takes only the draws before it stops.
  const std::vector<std::vector<std::uint64_t>> attempts = {
      {0, 18},     {0, 26, 0}, {0, 30}, {0, 40}, {0, 45}, {0, 50},
      {0, 58},     {0, 63, 0}, {0, 63, 5}, {0, 75}, {0, 80}, {0, 86},
  };
  for (const auto& attempt : attempts) {
    SCOPED_TRACE(attempt[1]);
    EXPECT_FALSE(run_edit("", repeated(attempt, 8)).edit);
  }
}

TEST(FuzzEditTest, LineKindsKeepTheTextsLineEndings) {
  EXPECT_EQ(edited("a", {1, 0}, "insert-blank-line"), "a\n");
  EXPECT_EQ(edited("a", {0, 0}, "insert-blank-line"), "\na");
  EXPECT_EQ(edited("a\n", {1, 0}, "insert-blank-line"), "a\n\n");

  const std::string crlf = "module m;\r\n  logic a;\r\nendmodule\r\n";
  EXPECT_EQ(edited(crlf, {1, 18, 1}, "delete-line"), "module m;\r\nendmodule\r\n");
  EXPECT_EQ(edited(crlf, {0, 26, 2}, "duplicate-line"), "module m;\r\n  logic a;\r\nendmodule\r\nendmodule\r\n");
  EXPECT_EQ(edited(crlf, {0, 75, 1, 0, 99}, "wrap-in-ifdef"),
            "module m;\r\n`ifndef FUZZ_OFF1\r\n  logic a;\r\n`endif\r\nendmodule\r\n");
  EXPECT_EQ(edited(crlf, {0, 80, 2, 0, 0}, "move-lines"), "endmodule\r\nmodule m;\r\n  logic a;\r\n");
  EXPECT_EQ(edited(crlf, {0, 30, 1}, "rename-in-file"), "module m;\r\n  logic a_fz1;\r\nendmodule\r\n");
  EXPECT_EQ(edited(crlf, {1, 58, 0, 1}, "add-element-item"),
            "module m;\r\n  logic fuzz_s1;\r\n  logic a;\r\nendmodule\r\n");
  // Damage 5 cuts to the LF, the CR before it included.
  EXPECT_EQ(edited(crlf, {0, 63, 5, 4}, "break-syntax"), "module m;\r\n  logic \nendmodule\r\n");

  // Mixed breaks: a line kind rejoins with CR LF everywhere, a rename keeps the bytes.
  const std::string mixed = "module m;\n  logic a;\r\nendmodule\n";
  EXPECT_EQ(edited(mixed, {3, 0}, "insert-blank-line"), "module m;\r\n  logic a;\r\nendmodule\r\n\r\n");
  EXPECT_EQ(edited(mixed, {0, 30, 1}, "rename-in-file"), "module m;\n  logic a_fz1;\r\nendmodule\n");
}

TEST(FuzzEditTest, DefinesAndDirectives) {
  const std::string text =
      "`define BUS_CHECK(x) \\\n"
      "  if (!(x)) \\\n"
      "    $error(\"bus\");\n"
      "`define WIDTH 8 // WIDTH\n"
      "import bus_pkg::*;\n";
  // remove-directive-or-import on the first line of the define removes all three.
  EXPECT_EQ(edited(text, {0, 45, 0}, "remove-directive-or-import"), "`define WIDTH 8 // WIDTH\nimport bus_pkg::*;\n");
  EXPECT_EQ(edited(text, {0, 45, 2}, "remove-directive-or-import"),
            "`define BUS_CHECK(x) \\\n  if (!(x)) \\\n    $error(\"bus\");\n`define WIDTH 8 // WIDTH\n");
  // delete-line on the second line removes the second and the third.
  EXPECT_EQ(edited(text, {0, 18, 1}, "delete-line"), "`define BUS_CHECK(x) \\\n`define WIDTH 8 // WIDTH\nimport bus_pkg::*;\n");
  // change-define-value does not apply to a continued define: the draws stay taken.
  EXPECT_FALSE(run_edit(text, repeated({0, 40, 0, 10}, 8)).edit);
  EXPECT_EQ(edited(text, {0, 40, 1, 10}, "change-define-value"),
            "`define BUS_CHECK(x) \\\n  if (!(x)) \\\n    $error(\"bus\");\n`define WIDTH 8 // WIDTH + 1\n"
            "import bus_pkg::*;\n");
  EXPECT_EQ(edited(text, {0, 44, 1, 60}, "rename-define", 4),
            "`define BUS_CHECK(x) \\\n  if (!(x)) \\\n    $error(\"bus\");\n`define WIDTH_FZ5 8 // WIDTH\n"
            "import bus_pkg::*;\n");
  // The name's first occurrence may sit inside the directive word.
  EXPECT_EQ(edited("`define e 1\n", {0, 40, 0, 50}, "rename-define", 2), "`de_FZ3fine e 1\n");
}

TEST(FuzzEditTest, RenamesMovesAndFailedAttempts) {
  // Identifiers: x, x1, x_y, x ("$x" is a system name): the draw picks the first x.
  EXPECT_EQ(edited("x x1 x_y $x x", {0, 30, 0}, "rename-in-file"), "x_fz1 x1 x_y $x x_fz1");
  // move-lines whose destination is its start fails; after 8 failures nothing,
  // with every draw of every attempt taken.
  EditRun failed = run_edit("a\nb\nc\n", repeated({0, 80, 1, 0, 1}, 8));
  EXPECT_FALSE(failed.edit);
  EXPECT_EQ(failed.draws_taken, 40u);
  // Class members: the serial number before the choice, the class name after it.
  NamePools pools;
  pools.classes = {"bus_item", "bus_cfg"};
  EditRun member = run_edit("class bus_env extends uvm_env;\nendclass\n", {0, 50, 0, 4, 1}, 0, std::nullopt, pools);
  ASSERT_TRUE(member.edit);
  EXPECT_EQ(member.edit->text, "class bus_env extends uvm_env;\n  bus_cfg fuzz_c1;\nendclass\n");
  EXPECT_EQ(member.serial, 1u);
}

std::vector<std::string> fifo_texts() {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" / "fifo";
  std::vector<std::string> texts;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    auto ext = entry.path().extension();
    if (ext != ".sv" && ext != ".svh") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    texts.push_back(bytes.str());
  }
  std::sort(texts.begin(), texts.end());
  return texts;
}

TEST(FuzzEditTest, SeededEditsOverTheFifoExample) {
  const auto texts = fifo_texts();
  ASSERT_GE(texts.size(), 5u);
  NamePools pools;
  pools.packages = {"fifo_pkg", "fifo_tb_pkg", "mini_uvm_pkg"};
  pools.macros = {"mini_uvm_component_utils", "MINI_UVM_MACROS_SVH"};
  pools.includes = {"mini_uvm_macros.svh"};
  pools.classes = {"fifo_item", "fifo_driver", "fifo_env"};
  auto run = [&](std::uint64_t seed, int calls) {
    zandrel::fuzz::FuzzRng rng(seed);
    zandrel::fuzz::RngDraws draws(rng);
    std::uint64_t serial = 0;
    EditContext context{draws, pools, serial};
    std::vector<std::pair<std::string, std::size_t>> made;
    std::set<std::string_view> kinds;
    std::vector<std::string> current = texts;
    for (int call = 0; call < calls; ++call) {
      std::size_t file = rng.index(current.size());
      std::string_view paste = current[rng.index(current.size())];
      auto edit = zandrel::fuzz::make_edit(context, current[file], paste);
      if (!edit) continue;
      EXPECT_NE(edit->text, current[file]);
      kinds.insert(edit->kind);
      made.emplace_back(std::string(edit->kind), std::hash<std::string>{}(edit->text));
      // Keep the files from growing without bound: start again from disk now and then.
      current[file] = edit->text.size() > 8000 ? texts[file] : std::move(edit->text);
    }
    return std::make_pair(made, kinds.size());
  };
  auto [first, kinds_seen] = run(2026, 10000);
  EXPECT_EQ(kinds_seen, 14u);
  EXPECT_GT(first.size(), 9000u);
  // The same seed makes the same edits again (checked over a shorter run).
  auto again = run(2026, 2000).first;
  ASSERT_LE(again.size(), first.size());
  EXPECT_TRUE(std::equal(again.begin(), again.end(), first.begin()));
}

}  // namespace
