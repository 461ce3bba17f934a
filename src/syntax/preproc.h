// The preprocessor's operations on token lists.
#pragma once

#include <span>
#include <string>

#include "syntax/lexer.h"

namespace zandrel::preproc {

// Writes tokens back as source text: one space where the source had blanks,
// comments or line breaks before a token (line breaks are not written),
// directives with their backquote, and identifiers that would not lex back as
// themselves (keywords, other characters) escaped with a backslash and ended
// by a space.
std::string tokens_to_text(std::span<const lexer::Token> tokens);

}  // namespace zandrel::preproc
