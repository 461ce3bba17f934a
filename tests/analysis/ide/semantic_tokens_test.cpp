// Semantic tokens: the classes of declarations and resolved references in a
// small testbench, inactive code and macros, the encoding rules over hand-made
// tokens, and the shape of the answer over every file of the example project
// and of the generated corpus.
#include "analysis/ide/semantic_tokens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "analysis/ide/diagnostics/fixture.h"
#include "analysis/ide/symbols.h"
#include "analysis/resolve/fixture.h"
#include "loaded_folder.h"
#include "project/project.h"

// The benchmark corpus generator; its definitions are compiled into this
// test program by diagnostics/clean_test.cpp.
#include "../../../bench/synthetic_project.h"

namespace zandrel::ide {
namespace {

using diagnostics::testing::Fixture;

const char* const kMacros =
    "`ifndef TB_MACROS_SVH\n"
    "`define TB_MACROS_SVH\n"
    "`define TB_INFO(msg) $display(msg)\n"
    "`endif\n";

const char* const kDriverClass =
    "class driver #(type T = int);\n"
    "  static int count;\n"
    "  T item;\n"
    "  function void run();\n"
    "    count++;\n"
    "  endfunction\n"
    "endclass\n";

const char* const kPackage =
    "`include \"tb_macros.svh\"\n"
    "package tb_pkg;\n"
    "  `include \"driver.svh\"\n"
    "endpackage\n";

const char* const kTop =
    "module fifo #(parameter int WIDTH = 8) (input logic clk, output logic [WIDTH-1:0] q);\n"
    "  import tb_pkg::*;\n"
    "  driver #(int) obj;\n"
    "  always_ff @(posedge clk) q <= missing_name;\n"
    "  initial begin\n"
    "    obj.run();\n"
    "    `TB_INFO(\"go\");\n"
    "  end\n"
    "`ifdef NEVER_SET\n"
    "  wire a;\n"
    "  `TB_INFO(\"a\");\n"
    "\n"
    "  wire b;\n"
    "  wire c;\n"
    "`endif\n"
    "endmodule\n";

struct Decoded {
  std::string_view text;
  std::vector<AbsoluteToken> tokens;
  span::LineIndex index;

  // The token that starts at the needle's first byte plus `delta`.
  std::optional<AbsoluteToken> at(std::string_view needle, std::uint32_t delta = 0, std::size_t nth = 0) const {
    std::size_t found = text.find(needle);
    for (std::size_t k = 0; k < nth && found != std::string_view::npos; ++k) found = text.find(needle, found + 1);
    EXPECT_NE(found, std::string_view::npos) << needle;
    const span::Position p = span::position_at(index, text, static_cast<std::uint32_t>(found) + delta);
    for (const AbsoluteToken& t : tokens)
      if (t.line == p.line && t.character == p.character) return t;
    return std::nullopt;
  }
  std::string describe(std::string_view needle, std::uint32_t delta = 0, std::size_t nth = 0) const {
    const auto t = at(needle, delta, nth);
    if (!t) return "none";
    return std::to_string(t->type) + "/" + std::to_string(t->modifiers) + " len " + std::to_string(t->length);
  }
};

struct SemanticTokensOfTestbench : ::testing::Test {
  Fixture f;
  world::World w = f.build({{"/ws/tb_macros.svh", kMacros, 0, false},
                            {"/ws/driver.svh", kDriverClass, 0, false},
                            {"/ws/tb_pkg.sv", kPackage},
                            {"/ws/fifo.sv", kTop},
                            {"/ws/unread.svh", "class lonely; endclass\n", 0, false}});

  Decoded decoded(std::string_view path) {
    const FileId file = f.file(path);
    const auto source = world::source_file(w, file);
    Decoded d{*source->text, decode_semantic_tokens(semantic_tokens(w, file)), world::init_line_index(*source)};
    return d;
  }
};

TEST_F(SemanticTokensOfTestbench, DeclarationsAndReferencesByWhatTheyDenote) {
  const Decoded top = decoded("/ws/fifo.sv");
  struct Row {
    const char* needle;
    std::uint32_t delta;
    std::size_t nth;
    const char* expected;  // "type/modifiers len n"
  } const rows[] = {
      {"fifo", 0, 0, "15/1 len 4"},           // module declaration
      {"WIDTH", 0, 0, "8/3 len 5"},           // parameter: variable, declaration + readonly
      {"WIDTH", 0, 1, "8/2 len 5"},           // its use: readonly only
      {"clk", 0, 0, "7/9 len 3"},             // port declaration: parameter, port + declaration
      {"clk", 0, 1, "7/8 len 3"},             // port use
      {"tb_pkg", 0, 0, "0/0 len 6"},          // package name in an import
      {"driver", 0, 0, "2/0 len 6"},          // class as a type
      {"obj", 0, 0, "8/1 len 3"},             // variable declaration
      {"obj.run", 0, 0, "8/0 len 3"},         // obj: the class of its declaration
      {"obj.run", 4, 0, "12/0 len 3"},        // run: a method
      {"missing_name", 0, 0, "none"},         // does not resolve
      {"`TB_INFO(\"go", 0, 0, "13/0 len 8"},  // macro use over its name only
  };
  for (const Row& r : rows) EXPECT_EQ(top.describe(r.needle, r.delta, r.nth), r.expected) << r.needle << " #" << r.nth;

  // Names inside the macro's arguments are not hidden by the macro token.
  const auto info = top.at("`TB_INFO(\"go");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->length, 8u);

