// The names that the entries of an argument or port list declare, read from
// their tokens.
#include "analysis/ide/checks/checks.h"

#include "base/panic.h"

namespace zandrel::checks {

namespace {

bool names_punct_is(const lexer::Token& token, std::string_view text) {
  return token.kind == lexer::TokenKind::Punct && token.view() == text;
}

// The name is the last identifier outside square brackets before a top-level "=". In "word_t
// [W-1:0] data = init" the brackets hide W, and data replaces word_t before the "=" ends the scan.
// An entry that is empty or opens with "." or "{" yields an empty string.
std::string names_declared_name(std::span<const lexer::Token> entry) {
  if (entry.empty() || names_punct_is(entry.front(), ".") || names_punct_is(entry.front(), "{")) return {};
  std::int64_t depth = 0;
  std::string_view name;
  for (const lexer::Token& token : entry) {
    if (names_punct_is(token, "[")) {
      ++depth;
    } else if (names_punct_is(token, "]")) {
      --depth;
    } else if (depth == 0) {
      if (names_punct_is(token, "=")) break;
      if (token.kind == lexer::TokenKind::Ident) name = token.view();
    }
  }
  return std::string(name);
}

}  // namespace

std::vector<std::string> argument_names(std::span<const lexer::Token> tokens,
                                        std::span<const ide::ArgumentRange> ranges) {
  std::vector<std::string> out;
  out.reserve(ranges.size());
  for (const ide::ArgumentRange& range : ranges) {
    // The bounds are checked before the subtraction, which would wrap if first exceeded end. Each
    // range adds one name, possibly empty, so out[i] belongs to ranges[i].
    ZCHECK(range.first <= range.end && range.end <= tokens.size(), "argument range outside the tokens");
    out.push_back(names_declared_name(tokens.subspan(range.first, range.end - range.first)));
  }
  return out;
}

}  // namespace zandrel::checks
