/*
 * Renders a token list as source text in one pass, remembering whether the last identifier was
 * escaped so that a blank ends it.
 */
#include "syntax/preproc/preproc.h"

namespace zandrel::preproc {

namespace {

bool is_simple_identifier(std::string_view text) {
  if (text.empty()) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(text[0])) return false;
  // `$` is accepted only after the first character: `a$1` passes, `$a` does not.
  for (char c : text.substr(1))
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '$') return false;
  return true;
}

}  // namespace

std::string tokens_to_text(std::span<const lexer::Token> tokens) {
  std::string out;
  bool escaped = false;
  bool first = true;
  for (const lexer::Token& token : tokens) {
    // An escaped name runs up to the next blank, so one is written even where the source had none;
    // the first token's own leading blank is dropped.
    if (!first && ((token.flags & (lexer::NEWLINE_BEFORE | lexer::SPACE_BEFORE)) != 0 || escaped)) out += ' ';
    first = false;
    escaped = false;
    const std::string_view text = token.text.view();
    switch (token.kind) {
      case lexer::TokenKind::Directive:
        out += '`';
        out += text;
        break;
      case lexer::TokenKind::Ident:
        if (is_simple_identifier(text) && !lexer::is_keyword(text)) {
          out += text;
        } else {
          out += '\\';
          out += text;
          escaped = true;
        }
        break;
      default:
        out += text;
        break;
    }
  }
  // With no token after it, a final escaped name still needs its ending blank.
  if (escaped) out += ' ';
  return out;
}

}  // namespace zandrel::preproc