  const Decoded driver = decoded("/ws/driver.svh");
  EXPECT_EQ(driver.describe("T = int"), "6/1 len 1");      // type parameter
  EXPECT_EQ(driver.describe("count;"), "9/5 len 5");       // static member: property, declaration + static
  EXPECT_EQ(driver.describe("count++"), "9/4 len 5");      // its use
  EXPECT_EQ(driver.describe("run"), "12/1 len 3");         // method declaration
  EXPECT_EQ(driver.describe("T item"), "6/0 len 1");       // use of the type parameter

  const Decoded macros = decoded("/ws/tb_macros.svh");
  EXPECT_EQ(macros.describe("TB_INFO"), "13/1 len 7");  // definition site
}

TEST_F(SemanticTokensOfTestbench, InactiveCodeIsOneCommentPerNonEmptyLine) {
  const Decoded top = decoded("/ws/fifo.sv");
  const std::uint32_t first_line = top.at("  wire a")->line;
  std::vector<std::uint32_t> comment_lines;
  for (const AbsoluteToken& t : top.tokens) {
    if (t.type != 14 || t.line < first_line) continue;
    EXPECT_EQ(t.character, 0u);
    comment_lines.push_back(t.line);
  }
  // Five lines are inactive; the empty one gives nothing.
  EXPECT_EQ(comment_lines, (std::vector<std::uint32_t>{first_line, first_line + 1, first_line + 3, first_line + 4}));
  // Nothing else starts on those lines, also where a macro is written.
  for (const AbsoluteToken& t : top.tokens) {
    if (t.line < first_line || t.line > first_line + 4) continue;
    EXPECT_EQ(t.type, 14u) << t.line << ":" << t.character;
  }
}

TEST_F(SemanticTokensOfTestbench, AFileNoUnitReadsHasNone) {
  EXPECT_TRUE(semantic_tokens(w, f.file("/ws/unread.svh")).empty());
  EXPECT_TRUE(semantic_tokens(w, 9999).empty());
}

TEST(SemanticTokensEncoding, SortsKeepsTheShortestAtAStartAndDropsOverlaps) {
  const std::vector<AbsoluteToken> absolute = {
      {2, 4, 3, 8, 0},   // same start as the next, longer: dropped
      {2, 4, 2, 13, 0},  // kept
      {0, 5, 2, 1, 0},   // first by line
      {2, 5, 1, 7, 0},   // starts inside the kept token at 2:4: dropped
      {2, 6, 4, 9, 0},   // starts at its end: kept
      {3, 0, 20, 14, 0}, // a comment line
      {3, 2, 3, 13, 0},  // a macro inside it: dropped
      {5, 1, 1, 2, 4},
  };
  const std::vector<EncodedToken> encoded = encode_semantic_tokens(absolute);
  EXPECT_EQ(encoded, (std::vector<EncodedToken>{
                         {0, 5, 2, 1, 0},
                         {2, 4, 2, 13, 0},
                         {0, 2, 4, 9, 0},
                         {1, 0, 20, 14, 0},
                         {2, 1, 1, 2, 4},
                     }));
  EXPECT_EQ(decode_semantic_tokens(encoded),
            (std::vector<AbsoluteToken>{
                {0, 5, 2, 1, 0}, {2, 4, 2, 13, 0}, {2, 6, 4, 9, 0}, {3, 0, 20, 14, 0}, {5, 1, 1, 2, 4}}));
  EXPECT_TRUE(encode_semantic_tokens({}).empty());

  // The same tokens in a few ordered runs, as the walks give them, and
  // shuffled: the order of the input never shows.
  std::vector<AbsoluteToken> sorted;
  for (std::uint32_t line = 0; line < 300; ++line)
    for (std::uint32_t at = 0; at < 12; at += 3) sorted.push_back({line, at, 1 + (line + at) % 3, line % 17, at % 4});
  const std::vector<EncodedToken> expected = encode_semantic_tokens(sorted);
  ASSERT_EQ(expected.size(), sorted.size());
  std::vector<AbsoluteToken> runs;
  for (std::size_t k = 0; k < sorted.size(); k += 3) runs.push_back(sorted[k]);
  for (std::size_t k = 1; k < sorted.size(); k += 3) runs.push_back(sorted[k]);
  runs.push_back(sorted[2]);  // a duplicate
  for (std::size_t k = 2; k < sorted.size(); k += 3) runs.push_back(sorted[k]);
  EXPECT_EQ(encode_semantic_tokens(runs), expected);
  std::vector<AbsoluteToken> shuffled = runs;
  std::mt19937 random(5);
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  EXPECT_EQ(encode_semantic_tokens(shuffled), expected);
}

// Resolved in windows of any size, down to one name: the same list, with
// macro uses over several lines (whose names share the use's start, where
// no window may cut) and comments and concatenations over lines.
TEST(SemanticTokensWindows, AnyWindowSizeGivesTheWholeFilesTokens) {
  Fixture f;
  const std::string src =
      "`define DRIVE(v) assign v = \\\n    sig_a | sig_b;\n"
      "`define PAIR(a, b) a, b\n"
      "module m (input sig_a, input sig_b, output y, output z);\n"
      "  wire w1, w2;\n"
      "  `DRIVE(\n     y)\n"
      "  `DRIVE(z\n    )\n"
      "  and g (w1, `PAIR(sig_a,\n   sig_b));\n"
      "  /* a comment\n over lines */ assign w2 = {sig_a,\n sig_b};\n"
      "endmodule\n";
  world::World w = f.build({{"/ws/m.sv", src}});
  const FileId file = f.file("/ws/m.sv");
  const std::vector<EncodedToken> whole = semantic_tokens(w, file);
  ASSERT_GT(whole.size(), 10u);
  const std::vector<std::uint32_t> flat = semantic_tokens_flat(w, file);
  for (std::size_t per : {1, 2, 3, 5}) {
    EXPECT_EQ(semantic_tokens(w, file, TokenRanges{0, per}), whole) << per;
    EXPECT_EQ(semantic_tokens_packed(w, file, TokenRanges{0, per}).flat(), flat) << per;
  }
}

// ---- Every file of real projects ----

// UTF-16 units of the line, its line feed (and a CR before it) left out.
std::uint32_t line_units(std::string_view text, const span::LineIndex& index, std::uint32_t line) {
  const std::uint32_t start = index.line_starts.at(line);
  std::uint32_t end = line + 1 < index.line_count() ? index.line_starts[line + 1] - 1
                                                    : static_cast<std::uint32_t>(text.size());
  if (end > start && text[end - 1] == '\r') --end;
  std::uint32_t units = 0;
  for (const unsigned char c : text.substr(start, end - start)) {
    if ((c & 0xC0) != 0x80) ++units;
    if (c >= 0xF0) ++units;
  }
  return units;
}

// Checks every compiled file, also resolved in ranges; answers the number
// of tokens seen.
std::size_t check_every_file(const world::World& w) {
  std::size_t seen = 0;
  for (const FileId file : world::compiled_files(w)) {
    if (world::is_builtin_path(w.vfs->path(file))) continue;
    const auto source = world::source_file(w, file);
    if (!source || !source->text) continue;
    const span::LineIndex& index = world::init_line_index(*source);
    const std::vector<EncodedToken> encoded = semantic_tokens(w, file);
    // Resolved in small ranges on the pool's threads, as a netlist is: the same list.
    EXPECT_EQ(semantic_tokens(w, file, TokenRanges{0, 37}), encoded) << w.vfs->path(file);
    // The protocol's flat list is the same, field by field.
    std::vector<std::uint32_t> flat;
    for (const EncodedToken& t : encoded)
      flat.insert(flat.end(), {t.delta_line, t.delta_start, t.length, t.token_type, t.token_modifiers});
    EXPECT_EQ(semantic_tokens_flat(w, file, TokenRanges{0, 37}), flat) << w.vfs->path(file);
    // Packed as it is computed, whole or in ranges: the same list.
    EXPECT_EQ(semantic_tokens_packed(w, file).flat(), flat) << w.vfs->path(file);
    EXPECT_EQ(semantic_tokens_packed(w, file, TokenRanges{0, 37}).flat(), flat) << w.vfs->path(file);
    const std::vector<AbsoluteToken> tokens = decode_semantic_tokens(encoded);
    seen += tokens.size();
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      const AbsoluteToken& t = tokens[i];
      if (t.line >= index.line_count()) {
        ADD_FAILURE() << w.vfs->path(file) << " line " << t.line;
        continue;
      }
      EXPECT_GT(t.length, 0u);
      EXPECT_LE(t.type, 16u);
      EXPECT_LE(t.modifiers, 15u);
      EXPECT_LE(t.character + t.length, line_units(*source->text, index, t.line)) << w.vfs->path(file) << ":" << t.line;
      if (i == 0) continue;
      const AbsoluteToken& p = tokens[i - 1];
      EXPECT_TRUE(p.line < t.line || (p.line == t.line && p.character + p.length <= t.character))
          << w.vfs->path(file) << ":" << t.line << ":" << t.character;
    }
  }
  return seen;
}

