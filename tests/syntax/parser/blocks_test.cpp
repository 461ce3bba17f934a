// A parse over the token blocks of a text (lexed again as they are read,
// let go of behind the parse) gives the tree a parse over the whole token
// list gives, and holds a few blocks at a time on a netlist.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "syntax/lexer.h"
#include "syntax/parser/parser.h"

namespace zandrel::parser {
namespace {

// A flat netlist as a synthesis tool writes one: a header, escaped net
// names, declarations many to a line, instances with named connections,
// attributes, constant assigns and a second module after the first.
std::string netlist(std::size_t cells) {
  std::string text = "// netlist\nmodule top (clk, d, q);\n  input clk;\n  input [7:0] d;\n  output q;\n";
  for (std::size_t i = 0; i < cells; i += 4)
    text += fmt::format("  wire \\u_core/n{} , n{}, \\u_core/n{} , n{};\n", i, i + 1, i + 2, i + 3);
  for (std::size_t i = 0; i + 1 < cells; ++i) {
    if (i % 7 == 0) text += "  (* keep *)\n";
    text += fmt::format("  DFF_X1 \\u_core/r{}_reg  ( .D(\\u_core/n{} ), .CK(clk), .Q(n{}) );\n", i, i, i + 1);
    if (i % 11 == 0) text += fmt::format("  assign n{} = 1'b0;\n", i + 1);
  }
  text += "endmodule\nmodule DFF_X1 (D, CK, Q);\n  input D, CK;\n  output reg Q;\n"
          "  always @(posedge CK) Q <= D;\n"
          "  specify\n    (posedge CK => (Q +: D)) = (0.1, 0.2);\n    $setup(D, posedge CK, 0.05);\n  endspecify\n"
          "endmodule\n"
          // A cell model as a library writes one: a table of edges, a comment
          // and a string over several lines, a based number split by a space.
          "primitive udp_dff (q, d, clk);\n  output q; reg q;\n  input d, clk;\n  table\n"
          "  // d clk : q : q+\n     0 (01) : ? : 0;\n     1 (01) : ? : 1;\n     ? (?0) : ? : -;\n"
          "     * ? : ? : -;\n  endtable\nendprimitive\n"
          "/* a block comment\n   over lines */\nmodule tie (output [3:0] y);\n"
          "  initial $display(\"a \\\"quoted\\\"\\n line\");\n  assign y = 4'b 1010;\nendmodule\n";
  return text;
}

struct Source {
  std::string name;
  std::shared_ptr<const std::string> text;
};

std::vector<Source> sources() {
  std::vector<Source> out;
  out.push_back({"netlist", std::make_shared<const std::string>(netlist(3000))});
  out.push_back({"empty", std::make_shared<const std::string>("")});
  out.push_back({"one line", std::make_shared<const std::string>("module m; wire a; assign a = 1; endmodule")});
#ifdef ZANDREL_CORPORA
  for (const auto& entry : std::filesystem::recursive_directory_iterator(ZANDREL_CORPORA)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".sv" && ext != ".svh" && ext != ".v")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    out.push_back({entry.path().string(), std::make_shared<const std::string>(buffer.str())});
  }
#endif
  return out;
}

TEST(TokenBlocks, AParseOverBlocksIsTheParseOverTheList) {
  // Blocks of one line each read tokens behind the block they are in and
  // let go of blocks that are read again; larger ones, lexed ahead on a
  // thread, as a build cuts them.
  struct Cut {
    std::size_t block_tokens;
    std::size_t ahead;
  };
  for (const Source& s : sources()) {
    const std::vector<lexer::Token> tokens = lexer::lex(*s.text, 0);
    const ast::Ast whole = parse_tree(tokens, 0, TableRoom{});
    for (const Cut cut : {Cut{1, 0}, Cut{1, 3}, Cut{300, 2}}) {
      TokenBlocks blocks(s.text, 0, tokens, cut.block_tokens, cut.ahead);
      const ast::Ast tree = parse_tree(blocks, 0, TableRoom{});
      std::string difference;
      EXPECT_TRUE(same_tables(whole, tree, &difference))
          << s.name << " in blocks of " << cut.block_tokens << ", " << cut.ahead << " ahead: " << difference;
    }
  }
}

TEST(TokenBlocks, ANetlistsParseHoldsAFewBlocksAndLexesEachOnce) {
  const auto text = std::make_shared<const std::string>(netlist(4000));
  const std::vector<lexer::Token> tokens = lexer::lex(*text, 0);
  TokenBlocks blocks(text, 0, tokens, 64, 2);
  const ast::Ast tree = parse_tree(blocks, 0, TableRoom{});
  EXPECT_GT(tokens.size() / 64, 500u);
  // The one read, two ahead of it and two behind it at most.
  EXPECT_LE(blocks.most_held(), 5u);
  EXPECT_EQ(blocks.lexed_again(), 0u);
  EXPECT_EQ(tree.items.size(), parse_tree(tokens, 0, TableRoom{}).items.size());
}

// A netlist of several scan chunks (they are cut at 128 KiB or more), with
// a block comment of more than a chunk in its middle: a chunk bound falls
// inside it, where the run before passes the bound.
std::string chunked_netlist() {
  std::string text = netlist(6000);
  const std::size_t middle = text.find("\n  DFF_X1 ", text.size() / 2) + 1;
  std::string comment = "/* removed cells:\n";
  while (comment.size() < (std::size_t{300} << 10)) comment += "   DFF_X1 \\u_core/gone_reg ( .D(n1) );\n";
  text.insert(middle, comment + "*/\n");
  return text;
}

TEST(BlockPlan, APlanIsTheTokenListsBlocksWithoutTheList) {
  const auto text = std::make_shared<const std::string>(chunked_netlist());
  const std::vector<lexer::Token> tokens = lexer::lex(*text, 0);
  ASSERT_GT(lexer::scan_bounds(*text, 0).size(), 5u);
  // From the start, and from a line start further on (as after a netlist's
  // `timescale line).
  std::size_t second_line = 1;
  while (!(tokens[second_line].flags & lexer::NEWLINE_BEFORE)) ++second_line;
  for (const std::size_t from : {std::size_t{0}, second_line}) {
    ASSERT_TRUE(tokens[from].flags & lexer::NEWLINE_BEFORE);
    const std::optional<BlockPlan> plan =
        plan_blocks(*text, 0, tokens[from].span.start, tokens[from].flags, 64);
    ASSERT_TRUE(plan) << from;
    const std::span<const lexer::Token> rest = std::span(tokens).subspan(from);
    EXPECT_EQ(plan->size, rest.size()) << from;
    EXPECT_EQ(plan->last, rest.back()) << from;
    ASSERT_FALSE(plan->blocks.empty());
    EXPECT_EQ(plan->blocks.front().first, 0u);
    for (std::size_t b = 0; b < plan->blocks.size(); ++b) {
      const BlockStart& block = plan->blocks[b];
      ASSERT_LT(block.first, rest.size());
      EXPECT_EQ(block.start, rest[block.first].span.start) << b;
      EXPECT_EQ(block.flags, rest[block.first].flags) << b;
      if (b > 0) {
        EXPECT_GT(block.first, plan->blocks[b - 1].first) << b;
      }
      if (b + 1 < plan->blocks.size()) {
        EXPECT_LE(plan->blocks[b + 1].first - block.first, 64u + 64u) << b;
      }
    }
    const RowEstimate whole = estimate_rows(rest);
    EXPECT_EQ(plan->estimate.references, whole.references);
    EXPECT_EQ(plan->estimate.assignments, whole.assignments);
    EXPECT_NEAR(static_cast<double>(plan->estimate.items), static_cast<double>(whole.items), 64.0);
    // The parse over the plan's blocks is the parse over the list.
    TokenBlocks blocks(text, 0, *plan, 2);
    std::string difference;
    EXPECT_TRUE(same_tables(parse_tree(blocks, 0, TableRoom{}), parse_tree(rest, 0, TableRoom{}), &difference))
        << from << ": " << difference;
  }
}

TEST(BlockPlan, NoPlanForWhatThePreprocessorChanges) {
  const std::string plain = chunked_netlist();
  ASSERT_TRUE(plan_blocks(plain, 0, 0, lexer::NEWLINE_BEFORE, 64));
  const std::size_t near_end = plain.rfind("endmodule\nmodule DFF_X1");
  for (const std::string_view line : {"`define W 8\n", "`ifdef SIM\n`endif\n", "  wire `W a;\n",
                                      "  initial $display(`\"x`\");\n", "  assign n1 = 'hA b;\n"}) {
    // At the start, at a line of an early chunk, and in the last chunk.
    for (const std::size_t at : {std::size_t{0}, plain.find("\n  DFF_X1 ", plain.size() / 8) + 1, near_end}) {
      std::string text = plain;
      text.insert(at, line);
      EXPECT_FALSE(plan_blocks(text, 0, 0, lexer::NEWLINE_BEFORE, 64)) << line << " at " << at;
    }
  }
  EXPECT_FALSE(plan_blocks("  // only a comment\n", 0, 0, lexer::NEWLINE_BEFORE, 64));
}

}  // namespace
}  // namespace zandrel::parser
