#include "syntax/preproc.h"

#include <gtest/gtest.h>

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
