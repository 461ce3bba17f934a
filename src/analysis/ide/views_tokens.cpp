/*
 * Finds where a bracketed run of tokens ends and turns tokens back into text, working on spans the
 * caller owns.
 */
#include "analysis/ide/views.h"

namespace zandrel::views {

namespace {

// +1 for an opener, -1 for a closer, 0 for any other token.
int views_bracket_step(const lexer::Token& t) {
  if (t.kind != lexer::TokenKind::Punct || t.text.size() != 1) return 0;
  switch (t.view()[0]) {
    case '(':
    case '[':
    case '{':
      return 1;
    case ')':
    case ']':
    case '}':
      return -1;
    default:
      return 0;
  }
}

}  // namespace

// Returns one past the closer that brings depth to zero, or the token count if none does. Bracket
// kinds share one depth, so `(` can be closed by `]`. For `( a [ b ] ) ;` from 0, depth runs 1, 2,
// 1, 0 and the result is 6.
std::size_t bracket_group_end(std::span<const lexer::Token> tokens, std::size_t index) {
  if (index >= tokens.size()) return tokens.size();
  long depth = views_bracket_step(tokens[index]);
  for (std::size_t k = index + 1; k < tokens.size(); ++k) {
    const int step = views_bracket_step(tokens[k]);
    depth += step;
    if (step < 0 && depth == 0) return k + 1;
  }
  return tokens.size();
}

std::string tokens_text(std::span<const lexer::Token> tokens) {
  std::string out;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const lexer::Token& t = tokens[k];
    // Newlines and spaces both collapse to one space; the first token's are dropped.
    if (k > 0 && (t.flags & (lexer::NEWLINE_BEFORE | lexer::SPACE_BEFORE))) out += ' ';
    if (t.kind == lexer::TokenKind::Directive) out += '`';
    out += t.view();
  }
  return out;
}

}  // namespace zandrel::views
