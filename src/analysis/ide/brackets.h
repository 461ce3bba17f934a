// Token scans over bracket groups and parenthesised argument lists. Several
// analyses read calls and connection lists straight from a file's tokens
// instead of the syntax tree; they share these scans. Only punctuation tokens
// are looked at; every other token is opaque.
#ifndef ZANDREL_ANALYSIS_IDE_BRACKETS_H
#define ZANDREL_ANALYSIS_IDE_BRACKETS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "syntax/lexer.h"

namespace zandrel::ide {

// The tokens [first, end) of one argument, without its "," or closing ")".
struct ArgumentRange {
  std::size_t first = 0;
  std::size_t end = 0;
  friend bool operator==(const ArgumentRange&, const ArgumentRange&) = default;
};

struct ArgumentSplit {
  std::vector<ArgumentRange> arguments;
  // Just past the list's closing ")"; at the ";" or the end of the tokens
  // when the list is not closed.
  std::size_t next = 0;
  // Whether the scan met the list's own closing ")". An unclosed list can
  // stop at a ";" that happens to follow a ")" of an inner group, so the
  // token before `next` alone does not tell.
  bool closed = false;
};

// Cuts the list opened by the "(" at `open` into its comma-separated
// arguments. Brackets of every kind and the attribute brackets "(*" "*)"
// nest; a "," inside them belongs to the argument. An empty pair of
// parentheses has no argument; "(a,)" has two, the second empty. A ";" at
// depth 0 or the end of the tokens before the closing ")" gives no argument.
ArgumentSplit split_arguments(std::span<const lexer::Token> tokens, std::size_t open);

// The index just past the bracket group that starts at `index`. A closing
// bracket there answers `index` + 1; an opening one ("(", "[" or "{") starts
// at depth 1, anything else at depth 0, and the walk ends just past the
// first closing bracket met at depth 1 or less. The three kinds count
// together and are not matched; "(*" and "*)" are not counted. The number of
// tokens when they run out.
std::size_t skip_brackets(std::span<const lexer::Token> tokens, std::size_t index);

// The bracket open at `index`: scanning back from the token before it, the
// first "(", "[" or "{" that the tokens between leave unclosed, and the ","
// at its depth between the two. None when a ";" at that depth or the start of
// the tokens comes first. The three kinds count together and are not
// matched; "(*" and "*)" are not counted.
struct OpenBracket {
  std::size_t opener = 0;
  std::uint32_t commas = 0;
};
std::optional<OpenBracket> open_bracket_before(std::span<const lexer::Token> tokens, std::size_t index);

// The names connected by name as `.name(` directly in the argument or port
// list opened right after the name token at `name_span` (the token must be
// exactly there, followed by "("). Connections nested in inner brackets are
// not the list's own and are left out. In token order.
std::vector<Span> named_argument_sites(std::span<const lexer::Token> tokens, Span name_span, std::string_view name);

// Whether the token is the punctuation `text`.
inline bool is_punct(const lexer::Token& token, std::string_view text) {
  return token.kind == lexer::TokenKind::Punct && token.text == text;
}

}  // namespace zandrel::ide

#endif  // ZANDREL_ANALYSIS_IDE_BRACKETS_H