TEST(SemanticTokensOfProjects, ExampleFilesAreSortedAndDisjoint) {
  const std::string root = std::string(ZANDREL_FIXTURES) + "/../../examples/fifo";
  const world::World w = testing::build_folder(root, std::make_shared<vfs::Vfs>());
  EXPECT_GT(check_every_file(w), 200u);
}

TEST(SemanticTokensOfProjects, GeneratedCorpusFilesAreSortedAndDisjoint) {
  namespace fs = std::filesystem;
  const std::string root = (fs::temp_directory_path() / "zandrel-semantic-tokens-corpus").string();
  std::error_code ec;
  fs::remove_all(root, ec);
  bench::SyntheticOptions options;
  options.min_lines = 4000;
  options.seed = 11;
  ASSERT_TRUE(bench::write_project(bench::generate_project(options), root));
  const world::World w = testing::build_folder(root, std::make_shared<vfs::Vfs>());
  EXPECT_GT(check_every_file(w), 5000u);
  fs::remove_all(root, ec);
}

TEST(ItemClassification, SemanticTokensAndSymbolKindsOfDeclarations) {
  Fixture fx;
  world::World w = fx.build({{"/ws/t.sv",
      "typedef class fwd;\n"
      "typedef enum {A, B} e_t;\n"
      "typedef struct packed { logic x; } s_t;\n"
      "typedef logic [3:0] nib_t;\n"
      "class k;\n"
      "  static const int LIMIT = 4;\n"
      "  int count;\n"
      "  function new(); endfunction\n"
      "  static function void make(); endfunction\n"
      "endclass\n"
      "module top(input clk);\n"
      "  const int C = 1;\n"
      "  parameter P = 2;\n"
      "  function void f(); endfunction\n"
      "  begin : blk end\n"
      "endmodule\n"
      "package pkg; endpackage\n"}});
  using K = ast::ItemKind;
  struct Case {
    const char* name;
    K kind;
    std::optional<SemanticToken> token;
    int symbol;
  };
  const std::vector<Case> cases = {
      {"fwd", K::Typedef, SemanticToken{TokenType::Class, 0}, 26},
      {"e_t", K::Typedef, SemanticToken{TokenType::Enum, 0}, 10},
      {"s_t", K::Typedef, SemanticToken{TokenType::Struct, 0}, 23},
      {"nib_t", K::Typedef, SemanticToken{TokenType::Type, 0}, 26},
      {"A", K::EnumItem, SemanticToken{TokenType::EnumMember, TokenModifier::kReadonly}, 22},
      {"k", K::Class, SemanticToken{TokenType::Class, 0}, 5},
      {"LIMIT", K::Variable, SemanticToken{TokenType::Property, TokenModifier::kStatic | TokenModifier::kReadonly}, 8},
      {"count", K::Variable, SemanticToken{TokenType::Property, 0}, 8},
      {"new", K::Function, SemanticToken{TokenType::Method, 0}, 9},
      {"make", K::Function, SemanticToken{TokenType::Method, TokenModifier::kStatic}, 6},
      {"top", K::Module, SemanticToken{TokenType::Module, 0}, 2},
      {"clk", K::Port, SemanticToken{TokenType::Parameter, TokenModifier::kPort}, 7},
      {"C", K::Variable, SemanticToken{TokenType::Variable, TokenModifier::kReadonly}, 13},
      {"P", K::Parameter, SemanticToken{TokenType::Variable, TokenModifier::kReadonly}, 14},
      {"f", K::Function, SemanticToken{TokenType::Function, 0}, 12},
      {"blk", K::GenerateBlock, std::nullopt, 3},
      {"pkg", K::Package, SemanticToken{TokenType::Namespace, 0}, 4},
  };
  for (const Case& c : cases) {
    const ast::ItemId id = resolve::testing::find_item(w, 1, c.name, c.kind);
    EXPECT_EQ(semantic_token_type(w, 1, id), c.token) << c.name;
    const ast::Item& it = world::item(w, 1, id);
    const bool member = it.has_parent() && world::unit(w, 1).ast->items[it.parent].kind == K::Class;
    EXPECT_EQ(symbols::kind_of_item(it, member), c.symbol) << c.name;
  }
  EXPECT_EQ(semantic_token_type(w, 1, 0), std::nullopt);  // the compilation unit
  EXPECT_EQ(symbols::kind_of_item(world::item(w, 1, 0), false), 1);
}

}  // namespace
}  // namespace zandrel::ide
