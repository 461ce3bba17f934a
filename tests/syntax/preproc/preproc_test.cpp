#include "syntax/preproc/preproc.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/memory_source.h"

namespace zandrel::preproc {
namespace {

using lexer::Token;
using lexer::TokenKind;

Token make(TokenKind kind, std::string_view text, lexer::TokenFlags flags = 0) {
  return Token(kind, SmallStr(text), Span{0, 0, 0}, flags);
}

TEST(TokensToText, SpacingComesFromFlagsOnly) {
  EXPECT_EQ(tokens_to_text(lexer::lex("a    +\n\n   b", 0)), "a + b");
  EXPECT_EQ(tokens_to_text(lexer::lex("f(a,b)+c", 0)), "f(a,b)+c");
  EXPECT_EQ(tokens_to_text(lexer::lex("x /* c */y // z \\\n w", 0)), "x y w");
  EXPECT_EQ(tokens_to_text({}), "");
  // The first token's flags never produce a leading space.
  EXPECT_EQ(tokens_to_text(lexer::lex("\n  a", 0)), "a");
}

TEST(TokensToText, DirectivesAndEscapedIdentifiers) {
  EXPECT_EQ(tokens_to_text(lexer::lex("`uvm_info(\"ID\", msg)", 0)), "`uvm_info(\"ID\", msg)");
  const std::vector<Token> toks = {
      make(TokenKind::Ident, "module"),  make(TokenKind::Punct, ";"),
      make(TokenKind::Ident, "bus[3]"),  make(TokenKind::Punct, ";"),
      make(TokenKind::Ident, "a$b_1"),   make(TokenKind::Ident, "1x"),
  };
  EXPECT_EQ(tokens_to_text(toks), "\\module ;\\bus[3] ;a$b_1\\1x ");
  // Escaped identifiers lexed from source stay escaped only where they must,
  // and the text lexes back to the same tokens.
  const std::string src = "assign \\a+b = \\c ;";
  const std::string out = tokens_to_text(lexer::lex(src, 0));
  EXPECT_EQ(out, "assign \\a+b = c ;");
  EXPECT_EQ(tokens_to_text(lexer::lex(out, 0)), out);
  EXPECT_EQ(tokens_to_text(std::vector<Token>{make(TokenKind::Ident, "")}), "\\ ");
}

}  // namespace
}  // namespace zandrel::preproc

namespace zandrel::preproc {
namespace {

// With sharing allowed, a root file that needs no preprocessing hands out the
// provider's own token list (based numbers written with blanks are single
// tokens already), past the directives at its top that leave nothing
// behind; any other directive or macro-quote mark makes the output a copy as
// before. Either way the output tokens are those of the unshared run.
TEST(Preprocess, PlainRootFilesShareTheirTokenList) {
  struct Case {
    const char* text;
    bool shared;
  };
  const Case cases[] = {
      {"module m; assign a = b & c; endmodule\n", true},
      {"module m; logic [7:0] x = 8'hFF; endmodule\n", true},
      {"module m; logic [7:0] x = 8'h FF; endmodule\n", true},
      {"`define W 8\nmodule m; endmodule\n", false},
      {"module m; `uvm_info(\"a\", \"b\", UVM_LOW) endmodule\n", false},
      {"`ifdef X\nmodule m; endmodule\n`endif\n", false},
      {"", false},
      // Directives at the top that leave nothing (a netlist's first lines):
      // the rest is shared; one further down, or one that does something,
      // makes a copy.
      {"`timescale 1ns/1ps\n`celldefine\nmodule m; assign a = b; endmodule\n", true},
      {"`timescale 1ns/1ps\n`default_nettype none\nmodule m; endmodule\n", true},
      {"`timescale 1ns/1ps\n", false},
      {"`timescale 1ns/1ps\nmodule m; endmodule\n`endcelldefine\n", false},
      {"`timescale 1ns/1ps\n`define W 8\nmodule m; endmodule\n", false},
      {"`timescale 1ns/1ps `W\nmodule m; endmodule\n", true},  // the line is the directive's
  };
  for (const Case& c : cases) {
    zandrel::testing::MemorySource source;
    const FileId file = source.add("/p/a.sv", c.text);
    const Preprocessed copied = preprocess(source, IncludeSettings{}, file, MacroTable{});
    const Preprocessed shared = preprocess(source, IncludeSettings{}, file, MacroTable{}, true);
    EXPECT_FALSE(copied.shared_tokens) << c.text;
    EXPECT_EQ(static_cast<bool>(shared.shared_tokens), c.shared) << c.text;
    if (c.shared) {
      EXPECT_TRUE(shared.tokens.empty()) << c.text;
      EXPECT_EQ(shared.shared_tokens.get(), source.text_and_tokens(file)->tokens.get()) << c.text;
    }
    const auto a = output_tokens(copied);
    const auto b = output_tokens(shared);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << c.text;
    EXPECT_EQ(shared.files, copied.files) << c.text;
    EXPECT_EQ(shared.problems.size(), copied.problems.size()) << c.text;
  }
}

}  // namespace
}  // namespace zandrel::preproc
