// Iteration counts of loop headers over a package with an included class
// file, a module that imports it, and macro definitions spread over two
// units; then every loop header of the FIFO example and of the generated
// benchmark corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "analysis/ide/brackets.h"
#include "analysis/ide/loaded_folder.h"
#include "analysis/ide/loops/loops.h"
#include "analysis/ide/diagnostics/fixture.h"

// The benchmark corpus generator; its definitions are compiled into this
// test program by analysis/ide/diagnostics/clean_test.cpp.
#include "../../../../bench/synthetic_project.h"

namespace zandrel::loops {
namespace {

const char* const kCountDefines =
    "`ifndef CFG_DEFINES_SVH\n"
    "`define CFG_DEFINES_SVH\n"
    "`define WIDTH 8\n"
    "`define TWICE 8\n"
    "`define CLASH 8\n"
    "`define SCALE(n) ((n) * 2)\n"
    "`endif\n";

// Another configuration compiled on its own: one macro agrees in value with
// the first definition, one does not.
const char* const kCountAltDefines =
    "`define TWICE 4 + 4\n"
    "`define CLASH 16\n"
    "module alt_cfg; endmodule\n";

const char* const kCountItem =
    "class cfg_item;\n"
    "  int unsigned item_count;\n"
    "  int data [$];\n"
    "  int fixed [4];\n"
    "  task run();\n"
    "    for (int i = 0; i < item_count; i++) data.push_back(i);\n"
    "    foreach (fixed[i]) fixed[i] = i;\n"
    "  endtask\n"
    "endclass\n";

const char* const kCountPackage =
    "`include \"cfg_defines.svh\"\n"
    "package cfg_pkg;\n"
    "  parameter int N = 16;\n"
    "  parameter int P = 3;\n"
    "  localparam int W = 2 * P;\n"
    "  localparam int BIG = 1 << 20;\n"  // "<<" is no operator of the counts
    "  localparam int MEG = 1024 * 1024;\n"
    "  localparam int MEG1 = MEG + 1;\n"
    "  localparam int E5 = 1;\n"
    "  localparam int D5 = E5;\n"
    "  localparam int C5 = D5;\n"
    "  localparam int B5 = C5;\n"
    "  localparam int A5 = B5;\n"
    "  typedef struct packed { logic [3:0] lanes; } unused_t;\n"
    "  `include \"cfg_item.svh\"\n"
    "endpackage\n";

// One loop per row; the module's text is made from the rows.
struct CountRow {
  std::string keyword;
  std::string header;
  std::optional<std::uint64_t> count;
};

std::string count_terms(std::size_t n, std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += " + ";
    out += name;
  }
  return out;
}

std::vector<CountRow> count_rows() {
  const std::optional<std::uint64_t> no;
  std::vector<CountRow> rows = {
      // for: the step, the condition and the direction
      {"for", "i = 0; i < 8; i++", 8},
      {"for", "i = 0; i <= 8; i++", 9},
      {"for", "i = 7; i >= 0; i--", 8},
      {"for", "i = 0; 8 > i; i++", 8},
      {"for", "i = 8; 0 <= i; i--", 9},
      {"for", "i = 0; i < 8; i = i + 1", 8},
      {"for", "i = 0; i < 8; i += 1", 8},
      {"for", "i = 0; i < 8; ++i", 8},
      {"for", "i = 0; i < 8; i += 'd1", 8},
      {"for", "i = 8; i > 0; i = i - 1", 8},
      {"for", "i = 8; i > 0; i -= 1", 8},
      {"for", "i = 8; i > 0; --i", 8},
      {"for", "int unsigned k = 0; k < 4; k++", 4},
      {"for", "i = 0; i != 8; i++", 8},
      {"for", "i = 8; i != 0; i--", 8},
      {"for", "i = 10; i < 8; i++", 0},
      {"for", "i = 0; i > 8; i--", 0},
      {"for", "i = 10; i != 8; i++", no},
      {"for", "i = 0; i != 8; i--", no},
      {"for", "i = 0; i < 8; i += 2", no},
      {"for", "i = 0; i < 8; i = i + 2", no},
      {"for", "i = 0; i < 8; i = j + 1", no},
      {"for", "i = 0; i < 8; i--", no},
      {"for", "i = 8; i > 0; i++", no},
      {"for", "i = 0; i == 8; i++", no},
      {"for", "i = 0; j < 8; i++", no},
      {"for", "i = 0; i < 8; j++", no},
      {"for", "i = 0, j = 0; i < 8; i++", no},
      {"for", "i = 0; i < 8; i++, j++", no},
      {"for", "; i < 8; i++", no},
      {"for", "i = 0; i < j; i++", no},
      {"for", "i = 0; i < W; i++", 6},
      {"for", "i = -2; i <= `WIDTH; i++", 11},
      // repeat
      {"repeat", "4", 4},
      {"repeat", "-3", 0},
      {"repeat", "N", 16},
      {"repeat", "cfg_pkg::N", no},  // a qualified name is more than one name token
      {"repeat", "DEPTH", no},       // a module parameter
      {"repeat", "ROWS", 4},         // a module localparam
      {"repeat", "j", no},
      {"repeat", "W", 6},
      {"repeat", "(`WIDTH - 2) * P", 18},
      {"repeat", "B5", 1},  // four names deep
      {"repeat", "A5", no},  // five
      {"repeat", "`WIDTH", 8},
      {"repeat", "`TWICE", 8},
      {"repeat", "`CLASH", no},
      {"repeat", "`SCALE(2)", no},
      // limits
      {"repeat", "MEG", 1048576},
      {"repeat", "MEG1", no},
      {"repeat", "BIG", no},
      {"for", "i = 0; i < 1048576; i++", 1048576},
      {"for", "i = 0; i <= 1048576; i++", no},
      {"for", "i = -9223372036854775807 - 1; i < 0; i++", no},  // 0 - min overflows
      {"for", "i = 9223372036854775807; i >= -1; i--", no},
      {"repeat", "4611686018427387904 * 4", no},
      {"repeat", "3 - -9223372036854775807 - 1", no},
      {"repeat", "8 / 0", no},
      {"repeat", count_terms(10'000, "P"), 30'000},
      {"repeat", count_terms(10'001, "P"), no},
      // W looks up P once more inside its own value: the nested lookup counts.
      {"repeat", count_terms(9'998, "P") + " + W", 9'998 * 3 + 6},
      {"repeat", count_terms(9'999, "P") + " + W", no},
      // The start and the bound each have their own budget.
      {"for", "i = " + count_terms(10'000, "P") + "; i < " + count_terms(10'000, "P") + " + 5; i++", 5},
      // foreach
      {"foreach", "arr[i, j]", 32},
      {"foreach", "arr[i][j]", 8},  // «arr[i]» is an element (i is declared): only j loops
      {"foreach", "arr[2][j]", 8},
      {"foreach", "arr[n][m]", 32},  // names declared nowhere: the older form of «arr[n, m]»
      {"foreach", "arr[, j]", 8},
      {"foreach", "arr[i]", 4},
      {"foreach", "arr[ , ]", no},
      {"foreach", "table_w[i]", 6},
      {"foreach", "cfg.lanes[i]", 5},
      {"foreach", "queue[i]", no},
      {"foreach", "neg[i, j]", no},  // a negative size
      {"foreach", "huge[i, j]", no},
      {"foreach", "N[i]", no},
      {"foreach", "arr", no},
      {"foreach", "arr[i, j, k]", no},  // more loop variables than dimensions
      {"while", "i < 8", no},
  };
  return rows;
}

std::string count_module(const std::vector<CountRow>& rows) {
  std::string text =
      "`include \"cfg_defines.svh\"\n"
      "module fifo_ctrl #(parameter int DEPTH = 4) (input logic clk);\n"
      "  import cfg_pkg::*;\n"
      "  localparam int ROWS = 4;\n"
      "  typedef struct { int lanes [5]; } cfg_t;\n"
      "  cfg_t cfg;\n"
      "  int i, j, k;\n"
      "  bit [7:0] arr [0:3][8];\n"
      "  int table_w [W];\n"
      "  int queue [$];\n"
      "  int neg [3:1][-2];\n"
      "  int huge [2048][1024];\n"
      "  initial begin\n";
  for (const CountRow& r : rows) text += "    " + r.keyword + " (" + r.header + ") begin end\n";
  text += "  end\nendmodule\n";
  return text;
}

struct CountFixture {
  diagnostics::testing::Fixture f;
  std::vector<CountRow> rows = count_rows();
  world::World world;

  CountFixture()
      : world(f.build({{"/ws/cfg_defines.svh", kCountDefines, 0, false},
                       {"/ws/cfg_item.svh", kCountItem, 0, false},
                       {"/ws/cfg_pkg.sv", kCountPackage},
                       {"/ws/fifo_ctrl.sv", count_module(rows)},
                       {"/ws/alt_cfg.sv", kCountAltDefines}})) {}
};

struct CountHeader {
  std::string keyword;
  std::vector<Token> tokens;
  FileId file = kNoFile;
};

// Every parenthesised header after a loop keyword, in file order.
std::vector<CountHeader> count_headers(const world::World& w, FileId file) {
  std::vector<CountHeader> out;
  const vfs::TokenList list = world::file_tokens(w, file);
  if (!list) return out;
  const std::vector<Token>& tokens = *list;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.kind != TokenKind::Keyword || !ide::is_punct(tokens[i + 1], "(")) continue;
    if (t.text != "for" && t.text != "foreach" && t.text != "repeat" && t.text != "while") continue;
    const std::size_t end = ide::skip_brackets(tokens, i + 1);
    if (end <= i + 2 || end > tokens.size() || !ide::is_punct(tokens[end - 1], ")")) continue;
    out.push_back({std::string(t.view()),
                   std::vector<Token>(tokens.begin() + static_cast<std::ptrdiff_t>(i + 2),
                                      tokens.begin() + static_cast<std::ptrdiff_t>(end - 1)),
                   file});
  }
  return out;
}

std::vector<std::optional<std::uint64_t>> count_all(const world::World& w, const std::vector<CountHeader>& headers,
                                                    world::UnitId unit) {
  std::vector<std::optional<std::uint64_t>> out;
  const TokenSource source = file_token_source(w);
  for (const CountHeader& h : headers) out.push_back(iteration_count(w, h.keyword, h.tokens, unit, source));
  return out;
}

std::string count_text(std::optional<std::uint64_t> c) { return c ? std::to_string(*c) : "none"; }

TEST(LoopCounts, HeadersOfAModule) {
  CountFixture fx;
  for (world::UnitId u = 1; u < fx.world.units.size(); ++u)
    EXPECT_TRUE(world::unit(fx.world, u).ast->problems.empty()) << "unit " << u;
  const auto headers = count_headers(fx.world, fx.f.file("/ws/fifo_ctrl.sv"));
  ASSERT_EQ(headers.size(), fx.rows.size());
  const auto counts = count_all(fx.world, headers, 2);
  for (std::size_t i = 0; i < fx.rows.size(); ++i) {
    const CountRow& r = fx.rows[i];
    EXPECT_EQ(headers[i].keyword, r.keyword);
    EXPECT_EQ(count_text(counts[i]), count_text(r.count)) << r.keyword << " (" << r.header.substr(0, 60) << ")";
  }
}

TEST(LoopCounts, HeadersOfAnIncludedClass) {
  CountFixture fx;
  const auto headers = count_headers(fx.world, fx.f.file("/ws/cfg_item.svh"));
  ASSERT_EQ(headers.size(), 2u);
  const auto counts = count_all(fx.world, headers, 1);
  EXPECT_EQ(counts[0], std::nullopt);  // bounded by a class variable
  EXPECT_EQ(counts[1], 4u);
}

TEST(LoopCounts, NamesAndLevels) {
  CountFixture fx;
  const TokenSource source = file_token_source(fx.world);
  const auto headers = count_headers(fx.world, fx.f.file("/ws/fifo_ctrl.sv"));
  // "repeat (W)": the name alone, at each level; W needs one level more for
  // P, and P one more for its literal.
  const auto w_row = std::find_if(headers.begin(), headers.end(), [](const CountHeader& h) {
    return h.keyword == "repeat" && h.tokens.size() == 1 && h.tokens[0].text == "W";
  });
  ASSERT_NE(w_row, headers.end());
  const Token& w = w_row->tokens[0];
  EXPECT_EQ(value_of_name(fx.world, w, 2, 0, source), 6);
  EXPECT_EQ(value_of_name(fx.world, w, 2, 2, source), 6);
  EXPECT_EQ(value_of_name(fx.world, w, 2, 3, source), std::nullopt);
  EXPECT_EQ(eval_tokens(fx.world, w_row->tokens, 2, 2, source), 6);
  EXPECT_EQ(eval_tokens(fx.world, w_row->tokens, 2, 5, source), std::nullopt);
  EXPECT_EQ(eval_tokens(fx.world, {}, 2, 0, source), std::nullopt);
  // Without a token source no declaration can be read.
  EXPECT_EQ(value_of_name(fx.world, w, 2, 0, TokenSource{}), std::nullopt);
  EXPECT_EQ(iteration_count(fx.world, "forever", w_row->tokens, 2, source), std::nullopt);
  EXPECT_EQ(iteration_count(fx.world, "repeat", w_row->tokens, 2, source), 6u);
}

TEST(LoopCounts, ThreadsCountAlike) {
  CountFixture fx;
  const auto headers = count_headers(fx.world, fx.f.file("/ws/fifo_ctrl.sv"));
  const auto alone = count_all(fx.world, headers, 2);
  std::vector<std::optional<std::uint64_t>> a, b;
  std::thread ta([&] {
    for (int round = 0; round < 2; ++round) a = count_all(fx.world, headers, 2);
  });
  std::thread tb([&] {
    for (int round = 0; round < 2; ++round) b = count_all(fx.world, headers, 2);
  });
  ta.join();
  tb.join();
  EXPECT_EQ(a, alone);
  EXPECT_EQ(b, alone);
}

// Every loop header of the compiled files, counted in the unit that reads
// the file; the answers by keyword, printed.
struct CountAnswer {
  std::string where;  // "file keyword (first header token)"
  std::string keyword;
  std::optional<std::uint64_t> count;
};
struct CountTally {
  std::vector<CountAnswer> answers;
};

CountTally count_project(const world::World& w) {
  CountTally tally;
  const TokenSource source = file_token_source(w);
  std::map<std::string, std::pair<std::size_t, std::size_t>> by_keyword;  // ok, none
  for (const FileId file : world::compiled_files(w)) {
    const auto unit = world::unit_of_file(w, file);
    if (!unit) continue;
    for (const CountHeader& h : count_headers(w, file)) {
      const auto c = iteration_count(w, h.keyword, h.tokens, *unit, source);
      (c ? by_keyword[h.keyword].first : by_keyword[h.keyword].second)++;
      tally.answers.push_back({std::filesystem::path(world::store_path(w, file)).filename().string() + " " +
                                   h.keyword + " (" + std::string(h.tokens.front().view()) + ")",
                               h.keyword, c});
    }
  }
  for (const auto& [keyword, n] : by_keyword)
    std::cout << "  " << keyword << ": " << n.first << " counted, " << n.second << " without a count\n";
  return tally;
}

TEST(LoopCounts, FifoExample) {
  const auto root = std::filesystem::weakly_canonical(std::filesystem::path(ZANDREL_FIXTURES) / ".." / ".." /
                                                      "examples" / "fifo");
  const world::World w = ide::testing::build_folder(root.string(), std::make_shared<vfs::Vfs>());
  const CountTally tally = count_project(w);
  std::map<std::string, std::vector<std::string>> seen;
  for (const CountAnswer& a : tally.answers) seen[a.where].push_back(count_text(a.count));
  EXPECT_EQ(seen["tb_top.sv repeat (2)"], std::vector<std::string>{"2"});
  EXPECT_EQ(seen["fifo_tb_pkg.sv for (int)"], std::vector<std::string>{"none"});
  EXPECT_EQ(seen["mini_uvm_pkg.sv foreach (m_children)"], std::vector<std::string>(3, "none"));
}

TEST(LoopCounts, GeneratedCorpus) {
  const std::string root = (std::filesystem::temp_directory_path() / "zandrel-loop-count-corpus").string();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  bench::SyntheticOptions options;
  options.min_lines = 20000;
  ASSERT_TRUE(bench::write_project(bench::generate_project(options), root));
  const world::World w = ide::testing::build_folder(root, std::make_shared<vfs::Vfs>());
  const CountTally tally = count_project(w);
  // The corpus bounds its loops by class variables (repeat (num_items),
  // repeat (req.delay_cycles)) and by module parameters (the generate for
  // over DEPTH): none of them is a constant the counts may read.
  std::map<std::string, std::size_t> keywords;
  for (const CountAnswer& a : tally.answers) {
    ++keywords[a.keyword];
    EXPECT_EQ(a.count, std::nullopt) << a.where;
  }
  EXPECT_GT(keywords["repeat"], 10u);
  EXPECT_GT(keywords["for"], 5u);
  std::filesystem::remove_all(root, ec);
}

}  // namespace
}  // namespace zandrel::loops
